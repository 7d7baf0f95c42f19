// What the parts of the shell tell each other: the navigation bar, the
// soft-key menu bars and the dialog helpers.
#ifndef VELDRUN_SHELL_SHELL_H
#define VELDRUN_SHELL_SHELL_H

#include <windows.h>

namespace vd::shell {

// Height of a soft-key menu bar along the bottom of the screen.
constexpr int kMenuBarHeight = 52;
// The shell's bar colour, shared by the navigation and menu bars.
constexpr COLORREF kBarColor = RGB(0x1C, 0x34, 0x64);
constexpr COLORREF kBarTextColor = RGB(0xFF, 0xFF, 0xFF);

// navbar.cpp: the navigation bar shows an ok button while `hwnd` is in
// front (SHIDIF_DONEBUTTON); WS_EX_CAPTIONOKBTN shows it too.
void SetDoneButton(HWND hwnd, bool on);

// menubar.cpp
void InitMenuBars();
// Only the menu bar of the window in front shows.
void MenuBarsForegroundChanged(HWND active);
void MenuBarsScreenResized(int width, int height);

} // namespace vd::shell

#endif
