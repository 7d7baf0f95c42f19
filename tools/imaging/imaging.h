// What the artwork and legend generators share: colours and images in
// floating point, coverage masks, reading a GDI bitmap back, a text's ink
// through the platform's own fonts, capsule shapes, the palette quantiser,
// the BMP writer's byte plumbing and the 8-bit GIF writer.
#ifndef VELDRUN_TOOLS_IMAGING_H
#define VELDRUN_TOOLS_IMAGING_H

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace imaging {

// ---- Colours and images ----------------------------------------------------

struct Rgb {
    double r = 0, g = 0, b = 0; // 0..255
};

inline bool operator==(const Rgb &a, const Rgb &b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

Rgb Mix(Rgb a, Rgb b, double t);

using Rgb8 = std::array<uint8_t, 3>;

uint8_t Channel(double v); // rounded and clamped to 0..255
Rgb8 ToRgb8(Rgb c);
COLORREF ToColorRef(Rgb c);
Rgb FromColorRef(COLORREF c);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> px;
    Image(int w, int h) : width(w), height(h), px(size_t(w) * h) {}
    Rgb &At(int x, int y) { return px[size_t(y) * width + x]; }
};

// Coverage (or intensity) 0..1 per pixel.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<float> a;
    Mask(int w, int h) : width(w), height(h), a(size_t(w) * h, 0.0f) {}
    float &At(int x, int y) { return a[size_t(y) * width + x]; }
    float At(int x, int y) const { return a[size_t(y) * width + x]; }
};

// Calls blend(x, y, t) for every pixel of a `width` x `height` target that
// the mask, placed at (x0, y0), covers: t is the coverage times `opacity`.
template <class Blend>
void Overlay(const Mask &m, int x0, int y0, int width, int height,
             double opacity, Blend &&blend) {
    for (int y = 0; y < m.height; ++y) {
        for (int x = 0; x < m.width; ++x) {
            int tx = x0 + x, ty = y0 + y;
            if (tx < 0 || ty < 0 || tx >= width || ty >= height) {
                continue;
            }
            double t = m.At(x, y) * opacity;
            if (t > 0) {
                blend(tx, ty, t);
            }
        }
    }
}

// Reads a 32-bit GDI bitmap back into an image.
Image ReadBack(HBITMAP bitmap);

// ---- Letters ---------------------------------------------------------------

struct Font {
    const char16_t *face;
    int cell; // lfHeight: cell height in pixels
    bool bold;
    BYTE pitchAndFamily;
};

// A text's coverage over its whole cell, white letters drawn on black
// through ExtTextOutW, with `pad` pixels of room on every side for
// overhangs and the emboldening.
struct TextInk {
    Mask ink{0, 0};
    int width = 0;  // the advance
    int height = 0; // the cell
    int pad = 0;
};

TextInk RenderText(const std::u16string &s, const Font &font);

// ---- Shapes ----------------------------------------------------------------

struct Pt {
    double x, y;
};

// Signed distance in pixels to a segment from a to b, `r` thick each side.
double Capsule(double x, double y, Pt a, Pt b, double r);

// ---- Palettes --------------------------------------------------------------

// The palette entry nearest to a colour; ties go to the lower index.
uint8_t Nearest(const std::vector<Rgb8> &palette, const Rgb8 &c);

// Median cut, then a few rounds of k-means, over the distinct colours (each
// weighted by its pixel count). Deterministic: colours are visited in sorted
// order and every tie is broken by position.
std::vector<Rgb8> MakePalette(const std::vector<Rgb8> &pixels, int maxColours);

// ---- Files -----------------------------------------------------------------

// Little-endian bytes as the bitmap and icon formats store them.
class Bytes {
  public:
    void U8(uint32_t v) { data_.push_back(uint8_t(v)); }
    void U16(uint32_t v) {
        U8(v);
        U8(v >> 8);
    }
    void U32(uint32_t v) {
        U16(v);
        U16(v >> 16);
    }
    void Append(const Bytes &other) {
        data_.insert(data_.end(), other.data_.begin(), other.data_.end());
    }
    void PadTo4() {
        while (data_.size() % 4 != 0) {
            U8(0);
        }
    }
    size_t Size() const { return data_.size(); }
    const std::vector<uint8_t> &Data() const { return data_; }

  private:
    std::vector<uint8_t> data_;
};

uint32_t RowBytes(int width, int bits);

// BITMAPINFOHEADER, BI_RGB, bottom-up.
void InfoHeader(Bytes &out, int width, int height, int bits,
                uint32_t imageBytes, uint32_t colours);

// 256 RGBQUADs, black after the palette's own entries.
void PaletteEntries(Bytes &out, const std::vector<Rgb8> &palette);

// The file header before the info and the pixels.
Bytes BitmapFile(const Bytes &info, const Bytes &pixels, uint32_t offset);

// Writes the bytes to a host path (the platform's fopen expects the
// device's form); `tool` names the writer in the message on failure.
bool WriteFile(const std::string &path, const Bytes &bytes, const char *tool);

// An 8-bit GIF of `width` x `height` palette indices, row by row, with a
// 256-entry colour table (black after the palette's own entries), readable
// by all.
bool WriteGif(const std::string &path, int width, int height,
              const std::vector<Rgb8> &palette,
              const std::vector<uint8_t> &indices);

} // namespace imaging

#endif
