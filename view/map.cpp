// Image loading and zoom.
#include "shell.h"
#include "view.h"

void LoadMapImage(HWND window, LPCWSTR path) {
    // Decoding and scaling arrive with the map view; the saved file is
    // still removed so that nothing is left beside the program.
    (void)window;
    DeleteFileW(path);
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
        volatile float q = (float)w / (float)r;
        volatile float fh = (float)h / q;
        g_dispWidth = r;
        g_dispHeight = (int)fh;
    }
    if (g_dispHeight > g_mapAreaHeight)
        g_maxScrollY = g_dispHeight - g_mapAreaHeight;
    else
        g_maxScrollY = 0;
}

void BuildScaledMap(HWND window) {
    // Scaling arrives with the map view; with no map there is nothing to
    // scale.
    (void)window;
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
    if (g_mapDC) {
        SelectObject(g_mapDC, g_mapOldBitmap);
        DeleteDC(g_mapDC);
        DeleteObject(g_mapBitmap);
        g_mapDC = NULL;
        g_mapBitmap = NULL;
        g_mapOldBitmap = NULL;
    }
}

void ReleaseScaledMap(void) {
    if (g_scaledDC) {
        SelectObject(g_scaledDC, g_scaledOldBitmap);
        DeleteObject(g_scaledBitmap);
        DeleteDC(g_scaledDC);
        g_scaledDC = NULL;
        g_scaledBitmap = NULL;
        g_scaledOldBitmap = NULL;
    }
}
