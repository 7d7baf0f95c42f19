// Image loading and zoom: the decoded map image, its size for the zoom mode
// and the scaled copy the view is drawn from.
#include "app.h"
#include "common.h"
#include "view.h"

void LoadMapImage(HWND window, LPCWSTR path) {
    HDC dc = GetDC(window);
    DrawStatusText(dc, TEXT("画像表示中                              "));

    ReleaseMapImage();
    g_mapBitmap = SHLoadImageFile(path);
    // A file that cannot be decoded leaves no map: the view shows white with
    // its caption, and every size is 0, none taken from the failed image.
    ZeroMemory(&g_mapInfo, sizeof(g_mapInfo));
    if (g_mapBitmap)
        GetObjectW(g_mapBitmap, sizeof(BITMAP), &g_mapInfo);
    ComputeDisplaySize();
    BuildScaledMap(window);

    DeleteFileW(path);
    ReleaseDC(window, dc);
}

void ComputeDisplaySize(void) {
    int w = g_mapInfo.bmWidth;
    int h = g_mapInfo.bmHeight;
    int r = g_viewRect.right;
    // No map (or no width to fit to): nothing to show, and nothing divided.
    if (w <= 0 || h <= 0 || (g_zoomFit && r <= 0)) {
        g_dispWidth = 0;
        g_dispHeight = 0;
    } else if (!g_zoomFit) {
        g_dispWidth = w;
        g_dispHeight = h;
    } else {
        // Single precision, quotient by quotient: H / (W / R), not H * R / W.
        volatile float q = (float)w / (float)r;
        volatile float fh = (float)h / q;
        g_dispWidth = r;
        // A height past any int cannot be a bitmap either; it shows nothing.
        g_dispHeight = fh < 2147483520.0f ? (int)fh : 0;
    }
    if (g_dispHeight > g_mapAreaHeight)
        g_maxScrollY = g_dispHeight - g_mapAreaHeight;
    else
        g_maxScrollY = 0;
}

void ReleaseBitmapDC(HDC *dc, HGDIOBJ *oldBitmap, HBITMAP *bitmap) {
    if (*dc) {
        SelectObject(*dc, *oldBitmap);
        DeleteDC(*dc);
    }
    if (bitmap && *bitmap)
        DeleteObject(*bitmap);
    *dc = NULL;
    *oldBitmap = NULL;
    if (bitmap)
        *bitmap = NULL;
}

void BuildScaledMap(HWND window) {
    // The map's own DC is made afresh; the decoded map stays.
    ReleaseBitmapDC(&g_mapDC, &g_mapOldBitmap, NULL);
    ReleaseScaledMap();
    // Without a map image there is nothing to scale: no scaled map.
    if (!g_mapBitmap)
        return;

    HDC dc = GetDC(window);
    g_mapDC = CreateCompatibleDC(NULL);
    g_mapOldBitmap = SelectObject(g_mapDC, g_mapBitmap);

    // A size no bitmap can have (a narrow, tall map fitted to the width)
    // is refused: no scaled map, and the view draws none.
    HBITMAP scaled = NULL;
    if (g_dispWidth > 0 && g_dispHeight > 0)
        scaled = CreateCompatibleBitmap(dc, g_dispWidth, g_dispHeight);
    if (scaled) {
        g_scaledDC = CreateCompatibleDC(NULL);
        if (g_scaledDC) {
            g_scaledBitmap = scaled;
            g_scaledOldBitmap = SelectObject(g_scaledDC, g_scaledBitmap);
            SetStretchBltMode(g_scaledDC, BILINEAR);
            StretchBlt(g_scaledDC, 0, 0, g_dispWidth, g_dispHeight, g_mapDC, 0,
                       0, g_mapInfo.bmWidth, g_mapInfo.bmHeight, SRCCOPY);
        } else {
            DeleteObject(scaled);
        }
    }
    ReleaseDC(window, dc);
}

void ToggleZoom(HWND window) {
    g_zoomFit = ToggleMenuCheck(window, IDM_ZOOM);
    ComputeDisplaySize();
    g_panY = 0;
    g_panX = 0;
    BuildScaledMap(window);
    InvalidateRect(window, NULL, TRUE);
}

void ReleaseMapImage(void) {
    // The bitmap goes too when no context could be made for it.
    ReleaseBitmapDC(&g_mapDC, &g_mapOldBitmap, &g_mapBitmap);
}

void ReleaseScaledMap(void) {
    ReleaseBitmapDC(&g_scaledDC, &g_scaledOldBitmap, &g_scaledBitmap);
}
