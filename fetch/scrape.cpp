// The page rules: the receive buffer, the UTF-8 conversion, the scraping
// of a region's page as its catalogue row says, the composed image name.
#include "scrape.h"

#include "catalogue.h"
#include "common.h"

#include <limits.h>

#include <new>

int StartReceiveBuffer(RECEIVEBUFFER *buffer) {
    buffer->total = 0;
    buffer->bytes = (char *)LocalAlloc(LMEM_FIXED, 1);
    if (!buffer->bytes)
        return 0;
    buffer->bytes[0] = 0;
    return 1;
}

int AppendReceived(RECEIVEBUFFER *buffer, const char *chunk, DWORD count) {
    if (count == 0)
        return 1;
    if (count > 0xFFFFFFFEu - buffer->total)
        return 0;
    char *grown = (char *)LocalReAlloc(buffer->bytes, buffer->total + count + 1,
                                       LMEM_MOVEABLE);
    if (!grown)
        return 0;
    buffer->bytes = grown;
    CopyMemory(grown + buffer->total, chunk, count);
    buffer->total += count;
    grown[buffer->total] = 0;
    return 1;
}

void FreeReceiveBuffer(RECEIVEBUFFER *buffer) {
    if (buffer->bytes)
        LocalFree(buffer->bytes);
    buffer->bytes = NULL;
    buffer->total = 0;
}

void Utf8ToAnsi(char *dest, int destSize, const char *source) {
    size_t n = strlen(source);
    if (n >= (size_t)INT_MAX)
        return;
    // UTF-8 never gives more UTF-16 units than it has bytes, so n + 1 units
    // hold any page with its terminator (and keep the memory at twice the
    // page).
    int units = (int)n + 1;
    WCHAR *wide = new (std::nothrow) WCHAR[units];
    if (!wide)
        return;
    if (MultiByteToWideChar(CP_UTF8, 0, source, -1, wide, units) > 0)
        WideCharToMultiByte(CP_ACP, 0, wide, -1, dest, destSize, NULL, NULL);
    delete[] wide;
}

// The value's bytes in the ANSI code page replace the whole target.
static void ConvertValue(const char *value, size_t length, LPWSTR target,
                         int targetChars) {
    if (targetChars <= 0)
        return;
    ZeroMemory(target, targetChars * sizeof(WCHAR));
    if (length == 0 || length > (size_t)INT_MAX || targetChars == 1)
        return;
    int needed = MultiByteToWideChar(CP_ACP, 0, value, (int)length, NULL, 0);
    if (needed <= 0)
        return;
    if (needed < targetChars) {
        MultiByteToWideChar(CP_ACP, 0, value, (int)length, target,
                            targetChars - 1);
        return;
    }
    // A value too long for its buffer is cut at a character boundary.
    WCHAR *whole = (WCHAR *)LocalAlloc(LMEM_FIXED, needed * sizeof(WCHAR));
    if (!whole)
        return;
    if (MultiByteToWideChar(CP_ACP, 0, value, (int)length, whole, needed) ==
        needed) {
        int keep = targetChars - 1;
        if (IS_HIGH_SURROGATE_UNIT(whole[keep - 1]))
            keep--;
        CopyMemory(target, whole, keep * sizeof(WCHAR));
    }
    LocalFree(whole);
}

int TakePageValue(char *text, const char *start, int valueOffset,
                  const char *end, LPWSTR target, int targetChars) {
    char *found = strstr(text, start);
    if (!found)
        return 0;
    // The value never begins beyond the start text's own bytes.
    size_t startLength = strlen(start);
    if (valueOffset < 0 || (size_t)valueOffset > startLength)
        valueOffset = (int)startLength;
    char *value = found + valueOffset;
    char *close = strstr(value, end);
    if (!close)
        return 0;
    *close = 0;
    ConvertValue(value, (size_t)(close - value), target, targetChars);
    return 1;
}

void ComposeImageName(LPCWSTR prefix, LPCWSTR timeText, LPCWSTR middle,
                      LPWSTR imageName, int imageChars) {
    WCHAR scratch[STATUS_CHARS];
    ZeroMemory(scratch, sizeof(scratch));
    CopyTextCut(scratch, STATUS_CHARS, prefix);
    AppendTextCut(scratch, STATUS_CHARS, timeText);
    AppendTextCut(scratch, STATUS_CHARS, middle);
    AppendTextCut(scratch, STATUS_CHARS, imageName);
    ZeroMemory(imageName, imageChars * sizeof(WCHAR));
    CopyTextCut(imageName, imageChars, scratch);
}

void ScrapePage(int region, RECEIVEBUFFER *page, LPWSTR timeText, int timeChars,
                LPWSTR imageName, int imageChars) {
    const REGIONROW *row = FindRegion(region);
    if (!row || row->pageForm == PAGE_IS_IMAGE)
        return;
    char *text = page->bytes;
    char *converted = NULL;
    if (row->pageUtf8) {
        // Every UTF-8 character gives at most as many ANSI bytes as it has.
        DWORD size = page->total + 1;
        if (size == 0 || size > (DWORD)INT_MAX)
            return;
        converted = (char *)LocalAlloc(LPTR, size);
        // Without memory for the converted page nothing is taken.
        if (!converted)
            return;
        Utf8ToAnsi(converted, (int)size, page->bytes);
        text = converted;
    }
    // The time first: its end marker, cut to a zero byte, hides what
    // follows it from the path's search.
    if (row->timeStart)
        TakePageValue(text, row->timeStart, (int)strlen(row->timeStart),
                      row->timeEnd, timeText, timeChars);
    if (row->pathStart)
        TakePageValue(text, row->pathStart, 0, row->pathEnd, imageName,
                      imageChars);
    if (converted)
        LocalFree(converted);
    if (row->namePrefix) {
        ComposeImageName(row->namePrefix, timeText, row->nameMiddle, imageName,
                         imageChars);
        ZeroMemory(timeText, timeChars * sizeof(WCHAR));
    }
}
