// The shell's bars (navigation bar, menu bars): made once the screen exists,
// and told by the window manager what they follow through user_bridge.h's
// ShellNotices, which vd::InitPlatform (platform/shell) sets.
#ifndef VELDRUN_INTERNAL_SHELL_BRIDGE_H
#define VELDRUN_INTERNAL_SHELL_BRIDGE_H

#include <windows.h>

namespace vd::shell {

// Height of the navigation bar along the top of the screen.
constexpr int kNavBarHeight = 52;

// Creates the navigation bar once the screen exists.
void CreateBars();
// The active top-level window or its title changed.
void ForegroundChanged(HWND active);
// The screen changed size; the shell re-lays its bars.
void ScreenResized(int width, int height);

} // namespace vd::shell

#endif
