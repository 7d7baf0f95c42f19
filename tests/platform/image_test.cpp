// SHLoadImageFile with the real decoders: each format and its variants read
// back pixel by pixel, the format taken from the content, truncated and
// damaged files, and the size caps, which must refuse a header before any
// pixels are allocated. The fixtures in data/image_* come from
// tools/legends/make_image_fixtures.cpp, whose pixel formulas
// (tools/legends/image_fixtures.h) the expectations below follow.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>

#include <aygshell.h>

#include "headless/headless.h"
#include "internal/gdi_bridge.h"

#include "../../tools/legends/image_fixtures.h"

// The largest single allocation through operator new: the decoder's pixels
// and the bitmap's both come this way. GCC takes the replaced pair for a
// mismatch wherever it inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
std::atomic<size_t> g_largestNew{0};
}

void *operator new(size_t n) {
    size_t seen = g_largestNew.load(std::memory_order_relaxed);
    while (n > seen && !g_largestNew.compare_exchange_weak(seen, n))
        ;
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n) {
    return operator new(n);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p, size_t) noexcept {
    std::free(p);
}

namespace {

namespace hl = vd::headless;

// ---- The fixtures' formulas -------------------------------------------------

// Decoded pixels compare as ints; the formulas give bytes.
struct Rgb {
    int r, g, b;
    Rgb(int red, int green, int blue) : r(red), g(green), b(blue) {}
    Rgb(image_fixtures::Rgb c) : r(c.r), g(c.g), b(c.b) {}
};

uint32_t Pack(Rgb c) {
    return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b);
}
constexpr uint32_t kWhite = 0xFFFFFF;

using image_fixtures::BlockColour;
using image_fixtures::BlockGray;
using image_fixtures::Index16;
using image_fixtures::Palette16;
using image_fixtures::Pattern;
using image_fixtures::PatternAlpha;

int Gray16High(int x, int y) {
    return image_fixtures::Gray16(x, y) >> 8;
}
int OverWhite(int c, int a) {
    return (c * a + 255 * (255 - a) + 127) / 255;
}
Rgb OverWhite(Rgb c, int a) {
    return {OverWhite(c.r, a), OverWhite(c.g, a), OverWhite(c.b, a)};
}
Rgb Gray(int v) {
    return {v, v, v};
}
// Pixels at least 3 from a 16 x 16 block's edge, clear of the lossy
// format's ringing.
bool BlockInterior(int x, int y) {
    return x % 16 >= 3 && x % 16 <= 12 && y % 16 >= 3 && y % 16 <= 12;
}

// ---- Files ------------------------------------------------------------------

std::string DataPath(const std::string &name) {
    return std::string(VD_TEST_DATA_DIR) + "/" + name;
}

std::string ReadBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The device's form of a host path.
std::u16string DevicePath(const std::string &path) {
    std::u16string w;
    for (char c : path)
        w += c == '/' ? u'\\' : static_cast<char16_t>(static_cast<uint8_t>(c));
    return w;
}

class Scratch {
  public:
    Scratch() {
        char tmpl[] = "/tmp/veldrun-image-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Write(const std::string &name, const std::string &bytes) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    const std::string &Dir() const { return dir_; }

  private:
    std::string dir_;
};

HBITMAP Load(const std::string &path) {
    return SHLoadImageFile(DevicePath(path).c_str());
}

class Image : public ::testing::Test {
  protected:
    void SetUp() override { hl::Install(); }
    void TearDown() override {
        // Every path frees what it made.
        EXPECT_EQ(vd::gdi::LiveObjectCount(), 0);
    }
};

// ---- Each format ------------------------------------------------------------

struct Case {
    const char *file;
    int width, height;
    std::function<Rgb(int, int)> expected;
    int tolerance = 0;
    std::function<bool(int, int)> checked = nullptr;
};

const Case kCases[] = {
    {"image_rgb.png", 33, 21, Pattern},
    {"image_interlaced.png", 33, 21, Pattern},
    {"image_rgba.png", 33, 21,
     [](int x, int y) { return OverWhite(Pattern(x, y), PatternAlpha(x, y)); },
     1},
    {"image_gray16.png", 33, 21,
     [](int x, int y) { return Gray(Gray16High(x, y)); }},
    {"image_palette.png", 33, 21,
     [](int x, int y) { return Palette16(Index16(x, y)); }},
    {"image_palette4_interlaced.png", 33, 21,
     [](int x, int y) {
         int i = Index16(x, y);
         return OverWhite(Palette16(i), i == 0 ? 0 : i == 1 ? 128 : 255);
     }},
    {"image_gray2.png", 33, 21,
     [](int x, int y) {
         int v = (x + y) & 3;
         return v == 1 ? Gray(255) : Gray(v * 85);
     }},
    {"image_rgb_trns.png", 33, 21,
     [](int x, int y) { return (x + y) % 5 == 0 ? Gray(255) : Pattern(x, y); }},
    {"image_plain.gif", 20, 12,
     [](int x, int y) { return Palette16(Index16(x, y)); }},
    {"image_interlaced.gif", 20, 19,
     [](int x, int y) { return Palette16(Index16(x, y)); }},
    {"image_transparent.gif", 20, 12,
     [](int x, int y) {
         int i = Index16(x, y);
         return i == 5 ? Gray(255) : Palette16(i);
     }},
    // A frame with its own colour table at (6, 4) on a 30 x 20 screen.
    {"image_offset.gif", 30, 20,
     [](int x, int y) {
         bool in = x >= 6 && x < 26 && y >= 4 && y < 16;
         return in ? Palette16(Index16(x - 6, y - 4)) : Gray(255);
     }},
    // A 20 x 12 frame at (8, 5) on a 16 x 10 screen: the screen cuts it.
    {"image_clipped.gif", 16, 10,
     [](int x, int y) {
         bool in = x >= 8 && y >= 5;
         return in ? Palette16(Index16(x - 8, y - 5)) : Gray(255);
     }},
    // The second frame (index 0 at 2,2) is not shown.
    {"image_animated.gif", 20, 12,
     [](int x, int y) { return Palette16(Index16(x, y)); }},
    {"image_baseline.jpg", 48, 32, BlockColour, 8, BlockInterior},
    {"image_progressive.jpg", 48, 32, BlockColour, 8, BlockInterior},
    {"image_gray.jpg", 48, 32,
     [](int x, int y) { return Gray(BlockGray(x, y)); }, 4, BlockInterior},
    {"image_cmyk.jpg", 48, 32, BlockColour, 10, BlockInterior},
    // 64 progressive scans, within the limit of 100.
    {"image_scans64.jpg", 16, 16,
     [](int x, int y) { return Gray(BlockGray(x, y)); }, 4, BlockInterior},
};

void ExpectPixels(HBITMAP bitmap, const Case &c) {
    int w = 0, h = 0, stride = 0;
    const uint32_t *px = vd::gdi::BitmapPixels(bitmap, &w, &h, &stride);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    BITMAP info = {};
    ASSERT_EQ(GetObjectW(bitmap, sizeof(info), &info), int(sizeof(info)));
    EXPECT_EQ(info.bmWidth, c.width);
    EXPECT_EQ(info.bmHeight, c.height);
    EXPECT_EQ(info.bmBitsPixel, 32);
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (c.checked && !c.checked(x, y))
                continue;
            uint32_t got = px[size_t(y) * stride + x] & 0xFFFFFF;
            Rgb want = c.expected(x, y);
            int dr = int(got >> 16) - want.r,
                dg = int((got >> 8) & 255) - want.g,
                db = int(got & 255) - want.b;
            if (std::abs(dr) > c.tolerance || std::abs(dg) > c.tolerance ||
                std::abs(db) > c.tolerance) {
                if (++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": got "
                                  << std::hex << got << " want " << Pack(want);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(Image, EachFormatDecodesToItsPixels) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.file);
        HBITMAP b = Load(DataPath(c.file));
        ASSERT_NE(b, nullptr);
        ExpectPixels(b, c);
        DeleteObject(b);
    }
}

// The saved map is always called weather.gif: the name decides nothing.
TEST_F(Image, TheContentNamesTheFormat) {
    Scratch s;
    const char *files[] = {"image_rgb.png", "image_baseline.jpg",
                           "image_plain.gif"};
    for (const char *file : files) {
        SCOPED_TRACE(file);
        std::string path = s.Write("weather.gif", ReadBytes(DataPath(file)));
        HBITMAP b = Load(path);
        ASSERT_NE(b, nullptr);
        for (const Case &c : kCases) {
            if (std::string(c.file) == file)
                ExpectPixels(b, c);
        }
        DeleteObject(b);
    }
}

TEST_F(Image, WrongMagicGivesNoBitmap) {
    Scratch s;
    std::string png = ReadBytes(DataPath("image_rgb.png"));
    std::string gif = ReadBytes(DataPath("image_plain.gif"));
    std::string jpeg = ReadBytes(DataPath("image_baseline.jpg"));
    std::string badPng = png, badGif = gif, badJpeg = jpeg;
    badPng[4] = 'X';     // 0D 0A 1A 0A broken
    badGif[4] = '8';     // "GIF88a"
    badJpeg[2] = '\xFE'; // FF D8 FE
    const std::pair<const char *, std::string> rows[] = {
        {"empty", ""},
        {"two bytes", "GI"},
        {"png signature only", png.substr(0, 8)},
        {"bad png signature", badPng},
        {"GIF88a", badGif},
        {"bad jpeg start", badJpeg},
        {"bitmap file", ReadBytes(DataPath("resources_button24.bmp"))},
        {"text", "GIF is not a picture\n"},
    };
    for (const auto &[name, bytes] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Load(s.Write("weather.gif", bytes)), nullptr);
    }
    EXPECT_EQ(Load(s.Dir() + "/missing.gif"), nullptr);
    EXPECT_EQ(Load(s.Dir()), nullptr); // a folder
    EXPECT_EQ(SHLoadImageFile(nullptr), nullptr);
}

// A file cut anywhere before its end gives no bitmap: not half a picture.
TEST_F(Image, TruncatedFilesGiveNoBitmap) {
    Scratch s;
    const char *files[] = {
        "image_rgb.png",      "image_interlaced.png",  "image_palette.png",
        "image_plain.gif",    "image_interlaced.gif",  "image_transparent.gif",
        "image_baseline.jpg", "image_progressive.jpg", "image_cmyk.jpg"};
    for (const char *file : files) {
        std::string bytes = ReadBytes(DataPath(file));
        ASSERT_GT(bytes.size(), 40u) << file;
        // A GIF's last byte is the trailer after the frame: cut before it.
        bool gif = bytes[0] == 'G';
        size_t cuts[] = {10,
                         24,
                         bytes.size() / 3,
                         bytes.size() / 2,
                         bytes.size() - 2,
                         bytes.size() - (gif ? 2 : 1)};
        for (size_t cut : cuts) {
            SCOPED_TRACE(std::string(file) + " cut at " + std::to_string(cut));
            EXPECT_EQ(Load(s.Write("weather.gif", bytes.substr(0, cut))),
                      nullptr);
        }
    }
}

// Only the first frame counts: a file cut in its second frame, or without
// the trailer, still shows the first.
TEST_F(Image, FirstFrameNeedsNothingAfterIt) {
    Scratch s;
    std::string bytes = ReadBytes(DataPath("image_animated.gif"));
    const Case *animated = nullptr;
    for (const Case &c : kCases)
        if (std::string(c.file) == "image_animated.gif")
            animated = &c;
    ASSERT_NE(animated, nullptr);
    for (size_t cut : {bytes.size() - 1, bytes.size() - 6}) {
        SCOPED_TRACE(cut);
        HBITMAP b = Load(s.Write("weather.gif", bytes.substr(0, cut)));
        ASSERT_NE(b, nullptr);
        ExpectPixels(b, *animated);
        DeleteObject(b);
    }
}

TEST_F(Image, DamagedDataGivesNoBitmap) {
    Scratch s;
    // A PNG byte changed inside its pixel data: the checksum fails.
    std::string png = ReadBytes(DataPath("image_rgb.png"));
    size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    png[idat + 10] = char(png[idat + 10] ^ 0x40);
    EXPECT_EQ(Load(s.Write("weather.gif", png)), nullptr);
    // A JPEG whose entropy-coded data ends early at a marker.
    std::string jpeg = ReadBytes(DataPath("image_baseline.jpg"));
    size_t sos = jpeg.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    size_t at = sos + (jpeg.size() - sos) / 2;
    jpeg[at] = '\xFF';
    jpeg[at + 1] = '\xD9';
    EXPECT_EQ(Load(s.Write("weather.gif", jpeg)), nullptr);
}

// ---- Caps -------------------------------------------------------------------

std::string Le16(int v) {
    return {char(v & 255), char((v >> 8) & 255)};
}
std::string Be16(int v) {
    return {char((v >> 8) & 255), char(v & 255)};
}
std::string Be32(uint32_t v) {
    return Be16(int(v >> 16)) + Be16(int(v & 0xFFFF));
}

// A GIF with a 1 x 1 black frame (or a frame of the given size, whose data
// is then too short) on a screen of the given size.
std::string GifHeader(int screenW, int screenH, int frameW = 1,
                      int frameH = 1) {
    std::string s = "GIF89a" + Le16(screenW) + Le16(screenH);
    s += std::string("\x80\x00\x00", 3);             // 2 colours
    s += std::string("\x00\x00\x00\xFF\xFF\xFF", 6); // black, white
    s += "\x2C" + Le16(0) + Le16(0) + Le16(frameW) + Le16(frameH);
    s += std::string("\x00\x02\x02\x44\x01\x00\x3B", 7); // clear 0 end
    return s;
}

uint32_t Crc32(const std::string &bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

std::string PngHeader(uint32_t w, uint32_t h) {
    std::string ihdr =
        "IHDR" + Be32(w) + Be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
    std::string iend = "IEND";
    return std::string("\x89PNG\r\n\x1A\n", 8) + Be32(13) + ihdr +
           Be32(Crc32(ihdr)) + Be32(0) + iend + Be32(Crc32(iend));
}

std::string JpegHeader(int w, int h) {
    std::string s("\xFF\xD8", 2);
    s += std::string("\xFF\xC0\x00\x0B\x08", 5) + Be16(h) + Be16(w) +
         std::string("\x01\x01\x11\x00", 4);
    s += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    s += std::string(16, '\x55') + std::string("\xFF\xD9", 2);
    return s;
}

TEST_F(Image, HugeHeadersAreRefusedBeforeAllocating) {
    Scratch s;
    const std::pair<const char *, std::string> rows[] = {
        {"gif screen 65535 x 65535", GifHeader(65535, 65535)},
        {"gif frame 65535 x 65535", GifHeader(10, 10, 65535, 65535)},
        {"gif frame 65535 wide", GifHeader(10, 10, 65535, 1)},
        {"png 65535 x 65535", PngHeader(65535, 65535)},
        {"png 2^31 - 1 wide", PngHeader(0x7FFFFFFF, 1)},
        {"jpeg 65535 x 65535", JpegHeader(65535, 65535)},
        {"jpeg 60000 x 60000", JpegHeader(60000, 60000)},
    };
    for (const auto &[name, bytes] : rows) {
        SCOPED_TRACE(name);
        std::string path = s.Write("weather.gif", bytes);
        g_largestNew = 0;
        EXPECT_EQ(Load(path), nullptr);
        EXPECT_LT(g_largestNew.load(), size_t{1} << 20);
    }
}

// 8192 pixels a side and 8192 x 4096 in all; one more is refused.
TEST_F(Image, SizeCapsAtTheirBoundaries) {
    Scratch s;
    struct Row {
        const char *name;
        std::string bytes;
        bool decodes;
    };
    const Row rows[] = {
        {"gif 8192 x 4096", GifHeader(8192, 4096), true},
        {"gif 4096 x 8192", GifHeader(4096, 8192), true},
        {"gif 8193 x 1", GifHeader(8193, 1), false},
        {"gif 1 x 8193", GifHeader(1, 8193), false},
        {"gif 8192 x 4097", GifHeader(8192, 4097), false},
        {"gif 4097 x 8192", GifHeader(4097, 8192), false},
        {"png 8193 x 1", PngHeader(8193, 1), false},
        {"png 8192 x 4097", PngHeader(8192, 4097), false},
        {"jpeg 8193 x 8", JpegHeader(8193, 8), false},
        {"jpeg 8192 x 4097", JpegHeader(8192, 4097), false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        g_largestNew = 0;
        HBITMAP b = Load(s.Write("weather.gif", r.bytes));
        EXPECT_EQ(b != nullptr, r.decodes);
        if (!r.decodes) {
            EXPECT_LT(g_largestNew.load(), size_t{1} << 20);
        }
        if (b) {
            int w = 0, h = 0, stride = 0;
            const uint32_t *px = vd::gdi::BitmapPixels(b, &w, &h, &stride);
            ASSERT_NE(px, nullptr);
            EXPECT_EQ(int64_t{w} * h, int64_t{8192} * 4096);
            // The one-pixel frame in its corner, white around it.
            EXPECT_EQ(px[0] & 0xFFFFFF, 0u);
            EXPECT_EQ(px[1] & 0xFFFFFF, kWhite);
            EXPECT_EQ(px[size_t(h - 1) * stride + w - 1] & 0xFFFFFF, kWhite);
            DeleteObject(b);
        }
    }
}

// A progressive JPEG may not take more than 100 scans: 190 is refused.
TEST_F(Image, ProgressiveScansAreBounded) {
    HBITMAP b = Load(DataPath("image_scans64.jpg"));
    EXPECT_NE(b, nullptr);
    DeleteObject(b);
    EXPECT_EQ(Load(DataPath("image_scans190.jpg")), nullptr);
}

} // namespace
