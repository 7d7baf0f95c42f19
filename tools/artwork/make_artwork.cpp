// Draws Veldrun's artwork and writes the files that res/veldrun.rc compiles
// in: the product-button faces (two per product, at the size res/resource.h
// gives; the first product's up face at 24 bits, the others with a 256-colour
// palette) and the program icon
// (64 x 64 and 32 x 32, 8 bits per pixel with AND masks); and the desktop's
// icons, the same drawing as PNG with an alpha channel at 16 to 256 pixels
// (icons/veldrun-<size>.png) and as SVG (icons/veldrun.svg).
//
//   make_artwork <output directory>
//
// Letters come from the platform's own GDI and its Japanese faces;
// pictograms are signed-distance shapes, supersampled. The output depends
// only on the installed fonts: the same fonts give the same bytes.
#include <windows.h>

#include "../../res/resource.h"
#include "imaging.h"
#include "internal/gdi_bridge.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int kButtonWidth = BUTTON_FACE_WIDTH;
constexpr int kButtonHeight = BUTTON_BITMAP_HEIGHT;
// The button control copies only the face's rows, the bitmap's last is never
// shown.
constexpr int kShownRows = BUTTON_FACE_HEIGHT;
constexpr double kPi = 3.14159265358979323846;

using imaging::Bytes;
using imaging::Capsule;
using imaging::Image;
using imaging::Mask;
using imaging::Mix;
using imaging::Nearest;
using imaging::Pt;
using imaging::Rgb;
using imaging::Rgb8;
using imaging::ToColorRef;
using imaging::ToRgb8;

// ---- Images ----------------------------------------------------------------

// Lays `colour` over the image through the mask placed at (x0, y0).
void Paint(Image &img, const Mask &m, int x0, int y0, Rgb colour,
           double opacity = 1.0) {
    imaging::Overlay(m, x0, y0, img.width, img.height, opacity,
                     [&](int x, int y, double t) {
                         img.At(x, y) = Mix(img.At(x, y), colour, t);
                     });
}

// ---- GDI: gradient tiles and letters ----------------------------------------

void FillRow(HDC dc, int left, int top, int right, int bottom, Rgb colour) {
    HBRUSH brush = CreateSolidBrush(ToColorRef(colour));
    RECT r = {left, top, right, bottom};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

struct Tile {
    Rgb top, bottom;  // the gradient's ends
    Rgb light, shade; // the bevel: top and left edges, bottom and right edges
};

// A button tile: a vertical gradient drawn one row at a time, with a one-pixel
// bevel inside the rows the control shows.
Image DrawTile(const Tile &t) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateBitmap(kButtonWidth, kButtonHeight, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    for (int y = 0; y < kButtonHeight; ++y) {
        double f = std::min(1.0, double(y) / (kShownRows - 1));
        FillRow(dc, 0, y, kButtonWidth, y + 1, Mix(t.top, t.bottom, f));
    }
    FillRow(dc, 0, 0, kButtonWidth, 1, t.light);
    FillRow(dc, 0, 0, 1, kShownRows, t.light);
    FillRow(dc, 0, kShownRows - 1, kButtonWidth, kShownRows, t.shade);
    FillRow(dc, kButtonWidth - 1, 1, kButtonWidth, kShownRows, t.shade);
    Image img = imaging::ReadBack(bmp);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    return img;
}

struct Font {
    const char16_t *face;
    int cell; // lfHeight: cell height in pixels
    bool bold;
};

// The ink of a text, cropped to the pixels it covers.
Mask TextMask(const std::u16string &text, const Font &font) {
    const imaging::TextInk t = imaging::RenderText(
        text, {font.face, font.cell, font.bold, FIXED_PITCH | FF_MODERN});
    const Mask &ink = t.ink;
    int left = ink.width, top = ink.height, right = -1, bottom = -1;
    for (int y = 0; y < ink.height; ++y) {
        for (int x = 0; x < ink.width; ++x) {
            if (ink.At(x, y) > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        std::fprintf(stderr, "make_artwork: no ink for a text\n");
        return Mask(0, 0);
    }
    Mask m(right - left + 1, bottom - top + 1);
    for (int y = 0; y < m.height; ++y) {
        for (int x = 0; x < m.width; ++x) {
            m.At(x, y) = ink.At(left + x, top + y);
        }
    }
    return m;
}

// ---- Shapes ----------------------------------------------------------------

// Signed distance in pixels, negative inside.
using Sdf = std::function<double(double x, double y)>;

double Circle(double x, double y, double cx, double cy, double r) {
    return std::hypot(x - cx, y - cy) - r;
}

double RoundBox(double x, double y, double x0, double y0, double x1, double y1,
                double r) {
    double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    double qx = std::abs(x - cx) - ((x1 - x0) / 2 - r);
    double qy = std::abs(y - cy) - ((y1 - y0) / 2 - r);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) +
           std::min(std::max(qx, qy), 0.0) - r;
}

double Polygon(double x, double y, const std::vector<Pt> &v) {
    double d = std::numeric_limits<double>::max();
    double s = 1;
    for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
        double ex = v[j].x - v[i].x, ey = v[j].y - v[i].y;
        double wx = x - v[i].x, wy = y - v[i].y;
        double t =
            std::clamp((wx * ex + wy * ey) / (ex * ex + ey * ey), 0.0, 1.0);
        double bx = wx - ex * t, by = wy - ey * t;
        d = std::min(d, bx * bx + by * by);
        bool c1 = y >= v[i].y, c2 = y<v[j].y, c3 = ex * wy> ey * wx;
        if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) {
            s = -s;
        }
    }
    return s * std::sqrt(d);
}

// A square of side `s` at (x, y), in pixels; shapes are drawn in its unit
// coordinates.
struct Box {
    double x, y, s;
};

Sdf InBox(Box b, std::function<double(double, double)> unit) {
    return [b, unit](double x, double y) {
        return unit((x - b.x) / b.s, (y - b.y) / b.s) * b.s;
    };
}

Sdf Umbrella(Box b) {
    return InBox(b, [](double u, double v) {
        // Canopy: the upper half of a disc with a scalloped hem.
        const double cy = 0.50, r = 0.47;
        double canopy = std::max(Circle(u, v, 0.5, cy, r), v - cy);
        for (double sx : {0.5 - 2 * r / 3, 0.5, 0.5 + 2 * r / 3}) {
            canopy = std::max(canopy, -Circle(u, v, sx, cy + 0.04, r / 3));
        }
        double tip = Capsule(u, v, {0.5, 0.0}, {0.5, 0.06}, 0.035);
        double shaft = Capsule(u, v, {0.5, 0.40}, {0.5, 0.84}, 0.045);
        // The hook of the handle: the lower half of a ring, capped.
        const double hx = 0.385, hy = 0.84, hr = 0.115, half = 0.045;
        double ring = std::abs(std::hypot(u - hx, v - hy) - hr) - half;
        double hook = std::max(ring, hy - v);
        hook = std::min(hook, Circle(u, v, hx - hr, hy, half));
        return std::min({canopy, tip, shaft, hook});
    });
}

// A lightning bolt filling the box's height.
const std::vector<Pt> kBoltPoints = {
    {0.56, 0.00}, {0.20, 0.54}, {0.45, 0.54}, {0.32, 1.00},
    {0.82, 0.38}, {0.56, 0.38}, {0.76, 0.00},
};

double BoltUnit(double u, double v) {
    return Polygon(u, v, kBoltPoints);
}

Sdf Bolt(Box b) {
    return InBox(b, BoltUnit);
}

// A cloud filling the box's width, between about 0.12 and 0.76 of its
// height: three discs on a rounded base.
struct Disc {
    double u, v, r;
};
constexpr Disc kCloudDiscs[] = {
    {0.29, 0.53, 0.21}, {0.53, 0.39, 0.27}, {0.76, 0.54, 0.20}};
constexpr double kCloudBase[] = {0.08, 0.46, 0.96, 0.76, 0.15};

double CloudUnit(double u, double v) {
    const Disc *d = kCloudDiscs;
    const double *b = kCloudBase;
    return std::min({Circle(u, v, d[0].u, d[0].v, d[0].r),
                     Circle(u, v, d[1].u, d[1].v, d[1].r),
                     Circle(u, v, d[2].u, d[2].v, d[2].r),
                     RoundBox(u, v, b[0], b[1], b[2], b[3], b[4])});
}

Sdf Cloud(Box b) {
    return InBox(b, CloudUnit);
}

// `front` over `back`, with a gap of `gap` pixels cut around `front` so the
// two read as separate shapes in one colour.
Sdf Over(Sdf back, Sdf front, double gap) {
    return [back, front, gap](double x, double y) {
        double f = front(x, y);
        return std::min(std::max(back(x, y), gap - f), f);
    };
}

// A field sampled `ss` x `ss` times per pixel and averaged.
Mask Sample(int w, int h, const std::function<double(double, double)> &field,
            int ss = 5) {
    Mask m(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int j = 0; j < ss; ++j) {
                for (int i = 0; i < ss; ++i) {
                    sum += field(x + (i + 0.5) / ss, y + (j + 0.5) / ss);
                }
            }
            m.At(x, y) = float(sum / (ss * ss));
        }
    }
    return m;
}

Mask Fill(int w, int h, const Sdf &sdf) {
    return Sample(
        w, h, [&sdf](double x, double y) { return sdf(x, y) < 0 ? 1.0 : 0.0; });
}

// ---- Files -----------------------------------------------------------------

Bytes Bmp24(Image &img) {
    Bytes pixels;
    for (int y = img.height - 1; y >= 0; --y) {
        for (int x = 0; x < img.width; ++x) {
            Rgb8 c = ToRgb8(img.At(x, y));
            pixels.U8(c[2]);
            pixels.U8(c[1]);
            pixels.U8(c[0]);
        }
        pixels.PadTo4();
    }
    Bytes info;
    imaging::InfoHeader(info, img.width, img.height, 24,
                        uint32_t(pixels.Size()), 0);
    return imaging::BitmapFile(info, pixels, uint32_t(14 + info.Size()));
}

Bytes Bmp8(Image &img) {
    std::vector<Rgb8> colours;
    for (const Rgb &c : img.px) {
        colours.push_back(ToRgb8(c));
    }
    std::vector<Rgb8> palette = imaging::MakePalette(colours, 256);
    Bytes pixels;
    for (int y = img.height - 1; y >= 0; --y) {
        for (int x = 0; x < img.width; ++x) {
            pixels.U8(Nearest(palette, ToRgb8(img.At(x, y))));
        }
        pixels.PadTo4();
    }
    Bytes info;
    imaging::InfoHeader(info, img.width, img.height, 8, uint32_t(pixels.Size()),
                        256);
    imaging::PaletteEntries(info, palette);
    return imaging::BitmapFile(info, pixels, uint32_t(14 + info.Size()));
}

// One icon image as RT_ICON stores it: the header (height doubled), the
// palette, the colour pixels and the AND mask (set = transparent). Palette
// entry 0 is black, the colour behind every transparent pixel.
Bytes IconImage(Image &img, const std::vector<bool> &opaque) {
    const int size = img.width;
    std::vector<Rgb8> colours;
    for (size_t i = 0; i < img.px.size(); ++i) {
        if (opaque[i]) {
            colours.push_back(ToRgb8(img.px[i]));
        }
    }
    std::vector<Rgb8> palette = {{0, 0, 0}};
    for (const Rgb8 &c : imaging::MakePalette(colours, 255)) {
        palette.push_back(c);
    }
    Bytes xorBits, andBits;
    for (int y = size - 1; y >= 0; --y) {
        std::vector<uint8_t> maskRow(imaging::RowBytes(size, 1), 0);
        for (int x = 0; x < size; ++x) {
            size_t i = size_t(y) * size + x;
            if (opaque[i]) {
                xorBits.U8(Nearest(palette, ToRgb8(img.px[i])));
            } else {
                xorBits.U8(0);
                maskRow[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            }
        }
        xorBits.PadTo4();
        for (uint8_t b : maskRow) {
            andBits.U8(b);
        }
    }
    Bytes out;
    imaging::InfoHeader(out, size, size * 2, 8,
                        uint32_t(xorBits.Size() + andBits.Size()), 256);
    imaging::PaletteEntries(out, palette);
    out.Append(xorBits);
    out.Append(andBits);
    return out;
}

Bytes IconFile(const std::vector<std::pair<int, Bytes>> &images) {
    Bytes out;
    out.U16(0);
    out.U16(1); // an icon
    out.U16(uint32_t(images.size()));
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (const auto &[size, data] : images) {
        out.U8(uint32_t(size));
        out.U8(uint32_t(size));
        out.U8(0); // 256 colours
        out.U8(0);
        out.U16(1);
        out.U16(8);
        out.U32(uint32_t(data.Size()));
        out.U32(offset);
        offset += uint32_t(data.Size());
    }
    for (const auto &[size, data] : images) {
        out.Append(data);
    }
    return out;
}

bool Write(const std::string &path, const Bytes &bytes) {
    return imaging::WriteFile(path, bytes, "make_artwork");
}

// An RGBA PNG: the picture with its coverage as alpha. No time or text
// chunks, so the same drawing gives the same bytes.
bool WritePng(const std::string &path, Image &img,
              const std::vector<float> &cover) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                              nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    Bytes out;
    std::vector<png_byte> row(size_t(img.width) * 4);
    bool ok = png && info && !setjmp(png_jmpbuf(png));
    if (ok) {
        png_set_write_fn(
            png, &out,
            [](png_structp p, png_bytep data, size_t n) {
                Bytes *to = static_cast<Bytes *>(png_get_io_ptr(p));
                for (size_t i = 0; i < n; ++i) {
                    to->U8(data[i]);
                }
            },
            nullptr);
        png_set_IHDR(png, info, uint32_t(img.width), uint32_t(img.height), 8,
                     PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) {
                Rgb8 c = ToRgb8(img.At(x, y));
                png_byte *p = &row[size_t(x) * 4];
                p[0] = c[0];
                p[1] = c[1];
                p[2] = c[2];
                p[3] =
                    imaging::Channel(cover[size_t(y) * img.width + x] * 255.0);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    if (!ok) {
        std::fprintf(stderr, "make_artwork: cannot encode %s\n", path.c_str());
        return false;
    }
    return Write(path, out);
}

// ---- The product buttons ---------------------------------------------------

const char16_t kGothic[] = u"ＭＳ ゴシック";
const char16_t kUiGothic[] = u"MS UI Gothic";

enum class Pictogram { Umbrella, CloudBolt, Bolt, SmallCloudBolt };

struct Button {
    const char *stem; // file name without "_up.bmp" / "_down.bmp"
    std::u16string caption;
    std::u16string english;
    Pictogram pictogram;
};

struct Look {
    Tile tile;
    Rgb ink;     // caption, "情報" and pictogram
    Rgb shadow;  // under the ink, one pixel down and right
    Rgb english; // the English line
};

// Up: mid blue at the top (under the white caption) to light blue at the
// bottom (under the dark English line). Down: the same, darker, bevel turned.
const Look kUp = {
    {{40, 104, 200}, {150, 200, 246}, {170, 210, 250}, {20, 60, 130}},
    {255, 255, 255},
    {10, 40, 110},
    {8, 34, 104}};
const Look kDown = {
    {{16, 46, 112}, {80, 124, 186}, {10, 30, 80}, {110, 150, 205}},
    {176, 176, 176},
    {6, 20, 60},
    {6, 24, 74}};

// Where a face's parts stand, from its size: the pictogram in a column at
// the left, the caption and "情報" centred in the rest less a margin, the
// English line centred across the foot. A caption too long for its column
// takes the whole width, with the pictogram and "情報" in the row below.
constexpr int kTextLeft = kButtonWidth * 2 / 5;
constexpr int kTextRight = kButtonWidth - 2;
constexpr int kEnglishBottom = kShownRows - 7;
// The pictograms' squares fill the column less a margin on each side.
constexpr double kPictogramSide = kTextLeft - 6;

Sdf PictogramShape(Pictogram p, int dx, int dy) {
    switch (p) {
    case Pictogram::Umbrella:
        return Umbrella({5.0 + dx, 9.0 + dy, kPictogramSide - 2});
    case Pictogram::CloudBolt:
        return Over(Cloud({4.0 + dx, 3.0 + dy, kPictogramSide}),
                    Bolt({13.0 + dx, 27.0 + dy, kTextLeft / 2}), 2.0);
    case Pictogram::Bolt:
        return Bolt({5.0 + dx, 7.0 + dy, kPictogramSide});
    case Pictogram::SmallCloudBolt:
        return Over(Cloud({6.0 + dx, 25.0 + dy, kPictogramSide - 12}),
                    Bolt({18.0 + dx, 36.0 + dy, kPictogramSide - 12}), 1.6);
    }
    return Bolt({0, 0, 1});
}

// Draws the ink of a mask with its shadow.
void Ink(Image &img, const Mask &m, int x, int y, const Look &look) {
    Paint(img, m, x + 1, y + 1, look.shadow, 0.7);
    Paint(img, m, x, y, look.ink);
}

int CentreIn(int left, int right, const Mask &m) {
    return left + (right - left - m.width) / 2;
}

Image DrawButton(const Button &b, const Look &look, bool down) {
    // A pressed face moves its contents one pixel down and right.
    const int d = down ? 1 : 0;
    Image img = DrawTile(look.tile);
    Mask shape =
        Fill(kButtonWidth, kButtonHeight, PictogramShape(b.pictogram, d, d));
    Ink(img, shape, 0, 0, look);

    Mask english = TextMask(b.english, {kUiGothic, 12, true});
    const int englishTop = kEnglishBottom - english.height;
    if (b.pictogram == Pictogram::SmallCloudBolt) {
        // The long caption takes the whole width; the pictogram and "情報"
        // share the row below it.
        Mask caption = TextMask(b.caption, {kGothic, 21, true});
        Ink(img, caption, CentreIn(0, kButtonWidth, caption) + d, 6 + d, look);
        Mask info = TextMask(u"情報", {kGothic, 24, true});
        Ink(img, info, CentreIn(kTextLeft + 2, kTextRight - 2, info) + d,
            33 + d, look);
    } else {
        Mask caption = TextMask(b.caption, {kGothic, 31, true});
        const int captionX = CentreIn(kTextLeft, kTextRight, caption);
        Ink(img, caption, captionX + d, 7 + d, look);
        Mask info = TextMask(u"情報", {kGothic, 21, true});
        Ink(img, info, CentreIn(kTextLeft, kTextRight, info) + d,
            7 + caption.height + 6 + d, look);
    }
    Paint(img, english, CentreIn(0, kButtonWidth, english) + d, englishTop + d,
          look.english);
    return img;
}

// ---- The icon --------------------------------------------------------------

// A radar screen on a blue rounded square: range rings, a fading sweep, and
// a cloud with a yellow bolt in front. Sizes are shares of the side; the
// PNGs and the SVG draw from the same numbers.
namespace icon {
constexpr double kCorner = 0.2;
constexpr Rgb kTop = {44, 128, 228}, kBottom = {10, 44, 124};
constexpr double kRings[] = {0.2, 0.38};
constexpr Rgb kRingInk = {150, 205, 255};
constexpr double kRingAlpha = 0.45;
constexpr double kSweepRadius = 0.44;
// The sweep turns clockwise: its leading edge points right and a little
// up, its trail fades over the quarter above, clear of the cloud.
constexpr double kLead = -15 * kPi / 180, kTrail = 90 * kPi / 180;
constexpr Rgb kSweepInk = {110, 240, 140};
constexpr double kSweepAlpha = 0.6;
constexpr Rgb kBeamInk = {190, 255, 200};
constexpr double kBeamAlpha = 0.9;
constexpr double kBolt[] = {0.40, 0.46, 0.46};  // box: x, y, side
constexpr double kCloud[] = {0.06, 0.22, 0.62}; // box: x, y, side
constexpr double kGapShare = 20; // the gap round the bolt: side / 20
constexpr Rgb kShadowInk = {8, 30, 80};
constexpr double kShadowAlpha = 0.6;
constexpr Rgb kCloudInk = {255, 255, 255}, kBoltInk = {255, 214, 40};
double Line(double s) {
    return std::max(1.0, s / 40);
}
int Drop(int size) {
    return std::max(1, size / 32);
}
} // namespace icon

// Each pixel's coverage by the square goes to *cover.
Image DrawIcon(int size, std::vector<float> *cover) {
    const double s = size;
    Image img(size, size);
    using namespace icon;
    Sdf square = [s](double x, double y) {
        return RoundBox(x, y, 0.5, 0.5, s - 0.5, s - 0.5, s * kCorner);
    };
    Mask inside = Fill(size, size, square);
    cover->assign(size_t(size) * size, 0.0f);
    for (int y = 0; y < size; ++y) {
        Rgb row = Mix(kTop, kBottom, y / (s - 1));
        for (int x = 0; x < size; ++x) {
            img.At(x, y) = row;
            (*cover)[size_t(y) * size + x] = inside.At(x, y);
        }
    }
    const double cx = s / 2, cy = s / 2;
    const double line = Line(s);
    Mask rings = Fill(size, size, [=](double x, double y) {
        double r = std::hypot(x - cx, y - cy);
        return std::min(std::abs(r - s * kRings[0]),
                        std::abs(r - s * kRings[1])) -
               line / 2;
    });
    Paint(img, rings, 0, 0, kRingInk, kRingAlpha);
    const double lead = kLead, trail = kTrail;
    Mask sweep = Sample(size, size, [=](double x, double y) {
        double r = std::hypot(x - cx, y - cy);
        if (r > s * kSweepRadius) {
            return 0.0;
        }
        double behind = lead - std::atan2(y - cy, x - cx);
        while (behind < 0) {
            behind += 2 * kPi;
        }
        return behind < trail ? 1 - behind / trail : 0.0;
    });
    Paint(img, sweep, 0, 0, kSweepInk, kSweepAlpha);
    Mask beam = Fill(size, size, [=](double x, double y) {
        return Capsule(x, y, {cx, cy},
                       {cx + std::cos(lead) * s * kSweepRadius,
                        cy + std::sin(lead) * s * kSweepRadius},
                       line / 2);
    });
    Paint(img, beam, 0, 0, kBeamInk, kBeamAlpha);

    Sdf bolt = Bolt({s * kBolt[0], s * kBolt[1], s * kBolt[2]});
    Sdf cloud = Over(Cloud({s * kCloud[0], s * kCloud[1], s * kCloud[2]}), bolt,
                     s / kGapShare);
    Mask cloudInk = Fill(size, size, cloud);
    Mask boltInk = Fill(size, size, bolt);
    int drop = Drop(size);
    Paint(img, cloudInk, drop, drop, kShadowInk, kShadowAlpha);
    Paint(img, boltInk, drop, drop, kShadowInk, kShadowAlpha);
    Paint(img, cloudInk, 0, 0, kCloudInk);
    Paint(img, boltInk, 0, 0, kBoltInk);
    return img;
}

// The icon as SVG, drawn from the same numbers at a side of 256. SVG has no
// conical gradient: the sweep's fade is drawn as thin wedges, each of the
// fade's mean opacity over it.
std::string IconSvg() {
    using namespace icon;
    const double s = 256, c = s / 2, line = Line(s);
    std::string out;
    auto num = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.2f", v);
        std::string t = b;
        while (t.back() == '0') {
            t.pop_back();
        }
        if (t.back() == '.') {
            t.pop_back();
        }
        return t == "-0" ? std::string("0") : t;
    };
    auto hex = [](Rgb col) {
        Rgb8 v = ToRgb8(col);
        char b[8];
        std::snprintf(b, sizeof b, "#%02x%02x%02x", v[0], v[1], v[2]);
        return std::string(b);
    };
    auto cloud = [&](double dx, double dy) {
        const double x = s * kCloud[0] + dx, y = s * kCloud[1] + dy,
                     k = s * kCloud[2];
        std::string g;
        for (const Disc &d : kCloudDiscs) {
            g += "<circle cx=\"" + num(x + d.u * k) + "\" cy=\"" +
                 num(y + d.v * k) + "\" r=\"" + num(d.r * k) + "\"/>";
        }
        const double *b = kCloudBase;
        g += "<rect x=\"" + num(x + b[0] * k) + "\" y=\"" + num(y + b[1] * k) +
             "\" width=\"" + num((b[2] - b[0]) * k) + "\" height=\"" +
             num((b[3] - b[1]) * k) + "\" rx=\"" + num(b[4] * k) + "\"/>";
        return g;
    };
    auto bolt = [&](double dx, double dy) {
        std::string points;
        for (const Pt &p : kBoltPoints) {
            points += (points.empty() ? "" : " ") +
                      num(s * kBolt[0] + dx + p.x * s * kBolt[2]) + "," +
                      num(s * kBolt[1] + dy + p.y * s * kBolt[2]);
        }
        return "points=\"" + points + "\"";
    };
    const double drop = Drop(int(s));
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" "
           "height=\"256\" viewBox=\"0 0 256 256\">\n<defs>\n"
           "<linearGradient id=\"back\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
           "<stop offset=\"0\" stop-color=\"" +
           hex(kTop) + "\"/><stop offset=\"1\" stop-color=\"" + hex(kBottom) +
           "\"/></linearGradient>\n";
    // The gap cut round the bolt: the bolt widened by the gap on each side.
    for (double d : {0.0, drop}) {
        out += "<mask id=\"gap" + num(d) +
               "\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" "
               "width=\"256\" height=\"256\"><rect width=\"256\" "
               "height=\"256\" fill=\"#fff\"/><polygon " +
               bolt(d, d) + " fill=\"#000\" stroke=\"#000\" stroke-width=\"" +
               num(2 * s / kGapShare) +
               "\" stroke-linejoin=\"round\"/></mask>\n";
    }
    out += "</defs>\n<rect x=\"0.5\" y=\"0.5\" width=\"" + num(s - 1) +
           "\" height=\"" + num(s - 1) + "\" rx=\"" + num(s * kCorner) +
           "\" fill=\"url(#back)\"/>\n";
    for (double r : kRings) {
        out += "<circle cx=\"" + num(c) + "\" cy=\"" + num(c) + "\" r=\"" +
               num(s * r) + "\" fill=\"none\" stroke=\"" + hex(kRingInk) +
               "\" stroke-opacity=\"" + num(kRingAlpha) + "\" stroke-width=\"" +
               num(line) + "\"/>\n";
    }
    const int wedges = 45;
    const double r = s * kSweepRadius;
    out += "<g fill=\"" + hex(kSweepInk) + "\">\n";
    for (int i = 0; i < wedges; ++i) {
        const double a0 = kLead - kTrail * i / wedges,
                     a1 = kLead - kTrail * (i + 1) / wedges;
        const double fade = 1 - (i + 0.5) / wedges;
        out += "<path d=\"M" + num(c) + "," + num(c) + " L" +
               num(c + r * std::cos(a0)) + "," + num(c + r * std::sin(a0)) +
               " A" + num(r) + "," + num(r) + " 0 0,0 " +
               num(c + r * std::cos(a1)) + "," + num(c + r * std::sin(a1)) +
               " Z\" fill-opacity=\"" + num(kSweepAlpha * fade) + "\"/>\n";
    }
    out += "</g>\n<line x1=\"" + num(c) + "\" y1=\"" + num(c) + "\" x2=\"" +
           num(c + r * std::cos(kLead)) + "\" y2=\"" +
           num(c + r * std::sin(kLead)) + "\" stroke=\"" + hex(kBeamInk) +
           "\" stroke-opacity=\"" + num(kBeamAlpha) + "\" stroke-width=\"" +
           num(line) + "\" stroke-linecap=\"round\"/>\n";
    out += "<g fill=\"" + hex(kShadowInk) + "\" fill-opacity=\"" +
           num(kShadowAlpha) + "\"><g mask=\"url(#gap" + num(drop) + ")\">" +
           cloud(drop, drop) + "</g><polygon " + bolt(drop, drop) + "/></g>\n";
    out += "<g fill=\"" + hex(kCloudInk) + "\" mask=\"url(#gap0)\">" +
           cloud(0, 0) + "</g>\n<polygon " + bolt(0, 0) + " fill=\"" +
           hex(kBoltInk) + "\"/>\n</svg>\n";
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_artwork <output directory>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const Button buttons[] = {
        {"rain", u"雨量", u"RAINFALL DATA", Pictogram::Umbrella},
        {"cloud", u"雷雲", u"THUNDER DATA", Pictogram::CloudBolt},
        {"strike", u"落雷", u"THUNDER DATA", Pictogram::Bolt},
        {"both", u"雷雲＋落雷", u"THUNDER DATA", Pictogram::SmallCloudBolt},
    };
    bool ok = true;
    for (const Button &b : buttons) {
        Image up = DrawButton(b, kUp, false);
        Image down = DrawButton(b, kDown, true);
        const std::string stem = dir + b.stem;
        // The first product's up face is the one stored at 24 bits.
        bool first = &b == &buttons[0];
        ok = Write(stem + "_up.bmp", first ? Bmp24(up) : Bmp8(up)) && ok;
        ok = Write(stem + "_down.bmp", Bmp8(down)) && ok;
    }
    std::vector<std::pair<int, Bytes>> icons;
    for (int size : {64, 32}) {
        std::vector<float> cover;
        Image img = DrawIcon(size, &cover);
        std::vector<bool> opaque(cover.size());
        for (size_t i = 0; i < cover.size(); ++i) {
            opaque[i] = cover[i] >= 0.5f;
        }
        icons.emplace_back(size, IconImage(img, opaque));
    }
    ok = Write(dir + "veldrun.ico", IconFile(icons)) && ok;
    {
        Bytes svg;
        for (char ch : IconSvg()) {
            svg.U8(uint8_t(ch));
        }
        ok = Write(dir + "icons/veldrun.svg", svg) && ok;
    }
    for (int size : {16, 32, 48, 64, 128, 256}) {
        std::vector<float> cover;
        Image img = DrawIcon(size, &cover);
        ok = WritePng(dir + "icons/veldrun-" + std::to_string(size) + ".png",
                      img, cover) &&
             ok;
    }
    vd::gdi::Shutdown();
    return ok ? 0 : 1;
}
