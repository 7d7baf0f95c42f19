// What the shell and the controls need from the window manager beyond the
// public API.
#ifndef VELDRUN_INTERNAL_USER_BRIDGE_H
#define VELDRUN_INTERNAL_USER_BRIDGE_H

#include <windows.h>

#include <functional>
#include <string>

namespace vd {
class Backend;
}

namespace vd::user {

// What the window manager tells the shell: the active top-level window or
// its title changed; the screen changed size. The shell sets them as the
// platform comes up (vd::InitPlatform); unset, nobody is told.
struct ShellNotices {
    void (*foregroundChanged)(HWND active);
    void (*screenResized)(int width, int height);
};
void SetShellNotices(const ShellNotices &notices);
// Brings the window manager up on `backend`: the end handlers, the screen
// and its desktop, the control classes. The shell's bars come after.
void StartScreen(Backend *backend);

// A window of the platform's own (bars, menus): never found by FindWindowW,
// never activated, and not counted as the program's.
HWND CreateInternalWindow(DWORD exStyle, LPCWSTR className, LPCWSTR title,
                          DWORD style, int x, int y, int width, int height,
                          HWND owner);
// The soft keys (F1/F2 on a desktop) go to this handler.
void SetSoftKeyHandler(std::function<void(int key)> handler);
// The title of a window (no message sent).
std::u16string WindowTitle(HWND hwnd);
// Registers the platform's control classes ("LISTBOX", "BUTTON",
// "STATIC"); called once when the platform comes up.
void RegisterControlClasses();
// Reserves `width` pixels on the right of a window's non-client area (a
// scroll bar) drawn by `painter` with a DC whose origin is the window's
// top-left corner; width 0 removes it.
void SetNonClientRight(HWND hwnd, int width,
                       std::function<void(HWND, HDC)> painter);
// Opens a popup menu as TrackPopupMenuEx does, for the soft key whose command
// is `openerId`: the owner gets it in WM_INITMENUPOPUP's lParam.
// True when this process brought a window of another process forward
// (a second start) and made no top-level window of its own.
bool RaisedAnotherInstanceOnly();
BOOL TrackSoftKeyPopup(HMENU menu, UINT flags, int x, int y, HWND owner,
                       UINT openerId);

} // namespace vd::user

#endif
