// Message crackers: the pen's point in a mouse message's lParam.
#ifndef VELDRUN_WINDOWSX_H
#define VELDRUN_WINDOWSX_H

#include <windows.h>

// A point is two signed 16-bit halves: left of or above the window's client
// area (a drag that has left it) is negative.
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))

#endif
