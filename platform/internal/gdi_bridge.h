// What the window manager and the shell need from GDI beyond the public API.
// Plain types only: pixman and FreeType stay inside platform/gdi.
#ifndef VELDRUN_INTERNAL_GDI_BRIDGE_H
#define VELDRUN_INTERNAL_GDI_BRIDGE_H

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "internal/pixel_buffer.h"

namespace vd::gdi {

// Pixels that a DC can draw onto without owning them (the screen).
struct Surface {
    uint32_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0; // in pixels
};

// A DC on `surface` whose logical (0,0) is the surface pixel (originX,
// originY), clipped to `clip` (rectangles in surface pixels, non-overlapping;
// empty = draws nothing). Default attributes, system font.
HDC CreateSurfaceDC(const Surface &surface, int originX, int originY,
                    const std::vector<RECT> &clip);
// Ends a DC made by CreateSurfaceDC (ReleaseDC, EndPaint). Objects the
// program selected into it stay the program's.
void DestroySurfaceDC(HDC dc);
bool IsSurfaceDC(HDC dc);

// Called with the surface rectangle after each drawing onto a surface DC
// (for text, when it is recorded).
void SetDamageHook(std::function<void(const RECT &)> hook);

// Starts the fonts (fontconfig, the fonts the device's face names map
// onto, opened and ready to draw) on threads of their own, for the first
// text to find them ready. Without it the first text makes them. Called
// at most once, before any text. `alongside`, when given, runs on the
// same thread once the fonts are made: start-up work that nothing waits
// for.
void StartFonts(void (*alongside)() = nullptr);

// Text drawn on a surface DC is recorded and rendered later, in order with
// all other drawing: before any other drawing that reads or writes a
// surface, when a surface DC ends, at Shutdown and when this is called.
// Whoever shows, hands out or frees a surface's pixels calls this first.
void FlushDeferred();
// Recorded text drawings not rendered yet (an earlier one that a later one
// paints over completely is dropped).
size_t DeferredTextCount();

// A colour bitmap (screen format) holding a copy of `pixels` (x8r8g8b8,
// stride in pixels). Counted like any other GDI object.
HBITMAP CreateBitmapFromPixels(int width, int height, const uint32_t *pixels,
                               int stride);
// A colour bitmap that takes `pixels` over (width x height, stride =
// width, every pixel written), without a copy; NULL, with `pixels` kept,
// for a size a bitmap cannot have.
HBITMAP CreateBitmapFromBuffer(int width, int height, PixelBuffer &&pixels);
// The pixels of a bitmap, for the window manager's icons and screenshots.
const uint32_t *BitmapPixels(HBITMAP bitmap, int *width, int *height,
                             int *stride);

// Composites premultiplied a8r8g8b8 pixels over the DC's target at logical
// (x, y), within the DC's clip (icons, the wait cursor).
void DrawPixels(HDC dc, int x, int y, int width, int height,
                const uint32_t *pixels, int stride);

// Live GDI objects created through the public API and not yet deleted
// (DCs, bitmaps, brushes, pens, fonts, regions; stock objects excluded).
int LiveObjectCount();
// Frees caches (fonts, glyphs) so leak checkers see a clean exit.
void Shutdown();

} // namespace vd::gdi

#endif
