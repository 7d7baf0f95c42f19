// The wide-string helpers of the device's C library, for WCHAR (char16_t)
// beside glibc's wchar_t versions.
#include "kernel.h"

namespace {

// Lower case for the letters the program's text can hold: ASCII, Latin-1,
// Greek, Cyrillic and the full-width Latin letters.
char16_t FoldCase(char16_t c) {
    // The excluded 0x00D7 is the multiplication sign, which the offset would turn into 0x00F7, the
    // division sign.
    if ((c >= u'A' && c <= u'Z') || (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7))
        return static_cast<char16_t>(c + 0x20);
    // 0x03A2 is an unassigned gap among the Greek capitals; adding 0x20 would give 0x03C2, the
    // final sigma.
    if (c >= 0x0391 && c <= 0x03A9 && c != 0x03A2)
        return static_cast<char16_t>(c + 0x20);
    if (c >= 0x0410 && c <= 0x042F)
        return static_cast<char16_t>(c + 0x20);
    // This block sits further from its small letters: 0x0401 becomes 0x0451.
    if (c >= 0x0400 && c <= 0x040F)
        return static_cast<char16_t>(c + 0x50);
    if (c >= 0xFF21 && c <= 0xFF3A)
        return static_cast<char16_t>(c + 0x20);
    return c;
}

int Sign(int v) {
    return (v > 0) - (v < 0);
}

} // namespace

// The l-prefixed functions accept null pointers as the device's do (a null
// string is empty for lengths and sorts before every other string);
// comparisons are by code unit, giving -1, 0 or 1.
int lstrlenW(LPCWSTR s) {
    return s ? static_cast<int>(wcslen(s)) : 0;
}

LPWSTR lstrcpyW(LPWSTR dst, LPCWSTR src) {
    if (!dst || !src)
        return nullptr;
    return wcscpy(dst, src);
}

// `max` counts the terminator: with max 5, "abcdef" becomes "abcd". A null source gives an empty
// string, and max 0 or less leaves `dst` untouched.
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int max) {
    if (!dst)
        return nullptr;
    if (max <= 0)
        return dst;
    int i = 0;
    if (src)
        for (; i < max - 1 && src[i]; ++i)
            dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

LPWSTR lstrcatW(LPWSTR dst, LPCWSTR src) {
    if (!dst || !src)
        return nullptr;
    return wcscat(dst, src);
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
    // Null against a string gives 0 - 1 = -1; two nulls give 0.
    if (!a || !b)
        return Sign((a != nullptr) - (b != nullptr));
    return Sign(wcscmp(a, b));
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    if (!a || !b)
        return Sign((a != nullptr) - (b != nullptr));
    for (;; ++a, ++b) {
        const char16_t ca = FoldCase(*a), cb = FoldCase(*b);
        // The order is that of the folded letters, so "_" (0x5F) sorts before "Z" (compared as
        // 0x7A), while lstrcmpW puts it after.
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            return 0;
    }
}

size_t wcslen(const WCHAR *s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

WCHAR *wcscpy(WCHAR *dst, const WCHAR *src) {
    WCHAR *d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

WCHAR *wcsncpy(WCHAR *dst, const WCHAR *src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i]; ++i)
        dst[i] = src[i];
    // Pads with zeros up to n. A source of n or more units fills `dst` without a terminator.
    for (; i < n; ++i)
        dst[i] = 0;
    return dst;
}

WCHAR *wcscat(WCHAR *dst, const WCHAR *src) {
    wcscpy(dst + wcslen(dst), src);
    return dst;
}

// `n` leaves out the terminator, so `dst` needs room for its own length + n + 1 units.
WCHAR *wcsncat(WCHAR *dst, const WCHAR *src, size_t n) {
    WCHAR *d = dst + wcslen(dst);
    size_t i = 0;
    for (; i < n && src[i]; ++i)
        d[i] = src[i];
    d[i] = 0;
    return dst;
}

int wcscmp(const WCHAR *a, const WCHAR *b) {
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b ? 0 : (*a < *b ? -1 : 1);
}

int wcsncmp(const WCHAR *a, const WCHAR *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
        if (!a[i])
            return 0;
    }
    return 0;
}

const WCHAR *wcschr(const WCHAR *s, WCHAR c) {
    for (;; ++s) {
        // Matching before testing for the end lets a search for 0 return the terminator's
        // position.
        if (*s == c)
            return s;
        if (!*s)
            return nullptr;
    }
}

WCHAR *wcschr(WCHAR *s, WCHAR c) {
    // The cast to const selects the other overload; without it this function would call itself.
    return const_cast<WCHAR *>(wcschr(static_cast<const WCHAR *>(s), c));
}

const WCHAR *wcsrchr(const WCHAR *s, WCHAR c) {
    const WCHAR *found = nullptr;
    for (;; ++s) {
        if (*s == c)
            found = s;
        if (!*s)
            return found;
    }
}

WCHAR *wcsrchr(WCHAR *s, WCHAR c) {
    return const_cast<WCHAR *>(wcsrchr(static_cast<const WCHAR *>(s), c));
}

const WCHAR *wcsstr(const WCHAR *s, const WCHAR *needle) {
    if (!*needle)
        return s;
    const size_t n = wcslen(needle);
    // A tail shorter than the needle is not overrun, because wcsncmp stops where the terminator
    // differs from the needle.
    for (; *s; ++s)
        if (*s == *needle && wcsncmp(s, needle, n) == 0)
            return s;
    return nullptr;
}

WCHAR *wcsstr(WCHAR *s, const WCHAR *needle) {
    return const_cast<WCHAR *>(wcsstr(static_cast<const WCHAR *>(s), needle));
}
