// The list font, the product buttons' faces, the layout of the controls
// for the screen, and the latch of a pressed product button.
#include "app.h"

HFONT MakeListFont(LPCWSTR faceName, int width, int height) {
    LOGFONTW lf;
    ZeroMemory(&lf, sizeof(lf));
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfCharSet = SHIFTJIS_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    lstrcpynW(lf.lfFaceName, faceName, LF_FACESIZE);
    return CreateFontIndirectW(&lf);
}

void LoadButtonBitmaps(void) {
    for (int i = 0; i < 8; i++)
        g_buttonBitmaps[i] =
            LoadBitmapW(g_instance, MAKEINTRESOURCE(IDB_RAIN_UP + i));
}

void LayoutControls(HWND window) {
    RECT menuRect;
    RECT listRect;

    GetWindowRect(window, &g_viewRect);
    GetWindowRect(g_menuBar, &menuRect);
    if (IsWindowVisible(g_menuBar))
        g_viewRect.bottom = menuRect.top;

    int rowY = g_viewRect.bottom - g_viewRect.top - 90;
    g_mapAreaHeight = rowY;

    // Each button sits centred in its quarter of the width.
    int width = g_viewRect.right;
    int quarter = width / 4;
    int x0 = quarter / 2 - 55;
    for (int i = 0; i < 4; i++)
        MoveWindow(GetDlgItem(window, ID_BTN_RAIN + i), x0 + i * quarter, rowY,
                   110, 87, TRUE);

    // The list trims itself to whole rows; it is then centred above the
    // buttons.
    HWND list = GetDlgItem(window, ID_LIST);
    MoveWindow(list, 1, 1, width - 2, rowY, FALSE);
    GetWindowRect(list, &listRect);
    int height = listRect.bottom - listRect.top;
    MoveWindow(list, 1, (rowY - height) / 2 + 1, width - 2, height, TRUE);
}

void DrawProductButton(HWND window, int controlId, DRAWITEMSTRUCT *drawItem) {
    int index = controlId - ID_BTN_RAIN;
    if (index < 0 || index > 3 || !drawItem)
        return;
    HBITMAP face = (drawItem->itemState & ODS_SELECTED)
                       ? g_buttonBitmaps[index * 2 + 1]
                       : g_buttonBitmaps[index * 2];
    HWND button = GetDlgItem(window, controlId);
    HDC dc = GetDC(button);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, face);
    BitBlt(dc, 0, 0, 110, 87, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(button, dc);
}

int ReleaseLatchedButton(HWND window) {
    for (int id = ID_BTN_RAIN; id <= ID_BTN_BOTH; id++) {
        HWND button = GetDlgItem(window, id);
        if (!IsWindowEnabled(button)) {
            EnableWindow(button, TRUE);
            SendMessageW(button, BM_SETSTATE, 0, 0);
            return id;
        }
    }
    return 0;
}
