/*
 * Turns drawings into image data: colours are blended as doubles and rounded to bytes late, text
 * is rasterised through GDI into a coverage mask, and pixels are reduced to a palette and packed
 * as BMP or GIF. For indexed output, the palette comes from MakePalette and Nearest maps a colour
 * to its index. The BMP helpers build pieces that a caller joins in order: header, palette
 * entries, then pixels, wrapped by BitmapFile and saved by WriteFile. WriteGif does its whole job
 * alone through giflib. No state is kept between calls.
 */
#include "imaging.h"

#include "internal/gdi_bridge.h"

#include <gif_lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>

namespace imaging {

// ---- Colours and images ----------------------------------------------------

Rgb Mix(Rgb a, Rgb b, double t) {
    // t is not clamped, so values outside 0..1 extrapolate past a or b. Going from 100 to 200 at t
    // = 0.25 gives 125.
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t,
            a.b + (b.b - a.b) * t};
}

// Rounds before clamping, with halves going away from zero: 127.5 becomes 128, -3 becomes 0 and
// 300 becomes 255.
uint8_t Channel(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

Rgb8 ToRgb8(Rgb c) {
    return {Channel(c.r), Channel(c.g), Channel(c.b)};
}

COLORREF ToColorRef(Rgb c) {
    Rgb8 v = ToRgb8(c);
    return RGB(v[0], v[1], v[2]);
}

Rgb FromColorRef(COLORREF c) {
    return {double(GetRValue(c)), double(GetGValue(c)), double(GetBValue(c))};
}

Image ReadBack(HBITMAP bitmap) {
    int w = 0, h = 0, stride = 0;
    const uint32_t *p = vd::gdi::BitmapPixels(bitmap, &w, &h, &stride);
    Image img(w, h);
    // A null pixel pointer skips the copy, and the image is returned as constructed.
    for (int y = 0; p && y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Red sits in bits 16-23 here, the reverse of a COLORREF, so GetRValue and its
            // siblings would swap red and blue. The stride counts pixels, not bytes, because p
            // points to 32-bit values.
            uint32_t v = p[size_t(y) * stride + x];
            img.At(x, y) = {double((v >> 16) & 0xFF), double((v >> 8) & 0xFF),
                            double(v & 0xFF)};
        }
    }
    return img;
}

// ---- Letters ---------------------------------------------------------------

TextInk RenderText(const std::u16string &s, const Font &font) {
    LOGFONTW lf = {};
    // A positive height asks GDI for a cell height; a negative one would mean character height and
    // give larger letters.
    lf.lfHeight = font.cell;
    lf.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
    lf.lfCharSet = SHIFTJIS_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    lf.lfPitchAndFamily = font.pitchAndFamily;
    lstrcpynW(lf.lfFaceName, font.face, LF_FACESIZE);
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT hfont = CreateFontIndirectW(&lf);
    HGDIOBJ oldFont = SelectObject(dc, hfont);
    // Measured after the font is selected, since the extent depends on the DC's current font.
    SIZE extent = {};
    GetTextExtentPoint32W(dc, s.c_str(), int(s.size()), &extent);
    TextInk t;
    // The margin leaves room for ink outside the measured extent. A cell of 20 gives 12 pixels per
    // side, so the mask is 24 wider and taller than width and height, which exclude the margin.
    t.pad = font.cell / 2 + 2;
    t.width = int(extent.cx);
    t.height = int(extent.cy);
    const int w = t.width + 2 * t.pad, h = t.height + 2 * t.pad;
    HBITMAP bmp = CreateBitmap(w, h, 1, 32, nullptr);
    HGDIOBJ oldBmp = SelectObject(dc, bmp);
    RECT all = {0, 0, w, h};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    ExtTextOutW(dc, t.pad, t.pad, 0, nullptr, s.c_str(), UINT(s.size()),
                nullptr);
    Image ink = ReadBack(bmp);
    // GDI objects must be deselected before deletion, hence the old ones go back first.
    SelectObject(dc, oldBmp);
    DeleteObject(bmp);
    SelectObject(dc, oldFont);
    DeleteObject(hfont);
    DeleteDC(dc);
    t.ink = Mask(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // White on black with grey antialiasing makes the three channels equal, so red alone
            // gives coverage from 0 to 1.
            t.ink.At(x, y) = float(ink.At(x, y).r / 255.0);
        }
    }
    return t;
}

// ---- Shapes ----------------------------------------------------------------

double Capsule(double x, double y, Pt a, Pt b, double r) {
    double ex = b.x - a.x, ey = b.y - a.y;
    // The floor on the squared length avoids 0/0 when a equals b; t is then 0 and the shape is a
    // circle.
    double t = std::clamp(((x - a.x) * ex + (y - a.y) * ey) /
                              std::max(1e-12, ex * ex + ey * ey),
                          0.0, 1.0);
    return std::hypot(x - a.x - ex * t, y - a.y - ey * t) - r;
}

// ---- Palettes --------------------------------------------------------------

namespace {

// Squared distance is enough for comparing and stays in integers; its maximum, 3 * 255 * 255 =
// 195075, fits easily.
int Distance(const Rgb8 &a, const Rgb8 &b) {
    int dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
    return dr * dr + dg * dg + db * db;
}

struct Weighted {
    Rgb8 c;
    double n;
};

// Averages colours weighted by pixel count over [begin, end). The range must not be empty, or n
// would be zero.
Rgb8 Mean(const std::vector<Weighted> &v, size_t begin, size_t end) {
    double r = 0, g = 0, b = 0, n = 0;
    for (size_t i = begin; i < end; ++i) {
        r += v[i].c[0] * v[i].n;
        g += v[i].c[1] * v[i].n;
        b += v[i].c[2] * v[i].n;
        n += v[i].n;
    }
    return ToRgb8({r / n, g / n, b / n});
}

} // namespace

// Ties go to the lowest index, and an empty palette yields 0. The palette must not exceed 256
// entries for the index to fit a byte.
uint8_t Nearest(const std::vector<Rgb8> &palette, const Rgb8 &c) {
    int best = 0, bestDistance = std::numeric_limits<int>::max();
    for (size_t i = 0; i < palette.size(); ++i) {
        int d = Distance(palette[i], c);
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return uint8_t(best);
}

// Splits the distinct colours into boxes, averages each box, then refines the averages. The result
// can have fewer than maxColours entries.
std::vector<Rgb8> MakePalette(const std::vector<Rgb8> &pixels, int maxColours) {
    std::map<Rgb8, double> counts;
    for (const Rgb8 &c : pixels) {
        counts[c] += 1;
    }
    std::vector<Weighted> colours;
    for (const auto &[c, n] : counts) {
        colours.push_back({c, n});
    }
    // Few enough colours are kept exactly, in map order; empty input gives an empty palette.
    if (colours.size() <= size_t(maxColours)) {
        std::vector<Rgb8> palette;
        for (const Weighted &w : colours) {
            palette.push_back(w.c);
        }
        return palette;
    }

    struct Range {
        size_t begin, end;
    };
    // Values 10 and 20, one pixel each, give 500 - 900 / 2 = 50. Counts weigh in, so a widely used
    // box outranks a rare one of equal spread.
    auto spread = [&](const Range &r, int ch) {
        double sum = 0, sq = 0, n = 0;
        for (size_t i = r.begin; i < r.end; ++i) {
            sum += colours[i].c[ch] * colours[i].n;
            sq += double(colours[i].c[ch]) * colours[i].c[ch] * colours[i].n;
            n += colours[i].n;
        }
        return sq - sum * sum / n; // the box's squared error on one channel
    };
    std::vector<Range> boxes = {{0, colours.size()}};
    while (boxes.size() < size_t(maxColours)) {
        size_t pick = 0;
        double worst = -1;
        int channel = 0;
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].end - boxes[b].begin < 2) {
                continue;
            }
            for (int ch = 0; ch < 3; ++ch) {
                double e = spread(boxes[b], ch);
                if (e > worst) {
                    worst = e;
                    pick = b;
                    channel = ch;
                }
            }
        }
        // Stays at -1 when each box holds a single colour, leaving nothing to split.
        if (worst <= 0) {
            break;
        }
        Range r = boxes[pick];
        std::sort(colours.begin() + long(r.begin),
                  colours.begin() + long(r.end),
                  [channel](const Weighted &a, const Weighted &b) {
                      if (a.c[channel] != b.c[channel]) {
                          return a.c[channel] < b.c[channel];
                      }
                      // Colours are distinct, so this tie-break makes the order, and thus the
                      // palette, fully determined.
                      return a.c < b.c;
                  });
        double total = 0;
        for (size_t i = r.begin; i < r.end; ++i) {
            total += colours[i].n;
        }
        // Cuts near half the pixels while leaving at least one colour on both sides. Counts 3, 1,
        // 4 cut after the second, 4 pixels each.
        size_t cut = r.begin + 1;
        double acc = colours[r.begin].n;
        while (cut < r.end - 1 && acc + colours[cut].n <= total / 2) {
            acc += colours[cut].n;
            ++cut;
        }
        boxes[pick] = {r.begin, cut};
        boxes.push_back({cut, r.end});
    }
    std::vector<Rgb8> palette;
    for (const Range &r : boxes) {
        palette.push_back(Mean(colours, r.begin, r.end));
    }

    // Each round assigns colours to their nearest entry, then moves entries to the mean of what
    // they received. Sums are completed before any entry moves.
    for (int round = 0; round < 8; ++round) {
        std::vector<std::array<double, 4>> sums(palette.size(), {0, 0, 0, 0});
        for (const Weighted &w : colours) {
            auto &s = sums[Nearest(palette, w.c)];
            for (int ch = 0; ch < 3; ++ch) {
                s[size_t(ch)] += w.c[size_t(ch)] * w.n;
            }
            s[3] += w.n;
        }
        for (size_t i = 0; i < palette.size(); ++i) {
            // An entry that attracted no colour keeps its value, which also avoids dividing by
            // zero.
            if (sums[i][3] > 0) {
                palette[i] =
                    ToRgb8({sums[i][0] / sums[i][3], sums[i][1] / sums[i][3],
                            sums[i][2] / sums[i][3]});
            }
        }
    }
    return palette;
}

// ---- Files -----------------------------------------------------------------

uint32_t RowBytes(int width, int bits) {
    return uint32_t((width * bits + 31) / 32 * 4);
}

// BITMAPINFOHEADER, BI_RGB, bottom-up.
void InfoHeader(Bytes &out, int width, int height, int bits,
                uint32_t imageBytes, uint32_t colours) {
    out.U32(40);
    out.U32(uint32_t(width));
    // A positive height declares the bottom row first, so the caller must supply pixels in that
    // order.
    out.U32(uint32_t(height));
    out.U16(1);
    out.U16(uint32_t(bits));
    out.U32(0); // BI_RGB
    out.U32(imageBytes);
    out.U32(0);
    out.U32(0);
    out.U32(colours);
    out.U32(0);
}

// Writes 1024 bytes whatever the palette size, as blue, green, red, zero; missing entries are
// black.
void PaletteEntries(Bytes &out, const std::vector<Rgb8> &palette) {
    for (size_t i = 0; i < 256; ++i) {
        Rgb8 c = i < palette.size() ? palette[i] : Rgb8{0, 0, 0};
        out.U8(c[2]);
        out.U8(c[1]);
        out.U8(c[0]);
        out.U8(0);
    }
}

// The offset counts from the file's start, including these 14 bytes: with a 40-byte header and 256
// palette entries it is 14 + 40 + 1024 = 1078.
Bytes BitmapFile(const Bytes &info, const Bytes &pixels, uint32_t offset) {
    Bytes out;
    out.U8('B');
    out.U8('M');
    out.U32(uint32_t(14 + info.Size() + pixels.Size()));
    out.U32(0);
    out.U32(offset);
    out.Append(info);
    out.Append(pixels);
    return out;
}

bool WriteFile(const std::string &path, const Bytes &bytes, const char *tool) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.Data().data()),
            std::streamsize(bytes.Size()));
    // Closing flushes buffered data, so the check below also catches late write errors as well as
    // a failed open.
    f.close();
    if (!f) {
        std::fprintf(stderr, "%s: cannot write %s\n", tool, path.c_str());
        return false;
    }
    return true;
}

bool WriteGif(const std::string &path, int width, int height,
              const std::vector<Rgb8> &palette,
              const std::vector<uint8_t> &indices) {
    if (palette.size() > 256 || indices.size() != size_t(width) * height) {
        return false;
    }
    // giflib wants a power-of-two map size, so unused entries stay black up to 256.
    GifColorType colours[256] = {};
    for (size_t i = 0; i < palette.size(); ++i) {
        colours[i].Red = palette[i][0];
        colours[i].Green = palette[i][1];
        colours[i].Blue = palette[i][2];
    }
    int error = 0;
    GifFileType *gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) {
        return false;
    }
    ColorMapObject *map = GifMakeMapObject(256, colours);
    bool ok =
        EGifPutScreenDesc(gif, width, height, 8, 0, map) != GIF_ERROR &&
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_ERROR;
    // The screen descriptor holds its own copy of the map, so this one can go before the lines are
    // written.
    GifFreeMapObject(map);
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    for (int y = 0; ok && y < height; ++y) {
        // EGifPutLine takes a mutable buffer, so each row is copied out of the const indices.
        std::copy_n(indices.begin() + long(size_t(y) * width), width,
                    line.begin());
        ok = EGifPutLine(gif, line.data(), width) != GIF_ERROR;
    }
    // Runs after a failed step too, because closing also releases the handle.
    if (EGifCloseFile(gif, &error) == GIF_ERROR) {
        ok = false;
    }
    // giflib creates files for its owner only.
    chmod(path.c_str(), 0644);
    return ok;
}

} // namespace imaging
