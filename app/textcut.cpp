// Text cut to fit its buffer, never between the two halves of a pair.
#include "common.h"

int CopyTextCut(LPWSTR dst, int dstChars, LPCWSTR src) {
    if (dstChars <= 0)
        return 0;
    int n = 0;
    while (src[n] && n < dstChars - 1)
        n++;
    // Never keep the first half of a pair whose second half is cut off.
    if (src[n] && n > 0 && IS_HIGH_SURROGATE_UNIT(src[n - 1]))
        n--;
    CopyMemory(dst, src, n * sizeof(WCHAR));
    dst[n] = 0;
    return n;
}

int AppendTextCut(LPWSTR dst, int dstChars, LPCWSTR src) {
    int length = 0;
    while (length < dstChars - 1 && dst[length])
        length++;
    return length + CopyTextCut(dst + length, dstChars - length, src);
}
