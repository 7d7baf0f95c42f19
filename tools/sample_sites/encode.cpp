/*
 * Turns an in-memory picture into the bytes of a JPEG, PNG or GIF file, returned as a string. Each
 * public encoder first checks that the pixel count matches the dimensions, since the code below it
 * indexes without bounds checks. JPEG and PNG expand the pixels to packed RGB and hand them to a
 * helper that wraps the library; GIF matches them to a 256-entry palette first. libjpeg and libpng
 * report failure by longjmp and giflib by return value, and the encoders turn these into an empty
 * string.
 */
#include "encode.h"

// clang-format off: jpeglib.h needs <cstdio> first.
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <unordered_map>

namespace sites {

namespace {

// The narrowing cast drops the bits above the channel, so whatever sits in a pixel's top byte has
// no effect: 0xFFA3CCF0 gives 0xA3 here.
uint8_t R(uint32_t v) {
    return uint8_t(v >> 16);
}
uint8_t G(uint32_t v) {
    return uint8_t(v >> 8);
}
uint8_t B(uint32_t v) {
    return uint8_t(v);
}

// The signs are tested before the casts, because a negative int would turn into a huge size_t.
// Multiplying as size_t keeps the product out of int range trouble.
bool Valid(const Picture &pic) {
    return pic.width > 0 && pic.height > 0 &&
           pic.px.size() == size_t(pic.width) * size_t(pic.height);
}

// Gives three bytes a pixel in the order R, G, B, with no padding at the end. The caller must keep
// y within 0 to height - 1.
std::vector<uint8_t> RgbRow(const Picture &pic, int y) {
    std::vector<uint8_t> row(size_t(pic.width) * 3);
    const uint32_t *src = pic.px.data() + size_t(y) * pic.width;
    for (int x = 0; x < pic.width; ++x) {
        row[size_t(x) * 3] = R(src[x]);
        row[size_t(x) * 3 + 1] = G(src[x]);
        row[size_t(x) * 3 + 2] = B(src[x]);
    }
    return row;
}

// ---- JPEG ------------------------------------------------------------------

struct JpegError {
    // Must stay the first member: JpegFail gets a pointer to this and casts it to the whole
    // JpegError to reach `jump`.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Takes the place of libjpeg's own error_exit, which would end the process. libjpeg expects this
// handler not to return, so it jumps back to the setjmp in JpegCompress.
[[noreturn]] void JpegFail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1);
}

// The encoding itself, apart from anything with a destructor, since a
// failure leaves by longjmp.
bool JpegCompress(const std::vector<uint8_t> &rgb, int width, int height,
                  int quality, unsigned char **out, unsigned long *size) {
    jpeg_compress_struct cinfo{};
    JpegError err{};
    // jpeg_std_error fills in the default handlers, so error_exit has to be replaced after this
    // call.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegFail;
    // Returns 0 when first reached and 1 after JpegFail jumps. It comes before
    // jpeg_create_compress because that call can already fail; the zeroed cinfo lets
    // jpeg_destroy_compress cope with a struct that was not set up yet.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Reads in_color_space, so that is set above. The quality goes after it, as the defaults
    // include a quality of their own.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, which ends the loop. At width 100, scanline 2
    // starts at byte 600. The const_cast is there because the library's row type is not const,
    // though it just reads the row.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(
            rgb.data() + size_t(cinfo.next_scanline) * size_t(width) * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// ---- PNG -------------------------------------------------------------------

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    // The io pointer is the string that PngCompress registered with png_set_write_fn.
    auto *out = static_cast<std::string *>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char *>(data), length);
}

// A string has nothing to flush, but the function is still needed: given null, libpng falls back
// to a flush meant for a FILE pointer.
void PngFlush(png_structp) {}

bool PngCompress(const std::vector<uint8_t> &rgb, int width, int height,
                 std::string *out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                              nullptr, nullptr);
    if (!png) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Errors in the libpng calls below come back here through the jump buffer. If the info struct
    // could not be made, setjmp is skipped and the write struct is still released.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, PngWrite, PngFlush);
    // Eight bits a channel and no alpha match the three bytes a pixel of RgbRow, and without
    // interlacing one pass over the rows is enough.
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, rgb.data() + size_t(y) * size_t(width) * 3);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- GIF -------------------------------------------------------------------

int GifWrite(GifFileType *gif, const GifByteType *data, int length) {
    // giflib takes a count other than `length` as a write error, so the full length is returned
    // once the bytes are appended.
    auto *out = static_cast<std::string *>(gif->UserData);
    out->append(reinterpret_cast<const char *>(data), size_t(length));
    return length;
}

// Up to 40 key colours come first, then a 6 x 6 x 6 cube with channel steps of 51 (0, 51 .. 255).
// 40 + 216 is exactly 256, so the final resize pads with black but cuts nothing off: 10 keys leave
// 30 padding entries.
std::vector<uint32_t> Palette(const std::vector<uint32_t> &keys) {
    constexpr size_t kMaxKeys = 40;
    std::vector<uint32_t> pal;
    for (size_t i = 0; i < keys.size() && i < kMaxKeys; ++i) {
        pal.push_back(keys[i] & 0xFFFFFF);
    }
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) {
                pal.push_back(uint32_t(r * 51) << 16 | uint32_t(g * 51) << 8 |
                              uint32_t(b * 51));
            }
        }
    }
    pal.resize(256, 0);
    return pal;
}

// Smallest squared distance, with green weighted most and blue least. The strict comparison keeps
// the first entry on a tie, so a key colour wins over an equal cube colour. The palette must hold
// at most 256 entries for the index to fit.
uint8_t Nearest(const std::vector<uint32_t> &pal, uint32_t c) {
    int best = 0;
    long bestD = -1;
    for (size_t i = 0; i < pal.size(); ++i) {
        long dr = long(R(c)) - R(pal[i]);
        long dg = long(G(c)) - G(pal[i]);
        long db = long(B(c)) - B(pal[i]);
        long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = int(i);
        }
    }
    return uint8_t(best);
}

} // namespace

std::string EncodeJpeg(const Picture &pic, int quality) {
    if (!Valid(pic)) {
        return {};
    }
    std::vector<uint8_t> rgb;
    rgb.reserve(pic.px.size() * 3);
    for (int y = 0; y < pic.height; ++y) {
        std::vector<uint8_t> row = RgbRow(pic, y);
        rgb.insert(rgb.end(), row.begin(), row.end());
    }
    // A null pointer and a zero size make jpeg_mem_dest allocate the buffer itself. Both values
    // are final after jpeg_finish_compress, so they are read just on success.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    bool ok = JpegCompress(rgb, pic.width, pic.height, quality, &buffer, &size);
    std::string out;
    if (ok && buffer) {
        out.assign(reinterpret_cast<const char *>(buffer), size);
    }
    std::free(buffer);
    return out;
}

std::string EncodePng(const Picture &pic) {
    if (!Valid(pic)) {
        return {};
    }
    std::vector<uint8_t> rgb;
    rgb.reserve(pic.px.size() * 3);
    for (int y = 0; y < pic.height; ++y) {
        std::vector<uint8_t> row = RgbRow(pic, y);
        rgb.insert(rgb.end(), row.begin(), row.end());
    }
    std::string out;
    // A failure half-way can leave a partial file in `out`, so it is dropped here.
    if (!PngCompress(rgb, pic.width, pic.height, &out)) {
        return {};
    }
    return out;
}

std::string EncodeGif(const Picture &pic,
                      const std::vector<uint32_t> &keyColours) {
    if (!Valid(pic)) {
        return {};
    }
    const std::vector<uint32_t> pal = Palette(keyColours);
    std::vector<GifColorType> colours(pal.size());
    for (size_t i = 0; i < pal.size(); ++i) {
        colours[i] = {R(pal[i]), G(pal[i]), B(pal[i])};
    }
    // Maps use few distinct colours: remember each one's palette index.
    std::unordered_map<uint32_t, uint8_t> seen;
    std::vector<GifPixelType> indices(pic.px.size());
    for (size_t i = 0; i < pic.px.size(); ++i) {
        // Without the mask, pixels that differ just in the top byte would get separate cache
        // entries.
        const uint32_t c = pic.px[i] & 0xFFFFFF;
        auto it = seen.find(c);
        if (it == seen.end()) {
            // Nearest walks the whole palette, so it runs once for each distinct colour and not
            // for each pixel.
            it = seen.emplace(c, Nearest(pal, c)).first;
        }
        indices[i] = it->second;
    }

    std::string out;
    int error = 0;
    // The address of `out` reaches GifWrite as UserData, so the string must stay in place until
    // the file is closed.
    GifFileType *gif = EGifOpen(&out, GifWrite, &error);
    if (!gif) {
        return {};
    }
    ColorMapObject *map = GifMakeMapObject(256, colours.data());
    // The && chain keeps the order giflib needs, screen before image before lines, and stops at
    // the first failure. The null map in the image descriptor makes the image use the screen's
    // palette.
    bool ok =
        map &&
        EGifPutScreenDesc(gif, pic.width, pic.height, 8, 0, map) == GIF_OK &&
        EGifPutImageDesc(gif, 0, 0, pic.width, pic.height, false, nullptr) ==
            GIF_OK;
    for (int y = 0; ok && y < pic.height; ++y) {
        ok = EGifPutLine(gif, indices.data() + size_t(y) * pic.width,
                         pic.width) == GIF_OK;
    }
    // The screen descriptor keeps a copy of the colour map.
    GifFreeMapObject(map);
    // Closing writes the GIF trailer, so `out` is complete just after this, and a failure here
    // counts like one above.
    if (EGifCloseFile(gif, &error) != GIF_OK) {
        ok = false;
    }
    return ok ? out : std::string();
}

} // namespace sites
