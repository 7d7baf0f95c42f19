// The legend overlay and its slide.
#include "app.h"
#include "catalogue.h"
#include "common.h"
#include "view.h"

// The legend file for a product and the chosen region (an index without a
// site takes the fallback row's); NULL for none.
static LPCWSTR LegendFileName(int productType) {
    if (productType < PRODUCT_RAIN || productType >= PRODUCT_END)
        return NULL;
    return RegionOrFallback(g_regionIndex)->legends[productType - PRODUCT_RAIN];
}

void LoadLegend(int productType) {
    // Hidden (switched off, the slide out ended): the offset is the old
    // legend's width. A new legend must be hidden at its own width, or a
    // wider one would show a strip of itself at the right edge. Shown or
    // sliding, the offset carries over unchanged.
    int hidden = g_legendOn == 0 && g_legendOffset >= g_legendInfo.bmWidth;
    ReleaseLegend();
    WCHAR path[PATH_CHARS];
    LPCWSTR name = LegendFileName(productType);
    HBITMAP bitmap = NULL;
    if (name && ProgramFilePathW(name, path, PATH_CHARS))
        bitmap = SHLoadImageFile(path);
    // A legend that is missing or cannot be decoded counts as none loaded:
    // width 0, no size taken from it.
    ZeroMemory(&g_legendInfo, sizeof(g_legendInfo));
    HDC dc = bitmap ? CreateCompatibleDC(NULL) : NULL;
    if (bitmap && !dc)
        DeleteObject(bitmap);
    if (dc) {
        g_legendBitmap = bitmap;
        GetObjectW(g_legendBitmap, sizeof(BITMAP), &g_legendInfo);
        g_legendDC = dc;
        g_legendOldBitmap = SelectObject(g_legendDC, g_legendBitmap);
    }
    if (hidden)
        g_legendOffset = g_legendInfo.bmWidth;
}

void ReleaseLegend(void) {
    ReleaseBitmapDC(&g_legendDC, &g_legendOldBitmap, &g_legendBitmap);
}

void OnLegendCommand(HWND window) {
    g_legendOn = ToggleMenuCheck(window, IDM_LEGEND);
    if (g_legendOn == 1)
        g_legendOffset = g_legendInfo.bmWidth;
    else
        g_legendOffset = 0;
    SetTimer(window, ID_LEGEND_TIMER, LEGEND_TIMER_PERIOD, NULL);
}

void OnLegendTimer(HWND window, WPARAM timerId) {
    if (LOWORD(timerId) != ID_LEGEND_TIMER)
        return;
    int w = g_legendInfo.bmWidth;
    int s = g_legendStep;
    if (g_legendOn == 1)
        g_legendOffset = g_legendOffset - s;
    else
        g_legendOffset = g_legendOffset + s;
    g_legendStep = (int)(s * LEGEND_STEP_GROWTH);
    if (g_legendOn == 1) {
        if (g_legendOffset <= 0) {
            g_legendOffset = 0;
            g_legendStep = LEGEND_FIRST_STEP;
            KillTimer(window, ID_LEGEND_TIMER);
        }
    } else if (g_legendOffset >= w) {
        g_legendOffset = w;
        g_legendStep = LEGEND_FIRST_STEP;
        KillTimer(window, ID_LEGEND_TIMER);
    }
    PaintMapView(window);
}
