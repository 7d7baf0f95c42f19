// GDI's private model: the handle table, the objects behind the handles and
// the drawing target of a DC. Shared by the files of platform/gdi only.
#ifndef VELDRUN_GDI_INTERNAL_H
#define VELDRUN_GDI_INTERNAL_H

#include <windows.h>

#include <pixman.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "internal/gdi_bridge.h"
#include "internal/pixel_buffer.h"

namespace vd::gdi::detail {

enum class Kind { Dc, Bitmap, Brush, Pen, Font, Region, Palette };

// A pixman region that cleans up after itself.
class Rgn {
  public:
    Rgn() { pixman_region32_init(&r_); }
    ~Rgn() { pixman_region32_fini(&r_); }
    Rgn(const Rgn &) = delete;
    Rgn &operator=(const Rgn &) = delete;
    pixman_region32_t *get() { return &r_; }
    const pixman_region32_t *get() const { return &r_; }
    void Copy(const Rgn &o) {
        pixman_region32_copy(&r_, const_cast<pixman_region32_t *>(o.get()));
    }
    void SetBox(const pixman_box32_t &b);
    int Type() const;

  private:
    pixman_region32_t r_;
};

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    bool stock = false;   // permanent; DeleteObject does nothing
    bool counted = false; // made through the public API
    int selections = 0;   // DCs holding it (brushes, pens, fonts)
};

struct BitmapObj : Object {
    BitmapObj() : Object(Kind::Bitmap) {}
    int width = 0;
    int height = 0;
    bool mono = false; // stored 32-bit, only black and white values
    PixelBuffer pixels;
    // Not written yet: every pixel reads as `blankPixel` (black for a new
    // bitmap, or the colour of a fill that covered all of it). The colour
    // is written when the bitmap is first touched otherwise, and then only
    // where that drawing does not write anyway (BeforeOverwriting).
    bool blank = false;
    uint32_t blankPixel = 0xff000000u;
    uintptr_t selectedIn = 0; // the DC holding it
    uintptr_t defaultOf = 0;  // the memory DC whose default 1x1 bitmap it is
};

struct BrushObj : Object {
    BrushObj() : Object(Kind::Brush) {}
    bool null = false;
    COLORREF color = 0;
};

struct PenObj : Object {
    PenObj() : Object(Kind::Pen) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

struct FontInstance; // a realised font (text.cpp)

struct FontObj : Object {
    FontObj() : Object(Kind::Font) {}
    LOGFONTW lf{};
    // Realised on first text use: [0] as requested, [1] forced to
    // two-level rendering for monochrome targets.
    FontInstance *instance[2] = {nullptr, nullptr};
};

struct RegionObj : Object {
    RegionObj() : Object(Kind::Region) {}
    Rgn region; // logical coordinates
};

struct PaletteObj : Object {
    PaletteObj() : Object(Kind::Palette) {}
};

struct DcObj : Object {
    DcObj() : Object(Kind::Dc) {}
    bool surface = false;
    Surface target;  // surface DCs
    int originX = 0; // logical (0,0) in target pixels
    int originY = 0;
    std::vector<RECT> baseClip;  // surface DCs, in surface pixels
    uintptr_t bitmap = 0;        // memory DCs
    uintptr_t defaultBitmap = 0; // memory DCs
    uintptr_t brush = 0;
    uintptr_t pen = 0;
    uintptr_t font = 0;
    bool hasUserClip = false;
    Rgn userClip; // logical coordinates
    Rgn clip;     // effective clip in target pixels
    COLORREF bkColor = RGB(255, 255, 255);
    COLORREF textColor = RGB(0, 0, 0);
    int bkMode = OPAQUE;
    int stretchMode = BLACKONWHITE;
};

// ---- handle table (objects.cpp) ----
Object *Lookup(const void *handle);
uintptr_t Insert(std::unique_ptr<Object> obj, bool counted);
DcObj *FindDc(HDC dc);
BitmapObj *FindBitmap(const void *h);
BrushObj *FindBrush(const void *h);
PenObj *FindPen(const void *h);
FontObj *FindFont(const void *h);
RegionObj *FindRegion(const void *h);
// Every font object, so that Shutdown can forget realisations.
void ForEachFont(void (*fn)(FontObj &));

// ---- drawing target ----
// Where a DC's drawing lands: the selected bitmap or the surface.
struct Canvas {
    DcObj *dc = nullptr;
    uint32_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0; // pixels
    bool mono = false;
    int ox = 0; // logical -> target offset
    int oy = 0;
    const pixman_region32_t *clip = nullptr; // target pixels
    BitmapObj *bitmap = nullptr;             // memory DCs
};
bool GetCanvas(HDC dc, Canvas &out);
// A blank bitmap's colour, written now.
void WriteBlank(BitmapObj &bm);
// Every drawing calls one of these two before it reads or writes a
// target's pixels. Text recorded on surfaces is rendered before anything
// else reads or writes a surface, so that every drawing lands in order
// (memory DCs never share pixels with a surface and draw at once); a blank
// bitmap gets its colour.
inline void BeforeTouching(const Canvas &c) {
    if (c.dc && c.dc->surface)
        vd::gdi::FlushDeferred();
    else if (c.bitmap && c.bitmap->blank)
        WriteBlank(*c.bitmap);
}
// For a drawing that writes every pixel of `box` (target pixels) within
// the clip whatever was there: a blank bitmap gets its colour only outside
// the box. Call it after BeforeTouching of any source.
void BeforeOverwriting(const Canvas &c, const pixman_box32_t &box);
// A solid fill of `box` that covers all of a blank bitmap only changes its
// colour: true when that is so and nothing is left to draw.
bool FillsBlank(const Canvas &c, const pixman_box32_t &box, uint32_t pixel);

// A logical rectangle in target pixels, clamped so nothing overflows.
pixman_box32_t ToTarget(const Canvas &c, int64_t left, int64_t top,
                        int64_t right, int64_t bottom);
bool BoxEmpty(const pixman_box32_t &b);
pixman_box32_t BoxIntersect(const pixman_box32_t &a, const pixman_box32_t &b);

// The bounding box of what an operation touched, reported to the window
// manager's damage hook for surface DCs.
struct Damage {
    pixman_box32_t box{0, 0, 0, 0};
    bool any = false;
    void Add(const pixman_box32_t &b);
};
void Report(const Canvas &c, const Damage &d);

// Calls fn(box) for each clip rectangle's intersection with `box`.
template <class F>
void ForEachClip(const Canvas &c, const pixman_box32_t &box, F &&fn) {
    if (!c.clip || BoxEmpty(box))
        return;
    int n = 0;
    const pixman_box32_t *rects =
        pixman_region32_rectangles(const_cast<pixman_region32_t *>(c.clip), &n);
    for (int i = 0; i < n; ++i) {
        pixman_box32_t b = BoxIntersect(rects[i], box);
        if (!BoxEmpty(b))
            fn(b);
    }
}

// Target pixel for a colour; monochrome targets get black or white.
uint32_t ToPixel(COLORREF color, bool mono);
inline COLORREF ToColor(uint32_t px) {
    return RGB((px >> 16) & 0xff, (px >> 8) & 0xff, px & 0xff);
}
void FillBox(const Canvas &c, const pixman_box32_t &box, uint32_t pixel,
             Damage &damage);
// Resolves a brush handle (also the classic COLOR_xxx + 1 values).
bool ResolveBrush(HBRUSH brush, COLORREF *color, bool *null);

// ---- fonts (text.cpp) ----
void ForgetFonts();

} // namespace vd::gdi::detail

#endif
