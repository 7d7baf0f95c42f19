// Draws the six legend pictures that the program shows at the lower right of
// the map and writes them as GIF files:
//
//   han_ame.gif     rain intensity in mm/h
//   han_kumo.gif    thundercloud activity, levels 1 to 4
//   han_rai.gif     lightning strikes by age
//   han_chubu.gif   lightning strikes, the Chubu site's time bands
//   han_kyusyu.gif  lightning strikes, the Kyushu site's polarity and age
//   han_rairai.gif  thunderclouds with strikes
//
//   make_legends <output directory>
//
// Panels and swatches are filled through the platform's GDI and the letters
// come from its Japanese faces; the strike marks are signed-distance shapes,
// supersampled. Each picture has a palette of its solid colours plus ramps
// between every ink and the ground it is drawn on, so the GIF keeps the
// colours exact. The same fonts give the same bytes.
#include <windows.h>

#include "imaging.h"
#include "internal/gdi_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using imaging::Image;
using imaging::Mask;
using imaging::Mix;
using imaging::Rgb;
using imaging::ToColorRef;

// Lays `colour` over the DC's pixels through the mask placed at (x0, y0).
void Paint(HDC dc, int width, int height, const Mask &m, int x0, int y0,
           Rgb colour) {
    imaging::Overlay(m, x0, y0, width, height, 1.0,
                     [&](int x, int y, double t) {
                         Rgb under = imaging::FromColorRef(GetPixel(dc, x, y));
                         SetPixel(dc, x, y, ToColorRef(Mix(under, colour, t)));
                     });
}

// ---- Letters ----------------------------------------------------------------

const char16_t kFace[] = u"MS UI Gothic";

struct Font {
    int cell; // lfHeight
    bool bold;
};

// A text's coverage over its whole cell, so that texts set on one line share
// a baseline.
imaging::TextInk RenderText(const std::u16string &s, Font font) {
    return imaging::RenderText(
        s, {kFace, font.cell, font.bold, VARIABLE_PITCH | FF_SWISS});
}

// ---- Marks ------------------------------------------------------------------

using Sdf = std::function<double(double x, double y)>;

double Capsule(double x, double y, double ax, double ay, double bx, double by,
               double r) {
    return imaging::Capsule(x, y, {ax, ay}, {bx, by}, r);
}

Mask Fill(int w, int h, const Sdf &sdf, int ss = 6) {
    Mask m(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int in = 0;
            for (int j = 0; j < ss; ++j)
                for (int i = 0; i < ss; ++i)
                    in += sdf(x + (i + 0.5) / ss, y + (j + 0.5) / ss) < 0;
            m.At(x, y) = float(in) / float(ss * ss);
        }
    }
    return m;
}

enum class Mark { Cross, Plus, Minus, Dot };

// A mark of `size` pixels centred in its box, `stroke` thick.
Sdf MarkShape(Mark mark, double cx, double cy, double size, double stroke) {
    const double h = size / 2 - stroke / 2;
    switch (mark) {
    case Mark::Cross:
        return [=](double x, double y) {
            return std::min(
                Capsule(x, y, cx - h, cy - h, cx + h, cy + h, stroke / 2),
                Capsule(x, y, cx - h, cy + h, cx + h, cy - h, stroke / 2));
        };
    case Mark::Plus:
        return [=](double x, double y) {
            return std::min(Capsule(x, y, cx - h, cy, cx + h, cy, stroke / 2),
                            Capsule(x, y, cx, cy - h, cx, cy + h, stroke / 2));
        };
    case Mark::Minus:
        return [=](double x, double y) {
            return Capsule(x, y, cx - h, cy, cx + h, cy, stroke / 2);
        };
    case Mark::Dot:
        return [=](double x, double y) {
            return std::hypot(x - cx, y - cy) - size / 2;
        };
    }
    return [](double, double) { return 1.0; };
}

// An outline: the shape grown by `by` pixels.
Sdf Grow(Sdf s, double by) {
    return [s, by](double x, double y) { return s(x, y) - by; };
}

// ---- The picture ------------------------------------------------------------

const Rgb kGround = {255, 255, 255};
const Rgb kFrame = {84, 92, 108};
const Rgb kTitleBar = {28, 52, 100}; // the shell's bar colour
const Rgb kTitleInk = {255, 255, 255};
const Rgb kInk = {24, 24, 28};
const Rgb kNote = {70, 78, 92};
const Rgb kSwatchEdge = {120, 124, 132};

const Font kTitleFont = {17, true};
const Font kNoteFont = {12, false};
const Font kLabelFont = {14, false};
const Font kDigitFont = {14, true};
// Labels start here, right of the swatch or mark column.
constexpr int kLabelX = 38;

class Legend {
  public:
    Legend(int width, int height) : width_(width), height_(height) {
        dc_ = CreateCompatibleDC(nullptr);
        bmp_ = CreateBitmap(width, height, 1, 32, nullptr);
        old_ = SelectObject(dc_, bmp_);
        Rect(0, 0, width, height, kFrame);
        Rect(1, 1, width - 1, height - 1, kGround);
        Pin(kGround);
        Pin(kFrame);
    }

    ~Legend() {
        SelectObject(dc_, old_);
        DeleteObject(bmp_);
        DeleteDC(dc_);
    }
    Legend(const Legend &) = delete;
    Legend &operator=(const Legend &) = delete;

    int Width() const { return width_; }

    // A filled rectangle.
    void Rect(int l, int t, int r, int b, Rgb colour) {
        HBRUSH brush = CreateSolidBrush(ToColorRef(colour));
        RECT rc = {l, t, r, b};
        FillRect(dc_, &rc, brush);
        DeleteObject(brush);
        Pin(colour);
    }

    // A swatch with a thin edge, so that pale colours still show on white.
    void Swatch(int l, int t, int r, int b, Rgb colour) {
        Rect(l, t, r, b, kSwatchEdge);
        Rect(l + 1, t + 1, r - 1, b - 1, colour);
    }

    // Draws `s` with its cell's top at y; align 0 left of x, 1 centred on
    // x, 2 right of x. Returns the advance.
    int Write(const std::u16string &s, Font font, int x, int y, Rgb ink,
              Rgb ground, int align = 0) {
        imaging::TextInk t = RenderText(s, font);
        int left = align == 0 ? x : align == 1 ? x - t.width / 2 : x - t.width;
        Paint(dc_, width_, height_, t.ink, left - t.pad, y - t.pad, ink);
        Ramp(ground, ink);
        return t.width;
    }

    int CellHeight(Font font) { return RenderText(u"0", font).height; }

    // A strike mark with a dark outline, centred at (cx, cy).
    void DrawMark(Mark mark, double cx, double cy, double size, Rgb colour,
                  Rgb outline) {
        const double stroke = mark == Mark::Dot ? 0 : 3.2;
        Sdf shape = MarkShape(mark, cx, cy, size, stroke);
        Paint(dc_, width_, height_, Fill(width_, height_, Grow(shape, 1.1)), 0,
              0, outline);
        Paint(dc_, width_, height_, Fill(width_, height_, shape), 0, 0, colour);
        Ramp(kGround, outline);
        Ramp(outline, colour);
        Ramp(kGround, colour);
    }

    // The title bar: a title and an optional note under it on the ground.
    int Title(const std::u16string &title, const std::u16string &note) {
        const int barHeight = CellHeight(kTitleFont) + 6;
        Rect(1, 1, Width() - 1, 1 + barHeight, kTitleBar);
        Write(title, kTitleFont, Width() / 2, 4, kTitleInk, kTitleBar, 1);
        int y = 1 + barHeight + 3;
        if (!note.empty()) {
            Write(note, kNoteFont, Width() / 2, y, kNote, kGround, 1);
            y += CellHeight(kNoteFont) + 3;
        }
        return y;
    }

    // A row: a colour swatch (with an optional digit in it) and a label.
    void SwatchRow(int y, int rowHeight, Rgb colour,
                   const std::u16string &digit, Rgb digitInk,
                   const std::u16string &label) {
        const int top = y + 2, bottom = y + rowHeight - 2;
        Swatch(6, top, 32, bottom, colour);
        const int labelCell = CellHeight(kLabelFont);
        if (!digit.empty()) {
            const int cell = CellHeight(kDigitFont);
            Write(digit, kDigitFont, 19, (top + bottom - cell) / 2, digitInk,
                  colour, 1);
        }
        Write(label, kLabelFont, kLabelX, y + (rowHeight - labelCell) / 2, kInk,
              kGround);
    }

    // A row: a strike mark and a label.
    void MarkRow(int y, int rowHeight, Mark mark, Rgb colour, Rgb outline,
                 const std::u16string &label, int labelX = kLabelX) {
        DrawMark(mark, 19, y + rowHeight / 2.0, 13, colour, outline);
        const int labelCell = CellHeight(kLabelFont);
        Write(label, kLabelFont, labelX, y + (rowHeight - labelCell) / 2, kInk,
              kGround);
    }

    // A thin rule between two parts of a legend.
    void Rule(int y) { Rect(6, y, Width() - 6, y + 1, kSwatchEdge); }

    // A heading on the ground inside the legend.
    void Heading(const std::u16string &s, int y) {
        Write(s, kLabelFont, 6, y, kTitleBar, kGround);
        // The heading's own ink colour joins the palette.
        Pin(kTitleBar);
    }

    // Writes the top `height` rows, closed by the frame's bottom edge.
    bool Save(const std::string &path, int height) {
        height = std::min(height, height_);
        Rect(0, height - 1, width_, height, kFrame);
        Image all = imaging::ReadBack(bmp_);
        Image img(width_, height);
        std::copy(all.px.begin(), all.px.begin() + long(img.px.size()),
                  img.px.begin());
        return WriteGif(img, path);
    }

  private:
    void Pin(Rgb c) {
        Rgb r = {std::round(c.r), std::round(c.g), std::round(c.b)};
        if (std::find(palette_.begin(), palette_.end(), r) == palette_.end())
            palette_.push_back(r);
    }

    void Ramp(Rgb from, Rgb to) {
        for (int i = 0; i <= 15; ++i)
            Pin(Mix(from, to, i / 15.0));
    }

    uint8_t Nearest(Rgb c) const {
        size_t best = 0;
        double bestDistance = std::numeric_limits<double>::max();
        for (size_t i = 0; i < palette_.size() && i < 256; ++i) {
            double dr = palette_[i].r - c.r, dg = palette_[i].g - c.g,
                   db = palette_[i].b - c.b;
            // Weighted towards green, as the eye is.
            double d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        return uint8_t(best);
    }

    bool WriteGif(const Image &img, const std::string &path) {
        if (palette_.size() > 256) {
            std::fprintf(stderr, "make_legends: %zu colours in %s\n",
                         palette_.size(), path.c_str());
            return false;
        }
        std::vector<imaging::Rgb8> colours;
        for (const Rgb &c : palette_)
            colours.push_back({uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)});
        std::vector<uint8_t> indices;
        indices.reserve(img.px.size());
        for (const Rgb &c : img.px)
            indices.push_back(Nearest(c));
        return imaging::WriteGif(path, img.width, img.height, colours, indices);
    }

    int width_;
    int height_;
    HDC dc_ = nullptr;
    HBITMAP bmp_ = nullptr;
    HGDIOBJ old_ = nullptr;
    std::vector<Rgb> palette_;
};

// ---- The six legends --------------------------------------------------------

struct Band {
    Rgb colour;
    std::u16string label;
};

const Rgb kDark = {24, 24, 28};

// Room for a canvas; each legend keeps the rows it uses.
constexpr int kCanvasHeight = 320;

// The width that shows the longest label with a margin, and at least `least`.
int WidthFor(const std::vector<std::u16string> &labels, int least) {
    int widest = 0;
    for (const auto &s : labels)
        widest = std::max(widest, RenderText(s, kLabelFont).width);
    return std::max(least, kLabelX + widest + 7);
}

bool Rain(const std::string &path) {
    // Strongest on top, as the map's eye reads heavy rain first.
    const Band bands[] = {
        {{180, 0, 110}, u"80 以上"}, {{235, 30, 20}, u"50〜80"},
        {{250, 140, 0}, u"30〜50"},  {{245, 225, 20}, u"20〜30"},
        {{0, 70, 240}, u"10〜20"},   {{40, 145, 250}, u"5〜10"},
        {{150, 205, 255}, u"1〜5"},  {{225, 238, 255}, u"1 未満"},
    };
    const int row = 19;
    std::vector<std::u16string> labels;
    for (const Band &b : bands)
        labels.push_back(b.label);
    Legend l(WidthFor(labels, 90), kCanvasHeight);
    int y = l.Title(u"雨量", u"mm/h");
    for (const Band &b : bands) {
        l.SwatchRow(y, row, b.colour, u"", kDark, b.label);
        y += row;
    }
    return l.Save(path, y + 5);
}

struct Level {
    Rgb colour;
    const char16_t *digit;
    Rgb digitInk;
    std::u16string label;
};

const Level kLevels[] = {
    {{190, 0, 150}, u"4", {255, 255, 255}, u"激しい"},
    {{235, 30, 20}, u"3", {255, 255, 255}, u"強い"},
    {{250, 150, 0}, u"2", {24, 24, 28}, u"やや強い"},
    {{250, 235, 90}, u"1", {24, 24, 28}, u"弱い"},
};

bool Cloud(const std::string &path) {
    const int row = 24;
    std::vector<std::u16string> labels;
    for (const Level &v : kLevels)
        labels.push_back(v.label);
    Legend l(WidthFor(labels, 90), kCanvasHeight);
    int y = l.Title(u"雷雲", u"活動度");
    for (const Level &v : kLevels) {
        l.SwatchRow(y, row, v.colour, v.digit, v.digitInk, v.label);
        y += row;
    }
    return l.Save(path, y + 5);
}

struct Age {
    Rgb colour;
    std::u16string label;
};

bool Strikes(const std::string &path, const std::u16string &title,
             const std::u16string &note, const std::vector<Age> &ages,
             Mark mark) {
    const int row = 22;
    std::vector<std::u16string> labels;
    for (const Age &a : ages)
        labels.push_back(a.label);
    Legend l(WidthFor(labels, 90), kCanvasHeight);
    int y = l.Title(title, note);
    for (const Age &a : ages) {
        l.MarkRow(y, row, mark, a.colour, kDark, a.label);
        y += row;
    }
    return l.Save(path, y + 5);
}

const Rgb kNewest = {240, 20, 20};
const Rgb kRecent = {255, 140, 0};
const Rgb kOlder = {250, 220, 0};
const Rgb kOldest = {40, 110, 240};

bool Kyushu(const std::string &path) {
    // Polarity by the mark's shape, age by its colour.
    const int row = 22;
    const Age ages[] = {{kNewest, u"0〜10分前"},
                        {kRecent, u"10〜30分前"},
                        {kOldest, u"30〜60分前"}};
    std::vector<std::u16string> labels = {u"正極性", u"負極性"};
    for (const Age &a : ages)
        labels.push_back(a.label);
    Legend l(WidthFor(labels, 90), kCanvasHeight);
    int y = l.Title(u"落雷 九州", u"極性と経過時間");
    l.MarkRow(y, row, Mark::Plus, kNewest, kDark, u"正極性");
    y += row;
    l.MarkRow(y, row, Mark::Minus, kNewest, kDark, u"負極性");
    y += row + 3;
    l.Rule(y);
    y += 4;
    for (const Age &a : ages) {
        l.MarkRow(y, row, Mark::Dot, a.colour, kDark, a.label);
        y += row;
    }
    return l.Save(path, y + 5);
}

bool Both(const std::string &path) {
    const int cloudRow = 22, strikeRow = 21;
    const int cell = 20;
    const Age ages[] = {
        {kNewest, u"10分以内"}, {kRecent, u"30分以内"}, {kOldest, u"60分以内"}};
    std::vector<std::u16string> labels;
    for (const Level &v : kLevels)
        labels.push_back(v.label);
    for (const Age &a : ages)
        labels.push_back(a.label);
    Legend l(WidthFor(labels, 104), kCanvasHeight);
    int y = l.Title(u"雷雲＋落雷", u"");
    l.Heading(u"雷雲 活動度", y);
    y += cell;
    for (const Level &v : kLevels) {
        l.SwatchRow(y, cloudRow, v.colour, v.digit, v.digitInk, v.label);
        y += cloudRow;
    }
    y += 3;
    l.Rule(y);
    y += 5;
    l.Heading(u"落雷", y);
    y += cell;
    for (const Age &a : ages) {
        l.MarkRow(y, strikeRow, Mark::Cross, a.colour, kDark, a.label);
        y += strikeRow;
    }
    return l.Save(path, y + 5);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_legends <output directory>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    bool ok = true;
    ok = Rain(dir + "han_ame.gif") && ok;
    ok = Cloud(dir + "han_kumo.gif") && ok;
    ok = Strikes(dir + "han_rai.gif", u"落雷", u"経過時間",
                 {{kNewest, u"0〜10分前"},
                  {kRecent, u"10〜20分前"},
                  {kOlder, u"20〜30分前"},
                  {kOldest, u"30〜60分前"}},
                 Mark::Cross) &&
         ok;
    ok = Strikes(dir + "han_chubu.gif", u"落雷 中部", u"発生から",
                 {{kNewest, u"5分以内"},
                  {kRecent, u"15分以内"},
                  {kOlder, u"30分以内"},
                  {kOldest, u"60分以内"}},
                 Mark::Dot) &&
         ok;
    ok = Kyushu(dir + "han_kyusyu.gif") && ok;
    ok = Both(dir + "han_rairai.gif") && ok;
    vd::gdi::Shutdown();
    if (!ok)
        std::fprintf(stderr, "make_legends: a legend was not written\n");
    return ok ? 0 : 1;
}
