// What every room of the program shares: the status line's text, the path
// of a file beside the program, and text cut to fit its buffer.
#ifndef VELDRUN_COMMON_H
#define VELDRUN_COMMON_H

#include <windows.h>

// The first unit of a UTF-16 surrogate pair.
#define IS_HIGH_SURROGATE_UNIT(c) ((c) >= 0xD800 && (c) <= 0xDBFF)

// A progress text on the status line of the main window's DC `dc`.
void DrawStatusText(HDC dc, LPCWSTR text);

// The program directory followed by `name` (beginning with '\\') into `path`
// (`pathChars` wide characters, zero-filled first). FALSE when the module
// path (at most MAX_PATH - 1 characters) or the result would not fit: a cut
// path would name another file.
BOOL ProgramFilePathW(LPCWSTR name, LPWSTR path, int pathChars);

// Copies `src` into `dst` (`dstChars` wide characters, terminator included),
// cut at a character boundary when it would not fit. The copied length.
int CopyTextCut(LPWSTR dst, int dstChars, LPCWSTR src);
// Appends `src` to the text in `dst` in the same way. The new length.
int AppendTextCut(LPWSTR dst, int dstChars, LPCWSTR src);

#endif
