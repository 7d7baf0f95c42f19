// The legend overlay and its slide.
#include "shell.h"
#include "view.h"

void LoadLegend(int productType) {
    // Loading the legend pictures arrives with the map view.
    (void)productType;
    ReleaseLegend();
}

void ReleaseLegend(void) {
    if (g_legendDC && g_legendBitmap) {
        SelectObject(g_legendDC, g_legendOldBitmap);
        DeleteDC(g_legendDC);
        DeleteObject(g_legendBitmap);
        g_legendDC = NULL;
        g_legendBitmap = NULL;
        g_legendOldBitmap = NULL;
    }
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
    g_legendStep = (int)(s * 1.5);
    if (g_legendOn == 1) {
        if (g_legendOffset <= 0) {
            g_legendOffset = 0;
            g_legendStep = 5;
            KillTimer(window, ID_LEGEND_TIMER);
        }
    } else if (g_legendOffset >= w) {
        g_legendOffset = w;
        g_legendStep = 5;
        KillTimer(window, ID_LEGEND_TIMER);
    }
    PaintMapView(window);
}
