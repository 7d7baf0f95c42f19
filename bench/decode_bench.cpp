// The program's image load (SHLoadImageFile: the file read, decoded, made a
// bitmap) against the decoding library called directly on the same
// 1000 x 1000 file (read, decoded into a 32-bit buffer, freed), alternated
// round by round (x_library: median ratio, with min and max). JPEG through
// libjpeg-turbo, PNG through libpng, GIF through giflib.
#include <benchmark/benchmark.h>

#include <gif_lib.h>
#include <png.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// jpeglib.h wants FILE and size_t declared first.
#include <jpeglib.h>

#include <aygshell.h>

#include "headless/headless.h"
#include "rounds.h"

// The host's own fopen for the benchmark's files.
#undef fopen

namespace {

// One generated picture is written once as JPEG, PNG and GIF into a temporary directory, and each
// benchmark then times two ways of loading one of these files. The direct side reads the file into
// memory and decodes it with the format's library into 32-bit pixels; the other side goes through
// the program's loader to a bitmap. Both include the file read and the release of the pixels, so
// their costs can be compared. Each side also reports success, and a single failed load marks the
// whole benchmark as failed.
constexpr int kSide = 1000;

// A radar-like picture: flat areas, coloured bands and fine detail, so that
// every decoder does real work.
uint32_t Colour(int x, int y) {
    // Bands run in blocks of 40 by 25 pixels and repeat after twelve. At x = 100, y = 50 the band
    // is 2 + 2 = 4, which gives red 80 + 12 = 92, green 250 ^ 28 = 230 and blue 64. Red peaks at
    // 11 * 20 + 15 = 235, so no channel spills into its neighbour.
    const int band = ((x / 40) + (y / 25)) % 12;
    const uint32_t r = uint32_t(band * 20 + (x * 3 & 15));
    const uint32_t g = uint32_t((y * 5 & 255) ^ (band * 7));
    const uint32_t b = uint32_t((x ^ y) & 0xC0);
    return r << 16 | g << 8 | b;
}

// Returns the whole file, or an empty vector if it cannot be opened or is read short.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    fseek(f, 0, SEEK_END);
    bytes.resize(size_t(ftell(f)));
    fseek(f, 0, SEEK_SET);
    if (fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
        bytes.clear();
    fclose(f);
    return bytes;
}

// ---- The files
// ---------------------------------------------------------------

// Row `y` of the test picture as RGB bytes.
void RgbRow(int y, std::vector<uint8_t> &row) {
    // The row must already hold three bytes for each of the kSide pixels; it is overwritten in
    // place, so the writers reuse one buffer for the whole picture.
    for (int x = 0; x < kSide; ++x) {
        const uint32_t p = Colour(x, y);
        row[size_t(x) * 3] = uint8_t(p >> 16);
        row[size_t(x) * 3 + 1] = uint8_t(p >> 8);
        row[size_t(x) * 3 + 2] = uint8_t(p);
    }
}

void WriteJpeg(const std::string &path) {
    FILE *f = fopen(path.c_str(), "wb");
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The standard handler ends the process on a fatal error, which is why the calls below have no
    // results to check.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = kSide;
    c.image_height = kSide;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(kSide) * 3);
    for (int y = 0; y < kSide; ++y) {
        RgbRow(y, row);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(f);
}

void WritePng(const std::string &path) {
    FILE *f = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                              nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(kSide) * 3);
    for (int y = 0; y < kSide; ++y) {
        RgbRow(y, row);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// 256 colours: the top three bits of red and green, two of blue.
uint8_t Index(uint32_t p) {
    // Red 92, green 230, blue 64 gives 0x40 | 0x1C | 0x01 = 0x5D.
    return uint8_t((p >> 16 & 0xE0) | (p >> 11 & 0x1C) | (p >> 6 & 0x03));
}

void WriteGif(const std::string &path) {
    int error = 0;
    GifFileType *gif = EGifOpenFileName(path.c_str(), false, &error);
    GifColorType colours[256];
    // The inverse of Index: each entry is the colour whose kept bits form its number. Entry 0x5D
    // becomes red 64, green 224, blue 64, the low bits being lost.
    for (int i = 0; i < 256; ++i)
        colours[i] =
            GifColorType{GifByteType(i & 0xE0), GifByteType((i << 3) & 0xE0),
                         GifByteType((i << 6) & 0xC0)};
    ColorMapObject *map = GifMakeMapObject(256, colours);
    EGifPutScreenDesc(gif, kSide, kSide, 8, 0, map);
    // The image gets no colour table of its own, so the decoder has to use the screen's table.
    EGifPutImageDesc(gif, 0, 0, kSide, kSide, false, nullptr);
    std::vector<GifPixelType> line(kSide);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x)
            line[size_t(x)] = Index(Colour(x, y));
        EGifPutLine(gif, line.data(), kSide);
    }
    EGifCloseFile(gif, &error);
    // The screen descriptor took its own copy of the map, so this one is freed separately.
    GifFreeMapObject(map);
}

// ---- The libraries called directly
// ---------------------------------------------

using Pixels = std::unique_ptr<uint32_t[]>;

bool LibjpegDecode(const std::vector<uint8_t> &bytes) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&c, TRUE);
    // Four bytes a pixel, blue first and alpha 255, which a little-endian machine reads as
    // 0xAARRGGBB, the layout the other two decoders also produce.
    c.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&c);
    Pixels px(new uint32_t[size_t(c.output_width) * c.output_height]);
    // The library advances output_scanline as it delivers rows, so the counter both ends the loop
    // and places the next row.
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(
            px.get() + size_t(c.output_scanline) * c.output_width);
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    // Keeps the compiler from dropping the pixel writes, since little else uses the buffer.
    benchmark::DoNotOptimize(px.get());
    // The picture's first pixel is black, so it is the opaque alpha that makes this value non-zero
    // after a decode.
    return px[0] != 0;
}

// A read position in a file already in memory. The bytes are borrowed and must outlive the decode;
// both the PNG and the GIF callbacks advance the position.
struct Reader {
    const std::vector<uint8_t> *bytes;
    size_t pos;
};

void PngRead(png_structp png, png_bytep out, size_t n) {
    auto *r = static_cast<Reader *>(png_get_io_ptr(png));
    std::memcpy(out, r->bytes->data() + r->pos, n);
    r->pos += n;
}

bool LibpngDecode(const std::vector<uint8_t> &bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                             nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader{&bytes, 0};
    png_set_read_fn(png, &reader, PngRead);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    png_set_bgr(png);
    // Pads each RGB pixel to four bytes with an opaque alpha. The transforms must be set before
    // png_read_update_info, which brings the row layout up to date with them.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    Pixels px(new uint32_t[size_t(w) * h]);
    // png_read_image takes one pointer per row; these point into the single pixel block, so the
    // rows land next to each other without a copy.
    std::vector<png_bytep> rows(h);
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = reinterpret_cast<png_bytep>(px.get() + size_t(y) * w);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(px.get());
    return px[0] != 0;
}

int GifRead(GifFileType *gif, GifByteType *out, int n) {
    auto *r = static_cast<Reader *>(gif->UserData);
    std::memcpy(out, r->bytes->data() + r->pos, size_t(n));
    r->pos += size_t(n);
    // giflib compares this count with the one it asked for and treats a smaller one as a read
    // error.
    return n;
}

// The first frame's rows, each expanded through the colour table.
bool GiflibDecode(const std::vector<uint8_t> &bytes) {
    Reader reader{&bytes, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&reader, GifRead, &error);
    GifRecordType type;
    do
        DGifGetRecordType(gif, &type);
    while (type != IMAGE_DESC_RECORD_TYPE);
    DGifGetImageDesc(gif);
    const int w = gif->Image.Width, h = gif->Image.Height;
    uint32_t palette[256] = {};
    for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
        const GifColorType &c = gif->SColorMap->Colors[i];
        // Opaque alpha is added here once per table entry, so expanding a pixel is a single
        // lookup.
        palette[i] = 0xFF000000u | uint32_t(c.Red) << 16 |
                     uint32_t(c.Green) << 8 | c.Blue;
    }
    Pixels px(new uint32_t[size_t(w) * h]);
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        DGifGetLine(gif, line.data(), w);
        uint32_t *row = px.get() + size_t(y) * w;
        for (int x = 0; x < w; ++x)
            row[x] = palette[line[size_t(x)]];
    }
    DGifCloseFile(gif, &error);
    benchmark::DoNotOptimize(px.get());
    return px[0] != 0;
}

// ---- The rounds
// ----------------------------------------------------------------

struct World {
    std::string dir;
    World() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/veldrun-decode-XXXXXX";
        dir = mkdtemp(tmpl);
        vd::headless::Install();
        WriteJpeg(dir + "/map.jpg");
        WritePng(dir + "/map.png");
        WriteGif(dir + "/map.gif");
    }
    ~World() {
        std::error_code ec;
        // The error_code form reports a failed removal without throwing, which a destructor must
        // not do.
        std::filesystem::remove_all(dir, ec);
    }
};

World &TheWorld() {
    // Built on first use and shared by the three benchmarks, so the files are written once and
    // removed at exit. Compare calls this before its loop, which keeps the writing out of the
    // timings.
    static World w;
    return w;
}

// The device's form of a host path.
std::u16string DevicePath(const std::string &path) {
    // Each byte becomes one 16-bit unit and slashes turn round: /tmp/a becomes \tmp\a. The step
    // through uint8_t stops a byte above 127 from being sign-extended.
    std::u16string w;
    for (char c : path)
        w += c == '/' ? u'\\' : static_cast<char16_t>(static_cast<uint8_t>(c));
    return w;
}

void Compare(benchmark::State &state, const char *file,
             bool (*direct)(const std::vector<uint8_t> &)) {
    const std::string path = TheWorld().dir + "/" + file;
    const std::u16string device = DevicePath(path);
    vdbench::Rounds rounds;
    // Stays false after the first failure. The old value is tested last in both sides, so the load
    // still runs and the later rounds do the same work.
    bool ok = true;
    for (auto _ : state)
        rounds.Run([&] { ok = direct(ReadFile(path)) && ok; },
                   [&] {
                       HBITMAP bitmap = SHLoadImageFile(device.c_str());
                       BITMAP info{};
                       ok = bitmap && GetObjectW(bitmap, sizeof(info), &info) &&
                            info.bmWidth == kSide && ok;
                       // Released inside the timed part, as the direct side frees its pixels
                       // before returning.
                       DeleteObject(bitmap);
                   });
    if (!ok)
        state.SkipWithError("a decode failed");
    rounds.Report(state, "x_library", 1e3);
}

void BM_LoadJpeg(benchmark::State &state) {
    Compare(state, "map.jpg", LibjpegDecode);
}
void BM_LoadPng(benchmark::State &state) {
    Compare(state, "map.png", LibpngDecode);
}
void BM_LoadGif(benchmark::State &state) {
    Compare(state, "map.gif", GiflibDecode);
}

// Real time counts waiting on the file as well as processor time.
BENCHMARK(BM_LoadJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadGif)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
