// Writes the small images that tests/platform/image_test.cpp decodes, with
// the codecs' own encoders: PNG in each colour type (palette, gray, 16-bit,
// alpha, tRNS, interlaced), GIF (plain, interlaced, transparent, a frame on
// a larger screen, a frame beyond its screen, animated) and JPEG (baseline,
// progressive, grayscale, Adobe CMYK, and two scan counts around the limit).
//
//   make_image_fixtures <output directory>
//
// Every pixel follows a formula of image_fixtures.h, which the test reads
// too. The same codecs give the same bytes; the build uses the committed
// files.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>

#include "image_fixtures.h"

namespace {

using image_fixtures::BlockColour;
using image_fixtures::BlockGray;
using image_fixtures::Gray16;
using image_fixtures::Index16;
using image_fixtures::Palette16;
using image_fixtures::Pattern;
using image_fixtures::PatternAlpha;
using image_fixtures::Rgb;

// Set once by main before a writer runs; PathOf puts it in front of each file name. The directory
// is not created here, so it has to exist.
std::string g_dir;
// Starts true and is cleared only by Fail, so one file that cannot be written does not keep the
// others from being tried, and main still returns 1 at the end.
bool g_ok = true;

std::string PathOf(const char *name) {
    return g_dir + "/" + name;
}

void Fail(const char *name) {
    std::fprintf(stderr, "make_image_fixtures: cannot write %s\n", name);
    g_ok = false;
}

// ---- PNG --------------------------------------------------------------------

struct PngFile {
    const char *name;
    int width, height, depth, colourType;
    bool interlaced;
    std::vector<Rgb> palette;
    std::vector<uint8_t> alphas; // tRNS of a palette image
    // Selects the single-colour form of tRNS, with the colour in trns; palette images use alphas
    // instead.
    bool trnsColour = false;     // tRNS of a gray / RGB image
    png_color_16 trns = {};
};

// Writes one PNG. Each row must already hold its samples as the file stores them: packed below 8
// bits, high byte first at 16 bits. At 4 bits a row of 33 pixels is 17 bytes.
void WritePng(const PngFile &s, const std::vector<std::vector<uint8_t>> &rows) {
    FILE *f = std::fopen(PathOf(s.name).c_str(), "wb");
    if (!f)
        return Fail(s.name);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                              nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's default error handler jumps back to this point, and setjmp then returns nonzero.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return Fail(s.name);
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height),
                 s.depth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte;
    for (const Rgb &c : s.palette)
        plte.push_back({c.r, c.g, c.b});
    if (!plte.empty())
        png_set_PLTE(png, info, plte.data(), int(plte.size()));
    // The list may be shorter than the palette: PNG takes the entries past its end as opaque.
    if (!s.alphas.empty())
        png_set_tRNS(png, info, s.alphas.data(), int(s.alphas.size()), nullptr);
    if (s.trnsColour) {
        png_color_16 t = s.trns;
        png_set_tRNS(png, info, nullptr, 0, &t);
    }
    // This writes the chunks that come before the pixels, so the header, palette and tRNS must all
    // be set by now.
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    for (const auto &row : rows)
        pointers.push_back(const_cast<png_bytep>(row.data()));
    // Takes whole image rows even for an interlaced file; libpng picks each Adam7 pass out of them
    // itself.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here first.
    if (std::fclose(f) != 0)
        Fail(s.name);
}

// Packs samples of `depth` bits, most significant first.
std::vector<uint8_t> Pack(const std::vector<int> &samples, int depth) {
    // Rounds up to whole bytes and leaves the spare bits zero: 33 samples of 2 bits are 66 bits,
    // so 9 bytes.
    std::vector<uint8_t> out((samples.size() * depth + 7) / 8, 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        size_t bit = i * depth;
        // The depth must divide 8, so that no sample crosses a byte, and each sample must fit its
        // depth, or it would spill into its neighbour. At depth 2, sample 5 starts at bit 10: byte
        // 1, shifted left by 8 - 2 - 2 = 4.
        out[bit / 8] |= uint8_t(samples[i] << (8 - depth - bit % 8));
    }
    return out;
}

// Odd sizes leave short Adam7 passes.
constexpr int kPngWidth = 33, kPngHeight = 21;

PngFile Png(const char *name, int depth, int colourType,
            bool interlaced = false) {
    return {name, kPngWidth, kPngHeight, depth, colourType, interlaced, {}, {}};
}

void WritePngs() {
    const int w = kPngWidth, h = kPngHeight;
    // Shared by the plain and the interlaced file, so both hold the same pixels and differ only in
    // their order in the file.
    auto rgbRows = [&] {
        std::vector<std::vector<uint8_t>> rows;
        for (int y = 0; y < h; ++y) {
            std::vector<uint8_t> row;
            for (int x = 0; x < w; ++x) {
                Rgb c = Pattern(x, y);
                row.insert(row.end(), {c.r, c.g, c.b});
            }
            rows.push_back(row);
        }
        return rows;
    };
    WritePng(Png("image_rgb.png", 8, PNG_COLOR_TYPE_RGB), rgbRows());
    WritePng(Png("image_interlaced.png", 8, PNG_COLOR_TYPE_RGB, true),
             rgbRows());

    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < w; ++x) {
            Rgb c = Pattern(x, y);
            row.insert(row.end(), {c.r, c.g, c.b, PatternAlpha(x, y)});
        }
        rows.push_back(row);
    }
    WritePng(Png("image_rgba.png", 8, PNG_COLOR_TYPE_RGBA), rows);

    rows.clear();
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < w; ++x) {
            uint16_t v = Gray16(x, y);
            // PNG stores 16-bit samples high byte first: Gray16(1, 0) is 1931, or 0x078B, and goes
            // out as 07 8B.
            row.insert(row.end(), {uint8_t(v >> 8), uint8_t(v)});
        }
        rows.push_back(row);
    }
    WritePng(Png("image_gray16.png", 16, PNG_COLOR_TYPE_GRAY), rows);

    std::vector<Rgb> palette;
    for (int i = 0; i < 16; ++i)
        palette.push_back(Palette16(i));
    rows.clear();
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < w; ++x)
            row.push_back(uint8_t(Index16(x, y)));
        rows.push_back(row);
    }
    PngFile indexed = Png("image_palette.png", 8, PNG_COLOR_TYPE_PALETTE);
    indexed.palette = palette;
    WritePng(indexed, rows);

    // Four bits per index, interlaced, index 0 clear and index 1 half.
    rows.clear();
    for (int y = 0; y < h; ++y) {
        std::vector<int> samples;
        for (int x = 0; x < w; ++x)
            samples.push_back(Index16(x, y));
        rows.push_back(Pack(samples, 4));
    }
    PngFile indexed4 =
        Png("image_palette4_interlaced.png", 4, PNG_COLOR_TYPE_PALETTE, true);
    indexed4.palette = palette;
    // Entries 2 to 15 get no alpha here and so stay opaque.
    indexed4.alphas = {0, 128};
    WritePng(indexed4, rows);

    // Two-bit gray, level 1 transparent.
    rows.clear();
    for (int y = 0; y < h; ++y) {
        std::vector<int> samples;
        for (int x = 0; x < w; ++x)
            samples.push_back((x + y) & 3);
        rows.push_back(Pack(samples, 2));
    }
    PngFile gray2 = Png("image_gray2.png", 2, PNG_COLOR_TYPE_GRAY);
    gray2.trnsColour = true;
    // The level is given in the image's own 2-bit samples, not scaled to 8 bits, where level 1 of
    // 3 would be 85.
    gray2.trns.gray = 1;
    WritePng(gray2, rows);

    // RGB with one transparent colour on every fifth diagonal.
    rows.clear();
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < w; ++x) {
            // The pattern never produces the key colour by itself: a red of 10 first occurs at x =
            // 83, and the image is 33 wide. Only the diagonals are therefore transparent; a wider
            // image would need this checked again.
            Rgb c = (x + y) % 5 == 0 ? Rgb{10, 20, 30} : Pattern(x, y);
            row.insert(row.end(), {c.r, c.g, c.b});
        }
        rows.push_back(row);
    }
    PngFile trns = Png("image_rgb_trns.png", 8, PNG_COLOR_TYPE_RGB);
    trns.trnsColour = true;
    trns.trns.red = 10;
    trns.trns.green = 20;
    trns.trns.blue = 30;
    WritePng(trns, rows);
}

// ---- GIF --------------------------------------------------------------------

ColorMapObject *Map16(int shift) {
    GifColorType colours[16];
    for (int i = 0; i < 16; ++i) {
        // Rotates the palette: with a shift of 5, index 0 gets Palette16(5), which is {80, 175,
        // 79}. A decoder that uses the wrong table then shows wrong colours.
        Rgb c = Palette16((i + shift) % 16);
        colours[i] = {c.r, c.g, c.b};
    }
    // giflib copies the colours into a map of its own, which the caller must release with
    // GifFreeMapObject.
    return GifMakeMapObject(16, colours);
}

struct Frame {
    int left, top, width, height;
    bool interlaced;
    int fill; // -1: Index16 of the frame's own coordinates
    int transparent = -1;
    bool localMap = false;
};

// Writes one frame in the order the format needs: the graphics control block, the image
// descriptor, then the rows. It returns false on failure and leaves reporting and closing to
// WriteGif.
bool PutFrame(GifFileType *gif, const Frame &f) {
    if (f.transparent >= 0) {
        GraphicsControlBlock gcb = {};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = f.transparent;
        GifByteType block[4];
        EGifGCBToExtension(&gcb, block);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block) ==
            GIF_ERROR)
            return false;
    }
    // Without a local table the frame uses the screen's. giflib copies the map into the
    // descriptor, so it can be freed straight after the call.
    ColorMapObject *local = f.localMap ? Map16(0) : nullptr;
    bool ok = EGifPutImageDesc(gif, f.left, f.top, f.width, f.height,
                               f.interlaced, local) != GIF_ERROR;
    GifFreeMapObject(local);
    std::vector<int> order;
    // giflib only records the interlace flag, so the rows must be handed over in file order. For
    // 19 rows the four passes are 0, 8, 16; then 4, 12; then 2, 6, 10, 14, 18; then the odd rows.
    if (f.interlaced) {
        const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
            for (int y = start[p]; y < f.height; y += step[p])
                order.push_back(y);
    } else {
        for (int y = 0; y < f.height; ++y)
            order.push_back(y);
    }
    for (int y : order) {
        std::vector<GifPixelType> line;
        // Here y is the row's place in the picture, not in the file, so interlacing does not
        // change the image.
        for (int x = 0; x < f.width; ++x)
            line.push_back(GifPixelType(f.fill < 0 ? Index16(x, y) : f.fill));
        ok = ok && EGifPutLine(gif, line.data(), f.width) != GIF_ERROR;
    }
    return ok;
}

void WriteGif(const char *name, int screenW, int screenH,
              const std::vector<Frame> &frames, bool loop, int mapShift) {
    int error = 0;
    GifFileType *gif = EGifOpenFileName(PathOf(name).c_str(), false, &error);
    if (!gif)
        return Fail(name);
    bool ok = true;
    // Extension blocks belong to GIF89a, so looping or a transparent index calls for that version.
    // It must be chosen before the screen descriptor, because the signature is written with it.
    bool gif89 = loop;
    for (const Frame &f : frames)
        gif89 = gif89 || f.transparent >= 0;
    EGifSetGifVersion(gif, gif89);
    ColorMapObject *global = Map16(mapShift);
    ok = EGifPutScreenDesc(gif, screenW, screenH, 4, 0, global) != GIF_ERROR;
    GifFreeMapObject(global);
    if (ok && loop) {
        static const GifByteType kApp[] = "NETSCAPE2.0";
        static const GifByteType kLoop[] = {1, 0, 0};
        // The loop block applies to the whole animation and goes before the first frame. The
        // length 11 leaves out the string's terminating null; in the three data bytes, 1 is the
        // block's id and the 16-bit count 0 means repeat forever.
        ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) !=
                 GIF_ERROR &&
             EGifPutExtensionBlock(gif, 11, kApp) != GIF_ERROR &&
             EGifPutExtensionBlock(gif, 3, kLoop) != GIF_ERROR &&
             EGifPutExtensionTrailer(gif) != GIF_ERROR;
    }
    for (const Frame &f : frames)
        ok = ok && PutFrame(gif, f);
    // The close comes first in the condition so that it runs even when ok is already false.
    if (EGifCloseFile(gif, &error) == GIF_ERROR || !ok)
        Fail(name);
    // giflib creates files for its owner only.
    chmod(PathOf(name).c_str(), 0644);
}

void WriteGifs() {
    WriteGif("image_plain.gif", 20, 12, {{0, 0, 20, 12, false, -1}}, false, 0);
    WriteGif("image_interlaced.gif", 20, 19, {{0, 0, 20, 19, true, -1}}, false,
             0);
    WriteGif("image_transparent.gif", 20, 12, {{0, 0, 20, 12, false, -1, 5}},
             false, 0);
    // The frame's own table is the pattern's; the global one is shifted.
    WriteGif("image_offset.gif", 30, 20, {{6, 4, 20, 12, false, -1, -1, true}},
             false, 5);
    // The frame would reach column 27 and row 16 of a 16 x 10 screen, so only its top left 8 x 5
    // pixels lie inside.
    WriteGif("image_clipped.gif", 16, 10, {{8, 5, 20, 12, false, -1}}, false,
             0);
    WriteGif("image_animated.gif", 20, 12,
             {{0, 0, 20, 12, false, -1}, {2, 2, 10, 5, false, 0}}, true, 0);
}

// ---- JPEG -------------------------------------------------------------------

struct JpegFile {
    const char *name;
    int width, height;
    J_COLOR_SPACE space;
    bool progressive;
    // A nonzero value takes precedence over progressive in WriteJpeg.
    int scanKind; // 0: the codec's scripts; else one scan per coefficient
};

// One DC scan, then each AC coefficient of each component in a scan of its
// own: 1 + 63 x components scans.
std::vector<jpeg_scan_info> ScanPerCoefficient(int components) {
    std::vector<jpeg_scan_info> scans;
    // The zeroed fields select coefficient 0 alone at full precision. This scan may carry all
    // components together, and it must precede the AC scans.
    jpeg_scan_info dc = {};
    dc.comps_in_scan = components;
    for (int c = 0; c < components; ++c)
        dc.component_index[c] = c;
    scans.push_back(dc);
    for (int c = 0; c < components; ++c) {
        for (int k = 1; k < 64; ++k) {
            jpeg_scan_info ac = {};
            // Progressive JPEG allows only one component in an AC scan.
            ac.comps_in_scan = 1;
            ac.component_index[0] = c;
            ac.Ss = k;
            ac.Se = k;
            scans.push_back(ac);
        }
    }
    return scans;
}

void WriteJpeg(const JpegFile &s) {
    FILE *f = std::fopen(PathOf(s.name).c_str(), "wb");
    if (!f)
        return Fail(s.name);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The standard handler prints a message and exits the program on a codec error, so only
    // opening and closing the file can lead to Fail.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = JDIMENSION(s.width);
    cinfo.image_height = JDIMENSION(s.height);
    cinfo.in_color_space = s.space;
    cinfo.input_components =
        s.space == JCS_GRAYSCALE ? 1 : (s.space == JCS_CMYK ? 4 : 3);
    // Reads in_color_space, so that must be set before. It also resets the other parameters, so
    // the quality and scan settings must follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    // Declared outside the branch because libjpeg keeps only the pointer to the script and needs
    // it until compression finishes.
    std::vector<jpeg_scan_info> scans;
    if (s.scanKind) {
        scans = ScanPerCoefficient(cinfo.num_components);
        cinfo.scan_info = scans.data();
        cinfo.num_scans = int(scans.size());
    } else if (s.progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row;
    // jpeg_write_scanlines advances next_scanline, which both picks the row and ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = int(cinfo.next_scanline);
        row.clear();
        for (int x = 0; x < s.width; ++x) {
            Rgb c = BlockColour(x, y);
            if (s.space == JCS_GRAYSCALE) {
                row.push_back(BlockGray(x, y));
            } else if (s.space == JCS_CMYK) {
                // Inks from the colour, stored inverted as Adobe's files do.
                double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
                // The black ink takes the darkness common to all three channels. Pure black would
                // make 1 - k zero and the division below invalid, but every block colour has a
                // nonzero channel. For {220, 40, 40}, k is 35/255, the inks are 0, 0.818 and
                // 0.818, and the stored bytes are 255, 46, 46, 220.
                double k = 1 - std::max(r, std::max(g, b));
                auto ink = [k](double v) { return (1 - v - k) / (1 - k); };
                auto stored = [](double v) {
                    return uint8_t(255 * (1 - v) + 0.5);
                };
                row.insert(row.end(), {stored(ink(r)), stored(ink(g)),
                                       stored(ink(b)), stored(k)});
            } else {
                row.insert(row.end(), {c.r, c.g, c.b});
            }
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    // Writes out what is still pending, so it must run before the file is closed.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (std::fclose(f) != 0)
        Fail(s.name);
}

void WriteJpegs() {
    WriteJpeg({"image_baseline.jpg", 48, 32, JCS_RGB, false, 0});
    WriteJpeg({"image_progressive.jpg", 48, 32, JCS_RGB, true, 0});
    WriteJpeg({"image_gray.jpg", 48, 32, JCS_GRAYSCALE, false, 0});
    WriteJpeg({"image_cmyk.jpg", 48, 32, JCS_CMYK, false, 0});
    // 64 scans (one component) decode; 190 (three) exceed the limit of 100.
    WriteJpeg({"image_scans64.jpg", 16, 16, JCS_GRAYSCALE, true, 1});
    WriteJpeg({"image_scans190.jpg", 16, 16, JCS_RGB, true, 1});
}

} // namespace

// Returns 2 for wrong usage, 1 if some file could not be written and 0 otherwise.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_image_fixtures <output directory>\n");
        return 2;
    }
    g_dir = argv[1];
    WritePngs();
    WriteGifs();
    WriteJpegs();
    return g_ok ? 0 : 1;
}
