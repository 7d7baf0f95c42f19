/*
 * Draws a made-up weather map of an area at a given time. DrawMap fits a projection to the area,
 * fills sea and land, and then passes the picture between plain pixels and a GDI canvas: grid,
 * weather, towns, strikes, title and frame, each covering what came before. The storms and strikes
 * come from a generator seeded with the site's number and the three-hour spell, so the same inputs
 * give the same weather, and times within one spell show it moving on. MapColours lists the flat
 * colours drawn here and has to be kept in step with them.
 */
#include "maps.h"

#include "geography.h"

#include <windows.h>

#include "internal/gdi_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace sites {

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- Colours ---------------------------------------------------------------

constexpr uint32_t kSea = 0xA3CCF0;
constexpr uint32_t kLand = 0xF0EDDE;
constexpr uint32_t kCoast = 0x607860;
constexpr uint32_t kGrid = 0x8AA6C8;
constexpr uint32_t kFrame = 0x404040;
constexpr uint32_t kInk = 0x000000;
constexpr uint32_t kPaper = 0xFFFFFF;
constexpr uint32_t kNote = 0x505050;

// Rain intensity classes in mm/h, lightest first, as the rain legend.
struct Level {
    // Inclusive lower bound. The tables must run in rising order, because the lookups keep the
    // last entry reached.
    double from;
    uint32_t colour;
};
// Below the first bound the map shows through unchanged.
constexpr Level kRain[] = {
    {0.3, 0xE1EEFF}, {1, 0x96CDFF},  {5, 0x2891FA},  {10, 0x0046F0},
    {20, 0xF5E114},  {30, 0xFA8C00}, {50, 0xEB1E14}, {80, 0xB4006E},
};
// Thundercloud activity 1 to 4 over the cloud mass, as the cloud legend.
// Grey enough to show over the light land as well as over the sea.
constexpr uint32_t kCloudMass = 0xD2D6DE;
// These bounds are compared with the `core` value in PaintWeather, not with a rain rate.
constexpr Level kActivity[] = {
    {0.45, 0xFAEB5A}, {0.70, 0xFA9600}, {0.95, 0xEB1E14}, {1.20, 0xBE0096}};

// Blends channel by channel, 0 giving `a` and 1 giving `b`. Half-way from 0xA3 to 0xF0 is 201.5,
// rounded to 202 (0xCA). The top byte of the result is zero.
uint32_t Mix(uint32_t a, uint32_t b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    auto ch = [&](int shift) {
        double va = (a >> shift) & 0xFF, vb = (b >> shift) & 0xFF;
        return uint32_t(std::lround(va + (vb - va) * t)) << shift;
    };
    return ch(16) | ch(8) | ch(0);
}

// A COLORREF holds red in its low byte, so the channels swap ends: 0xA3CCF0 becomes 0xF0CCA3.
COLORREF Ref(uint32_t c) {
    return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

// ---- Projection ------------------------------------------------------------

// Plate carrée with the longitude squeezed by the cosine of the middle
// latitude, so that shapes keep their proportions.
struct Projection {
    // `west` and `north` belong to the left and top edges of the picture. Y counts down from the
    // north, as rows do; Lon and Lat undo X and Y.
    double west, north, lonPerPx, latPerPx;
    double X(double lon) const { return (lon - west) / lonPerPx; }
    double Y(double lat) const { return (north - lat) / latPerPx; }
    double Lon(double x) const { return west + x * lonPerPx; }
    double Lat(double y) const { return north - y * latPerPx; }
};

// The scale is in degrees of latitude a pixel, and the larger of the two candidates is taken so
// that the box fits both ways. A box of 4 by 2 degrees centred on latitude 60 (k = 0.5) at 400 x
// 400 needs 0.005 either way; with the margin that is 0.0053 in latitude and 0.0106 in longitude.
// The box must have some extent, or the scale is zero and X and Y divide by it.
Projection Fit(const Box &box, int width, int height) {
    const double latc = (box.lat0 + box.lat1) / 2;
    const double lonc = (box.lon0 + box.lon1) / 2;
    const double k = std::cos(latc * kPi / 180);
    // A small margin round the area.
    const double scale = 1.06 * std::max((box.lon1 - box.lon0) * k / width,
                                         (box.lat1 - box.lat0) / height);
    Projection p{};
    p.latPerPx = scale;
    p.lonPerPx = scale / k;
    p.west = lonc - width / 2.0 * p.lonPerPx;
    p.north = latc + height / 2.0 * p.latPerPx;
    return p;
}

// ---- Land ------------------------------------------------------------------

// Land coverage per pixel, 0..1: every ring filled together, even-odd, on
// four sub-rows a pixel with exact horizontal coverage.
std::vector<float> LandCoverage(const Projection &proj, int width, int height) {
    constexpr int kSub = 4;
    std::vector<float> cov(size_t(width) * height, 0.0f);
    std::vector<double> xs;
    for (int y = 0; y < height; ++y) {
        float *row = cov.data() + size_t(y) * width;
        for (int s = 0; s < kSub; ++s) {
            // Samples the middle of each sub-row, at 0.125, 0.375, 0.625 and 0.875 of the pixel.
            const double lat = proj.Lat(y + (s + 0.5) / kSub);
            xs.clear();
            for (const auto &ring : Rings()) {
                for (size_t i = 0; i < ring.size(); ++i) {
                    const LonLat &a = ring[i];
                    // The remainder joins the last point back to the first, so a ring need not
                    // repeat its starting point.
                    const LonLat &b = ring[(i + 1) % ring.size()];
                    // Counting a point on the line as one definite side makes a closed ring cross
                    // an even number of times, even through a vertex. Level edges are skipped too,
                    // so the division below never has a zero divisor.
                    if ((a.lat <= lat) == (b.lat <= lat)) {
                        continue;
                    }
                    const double t = (lat - a.lat) / (b.lat - a.lat);
                    xs.push_back(proj.X(a.lon + t * (b.lon - a.lon)));
                }
            }
            std::sort(xs.begin(), xs.end());
            // Sorted crossings pair up into filled spans. An island crossed at 10 and 90 with a
            // lake from 40 to 60 gives 10 to 40 and 60 to 90.
            for (size_t i = 0; i + 1 < xs.size(); i += 2) {
                const double x0 = std::clamp(xs[i], 0.0, double(width));
                const double x1 = std::clamp(xs[i + 1], 0.0, double(width));
                if (x1 <= x0) {
                    continue;
                }
                const int i0 = int(x0), i1 = int(x1);
                // Each sub-row adds at most a quarter to a pixel. A span from 2.25 to 4.5 gives
                // pixel 2 three quarters of that, pixel 3 the whole and pixel 4 half.
                const float w = 1.0f / kSub;
                if (i0 == i1) {
                    if (i0 < width) {
                        row[i0] += float(x1 - x0) * w;
                    }
                    continue;
                }
                row[i0] += float(i0 + 1 - x0) * w;
                for (int x = i0 + 1; x < i1; ++x) {
                    row[x] += w;
                }
                // A span clamped to the right edge has i1 equal to width, one past the end of the
                // row.
                if (i1 < width) {
                    row[i1] += float(x1 - i1) * w;
                }
            }
        }
    }
    // Rounding in the float sums may carry a full pixel slightly over 1.
    for (float &c : cov) {
        c = std::min(c, 1.0f);
    }
    return cov;
}

// ---- Weather ---------------------------------------------------------------

// Minutes since 1970-01-01, local.
long Minutes(const ObsTime &t) {
    // Days from the civil date (proleptic Gregorian).
    const int y = t.year - (t.month <= 2);
    // Years are counted from March, which puts the leap day at the end of the year. The 399 makes
    // the division round down for negative years.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    // Day of the year counted from 1 March. For 1970-01-01 the shifted year is 1969, era 4, yoe
    // 369, doy 306 and doe 135080, and the days come out as 0.
    const long doy =
        (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = era * 146097 + doe - 719468;
    return days * 1440 + t.hour * 60 + t.minute;
}

// The weather changes its set of storms every three hours; within that
// time the storms drift, grow and decay.
constexpr long kSpell = 180;

// Moves in a straight line from its place at minute 0, even if it is born before or after that
// minute.
struct Storm {
    double lon, lat;   // where it is at the spell's start
    double vlon, vlat; // degrees a minute
    double radius;     // degrees of latitude
    double strength;   // 0.4 .. 1.3
    double born, life; // minutes into the spell
    // Growth and decay as half a sine wave: 0 at birth, 1 half-way and 0 again at the end. One
    // born at -100 with a life of 200 peaks at minute 0.
    double At(double m) const {
        const double age = (m - born) / life;
        return age <= 0 || age >= 1 ? 0 : std::sin(kPi * age);
    }
};

// Fixed in place once made, unlike a storm. The polarity changes the mark just in the
// Marks::Polarity style.
struct Strike {
    double lon, lat;
    double time; // minutes into the spell
    bool positive;
};

struct Weather {
    std::vector<Storm> storms;
    std::vector<Strike> strikes;
    double minute = 0; // now, minutes into the spell
    // The spell's wind in degrees a minute. The storms vary around it and Texture moves with it.
    double driftLon = 0, driftLat = 0;
    unsigned seed = 0;
};

// Uses the top 24 bits, giving 0 up to but not including 1. The output of mt19937 is fixed by the
// C++ standard, while the standard distributions may differ between libraries.
double Unit(std::mt19937 &g) {
    return (g() >> 8) * (1.0 / 16777216.0);
}
double Between(std::mt19937 &g, double a, double b) {
    return a + (b - a) * Unit(g);
}
// Box-Muller transform, which takes two draws for one value. The floor keeps log away from zero.
double Normal(std::mt19937 &g) {
    const double u = std::max(Unit(g), 1e-9), v = Unit(g);
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
}

// Strikes along a storm's life, more where it is stronger.
void AddStrikes(Weather &w, const Storm &s, std::mt19937 &g) {
    // A strength of 0.75 gives 40 tries and 1.0 gives 80; the test below then thins them out.
    const int tries = int((s.strength - 0.5) * 160);
    for (int k = 0; k < tries; ++k) {
        const double t = Between(g, s.born, s.born + s.life);
        const double dx = Normal(g), dy = Normal(g);
        const bool positive = Unit(g) < 0.15;
        // Keeps a try with a chance that follows the storm's life: nearly certain at the peak,
        // about 0.35 where At gives 0.5. The random draws are made before this test, so each try
        // uses up the same number and later storms do not depend on which strikes were kept.
        if (Unit(g) > std::pow(s.At(t), 1.5)) {
            continue;
        }
        const double spread = 0.35 * s.radius;
        // Scattered around the place the storm has reached at minute t, so the strikes trail along
        // its path.
        w.strikes.push_back({s.lon + s.vlon * t + dx * spread,
                             s.lat + s.vlat * t + dy * spread, t, positive});
    }
}

// Storms in pairs for each area, one that lives through the first part of
// the spell and one through the rest, so that at any time every area has
// weather to show; each passes the middle of its area half-way through its
// life.
Weather MakeWeather(int site, const std::vector<Box> &areas,
                    const ObsTime &when) {
    const long now = Minutes(when);
    // Rounds down for times before 1970 as well: minute -1 falls in spell -1, at its minute 179.
    // `minute` therefore stays within 0 to 179.
    const long spell = now >= 0 ? now / kSpell : (now - kSpell + 1) / kSpell;
    Weather w;
    w.minute = double(now - spell * kSpell);
    w.seed = unsigned(site) * 7919u + unsigned(spell);
    // Storms and strikes share this one generator, so adding, removing or moving a draw changes
    // everything drawn after it.
    std::seed_seq seq{unsigned(site), unsigned(spell & 0x7FFFFFFF), 20240601u};
    std::mt19937 g(seq);
    // The spell's wind: mostly from the west, as over Japan.
    w.driftLon = Between(g, 0.002, 0.005);
    w.driftLat = Between(g, -0.0012, 0.0012);
    // A site with few areas still gets a few storms over its map.
    const size_t pairs =
        std::max<size_t>(1, 4 / std::max<size_t>(1, areas.size()));
    // One area gets four pairs, two areas get two each, and three or more get one each. With no
    // areas there are no storms.
    for (const Box &area : areas) {
        for (size_t i = 0; i < 2 * pairs; ++i) {
            const bool late = i % 2;
            Storm s{};
            s.vlon = w.driftLon * Between(g, 0.7, 1.3);
            s.vlat = w.driftLat + Between(g, -0.0008, 0.0008);
            s.radius = Between(g, 0.08, 0.2);
            s.strength = late ? Between(g, 0.5, 1.2) : Between(g, 0.75, 1.3);
            // The early storm fades at minute 80 at the soonest and the late one is born by then,
            // so the two lives leave no gap. The late one lasts to minute 190 or beyond, past the
            // end of the spell.
            s.born = late ? Between(g, 40, 80) : Between(g, -120, -40);
            s.life = late ? Between(g, 150, 260) : Between(g, 200, 260);
            const double mid = s.born + s.life / 2;
            const double lon =
                area.lon0 + Between(g, 0.2, 0.8) * (area.lon1 - area.lon0);
            const double lat =
                area.lat0 + Between(g, 0.2, 0.8) * (area.lat1 - area.lat0);
            // Steps back along the path from the chosen point. With `mid` 90 and a drift of 0.003,
            // the storm starts 0.27 degrees further west.
            s.lon = lon - s.vlon * mid;
            s.lat = lat - s.vlat * mid;
            w.storms.push_back(s);
            // Weaker storms bring rain and cloud but no strikes.
            if (s.strength >= 0.6) {
                AddStrikes(w, s, g);
            }
        }
    }
    return w;
}

// Gives the same value for the same point and seed without storing a table. Unsigned arithmetic
// lets negative coordinates and overflow wrap in a defined way.
uint32_t Hash(int x, int y, unsigned seed) {
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^
                 seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

// Value noise: blends the hashed values at the four corners of the cell. The smoothing curve is
// flat at both ends, so neighbouring cells join without a crease. Using floor rather than a plain
// cast keeps the cells even for negative coordinates.
double Lattice(double x, double y, unsigned seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    auto v = [&](int dx, int dy) {
        return (Hash(ix + dx, iy + dy, seed) >> 8) * (1.0 / 16777216.0);
    };
    auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    const double tx = smooth(x - fx), ty = smooth(y - fy);
    const double top = v(0, 0) + (v(1, 0) - v(0, 0)) * tx;
    const double bottom = v(0, 1) + (v(1, 1) - v(0, 1)) * tx;
    return top + (bottom - top) * ty;
}

// Texture of the echoes, 0..1, carried along by the wind.
double Texture(const Weather &w, double lon, double lat) {
    // Looks up the pattern where it was at the spell's start, which makes it appear to move with
    // the wind.
    lon -= w.driftLon * w.minute;
    lat -= w.driftLat * w.minute;
    // Coarse, middle and fine patterns, with different seeds so that they do not line up. The
    // weights add up to 1, which keeps the sum within 0 to 1.
    return 0.5 * Lattice(lon * 6, lat * 6, w.seed) +
           0.3 * Lattice(lon * 15, lat * 15, w.seed + 1) +
           0.2 * Lattice(lon * 40, lat * 40, w.seed + 2);
}

// Storm field at a point: about 1 in a strong storm's core. Storms that
// overlap add as a root of squares, so that a crowd of them does not pile
// up into one downpour.
double Field(const Weather &w, double lon, double lat, double widen) {
    // Turns a longitude difference into degrees of latitude, so that storms come out round on the
    // map.
    const double k = std::cos(lat * kPi / 180);
    double f2 = 0;
    for (const Storm &s : w.storms) {
        const double e = s.At(w.minute);
        if (e <= 0) {
            continue;
        }
        const double dx = (lon - (s.lon + s.vlon * w.minute)) * k;
        const double dy = lat - (s.lat + s.vlat * w.minute);
        // At this distance from the centre the storm has fallen to about 0.37 of its peak.
        const double r = s.radius * widen;
        const double f =
            e * s.strength * std::exp(-(dx * dx + dy * dy) / (r * r));
        f2 += f * f;
    }
    // Two storms of 1 at the same point give about 1.41 instead of 2.
    return std::sqrt(f2);
}

// Each bound reached replaces the colour before it: 12 mm/h passes 0.3, 1, 5 and 10 and ends on
// 0x0046F0.
uint32_t RainColour(double mmh, uint32_t under) {
    uint32_t c = under;
    for (const Level &l : kRain) {
        if (mmh >= l.from) {
            c = l.colour;
        }
    }
    return c;
}

// Changes the pixels in place, sampling at pixel centres. For Product::Strike it leaves them as
// they are, since DrawStrikes adds the marks later.
void PaintWeather(std::vector<uint32_t> &px, const Projection &proj, int width,
                  int height, const Weather &w, Product product) {
    for (int y = 0; y < height; ++y) {
        const double lat = proj.Lat(y + 0.5);
        for (int x = 0; x < width; ++x) {
            const double lon = proj.Lon(x + 0.5);
            uint32_t &p = px[size_t(y) * width + x];
            if (product == Product::Rain) {
                const double f = Field(w, lon, lat, 1.2) *
                                 (0.2 + 1.6 * Texture(w, lon, lat));
                // Squaring concentrates the rain in the cores: a field of 1 gives 40 mm/h, a field
                // of 0.5 just 10.
                p = RainColour(40 * f * f, p);
                continue;
            }
            if (product == Product::Cloud || product == Product::Both) {
                const double tex = Texture(w, lon, lat);
                const double mass = Field(w, lon, lat, 1.8) * (0.6 + 0.8 * tex);
                if (mass > 0.12) {
                    // The cloud fades in from nothing at 0.12 and reaches its full 0.75 at a mass
                    // of 0.42, so its edge is soft.
                    p = Mix(p, kCloudMass, std::min(0.75, (mass - 0.12) * 2.5));
                }
                // A narrower reach than the cloud mass with the same texture keeps the activity
                // inside the cloud.
                const double core = Field(w, lon, lat, 1.1) * (0.6 + 0.8 * tex);
                uint32_t level = 0;
                bool any = false;
                for (const Level &l : kActivity) {
                    if (core >= l.from) {
                        level = l.colour;
                        any = true;
                    }
                }
                if (any) {
                    // Leaves a fifth of what lies below, so coast and grid stay faintly visible.
                    p = Mix(p, level, 0.8);
                }
            }
        }
    }
}

// ---- GDI -------------------------------------------------------------------

// A memory DC over a copy of the picture; Read() gives the drawn pixels.
class Canvas {
  public:
    explicit Canvas(const Picture &pic)
        : width_(pic.width), height_(pic.height) {
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateBitmap(width_, height_, 1, 32, pic.px.data());
        // The former bitmap is kept because GDI cannot delete one that is still selected; the
        // destructor puts it back before deleting ours.
        old_ = SelectObject(dc_, bitmap_);
        SetBkMode(dc_, TRANSPARENT);
    }
    ~Canvas() {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    // A copy would delete the same GDI handles twice.
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    HDC dc() const { return dc_; }

    // The right and bottom edges are not painted, so a one-pixel line needs x and x + 1.
    void Fill(int left, int top, int right, int bottom, uint32_t colour) {
        HBRUSH brush = CreateSolidBrush(Ref(colour));
        RECT r = {left, top, right, bottom};
        FillRect(dc_, &r, brush);
        DeleteObject(brush);
    }

    Picture Read() const {
        Picture out;
        int w = 0, h = 0, stride = 0;
        // The stride is counted in pixels here, not bytes. If there are no pixels to read, the
        // result is a picture of 0 by 0.
        const uint32_t *p = vd::gdi::BitmapPixels(bitmap_, &w, &h, &stride);
        if (!p) {
            return out;
        }
        out.width = w;
        out.height = h;
        out.px.resize(size_t(w) * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // GDI does not keep the top byte meaningful, so it is cleared to leave plain
                // colour values.
                out.px[size_t(y) * w + x] =
                    p[size_t(y) * stride + x] & 0xFFFFFF;
            }
        }
        return out;
    }

  private:
    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

// The sites' lettering: the device's Japanese Gothic.
class Font {
  public:
    Font(int cell, bool bold) {
        LOGFONTW lf = {};
        // A positive height asks for the cell height, which includes the space above the letters.
        lf.lfHeight = cell;
        lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
        lf.lfCharSet = SHIFTJIS_CHARSET;
        lf.lfQuality = ANTIALIASED_QUALITY;
        lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
        lstrcpynW(lf.lfFaceName, u"ＭＳ ゴシック", LF_FACESIZE);
        font_ = CreateFontIndirectW(&lf);
    }
    ~Font() { DeleteObject(font_); }
    Font(const Font &) = delete;
    Font &operator=(const Font &) = delete;
    HFONT get() const { return font_; }

  private:
    HFONT font_ = nullptr;
};

// The font must be selected for the measurement; the former one is put back so that ours can be
// deleted later.
SIZE Extent(HDC dc, const Font &font, const std::u16string &text) {
    HGDIOBJ old = SelectObject(dc, font.get());
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
    SelectObject(dc, old);
    return size;
}

// Text with a one-pixel halo of `halo` so that it reads over any colour.
void Label(HDC dc, int x, int y, const std::u16string &text, const Font &font,
           uint32_t ink, uint32_t halo, bool withHalo) {
    HGDIOBJ old = SelectObject(dc, font.get());
    if (withHalo) {
        // Draws the text shifted to the eight neighbouring positions first; the ink then covers
        // the middle and leaves a rim.
        SetTextColor(dc, Ref(halo));
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx || dy) {
                    ExtTextOutW(dc, x + dx, y + dy, 0, nullptr, text.c_str(),
                                UINT(text.size()), nullptr);
                }
            }
        }
    }
    SetTextColor(dc, Ref(ink));
    ExtTextOutW(dc, x, y, 0, nullptr, text.c_str(), UINT(text.size()), nullptr);
    SelectObject(dc, old);
}

// Widens char by char, which is right for ASCII alone. The callers here pass formatted numbers.
std::u16string Ascii(const std::string &s) {
    return std::u16string(s.begin(), s.end());
}

std::u16string Two(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return Ascii(b);
}

const char16_t *ProductName(Product p) {
    switch (p) {
    case Product::Rain:
        return u"降水強度";
    case Product::Cloud:
        return u"雷雲";
    case Product::Strike:
        return u"落雷";
    case Product::Both:
        return u"雷雲・落雷";
    }
    return u"";
}

// Picks the step so that a few lines cross the map: a span of 2 degrees gets about four lines at
// 0.5, and a span of 1 degree about four at 0.25.
double GridStep(double lonSpan) {
    if (lonSpan > 4) {
        return 1.0;
    }
    return lonSpan > 1.6 ? 0.5 : 0.25;
}

std::u16string Degrees(double v, char16_t hemisphere) {
    char b[16];
    // The tolerance lets a value that is a hair off a whole degree print without decimals.
    if (std::fabs(v - std::round(v)) < 1e-6) {
        std::snprintf(b, sizeof b, "%d", int(std::lround(v)));
    } else {
        std::snprintf(b, sizeof b, "%.2f", v);
        // 35.50 reads as 35.5.
        std::string s = b;
        // The grid passes multiples of a quarter, so a digit other than zero stops this before it
        // reaches the point.
        while (s.back() == '0') {
            s.pop_back();
        }
        std::snprintf(b, sizeof b, "%s", s.c_str());
    }
    return Ascii(b) + u"°" + hemisphere;
}

// Lines every quarter, half or whole degree; longitudes named along the
// top (clear of the title box), latitudes along the right edge.
void DrawGrid(Canvas &c, const Projection &proj, int width, int height,
              const RECT &title, const Font &small) {
    const double west = proj.Lon(0), east = proj.Lon(width);
    const double south = proj.Lat(height), north = proj.Lat(0);
    const double step = GridStep(east - west);
    // Starts at the first multiple of the step inside the map: from 138.3 with a step of 0.5 that
    // is 138.5.
    for (double lon = std::ceil(west / step) * step; lon < east; lon += step) {
        const int x = int(std::lround(proj.X(lon)));
        c.Fill(x, 0, x + 1, height, kGrid);
        // The line is still drawn behind the title box; just its name is left out.
        if (x > title.right + 2) {
            Label(c.dc(), x + 2, 3, Degrees(lon, u'E'), small, kGrid, kPaper,
                  false);
        }
    }
    for (double lat = std::ceil(south / step) * step; lat < north;
         lat += step) {
        const int y = int(std::lround(proj.Y(lat)));
        c.Fill(0, y, width, y + 1, kGrid);
        Label(c.dc(), width - 40, y + 1, Degrees(lat, u'N'), small, kGrid,
              kPaper, false);
    }
}

// One strike mark, dark-edged so that it shows on land, sea and cloud.
void Mark(Canvas &c, int x, int y, Marks style, bool positive,
          uint32_t colour) {
    // Draws the whole mark in one colour, shifted by (ox, oy), so that the same shape serves for
    // the edge and the face.
    auto pattern = [&](int ox, int oy, uint32_t col) {
        switch (style) {
        case Marks::Cross:
            for (int i = -3; i <= 3; ++i) {
                c.Fill(x + i + ox, y + i + oy, x + i + ox + 2, y + i + oy + 2,
                       col);
                c.Fill(x + i + ox, y - i + oy, x + i + ox + 2, y - i + oy + 2,
                       col);
            }
            return;
        case Marks::Dot:
            // A disc of radius 4, row by row.
            for (int dy = -4; dy <= 4; ++dy) {
                // Half the width of this row: 4 in the middle, making 9 pixels, and 0 at the top
                // and bottom, making 1.
                const int half = int(std::sqrt(16.5 - dy * dy));
                c.Fill(x - half + ox, y + dy + oy, x + half + 1 + ox,
                       y + dy + oy + 1, col);
            }
            return;
        case Marks::Polarity:
            c.Fill(x - 4 + ox, y + oy, x + 5 + ox, y + 2 + oy, col);
            // A level bar alone stands for negative; the upright turns it into a plus.
            if (positive) {
                c.Fill(x + ox, y - 4 + oy, x + 2 + ox, y + 5 + oy, col);
            }
            return;
        }
    };
    // Four dark copies, each one pixel off, leave an edge around the coloured mark drawn last.
    for (const auto &[dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
        pattern(dx, dy, 0x18181C);
    }
    pattern(0, 0, colour);
}

void DrawStrikes(Canvas &c, const Projection &proj, int width, int height,
                 const Weather &w, const MapSpec &spec) {
    if (spec.ages.empty()) {
        return;
    }
    // Oldest first, so the newest lie on top.
    std::vector<const Strike *> shown;
    for (const Strike &s : w.strikes) {
        const double age = w.minute - s.time;
        // Strikes are made for the whole spell in advance, so those still to come are skipped. The
        // test relies on the last age class having the highest limit.
        if (age >= 0 && age < spec.ages.back().upTo) {
            shown.push_back(&s);
        }
    }
    std::sort(shown.begin(), shown.end(), [](const Strike *a, const Strike *b) {
        return a->time < b->time;
    });
    for (const Strike *s : shown) {
        const int x = int(std::lround(proj.X(s->lon)));
        const int y = int(std::lround(proj.Y(s->lat)));
        // Marks reach 5 pixels from their centre at most towards the edges, so one just outside
        // can still show in part.
        if (x < -5 || y < -5 || x > width + 5 || y > height + 5) {
            continue;
        }
        const double age = w.minute - s->time;
        uint32_t colour = spec.ages.back().colour;
        // Runs from the oldest class to the newest, so the smallest limit that fits wins. With
        // limits 10, 30 and 60, an age of 20 fits 60 and then 30 and takes the colour of 30.
        for (auto it = spec.ages.rbegin(); it != spec.ages.rend(); ++it) {
            if (age < it->upTo) {
                colour = it->colour;
            }
        }
        Mark(c, x, y, spec.marks, s->positive, colour);
    }
}

// Towns, except where the title box or the note at the bottom would
// cover them.
void DrawTowns(Canvas &c, const Projection &proj, int width, int height,
               const RECT &title, const Font &font) {
    for (const Town &t : Towns()) {
        const int x = int(std::lround(proj.X(t.at.lon)));
        const int y = int(std::lround(proj.Y(t.at.lat)));
        // Also drops the towns that lie off the map. The wider margin on the right leaves some
        // room for the name.
        if (x < 4 || y < 16 || x > width - 30 || y > height - 16 ||
            (x < title.right + 4 && y < title.bottom + 8)) {
            continue;
        }
        // A white square of 5 pixels under a black one of 3 gives the dot its light rim.
        c.Fill(x - 2, y - 2, x + 3, y + 3, kPaper);
        c.Fill(x - 1, y - 1, x + 2, y + 2, kInk);
        Label(c.dc(), x + 5, y - 6, t.name, font, kInk, kPaper, true);
    }
}

struct Title {
    std::u16string title, when, note;
    // Sizes of the first two lines, from which DrawTitle works out where the next line goes.
    SIZE a, b;
    RECT box;
};

// The title box: the area and the product, the observation time, and that
// this is no real observation.
Title MeasureTitle(HDC dc, const MapSpec &spec, const ObsTime &t,
                   const Font &big, const Font &small) {
    // Draws nothing: the grid and the towns need the box long before the title itself is painted.
    Title out;
    out.title =
        std::u16string(spec.areaName) + u"　" + ProductName(spec.product);
    out.when = Ascii(std::to_string(t.year)) + u"年" + Two(t.month) + u"月" +
               Two(t.day) + u"日 " + Two(t.hour) + u"時" + Two(t.minute) +
               u"分 観測";
    out.note = u"サンプル画像：実際の観測ではありません";
    out.a = Extent(dc, big, out.title);
    out.b = Extent(dc, small, out.when);
    const SIZE n = Extent(dc, small, out.note);
    const int w = std::max({out.a.cx, out.b.cx, n.cx}) + 12;
    // The second line's height counts twice because the note uses the same font. The 12 covers the
    // gaps in DrawTitle: the note starts 8 below the two lines above it, which leaves 4 at the
    // bottom.
    const int h = out.a.cy + 2 * out.b.cy + 12;
    out.box = {5, 5, 5 + w, 5 + h};
    return out;
}

void DrawTitle(Canvas &c, const Title &t, const Font &big, const Font &small) {
    // The paper fill is one pixel smaller on each side, which leaves this colour as the border.
    c.Fill(t.box.left, t.box.top, t.box.right, t.box.bottom, kFrame);
    c.Fill(t.box.left + 1, t.box.top + 1, t.box.right - 1, t.box.bottom - 1,
           kPaper);
    Label(c.dc(), t.box.left + 6, t.box.top + 4, t.title, big, kInk, kPaper,
          false);
    Label(c.dc(), t.box.left + 6, t.box.top + 6 + t.a.cy, t.when, small, kInk,
          kPaper, false);
    Label(c.dc(), t.box.left + 6, t.box.top + 8 + t.a.cy + t.b.cy, t.note,
          small, kNote, kPaper, false);
}

void Frame(Canvas &c, int width, int height) {
    c.Fill(0, 0, width, 1, kFrame);
    c.Fill(0, height - 1, width, height, kFrame);
    c.Fill(0, 0, 1, height, kFrame);
    c.Fill(width - 1, 0, width, height, kFrame);
}

} // namespace

Picture DrawMap(const MapSpec &spec, const ObsTime &when) {
    // The picture may thus differ in size from the one asked for; the code below uses the clamped
    // values.
    const int width = std::clamp(spec.width, 16, 2048);
    const int height = std::clamp(spec.height, 16, 2048);
    const Projection proj = Fit(spec.area, width, height);

    // Sea, land and coast.
    Picture pic;
    pic.width = width;
    pic.height = height;
    pic.px.resize(size_t(width) * height);
    const std::vector<float> land = LandCoverage(proj, width, height);
    for (size_t i = 0; i < pic.px.size(); ++i) {
        const double c = land[i];
        uint32_t p = Mix(kSea, kLand, c);
        // Part-covered pixels lie on the coast.
        p = Mix(p, kCoast, 1 - std::fabs(2 * c - 1));
        pic.px[i] = p;
    }

    const Font big(16, true);
    const Font small(12, false);
    Title title;
    {
        // The grid goes under the weather, and PaintWeather works on plain pixels, so this first
        // canvas is read back and closed before a second one is opened. The title box measured
        // here is kept for both.
        Canvas c(pic);
        title = MeasureTitle(c.dc(), spec, when, big, small);
        DrawGrid(c, proj, width, height, title.box, small);
        pic = c.Read();
    }

    const Weather w = MakeWeather(spec.weatherSeed, spec.stormAreas, when);
    PaintWeather(pic.px, proj, width, height, w, spec.product);

    // The title goes on last, over the strikes; the towns keep clear of it.
    Canvas c(pic);
    DrawTowns(c, proj, width, height, title.box, small);
    if (spec.product == Product::Strike || spec.product == Product::Both) {
        DrawStrikes(c, proj, width, height, w, spec);
    }
    DrawTitle(c, title, big, small);
    Frame(c, width, height);
    return c.Read();
}

// These 36 entries stay within the 40 key colours EncodeGif takes; any beyond that would be
// ignored there.
std::vector<uint32_t> MapColours() {
    std::vector<uint32_t> out = {kSea,   kLand, kCoast, kGrid,
                                 kFrame, kInk,  kPaper, kNote};
    for (const Level &l : kRain) {
        out.push_back(l.colour);
    }
    for (const Level &l : kActivity) {
        out.push_back(l.colour);
        // The same 0.8 as in PaintWeather, worked out over open sea and over land.
        out.push_back(Mix(kSea, l.colour, 0.8));
        out.push_back(Mix(kLand, l.colour, 0.8));
    }
    // The last value is the dark edge used in Mark.
    for (uint32_t a : {kNewest, kRecent, kOlder, kOldest, 0x18181Cu}) {
        out.push_back(a);
    }
    // 0.75 is the densest cloud PaintWeather paints; 0.4 is a sample from its soft edge.
    out.push_back(Mix(kSea, kCloudMass, 0.75));
    out.push_back(Mix(kLand, kCloudMass, 0.75));
    out.push_back(Mix(kSea, kCloudMass, 0.4));
    return out;
}

} // namespace sites
