// The popup menu's check marks and the About box.
#include "app.h"

// The check marks in the popup menu are themselves the on/off state: each query or toggle finds
// the popup again from the window's menu bar, reads the item's mark and, for a toggle, writes the
// opposite one. No copy is kept here, so the menu and the program cannot disagree. The About
// dialog's procedure stands apart from this and only sets up and ends its dialog.
HMENU FindPopupMenu(HWND window) {
    HWND bar = SHFindMenuBar(window);
    TBBUTTONINFOW info;
    ZeroMemory(&info, sizeof(info));
    info.cbSize = sizeof(info);
    // By index, the 1 sent below means the bar's second button, not a command id. The zeroed
    // structure leaves a null popup if the query fails.
    info.dwMask = TBIF_BYINDEX | TBIF_LPARAM;
    SendMessageW(bar, TB_GETBUTTONINFOW, 1, (LPARAM)&info);
    return (HMENU)info.lParam;
}

// Without a menu bar or popup the item reads as not marked, and a toggle
// changes nothing and reports no mark.
static int ReadMark(HMENU popup, UINT item) {
    MENUITEMINFOW mii;
    ZeroMemory(&mii, sizeof(mii));
    mii.cbSize = sizeof(mii);
    mii.fMask = MIIM_STATE;
    if (!popup || !GetMenuItemInfoW(popup, item, FALSE, &mii))
        return 0;
    return mii.fState == MF_CHECKED;
}

// Returns the new state, 1 for marked and 0 for unmarked, so a caller need not read it again.
int ToggleMenuCheck(HWND window, UINT item) {
    HMENU popup = FindPopupMenu(window);
    if (!popup)
        return 0;
    int result;
    if (ReadMark(popup, item)) {
        CheckMenuItem(popup, item, MF_BYCOMMAND | MF_UNCHECKED);
        result = 0;
    } else {
        CheckMenuItem(popup, item, MF_BYCOMMAND | MF_CHECKED);
        result = 1;
    }
    DrawMenuBar(window);
    return result;
}

int IsMenuChecked(HWND window, UINT item) {
    return ReadMark(FindPopupMenu(window), item);
}

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam,
                              LPARAM lParam) {
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG: {
        SHINITDLGINFO info;
        info.dwMask = SHIDIM_FLAGS;
        info.hDlg = dialog;
        info.dwFlags = SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN |
                       SHIDIF_SIPDOWN | SHIDIF_EMPTYMENU;
        SHInitDialog(&info);
        return 1;
    }
    case WM_COMMAND:
        // The Done button requested at initialisation arrives as IDOK.
        if (LOWORD(wParam) == IDOK) {
            EndDialog(dialog, 1);
            return 1;
        }
        return 0;
    case WM_CLOSE:
        EndDialog(dialog, WM_CLOSE);
        return 1;
    default:
        return 0;
    }
}
