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
    for (int i = 0; i < PRODUCT_COUNT * 2; i++)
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

    int rowY = g_viewRect.bottom - g_viewRect.top - BUTTON_ROW_HEIGHT;
    g_mapAreaHeight = rowY;

    // Each button sits centred in its share of the width.
    int width = g_viewRect.right;
    int share = width / PRODUCT_COUNT;
    int x0 = share / 2 - BUTTON_FACE_WIDTH / 2;
    for (int i = 0; i < PRODUCT_COUNT; i++)
        MoveWindow(GetDlgItem(window, ID_BTN_RAIN + i), x0 + i * share, rowY,
                   BUTTON_FACE_WIDTH, BUTTON_FACE_HEIGHT, TRUE);

    // The list trims itself to whole rows; it is then centred above the
    // buttons.
    HWND list = GetDlgItem(window, ID_LIST);
    MoveWindow(list, 1, 1, width - 2, rowY, FALSE);
    GetWindowRect(list, &listRect);
    int height = listRect.bottom - listRect.top;
    MoveWindow(list, 1, (rowY - height) / 2 + 1, width - 2, height, TRUE);
}

void DrawProductButton(HWND window, int controlId, DRAWITEMSTRUCT *drawItem) {
    if (!IS_PRODUCT_BUTTON(controlId) || !drawItem)
        return;
    int index = controlId - ID_BTN_RAIN;
    HBITMAP face = (drawItem->itemState & ODS_SELECTED)
                       ? g_buttonBitmaps[index * 2 + 1]
                       : g_buttonBitmaps[index * 2];
    HWND button = GetDlgItem(window, controlId);
    HDC dc = GetDC(button);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, face);
    BitBlt(dc, 0, 0, BUTTON_FACE_WIDTH, BUTTON_FACE_HEIGHT, memory, 0, 0,
           SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(button, dc);
}

int ReleaseLatchedButton(HWND window) {
    for (int id = ID_BTN_RAIN; IS_PRODUCT_BUTTON(id); id++) {
        HWND button = GetDlgItem(window, id);
        if (!IsWindowEnabled(button)) {
            EnableWindow(button, TRUE);
            SendMessageW(button, BM_SETSTATE, 0, 0);
            return id;
        }
    }
    return 0;
}
