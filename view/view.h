// The map view: image loading and zoom, composition and panning, legend.
#ifndef VELDRUN_VIEW_H
#define VELDRUN_VIEW_H

#include "globals.h"

// Image loading and zoom
void LoadMapImage(HWND window, LPCWSTR path);
void ComputeDisplaySize(void);
void BuildScaledMap(HWND window);
void ToggleZoom(HWND window);
void ReleaseMapImage(void);
void ReleaseScaledMap(void);
// Gives back a memory DC with the bitmap selected into it: the old bitmap
// is selected back, the DC deleted, then the bitmap (none with `bitmap`
// NULL, a bitmap without a DC too), and the three handles become NULL.
void ReleaseBitmapDC(HDC *dc, HGDIOBJ *oldBitmap, HBITMAP *bitmap);

// Composition, panning and rotation
void PaintMapView(HWND window);
void OnMapPaint(HWND window);
void OnPenDown(HWND window, LPARAM lParam);
void OnPenMove(HWND window, LPARAM lParam);
void OnPenUp(HWND window, LPARAM lParam);
void OnScreenRotated(HWND window);

// Legend
void LoadLegend(int productType);
void ReleaseLegend(void);
void OnLegendCommand(HWND window);
void OnLegendTimer(HWND window, WPARAM timerId);

#endif
