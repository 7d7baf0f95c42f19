// GDI objects behind opaque handles: DCs, bitmaps, brushes, pens, fonts,
// regions, selection into DCs, attributes and live-object accounting.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "gdi_internal.h"

#include "internal/out_of_memory.h"

namespace vd::gdi::detail {

namespace {

// Coordinates are kept well inside int32 so that offsets never overflow.
constexpr int64_t kCoordLimit = int64_t{1} << 28;
// Together the two caps bound a bitmap at 67,108,864 pixels, 256 MiB at four bytes each. A bitmap
// 32767 wide may be 2048 high (67,106,816 pixels) but not 2049.
constexpr int kMaxSide = 32767;
constexpr int64_t kMaxArea = int64_t{64} * 1024 * 1024;
constexpr uint32_t kBlack = 0xff000000u;

// Takes 64 bits so that callers can add an offset first and clamp the sum. Two clamped values add
// up to at most 2^29 in magnitude, which still fits int32.
int64_t Clamp(int64_t v) {
    return std::clamp(v, -kCoordLimit, kCoordLimit);
}

// Owns every object. Code elsewhere holds handles, or raw pointers that stay good until the object
// is erased: growing the map moves the unique_ptrs, not the objects they point to.
struct Table {
    std::unordered_map<uintptr_t, std::unique_ptr<Object>> objects;
    // Handles are multiples of 16 above the small integers that Win32 code
    // puts in handle slots (COLOR_xxx + 1, resource ids); never reused.
    uintptr_t next = 0x10000;
    // Objects added as counted and not yet deleted. Add raises it, but Erase does not lower it:
    // whoever erases a counted object must do that as well.
    int live = 0;
    // Handles by stock index. An index with no object here stays 0, which GetStockObject turns
    // into NULL.
    uintptr_t stock[DEFAULT_PALETTE + 1] = {};

    // The object looked up last: a DC is looked up for every drawing.
    uintptr_t lastHandle = 0;
    Object *last = nullptr;

    // Destroys the object. The one-entry cache has to be dropped with it, or Lookup would go on
    // returning a dangling pointer for this handle.
    void Erase(uintptr_t h) {
        if (h == lastHandle) {
            lastHandle = 0;
            last = nullptr;
        }
        objects.erase(h);
    }

    // Takes ownership and hands out the next handle: 0x10000, then 0x10010, 0x10020 and so on.
    uintptr_t Add(std::unique_ptr<Object> obj, bool counted) {
        uintptr_t h = next;
        next += 16;
        obj->counted = counted;
        if (counted)
            ++live;
        objects.emplace(h, std::move(obj));
        return h;
    }

    void AddStockBrush(int index, COLORREF color, bool null) {
        auto b = std::make_unique<BrushObj>();
        b->stock = true;
        b->color = color;
        b->null = null;
        stock[index] = Add(std::move(b), false);
    }
    void AddStockPen(int index, COLORREF color, int style) {
        auto p = std::make_unique<PenObj>();
        p->stock = true;
        p->color = color;
        p->style = style;
        stock[index] = Add(std::move(p), false);
    }

    // Runs inside the initialisation of the static in T(), so it has to work on its own members: a
    // call to T() or Lookup from here would re-enter that initialisation.
    Table() {
        AddStockBrush(WHITE_BRUSH, RGB(255, 255, 255), false);
        AddStockBrush(LTGRAY_BRUSH, RGB(192, 192, 192), false);
        AddStockBrush(GRAY_BRUSH, RGB(128, 128, 128), false);
        AddStockBrush(DKGRAY_BRUSH, RGB(64, 64, 64), false);
        AddStockBrush(BLACK_BRUSH, RGB(0, 0, 0), false);
        AddStockBrush(NULL_BRUSH, 0, true);
        AddStockPen(WHITE_PEN, RGB(255, 255, 255), PS_SOLID);
        AddStockPen(BLACK_PEN, RGB(0, 0, 0), PS_SOLID);
        AddStockPen(NULL_PEN, 0, PS_NULL);
        // The device's system font: a proportional Japanese gothic with a
        // 28-pixel cell, which suits 480-pixel-wide text lines.
        auto f = std::make_unique<FontObj>();
        f->stock = true;
        f->lf.lfHeight = 28;
        f->lf.lfWeight = FW_NORMAL;
        f->lf.lfCharSet = SHIFTJIS_CHARSET;
        f->lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
        // Copied as raw 16-bit units, terminator included: 12 characters and the zero make 26
        // bytes.
        const char16_t face[] = u"MS UI Gothic";
        std::memcpy(f->lf.lfFaceName, face, sizeof(face));
        stock[SYSTEM_FONT] = Add(std::move(f), false);
        auto pal = std::make_unique<PaletteObj>();
        pal->stock = true;
        stock[DEFAULT_PALETTE] = Add(std::move(pal), false);
    }
};

// Built on first use, so the stock objects exist before any handle can be looked up, whatever the
// order of static initialisation.
Table &T() {
    static Table table;
    return table;
}

// The kind check is what makes the static_cast valid. A handle of another kind gives nullptr, just
// as an unknown one does, so callers need a single test.
template <class O> O *FindKind(const void *h, Kind k) {
    Object *o = Lookup(h);
    return o && o->kind == k ? static_cast<O *>(o) : nullptr;
}

// Counts one more DC slot holding the object, which makes DeleteObject refuse it. Stock objects
// are left out because they are never deleted through the API.
void Hold(uintptr_t h) {
    if (Object *o = Lookup(reinterpret_cast<void *>(h)); o && !o->stock)
        ++o->selections;
}
// The counterpart of Hold, called when a slot lets go of its handle. A handle that is no longer in
// the table is ignored, and the count never drops below zero.
void Unhold(uintptr_t h) {
    if (Object *o = Lookup(reinterpret_cast<void *>(h));
        o && !o->stock && o->selections > 0)
        --o->selections;
}

// The empty test must come first: pixman takes unsigned sizes, so an inverted box would turn its
// negative width into a huge one.
void UnionBox(Rgn &r, const pixman_box32_t &b) {
    if (BoxEmpty(b))
        return;
    pixman_region32_union_rect(r.get(), r.get(), b.x1, b.y1,
                               static_cast<unsigned>(b.x2 - b.x1),
                               static_cast<unsigned>(b.y2 - b.y1));
}

// The stride is in pixels, so a row has to be at least as long as the width. A surface that fails
// this gets an empty clip and a canvas without pixels.
bool SurfaceUsable(const Surface &s) {
    return s.pixels && s.width > 0 && s.height > 0 && s.stride >= s.width;
}

// Recomputes the effective clip from scratch: the drawable area of the target, cut by the user's
// clip if there is one. Nothing updates it by itself, so it has to be called after each change to
// the selected bitmap, the user clip or the surface fields.
void UpdateClip(DcObj &dc) {
    Rgn base;
    if (dc.surface) {
        // With an unusable surface the base stays empty, so ForEachClip finds no rectangle and
        // nothing reaches the missing pixels.
        if (SurfaceUsable(dc.target)) {
            pixman_box32_t bounds{0, 0, dc.target.width, dc.target.height};
            for (const RECT &r : dc.baseClip) {
                pixman_box32_t b{static_cast<int32_t>(Clamp(r.left)),
                                 static_cast<int32_t>(Clamp(r.top)),
                                 static_cast<int32_t>(Clamp(r.right)),
                                 static_cast<int32_t>(Clamp(r.bottom))};
                // Cutting each rectangle to the surface keeps every clip rectangle inside the
                // pixel buffer, so drawing that stays in the clip needs no bounds check of its
                // own.
                UnionBox(base, BoxIntersect(b, bounds));
            }
        }
    } else if (BitmapObj *bm =
                   FindBitmap(reinterpret_cast<void *>(dc.bitmap))) {
        base.SetBox(pixman_box32_t{0, 0, bm->width, bm->height});
    }
    if (dc.hasUserClip) {
        // Works on a copy, since userClip has to stay in logical coordinates for the next update.
        // With the origin at (10, 20), a user clip of (0,0)-(100,50) becomes (10,20)-(110,70) in
        // the target.
        Rgn user;
        user.Copy(dc.userClip);
        pixman_region32_translate(user.get(), dc.originX, dc.originY);
        pixman_region32_intersect(base.get(), base.get(), user.get());
    }
    dc.clip.Copy(base);
}

// How a new bitmap's pixels start.
enum class Start {
    Black,   // written black now
    Blank,   // black when first touched (see BitmapObj::blank)
    Written, // the caller writes every pixel before the bitmap is used
};

// A bitmap of the given format, or nullptr when the size is refused (the
// caps are checked before anything is allocated).
std::unique_ptr<BitmapObj> NewBitmap(int width, int height, bool mono,
                                     Start start = Start::Black) {
    // Only negative and oversized sides are refused here; a zero side passes and is handled below.
    if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    if (static_cast<int64_t>(width) * height > kMaxArea)
        return nullptr;
    // Both sides become 1 whichever was zero, so 0x500 also ends up as 1x1. Callers must read the
    // size from the object afterwards, not from their arguments.
    if (width == 0 || height == 0) {
        // A zero side gives the 1x1 monochrome bitmap, as on the device.
        width = height = 1;
        mono = true;
    }
    auto bm = std::make_unique<BitmapObj>();
    // One 32-bit value per pixel with no row padding, for monochrome bitmaps too, so the stride
    // equals the width throughout.
    if (!bm->pixels.Allocate(static_cast<size_t>(width) * height))
        return nullptr;
    if (start == Start::Black)
        bm->pixels.Fill(kBlack);
    // For Blank the pixels are left unwritten and blankPixel keeps its default, black. For Written
    // neither a fill nor a flag protects them, so the caller must store every one.
    bm->blank = start == Start::Blank;
    bm->width = width;
    bm->height = height;
    bm->mono = mono;
    return bm;
}

// Passes a null through as NULL, so a refused size from NewBitmap needs no check of its own in
// between. The bitmap is counted as made by the program.
HBITMAP AddBitmap(std::unique_ptr<BitmapObj> bm) {
    if (!bm)
        return NULL;
    return reinterpret_cast<HBITMAP>(T().Add(std::move(bm), true));
}

// Undoes all ties of a DC before it is erased; the caller still erases the DC itself. A bitmap the
// program left selected survives and becomes free to be selected elsewhere or deleted.
void ReleaseDcObjects(uintptr_t h, DcObj &dc) {
    Unhold(dc.brush);
    Unhold(dc.pen);
    Unhold(dc.font);
    if (BitmapObj *bm = FindBitmap(reinterpret_cast<void *>(dc.bitmap));
        bm && bm->selectedIn == h)
        bm->selectedIn = 0;
    // The default bitmap belongs to the DC and goes with it.
    if (dc.defaultBitmap)
        T().Erase(dc.defaultBitmap);
}

// Finishes a DC whose surface fields are already set and puts it in the table. The default brush,
// pen and font are stock objects, so the slots are filled without Hold.
HDC NewDc(std::unique_ptr<DcObj> dc, bool counted) {
    Table &t = T();
    dc->brush = t.stock[WHITE_BRUSH];
    dc->pen = t.stock[BLACK_PEN];
    dc->font = t.stock[SYSTEM_FONT];
    // Taken before the move, because the unique_ptr is empty once the table owns the DC.
    DcObj *raw = dc.get();
    // The DC goes in first because its default bitmap has to record the DC's handle.
    uintptr_t h = t.Add(std::move(dc), counted);
    if (!raw->surface) {
        auto bm = NewBitmap(1, 1, true);
        // Takes the half-made DC back out, count included, so a failure leaves no trace in the
        // table.
        if (!bm) {
            t.Erase(h);
            if (counted)
                --t.live;
            return NULL;
        }
        // selectedIn changes when another bitmap is selected, while defaultOf stays for life and
        // keeps the program from deleting this bitmap or selecting it into another DC.
        bm->defaultOf = h;
        bm->selectedIn = h;
        uintptr_t bh = t.Add(std::move(bm), false);
        raw->bitmap = raw->defaultBitmap = bh;
    }
    // Has to come last: the clip of a memory DC is the size of its bitmap, which is only attached
    // just above.
    UpdateClip(*raw);
    return reinterpret_cast<HDC>(h);
}

} // namespace

// ---- shared helpers ----

void Rgn::SetBox(const pixman_box32_t &b) {
    // Clearing first means that an empty or inverted box leaves an empty region instead of the old
    // contents.
    pixman_region32_clear(&r_);
    if (!BoxEmpty(b))
        pixman_region32_union_rect(&r_, &r_, b.x1, b.y1,
                                   static_cast<unsigned>(b.x2 - b.x1),
                                   static_cast<unsigned>(b.y2 - b.y1));
}

// Classifies by the number of rectangles pixman keeps: none, one or several. An L shape needs two,
// so it is COMPLEXREGION.
int Rgn::Type() const {
    int n = pixman_region32_n_rects(const_cast<pixman_region32_t *>(&r_));
    return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Finds any kind of object, nullptr for an unknown handle. Only a hit replaces the cached entry,
// so a stray bad handle does not push out the DC being drawn to.
Object *Lookup(const void *handle) {
    Table &t = T();
    const auto h = reinterpret_cast<uintptr_t>(handle);
    if (h != 0 && h == t.lastHandle)
        return t.last;
    auto it = t.objects.find(h);
    if (it == t.objects.end())
        return nullptr;
    t.lastHandle = h;
    t.last = it->second.get();
    return t.last;
}

uintptr_t Insert(std::unique_ptr<Object> obj, bool counted) {
    return T().Add(std::move(obj), counted);
}

DcObj *FindDc(HDC dc) {
    return FindKind<DcObj>(dc, Kind::Dc);
}
BitmapObj *FindBitmap(const void *h) {
    return FindKind<BitmapObj>(h, Kind::Bitmap);
}
BrushObj *FindBrush(const void *h) {
    return FindKind<BrushObj>(h, Kind::Brush);
}
PenObj *FindPen(const void *h) {
    return FindKind<PenObj>(h, Kind::Pen);
}
FontObj *FindFont(const void *h) {
    return FindKind<FontObj>(h, Kind::Font);
}
RegionObj *FindRegion(const void *h) {
    return FindKind<RegionObj>(h, Kind::Region);
}

// Visits the stock font too. The callback must not add or delete objects, since that could
// invalidate the running iteration over the map.
void ForEachFont(void (*fn)(FontObj &)) {
    for (auto &[h, o] : T().objects)
        if (o->kind == Kind::Font)
            fn(static_cast<FontObj &>(*o));
}

// True does not promise pixels: an unusable surface gives a canvas with null pixels, zero size and
// an empty clip. The canvas borrows the DC's clip and the target's pixels, so it must not outlive
// the DC or a change of its bitmap.
bool GetCanvas(HDC hdc, Canvas &out) {
    DcObj *dc = FindDc(hdc);
    if (!dc)
        return false;
    out = Canvas{};
    out.dc = dc;
    out.clip = dc->clip.get();
    if (dc->surface) {
        if (SurfaceUsable(dc->target)) {
            out.pixels = dc->target.pixels;
            out.width = dc->target.width;
            out.height = dc->target.height;
            out.stride = dc->target.stride;
        }
        out.ox = dc->originX;
        out.oy = dc->originY;
        return true;
    }
    // The offsets stay 0 here, so logical and target coordinates are the same in a memory DC.
    BitmapObj *bm = FindBitmap(reinterpret_cast<void *>(dc->bitmap));
    if (!bm)
        return false;
    // These may still be unwritten if the bitmap is blank, which is why a drawing calls
    // BeforeTouching or BeforeOverwriting before using them.
    out.pixels = bm->pixels.data();
    out.width = out.stride = bm->width;
    out.height = bm->height;
    out.mono = bm->mono;
    out.bitmap = bm;
    return true;
}

// Fills the whole buffer whatever the clip is, since the colour belongs to the bitmap and not to
// the drawing that triggered it.
void WriteBlank(BitmapObj &bm) {
    bm.pixels.Fill(bm.blankPixel);
    bm.blank = false;
}

namespace {

// The whole of a blank bitmap, when every pixel of it is within the clip.
bool WhollyVisible(const Canvas &c, pixman_box32_t *all) {
    *all = pixman_box32_t{0, 0, c.bitmap->width, c.bitmap->height};
    // REGION_IN means entirely inside; a partial overlap does not count. The function reads
    // c.bitmap unchecked, so callers test it earlier in the same condition.
    return pixman_region32_contains_rectangle(
               const_cast<pixman_region32_t *>(c.clip), all) ==
           PIXMAN_REGION_IN;
}

// The box may reach past the bitmap on any side; only a gap makes this false.
bool Covers(const pixman_box32_t &box, const pixman_box32_t &all) {
    return box.x1 <= all.x1 && box.y1 <= all.y1 && box.x2 >= all.x2 &&
           box.y2 >= all.y2;
}

} // namespace

void BeforeOverwriting(const Canvas &c, const pixman_box32_t &box) {
    pixman_box32_t all;
    // If the clip hides part of the bitmap, the drawing will skip pixels that lie inside its box.
    // Filling only around the box would leave those unwritten, so the full colour goes in first.
    // Surfaces take this path as well, for the flush in BeforeTouching.
    if (!c.bitmap || !c.bitmap->blank || !WhollyVisible(c, &all)) {
        BeforeTouching(c);
        return;
    }
    BitmapObj &bm = *c.bitmap;
    const pixman_box32_t b = BoxIntersect(box, all);
    // The box misses the bitmap, so the drawing will write nothing and every pixel needs the
    // colour.
    if (BoxEmpty(b)) {
        WriteBlank(bm);
        return;
    }
    // The colour around the box: the bands above and below, then beside.
    bm.blank = false;
    const uint32_t px = bm.blankPixel;
    // Coordinates lie within the bitmap, as b was cut to it. An empty band, such as the one above
    // a box that starts at row 0, runs no iterations or writes zero pixels.
    auto fill = [&](int x1, int y1, int x2, int y2) {
        for (int y = y1; y < y2; ++y)
            std::fill_n(bm.pixels.data() + static_cast<size_t>(y) * bm.width +
                            x1,
                        x2 - x1, px);
    };
    // The four bands and the box tile the bitmap without overlap. For 100x80 pixels and a box of
    // (10,20)-(60,50) they hold 2000, 3000, 300 and 1200 pixels; the box's 1500 complete the 8000.
    fill(0, 0, all.x2, b.y1);
    fill(0, b.y2, all.x2, all.y2);
    fill(0, b.y1, b.x1, b.y2);
    fill(b.x2, b.y1, all.x2, b.y2);
}

// The bitmap stays blank after a hit, so several full fills in a row cost one assignment each and
// only the last colour is ever written. On false nothing has changed and the caller must draw the
// fill itself.
bool FillsBlank(const Canvas &c, const pixman_box32_t &box, uint32_t pixel) {
    pixman_box32_t all;
    if (!c.bitmap || !c.bitmap->blank || !WhollyVisible(c, &all) ||
        !Covers(box, all))
        return false;
    c.bitmap->blankPixel = pixel;
    return true;
}

// The offset is added in 64 bits before the clamp: a left edge of 2147483647 with an offset of 10
// gives 268435456 instead of wrapping round. The corners are not put in order, so a reversed
// rectangle comes out as an empty box.
pixman_box32_t ToTarget(const Canvas &c, int64_t left, int64_t top,
                        int64_t right, int64_t bottom) {
    return pixman_box32_t{static_cast<int32_t>(Clamp(left + c.ox)),
                          static_cast<int32_t>(Clamp(top + c.oy)),
                          static_cast<int32_t>(Clamp(right + c.ox)),
                          static_cast<int32_t>(Clamp(bottom + c.oy))};
}

// Boxes are half-open, x2 and y2 being outside, so equal edges mean empty. Inverted boxes count as
// empty too.
bool BoxEmpty(const pixman_box32_t &b) {
    return b.x2 <= b.x1 || b.y2 <= b.y1;
}

// Disjoint boxes give all zeros rather than an inverted result: x ranges 0-10 and 20-30 would
// otherwise yield x1 = 20, x2 = 10.
pixman_box32_t BoxIntersect(const pixman_box32_t &a, const pixman_box32_t &b) {
    pixman_box32_t r{std::max(a.x1, b.x1), std::max(a.y1, b.y1),
                     std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
    if (BoxEmpty(r))
        r = pixman_box32_t{0, 0, 0, 0};
    return r;
}

void Damage::Add(const pixman_box32_t &b) {
    if (BoxEmpty(b))
        return;
    // The first box has to replace the initial zeros. Merging with them would stretch the damage
    // to the target's origin.
    if (!any) {
        box = b;
        any = true;
        return;
    }
    // Grows to the bounding box, gaps included: (50,50)-(60,60) and (10,80)-(20,90) give
    // (10,50)-(60,90).
    box.x1 = std::min(box.x1, b.x1);
    box.y1 = std::min(box.y1, b.y1);
    box.x2 = std::max(box.x2, b.x2);
    box.y2 = std::max(box.y2, b.y2);
}

// A COLORREF has red in its low byte, a pixel has blue there, so the channels swap ends: RGB(255,
// 128, 0) becomes 0xffff8000. The top byte is always 0xff.
uint32_t ToPixel(COLORREF color, bool mono) {
    // For monochrome the weights add up to 100, hence the threshold of 12800. Pure green reaches
    // 15045 and turns white, pure red 7650 and turns black, a grey of 128 exactly 12800 and turns
    // white.
    uint32_t r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    if (mono) {
        // Nearest of black and white by luminance.
        return (r * 30 + g * 59 + b * 11) >= 128 * 100 ? 0xffffffffu : kBlack;
    }
    return kBlack | (r << 16) | (g << 8) | b;
}

// Tries real handles first; the two ranges cannot clash because handles start at 0x10000. On false
// neither output has been written.
bool ResolveBrush(HBRUSH brush, COLORREF *color, bool *null) {
    if (BrushObj *b = FindBrush(brush)) {
        *color = b->color;
        *null = b->null;
        return true;
    }
    // Window classes name system colours as (HBRUSH)(COLOR_xxx + 1); these
    // are the device's default scheme.
    static const COLORREF kSystem[] = {
        RGB(192, 192, 192), // COLOR_SCROLLBAR
        RGB(0, 128, 128),   // COLOR_BACKGROUND
        RGB(0, 0, 128),     // COLOR_ACTIVECAPTION
        RGB(128, 128, 128), // COLOR_INACTIVECAPTION
        RGB(255, 255, 255), // COLOR_MENU
        RGB(255, 255, 255), // COLOR_WINDOW
        RGB(0, 0, 0),       // COLOR_WINDOWFRAME
        RGB(0, 0, 0),       // COLOR_MENUTEXT
        RGB(0, 0, 0),       // COLOR_WINDOWTEXT
        RGB(255, 255, 255), // COLOR_CAPTIONTEXT
        RGB(192, 192, 192), // COLOR_ACTIVEBORDER
        RGB(192, 192, 192), // COLOR_INACTIVEBORDER
        RGB(128, 128, 128), // COLOR_APPWORKSPACE
        RGB(0, 0, 128),     // COLOR_HIGHLIGHT
        RGB(255, 255, 255), // COLOR_HIGHLIGHTTEXT
        RGB(192, 192, 192), // COLOR_BTNFACE
        RGB(128, 128, 128), // COLOR_BTNSHADOW
        RGB(128, 128, 128), // COLOR_GRAYTEXT
        RGB(0, 0, 0),       // COLOR_BTNTEXT
        RGB(192, 192, 192), // COLOR_INACTIVECAPTIONTEXT
        RGB(255, 255, 255), // COLOR_BTNHIGHLIGHT
    };
    // COLOR_WINDOW is 5, so a class passes 6 and gets entry 5, white. A null brush is 0 and falls
    // through to false.
    uintptr_t v = reinterpret_cast<uintptr_t>(brush);
    if (v >= 1 && v <= sizeof(kSystem) / sizeof(kSystem[0])) {
        *color = kSystem[v - 1];
        *null = false;
        return true;
    }
    return false;
}

} // namespace vd::gdi::detail

using namespace vd::gdi::detail;

// ---- DCs ----

HDC CreateCompatibleDC(HDC) try {
    // Every memory DC is compatible with the one screen format.
    return NewDc(std::make_unique<DcObj>(), true);
} catch (...) {
    return vd::OutOfMemory<HDC>(nullptr);
}

BOOL DeleteDC(HDC hdc) try {
    DcObj *dc = FindDc(hdc);
    // Surface DCs end through ReleaseDC / EndPaint (DestroySurfaceDC).
    if (!dc || dc->surface)
        return FALSE;
    uintptr_t h = reinterpret_cast<uintptr_t>(hdc);
    ReleaseDcObjects(h, *dc);
    Table &t = T();
    if (dc->counted)
        --t.live;
    t.Erase(h);
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

// ---- bitmaps ----

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) try {
    bool mono = false;
    if (hdc) {
        DcObj *dc = FindDc(hdc);
        if (!dc)
            return NULL;
        if (!dc->surface) {
            BitmapObj *sel = FindBitmap(reinterpret_cast<void *>(dc->bitmap));
            mono = sel && sel->mono;
        }
    }
    // A device gives a new bitmap black pixels. The black is written only
    // where it can be seen: the view's back buffer is filled white all over
    // and the scaled map is one stretch over the whole bitmap, so neither
    // is ever filled black, while any other first use (a partial fill, a
    // read, text) finds black.
    return AddBitmap(NewBitmap(width, height, mono, Start::Blank));
} catch (...) {
    return vd::OutOfMemory<HBITMAP>(nullptr);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel,
                     const void *bits) try {
    // Initial bits: 1 bpp (rows word-aligned, set bit = white, MSB first),
    // 24 bpp (B,G,R) and 32 bpp (x8r8g8b8); colour is stored as 32 bpp.
    if (planes != 1 ||
        (bitsPerPixel != 1 && bitsPerPixel != 24 && bitsPerPixel != 32))
        return NULL;
    bool mono = bitsPerPixel == 1;
    const bool given = bits && width > 0 && height > 0;
    auto bm =
        NewBitmap(width, height, mono, given ? Start::Written : Start::Blank);
    if (!bm)
        return NULL;
    if (given) {
        const auto *src = static_cast<const uint8_t *>(bits);
        size_t rowBytes =
            (static_cast<size_t>(width) * bitsPerPixel + 15) / 16 * 2;
        for (int y = 0; y < height; ++y) {
            const uint8_t *row = src + rowBytes * y;
            uint32_t *dst = bm->pixels.data() + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                if (bitsPerPixel == 1) {
                    bool white = (row[x >> 3] >> (7 - (x & 7))) & 1;
                    dst[x] = white ? 0xffffffffu : kBlack;
                } else if (bitsPerPixel == 24) {
                    const uint8_t *p = row + x * 3;
                    dst[x] = kBlack | (uint32_t{p[2]} << 16) |
                             (uint32_t{p[1]} << 8) | p[0];
                } else {
                    uint32_t v;
                    std::memcpy(&v, row + x * 4, 4);
                    dst[x] = v | kBlack;
                }
            }
        }
    }
    return AddBitmap(std::move(bm));
} catch (...) {
    return vd::OutOfMemory<HBITMAP>(nullptr);
}

// ---- brushes, pens ----

HBRUSH CreateSolidBrush(COLORREF color) try {
    auto b = std::make_unique<BrushObj>();
    b->color = color & 0xffffff;
    return reinterpret_cast<HBRUSH>(T().Add(std::move(b), true));
} catch (...) {
    return vd::OutOfMemory<HBRUSH>(nullptr);
}

HPEN CreatePen(int style, int width, COLORREF color) try {
    // Styled pens draw solid: the program uses solid and null pens only.
    auto p = std::make_unique<PenObj>();
    p->style = style == PS_NULL ? PS_NULL : PS_SOLID;
    p->width = std::clamp(width, 1, 1024);
    p->color = color & 0xffffff;
    return reinterpret_cast<HPEN>(T().Add(std::move(p), true));
} catch (...) {
    return vd::OutOfMemory<HPEN>(nullptr);
}

// An index in range may still have no object in the table and then gives NULL.
HGDIOBJ GetStockObject(int index) {
    if (index < 0 || index > DEFAULT_PALETTE)
        return NULL;
    uintptr_t h = T().stock[index];
    return h ? reinterpret_cast<HGDIOBJ>(h) : NULL;
}

// ---- regions ----

HRGN CreateRectRgn(int left, int top, int right, int bottom) try {
    auto r = std::make_unique<RegionObj>();
    int64_t l = Clamp(std::min(left, right)), rr = Clamp(std::max(left, right));
    int64_t t = Clamp(std::min(top, bottom)), b = Clamp(std::max(top, bottom));
    r->region.SetBox(
        pixman_box32_t{static_cast<int32_t>(l), static_cast<int32_t>(t),
                       static_cast<int32_t>(rr), static_cast<int32_t>(b)});
    return reinterpret_cast<HRGN>(T().Add(std::move(r), true));
} catch (...) {
    return vd::OutOfMemory<HRGN>(nullptr);
}

HRGN CreateRectRgnIndirect(const RECT *rect) try {
    if (!rect)
        return NULL;
    return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
} catch (...) {
    return vd::OutOfMemory<HRGN>(nullptr);
}

int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) try {
    RegionObj *d = FindRegion(dst), *a = FindRegion(src1);
    if (!d || !a)
        return ERROR;
    if (mode == RGN_COPY) {
        if (d != a)
            d->region.Copy(a->region);
        return d->region.Type();
    }
    RegionObj *b = FindRegion(src2);
    if (!b)
        return ERROR;
    Rgn out;
    switch (mode) {
    case RGN_AND:
        pixman_region32_intersect(out.get(), a->region.get(), b->region.get());
        break;
    case RGN_OR:
        pixman_region32_union(out.get(), a->region.get(), b->region.get());
        break;
    case RGN_DIFF:
        pixman_region32_subtract(out.get(), a->region.get(), b->region.get());
        break;
    case RGN_XOR: {
        Rgn ab, ba;
        pixman_region32_subtract(ab.get(), a->region.get(), b->region.get());
        pixman_region32_subtract(ba.get(), b->region.get(), a->region.get());
        pixman_region32_union(out.get(), ab.get(), ba.get());
        break;
    }
    default:
        return ERROR;
    }
    d->region.Copy(out);
    return d->region.Type();
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

int GetRgnBox(HRGN rgn, LPRECT rect) try {
    RegionObj *r = FindRegion(rgn);
    if (!r || !rect)
        return ERROR;
    int type = r->region.Type();
    if (type == NULLREGION) {
        *rect = RECT{0, 0, 0, 0};
    } else {
        const pixman_box32_t *e = pixman_region32_extents(r->region.get());
        *rect = RECT{e->x1, e->y1, e->x2, e->y2};
    }
    return type;
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

// ---- selection, deletion, queries ----

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) try {
    DcObj *dc = FindDc(hdc);
    Object *o = Lookup(obj);
    if (!dc || !o)
        return NULL;
    uintptr_t h = reinterpret_cast<uintptr_t>(obj);
    uintptr_t dch = reinterpret_cast<uintptr_t>(hdc);
    auto swap = [&](uintptr_t &slot) {
        uintptr_t old = slot;
        if (old != h) {
            Hold(h);
            Unhold(old);
            slot = h;
        }
        return reinterpret_cast<HGDIOBJ>(old);
    };
    switch (o->kind) {
    case Kind::Bitmap: {
        auto *bm = static_cast<BitmapObj *>(o);
        if (dc->surface)
            return NULL;
        if (bm->selectedIn == dch)
            return obj;
        // One DC at a time; a DC's default bitmap only goes back into it.
        if (bm->selectedIn || (bm->defaultOf && bm->defaultOf != dch))
            return NULL;
        uintptr_t old = dc->bitmap;
        if (BitmapObj *ob = FindBitmap(reinterpret_cast<void *>(old)))
            ob->selectedIn = 0;
        bm->selectedIn = dch;
        dc->bitmap = h;
        UpdateClip(*dc);
        return reinterpret_cast<HGDIOBJ>(old);
    }
    case Kind::Brush:
        return swap(dc->brush);
    case Kind::Pen:
        return swap(dc->pen);
    case Kind::Font:
        return swap(dc->font);
    case Kind::Region: {
        // The DC keeps its own copy as the clip region.
        dc->userClip.Copy(static_cast<RegionObj *>(o)->region);
        dc->hasUserClip = true;
        UpdateClip(*dc);
        return reinterpret_cast<HGDIOBJ>(
            static_cast<intptr_t>(dc->clip.Type()));
    }
    default:
        return NULL;
    }
} catch (...) {
    return vd::OutOfMemory<HGDIOBJ>(nullptr);
}

BOOL DeleteObject(HGDIOBJ obj) try {
    Object *o = Lookup(obj);
    if (!o || o->kind == Kind::Dc)
        return FALSE;
    if (o->stock)
        return TRUE;
    if (o->kind == Kind::Bitmap) {
        auto *bm = static_cast<BitmapObj *>(o);
        // A DC's default bitmap is like a stock object: it goes with its DC.
        if (bm->defaultOf)
            return TRUE;
        if (bm->selectedIn)
            return FALSE;
    }
    if (o->selections > 0)
        return FALSE;
    Table &t = T();
    if (o->counted)
        --t.live;
    t.Erase(reinterpret_cast<uintptr_t>(obj));
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

DWORD GetObjectType(HGDIOBJ obj) try {
    Object *o = Lookup(obj);
    if (!o)
        return 0;
    switch (o->kind) {
    case Kind::Dc:
        return static_cast<DcObj *>(o)->surface ? OBJ_DC : OBJ_MEMDC;
    case Kind::Bitmap:
        return OBJ_BITMAP;
    case Kind::Brush:
        return OBJ_BRUSH;
    case Kind::Pen:
        return OBJ_PEN;
    case Kind::Font:
        return OBJ_FONT;
    case Kind::Region:
        return OBJ_REGION;
    case Kind::Palette:
        return OBJ_PAL;
    }
    return 0;
} catch (...) {
    return vd::OutOfMemory<DWORD>(0);
}

int GetObjectW(HGDIOBJ obj, int size, LPVOID out) try {
    Object *o = Lookup(obj);
    if (!o)
        return 0;
    BITMAP bmp{};
    LOGBRUSH lb{};
    const void *data = nullptr;
    int need = 0;
    switch (o->kind) {
    case Kind::Bitmap: {
        auto *bm = static_cast<BitmapObj *>(o);
        bmp.bmType = 0;
        bmp.bmWidth = bm->width;
        bmp.bmHeight = bm->height;
        bmp.bmPlanes = 1;
        bmp.bmBitsPixel = bm->mono ? 1 : 32;
        bmp.bmWidthBytes = bm->mono ? (bm->width + 15) / 16 * 2 : bm->width * 4;
        bmp.bmBits = nullptr;
        data = &bmp;
        need = sizeof(bmp);
        break;
    }
    case Kind::Brush: {
        auto *b = static_cast<BrushObj *>(o);
        lb.lbStyle = b->null ? BS_NULL : BS_SOLID;
        lb.lbColor = b->color;
        data = &lb;
        need = sizeof(lb);
        break;
    }
    case Kind::Font:
        data = &static_cast<FontObj *>(o)->lf;
        need = sizeof(LOGFONTW);
        break;
    default:
        return 0;
    }
    if (!out)
        return need;
    if (size <= 0)
        return 0;
    // A short buffer gets the leading part of the record.
    int n = std::min(size, need);
    std::memcpy(out, data, static_cast<size_t>(n));
    return n;
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) try {
    DcObj *dc = FindDc(hdc);
    if (!dc)
        return NULL;
    uintptr_t h = 0;
    switch (type) {
    case OBJ_PEN:
        h = dc->pen;
        break;
    case OBJ_BRUSH:
        h = dc->brush;
        break;
    case OBJ_FONT:
        h = dc->font;
        break;
    case OBJ_BITMAP:
        h = dc->bitmap;
        break;
    case OBJ_PAL:
        h = T().stock[DEFAULT_PALETTE];
        break;
    default:
        break;
    }
    return h ? reinterpret_cast<HGDIOBJ>(h) : NULL;
} catch (...) {
    return vd::OutOfMemory<HGDIOBJ>(nullptr);
}

// ---- attributes ----

int SetBkMode(HDC hdc, int mode) try {
    DcObj *dc = FindDc(hdc);
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    int old = dc->bkMode;
    dc->bkMode = mode;
    return old;
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

int GetBkMode(HDC hdc) try {
    DcObj *dc = FindDc(hdc);
    return dc ? dc->bkMode : 0;
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

COLORREF SetTextColor(HDC hdc, COLORREF color) try {
    DcObj *dc = FindDc(hdc);
    if (!dc)
        return CLR_INVALID;
    COLORREF old = dc->textColor;
    dc->textColor = color & 0xffffff;
    return old;
} catch (...) {
    return vd::OutOfMemory<COLORREF>(CLR_INVALID);
}

COLORREF GetTextColor(HDC hdc) {
    DcObj *dc = FindDc(hdc);
    return dc ? dc->textColor : CLR_INVALID;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) try {
    DcObj *dc = FindDc(hdc);
    if (!dc)
        return CLR_INVALID;
    COLORREF old = dc->bkColor;
    dc->bkColor = color & 0xffffff;
    return old;
} catch (...) {
    return vd::OutOfMemory<COLORREF>(CLR_INVALID);
}

COLORREF GetBkColor(HDC hdc) {
    DcObj *dc = FindDc(hdc);
    return dc ? dc->bkColor : CLR_INVALID;
}

int SetStretchBltMode(HDC hdc, int mode) try {
    DcObj *dc = FindDc(hdc);
    if (!dc || mode < BLACKONWHITE || mode > BILINEAR)
        return 0;
    int old = dc->stretchMode;
    dc->stretchMode = mode;
    return old;
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

int GetStretchBltMode(HDC hdc) try {
    DcObj *dc = FindDc(hdc);
    return dc ? dc->stretchMode : 0;
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

int GetDeviceCaps(HDC hdc, int index) try {
    DcObj *dc = FindDc(hdc);
    if (!dc)
        return 0;
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
        // The 480-pixel-wide screen is the device's high-resolution one.
        return 192;
    case BITSPIXEL:
        return 32;
    case HORZRES:
    case VERTRES: {
        Canvas c;
        if (!GetCanvas(hdc, c))
            return 0;
        return index == HORZRES ? c.width : c.height;
    }
    default:
        return 0;
    }
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

// ---- the window manager's side ----

namespace vd::gdi {

// Makes a DC that draws straight into the given surface, with logical (0,0) at the origin. There
// is no handler for bad_alloc here, so it reaches the caller. An empty clip list means that
// nothing can be drawn.
HDC CreateSurfaceDC(const Surface &surface, int originX, int originY,
                    const std::vector<RECT> &clip) {
    auto dc = std::make_unique<DcObj>();
    // Has to be set before NewDc, which gives every DC without it a default bitmap and takes its
    // clip from that.
    dc->surface = true;
    dc->target = surface;
    dc->originX = static_cast<int>(Clamp(originX));
    dc->originY = static_cast<int>(Clamp(originY));
    dc->baseClip = clip;
    // Not counted: the window manager makes and ends these DCs, so they must not show up as live
    // objects of the program.
    return NewDc(std::move(dc), false);
}

void DestroySurfaceDC(HDC hdc) {
    DcObj *dc = FindDc(hdc);
    // Memory DCs are ignored, as they end through DeleteDC, which in turn refuses surface DCs.
    if (!dc || !dc->surface)
        return;
    // The surface's pixels are only promised for the DC's life: what it
    // recorded is rendered now.
    FlushDeferred();
    uintptr_t h = reinterpret_cast<uintptr_t>(hdc);
    ReleaseDcObjects(h, *dc);
    T().Erase(h);
}

bool IsSurfaceDC(HDC hdc) {
    DcObj *dc = FindDc(hdc);
    return dc && dc->surface;
}

// Copies the pixels, so the source may go away afterwards. The stride is in pixels and may exceed
// the width; the padding is skipped row by row. Values are taken as they are, top byte included.
HBITMAP CreateBitmapFromPixels(int width, int height, const uint32_t *pixels,
                               int stride) {
    // Without usable source pixels the call still makes a bitmap, one that reads as black.
    const bool given = pixels && width > 0 && height > 0 && stride >= width;
    auto bm =
        NewBitmap(width, height, false, given ? Start::Written : Start::Blank);
    if (!bm)
        return NULL;
    if (given) {
        for (int y = 0; y < height; ++y)
            std::memcpy(bm->pixels.data() + static_cast<size_t>(y) * width,
                        pixels + static_cast<size_t>(y) * stride,
                        static_cast<size_t>(width) * 4);
    }
    return AddBitmap(std::move(bm));
}

// Takes the buffer over without copying. All checks come before the move, so a refused buffer
// stays with the caller. It must hold exactly width * height pixels, 12 for 4x3, and a zero side
// is refused here rather than turned into 1x1.
HBITMAP CreateBitmapFromBuffer(int width, int height, PixelBuffer &&pixels) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<int64_t>(width) * height > kMaxArea ||
        pixels.size() != static_cast<size_t>(width) * height)
        return NULL;
    auto bm = std::make_unique<BitmapObj>();
    bm->pixels = std::move(pixels);
    bm->width = width;
    bm->height = height;
    return AddBitmap(std::move(bm));
}

// Gives direct read access to a bitmap's pixels; each of the size outputs may be null. The pointer
// belongs to the bitmap and ends with it.
const uint32_t *BitmapPixels(HBITMAP bitmap, int *width, int *height,
                             int *stride) {
    BitmapObj *bm = FindBitmap(bitmap);
    if (!bm)
        return nullptr;
    // The caller reads the buffer directly, so a pending colour has to be written before the
    // pointer goes out.
    if (bm->blank)
        WriteBlank(*bm);
    if (width)
        *width = bm->width;
    if (height)
        *height = bm->height;
    if (stride)
        *stride = bm->width;
    return bm->pixels.data();
}

// Leaves out stock objects, default bitmaps and surface DCs, so what remains is what the program
// itself created and has not deleted.
int LiveObjectCount() {
    return T().live;
}

void Shutdown() {
    // Flushing comes first, so that text still recorded is drawn before the realised fonts are
    // forgotten. The handle table itself is kept.
    FlushDeferred();
    ForgetFonts();
}

} // namespace vd::gdi
