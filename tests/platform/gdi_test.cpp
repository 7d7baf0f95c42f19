// GDI on memory DCs and on surface DCs over the test's own pixels: clipping,
// stretching against an independent bilinear model, text cells, face
// mapping, object selection and accounting, invalid handles.
#include <gtest/gtest.h>

#include <windows.h>

#include <fontconfig/fontconfig.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "internal/gdi_bridge.h"
#include "internal/region.h"

namespace {

using vd::gdi::Surface;

// Draws through GDI calls and compares the pixels that result with values the test works out
// itself. MemCanvas wraps a 32-bit bitmap in a memory DC, Screen is a plain pixel array for a
// surface DC, and Twin sends the same drawing to both kinds of DC. Text on a surface DC is
// recorded first and rendered later, so a test must flush, read through the DC, end it or shut GDI
// down before it compares the array. The tests share GdiFixture, which expects a live object count
// of 0 at the end, so a test has to delete whatever it creates.
uint32_t Rgb(COLORREF c) {
    // COLORREF holds red in its low byte while the pixel arrays hold it in bits 16 to 23, so red
    // and blue change places. RGB(200, 120, 40) is the number 0x2878c8 and comes out as 0xc87828.
    return (uint32_t{GetRValue(c)} << 16) | (uint32_t{GetGValue(c)} << 8) |
           GetBValue(c);
}

// A colour bitmap selected into its own memory DC.
class MemCanvas {
  public:
    // The DC has to exist before the bitmap can be selected, and its starting bitmap is kept so
    // that the destructor can put it back. The bitmap gets no initial bits; the fill at the end
    // gives the pixels a known colour.
    MemCanvas(int w, int h, COLORREF fill = RGB(255, 255, 255)) : w_(w), h_(h) {
        dc_ = CreateCompatibleDC(NULL);
        bm_ = CreateBitmap(w, h, 1, 32, nullptr);
        old_ = SelectObject(dc_, bm_);
        Fill(fill);
    }
    // The order matters: a bitmap that is still selected cannot be deleted, so the DC gets its
    // first bitmap back before the canvas bitmap goes. A bitmap left behind would show in the live
    // object count that the fixture checks.
    ~MemCanvas() {
        SelectObject(dc_, old_);
        DeleteDC(dc_);
        DeleteObject(bm_);
    }
    // The object owns a DC and a bitmap, and a copy would delete the same two handles a second
    // time.
    MemCanvas(const MemCanvas &) = delete;
    MemCanvas &operator=(const MemCanvas &) = delete;

    HDC dc() const { return dc_; }
    int width() const { return w_; }
    int height() const { return h_; }
    // Goes through FillRect, so a region selected into the DC limits the fill.
    // SelectedRegionClipsDrawing depends on that.
    void Fill(COLORREF c) {
        RECT all{0, 0, w_, h_};
        HBRUSH b = CreateSolidBrush(c);
        FillRect(dc_, &all, b);
        DeleteObject(b);
    }
    // Reads the bitmap's memory instead of calling GetPixel, so a clip region on the DC does not
    // hide pixels. The stride counts pixels, not bytes, and the top byte is masked off because the
    // tests compare colour alone. The caller must keep x and y inside the bitmap.
    uint32_t At(int x, int y) const {
        int w, h, stride;
        const uint32_t *p = vd::gdi::BitmapPixels(bm_, &w, &h, &stride);
        return p[static_cast<size_t>(y) * stride + x] & 0xffffff;
    }
    // Takes 0xRRGGBB, the form At returns, and turns it into a COLORREF. It draws with SetPixel,
    // so unlike At it is subject to the DC's clip.
    void Set(int x, int y, uint32_t rgb) {
        SetPixel(dc_, x, y, RGB(rgb >> 16, (rgb >> 8) & 0xff, rgb & 0xff));
    }
    // Lists the pixels row by row without stride padding, so pixel (x, y) is element y * width + x
    // and two canvases of one size can be compared with ==.
    std::vector<uint32_t> Snapshot() const {
        std::vector<uint32_t> out;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                out.push_back(At(x, y));
        return out;
    }

  private:
    int w_, h_;
    HDC dc_;
    HBITMAP bm_;
    // The bitmap the DC had when it was created; the destructor selects it again to free bm_ for
    // deletion.
    HGDIOBJ old_;
};

// Pixels owned by the test, drawn on through a surface DC.
struct Screen {
    Screen(int w, int h, uint32_t fill) : w(w), h(h), px(size_t(w) * h, fill) {}
    // Hands out a pointer into px, with the width as row length since the rows have no padding.
    // The Screen must therefore outlive any DC made on it, and px must not be resized meanwhile.
    Surface surface() { return Surface{px.data(), w, h, w}; }
    uint32_t At(int x, int y) const { return px[size_t(y) * w + x] & 0xffffff; }
    int w, h;
    std::vector<uint32_t> px;
};

// Gives nearby pixels different colours, so a copy that is off by one row or column shows up.
// Pattern(1, 2) has red 1 * 37 + 11 = 0x30, green 2 * 53 + 7 = 0x71 and blue (1 ^ 2) * 29 = 0x57,
// which makes 0x307157. Red depends on x alone and green on y alone, and neither repeats within
// 256 steps.
uint32_t Pattern(int x, int y) {
    return static_cast<uint32_t>(((x * 37 + 11) & 0xff) << 16 |
                                 ((y * 53 + 7) & 0xff) << 8 |
                                 ((x ^ y) * 29 & 0xff));
}

void PaintPattern(MemCanvas &c) {
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x)
            c.Set(x, y, Pattern(x, y));
}

// The aliases below give this one fixture several suite names, so the groups of tests report
// separately but share the same end check.
class GdiFixture : public ::testing::Test {
  protected:
    void TearDown() override {
        // Counted before Shutdown, so that a handle the test forgot to delete fails the test that
        // made it. Shutdown then clears the shared GDI state before the next test runs.
        EXPECT_EQ(vd::gdi::LiveObjectCount(), 0);
        vd::gdi::Shutdown();
    }
};

using gdiBlit = GdiFixture;
using gdiStretch = GdiFixture;
using gdiShapes = GdiFixture;
using gdiObjects = GdiFixture;
using gdiText = GdiFixture;
using gdiDeferred = GdiFixture;

// ---- BitBlt ----

struct BlitCase {
    const char *name;
    // Destination corner and size, then the source corner. The size is shared, since BitBlt does
    // not scale.
    int x, y, w, h, sx, sy;
};

TEST_F(gdiBlit, BitBltClipsToDestinationAndSkipsPixelsOutsideTheSource) {
    const BlitCase cases[] = {
        {"inside", 2, 3, 4, 3, 1, 1},
        {"negative destination", -3, -2, 6, 5, 0, 0},
        {"beyond right and bottom", 7, 8, 6, 6, 0, 0},
        {"negative source", 1, 1, 5, 5, -2, -3},
        {"source beyond its edge", 0, 0, 8, 8, 5, 3},
        {"larger than both", -4, -4, 30, 30, -6, -2},
    };
    // The same colour the destination canvas is filled with, written as 0xRRGGBB. A pixel that
    // still has it was not touched by the blit.
    const uint32_t kMarker = 0x123456;
    for (const BlitCase &c : cases) {
        SCOPED_TRACE(c.name);
        MemCanvas src(8, 6);
        PaintPattern(src);
        MemCanvas dst(10, 10, RGB(0x12, 0x34, 0x56));
        ASSERT_TRUE(BitBlt(dst.dc(), c.x, c.y, c.w, c.h, src.dc(), c.sx, c.sy,
                           SRCCOPY));
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                // Maps a destination pixel back to its source pixel. For the negative destination
                // case, (0, 0) gives 0 + 3 + 0 = 3 and 0 + 2 + 0 = 2, so Pattern(3, 2) is expected
                // there. Clipping on the left must not make the copy start again at source (0, 0).
                int sx = x - c.x + c.sx, sy = y - c.y + c.sy;
                bool inBlit =
                    x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                bool inSrc = sx >= 0 && sx < 8 && sy >= 0 && sy < 6;
                // Both tests are needed: in the negative source case the blit covers (1, 1), but
                // that maps to source (-2, -3), so the marker must stay. The first copied pixel is
                // (3, 4), which maps to (0, 0).
                uint32_t want = inBlit && inSrc ? Pattern(sx, sy) : kMarker;
                ASSERT_EQ(dst.At(x, y), want) << x << "," << y;
            }
    }
}

TEST_F(gdiBlit, BitBltWithinOneBitmapCopiesOverlappingAreasCorrectly) {
    // The shifts move the block down, up and sideways, so no single copying direction suits them
    // all. With {0, 1}, a copy that ran from the top row down would read rows it had already
    // overwritten and smear row 2 over the block.
    const int shifts[][2] = {{3, 2}, {-3, -2}, {2, -1}, {0, 1}};
    for (const auto &s : shifts) {
        MemCanvas c(12, 9);
        PaintPattern(c);
        ASSERT_TRUE(
            BitBlt(c.dc(), 2 + s[0], 2 + s[1], 7, 5, c.dc(), 2, 2, SRCCOPY));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 12; ++x) {
                // The pixel's place before the move, which is looked up in the untouched pattern.
                // The block is (2, 2)-(9, 7); a shift of {3, 2} puts it at (5, 4)-(12, 9), exactly
                // up to the edges, and {-3, -2} pushes one column off the left side.
                int rx = x - s[0], ry = y - s[1];
                bool moved = x >= 2 + s[0] && x < 9 + s[0] && y >= 2 + s[1] &&
                             y < 7 + s[1];
                ASSERT_EQ(c.At(x, y), moved ? Pattern(rx, ry) : Pattern(x, y))
                    << s[0] << "," << s[1] << " at " << x << "," << y;
            }
    }
}

TEST_F(gdiBlit, SurfaceClipKeepsAnExcludedChildsPixels) {
    // A window at (4,6)-(36,26) with a child at (10,10)-(20,16) (surface
    // pixels): its DC draws everywhere in the window except the child.
    Screen screen(40, 30, 0x0000ff);
    // The clip is given in surface pixels, not in the window's logical ones. Taking the child out
    // leaves several rectangles around the hole, and these go to the surface DC as a list.
    vd::Region visible(RECT{4, 6, 36, 26});
    visible.Subtract(RECT{10, 10, 20, 16});
    std::vector<RECT> damage;
    // The hook writes to a local vector by reference, so it has to be cleared before the vector
    // goes out of scope.
    vd::gdi::SetDamageHook([&](const RECT &r) { damage.push_back(r); });
    HDC dc = vd::gdi::CreateSurfaceDC(screen.surface(), 4, 6, visible.Rects());
    ASSERT_TRUE(dc);
    EXPECT_TRUE(vd::gdi::IsSurfaceDC(dc));
    EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_DC));

    MemCanvas src(50, 50, RGB(0, 255, 0));
    // Reaches far outside the window on all sides, so the clip alone decides where the red goes.
    RECT all{-10, -10, 100, 100};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    EXPECT_TRUE(FillRect(dc, &all, red));
    // Logical (2,3) is surface (6,9).
    EXPECT_TRUE(BitBlt(dc, 2, 3, 20, 5, src.dc(), 0, 0, SRCCOPY));
    DeleteObject(red);
    // The DC is ended before the pixels are compared and before the hook is removed, so anything
    // it still had to draw or report would be seen by the checks.
    vd::gdi::DestroySurfaceDC(dc);
    vd::gdi::SetDamageHook(nullptr);

    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            bool window = x >= 4 && x < 36 && y >= 6 && y < 26;
            bool child = x >= 10 && x < 20 && y >= 10 && y < 16;
            // The blit's area in surface pixels: logical (2, 3) plus the origin (4, 6) gives (6,
            // 9), with size 20 by 5. Its rows 10 to 13 cross the child, where blue must survive,
            // which is why the child is tested first below.
            bool blit = x >= 6 && x < 26 && y >= 9 && y < 14;
            uint32_t want = !window || child ? 0x0000ff
                            : blit           ? 0x00ff00
                                             : 0xff0000;
            ASSERT_EQ(screen.At(x, y), want) << x << "," << y;
        }
    // There is one damage rectangle per drawing call, in surface pixels. It is the bounding box of
    // what was drawn: the fill reports the whole window although the child inside was left out.
    ASSERT_EQ(damage.size(), 2u);
    EXPECT_EQ(damage[0].left, 4);
    EXPECT_EQ(damage[0].top, 6);
    EXPECT_EQ(damage[0].right, 36);
    EXPECT_EQ(damage[0].bottom, 26);
    EXPECT_EQ(damage[1].left, 6);
    EXPECT_EQ(damage[1].top, 9);
    EXPECT_EQ(damage[1].right, 26);
    EXPECT_EQ(damage[1].bottom, 14);
}

TEST_F(gdiBlit, MonochromeConversionUsesTextAndBackgroundColours) {
    HDC monoDc = CreateCompatibleDC(NULL);
    // The DC still holds its one-pixel monochrome bitmap, so a bitmap compatible with it is
    // monochrome too.
    HBITMAP mono = CreateCompatibleBitmap(monoDc, 4, 1);
    HGDIOBJ old = SelectObject(monoDc, mono);
    // Mono pixels: black, white, black, white.
    SetPixel(monoDc, 0, 0, RGB(0, 0, 0));
    SetPixel(monoDc, 1, 0, RGB(255, 255, 255));
    // Neither black nor white, but the bitmap has one bit per pixel: 10 must be stored as black
    // and 250 as white.
    SetPixel(monoDc, 2, 0, RGB(10, 10, 10));
    SetPixel(monoDc, 3, 0, RGB(250, 250, 250));

    MemCanvas colour(4, 1);
    SetTextColor(colour.dc(), RGB(200, 0, 0));
    SetBkColor(colour.dc(), RGB(0, 0, 200));
    // In this direction the destination DC's colours are used: black source pixels take its text
    // colour and white ones its background colour. The pixels therefore alternate between 0xc80000
    // and 0x0000c8.
    ASSERT_TRUE(BitBlt(colour.dc(), 0, 0, 4, 1, monoDc, 0, 0, SRCCOPY));
    EXPECT_EQ(colour.At(0, 0), 0xc80000u);
    EXPECT_EQ(colour.At(1, 0), 0x0000c8u);
    EXPECT_EQ(colour.At(2, 0), 0xc80000u);
    EXPECT_EQ(colour.At(3, 0), 0x0000c8u);

    // Colour -> mono: the source's background colour becomes white.
    colour.Set(0, 0, 0x112233);
    colour.Set(1, 0, 0x445566);
    SetBkColor(colour.dc(), RGB(0x44, 0x55, 0x66));
    // Here the source DC's background colour decides, and it is matched exactly. 0x445566 becomes
    // white, while 0x112233 and the 0xc80000 left over from the first copy become black.
    ASSERT_TRUE(BitBlt(monoDc, 0, 0, 4, 1, colour.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(monoDc, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(monoDc, 1, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(monoDc, 2, 0), RGB(0, 0, 0));

    // Takes the bitmap out of the DC first, since a selected bitmap cannot be deleted.
    SelectObject(monoDc, old);
    DeleteObject(mono);
    DeleteDC(monoDc);
}

TEST_F(gdiBlit, BlacknessAndWhitenessNeedNoSource) {
    MemCanvas c(6, 6, RGB(1, 2, 3));
    EXPECT_TRUE(BitBlt(c.dc(), 1, 1, 2, 2, NULL, 0, 0, BLACKNESS));
    // With WHITENESS the source arguments have no effect: the DC is null and the 9 by 9 source
    // size matches nothing. The two squares are (1, 1)-(3, 3) and (3, 3)-(5, 5), so the corners
    // (0, 0) and (5, 5) must keep the first colour.
    EXPECT_TRUE(StretchBlt(c.dc(), 3, 3, 2, 2, NULL, 0, 0, 9, 9, WHITENESS));
    EXPECT_EQ(c.At(1, 1), 0u);
    EXPECT_EQ(c.At(2, 2), 0u);
    EXPECT_EQ(c.At(4, 4), 0xffffffu);
    EXPECT_EQ(c.At(0, 0), 0x010203u);
    EXPECT_EQ(c.At(5, 5), 0x010203u);
}

// ---- StretchBlt ----

// Bilinear interpolation between pixel centres with edges clamped, written
// independently of pixman.
uint32_t ReferenceBilinear(const std::vector<uint32_t> &src, int sw, int sh,
                           int dw, int dh, int dx, int dy) {
    // Maps the centre of the destination pixel into source coordinates, where whole numbers are
    // source pixel centres. Going from 7 to 23 columns, column 0 gives 0.5 * 7 / 23 - 0.5, about
    // -0.35, which lies left of the first centre.
    double fxs = (dx + 0.5) * sw / dw - 0.5;
    double fys = (dy + 0.5) * sh / dh - 0.5;
    // Needs floor, not a plain cast: -0.35 must become -1 with a fraction of 0.65. A cast would
    // give 0 and a negative weight.
    int x0 = static_cast<int>(std::floor(fxs));
    int y0 = static_cast<int>(std::floor(fys));
    double fx = fxs - x0, fy = fys - y0;
    // Repeats the edge pixels. When x0 is -1, both neighbours become column 0, so the blend is
    // simply the edge colour.
    auto px = [&](int x, int y) {
        x = std::clamp(x, 0, sw - 1);
        y = std::clamp(y, 0, sh - 1);
        return src[size_t(y) * sw + x];
    };
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        auto ch = [&](int x, int y) {
            return double((px(x, y) >> shift) & 0xff);
        };
        // Blends left and right within the upper and the lower row, then blends the two rows. The
        // channels are handled one at a time, so a carry from one cannot spill into the next.
        double top = ch(x0, y0) * (1 - fx) + ch(x0 + 1, y0) * fx;
        double bottom = ch(x0, y0 + 1) * (1 - fx) + ch(x0 + 1, y0 + 1) * fx;
        double v = top * (1 - fy) + bottom * fy;
        out |= static_cast<uint32_t>(std::lround(v)) << shift;
    }
    return out;
}

// Returns the largest difference among the three channels, so a tolerance applies to each of them:
// 0x102030 against 0x122030 gives 2. Subtracting the packed values would weigh red far more than
// blue.
int ChannelDiff(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        d = std::max(
            d, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return d;
}

struct StretchCase {
    const char *name;
    int sw, sh, dw, dh;
};

// BILINEAR and HALFTONE are held to the same reference, when shrinking as well. The reference
// looks at four source pixels however strong the reduction is, so averaging over a larger area
// would not pass.
TEST_F(gdiStretch, BilinearStretchMatchesReferenceEnlargingAndShrinking) {
    const StretchCase cases[] = {
        {"enlarge", 7, 5, 23, 17},
        {"shrink", 31, 29, 9, 7},
        {"enlarge x, shrink y", 6, 20, 25, 8},
        {"large shrink", 120, 90, 48, 36},
    };
    for (int mode : {BILINEAR, HALFTONE}) {
        for (const StretchCase &c : cases) {
            SCOPED_TRACE(c.name);
            MemCanvas src(c.sw, c.sh);
            std::vector<uint32_t> ref(size_t(c.sw) * c.sh);
            // A fixed start makes the noise the same on each run. The arithmetic is unsigned,
            // where wrapping around is well defined. Noise is a hard test, because neighbours
            // differ strongly and a small sampling error becomes a large colour error.
            uint32_t seed = 12345;
            for (int y = 0; y < c.sh; ++y)
                for (int x = 0; x < c.sw; ++x) {
                    seed = seed * 1103515245u + 12345u;
                    ref[size_t(y) * c.sw + x] = (seed >> 8) & 0xffffff;
                    src.Set(x, y, ref[size_t(y) * c.sw + x]);
                }
            MemCanvas dst(c.dw, c.dh);
            // The call returns the previous mode, so this also checks that a new DC starts with
            // BLACKONWHITE.
            EXPECT_EQ(SetStretchBltMode(dst.dc(), mode), BLACKONWHITE);
            ASSERT_TRUE(StretchBlt(dst.dc(), 0, 0, c.dw, c.dh, src.dc(), 0, 0,
                                   c.sw, c.sh, SRCCOPY));
            int worst = 0;
            for (int y = 0; y < c.dh; ++y)
                for (int x = 0; x < c.dw; ++x)
                    worst = std::max(worst, ChannelDiff(dst.At(x, y),
                                                        ReferenceBilinear(
                                                            ref, c.sw, c.sh,
                                                            c.dw, c.dh, x, y)));
            // Up to 2 steps of 255 per channel are allowed for differences in rounding between the
            // two calculations. A sampling position that was clearly wrong would exceed this on
            // noise.
            EXPECT_LE(worst, 2);
        }
    }
}

TEST_F(gdiStretch, BilinearStretchClipsWithoutMovingTheSampling) {
    // Half the destination is off the bitmap; what remains matches the
    // unclipped reference at the same destination pixels.
    const int sw = 9, sh = 7, dw = 30, dh = 20;
    MemCanvas src(sw, sh);
    std::vector<uint32_t> ref(size_t(sw) * sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            ref[size_t(y) * sw + x] = Pattern(x, y);
            src.Set(x, y, Pattern(x, y));
        }
    MemCanvas dst(16, 12, RGB(0, 0, 0));
    SetStretchBltMode(dst.dc(), BILINEAR);
    // The 30 by 20 destination starts at (-14, -8), so its columns 14 to 29 and rows 8 to 19 fill
    // the 16 by 12 bitmap exactly.
    ASSERT_TRUE(
        StretchBlt(dst.dc(), -14, -8, dw, dh, src.dc(), 0, 0, sw, sh, SRCCOPY));
    // Bitmap pixel (0, 0) is destination pixel (14, 8), so the reference is asked with those
    // offsets and the full sizes. Scaling just the visible part afresh would shift the sampling
    // and fail here.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_LE(
                ChannelDiff(dst.At(x, y), ReferenceBilinear(ref, sw, sh, dw, dh,
                                                            x + 14, y + 8)),
                2)
                << x << "," << y;
}

TEST_F(gdiStretch, NearestStretchPicksThePixelUnderEachCentre) {
    MemCanvas src(5, 4);
    PaintPattern(src);
    MemCanvas dst(13, 3);
    EXPECT_EQ(GetStretchBltMode(dst.dc()), BLACKONWHITE);
    SetStretchBltMode(dst.dc(), COLORONCOLOR);
    ASSERT_TRUE(
        StretchBlt(dst.dc(), 0, 0, 13, 3, src.dc(), 0, 0, 5, 4, SRCCOPY));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 13; ++x) {
            // The source pixel that holds the destination pixel's centre. Column 6 gives 6.5 * 5 /
            // 13 = 2.5, so source column 2. The rows map to 0, 2 and 3, since 1.5 * 4 / 3 is
            // exactly 2, and source row 1 is skipped.
            int sx = static_cast<int>(std::floor((x + 0.5) * 5 / 13));
            int sy = static_cast<int>(std::floor((y + 0.5) * 4 / 3));
            ASSERT_EQ(dst.At(x, y), Pattern(sx, sy)) << x << "," << y;
        }
    // Destination pixels whose source lies outside the source bitmap keep
    // their pixels.
    MemCanvas part(10, 1, RGB(1, 2, 3));
    SetStretchBltMode(part.dc(), COLORONCOLOR);
    // Asks for source columns 3 to 7 of a bitmap that has 5. Columns 3 and 4 exist and cover two
    // destination pixels each, so pixels 0 to 3 change and 4 to 9 keep their colour. The existing
    // part must not be stretched over the whole width.
    ASSERT_TRUE(
        StretchBlt(part.dc(), 0, 0, 10, 1, src.dc(), 3, 0, 5, 1, SRCCOPY));
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(part.At(x, 0), x < 4 ? Pattern(3 + x / 2, 0) : 0x010203u)
            << x;
    // Mirroring is refused.
    EXPECT_FALSE(
        StretchBlt(dst.dc(), 12, 0, -13, 3, src.dc(), 0, 0, 5, 4, SRCCOPY));
}

// ---- regions, rectangles, pixels ----

TEST_F(gdiShapes, FillRgnExcludesRightAndBottomEdges) {
    MemCanvas c(10, 10);
    HRGN a = CreateRectRgn(2, 3, 6, 7);
    HRGN b = CreateRectRgn(5, 5, 9, 9);
    // CombineRgn writes into an existing region, so an empty one is made first to receive the
    // result.
    HRGN both = CreateRectRgn(0, 0, 0, 0);
    RECT box;
    EXPECT_EQ(GetRgnBox(both, &box), NULLREGION);
    // The two squares overlap in (5, 5)-(6, 7), and their union is not a rectangle, hence
    // COMPLEXREGION. Its box spans from (2, 3) to (9, 9).
    EXPECT_EQ(CombineRgn(both, a, b, RGN_OR), COMPLEXREGION);
    EXPECT_EQ(GetRgnBox(both, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 2);
    EXPECT_EQ(box.top, 3);
    EXPECT_EQ(box.right, 9);
    EXPECT_EQ(box.bottom, 9);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    EXPECT_TRUE(FillRgn(c.dc(), both, black));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            bool in = (x >= 2 && x < 6 && y >= 3 && y < 7) ||
                      (x >= 5 && x < 9 && y >= 5 && y < 9);
            ASSERT_EQ(c.At(x, y), in ? 0u : 0xffffffu) << x << "," << y;
        }
    // The overlap alone is one rectangle, (5, 5)-(6, 7), so the result is SIMPLEREGION with left 5
    // and bottom 7. The earlier contents of the target are replaced.
    EXPECT_EQ(CombineRgn(both, a, b, RGN_AND), SIMPLEREGION);
    GetRgnBox(both, &box);
    EXPECT_EQ(box.left, 5);
    EXPECT_EQ(box.bottom, 7);
    EXPECT_EQ(CombineRgn(both, a, a, RGN_DIFF), NULLREGION);
    // 99 is not a combine mode, so the call must report ERROR.
    EXPECT_EQ(CombineRgn(both, a, b, 99), ERROR);
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(both);
}

TEST_F(gdiShapes, SelectedRegionClipsDrawing) {
    MemCanvas c(8, 8);
    HRGN r = CreateRectRgn(2, 2, 5, 5);
    // For a region, SelectObject returns the kind of region instead of the object it replaced, so
    // the result is compared as a number.
    EXPECT_EQ(reinterpret_cast<intptr_t>(SelectObject(c.dc(), r)),
              SIMPLEREGION);
    DeleteObject(r); // the DC keeps its own copy
    c.Fill(RGB(0, 0, 0));
    // GetPixel refuses a point outside the clip, although the bitmap has a pixel there. At goes
    // around the DC and shows that this pixel is still white.
    EXPECT_EQ(GetPixel(c.dc(), 1, 1), CLR_INVALID);
    EXPECT_EQ(c.At(1, 1), 0xffffffu);
    EXPECT_EQ(c.At(2, 2), 0u);
    EXPECT_EQ(c.At(4, 4), 0u);
    EXPECT_EQ(c.At(5, 5), 0xffffffu);
}

TEST_F(gdiShapes, RectangleDrawsPenOutlineAndBrushInterior) {
    MemCanvas c(12, 10);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
    HGDIOBJ oldPen = SelectObject(c.dc(), pen);
    HGDIOBJ oldBrush = SelectObject(c.dc(), brush);
    EXPECT_TRUE(Rectangle(c.dc(), 2, 1, 8, 6));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            // Right and bottom are exclusive, so the outline of (2, 1)-(8, 6) lies on columns 2
            // and 7 and rows 1 and 5. The brush fills columns 3 to 6 and rows 2 to 4.
            bool outer = x >= 2 && x < 8 && y >= 1 && y < 6;
            bool inner = x >= 3 && x < 7 && y >= 2 && y < 5;
            uint32_t want = inner ? 0x0000ff : outer ? 0xff0000 : 0xffffff;
            ASSERT_EQ(c.At(x, y), want) << x << "," << y;
        }
    // A null pen fills one pixel less to the right and bottom.
    c.Fill(RGB(255, 255, 255));
    // Selecting the stock pen also releases the red pen. Without an outline the brush covers
    // columns 2 to 6 and rows 1 to 4, so (6, 4) is blue while (7, 4) and (6, 5) stay white.
    SelectObject(c.dc(), GetStockObject(NULL_PEN));
    EXPECT_TRUE(Rectangle(c.dc(), 2, 1, 8, 6));
    EXPECT_EQ(c.At(2, 1), 0x0000ffu);
    EXPECT_EQ(c.At(6, 4), 0x0000ffu);
    EXPECT_EQ(c.At(7, 4), 0xffffffu);
    EXPECT_EQ(c.At(6, 5), 0xffffffu);
    // The new pen and brush have to leave the DC before they are deleted, because a selected
    // object is not deleted.
    SelectObject(c.dc(), oldPen);
    SelectObject(c.dc(), oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
}

TEST_F(gdiShapes, FillRectAcceptsStockNullAndSystemColourBrushes) {
    MemCanvas c(4, 4, RGB(9, 9, 9));
    RECT r{0, 0, 4, 4};
    // A null brush paints nothing, but the call still reports success, so the pixel checked next
    // must keep the canvas colour.
    EXPECT_TRUE(
        FillRect(c.dc(), &r, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))));
    EXPECT_EQ(c.At(0, 0), 0x090909u);
    // (HBRUSH)(COLOR_WINDOW + 1): the window colour, white.
    EXPECT_TRUE(FillRect(c.dc(), &r, reinterpret_cast<HBRUSH>(5 + 1)));
    EXPECT_EQ(c.At(3, 3), 0xffffffu);
    EXPECT_TRUE(
        FillRect(c.dc(), &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH))));
    EXPECT_EQ(c.At(1, 2), 0x808080u);
}

TEST_F(gdiShapes, DrawPixelsCompositesPremultipliedWithinTheClip) {
    Screen screen(6, 4, 0xff0000ff);
    // The clip leaves surface columns 0 to 3. With the origin at (1, 1) the four icon pixels fall
    // on columns 1 to 4, so the last one, opaque red, must not appear.
    vd::Region clip(RECT{0, 0, 6, 4});
    clip.Subtract(RECT{4, 0, 6, 4});
    HDC dc = vd::gdi::CreateSurfaceDC(screen.surface(), 1, 1, clip.Rects());
    // Opaque red, half-transparent green (premultiplied), transparent.
    const uint32_t icon[] = {0xffff0000, 0x80008000, 0x00000000, 0xffff0000};
    vd::gdi::DrawPixels(dc, 0, 0, 4, 1, icon, 4);
    vd::gdi::DestroySurfaceDC(dc);
    EXPECT_EQ(screen.At(1, 1), 0xff0000u);
    uint32_t half = screen.At(2, 1);
    EXPECT_EQ(half >> 16, 0u);
    // The green is already multiplied by its alpha, so it is added as it stands: 0x80. The blue
    // below it keeps (255 - 128) of 255, which is 0x7f. One step either way is allowed for
    // rounding.
    EXPECT_NEAR(static_cast<int>((half >> 8) & 0xff), 0x80, 1);
    EXPECT_NEAR(static_cast<int>(half & 0xff), 0x7f, 1);
    EXPECT_EQ(screen.At(3, 1), 0x0000ffu);
    EXPECT_EQ(screen.At(4, 1), 0x0000ffu); // clipped away
    EXPECT_EQ(screen.At(1, 0), 0x0000ffu);
}

// ---- objects ----

TEST_F(gdiObjects, MemoryDcStartsWithMonochromeOnePixelBitmap) {
    // A fresh DC has to hold the stock objects and default modes checked below. Other tests rely
    // on them, for example when they select the stock objects again before deleting their own.
    HDC dc = CreateCompatibleDC(NULL);
    ASSERT_TRUE(dc);
    EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_MEMDC));
    EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
    EXPECT_EQ(GetBkMode(dc), OPAQUE);
    EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), GetStockObject(SYSTEM_FONT));

    BITMAP bm{};
    HGDIOBJ def = GetCurrentObject(dc, OBJ_BITMAP);
    // GetObjectW returns the number of bytes it wrote, so a full BITMAP confirms that the handle
    // is a bitmap and that the structure was filled in.
    ASSERT_EQ(GetObjectW(def, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmHeight, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1);

    // A row of a bitmap is padded to whole 16-bit words. Twenty one-bit pixels need 3 bytes and so
    // take 4, twenty 32-bit pixels take 80, and the single pixel made for a zero width takes 2.
    struct Want {
        const char *name;
        HDC from;
        int w, h;
        int bits, width, height, widthBytes;
    };
    Screen screen(8, 8, 0);
    HDC surface =
        vd::gdi::CreateSurfaceDC(screen.surface(), 0, 0, {RECT{0, 0, 8, 8}});
    const Want wants[] = {
        {"from the default bitmap", dc, 20, 10, 1, 20, 10, 4},
        {"odd width", dc, 17, 3, 1, 17, 3, 4},
        {"from the screen", surface, 20, 10, 32, 20, 10, 80},
        {"zero width", surface, 0, 5, 1, 1, 1, 2},
    };
    for (const Want &w : wants) {
        SCOPED_TRACE(w.name);
        HBITMAP b = CreateCompatibleBitmap(w.from, w.w, w.h);
        ASSERT_TRUE(b);
        // With no buffer the call returns the size it would need.
        EXPECT_EQ(GetObjectW(b, 0, NULL), static_cast<int>(sizeof(BITMAP)));
        BITMAP info{};
        ASSERT_EQ(GetObjectW(b, sizeof(info), &info),
                  static_cast<int>(sizeof(info)));
        EXPECT_EQ(info.bmType, 0);
        EXPECT_EQ(info.bmBitsPixel, w.bits);
        EXPECT_EQ(info.bmPlanes, 1);
        EXPECT_EQ(info.bmWidth, w.width);
        EXPECT_EQ(info.bmHeight, w.height);
        EXPECT_EQ(info.bmWidthBytes, w.widthBytes);
        EXPECT_EQ(info.bmBits, nullptr);
        EXPECT_TRUE(DeleteObject(b));
    }
    // A colour bitmap selected makes the DC's new bitmaps colour.
    HBITMAP colour = CreateCompatibleBitmap(surface, 4, 4);
    HGDIOBJ old = SelectObject(dc, colour);
    // The DC now holds a colour bitmap, so a compatible bitmap has 32 bits per pixel. The same
    // call on the same DC gave 1 bit in the table above.
    HBITMAP second = CreateCompatibleBitmap(dc, 4, 4);
    GetObjectW(second, sizeof(bm), &bm);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    // The reported width follows the target: 4 from the bitmap selected now, and 8 from the
    // surface on the next line.
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 4);
    EXPECT_EQ(GetDeviceCaps(surface, HORZRES), 8);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 192);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
    SelectObject(dc, old);
    DeleteObject(second);
    DeleteObject(colour);
    vd::gdi::DestroySurfaceDC(surface);
    DeleteDC(dc);
}

TEST_F(gdiObjects, CreateBitmapTakesInitialBits) {
    // 1 bpp rows are word-aligned, set bits white; 24 bpp is B, G, R.
    const uint8_t mono[] = {0xa0, 0x00, 0x40, 0x00};
    // Two pixels of three bytes make rows of 6 bytes, which are already word-aligned and need no
    // padding. The first pixel's bytes 03 02 01 are blue, green and red, so it reads as 0x010203.
    const uint8_t rgb[] = {0x03, 0x02, 0x01, 0x30, 0x20, 0x10,
                           0x06, 0x05, 0x04, 0x60, 0x50, 0x40};
    HBITMAP m = CreateBitmap(3, 2, 1, 1, mono);
    HBITMAP c = CreateBitmap(2, 2, 1, 24, rgb);
    ASSERT_TRUE(m);
    ASSERT_TRUE(c);
    int w, h, stride;
    const uint32_t *mp = vd::gdi::BitmapPixels(m, &w, &h, &stride);
    // The highest bit is the leftmost pixel. 0xa0 starts with the bits 1 0 1, giving white, black,
    // white; the second row starts at the third byte, 0x40, with 0 1 0.
    const uint32_t wantMono[] = {0xffffff, 0, 0xffffff, 0, 0xffffff, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(mp[(i / 3) * stride + i % 3] & 0xffffff, wantMono[i]) << i;
    const uint32_t *cp = vd::gdi::BitmapPixels(c, &w, &h, &stride);
    EXPECT_EQ(cp[0] & 0xffffff, 0x010203u);
    EXPECT_EQ(cp[1] & 0xffffff, 0x102030u);
    EXPECT_EQ(cp[stride] & 0xffffff, 0x040506u);
    EXPECT_EQ(cp[stride + 1] & 0xffffff, 0x405060u);
    DeleteObject(m);
    DeleteObject(c);
}

// One way to touch a bitmap for the first time. The function is run twice, on the new bitmap and
// on one with black pixels, so it must draw the same both times and select everything it needs
// itself.
struct FirstUse {
    const char *name;
    // The first drawing on a new bitmap selected into `dc` (16 x 12).
    std::function<void(HDC dc, HDC pattern)> draw;
};

// A new bitmap must look as if it had been black from the start, however little of it the first
// drawing covers. The cases mix drawing that covers all of it with drawing that leaves gaps,
// because a bitmap whose clearing was skipped would show old memory in the gaps.
TEST_F(gdiObjects, ANewBitmapReadsBlackWhereverItIsReadUnwritten) {
    constexpr int kW = 16, kH = 12;
    // Both sources hold the pattern. One is smaller than the 16 by 12 bitmap, so it cannot cover
    // it, and the other is larger on both sides.
    MemCanvas small(6, 5), large(24, 20);
    PaintPattern(small);
    PaintPattern(large);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    const FirstUse cases[] = {
        {"read at once", [](HDC, HDC) {}},
        {"part filled",
         [&](HDC dc, HDC) {
             RECT r{2, 2, 9, 7};
             FillRect(dc, &r, red);
         }},
        {"all filled",
         [&](HDC dc, HDC) {
             RECT r{-1, 0, kW, kH + 3};
             FillRect(dc, &r, red);
         }},
        {"all filled as a region",
         [&](HDC dc, HDC) {
             HRGN r = CreateRectRgn(0, 0, kW, kH);
             FillRgn(dc, r, red);
             DeleteObject(r);
         }},
        {"all filled through a narrower clip",
         [&](HDC dc, HDC) {
             // The rectangle covers the whole bitmap but the clip stops at column 9. Judging by
             // the rectangle alone would count the bitmap as fully written, while columns 9 to 15
             // were not and must read black.
             HRGN clip = CreateRectRgn(0, 0, 9, kH);
             SelectObject(dc, clip);
             DeleteObject(clip);
             RECT r{0, 0, kW, kH};
             FillRect(dc, &r, red);
         }},
        {"whiteness over all",
         [](HDC dc, HDC) {
             BitBlt(dc, 0, 0, kW, kH, nullptr, 0, 0, WHITENESS);
         }},
        {"copy from a smaller source",
         [](HDC dc, HDC) { BitBlt(dc, 0, 0, kW, kH, dc, 0, 0, SRCCOPY); }},
        {"copy over all",
         [&](HDC dc, HDC) {
             BitBlt(dc, 0, 0, kW, kH, large.dc(), 2, 3, SRCCOPY);
         }},
        {"copy of part",
         [&](HDC dc, HDC) {
             // The requested size reaches over the right and bottom edges, but the source is 6 by
             // 5, so just columns 3 to 8 and rows 2 to 6 are written. The rest must read black.
             BitBlt(dc, 3, 2, kW, kH, small.dc(), 0, 0, SRCCOPY);
         }},
        {"copy within itself",
         [](HDC dc, HDC) { BitBlt(dc, 4, 3, 8, 6, dc, 0, 0, SRCCOPY); }},
        {"stretch over all",
         [&](HDC dc, HDC) {
             SetStretchBltMode(dc, BILINEAR);
             StretchBlt(dc, 0, 0, kW, kH, small.dc(), 0, 0, 6, 5, SRCCOPY);
         }},
        {"stretch of a source partly outside",
         [&](HDC dc, HDC) {
             // Asks for 8 by 8 source pixels from (2, 1) of a 6 by 5 bitmap. Four columns and four
             // rows of these exist, so a large part of the destination gets no pixels and has to
             // stay black.
             StretchBlt(dc, 0, 0, kW, kH, small.dc(), 2, 1, 8, 8, SRCCOPY);
         }},
        {"read as a source",
         [&](HDC dc, HDC) {
             // Reads the new bitmap through BitBlt before anything has written to it, then brings
             // the result back for the comparison. It leaves the copied area in the large canvas,
             // so the cases after this one see that canvas changed.
             BitBlt(large.dc(), 0, 0, kW, kH, dc, 0, 0, SRCCOPY);
             BitBlt(dc, 0, 0, kW, kH, large.dc(), 0, 0, SRCCOPY);
         }},
        {"one pixel", [](HDC dc, HDC) { SetPixel(dc, 3, 4, RGB(0, 0, 255)); }},
        {"rectangle", [](HDC dc, HDC) { Rectangle(dc, 2, 2, 10, 9); }},
        {"transparent text",
         [](HDC dc, HDC) {
             // Smoothed glyph edges mix with what lies below them, so the text reads pixels nobody
             // has written yet. They must count as black.
             SetBkMode(dc, TRANSPARENT);
             SetTextColor(dc, RGB(255, 255, 255));
             ExtTextOutW(dc, 0, 0, 0, nullptr, u"W", 1, nullptr);
         }},
        // A fill over all of it, then other drawing.
        {"filled, then a copy over part",
         [&](HDC dc, HDC) {
             RECT r{0, 0, kW, kH};
             FillRect(dc, &r, red);
             BitBlt(dc, 3, 2, 6, 5, small.dc(), 0, 0, SRCCOPY);
         }},
        {"filled, then a copy past every edge",
         [&](HDC dc, HDC) {
             BitBlt(dc, 0, 0, kW, kH, nullptr, 0, 0, WHITENESS);
             // The copy starts at (-2, -1) and is 20 by 14, so it covers the bitmap beyond every
             // edge and no white from the fill may remain.
             BitBlt(dc, -2, -1, kW + 4, kH + 2, large.dc(), 0, 0, SRCCOPY);
         }},
        {"filled, then a copy off the top",
         [&](HDC dc, HDC) {
             HRGN all = CreateRectRgn(0, 0, kW, kH);
             FillRgn(dc, all, red);
             DeleteObject(all);
             // The copy starts 4 rows above the bitmap, so its fifth source row belongs in row 0.
             // The small copy after it has to land on top, in the last six columns.
             BitBlt(dc, 0, -4, 20, 20, large.dc(), 0, 0, SRCCOPY);
             BitBlt(dc, kW - 6, 1, 6, 5, small.dc(), 0, 0, SRCCOPY);
         }},
        {"filled, then stretched over part",
         [&](HDC dc, HDC) {
             RECT r{0, 0, kW, kH};
             FillRect(dc, &r, red);
             StretchBlt(dc, 2, 3, 10, 6, small.dc(), 0, 0, 6, 5, SRCCOPY);
         }},
        {"filled twice, then text",
         [&](HDC dc, HDC) {
             RECT r{0, 0, kW, kH};
             FillRect(dc, &r, red);
             BitBlt(dc, 0, 0, kW, kH, nullptr, 0, 0, WHITENESS);
             SetBkMode(dc, TRANSPARENT);
             ExtTextOutW(dc, 0, 0, 0, nullptr, u"W", 1, nullptr);
         }},
        {"filled, then filled in part",
         [&](HDC dc, HDC) {
             BitBlt(dc, 0, 0, kW, kH, nullptr, 0, 0, WHITENESS);
             RECT r{4, 4, 8, 8};
             FillRect(dc, &r, red);
         }},
    };
    for (const FirstUse &fu : cases) {
        SCOPED_TRACE(fu.name);
        // Leaves a freed block of the same size full of colour, so that
        // pixels never written would show it.
        { MemCanvas litter(kW, kH, RGB(0, 200, 100)); }
        HDC dc = CreateCompatibleDC(nullptr);
        HDC colourDc = CreateCompatibleDC(nullptr);
        HBITMAP colour = CreateBitmap(1, 1, 1, 32, nullptr);
        // A 32-bit bitmap of one pixel is enough to make this DC's compatible bitmaps colour ones.
        // CreateCompatibleBitmap takes no initial bits, so the bitmap under test starts unwritten.
        HGDIOBJ oldColour = SelectObject(colourDc, colour);
        HBITMAP fresh = CreateCompatibleBitmap(colourDc, kW, kH);
        HGDIOBJ old = SelectObject(dc, fresh);
        fu.draw(dc, small.dc());
        // The same drawing on a bitmap given black pixels.
        const std::vector<uint32_t> black(size_t(kW) * kH, 0);
        HDC refDc = CreateCompatibleDC(nullptr);
        HBITMAP ref = CreateBitmap(kW, kH, 1, 32, black.data());
        HGDIOBJ oldRef = SelectObject(refDc, ref);
        fu.draw(refDc, small.dc());
        int w = 0, h = 0, stride = 0;
        const uint32_t *px = vd::gdi::BitmapPixels(fresh, &w, &h, &stride);
        // Overwrites the width, height and stride of the first call. The loop uses this one stride
        // for both arrays, which holds because the bitmaps have the same size and depth.
        const uint32_t *want = vd::gdi::BitmapPixels(ref, &w, &h, &stride);
        ASSERT_EQ(w, kW);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                ASSERT_EQ(px[size_t(y) * stride + x] & 0xffffff,
                          want[size_t(y) * stride + x] & 0xffffff)
                    << x << "," << y;
        // For each pair, the old bitmap goes back into the DC before the test's bitmap is deleted.
        // The steps run for every case, so one missed deletion would add up in the fixture's
        // count.
        SelectObject(refDc, oldRef);
        DeleteObject(ref);
        DeleteDC(refDc);
        SelectObject(dc, old);
        DeleteObject(fresh);
        DeleteDC(dc);
        SelectObject(colourDc, oldColour);
        DeleteObject(colour);
        DeleteDC(colourDc);
    }
    DeleteObject(red);
}

TEST_F(gdiObjects, SelectObjectReturnsWhatItReplacedAndGuardsBitmaps) {
    HDC a = CreateCompatibleDC(NULL);
    HDC b = CreateCompatibleDC(a);
    HBRUSH br1 = CreateSolidBrush(RGB(1, 2, 3));
    HBRUSH br2 = CreateSolidBrush(RGB(4, 5, 6));
    HPEN pen = CreatePen(PS_SOLID, 2, RGB(7, 8, 9));
    LOGFONTW lf{};
    lf.lfHeight = 20;
    HFONT font = CreateFontIndirectW(&lf);
    HBITMAP bm = CreateBitmap(4, 4, 1, 32, nullptr);

    EXPECT_EQ(SelectObject(a, br1), GetStockObject(WHITE_BRUSH));
    // The first selection returned the stock brush and this one returns br1. From here on br1 is
    // free and br2 is in use, which the deletions below depend on.
    EXPECT_EQ(SelectObject(a, br2), br1);
    EXPECT_EQ(SelectObject(a, pen), GetStockObject(BLACK_PEN));
    EXPECT_EQ(SelectObject(a, font), GetStockObject(SYSTEM_FONT));
    // The DC's default bitmap. It is kept because selecting it again is how bm is released from
    // this DC.
    HGDIOBJ def = SelectObject(a, bm);
    ASSERT_TRUE(def);
    EXPECT_EQ(GetObjectType(def), static_cast<DWORD>(OBJ_BITMAP));
    EXPECT_EQ(GetCurrentObject(a, OBJ_BITMAP), bm);

    // One DC at a time, never a surface DC, never another DC's default.
    EXPECT_EQ(SelectObject(b, bm), nullptr);
    EXPECT_EQ(SelectObject(b, def), nullptr);
    Screen screen(4, 4, 0);
    // An empty clip is enough, as nothing is drawn here. The surface DC serves to show that a
    // bitmap cannot be selected into it.
    HDC surface = vd::gdi::CreateSurfaceDC(screen.surface(), 0, 0, {});
    HBITMAP free = CreateBitmap(2, 2, 1, 32, nullptr);
    EXPECT_EQ(SelectObject(surface, free), nullptr);
    vd::gdi::DestroySurfaceDC(surface);

    // Selected objects cannot be deleted.
    EXPECT_FALSE(DeleteObject(bm));
    // br2, the pen and the font are still selected in the DC, so deletion fails and they stay
    // valid. br1 was replaced earlier and can go.
    EXPECT_FALSE(DeleteObject(br2));
    EXPECT_FALSE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(font));
    EXPECT_TRUE(DeleteObject(br1));

    // Returns bm and so releases it from the first DC. Only after this can it be selected into the
    // second one, which refused it above.
    EXPECT_EQ(SelectObject(a, def), bm);
    HGDIOBJ defB = GetCurrentObject(b, OBJ_BITMAP);
    EXPECT_EQ(SelectObject(b, bm), defB);
    // bm is now in b; deleting b releases it.
    EXPECT_TRUE(DeleteDC(b));
    EXPECT_TRUE(DeleteObject(bm));
    // Stock objects take the places of the brush, pen and font, which makes the three deletions
    // below succeed.
    SelectObject(a, GetStockObject(WHITE_BRUSH));
    SelectObject(a, GetStockObject(BLACK_PEN));
    SelectObject(a, GetStockObject(SYSTEM_FONT));
    EXPECT_TRUE(DeleteObject(br2));
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_TRUE(DeleteObject(free));
    EXPECT_TRUE(DeleteDC(a));
}

TEST_F(gdiObjects, LiveObjectsAreCountedUntilDeleted) {
    EXPECT_EQ(vd::gdi::LiveObjectCount(), 0);
    // Stock objects and surface DCs are not counted; deleting a stock
    // object does nothing.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)),
              static_cast<DWORD>(OBJ_BRUSH));
    Screen screen(4, 4, 0);
    HDC surface = vd::gdi::CreateSurfaceDC(screen.surface(), 0, 0, {});
    EXPECT_EQ(vd::gdi::LiveObjectCount(), 0);

    const uint32_t px[4] = {1, 2, 3, 4};
    LOGFONTW lf{};
    RECT r{0, 0, 3, 3};
    // One object from each creating call, so the count must rise by exactly the number of entries.
    // The DC comes first because it is deleted by a different call from the others.
    std::vector<HGDIOBJ> made = {
        CreateCompatibleDC(NULL),
        CreateCompatibleBitmap(surface, 3, 3),
        CreateBitmap(2, 2, 1, 1, nullptr),
        CreateSolidBrush(RGB(1, 1, 1)),
        CreatePen(PS_NULL, 1, 0),
        CreateFontIndirectW(&lf),
        CreateRectRgn(0, 0, 1, 1),
        CreateRectRgnIndirect(&r),
        vd::gdi::CreateBitmapFromPixels(2, 2, px, 2),
    };
    for (HGDIOBJ h : made)
        ASSERT_TRUE(h);
    EXPECT_EQ(vd::gdi::LiveObjectCount(), static_cast<int>(made.size()));
    // A hundred rounds of create, select, release and delete must leave the count as it was. A
    // round that lost one object would raise it by 100.
    for (int round = 0; round < 100; ++round) {
        HDC dc = CreateCompatibleDC(NULL);
        HBITMAP bm = CreateCompatibleBitmap(surface, 8, 8);
        HGDIOBJ old = SelectObject(dc, bm);
        // Puts the DC's first bitmap back. Without this the DeleteObject that follows would be
        // refused and the bitmap would stay in the count until later.
        SelectObject(dc, old);
        DeleteObject(bm);
        DeleteDC(dc);
    }
    EXPECT_EQ(vd::gdi::LiveObjectCount(), static_cast<int>(made.size()));
    EXPECT_TRUE(DeleteDC(static_cast<HDC>(made[0])));
    for (size_t i = 1; i < made.size(); ++i)
        EXPECT_TRUE(DeleteObject(made[i]));
    vd::gdi::DestroySurfaceDC(surface);
    EXPECT_EQ(vd::gdi::LiveObjectCount(), 0);
}

TEST_F(gdiObjects, InvalidHandlesFailSafely) {
    HDC gone = CreateCompatibleDC(NULL);
    DeleteDC(gone);
    HBRUSH goneBrush = CreateSolidBrush(0);
    DeleteObject(goneBrush);
    // Four kinds of bad DC: null, one already deleted, a number that is no handle, and the handle
    // of a deleted brush. The calls below must report failure for each of them in their usual way
    // and must not touch memory behind the handle.
    for (HDC dc : {static_cast<HDC>(NULL), gone,
                   reinterpret_cast<HDC>(uintptr_t{0x1234567}),
                   reinterpret_cast<HDC>(goneBrush)}) {
        RECT r{0, 0, 5, 5};
        SIZE sz{};
        TEXTMETRICW tm{};
        EXPECT_FALSE(DeleteDC(dc));
        EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_BRUSH)), nullptr);
        EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, dc, 0, 0, SRCCOPY));
        EXPECT_FALSE(StretchBlt(dc, 0, 0, 2, 2, dc, 0, 0, 1, 1, SRCCOPY));
        EXPECT_EQ(
            FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))),
            0);
        EXPECT_FALSE(Rectangle(dc, 0, 0, 2, 2));
        // The failure value depends on the call: calls that deal in colours return CLR_INVALID,
        // because 0 is a valid colour, black. The mode calls return 0, and those that return an
        // object give null.
        EXPECT_EQ(SetPixel(dc, 0, 0, 0), CLR_INVALID);
        EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
        EXPECT_EQ(SetBkMode(dc, TRANSPARENT), 0);
        EXPECT_EQ(GetBkMode(dc), 0);
        EXPECT_EQ(SetTextColor(dc, 0), CLR_INVALID);
        EXPECT_EQ(SetBkColor(dc, 0), CLR_INVALID);
        EXPECT_EQ(SetStretchBltMode(dc, BILINEAR), 0);
        EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), nullptr);
        EXPECT_FALSE(ExtTextOutW(dc, 0, 0, 0, nullptr, u"a", 1, nullptr));
        EXPECT_FALSE(GetTextExtentPoint32W(dc, u"a", 1, &sz));
        EXPECT_FALSE(GetTextMetricsW(dc, &tm));
        EXPECT_EQ(DrawTextW(dc, u"a", 1, &r, 0), 0);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 0);
        // A null DC is left out of this check; the three other bad handles must give no bitmap.
        if (dc) {
            EXPECT_EQ(CreateCompatibleBitmap(dc, 2, 2), nullptr);
        }
        EXPECT_FALSE(vd::gdi::IsSurfaceDC(dc));
        // These two calls return nothing to check, so the test is that they come back. The null
        // pixel pointer must not be read when the DC is invalid.
        vd::gdi::DestroySurfaceDC(dc);
        vd::gdi::DrawPixels(dc, 0, 0, 1, 1, nullptr, 1);
    }
    for (HGDIOBJ obj : {static_cast<HGDIOBJ>(goneBrush),
                        reinterpret_cast<HGDIOBJ>(uintptr_t{0x40}),
                        static_cast<HGDIOBJ>(NULL)}) {
        EXPECT_FALSE(DeleteObject(obj));
        EXPECT_EQ(GetObjectType(obj), 0u);
        EXPECT_EQ(GetObjectW(obj, 0, NULL), 0);
    }
    // The handle is of the wrong kind as well as deleted, and the three output pointers are null.
    // The call must return null without writing through them.
    EXPECT_EQ(vd::gdi::BitmapPixels(reinterpret_cast<HBITMAP>(goneBrush),
                                    nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetStockObject(-1), nullptr);
    EXPECT_EQ(GetStockObject(9), nullptr);
    // 40000 by 2 is just 80,000 pixels, yet it is refused for its width. The next line asks for 81
    // million pixels, and the two after it for a negative width and for 8 bits per pixel.
    EXPECT_EQ(CreateBitmap(40000, 2, 1, 32, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(9000, 9000, 1, 32, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(-1, 2, 1, 32, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(2, 2, 1, 8, nullptr), nullptr);
    EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
    EXPECT_EQ(CombineRgn(NULL, NULL, NULL, RGN_OR), ERROR);
}

// ---- text ----

HFONT MakeFont(const char16_t *face, LONG height, BYTE pitch = DEFAULT_PITCH,
               BYTE quality = DEFAULT_QUALITY, LONG weight = FW_NORMAL) {
    // The structure starts as zeros, which matters twice: the fields not set below keep their
    // defaults, and the face name stays terminated although the copy brings no end mark. A name
    // must fit in lfFaceName with room for that mark. The caller owns the font and deletes it.
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfCharSet = SHIFTJIS_CHARSET;
    lf.lfQuality = quality;
    lf.lfPitchAndFamily = pitch;
    std::u16string f(face);
    std::copy(f.begin(), f.end(), lf.lfFaceName);
    return CreateFontIndirectW(&lf);
}

// Width of the text in pixels with the font selected in the DC. The length is found by building a
// string from the pointer, so the text ends at its first null character.
int Advance(HDC dc, const char16_t *s) {
    SIZE sz{};
    EXPECT_TRUE(GetTextExtentPoint32W(
        dc, s, static_cast<int>(std::u16string(s).size()), &sz));
    return sz.cx;
}

struct FaceCase {
    const char16_t *face;
    BYTE pitch;
    // True when the face must have one width for all Latin letters. For an empty or unknown name
    // the expected result follows the requested pitch.
    bool fixed;
};

TEST_F(gdiText, DeviceFaceNamesMapToFixedAndProportionalGothics) {
    const FaceCase cases[] = {
        {u"\uFF2D\uFF33 \u30B4\u30B7\u30C3\u30AF", DEFAULT_PITCH, true},
        {u"MS Gothic", DEFAULT_PITCH, true},
        {u"ms gothic", DEFAULT_PITCH, true},
        {u"\uFF2D\uFF33 \u660E\u671D", DEFAULT_PITCH, true},
        {u"MS UI Gothic", DEFAULT_PITCH, false},
        {u"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF", DEFAULT_PITCH, false},
        {u"MS PGothic", DEFAULT_PITCH, false},
        {u"", FIXED_PITCH, true},
        {u"", DEFAULT_PITCH, false},
        {u"No Such Face Anywhere", FIXED_PITCH, true},
    };
    MemCanvas c(8, 8);
    for (const FaceCase &fc : cases) {
        SCOPED_TRACE(
            std::string(fc.face, fc.face + std::u16string(fc.face).size()));
        HFONT f = MakeFont(fc.face, 24, fc.pitch);
        HGDIOBJ old = SelectObject(c.dc(), f);
        // i and W differ most in a proportional font and are equal in a fixed one, so this pair
        // tells the two kinds apart without looking at the font's name.
        int i = Advance(c.dc(), u"i"), w = Advance(c.dc(), u"W");
        EXPECT_GT(i, 0);
        if (fc.fixed)
            EXPECT_EQ(i, w);
        else
            EXPECT_LT(i, w);
        // Japanese text is covered by the face.
        EXPECT_GT(Advance(c.dc(), u"\u65E5\u672C"), 2 * i);
        TEXTMETRICW tm{};
        ASSERT_TRUE(GetTextMetricsW(c.dc(), &tm));
        EXPECT_EQ(tm.tmCharSet, SHIFTJIS_CHARSET);
        // In TEXTMETRIC the lowest pitch bit works opposite to its name, TMPF_FIXED_PITCH: it is
        // set for variable pitch. A clear bit therefore means a fixed font.
        EXPECT_EQ((tm.tmPitchAndFamily & 1) == 0, fc.fixed);
        SelectObject(c.dc(), old);
        DeleteObject(f);
    }
}

TEST_F(gdiText, UnknownFaceFallsBackToAJapaneseFont) {
    MemCanvas thunder(80, 40), rain(80, 40);
    HFONT font = MakeFont(u"Completely Unknown Face", 30);
    SelectObject(thunder.dc(), font);
    SelectObject(rain.dc(), font);
    // Two kanji draw as distinct shapes, not as the same missing-glyph box.
    ExtTextOutW(thunder.dc(), 0, 0, 0, nullptr, u"\u96F7", 1, nullptr);
    ExtTextOutW(rain.dc(), 0, 0, 0, nullptr, u"\u96E8", 1, nullptr);
    // If the font lacked the two characters, both would draw the same box and the pictures would
    // be equal. The ink count below rules out that one of them is simply blank.
    EXPECT_NE(thunder.Snapshot(), rain.Snapshot());
    int ink = 0;
    for (uint32_t p : thunder.Snapshot())
        ink += p != 0xffffff;
    EXPECT_GT(ink, 30);
    // The font is selected in two DCs, and both must let go of it before it can be deleted.
    SelectObject(thunder.dc(), GetStockObject(SYSTEM_FONT));
    SelectObject(rain.dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

struct HeightCase {
    LONG lfHeight;
    int minCell, maxCell; // tmHeight range
    int em;               // tmHeight - tmInternalLeading, 0 = any
};

// A positive lfHeight asks for the whole cell and a negative one for the em size, which is the
// cell without the internal leading. So 42 may give a cell of 40 to 42 pixels, while -30 gives a
// cell of 30 to 40 whose height minus leading is exactly 30.
TEST_F(gdiText, FontHeightsFollowCellAndEmRules) {
    const HeightCase cases[] = {
        {42, 40, 42, 0},   {28, 26, 28, 0}, {13, 11, 13, 0}, {-30, 30, 40, 30},
        {-12, 12, 16, 12}, {0, 26, 28, 0}, // the system font's size
    };
    MemCanvas c(8, 8);
    for (const char16_t *face : {u"MS UI Gothic", u"MS Gothic"}) {
        for (const HeightCase &h : cases) {
            SCOPED_TRACE(h.lfHeight);
            HFONT f = MakeFont(face, h.lfHeight);
            SelectObject(c.dc(), f);
            TEXTMETRICW tm{};
            ASSERT_TRUE(GetTextMetricsW(c.dc(), &tm));
            EXPECT_GE(tm.tmHeight, h.minCell);
            EXPECT_LE(tm.tmHeight, h.maxCell);
            EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
            // Checked for the negative heights alone; the table has 0 where the em size is not
            // fixed by the request.
            if (h.em) {
                EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, h.em);
            }
            SIZE sz{};
            GetTextExtentPoint32W(c.dc(), u"Ab", 2, &sz);
            EXPECT_EQ(sz.cy, tm.tmHeight);
            SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
            DeleteObject(f);
        }
    }
    // The system font is selected again here, so these are its metrics. Its height of 28 also
    // explains the range given for a requested height of 0.
    TEXTMETRICW sys{};
    ASSERT_TRUE(GetTextMetricsW(c.dc(), &sys));
    EXPECT_EQ(sys.tmHeight, 28);
    LOGFONTW lf{};
    ASSERT_EQ(GetObjectW(GetStockObject(SYSTEM_FONT), sizeof(lf), &lf),
              static_cast<int>(sizeof(lf)));
    EXPECT_EQ(lf.lfHeight, 28);
}

TEST_F(gdiText, OpaqueTextRepaintsOnlyItsCells) {
    const COLORREF kMarker = RGB(200, 120, 40);
    const char16_t *longText =
        u"\u96F7\u96E8\u30EC\u30FC\u30C0\u30FC 1234 ABCDEF";
    const char16_t *shortText = u"\u96E8 12";
    auto len = [](const char16_t *s) {
        return static_cast<UINT>(std::u16string(s).size());
    };
    // One canvas gets the long text and then the short one, one gets the short text alone and one
    // the long text alone. Together the last two give the expected pixel for any place on the
    // first.
    MemCanvas twice(420, 60, kMarker), once(420, 60, kMarker),
        longOnly(420, 60, kMarker);
    for (MemCanvas *m : {&twice, &once, &longOnly}) {
        SetBkColor(m->dc(), RGB(255, 255, 255));
        SetTextColor(m->dc(), RGB(0, 0, 0));
    }
    ASSERT_TRUE(ExtTextOutW(twice.dc(), 10, 12, 0, nullptr, longText,
                            len(longText), nullptr));
    ASSERT_TRUE(ExtTextOutW(longOnly.dc(), 10, 12, 0, nullptr, longText,
                            len(longText), nullptr));
    ASSERT_TRUE(ExtTextOutW(twice.dc(), 10, 12, 0, nullptr, shortText,
                            len(shortText), nullptr));
    ASSERT_TRUE(ExtTextOutW(once.dc(), 10, 12, 0, nullptr, shortText,
                            len(shortText), nullptr));
    SIZE lng{}, shrt{};
    GetTextExtentPoint32W(twice.dc(), longText, len(longText), &lng);
    GetTextExtentPoint32W(twice.dc(), shortText, len(shortText), &shrt);
    // Makes sure the short text leaves a good part of the long one uncovered; otherwise the check
    // outside its cells would prove little.
    ASSERT_GT(lng.cx, shrt.cx + 40);
    ASSERT_EQ(lng.cy, shrt.cy);
    int beyondInk = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 420; ++x) {
            bool inCells =
                y >= 12 && y < 12 + shrt.cy && x >= 10 && x < 10 + shrt.cx;
            bool inLong =
                y >= 12 && y < 12 + lng.cy && x >= 10 && x < 10 + lng.cx;
            if (inCells) {
                // The short text's cells show only the short text.
                ASSERT_EQ(twice.At(x, y), once.At(x, y)) << x << "," << y;
            } else {
                // Elsewhere the earlier drawing stays.
                ASSERT_EQ(twice.At(x, y), longOnly.At(x, y)) << x << "," << y;
                // Counts ink of the long text that is still there to the right of the short one.
                // Without this count the test could pass on a long text that drew nothing there.
                if (inLong && twice.At(x, y) != 0xffffff)
                    ++beyondInk;
            }
            if (!inLong) {
                ASSERT_EQ(longOnly.At(x, y), Rgb(kMarker)) << x << "," << y;
            }
        }
    EXPECT_GT(beyondInk, 50);
    // The cells' background is the background colour.
    EXPECT_EQ(once.At(10, 12), 0xffffffu);
    EXPECT_EQ(once.At(10 + shrt.cx - 1, 12 + shrt.cy - 1), 0xffffffu);
    // Cells end before the column x + width, so the first pixel beyond them must still have the
    // marker colour.
    EXPECT_EQ(once.At(10 + shrt.cx, 12), Rgb(kMarker));
}

TEST_F(gdiText, TransparentTextDrawsNoBackground) {
    const COLORREF kMarker = RGB(200, 120, 40);
    MemCanvas c(200, 40, kMarker);
    EXPECT_EQ(SetBkMode(c.dc(), TRANSPARENT), OPAQUE);
    // White would be easy to see if the background were painted, because it would break the
    // channel limits checked below.
    SetBkColor(c.dc(), RGB(255, 255, 255));
    SetTextColor(c.dc(), RGB(0, 0, 0));
    ASSERT_TRUE(
        ExtTextOutW(c.dc(), 4, 4, 0, nullptr, u"\u96F7 Test", 6, nullptr));
    int ink = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x) {
            uint32_t p = c.At(x, y);
            // Only blends of the marker towards black (the text colour).
            ASSERT_LE(p >> 16, 200u);
            ASSERT_LE((p >> 8) & 0xff, 120u);
            ASSERT_LE(p & 0xff, 40u);
            // Counts the pixels that changed, so the limits above cannot be met by drawing nothing
            // at all.
            ink += p != Rgb(kMarker);
        }
    EXPECT_GT(ink, 40);
}

// The fonts started ahead (their hinting prepared at another size, on
// another thread) draw what fonts made at the first text draw, in grey
// and two-level, plain, bold and italic, proportional and fixed.
TEST_F(gdiText, FontsStartedAheadDrawAsFontsMadeAtTheFirstText) {
    struct Face {
        const char16_t *name;
        BYTE pitch;
        LONG height;
        LONG weight;
        BYTE italic;
        BYTE quality;
    };
    const Face faces[] = {
        {u"MS UI Gothic", VARIABLE_PITCH, -26, FW_NORMAL, 0, 0},
        {u"\uFF2D\uFF33 \u30B4\u30B7\u30C3\u30AF", FIXED_PITCH, 42, FW_BOLD, 0,
         0},
        {u"MS PGothic", VARIABLE_PITCH, 20, FW_NORMAL, 1, 0},
        {u"MS Gothic", FIXED_PITCH, -18, FW_NORMAL, 0, NONANTIALIASED_QUALITY},
    };
    const char16_t text[] = u"\u96F7\u96E8\u30EC\u30FC\u30C0\u30FC 09:41 Wx";
    // The array's size includes the terminating null, which must not be drawn.
    const UINT n = static_cast<UINT>(std::size(text) - 1);
    // Each face's text, drawn with fonts made as `start` makes them.
    auto draw = [&](const std::function<void()> &start) {
        // Ends the state left by earlier drawing, so that each run makes its fonts anew. Without
        // this the second run could reuse the fonts of the first and the comparison would show
        // nothing.
        vd::gdi::Shutdown();
        start();
        std::vector<uint32_t> px;
        for (const Face &f : faces) {
            LOGFONTW lf{};
            std::copy_n(f.name, std::char_traits<char16_t>::length(f.name),
                        lf.lfFaceName);
            lf.lfPitchAndFamily = f.pitch;
            lf.lfHeight = f.height;
            lf.lfWeight = f.weight;
            lf.lfItalic = f.italic;
            lf.lfQuality = f.quality;
            HFONT font = CreateFontIndirectW(&lf);
            MemCanvas c(460, 60);
            HGDIOBJ old = SelectObject(c.dc(), font);
            EXPECT_TRUE(
                ExtTextOutW(c.dc(), 3, 5, 0, nullptr, text, n, nullptr));
            for (int y = 0; y < c.height(); ++y)
                for (int x = 0; x < c.width(); ++x)
                    px.push_back(c.At(x, y));
            SelectObject(c.dc(), old);
            DeleteObject(font);
        }
        return px;
    };
    const std::vector<uint32_t> atFirstText = draw([] {});
    bool alongside = false;
    // The callback captures nothing, so it reaches the local flag through a static pointer. The
    // flag must outlive the thread that writes it; the Shutdown before the last check ends that
    // thread.
    static bool *ran = nullptr;
    ran = &alongside;
    const std::vector<uint32_t> ahead =
        draw([] { vd::gdi::StartFonts([] { *ran = true; }); });
    // Makes sure the reference contains real black ink. Two blank results would also be equal.
    EXPECT_GT(std::count(atFirstText.begin(), atFirstText.end(), 0u), 400);
    EXPECT_TRUE(ahead == atFirstText);
    // The work beside the fonts has run once their thread is ended.
    vd::gdi::Shutdown();
    EXPECT_TRUE(alongside);
}

TEST_F(gdiText, ExtTextOutOpaqueAndClippedRectangles) {
    MemCanvas c(120, 50, RGB(0, 0, 255));
    SetBkColor(c.dc(), RGB(0, 255, 0));
    SetTextColor(c.dc(), RGB(255, 0, 0));
    // With a transparent background, the green can come from ETO_OPAQUE alone, which fills the
    // rectangle in the background colour whatever the mode is.
    SetBkMode(c.dc(), TRANSPARENT);
    RECT r{5, 5, 40, 30};
    // The text starts at (0, 0), left of and above the rectangle, and is longer than it.
    // ETO_CLIPPED must cut it on all sides, so no red or green may appear outside.
    ASSERT_TRUE(ExtTextOutW(c.dc(), 0, 0, ETO_OPAQUE | ETO_CLIPPED, &r,
                            u"WWWWWWWW", 8, nullptr));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 120; ++x) {
            bool in = x >= 5 && x < 40 && y >= 5 && y < 30;
            if (!in) {
                ASSERT_EQ(c.At(x, y), 0x0000ffu) << x << "," << y;
            }
        }
    // The system font's cells are 28 pixels high and start at row 0, so row 29 lies below the text
    // and shows the plain fill.
    EXPECT_EQ(c.At(5, 29), 0x00ff00u);
    // Explicit advances place the glyphs.
    SIZE one{};
    GetTextExtentPoint32W(c.dc(), u"W", 1, &one);
    // Two advances of 50 make the cells end at x = 100, wherever the glyphs themselves end. Column
    // 99 must have the background colour and column 100 must not.
    const int dx[] = {50, 50};
    c.Fill(RGB(255, 255, 255));
    SetBkMode(c.dc(), OPAQUE);
    ASSERT_TRUE(ExtTextOutW(c.dc(), 0, 0, 0, nullptr, u"WW", 2, dx));
    EXPECT_EQ(c.At(99, 0), 0x00ff00u); // cells span the given advances
    EXPECT_EQ(c.At(100, 0), 0xffffffu);
}

TEST_F(gdiText, DrawTextAlignsWithinTheRectangle) {
    MemCanvas c(300, 60);
    SetBkMode(c.dc(), TRANSPARENT);
    SIZE ext{};
    // Measured without the ampersand, because DrawTextW takes it as a prefix mark and gives it no
    // width. Expected positions based on the text with the ampersand would be off.
    GetTextExtentPoint32W(c.dc(), u"Radar", 5, &ext);
    struct Align {
        UINT format;
        int expectLeft;
    };
    // The rectangle runs from 20 to 280, so it has 260 pixels to share out. Centring puts half of
    // the unused width on the left, and right alignment ends the text at 280.
    const Align aligns[] = {
        {DT_LEFT, 20},
        {DT_CENTER, 20 + (260 - ext.cx) / 2},
        {DT_RIGHT, 280 - ext.cx},
    };
    for (const Align &a : aligns) {
        SCOPED_TRACE(a.format);
        c.Fill(RGB(255, 255, 255));
        RECT r{20, 0, 280, 60};
        int h = DrawTextW(c.dc(), u"R&adar", -1, &r,
                          a.format | DT_SINGLELINE | DT_VCENTER);
        // With DT_VCENTER the result is the distance from the rectangle's top to the bottom of the
        // text, not just the text height. For the system font's 28 pixels that is 16 + 28 = 44.
        EXPECT_EQ(h, (60 - ext.cy) / 2 + ext.cy);
        // Ink begins within a couple of pixels of the expected left edge.
        int first = 300;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 300; ++x)
                if (c.At(x, y) != 0xffffff)
                    first = std::min(first, x);
        // The ink may start a little to the right of the cell, since a glyph has some space at its
        // side, but not to the left of it.
        EXPECT_GE(first, a.expectLeft);
        EXPECT_LE(first, a.expectLeft + 4);
    }
}

struct FontAsked {
    const char16_t *face;
    LONG height;
    BYTE pitch;
    BYTE quality;
    LONG weight;
};

// Which characters of `text` the font draws as the box of a missing
// character (the drawing of a code point no font has), 'x' for each such
// and '.' for each other, with the fontconfig set-up holding only `dirs`
// (the machine's own when empty). fontconfig reads its set-up once per
// process: this runs in a child that reads it again. Empty when the child
// failed.
std::string BoxesWith(const std::vector<std::string> &dirs,
                      const FontAsked &asked, const std::u16string &text) {
    const std::string conf = std::string(VD_TEST_OUTPUT_DIR) + "/fonts-" +
                             std::to_string(getpid()) + "-" +
                             std::to_string(dirs.size()) + ".conf";
    if (!dirs.empty()) {
        std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig "
                          "SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>";
        for (const std::string &d : dirs)
            xml += "<dir>" + d + "</dir>";
        xml += "<cachedir>" + std::string(VD_TEST_OUTPUT_DIR) +
               "/fc-cache</cachedir></fontconfig>\n";
        FILE *f = fopen(conf.c_str(), "w");
        if (!f)
            return "";
        fputs(xml.c_str(), f);
        fclose(f);
    }
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(60); // a hang guard
        // (The line naming the font to install is another test's.)
        if (!freopen("/dev/null", "w", stderr))
            _exit(1);
        vd::gdi::Shutdown();
        if (!dirs.empty())
            setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        FcInitReinitialize();
        HFONT font = MakeFont(asked.face, asked.height, asked.pitch,
                              asked.quality, asked.weight);
        auto drawn = [font](char16_t ch) {
            MemCanvas c(80, 60);
            HGDIOBJ old = SelectObject(c.dc(), font);
            ExtTextOutW(c.dc(), 4, 4, 0, nullptr, &ch, 1, nullptr);
            SelectObject(c.dc(), old);
            return c.Snapshot();
        };
        const std::vector<uint32_t> box = drawn(u'\u0378'); // unassigned
        std::string out;
        for (char16_t ch : text)
            out += drawn(ch) == box ? 'x' : '.';
        DeleteObject(font);
        const bool ok =
            write(fds[1], out.data(), out.size()) == ssize_t(out.size());
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; pid > 0 && (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        out.clear();
    if (!dirs.empty())
        std::filesystem::remove(conf);
    return out;
}

// Each character is drawn by a face that has it: with DejaVu beside a font
// that has Japanese and no Latin (whose box would stand for it), the
// Latin, the digits and the Japanese; with DejaVu alone, all but the
// Japanese. In the system font, in the list's fixed-pitch font, and
// two-level and bold.
TEST_F(gdiText, EveryCharacterIsDrawnByAFaceThatHasIt) {
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu";
    const std::string droid = "/usr/share/fonts/truetype/droid";
    if (!std::filesystem::exists(dejavu + "/DejaVuSans.ttf"))
        GTEST_SKIP() << "no DejaVu fonts in " << dejavu;
    const std::u16string latin = u"Veldrun for WM 12:00 (%)/-";
    const std::u16string japanese = u"\u6771\u5317\u5730\u65B9\u30E1\u30CB"
                                    u"\u30E5\u30FC"; // 東北地方メニュー
    // A space draws nothing, as some faces' box does: spaces are not
    // looked at.
    auto expect = [](const std::u16string &t, char c) {
        std::string s;
        for (char16_t ch : t)
            s += ch == u' ' ? '?' : c;
        return s;
    };
    auto same = [](const std::string &got, const std::string &want) {
        if (got.size() != want.size())
            return false;
        for (size_t i = 0; i < got.size(); ++i)
            if (want[i] != '?' && got[i] != want[i])
                return false;
        return true;
    };
    struct Setup {
        const char *what;
        std::vector<std::string> dirs;
        char japaneseDrawn; // '.' drawn, 'x' a box
    };
    std::vector<Setup> setups = {{"the machine's fonts", {}, '.'},
                                 {"DejaVu alone", {dejavu}, 'x'}};
    if (std::filesystem::exists(droid + "/DroidSansFallbackFull.ttf"))
        setups.push_back(
            {"DejaVu and Droid Sans Fallback", {dejavu, droid}, '.'});
    else
        std::printf("skipped DejaVu with Droid Sans Fallback (no %s)\n",
                    droid.c_str());
    const FontAsked fonts[] = {
        {u"MS UI Gothic", 28, VARIABLE_PITCH, DEFAULT_QUALITY, FW_NORMAL},
        {u"\uFF2D\uFF33 \u30B4\u30B7\u30C3\u30AF", 42, FIXED_PITCH,
         DEFAULT_QUALITY, FW_NORMAL},
        {u"MS Gothic", 20, FIXED_PITCH, NONANTIALIASED_QUALITY, FW_BOLD},
    };
    for (const Setup &s : setups)
        for (const FontAsked &f : fonts) {
            SCOPED_TRACE(s.what);
            SCOPED_TRACE(f.height);
            const std::string l = BoxesWith(s.dirs, f, latin);
            EXPECT_TRUE(same(l, expect(latin, '.'))) << l;
            const std::string j = BoxesWith(s.dirs, f, japanese);
            EXPECT_TRUE(same(j, expect(japanese, s.japaneseDrawn))) << j;
        }
}

// Writes the DC's bitmap as an RGB PNG for a person to look at.
void WritePng(const MemCanvas &c, const std::string &path) {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x) {
            uint32_t p = c.At(x, y);
            rgb.push_back(static_cast<uint8_t>(p >> 16));
            rgb.push_back(static_cast<uint8_t>(p >> 8));
            rgb.push_back(static_cast<uint8_t>(p));
        }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(c.width());
    img.height = static_cast<png_uint_32>(c.height());
    img.format = PNG_FORMAT_RGB;
    // The row length is given in bytes, three for each pixel with no padding, to match the order
    // in which the loop above stored them.
    ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, rgb.data(),
                                        c.width() * 3, nullptr));
}

// Draws a page of samples to be judged by eye. The test itself checks no pixels; it fails if the
// file cannot be written or an object is left over.
TEST_F(gdiText, TextSampleForViewing) {
    MemCanvas c(480, 300);
    struct Line {
        const char16_t *face;
        LONG height;
        BYTE quality;
        LONG weight;
        const char16_t *text;
    };
    const Line lines[] = {
        {nullptr, 0, 0, 0,
         u"\u96F7\u30EC\u30FC\u30C0\u30FC \u964D\u6C34\u5F37\u5EA6 12:34 "
         u"(system)"},
        {u"\uFF2D\uFF33 \u30B4\u30B7\u30C3\u30AF", 24, DEFAULT_QUALITY,
         FW_NORMAL, u"\u753B\u50CF\u3092\u53D6\u5F97\u4E2D\u2026 45% iiiWWW"},
        {u"MS UI Gothic", 32, DEFAULT_QUALITY, FW_BOLD,
         u"\u843D\u96F7 \u6771\u4EAC\u90FD Bold"},
        {u"MS UI Gothic", 20, NONANTIALIASED_QUALITY, FW_NORMAL,
         u"\u975E\u30A2\u30F3\u30C1\u30A8\u30A4\u30EA\u30A2\u30B9 mono "
         u"0123456789"},
        {u"MS PGothic", -16, DEFAULT_QUALITY, FW_NORMAL,
         u"\u5C0F\u3055\u3044\u6587\u5B57 The quick brown fox \U0001F600"},
    };
    int y = 4;
    SetBkColor(c.dc(), RGB(230, 240, 255));
    for (const Line &l : lines) {
        // An entry without a face name keeps the system font, so no font is made and none is
        // deleted afterwards.
        HFONT f = l.face ? MakeFont(l.face, l.height, DEFAULT_PITCH, l.quality,
                                    l.weight)
                         : nullptr;
        if (f)
            SelectObject(c.dc(), f);
        std::u16string t(l.text);
        ExtTextOutW(c.dc(), 6, y, 0, nullptr, t.data(),
                    static_cast<UINT>(t.size()), nullptr);
        TEXTMETRICW tm{};
        GetTextMetricsW(c.dc(), &tm);
        // Moves down by the height the font really has, since the requested one can be negative or
        // differ from the result.
        y += tm.tmHeight + 8;
        SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
        if (f)
            DeleteObject(f);
    }
    RECT box{6, y, 474, y + 60};
    HBRUSH frame = CreateSolidBrush(RGB(40, 40, 40));
    SelectObject(c.dc(), frame);
    Rectangle(c.dc(), box.left, box.top, box.right, box.bottom);
    SelectObject(c.dc(), GetStockObject(WHITE_BRUSH));
    DeleteObject(frame);
    SetBkMode(c.dc(), TRANSPARENT);
    SetTextColor(c.dc(), RGB(255, 255, 0));
    DrawTextW(c.dc(), u"\u4E2D\u592E\u63C3\u3048 DT_CENTER", -1, &box,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    std::filesystem::create_directories(VD_TEST_OUTPUT_DIR);
    WritePng(c, std::string(VD_TEST_OUTPUT_DIR) + "/gdi_text_sample.png");
}

// ---- text recorded on surfaces ----

constexpr int kTwinW = 480, kTwinH = 90;
// Unlike the white text background and the usual text colours, so any pixel that differs from it
// was drawn on. The damage checks depend on this.
constexpr COLORREF kPaper = RGB(0xD8, 0xDC, 0xE4);

// Widens byte by byte, which is right for ASCII such as digits but not for other UTF-8 text.
std::u16string U16(const std::string &s) {
    return std::u16string(s.begin(), s.end());
}
// The program's progress lines: the image's, and the page's with its
// trailing spaces.
std::u16string ImageStatus(long n) {
    return u"\u753B\u50CFDL\u4E2D " + U16(std::to_string(n)) +
           u" / 10000000 byte";
}
std::u16string PageStatus(long n) {
    // In opaque mode the five trailing spaces have cells too, and these paint over what a slightly
    // longer earlier line left behind.
    return u"HTML DL\u4E2D " + U16(std::to_string(n)) + u" byte     ";
}

// The same drawing through a surface DC on the test's pixels (text
// recorded, rendered later) and through a memory DC (drawn at once), with
// the same clip. The surface DC's logical (x, y) is the memory DC's
// (x + dx, y + dy).
class Twin {
  public:
    // The clip is in surface pixels, and dx and dy give the surface DC's origin. Both pixel stores
    // start with the same paper colour, so any later difference comes from drawing.
    explicit Twin(std::vector<RECT> clip = {RECT{0, 0, kTwinW, kTwinH}},
                  int dx = 0, int dy = 0)
        : screen_(kTwinW, kTwinH, 0xff000000u | Rgb(kPaper)),
          mem_(kTwinW, kTwinH, kPaper), dx_(dx), dy_(dy) {
        surface_ = vd::gdi::CreateSurfaceDC(screen_.surface(), dx, dy, clip);
        ClipMemory(clip);
    }
    // Ends the DC while the pixels still exist, because ending it renders the text it recorded
    // into them. The body of a destructor runs before the members are destroyed.
    ~Twin() { EndSurface(); }
    Twin(const Twin &) = delete;
    Twin &operator=(const Twin &) = delete;

    HDC surface() const { return surface_; }
    HDC memory() const { return mem_.dc(); }
    // Another window's DC on the same pixels, and the memory DC clipped
    // the same way.
    HDC OtherSurface(const std::vector<RECT> &clip) {
        // Leaves the memory DC with this clip, so the caller has to set it back with ClipMemory
        // before drawing on the first pair again. The caller also has to destroy the DC returned.
        ClipMemory(clip);
        return vd::gdi::CreateSurfaceDC(screen_.surface(), dx_, dy_, clip);
    }
    // Joins the rectangles into one region and selects it, which replaces the earlier clip. The DC
    // keeps a copy of the region, so the handle can be deleted at once. The memory DC has its
    // origin at (0, 0), so surface pixels fit it unchanged.
    void ClipMemory(const std::vector<RECT> &clip) {
        HRGN all = CreateRectRgn(0, 0, 0, 0);
        for (const RECT &r : clip) {
            HRGN part = CreateRectRgnIndirect(&r);
            CombineRgn(all, all, part, RGN_OR);
            DeleteObject(part);
        }
        SelectObject(mem_.dc(), all);
        DeleteObject(all);
    }
    const Screen &screen() const { return screen_; }
    const MemCanvas &reference() const { return mem_; }
    // Clears the handle, so a test can end the DC early and the destructor will not end it again.
    void EndSurface() {
        if (surface_)
            vd::gdi::DestroySurfaceDC(surface_);
        surface_ = nullptr;
    }
    // draw(dc, dx, dy) on both DCs.
    void Draw(const std::function<void(HDC, int, int)> &draw) {
        // The surface DC adds its origin itself and so gets offsets of 0; the memory DC has to be
        // given them. With dx 3 and dy 5, text at (1, 10) lands on pixel (4, 15) in both. A
        // callback that forgets to add its offsets passes with origin 0 and fails with another.
        draw(surface_, 0, 0);
        draw(mem_.dc(), dx_, dy_);
    }
    // Pixels where the surface differs from the memory DC (none is right).
    int Differences() const {
        // Reads both pixel stores directly and does not render pending text, so recorded text has
        // to be flushed before this is called. The first differing place is reported as a failure,
        // and the rest are counted.
        int n = 0;
        for (int y = 0; y < kTwinH; ++y)
            for (int x = 0; x < kTwinW; ++x)
                if (screen_.At(x, y) != mem_.At(x, y)) {
                    if (n == 0)
                        ADD_FAILURE()
                            << "first difference at " << x << "," << y;
                    ++n;
                }
        return n;
    }

  private:
    Screen screen_;
    MemCanvas mem_;
    int dx_, dy_;
    HDC surface_ = nullptr;
};

void Text(HDC dc, int x, int y, const std::u16string &t, UINT options = 0,
          const RECT *rect = nullptr, const int *advances = nullptr) {
    // The assertion leaves just this helper when it fails; the calling test is marked as failed
    // but carries on.
    ASSERT_TRUE(ExtTextOutW(dc, x, y, options, rect, t.data(),
                            static_cast<UINT>(t.size()), advances));
}

RECT Moved(RECT r, int dx, int dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

struct TwinCase {
    const char *name;
    std::vector<RECT> clip;
    int dx, dy;
};

// One long script of drawing, run for a plain surface, a moved origin and a clip with a hole. It
// mixes lines that cover earlier ones, shorter lines, transparent text, clipped and filled
// rectangles, given advances and lined fonts, so the recorded order has to be kept across all of
// them.
TEST_F(gdiDeferred, SurfaceTextLandsExactlyAsIfDrawnAtOnce) {
    const TwinCase cases[] = {
        {"whole surface", {RECT{0, 0, kTwinW, kTwinH}}, 0, 0},
        {"moved origin", {RECT{0, 0, kTwinW, kTwinH}}, 3, 5},
        // A window in front covers (200,30)-(480,45).
        {"clip with a hole",
         {RECT{0, 0, kTwinW, 30}, RECT{0, 30, 200, 45},
          RECT{0, 45, kTwinW, kTwinH}},
         0,
         0},
    };
    LOGFONTW lf{};
    lf.lfHeight = 20;
    lf.lfUnderline = TRUE;
    lf.lfStrikeOut = TRUE;
    HFONT lined = CreateFontIndirectW(&lf);
    for (const TwinCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        Twin twin(tc.clip, tc.dx, tc.dy);
        twin.Draw([&](HDC dc, int dx, int dy) {
            // Adds the offsets of the current DC to the position and the rectangle, so the script
            // below can be written in one set of coordinates.
            auto at = [&](int x, int y, const std::u16string &t,
                          UINT options = 0, const RECT *rect = nullptr,
                          const int *advances = nullptr) {
                RECT moved{};
                if (rect)
                    moved = Moved(*rect, dx, dy);
                Text(dc, x + dx, y + dy, t, options, rect ? &moved : nullptr,
                     advances);
            };
            for (long i = 0; i < 120; ++i)
                at(1, 10, ImageStatus(127 * i));
            // Shorter: the longer line's tail stays.
            at(1, 10, u"\u63A5\u7D9A\u4E2D");
            for (long i = 0; i < 60; ++i)
                at(1, 10, PageStatus(997 * i));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(200, 0, 0));
            at(30, 16, u"\u96F7 overlay");
            SetBkMode(dc, OPAQUE);
            SetTextColor(dc, RGB(0, 0, 0));
            at(400, 70, u"\u7AEF runs off the edges");
            at(-10, -5, u"off the top-left corner");
            const RECT box{0, 44, 160, 70};
            at(4, 46, u"\u67A0 clipped text that runs on",
               ETO_OPAQUE | ETO_CLIPPED, &box);
            const RECT wide{250, 0, 470, 34};
            SetBkColor(dc, RGB(230, 240, 255));
            at(260, 2, u"\u77ED", ETO_OPAQUE, &wide);
            SetBkColor(dc, RGB(255, 255, 255));
            const int advances[] = {40, 40};
            at(300, 40, u"WW", 0, nullptr, advances);
            HGDIOBJ old = SelectObject(dc, lined);
            at(170, 50, u"\u4E0B\u7DDA struck");
            SelectObject(dc, old);
            RECT centred = Moved(RECT{100, 60, 300, 90}, dx, dy);
            DrawTextW(dc, u"Draw&Text centred", -1, &centred,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            for (long i = 0; i < 50; ++i)
                at(1, 10, ImageStatus(50000 + 127 * i));
            // Many separate texts that nothing paints over.
            SetBkMode(dc, TRANSPARENT);
            for (int i = 0; i < 150; ++i)
                at((i * 37) % 440, (i * 13) % 70, U16(std::to_string(i)));
            SetBkMode(dc, OPAQUE);
        });
        // Shows that some text was still waiting at this point. Otherwise the comparison would not
        // have tested late rendering.
        EXPECT_GT(vd::gdi::DeferredTextCount(), 0u);
        vd::gdi::FlushDeferred();
        EXPECT_EQ(vd::gdi::DeferredTextCount(), 0u);
        EXPECT_EQ(twin.Differences(), 0);
    }
    DeleteObject(lined);
}

TEST_F(gdiDeferred, ALaterTextPaintsOverOnlyWithinItsOwnClip) {
    // The clips of a second window: its left 100 columns, a surface without its lower right
    // corner, and one with a gap at rows 20 to 30 from column 150. The second line of text covers
    // the first just where these clips let it.
    const std::vector<RECT> clips[] = {
        {RECT{0, 0, 100, kTwinH}},
        {RECT{0, 0, kTwinW, 60}, RECT{0, 60, 300, kTwinH}},
        {RECT{0, 0, kTwinW, 20}, RECT{0, 20, 150, 30},
         RECT{0, 30, kTwinW, kTwinH}},
    };
    for (const std::vector<RECT> &clip : clips) {
        SCOPED_TRACE(clip.size());
        Twin twin;
        twin.Draw(
            [](HDC dc, int, int) { Text(dc, 1, 10, ImageStatus(123456)); });
        HDC other = twin.OtherSurface(clip);
        // The later line is longer and would cover the first one completely if there were no clip.
        // Dropping the first on that ground would lose the part that still shows outside the
        // second window's clip.
        for (HDC dc : {other, twin.memory()})
            Text(dc, 1, 10, ImageStatus(1234567));
        // Sets the memory DC back to the whole area, since the next text goes through the first
        // surface DC, which has no such limit.
        twin.ClipMemory({RECT{0, 0, kTwinW, kTwinH}});
        twin.Draw([](HDC dc, int, int) { Text(dc, 40, 50, u"after"); });
        EXPECT_GT(vd::gdi::DeferredTextCount(), 0u);
        vd::gdi::FlushDeferred();
        EXPECT_EQ(twin.Differences(), 0);
        vd::gdi::DestroySurfaceDC(other);
    }
}

struct BetweenCase {
    const char *name;
    // Draws over the tail of the long line, logical x 120..260.
    std::function<void(HDC dc, int dx, int dy, HDC pattern)> draw;
};

TEST_F(gdiDeferred, OtherDrawingKeepsItsPlaceBetweenTexts) {
    MemCanvas pattern(70, 60);
    PaintPattern(pattern);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    // Premultiplied pixels: half-transparent green and red, opaque blue and a quarter of white.
    // The three that are not opaque mix with what lies below, so the text must already be there
    // when they are drawn.
    const uint32_t half[] = {0x80008000, 0x80800000, 0xff0000ff, 0x40404040};
    const BetweenCase cases[] = {
        {"FillRect",
         [&](HDC dc, int dx, int dy, HDC) {
             RECT r = Moved(RECT{120, 0, 260, 60}, dx, dy);
             FillRect(dc, &r, red);
         }},
        {"FillRgn",
         [&](HDC dc, int dx, int dy, HDC) {
             HRGN r = CreateRectRgn(120 + dx, 5 + dy, 260 + dx, 50 + dy);
             FillRgn(dc, r, red);
             DeleteObject(r);
         }},
        {"Rectangle",
         [&](HDC dc, int dx, int dy, HDC) {
             Rectangle(dc, 120 + dx, 8 + dy, 260 + dx, 44 + dy);
         }},
        {"SetPixel",
         [&](HDC dc, int dx, int dy, HDC) {
             for (int x = 120; x < 260; ++x)
                 SetPixel(dc, x + dx, 20 + dy, RGB(0, 160, 0));
         }},
        {"BitBlt",
         [&](HDC dc, int dx, int dy, HDC src) {
             BitBlt(dc, 120 + dx, dy, 70, 60, src, 0, 0, SRCCOPY);
         }},
        {"BitBlt BLACKNESS",
         [&](HDC dc, int dx, int dy, HDC) {
             BitBlt(dc, 120 + dx, dy, 140, 60, nullptr, 0, 0, BLACKNESS);
         }},
        {"StretchBlt",
         [&](HDC dc, int dx, int dy, HDC src) {
             StretchBlt(dc, 120 + dx, dy, 140, 60, src, 0, 0, 35, 30, SRCCOPY);
         }},
        {"DrawPixels",
         [&](HDC dc, int dx, int dy, HDC) {
             for (int y = 10; y < 40; ++y)
                 vd::gdi::DrawPixels(dc, 120 + dx, y + dy, 4, 1, half, 4);
         }},
        // The surface is its own source: the copy shows the long line.
        {"BitBlt within the surface",
         [&](HDC dc, int dx, int dy, HDC) {
             // Copies from where the long line was recorded to another part of the same surface.
             // The line has to be rendered before the copy, or the copy would show bare paper.
             BitBlt(dc, 200 + dx, 50 + dy, 150, 28, dc, 1 + dx, 10 + dy,
                    SRCCOPY);
         }},
    };
    for (const BetweenCase &bc : cases) {
        SCOPED_TRACE(bc.name);
        Twin twin;
        twin.Draw([&](HDC dc, int dx, int dy) {
            // The long line comes first, then the other drawing, then a short line. If the long
            // line were rendered too late it would lie over the drawing, and the short line covers
            // too little to hide that.
            Text(dc, 1 + dx, 10 + dy, ImageStatus(1234567));
            bc.draw(dc, dx, dy, pattern.dc());
            // Too short to paint over the long line.
            Text(dc, 1 + dx, 10 + dy, u"\u63A5\u7D9A\u4E2D");
        });
        vd::gdi::FlushDeferred();
        EXPECT_EQ(twin.Differences(), 0);
    }
    DeleteObject(red);
}

struct ReadCase {
    const char *name;
    // Reads the surface (or ends it); true when what it read matched.
    std::function<bool(Twin &)> read;
};

TEST_F(gdiDeferred, ReadingOrEndingTheSurfaceRendersItsText) {
    // Copies the surface and the memory DC onto canvases of their own and compares them. Nothing
    // is flushed beforehand, so the copy itself has to bring out the recorded text.
    auto sameCopies = [](Twin &t, int scale) {
        MemCanvas a(kTwinW * scale, kTwinH * scale),
            b(kTwinW * scale, kTwinH * scale);
        StretchBlt(a.dc(), 0, 0, kTwinW * scale, kTwinH * scale, t.surface(), 0,
                   0, kTwinW, kTwinH, SRCCOPY);
        StretchBlt(b.dc(), 0, 0, kTwinW * scale, kTwinH * scale, t.memory(), 0,
                   0, kTwinW, kTwinH, SRCCOPY);
        return a.Snapshot() == b.Snapshot();
    };
    const ReadCase cases[] = {
        {"GetPixel",
         [](Twin &t) {
             for (int y = 0; y < kTwinH; ++y)
                 for (int x = 0; x < kTwinW; ++x)
                     if (GetPixel(t.surface(), x, y) !=
                         GetPixel(t.memory(), x, y))
                         return false;
             return true;
         }},
        {"BitBlt from the surface", [&](Twin &t) { return sameCopies(t, 1); }},
        {"StretchBlt from the surface",
         [&](Twin &t) { return sameCopies(t, 2); }},
        {"the DC ends",
         [](Twin &t) {
             // The pixels are compared after the DC is gone, so ending it must have rendered the
             // text.
             t.EndSurface();
             return t.Differences() == 0;
         }},
        {"Shutdown",
         [](Twin &t) {
             // Shutdown happens while the surface DC still exists. It must render the pending
             // text, and the Twin ends the DC afterwards.
             vd::gdi::Shutdown();
             return t.Differences() == 0;
         }},
    };
    for (const ReadCase &rc : cases) {
        SCOPED_TRACE(rc.name);
        Twin twin;
        twin.Draw([](HDC dc, int, int) { Text(dc, 1, 10, ImageStatus(8128)); });
        // Recorded, not drawn yet.
        EXPECT_EQ(vd::gdi::DeferredTextCount(), 1u);
        // The point lies inside the text's cells, which start at (1, 10). Drawn opaquely it would
        // no longer be paper, so this colour proves that nothing has been rendered yet.
        EXPECT_EQ(twin.screen().At(5, 20), Rgb(kPaper));
        EXPECT_TRUE(rc.read(twin));
        EXPECT_EQ(vd::gdi::DeferredTextCount(), 0u);
    }
}

TEST_F(gdiDeferred, TextKeepsItsFontWhenTheFontIsDeletedBeforeRendering) {
    Twin twin;
    twin.Draw([](HDC dc, int, int) {
        HFONT big =
            MakeFont(u"MS Gothic", 36, FIXED_PITCH, DEFAULT_QUALITY, FW_BOLD);
        HGDIOBJ old = SelectObject(dc, big);
        Text(dc, 4, 2, u"\u96F7\u96E8 Bold 36");
        SelectObject(dc, old);
        // Deletion must succeed because the font is no longer selected, even though recorded text
        // still needs it. The recorded text has to keep what it needs by itself.
        EXPECT_TRUE(DeleteObject(big));
        // Another font made meanwhile takes the place of nothing.
        HFONT small = MakeFont(u"MS UI Gothic", 14);
        old = SelectObject(dc, small);
        Text(dc, 300, 60, u"small");
        SelectObject(dc, old);
        DeleteObject(small);
    });
    vd::gdi::FlushDeferred();
    EXPECT_EQ(twin.Differences(), 0);
}

TEST_F(gdiDeferred, ProgressLinesKeepOnePendingText) {
    const std::function<std::u16string(long)> lines[] = {ImageStatus,
                                                         PageStatus};
    for (const auto &line : lines) {
        Twin twin;
        size_t most = 0;
        // Each opaque line covers the one before, so the older one can be dropped instead of being
        // kept. If none were dropped, 100,000 texts would pile up here.
        for (long i = 0; i < 100000; ++i) {
            Text(twin.surface(), 1, 10, line(127 * i));
            most = std::max(most, vd::gdi::DeferredTextCount());
        }
        // Room for two, the line just added and the one it replaces. The memory DC gets the last
        // line alone, which is a fair comparison because the number grows and the last line covers
        // the earlier ones.
        EXPECT_LE(most, 2u);
        // The latest line is what shows.
        Text(twin.memory(), 1, 10, line(127 * 99999));
        vd::gdi::FlushDeferred();
        EXPECT_EQ(twin.Differences(), 0);
    }
}

struct SequenceCase {
    const char *name;
    std::vector<std::u16string> lines; // drawn in turn at one place
};

// The surrogate case matters because U+20B9F and U+20BB7 both start with the unit 0xD842 and
// differ in the second. A comparison by single units would find the shared start ending in the
// middle of a character. One of its lines has the first unit on its own.
TEST_F(gdiDeferred, TextsLikeTheLastOneLandExactly) {
    // Each line is measured from the one before where they share their
    // start and end; whatever the change, the pixels are those of drawing
    // every line at once, and the damage reported covers them.
    const SequenceCase cases[] = {
        {"the number grows a digit",
         {ImageStatus(9871), ImageStatus(9998), ImageStatus(10125),
          ImageStatus(99999), ImageStatus(100126)}},
        {"the number shrinks", {ImageStatus(100126), ImageStatus(99)}},
        {"only the end changes", {u"abc", u"abcd", u"abcW", u"abc"}},
        {"only the start changes", {u"1 byte", u"22 byte", u"W byte"}},
        {"the same line again", {ImageStatus(5), ImageStatus(5)}},
        {"a wide glyph in the middle",
         {u"12 / 34", u"1\u96F7 / 34", u"1i / 34", u"1W / 34"}},
        {"surrogate pairs where they differ",
         {u"a\U00020B9F b", u"a\U00020BB7 b", u"a\U00020BB7\U00020B9F b",
          u"a\xD842 b", u"a\U00020B9F b"}},
        {"nothing shared", {u"abc", u"XYZ", u"", u"\u63A5\u7D9A\u4E2D"}},
    };
    // In transparent mode the lines pile up and the earlier ones stay visible, so none may be
    // dropped. In opaque mode a line hides whatever its cells cover.
    for (int mode : {OPAQUE, TRANSPARENT})
        for (const SequenceCase &sc : cases) {
            SCOPED_TRACE(sc.name);
            SCOPED_TRACE(mode == OPAQUE ? "opaque" : "transparent");
            std::vector<RECT> damage;
            // The hook holds a reference to the vector of this round, and it is removed after the
            // flush, before the round ends.
            vd::gdi::SetDamageHook([&](const RECT &r) { damage.push_back(r); });
            Twin twin({RECT{0, 0, 300, kTwinH}}, 4, 6);
            twin.Draw([&](HDC dc, int dx, int dy) {
                SetBkMode(dc, mode);
                for (const std::u16string &line : sc.lines)
                    Text(dc, 1 + dx, 10 + dy, line);
                SetBkMode(dc, OPAQUE);
            });
            vd::gdi::FlushDeferred();
            vd::gdi::SetDamageHook(nullptr);
            EXPECT_EQ(twin.Differences(), 0);
            for (int y = 0; y < kTwinH; ++y)
                for (int x = 0; x < kTwinW; ++x) {
                    // A pixel that is still paper needs no report. All others must lie in at least
                    // one reported rectangle; reporting more than was drawn is not counted against
                    // the code here.
                    if (twin.screen().At(x, y) == Rgb(kPaper))
                        continue;
                    bool inside = false;
                    for (const RECT &r : damage)
                        inside = inside || (x >= r.left && x < r.right &&
                                            y >= r.top && y < r.bottom);
                    ASSERT_TRUE(inside) << x << "," << y;
                }
        }
    // A change of colour, mode or font between lines is not a like line.
    Twin twin;
    // Colour, mode and font change one after the other on an unmoved line whose digits change.
    // Measurements taken from the line before would be wrong after the font change, and its
    // colours or mode after the others.
    twin.Draw([](HDC dc, int, int) {
        Text(dc, 1, 10, ImageStatus(1000));
        SetTextColor(dc, RGB(200, 0, 0));
        Text(dc, 1, 10, ImageStatus(1127));
        SetBkMode(dc, TRANSPARENT);
        Text(dc, 1, 10, ImageStatus(1254));
        SetBkMode(dc, OPAQUE);
        HFONT big = MakeFont(u"MS Gothic", 30, FIXED_PITCH);
        HGDIOBJ old = SelectObject(dc, big);
        Text(dc, 1, 10, ImageStatus(1381));
        SelectObject(dc, old);
        DeleteObject(big);
        Text(dc, 1, 10, ImageStatus(1508));
    });
    vd::gdi::FlushDeferred();
    EXPECT_EQ(twin.Differences(), 0);
}

struct ChangeCase {
    const char *name;
    // Added to the x of the lines after the change. It is 1 in the position case, so those lines
    // no longer start where the earlier ones did.
    int shift; // moves the later lines right
    std::function<void(HDC dc, int dx, int dy)> change;
};

TEST_F(gdiDeferred, AChangeBetweenLikeLinesIsHonoured) {
    // Lines that differ in their digits only, as a progress line's do, with
    // something changed between them: every line lands as if drawn at once,
    // and the damage reported covers all it drew.
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    LOGFONTW lf{};
    lf.lfHeight = 18;
    lf.lfUnderline = TRUE;
    lf.lfPitchAndFamily = FIXED_PITCH;
    // Nine characters without the end mark; the structure was zeroed, so the name is still
    // terminated.
    std::copy_n(u"MS Gothic", 9, lf.lfFaceName);
    HFONT underlined = CreateFontIndirectW(&lf);
    HFONT small = MakeFont(u"MS Gothic", 12, FIXED_PITCH);
    auto select = [](HDC dc, HGDIOBJ o) { SelectObject(dc, o); };
    const ChangeCase cases[] = {
        {"text colour", 0,
         [](HDC dc, int, int) { SetTextColor(dc, RGB(200, 0, 0)); }},
        {"background colour", 0,
         [](HDC dc, int, int) { SetBkColor(dc, RGB(0, 0, 200)); }},
        {"background mode", 0,
         [](HDC dc, int, int) { SetBkMode(dc, TRANSPARENT); }},
        {"font", 0, [&](HDC dc, int, int) { select(dc, small); }},
        {"underlined font", 0,
         [&](HDC dc, int, int) { select(dc, underlined); }},
        {"position", 1, [](HDC, int, int) {}},
        {"clip", 0,
         [](HDC dc, int dx, int dy) {
             // Selecting a region narrows the clip to columns 30 to 74 for the later lines, so
             // they cover the earlier line in the middle and leave its ends showing.
             HRGN r = CreateRectRgn(30 + dx, dy, 75 + dx, 22 + dy);
             SelectObject(dc, r);
             DeleteObject(r);
         }},
        {"a fill over part of it", 0,
         [&](HDC dc, int dx, int dy) {
             // The fill lies across the middle of the line. The next line must land on top of it,
             // and the fill must not vanish along with the earlier line.
             RECT r = Moved(RECT{40, 12, 70, 30}, dx, dy);
             FillRect(dc, &r, red);
         }},
    };
    for (const ChangeCase &cc : cases) {
        SCOPED_TRACE(cc.name);
        std::vector<RECT> damage;
        vd::gdi::SetDamageHook([&](const RECT &r) { damage.push_back(r); });
        Twin twin({RECT{0, 0, 300, kTwinH}}, 4, 6);
        twin.Draw([&](HDC dc, int dx, int dy) {
            // Remembered so that the font can be put back after the lines; the test's own fonts
            // could not be deleted while selected.
            HGDIOBJ font = GetCurrentObject(dc, OBJ_FONT);
            Text(dc, 1 + dx, 10 + dy, ImageStatus(1000));
            Text(dc, 1 + dx, 10 + dy, ImageStatus(1127));
            cc.change(dc, dx, dy);
            // Two lines follow the change. The first must not reuse anything the change made
            // invalid, and the second is again like the line before it, but under the new state.
            Text(dc, 1 + cc.shift + dx, 10 + dy, ImageStatus(1254));
            Text(dc, 1 + cc.shift + dx, 10 + dy, ImageStatus(1381));
            SelectObject(dc, font);
        });
        vd::gdi::FlushDeferred();
        vd::gdi::SetDamageHook(nullptr);
        EXPECT_EQ(twin.Differences(), 0);
        for (int y = 0; y < kTwinH; ++y)
            for (int x = 0; x < kTwinW; ++x) {
                if (twin.screen().At(x, y) == Rgb(kPaper))
                    continue;
                bool inside = false;
                for (const RECT &r : damage)
                    inside = inside || (x >= r.left && x < r.right &&
                                        y >= r.top && y < r.bottom);
                ASSERT_TRUE(inside) << x << "," << y;
            }
    }
    DeleteObject(small);
    DeleteObject(underlined);
    DeleteObject(red);
}

TEST_F(gdiDeferred, RecordedTextReportsItsDamageAtOnce) {
    std::vector<RECT> damage;
    vd::gdi::SetDamageHook([&](const RECT &r) { damage.push_back(r); });
    Twin twin({RECT{0, 0, 300, kTwinH}}, 10, 20);
    const std::u16string line = ImageStatus(4064);
    Text(twin.surface(), 1, 10, line);
    // The damage is reported when the text is recorded, while the count on the next line shows
    // that it has not been rendered.
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(vd::gdi::DeferredTextCount(), 1u);
    // Wholly outside the clip: nothing recorded, nothing reported.
    Text(twin.surface(), 400, 10, line);
    // The text starts at 400 + 10 = 410, beyond the clip's right edge at 300, so neither number
    // may change.
    EXPECT_EQ(damage.size(), 1u);
    EXPECT_EQ(vd::gdi::DeferredTextCount(), 1u);
    vd::gdi::FlushDeferred();
    vd::gdi::SetDamageHook(nullptr);
    const RECT d = damage[0];
    SIZE ext{};
    GetTextExtentPoint32W(twin.surface(), line.data(),
                          static_cast<int>(line.size()), &ext);
    // The cells (surface pixels), cut at the clip's right edge.
    EXPECT_LE(d.left, 11);
    EXPECT_LE(d.top, 30);
    EXPECT_GE(d.right, std::min<LONG>(11 + ext.cx, 300));
    EXPECT_GE(d.bottom, 30 + ext.cy);
    EXPECT_LE(d.right, 300);
    int changed = 0;
    for (int y = 0; y < kTwinH; ++y)
        for (int x = 0; x < kTwinW; ++x)
            if (twin.screen().At(x, y) != Rgb(kPaper)) {
                ++changed;
                ASSERT_TRUE(x >= d.left && x < d.right && y >= d.top &&
                            y < d.bottom)
                    << x << "," << y;
            }
    // Makes sure the flush drew something; with no changed pixel the check inside the loop would
    // have nothing to look at.
    EXPECT_GT(changed, 0);
}

} // namespace
