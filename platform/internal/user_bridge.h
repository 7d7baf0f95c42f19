// What the shell and the controls need from the window manager beyond the
// public API.
#ifndef VELDRUN_INTERNAL_USER_BRIDGE_H
#define VELDRUN_INTERNAL_USER_BRIDGE_H

#include <windows.h>

#include <functional>
#include <string>

namespace vd::user {

// A window of the platform's own (bars, menus): never found by FindWindowW,
// never activated, and not counted as the program's.
HWND CreateInternalWindow(DWORD exStyle, LPCWSTR className, LPCWSTR title,
                          DWORD style, int x, int y, int width, int height,
                          HWND owner);
// The soft keys (F1/F2 on a desktop) go to this handler.
void SetSoftKeyHandler(std::function<void(int key)> handler);
// The title of a window (no message sent).
std::u16string WindowTitle(HWND hwnd);

} // namespace vd::user

#endif
