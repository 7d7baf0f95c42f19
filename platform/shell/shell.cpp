// The shell's helpers for the program's windows: extra controls, activation
// and settings changes, and full-screen dialogs.
#include <aygshell.h>

#include "shell.h"

#include "internal/out_of_memory.h"

namespace {

// The device's SHACTIVATEINFO is 12 bytes; the record of this header is
// larger, and a caller compiled against it always has the whole record.
constexpr DWORD kDeviceActivateInfoSize = 12;

bool IsWithin(HWND child, HWND ancestor) {
    for (HWND h = child; h; h = GetParent(h)) {
        if (h == ancestor)
            return true;
        if (!(GetWindowLongW(h, GWL_STYLE) & WS_CHILD))
            break;
    }
    return false;
}

} // namespace

BOOL SHInitExtraControls(void) try {
    return TRUE; // the platform's controls are always registered
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL SHHandleWMActivate(HWND hwnd, WPARAM wParam, LPARAM, SHACTIVATEINFO *info,
                        DWORD) try {
    if (!info || info->cbSize < kDeviceActivateInfoSize)
        return FALSE;
    bool active = LOWORD(wParam) != WA_INACTIVE;
    info->fActive = active ? 1 : 0;
    // The window's keyboard focus is kept while it is behind another window
    // (a dialog, a message box) and given back when it returns to the front.
    if (!active) {
        HWND f = GetFocus();
        if (f && f != hwnd && IsWithin(f, hwnd))
            info->hwndLastFocus = f;
    } else if (HWND f = info->hwndLastFocus) {
        if (IsWindow(f) && IsWithin(f, hwnd) && IsWindowVisible(f) &&
            IsWindowEnabled(f))
            SetFocus(f);
    }
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL SHHandleWMSettingChange(HWND, WPARAM, LPARAM, SHACTIVATEINFO *) try {
    return TRUE; // no input panel on this device: nothing to make room for
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL SHInitDialog(SHINITDLGINFO *info) try {
    if (!info || !IsWindow(info->hDlg)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!(info->dwMask & SHIDIM_FLAGS))
        return TRUE;
    HWND dlg = info->hDlg;
    DWORD flags = info->dwFlags;
    HWND bar = nullptr;
    if (flags & SHIDIF_EMPTYMENU) {
        SHMENUBARINFO mb{};
        mb.cbSize = sizeof mb;
        mb.hwndParent = dlg;
        mb.dwFlags = SHCMBF_EMPTYBAR;
        if (SHCreateMenuBar(&mb))
            bar = mb.hwndMB;
    }
    if (flags & (SHIDIF_SIZEDLG | SHIDIF_SIZEDLGFULLSCREEN |
                 SHIDIF_FULLSCREENNOMENUBAR)) {
        RECT wa;
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
        // Below the navigation bar, down to the dialog's menu bar if it has
        // one (no input panel takes room on this device).
        if (!bar)
            bar = SHFindMenuBar(dlg);
        RECT br;
        if (bar && !(flags & SHIDIF_FULLSCREENNOMENUBAR) &&
            GetWindowRect(bar, &br))
            wa.bottom = br.top;
        MoveWindow(dlg, wa.left, wa.top, wa.right - wa.left, wa.bottom - wa.top,
                   TRUE);
    }
    if (flags & SHIDIF_DONEBUTTON)
        vd::shell::SetDoneButton(dlg, true);
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}
