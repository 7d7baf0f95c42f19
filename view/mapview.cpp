// The composed map screen, panning and screen rotation.
#include "shell.h"
#include "view.h"

void PaintMapView(HWND window) {
    // Composition arrives with the map view.
    (void)window;
}

void OnMapPaint(HWND window) {
    PAINTSTRUCT ps;
    BeginPaint(window, &ps);
    PaintMapView(window);
    EndPaint(window, &ps);
}

void OnPenDown(HWND window, LPARAM lParam) {
    (void)window;
    (void)lParam;
}

void OnPenMove(HWND window, LPARAM lParam) {
    (void)window;
    (void)lParam;
}

void OnPenUp(HWND window, LPARAM lParam) {
    (void)window;
    (void)lParam;
}

void OnScreenRotated(HWND window) {
    LayoutControls(window);
    ComputeDisplaySize();
    g_panX = 0;
    g_panY = 0;
    BuildScaledMap(window);
    PaintMapView(window);
}
