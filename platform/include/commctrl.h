// Toolbar records and messages used by the soft-key menu bar.
#ifndef VELDRUN_COMMCTRL_H
#define VELDRUN_COMMCTRL_H

#include <windows.h>

#define TB_GETBUTTONINFOW (WM_USER + 63)
#define TB_SETBUTTONINFOW (WM_USER + 64)
#define TBIF_IMAGE 0x00000001
#define TBIF_TEXT 0x00000002
#define TBIF_STATE 0x00000004
#define TBIF_STYLE 0x00000008
#define TBIF_LPARAM 0x00000010
#define TBIF_COMMAND 0x00000020
#define TBIF_SIZE 0x00000040
// With this top bit set in dwMask, the message's wParam is a zero-based button position. Without
// it, wParam is a command identifier.
#define TBIF_BYINDEX 0x80000000

#define TBSTATE_CHECKED 0x01
#define TBSTATE_PRESSED 0x02
#define TBSTATE_ENABLED 0x04
#define TBSTATE_HIDDEN 0x08

#define TBSTYLE_BUTTON 0x0000
#define TBSTYLE_SEP 0x0001
#define TBSTYLE_CHECK 0x0002
#define TBSTYLE_DROPDOWN 0x0008
#define TBSTYLE_AUTOSIZE 0x0010

#define I_IMAGENONE (-2)

typedef struct {
    // Set cbSize to sizeof(TBBUTTONINFOW) before sending. The TBIF_ bits in dwMask choose which of
    // the other fields are read or written, and the rest are ignored.
    UINT cbSize;
    DWORD dwMask;
    int idCommand;
    int iImage;
    BYTE fsState;
    BYTE fsStyle;
    WORD cx;
    DWORD_PTR lParam;
    LPWSTR pszText;
    int cchText;
} TBBUTTONINFOW, TBBUTTONINFO, *LPTBBUTTONINFOW;

#endif
