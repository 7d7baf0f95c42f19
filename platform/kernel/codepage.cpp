// Code-page conversion: the ANSI code page 932 through glibc's iconv "CP932"
// (Microsoft's table), UTF-8 by hand.
#include "kernel.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iconv.h>
#include <optional>
#include <vector>

#include "internal/out_of_memory.h"

namespace {

// Converts text between UTF-16 and either code page 932 or UTF-8, for the two Windows calls and
// for a few helpers with string results. Both calls check their arguments, convert the whole input
// into a string of their own and leave the output size rules to Deliver, so asking for the size
// costs a full conversion. The 932 paths run iconv in a loop on a descriptor kept per thread, and
// step by hand over what it refuses. The UTF-8 paths are plain loops without shared state. The
// converters report an Outcome, and the two calls turn it into the last error.
enum class CodePage { Ansi932, Utf8 };

std::optional<CodePage> ResolveCodePage(UINT codePage) {
    switch (codePage) {
    // The device is Japanese: its ANSI and OEM code pages are both 932.
    case CP_ACP:
    case CP_OEMCP:
    case 932:
        return CodePage::Ansi932;
    case CP_UTF8:
        return CodePage::Utf8;
    default:
        return std::nullopt;
    }
}

constexpr char16_t kAnsiDefaultWide = 0x30FB; // "・", 932's Unicode default
constexpr char16_t kReplacement = 0xFFFD;
// The byte order is named because plain "UTF-16" would make glibc's iconv put a byte-order mark in
// front of its output.
constexpr const char *kUtf16Native =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// One iconv descriptor per thread and direction, opened on first use.
class Iconv {
  public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (valid())
            iconv_close(cd_);
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;

    // iconv_open reports failure as -1, not as null, and such a descriptor must not reach
    // iconv_close.
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

} // namespace

void vd::kernel::PrepareAnsiCodePage() {
    Iconv cd(kUtf16Native, "CP932");
}

namespace {

Iconv &AnsiDecoder() {
    // A descriptor carries conversion state and may not be used by two threads at once, hence one
    // for each thread.
    thread_local Iconv cd(kUtf16Native, "CP932");
    return cd;
}

Iconv &AnsiEncoder() {
    thread_local Iconv cd("CP932", kUtf16Native);
    return cd;
}

// Single bytes that Windows' own 932 table maps although CP932 leaves them
// out: we add Microsoft's best-fit 80, A0, FD-FF -> U+0080, U+F8F0-F8F3.
std::optional<char16_t> AnsiBestFit(unsigned char b) {
    switch (b) {
    case 0x80:
        return char16_t{0x0080};
    case 0xA0:
        return char16_t{0xF8F0};
    case 0xFD:
        return char16_t{0xF8F1};
    case 0xFE:
        return char16_t{0xF8F2};
    case 0xFF:
        return char16_t{0xF8F3};
    default:
        return std::nullopt;
    }
}

enum class Outcome { Ok, Invalid, Unavailable };

// The output side of an iconv loop: a byte buffer that can grow mid-way.
class OutBuffer {
  public:
    explicit OutBuffer(size_t size) : bytes_(size) {
        next = bytes_.data();
        left = bytes_.size();
    }
    // Adds the larger of `atLeast` and the current size, plus 4: a 10-byte buffer asked for 6 more
    // becomes 24. Resizing may move the bytes, so `next` is rebuilt from the count in use.
    void grow(size_t atLeast) {
        const size_t done = used();
        bytes_.resize(bytes_.size() + std::max(atLeast, bytes_.size()) + 4);
        next = bytes_.data() + done;
        left = bytes_.size() - done;
    }
    void append(const void *data, size_t size) {
        if (left < size)
            grow(size);
        std::memcpy(next, data, size);
        next += size;
        left -= size;
    }
    size_t used() const { return bytes_.size() - left; }
    const char *data() const { return bytes_.data(); }

    // iconv moves `next` and `left` together. used() is worked out from `left`, so code that
    // changes one must change the other by the same amount.
    char *next;  // where iconv writes next
    size_t left; // bytes free after `next`

  private:
    std::vector<char> bytes_;
};

// 932 -> UTF-16. Invalid input becomes U+30FB (swallowing a lead byte's
// plausible trail byte with it) unless `strict`.
Outcome DecodeAnsi(std::string_view in, bool strict, std::u16string &out) {
    out.clear();
    if (in.empty())
        return Outcome::Ok;
    Iconv &cd = AnsiDecoder();
    if (!cd.valid())
        return Outcome::Unavailable;
    cd.reset();
    // Every character takes at least one byte and yields one UTF-16 unit, so
    // this first size is normally the last.
    OutBuffer buf(in.size() * sizeof(char16_t) + sizeof(char16_t));
    // iconv's signature wants a non-const pointer, but it does not write to the input.
    char *src = const_cast<char *>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
        // Any result but -1 means that the whole input was consumed. On -1, src stands at the
        // first byte not converted and the output before it is kept.
        if (iconv(cd.get(), &src, &srcLeft, &buf.next, &buf.left) !=
            static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            // src and the output position have already advanced, so the next call carries on where
            // this one stopped.
            buf.grow(srcLeft * sizeof(char16_t));
            continue;
        }
        // EILSEQ is a sequence the table does not have, EINVAL one cut off by the end of the
        // input. Both are handled here one character at a time; any other error ends the
        // conversion.
        if (errno != EILSEQ && errno != EINVAL)
            return Outcome::Invalid;
        const auto b = static_cast<unsigned char>(*src);
        char16_t unit;
        size_t skip = 1;
        // The best-fit bytes are tried before `strict` is looked at, so 0x80 converts even when
        // invalid input is to be refused.
        if (auto fit = AnsiBestFit(b)) {
            unit = *fit;
        } else {
            if (strict)
                return Outcome::Invalid;
            unit = kAnsiDefaultWide;
            // Two bytes go only when both look like halves of one character. A lead byte that ends
            // the input is skipped alone, and a byte that cannot be a trail byte is left to be
            // decoded by itself.
            if (vd::kernel::IsAnsiLeadByte(b) && srcLeft >= 2 &&
                vd::kernel::IsAnsiTrailByte(static_cast<unsigned char>(src[1])))
                skip = 2;
        }
        buf.append(&unit, sizeof unit);
        src += skip;
        srcLeft -= skip;
        // src was moved without iconv's knowledge, so it must start again from its initial state.
        cd.reset();
    }
    out.resize(buf.used() / sizeof(char16_t));
    std::memcpy(out.data(), buf.data(), out.size() * sizeof(char16_t));
    return Outcome::Ok;
}

// UTF-16 -> 932. Unmappable characters (a surrogate pair is one character)
// become `defaultChar`.
Outcome EncodeAnsi(std::u16string_view in, std::string_view defaultChar,
                   bool &usedDefault, std::string &out) {
    out.clear();
    usedDefault = false;
    if (in.empty())
        return Outcome::Ok;
    Iconv &cd = AnsiEncoder();
    if (!cd.valid())
        return Outcome::Unavailable;
    cd.reset();
    // A unit yields at most two bytes, and so does the default char.
    OutBuffer buf(in.size() * 2 + 2);
    char *src = reinterpret_cast<char *>(const_cast<char16_t *>(in.data()));
    size_t srcLeft = in.size() * sizeof(char16_t);
    while (srcLeft > 0) {
        if (iconv(cd.get(), &src, &srcLeft, &buf.next, &buf.left) !=
            static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            // srcLeft counts bytes, two to a unit, and two bytes are also the most a unit yields,
            // so this covers the rest of the input.
            buf.grow(srcLeft);
            continue;
        }
        if (errno != EILSEQ && errno != EINVAL)
            return Outcome::Invalid;
        char16_t unit;
        std::memcpy(&unit, src, sizeof unit);
        size_t skip = sizeof unit;
        // A whole pair is skipped at once, so D83D DE00 gives one default character and not two. A
        // lone surrogate moves on by a single unit.
        if (unit >= 0xD800 && unit <= 0xDBFF && srcLeft >= 2 * sizeof unit) {
            char16_t next;
            std::memcpy(&next, src + sizeof unit, sizeof next);
            if (next >= 0xDC00 && next <= 0xDFFF)
                skip += sizeof next;
        }
        buf.append(defaultChar.data(), defaultChar.size());
        usedDefault = true;
        src += skip;
        srcLeft -= skip;
        cd.reset();
    }
    out.assign(buf.data(), buf.used());
    return Outcome::Ok;
}

// UTF-8 -> UTF-16. An ill-formed sequence becomes one U+FFFD per maximal
// subpart (the longest prefix that could have started a valid sequence).
Outcome DecodeUtf8(std::string_view in, bool strict, std::u16string &out) {
    out.clear();
    // No byte yields more than one unit (four bytes give a pair at most), so the string never has
    // to grow.
    out.reserve(in.size());
    const auto *s = reinterpret_cast<const unsigned char *>(in.data());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        size_t need = 0;
        char32_t cp = 0;
        unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
        // Bytes that fit no branch (a stray 80-BF, C0, C1, F5-FF) leave `need` at 0 and are
        // replaced one by one. C0 and C1 could only begin overlong forms.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0; // no overlong forms
            if (b == 0xED)
                hi = 0x9F; // no encoded surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            // A second byte below 90 would give a value under U+10000, again an overlong form.
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F; // nothing above U+10FFFF
        }
        size_t got = 0;
        if (need > 0) {
            while (got < need && i + 1 + got < n) {
                const unsigned char c = s[i + 1 + got];
                // The narrowed range holds for the second byte only; later ones may be anything
                // from 80 to BF.
                const unsigned char cl = got == 0 ? lo : 0x80;
                const unsigned char ch = got == 0 ? hi : 0xBF;
                if (c < cl || c > ch)
                    break;
                cp = (cp << 6) | (c & 0x3F);
                ++got;
            }
        }
        if (need == 0 || got < need) {
            if (strict)
                return Outcome::Invalid;
            out.push_back(kReplacement);
            // The byte that broke the sequence is not skipped, as it may start a character. E3 81
            // 41 gives U+FFFD for the first two bytes and then "A"; E0 80 gives two U+FFFD,
            // because 80 is below the A0 that E0 demands.
            i += 1 + got;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves F600 here: its upper bits 3D give D83D and its lower ten bits 200
            // give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += 1 + need;
    }
    return Outcome::Ok;
}

// UTF-16 -> UTF-8; a lone surrogate becomes U+FFFD (EF BF BD).
void EncodeUtf8(std::u16string_view in, std::string &out) {
    out.clear();
    // Three bytes per unit is the worst case, since a pair takes four bytes for its two units.
    out.reserve(in.size() * 3);
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() &&
            in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            // The low surrogate has been used up with the high one, so the loop must not see it
            // again.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
}

// Copies a finished conversion out with the API's size rules: an output
// size of 0 asks for the size; a short buffer fails and is left untouched.
template <typename Char>
int Deliver(const std::basic_string<Char> &result, Char *dst, int dstLen) {
    // The count is returned as an int, so a longer result could not be reported.
    if (result.size() > static_cast<size_t>(INT_MAX)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const int needed = static_cast<int>(result.size());
    // This comes before the length check because a null `dst` is allowed when only the size is
    // asked for.
    if (dstLen == 0)
        return needed;
    if (needed > dstLen) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, result.data(), result.size() * sizeof(Char));
    return needed;
}

} // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen,
                        LPWSTR dst, int dstLen) try {
    const auto cp = ResolveCodePage(codePage);
    if (!cp || !src || srcLen == 0 || srcLen < -1 || dstLen < 0 ||
        (!dst && dstLen != 0) ||
        static_cast<const void *>(src) == static_cast<const void *>(dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // UTF-8 takes no composition flags.
    const DWORD allowed = *cp == CodePage::Utf8
                              ? DWORD{MB_ERR_INVALID_CHARS}
                              : DWORD{MB_PRECOMPOSED | MB_ERR_INVALID_CHARS};
    if (flags & ~allowed) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const size_t len =
        srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
    const std::string_view in(src, len);
    const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    std::u16string result;
    const Outcome outcome = *cp == CodePage::Utf8
                                ? DecodeUtf8(in, strict, result)
                                : DecodeAnsi(in, strict, result);
    if (outcome != Outcome::Ok) {
        SetLastError(outcome == Outcome::Invalid ? ERROR_NO_UNICODE_TRANSLATION
                                                 : ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Deliver(result, dst, dstLen);
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen,
                        LPSTR dst, int dstLen, LPCSTR defaultChar,
                        LPBOOL usedDefaultChar) try {
    const auto cp = ResolveCodePage(codePage);
    if (!cp || !src || srcLen == 0 || srcLen < -1 || dstLen < 0 ||
        (!dst && dstLen != 0) ||
        static_cast<const void *>(src) == static_cast<const void *>(dst) ||
        // UTF-8 has no default char.
        (*cp == CodePage::Utf8 && (defaultChar || usedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const size_t len = srcLen == -1
                           ? std::char_traits<char16_t>::length(src) + 1
                           : static_cast<size_t>(srcLen);
    const std::u16string_view in(src, len);
    std::string result;
    if (*cp == CodePage::Utf8) {
        EncodeUtf8(in, result);
        return Deliver(result, dst, dstLen);
    }
    // The caller's default char is its first character (one or two bytes).
    std::string_view fallback = "?";
    if (defaultChar) {
        const auto b = static_cast<unsigned char>(defaultChar[0]);
        fallback = std::string_view(
            defaultChar,
            vd::kernel::IsAnsiLeadByte(b) && defaultChar[1] ? 2 : 1);
    }
    bool used = false;
    if (EncodeAnsi(in, fallback, used, result) != Outcome::Ok) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (usedDefaultChar)
        *usedDefaultChar = used ? TRUE : FALSE;
    return Deliver(result, dst, dstLen);
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

namespace vd::kernel {

std::u16string AnsiToWide(std::string_view text) {
    std::u16string out;
    // A failure gives an empty string and sets no last error, so a caller cannot tell it from
    // empty input.
    if (DecodeAnsi(text, false, out) != Outcome::Ok)
        out.clear();
    return out;
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    EncodeUtf8(text, out);
    return out;
}

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    // The outcome can be ignored: without `strict` this decoder has no failing path.
    DecodeUtf8(text, false, out);
    return out;
}

} // namespace vd::kernel
