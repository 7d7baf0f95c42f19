// The composed map screen, panning and screen rotation.
#include <windowsx.h>

#include "app.h"
#include "view.h"

// The caption "area time" holds the whole area name and time text.
#define CAPTION_CHARS 1024
static_assert(AREA_NAME_CHARS + TIME_TEXT_CHARS <= CAPTION_CHARS,
              "the caption holds the area name and the time text");
#define NO_MAP_TEXT TEXT("画像を表示できません")

void PaintMapView(HWND window) {
    if (g_screenState != SCREEN_MAP)
        return;
    int r = g_viewRect.right;
    int bottom = g_viewRect.bottom;

    HDC dc = GetDC(window);
    // The back buffer reaches the view's bottom in screen terms, taller
    // than the client area; the window DC clips the copy.
    HDC buffer = CreateCompatibleDC(NULL);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, r, bottom);
    HGDIOBJ oldBitmap = SelectObject(buffer, bitmap);

    HRGN all = CreateRectRgn(0, 0, r, bottom);
    FillRgn(buffer, all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    DeleteObject(all);

    SetBkMode(buffer, TRANSPARENT);
    if (g_scaledDC) {
        BitBlt(buffer, g_panX, g_panY, g_dispWidth, g_dispHeight, g_scaledDC, 0,
               0, SRCCOPY);
    } else {
        // No map to show (the file was no picture, or no bitmap could hold
        // its size): say so, centred in the map band, so that a failed map
        // is not taken for an empty one. Caption and legend go over it.
        SIZE size = {0, 0};
        UINT length = (UINT)lstrlenW(NO_MAP_TEXT);
        GetTextExtentPoint32W(buffer, NO_MAP_TEXT, (int)length, &size);
        ExtTextOutW(buffer, (r - size.cx) / 2, (g_mapAreaHeight - size.cy) / 2,
                    0, NULL, NO_MAP_TEXT, length, NULL);
    }

    WCHAR caption[CAPTION_CHARS];
    wsprintfW(caption, TEXT("%s %s"), g_areaName, g_timeText);
    ExtTextOutW(buffer, 1, StatusLineTop(), 0, NULL, caption,
                (UINT)lstrlenW(caption), NULL);

    int legendWidth = g_legendInfo.bmWidth;
    int legendHeight = g_legendInfo.bmHeight;
    if (g_legendDC && g_legendBitmap && g_legendOffset != legendWidth)
        BitBlt(buffer, r - legendWidth + g_legendOffset,
               g_mapAreaHeight - legendHeight, legendWidth, legendHeight,
               g_legendDC, 0, 0, SRCCOPY);

    BitBlt(dc, 0, 0, r, bottom, buffer, 0, 0, SRCCOPY);

    SelectObject(buffer, oldBitmap);
    DeleteDC(buffer);
    DeleteObject(bitmap);
    ReleaseDC(window, dc);
}

void OnMapPaint(HWND window) {
    PAINTSTRUCT ps;
    BeginPaint(window, &ps);
    if (g_screenState == SCREEN_MAP)
        PaintMapView(window);
    EndPaint(window, &ps);
}

void OnPenDown(HWND window, LPARAM lParam) {
    (void)window;
    g_dragging = 1;
    g_lastX = GET_X_LPARAM(lParam);
    g_lastY = GET_Y_LPARAM(lParam);
}

void OnPenMove(HWND window, LPARAM lParam) {
    if (g_dragging == 0)
        return;
    // Signed: a drag that leaves the window above or to the left goes on
    // with negative points, and the map follows up to its limits.
    int x = GET_X_LPARAM(lParam);
    int y = GET_Y_LPARAM(lParam);
    int r = g_viewRect.right;
    int v = g_viewRect.bottom - g_viewRect.top;
    int d = g_dispWidth;
    int h = g_dispHeight;

    g_panX = g_panX + x - g_lastX;
    if (r < d) {
        if (g_panX + d < r)
            g_panX = r - d;
        if (g_panX > 0)
            g_panX = 0;
    } else {
        if (g_panX + d > r)
            g_panX = r - d;
        if (g_panX < 0)
            g_panX = 0;
    }

    g_panY = g_panY + y - g_lastY;
    if (v < h) {
        if (g_panY > 0)
            g_panY = 0;
    } else {
        if (g_panY + h > v)
            g_panY = v - h;
    }
    if (g_panY < -g_maxScrollY)
        g_panY = -g_maxScrollY;

    // Every move is shown at once; the paint only copies.
    PaintMapView(window);
    g_lastX = x;
    g_lastY = y;
}

void OnPenUp(HWND window, LPARAM lParam) {
    (void)window;
    (void)lParam;
    g_dragging = 0;
    g_lastX = -1;
    g_lastY = -1;
}

void OnScreenRotated(HWND window) {
    LayoutControls(window);
    ComputeDisplaySize();
    g_panX = 0;
    g_panY = 0;
    BuildScaledMap(window);
    PaintMapView(window);
}
