// The status line's text and the files beside the program, for every room
// of the program.
#include "common.h"

#include "globals.h"

void DrawStatusText(HDC dc, LPCWSTR text) {
    ExtTextOutW(dc, 1, StatusLineTop(), 0, NULL, text, (UINT)lstrlenW(text),
                NULL);
}

BOOL ProgramFilePathW(LPCWSTR name, LPWSTR path, int pathChars) {
    WCHAR module[MAX_PATH];
    ZeroMemory(path, pathChars * sizeof(WCHAR));
    ZeroMemory(module, sizeof(module));
    DWORD n = GetModuleFileNameW(NULL, module, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return FALSE;
    WCHAR *slash = wcsrchr(module, TEXT('\\'));
    if (!slash)
        return FALSE;
    *slash = 0;
    if (lstrlenW(module) + lstrlenW(name) > pathChars - 1)
        return FALSE;
    lstrcpyW(path, module);
    lstrcatW(path, name);
    return TRUE;
}
