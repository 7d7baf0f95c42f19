// The application's operations: the main window, its layout and buttons,
// the menu and the About box.
#ifndef VELDRUN_APP_H
#define VELDRUN_APP_H

#include "globals.h"

int StartMainWindow(HINSTANCE instance, int showCommand);
ATOM RegisterMainClass(HINSTANCE instance, LPCWSTR className);
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam,
                             LPARAM lParam);

// Layout and product buttons
HFONT MakeListFont(LPCWSTR faceName, int width, int height);
void LoadButtonBitmaps(void);
void LayoutControls(HWND window);
void DrawProductButton(HWND window, int controlId, DRAWITEMSTRUCT *drawItem);
int ReleaseLatchedButton(HWND window);

// Menu checks and the About box
HMENU FindPopupMenu(HWND window);
int ToggleMenuCheck(HWND window, UINT item);
int IsMenuChecked(HWND window, UINT item);
INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam,
                              LPARAM lParam);

#endif
