// The pocket-device shell: soft-key menu bar, activation and settings-change
// helpers, full-screen dialogs and the image decoder.
#ifndef VELDRUN_AYGSHELL_H
#define VELDRUN_AYGSHELL_H

#include <commctrl.h>
#include <windows.h>

// The value has all sixteen bits set, so it still fits a WORD and cannot be mistaken for a small
// zero-based submenu position.
#define NOMENU 0xFFFF

#define SHCMBF_EMPTYBAR 0x0001
#define SHCMBF_HIDDEN 0x0002
#define SHCMBF_HIDESIPBUTTON 0x0004
#define SHCMBF_COLORBK 0x0008
#define SHCMBF_HMENU 0x0010

typedef struct tagSHMENUBARINFO {
    // The caller fills in the fields before SHCreateMenuBar and sets cbSize to
    // sizeof(SHMENUBARINFO). hwndMB is the exception: the call stores the new bar's window there.
    DWORD cbSize;
    HWND hwndParent;
    DWORD dwFlags;
    UINT nToolBarId;
    HINSTANCE hInstRes;
    int nBmpId;
    int cBmpImages;
    HWND hwndMB;
    COLORREF clrBk;
} SHMENUBARINFO, *PSHMENUBARINFO;

typedef struct {
    DWORD cbSize;
    HWND hwndLastFocus;
    UINT fSipUp : 1;
    UINT fSipOnDeactivation : 1;
    UINT fActive : 1;
    UINT fReserved : 29;
} SHACTIVATEINFO, *PSHACTIVATEINFO;

// SHIDIM_FLAGS belongs in dwMask and says that dwFlags is valid. The SHIDIF_ bits belong in
// dwFlags, so the two prefixes, one letter apart, must not be mixed.
#define SHIDIM_FLAGS 0x0001
#define SHIDIF_DONEBUTTON 0x0001
#define SHIDIF_SIZEDLG 0x0002
#define SHIDIF_SIZEDLGFULLSCREEN 0x0004
#define SHIDIF_SIPDOWN 0x0008
#define SHIDIF_FULLSCREENNOMENUBAR 0x0010
#define SHIDIF_EMPTYMENU 0x0020

typedef struct tagSHINITDLGINFO {
    DWORD dwMask;
    HWND hDlg;
    DWORD dwFlags;
} SHINITDLGINFO, *PSHINITDLGINFO;

#define SHCMBM_GETSUBMENU (WM_USER + 401)

BOOL SHInitExtraControls(void);
BOOL SHCreateMenuBar(SHMENUBARINFO *info);
HWND SHFindMenuBar(HWND hwnd);
// The record carries state from one call to the next, so it must outlive the message, and
// SHHandleWMSettingChange takes the same one.
BOOL SHHandleWMActivate(HWND hwnd, WPARAM wParam, LPARAM lParam,
                        SHACTIVATEINFO *info, DWORD flags);
BOOL SHHandleWMSettingChange(HWND hwnd, WPARAM wParam, LPARAM lParam,
                             SHACTIVATEINFO *info);
BOOL SHInitDialog(SHINITDLGINFO *info);
HBITMAP SHLoadImageFile(LPCWSTR fileName);

#endif
