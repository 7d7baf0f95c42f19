// Pixel drawing: fills, rectangles, pixels, BitBlt, StretchBlt and the
// window manager's icon compositing. Coordinates are logical; everything is
// clipped to the destination DC.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "gdi_internal.h"

#include "internal/out_of_memory.h"

namespace vd::gdi::detail {

namespace {

std::function<void(const RECT &)> &Hook() {
    static std::function<void(const RECT &)> hook;
    return hook;
}

constexpr uint32_t kWhite = 0xffffffffu;
constexpr uint32_t kBlack = 0xff000000u;
constexpr int kMaxSide = 32767;

struct ImageDeleter {
    void operator()(pixman_image_t *i) const {
        if (i)
            pixman_image_unref(i);
    }
};
using Image = std::unique_ptr<pixman_image_t, ImageDeleter>;

Image TargetImage(const Canvas &c) {
    return Image(pixman_image_create_bits(PIXMAN_x8r8g8b8, c.width, c.height,
                                          c.pixels, c.stride * 4));
}

// Monochrome targets hold only black and white.
void MonoFix(const Canvas &c, const pixman_box32_t &b) {
    for (int y = b.y1; y < b.y2; ++y) {
        uint32_t *row = c.pixels + static_cast<size_t>(y) * c.stride;
        for (int x = b.x1; x < b.x2; ++x)
            row[x] = ToPixel(ToColor(row[x]), true);
    }
}

bool IsBlack(uint32_t px) {
    return (px & 0xffffff) == 0;
}

// Source pixels converted to the destination's format: monochrome becomes
// the destination's text (0) and background (1) colours; colour becomes 1
// where it equals the source's background colour, else 0.
uint32_t Convert(uint32_t px, const Canvas &src, const Canvas &dst) {
    if (src.mono && !dst.mono)
        return ToPixel(IsBlack(px) ? dst.dc->textColor : dst.dc->bkColor,
                       false);
    if (!src.mono && dst.mono)
        return (px & 0xffffff) == (ToPixel(src.dc->bkColor, false) & 0xffffff)
                   ? kWhite
                   : kBlack;
    return px;
}

// A copy of the source box (source pixels), converted for `dst`.
bool CopySource(const Canvas &src, const Canvas &dst, const pixman_box32_t &b,
                std::vector<uint32_t> &out) {
    size_t w = static_cast<size_t>(b.x2 - b.x1);
    size_t h = static_cast<size_t>(b.y2 - b.y1);
    try {
        out.resize(w * h);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (size_t y = 0; y < h; ++y) {
        const uint32_t *row =
            src.pixels + static_cast<size_t>(b.y1 + y) * src.stride + b.x1;
        uint32_t *o = out.data() + y * w;
        if (src.mono == dst.mono)
            std::memcpy(o, row, w * 4);
        else
            for (size_t x = 0; x < w; ++x)
                o[x] = Convert(row[x], src, dst);
    }
    return true;
}

void FillLogical(const Canvas &c, int64_t l, int64_t t, int64_t r, int64_t b,
                 COLORREF color, Damage &d) {
    FillBox(c, ToTarget(c, l, t, r, b), ToPixel(color, c.mono), d);
}

pixman_box32_t ClipExtents(const Canvas &c) {
    return *pixman_region32_extents(const_cast<pixman_region32_t *>(c.clip));
}

// A solid fill of a logical box; a fill covering a whole blank bitmap
// only changes the colour it will have.
void FillSolid(const Canvas &c, int64_t l, int64_t t, int64_t r, int64_t b,
               COLORREF color, Damage &d) {
    const pixman_box32_t box = ToTarget(c, l, t, r, b);
    const uint32_t pixel = ToPixel(color, c.mono);
    if (FillsBlank(c, box, pixel))
        return;
    BeforeOverwriting(c, box);
    FillBox(c, box, pixel, d);
}

BOOL FillRop(const Canvas &c, int x, int y, int w, int h, DWORD rop) {
    Damage d;
    FillSolid(c, x, y, int64_t{x} + w, int64_t{y} + h,
              rop == BLACKNESS ? RGB(0, 0, 0) : RGB(255, 255, 255), d);
    Report(c, d);
    return TRUE;
}

int64_t CeilDiv(__int128 a, __int128 b) {
    // b > 0
    __int128 q = a / b;
    if (a % b != 0 && a > 0)
        ++q;
    return static_cast<int64_t>(q);
}

// Destination pixels [lo, hi) (relative to the destination rectangle) whose
// centres map into the source span [s0, s1) (relative to the source
// rectangle), with source = (d + 0.5) * sw / dw.
void MapSpan(int64_t s0, int64_t s1, int sw, int dw, int64_t &lo, int64_t &hi) {
    lo = CeilDiv(static_cast<__int128>(2) * s0 * dw - sw,
                 static_cast<__int128>(2) * sw);
    hi = CeilDiv(static_cast<__int128>(2) * s1 * dw - sw,
                 static_cast<__int128>(2) * sw);
    lo = std::clamp<int64_t>(lo, 0, dw);
    hi = std::clamp<int64_t>(hi, 0, dw);
}

} // namespace

void FillBox(const Canvas &c, const pixman_box32_t &box, uint32_t pixel,
             Damage &damage) {
    ForEachClip(c, box, [&](const pixman_box32_t &b) {
        for (int y = b.y1; y < b.y2; ++y)
            std::fill_n(c.pixels + static_cast<size_t>(y) * c.stride + b.x1,
                        b.x2 - b.x1, pixel);
        damage.Add(b);
    });
}

void Report(const Canvas &c, const Damage &d) {
    if (!d.any || !c.dc || !c.dc->surface)
        return;
    auto &hook = Hook();
    if (hook)
        hook(RECT{d.box.x1, d.box.y1, d.box.x2, d.box.y2});
}

} // namespace vd::gdi::detail

using namespace vd::gdi::detail;

int FillRect(HDC hdc, const RECT *rect, HBRUSH brush) try {
    Canvas c;
    COLORREF color;
    bool null;
    if (!rect || !GetCanvas(hdc, c) || !ResolveBrush(brush, &color, &null))
        return 0;
    if (null)
        return 1;
    Damage d;
    FillSolid(c, rect->left, rect->top, rect->right, rect->bottom, color, d);
    Report(c, d);
    return 1;
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

BOOL FillRgn(HDC hdc, HRGN rgn, HBRUSH brush) try {
    Canvas c;
    COLORREF color;
    bool null;
    RegionObj *r = FindRegion(rgn);
    if (!r || !GetCanvas(hdc, c) || !ResolveBrush(brush, &color, &null))
        return FALSE;
    if (null)
        return TRUE;
    int n = 0;
    const pixman_box32_t *boxes =
        pixman_region32_rectangles(r->region.get(), &n);
    Damage d;
    if (n == 1) {
        FillSolid(c, boxes[0].x1, boxes[0].y1, boxes[0].x2, boxes[0].y2, color,
                  d);
        Report(c, d);
        return TRUE;
    }
    BeforeTouching(c);
    for (int i = 0; i < n; ++i)
        FillLogical(c, boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2,
                    color, d);
    Report(c, d);
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) try {
    Canvas c;
    if (!GetCanvas(hdc, c))
        return FALSE;
    int64_t l = std::min(left, right), r = std::max(left, right);
    int64_t t = std::min(top, bottom), b = std::max(top, bottom);
    PenObj *pen = FindPen(reinterpret_cast<void *>(c.dc->pen));
    COLORREF brushColor = 0;
    bool brushNull = true;
    ResolveBrush(reinterpret_cast<HBRUSH>(c.dc->brush), &brushColor,
                 &brushNull);
    BeforeTouching(c);
    Damage d;
    if (!pen || pen->style == PS_NULL) {
        // Without an outline the filled area is one pixel smaller.
        if (!brushNull)
            FillLogical(c, l, t, r - 1, b - 1, brushColor, d);
        Report(c, d);
        return TRUE;
    }
    // A wide pen is centred on the outline through the edge pixels.
    int64_t w = pen->width;
    int64_t ol = l - w / 2, ot = t - w / 2;
    int64_t orr = r - 1 + (w + 1) / 2, ob = b - 1 + (w + 1) / 2;
    int64_t il = ol + w, it = ot + w, ir = orr - w, ib = ob - w;
    if (ir <= il || ib <= it) {
        FillLogical(c, ol, ot, orr, ob, pen->color, d);
    } else {
        if (!brushNull)
            FillLogical(c, il, it, ir, ib, brushColor, d);
        FillLogical(c, ol, ot, orr, it, pen->color, d);
        FillLogical(c, ol, ib, orr, ob, pen->color, d);
        FillLogical(c, ol, it, il, ib, pen->color, d);
        FillLogical(c, ir, it, orr, ib, pen->color, d);
    }
    Report(c, d);
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) try {
    Canvas c;
    if (!GetCanvas(hdc, c))
        return CLR_INVALID;
    pixman_box32_t p = ToTarget(c, x, y, int64_t{x} + 1, int64_t{y} + 1);
    if (!pixman_region32_contains_point(const_cast<pixman_region32_t *>(c.clip),
                                        p.x1, p.y1, nullptr))
        return CLR_INVALID;
    BeforeTouching(c);
    uint32_t px = ToPixel(color, c.mono);
    c.pixels[static_cast<size_t>(p.y1) * c.stride + p.x1] = px;
    Damage d;
    d.Add(p);
    Report(c, d);
    return ToColor(px);
} catch (...) {
    return vd::OutOfMemory<COLORREF>(static_cast<COLORREF>(-1));
}

COLORREF GetPixel(HDC hdc, int x, int y) try {
    Canvas c;
    if (!GetCanvas(hdc, c))
        return CLR_INVALID;
    pixman_box32_t p = ToTarget(c, x, y, int64_t{x} + 1, int64_t{y} + 1);
    if (!pixman_region32_contains_point(const_cast<pixman_region32_t *>(c.clip),
                                        p.x1, p.y1, nullptr))
        return CLR_INVALID;
    BeforeTouching(c);
    return ToColor(c.pixels[static_cast<size_t>(p.y1) * c.stride + p.x1]);
} catch (...) {
    return vd::OutOfMemory<COLORREF>(CLR_INVALID);
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX,
            int srcY, DWORD rop) try {
    Canvas d;
    if (!GetCanvas(dst, d))
        return FALSE;
    // Mirroring through negative sizes is not supported.
    if (width < 0 || height < 0)
        return FALSE;
    if (rop == BLACKNESS || rop == WHITENESS)
        return FillRop(d, x, y, width, height, rop);
    // Every other raster operation copies (SRCCOPY): the program only
    // copies.
    Canvas s;
    if (!GetCanvas(src, s))
        return FALSE;
    if (width == 0 || height == 0)
        return TRUE;
    // Destination = source + offset, in target pixels.
    int64_t offX = (int64_t{x} + d.ox) - (int64_t{srcX} + s.ox);
    int64_t offY = (int64_t{y} + d.oy) - (int64_t{srcY} + s.oy);
    // Source pixels outside the source bitmap are not copied: the
    // destination keeps its pixels there.
    pixman_box32_t sb =
        ToTarget(s, srcX, srcY, int64_t{srcX} + width, int64_t{srcY} + height);
    sb = BoxIntersect(sb, pixman_box32_t{0, 0, s.width, s.height});
    if (BoxEmpty(sb))
        return TRUE;
    pixman_box32_t area =
        ToTarget(d, int64_t{sb.x1} + offX - d.ox, int64_t{sb.y1} + offY - d.oy,
                 int64_t{sb.x2} + offX - d.ox, int64_t{sb.y2} + offY - d.oy);
    area = BoxIntersect(area, ClipExtents(d));
    if (BoxEmpty(area))
        return TRUE;
    BeforeTouching(s);

    // Overlapping copies within one target and format changes go through a
    // copy of the source.
    const uint32_t *from = s.pixels;
    int fromStride = s.stride;
    int64_t fromX = -offX, fromY = -offY; // source = dest + from
    std::vector<uint32_t> temp;
    if (s.pixels == d.pixels || s.mono != d.mono) {
        pixman_box32_t need{static_cast<int32_t>(area.x1 - offX),
                            static_cast<int32_t>(area.y1 - offY),
                            static_cast<int32_t>(area.x2 - offX),
                            static_cast<int32_t>(area.y2 - offY)};
        if (!CopySource(s, d, need, temp))
            return FALSE;
        from = temp.data();
        fromStride = need.x2 - need.x1;
        fromX = -static_cast<int64_t>(area.x1);
        fromY = -static_cast<int64_t>(area.y1);
    }
    // Every pixel of the area within the clip is written below.
    BeforeOverwriting(d, area);
    Damage dmg;
    ForEachClip(d, area, [&](const pixman_box32_t &b) {
        size_t n = static_cast<size_t>(b.x2 - b.x1) * 4;
        for (int row = b.y1; row < b.y2; ++row) {
            const uint32_t *sp = from +
                                 static_cast<size_t>(row + fromY) * fromStride +
                                 static_cast<size_t>(b.x1 + fromX);
            std::memcpy(d.pixels + static_cast<size_t>(row) * d.stride + b.x1,
                        sp, n);
        }
        dmg.Add(b);
    });
    Report(d, dmg);
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX,
                int srcY, int srcWidth, int srcHeight, DWORD rop) try {
    Canvas d;
    if (!GetCanvas(dst, d))
        return FALSE;
    // Mirroring (negative sizes) is refused, and so are sides beyond the
    // largest bitmap.
    if (width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0 ||
        width > kMaxSide || height > kMaxSide || srcWidth > kMaxSide ||
        srcHeight > kMaxSide)
        return FALSE;
    if (rop == BLACKNESS || rop == WHITENESS)
        return FillRop(d, x, y, width, height, rop);
    if (width == srcWidth && height == srcHeight)
        return BitBlt(dst, x, y, width, height, src, srcX, srcY, rop);
    Canvas s;
    if (!GetCanvas(src, s))
        return FALSE;
    if (width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0)
        return TRUE;

    // The part of the source rectangle inside the source bitmap.
    int64_t sx = int64_t{srcX} + s.ox, sy = int64_t{srcY} + s.oy;
    int64_t ix1 = std::max<int64_t>(sx, 0), iy1 = std::max<int64_t>(sy, 0);
    int64_t ix2 = std::min<int64_t>(sx + srcWidth, s.width);
    int64_t iy2 = std::min<int64_t>(sy + srcHeight, s.height);
    if (ix2 <= ix1 || iy2 <= iy1)
        return TRUE;
    // Destination pixels whose source falls outside it keep their pixels.
    int64_t lx, hx, ly, hy;
    MapSpan(ix1 - sx, ix2 - sx, srcWidth, width, lx, hx);
    MapSpan(iy1 - sy, iy2 - sy, srcHeight, height, ly, hy);
    int64_t dx = int64_t{x} + d.ox, dy = int64_t{y} + d.oy;
    pixman_box32_t area = ToTarget(d, int64_t{x} + lx, int64_t{y} + ly,
                                   int64_t{x} + hx, int64_t{y} + hy);
    area = BoxIntersect(area, ClipExtents(d));
    if (BoxEmpty(area))
        return TRUE;
    BeforeTouching(s);

    pixman_box32_t inside{static_cast<int32_t>(ix1), static_cast<int32_t>(iy1),
                          static_cast<int32_t>(ix2), static_cast<int32_t>(iy2)};
    int iw = inside.x2 - inside.x1, ih = inside.y2 - inside.y1;
    std::vector<uint32_t> temp;
    uint32_t *from =
        s.pixels + static_cast<size_t>(inside.y1) * s.stride + inside.x1;
    int fromStride = s.stride;
    if (s.pixels == d.pixels || s.mono != d.mono) {
        if (!CopySource(s, d, inside, temp))
            return FALSE;
        from = temp.data();
        fromStride = iw;
    }
    Image srcImg(pixman_image_create_bits(PIXMAN_x8r8g8b8, iw, ih, from,
                                          fromStride * 4));
    Image dstImg = TargetImage(d);
    if (!srcImg || !dstImg)
        return FALSE;
    // BILINEAR and HALFTONE interpolate, enlarging and shrinking alike;
    // the other modes pick the nearest pixel (COLORONCOLOR). Monochrome
    // destinations always take the nearest pixel.
    bool smooth =
        (d.dc->stretchMode == BILINEAR || d.dc->stretchMode == HALFTONE) &&
        !d.mono;
    pixman_image_set_filter(
        srcImg.get(), smooth ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST,
        nullptr, 0);
    pixman_image_set_repeat(srcImg.get(), PIXMAN_REPEAT_PAD);
    // Destination pixel centre d + 0.5 samples the source at
    // (d + 0.5) * sw / dw, relative to the source rectangle.
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    t.matrix[0][0] =
        pixman_double_to_fixed(static_cast<double>(srcWidth) / width);
    t.matrix[1][1] =
        pixman_double_to_fixed(static_cast<double>(srcHeight) / height);
    // pixman truncates interpolation weights to 7 bits; half a step of
    // bias turns that into rounding. For nearest, a small bias makes exact
    // ties pick the pixel at or after the centre despite 16.16 rounding.
    pixman_fixed_t bias = smooth ? pixman_fixed_1 / 256 : pixman_fixed_1 / 512;
    t.matrix[0][2] = pixman_int_to_fixed(static_cast<int>(sx - ix1)) + bias;
    t.matrix[1][2] = pixman_int_to_fixed(static_cast<int>(sy - iy1)) + bias;
    pixman_image_set_transform(srcImg.get(), &t);
    // Every pixel of the area within the clip is written below.
    BeforeOverwriting(d, area);
    Damage dmg;
    ForEachClip(d, area, [&](const pixman_box32_t &b) {
        pixman_image_composite32(PIXMAN_OP_SRC, srcImg.get(), nullptr,
                                 dstImg.get(), static_cast<int32_t>(b.x1 - dx),
                                 static_cast<int32_t>(b.y1 - dy), 0, 0, b.x1,
                                 b.y1, b.x2 - b.x1, b.y2 - b.y1);
        dmg.Add(b);
    });
    Report(d, dmg);
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

namespace vd::gdi {

void SetDamageHook(std::function<void(const RECT &)> hook) {
    Hook() = std::move(hook);
}

void DrawPixels(HDC hdc, int x, int y, int width, int height,
                const uint32_t *pixels, int stride) {
    Canvas c;
    if (!GetCanvas(hdc, c) || !pixels || width <= 0 || height <= 0 ||
        width > kMaxSide || height > kMaxSide || stride < width)
        return;
    pixman_box32_t box =
        ToTarget(c, x, y, int64_t{x} + width, int64_t{y} + height);
    box = BoxIntersect(box, ClipExtents(c));
    if (BoxEmpty(box))
        return;
    BeforeTouching(c);
    Image srcImg(pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height,
                                          const_cast<uint32_t *>(pixels),
                                          stride * 4));
    Image dstImg = TargetImage(c);
    if (!srcImg || !dstImg)
        return;
    int64_t dx = int64_t{x} + c.ox, dy = int64_t{y} + c.oy;
    Damage dmg;
    ForEachClip(c, box, [&](const pixman_box32_t &b) {
        pixman_image_composite32(PIXMAN_OP_OVER, srcImg.get(), nullptr,
                                 dstImg.get(), static_cast<int32_t>(b.x1 - dx),
                                 static_cast<int32_t>(b.y1 - dy), 0, 0, b.x1,
                                 b.y1, b.x2 - b.x1, b.y2 - b.y1);
        if (c.mono)
            MonoFix(c, b);
        dmg.Add(b);
    });
    Report(c, dmg);
}

} // namespace vd::gdi
