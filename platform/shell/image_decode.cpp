// GIF through giflib, JPEG through libjpeg-turbo, PNG through libpng's
// classic API. None of them caps image sizes, so every size is checked here
// before the pixels are allocated. libpng and libjpeg report errors by
// longjmp: each function that calls setjmp keeps its C++ objects in the
// caller, so no destructor is ever skipped.
#include "image_decode.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>

#include <jerror.h>
#include <png.h>

namespace vd::shell {

namespace {

// The pixel layout below (BGRA bytes read as one 32-bit word) assumes it.
static_assert(std::endian::native == std::endian::little);

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Channels must be 0 to 255, or they spill into their neighbours. Rgb(0x12, 0x34, 0x56) is
// 0xFF123456, stored as the bytes 56 34 12 FF.
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
    return kOpaque | (r << 16) | (g << 8) | b;
}

// One channel of colour `c` with coverage `a` over white, rounded.
uint32_t OverWhite(uint32_t c, uint32_t a) {
    // Adding 127 before the division rounds to nearest: black at coverage 128 gives (0 + 255 * 127
    // + 127) / 255 = 127. Coverage 255 returns `c` unchanged and 0 returns 255.
    return (c * a + 255 * (255 - a) + 127) / 255;
}

// The sides are tested before the product, which is 64-bit. With the default limits 8192 x 8192
// passes both side tests but fails on area, 67108864 against 33554432.
bool WithinLimits(int64_t width, int64_t height, const ImageLimits &limits) {
    return width > 0 && height > 0 && width <= limits.maxSide &&
           height <= limits.maxSide && width * height <= limits.maxArea;
}

// The image's pixels, not set: the decoder writes every one (a GIF frame
// smaller than its screen fills the rest itself). Called only once the
// size is within the limits.
bool Allocate(DecodedImage *out, int width, int height) {
    if (!out->pixels.Allocate(static_cast<size_t>(width) * height))
        return false;
    out->width = width;
    out->height = height;
    return true;
}

// A read position over bytes owned by the caller. Both readers keep pos <= size, so size - pos
// cannot wrap.
struct MemorySource {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

// ---- GIF --------------------------------------------------------------------

int GifRead(GifFileType *gif, GifByteType *buffer, int wanted) {
    // At the end of the data this returns fewer bytes than wanted, which giflib takes as a read
    // error.
    auto *src = static_cast<MemorySource *>(gif->UserData);
    if (wanted <= 0)
        return 0;
    size_t take = std::min(src->size - src->pos, static_cast<size_t>(wanted));
    std::memcpy(buffer, src->data + src->pos, take);
    src->pos += take;
    return static_cast<int>(take);
}

// Skips the extensions before the first frame, remembering the transparent
// index of the last graphic control block. False at the trailer.
bool SeekFirstFrame(GifFileType *gif, int *transparent) {
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return false;
        // The descriptor itself is left unread; the caller must go on with DGifGetImageDesc.
        if (type == IMAGE_DESC_RECORD_TYPE)
            return true;
        if (type != EXTENSION_RECORD_TYPE)
            return false;
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            return false;
        // block[0] is the length of the sub-block and its contents start at block + 1.
        if (code == GRAPHICS_EXT_FUNC_CODE && block) {
            GraphicsControlBlock gcb;
            if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                *transparent = gcb.TransparentColor;
        }
        // The remaining sub-blocks have to be consumed until giflib hands back null, or the next
        // record type would be read from the middle of an extension.
        while (block) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                return false;
        }
    }
}

bool DecodeGifFrame(GifFileType *gif, const ImageLimits &limits,
                    DecodedImage *out) {
    // This constant is -1, so without a graphic control block the range test on the palette below
    // leaves the colours alone.
    int transparent = NO_TRANSPARENT_COLOR;
    if (!SeekFirstFrame(gif, &transparent) ||
        DGifGetImageDesc(gif) == GIF_ERROR)
        return false;
    const GifImageDesc &frame = gif->Image;
    // The frame is checked apart from the screen because its width sizes the line buffer, even
    // where the frame sticks out of the screen.
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Width > limits.maxSide ||
        frame.Height > limits.maxSide)
        return false;
    int64_t screenWidth = gif->SWidth, screenHeight = gif->SHeight;
    // A logical screen without an area takes the frame's extent.
    if (screenWidth <= 0 || screenHeight <= 0) {
        // A frame at Left 10 with Width 100 gives a screen 110 wide, keeping the frame's offset as
        // a white margin.
        screenWidth = int64_t{frame.Left} + frame.Width;
        screenHeight = int64_t{frame.Top} + frame.Height;
    }
    if (!WithinLimits(screenWidth, screenHeight, limits))
        return false;
    // A colour table belonging to the frame takes precedence over the global one.
    const ColorMapObject *map =
        frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!map)
        return false;

    // Indices past the colour table show black.
    uint32_t palette[256];
    std::fill(std::begin(palette), std::end(palette), Rgb(0, 0, 0));
    for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
        const GifColorType &c = map->Colors[i];
        palette[i] = Rgb(c.Red, c.Green, c.Blue);
    }
    // Painting the transparent entry white here spares the row loop a test per pixel. It has to
    // follow the copying of the colours, which would overwrite it.
    if (transparent >= 0 && transparent < 256)
        palette[transparent] = kWhite;

    const int width = static_cast<int>(screenWidth);
    const int height = static_cast<int>(screenHeight);
    std::vector<GifPixelType> line;
    try {
        // Caught here so that control returns to DecodeGif, which still has to close the giflib
        // handle.
        line.resize(static_cast<size_t>(frame.Width));
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (!Allocate(out, width, height))
        return false;
    // What the frame leaves uncovered is white.
    if (frame.Left != 0 || frame.Top != 0 || frame.Width < width ||
        frame.Height < height)
        out->pixels.Fill(kWhite);

    // Decodes the next line in file order and stores it as frame row `row`; for an interlaced
    // frame the two orders differ.
    auto readRow = [&](int row) {
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR)
            return false;
        const int64_t y = int64_t{frame.Top} + row;
        // A row below the screen is dropped only after it has been decoded, because giflib
        // delivers lines in sequence and damage in it must still fail the image.
        if (y >= height)
            return true;
        uint32_t *dst = out->pixels.data() + static_cast<size_t>(y) * width;
        // Clips the right edge: on a screen 100 wide, a frame at Left 80 with Width 50 draws x =
        // 80 to 99 and ignores its other 30 pixels.
        const int64_t end =
            std::min<int64_t>(width, int64_t{frame.Left} + frame.Width);
        for (int64_t x = frame.Left; x < end; ++x)
            dst[x] = palette[line[static_cast<size_t>(x - frame.Left)]];
        return true;
    };
    if (frame.Interlace) {
        // The four GIF interlace passes. A frame of 10 rows arrives as 0, 8, then 4, then 2, 6,
        // then 1, 3, 5, 7, 9.
        static const int kStart[4] = {0, 4, 2, 1};
        static const int kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int row = kStart[pass]; row < frame.Height;
                 row += kStep[pass]) {
                if (!readRow(row))
                    return false;
            }
        }
    } else {
        for (int row = 0; row < frame.Height; ++row) {
            if (!readRow(row))
                return false;
        }
    }
    return true;
}

bool DecodeGif(const uint8_t *data, size_t size, const ImageLimits &limits,
               DecodedImage *out) {
    MemorySource src{data, size, 0};
    int error = 0;
    // giflib keeps the pointer to `src` as UserData for GifRead, so `src` must outlive the handle.
    GifFileType *gif = DGifOpen(&src, GifRead, &error);
    if (!gif)
        return false;
    bool ok = DecodeGifFrame(gif, limits, out);
    // The handle is closed on success and failure alike; an error from closing does not change the
    // result.
    DGifCloseFile(gif, &error);
    return ok;
}

// ---- PNG --------------------------------------------------------------------

struct PngJob {
    // State shared by ReadPng and DecodePng. It belongs to DecodePng, so it is still intact after
    // a longjmp; `palette` is filled only when `indexed` is set.
    MemorySource src;
    const ImageLimits *limits;
    DecodedImage *out;
    std::vector<png_bytep> *rows;
    bool alpha = false;
    bool indexed = false;
    uint32_t palette[256];
};

// libpng does not allow an error handler to return, so this jumps to the setjmp in ReadPng.
void PngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep buffer, size_t wanted) {
    auto *src = static_cast<MemorySource *>(png_get_io_ptr(png));
    // The callback has no way to report a short count, so too few bytes is an error. png_error
    // does not return, and the copy below runs only when the bytes are there.
    if (src->size - src->pos < wanted)
        png_error(png, "truncated");
    std::memcpy(buffer, src->data + src->pos, wanted);
    src->pos += wanted;
}

// Reads the image into job->out: BGRA / BGRX words, or for a palette image
// one index byte per pixel in the last quarter of each row's words.
bool ReadPng(PngJob *job) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                             PngError, PngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Errors raised from here on, including this function's own png_error calls, land in this
    // branch. `png` and `info` are set before setjmp and not changed until the final cleanup, so
    // they still hold their values after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &job->src, PngRead);
    const ImageLimits &limits = *job->limits;
    // libpng refuses a larger IHDR itself; the area is checked below.
    png_set_user_limits(png, static_cast<png_uint_32>(limits.maxSide),
                        static_cast<png_uint_32>(limits.maxSide));
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr,
                 nullptr);
    if (!WithinLimits(width, height, limits))
        png_error(png, "image too large");

    job->indexed = colour == PNG_COLOR_TYPE_PALETTE;
    // Keeps the high byte of each 16-bit sample.
    if (depth == 16)
        png_set_strip_16(png);
    if (job->indexed) {
        // Expanding the palette here is about twice as fast as libpng's.
        if (depth < 8)
            png_set_packing(png);
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &entries, &count) != PNG_INFO_PLTE)
            png_error(png, "no palette");
        png_bytep alphas = nullptr;
        int alphaCount = 0;
        png_color_16p unused = nullptr;
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_get_tRNS(png, info, &alphas, &alphaCount, &unused);
        std::fill(std::begin(job->palette), std::end(job->palette),
                  Rgb(0, 0, 0));
        for (int i = 0; i < std::min(count, 256); ++i) {
            // The tRNS chunk may be shorter than the palette, and entries beyond it are opaque.
            // With one alpha of 0, entry 0 becomes white and the others keep their colour.
            // Blending the palette here means the pixels need no blending later.
            uint32_t a = alphas && i < alphaCount ? alphas[i] : 255;
            job->palette[i] = Rgb(OverWhite(entries[i].red, a),
                                  OverWhite(entries[i].green, a),
                                  OverWhite(entries[i].blue, a));
        }
    } else {
        // These requests bring the other colour types to four bytes per pixel. A 2-bit grey of 3
        // becomes 255, is copied to blue, green and red, and gets 0xFF as its fourth byte.
        if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_tRNS_to_alpha(png);
        if (!(colour & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(png);
        // Blue first in memory matches the little-endian words that Rgb builds.
        png_set_bgr(png);
        // The filler applies to images without an alpha channel; those with one already have a
        // fourth byte.
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    // Interlacing and the other transformations must be requested before png_read_update_info,
    // which settles the row layout.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Asked after the update so that alpha made from tRNS counts. A filler byte does not set this
    // flag, so such images skip the blending in DecodePng.
    job->alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0;
    const size_t rowBytes = job->indexed ? width : size_t{width} * 4;
    // libpng writes this many bytes through each row pointer, so a different layout would run past
    // the row's place in the buffer.
    if (png_get_rowbytes(png, info) != rowBytes)
        png_error(png, "unexpected row layout");

    bool allocated =
        Allocate(job->out, static_cast<int>(width), static_cast<int>(height));
    if (allocated) {
        // The exception is turned into a flag so that the png_error below can release libpng's
        // structures through the setjmp branch.
        try {
            job->rows->resize(height);
        } catch (const std::bad_alloc &) {
            allocated = false;
        }
    }
    if (!allocated)
        png_error(png, "out of memory");
    auto *base = reinterpret_cast<uint8_t *>(job->out->pixels.data());
    // An indexed row 100 pixels wide occupies 400 bytes; its 100 indices go at offset 300, leaving
    // the front free for expansion in place.
    const size_t skip = job->indexed ? size_t{width} * 3 : 0;
    for (png_uint_32 y = 0; y < height; ++y)
        (*job->rows)[y] = base + size_t{y} * width * 4 + skip;
    png_read_image(png, job->rows->data());
    // The chunks after the pixels too: a file cut before IEND is truncated.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool DecodePng(const uint8_t *data, size_t size, const ImageLimits &limits,
               DecodedImage *out) {
    // Declared here and not in ReadPng, so that a longjmp inside ReadPng does not bypass its
    // destructor.
    std::vector<png_bytep> rows;
    PngJob job{{data, size, 0}, &limits, out, &rows};
    if (!ReadPng(&job))
        return false;
    const size_t width = static_cast<size_t>(out->width);
    for (int y = 0; y < out->height; ++y) {
        uint32_t *row = out->pixels.data() + static_cast<size_t>(y) * width;
        if (job.indexed) {
            // Left to right, each index is read before its word (which
            // never reaches a later index) is written.
            const uint8_t *index = reinterpret_cast<uint8_t *>(row) + width * 3;
            // With width 4 the indices are bytes 12 to 15. Word 0 covers bytes 0 to 3, and word 3
            // covers 12 to 15 after the last index, byte 15, has been read. Going right to left
            // would destroy indices still needed.
            for (size_t x = 0; x < width; ++x) {
                uint8_t i = index[x];
                row[x] = job.palette[i];
            }
        } else if (job.alpha) {
            for (size_t x = 0; x < width; ++x) {
                // Alpha is the top byte of the word. Rgb puts 0xFF back there, so the finished
                // pixels are opaque like those of the other formats.
                uint32_t v = row[x], a = v >> 24;
                row[x] =
                    Rgb(OverWhite((v >> 16) & 0xFF, a),
                        OverWhite((v >> 8) & 0xFF, a), OverWhite(v & 0xFF, a));
            }
        }
    }
    return true;
}

// ---- JPEG -------------------------------------------------------------------

struct JpegFailure {
    // `mgr` must stay the first member: libjpeg knows only its address, and the handlers cast
    // cinfo->err back to JpegFailure.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

struct JpegProgress {
    // First for the same reason: JpegScanLimit casts cinfo->progress back to JpegProgress.
    jpeg_progress_mgr mgr;
    int maxScans;
    std::jmp_buf *jump;
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegFailure *>(cinfo->err)->jump, 1);
}

// A warning means damaged data (a truncated file, corrupt entropy data),
// except for the few about header values the picture does not depend on.
void JpegMessage(j_common_ptr cinfo, int level) {
    // Negative levels are warnings; the rest are trace messages and are ignored.
    if (level >= 0)
        return;
    int code = cinfo->err->msg_code;
    if (code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR ||
        code == JWRN_BOGUS_ICC)
        return;
    std::longjmp(reinterpret_cast<JpegFailure *>(cinfo->err)->jump, 1);
}

// Replaces libjpeg's default, which prints to stderr.
void JpegOutput(j_common_ptr) {}

// libjpeg calls this repeatedly while it works, so a file with a great many scans is given up
// part-way: with maxScans 100, on reaching scan 101.
void JpegScanLimit(j_common_ptr cinfo) {
    auto *progress = reinterpret_cast<JpegProgress *>(cinfo->progress);
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number >
            progress->maxScans)
        std::longjmp(*progress->jump, 1);
}

// Everything that must survive a longjmp lives here, outside the function
// that calls setjmp.
struct JpegJob {
    const uint8_t *data;
    size_t size;
    const ImageLimits *limits;
    DecodedImage *out;
    // libjpeg holds pointers into this struct (the error manager, the progress monitor), so a job
    // must not be moved or copied while it is decoding.
    jpeg_decompress_struct cinfo;
    JpegFailure failure;
    JpegProgress progress;
    bool cmyk = false;
    bool inverted = false;
};

bool ReadJpeg(JpegJob *job) {
    jpeg_decompress_struct *cinfo = &job->cinfo;
    // A failure early in jpeg_create_decompress leads to jpeg_destroy_decompress, which looks at
    // the memory manager pointer; zero marks it as not yet created.
    std::memset(cinfo, 0, sizeof(*cinfo));
    cinfo->err = jpeg_std_error(&job->failure.mgr);
    job->failure.mgr.error_exit = JpegErrorExit;
    job->failure.mgr.emit_message = JpegMessage;
    job->failure.mgr.output_message = JpegOutput;
    std::memset(&job->progress, 0, sizeof(job->progress));
    job->progress.mgr.progress_monitor = JpegScanLimit;
    job->progress.maxScans = job->limits->maxScans;
    job->progress.jump = &job->failure.jump;
    // The jump target must be set before the first libjpeg call that can fail, since both error
    // and warning handlers use it.
    if (setjmp(job->failure.jump)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    // Attached after creation because jpeg_create_decompress clears the struct apart from the
    // error manager and client data. The memory manager configured next does not exist before that
    // call either.
    cinfo->progress = &job->progress.mgr;
    cinfo->mem->max_memory_to_use = job->limits->maxDecoderMemory;
    jpeg_mem_src(cinfo, job->data, static_cast<unsigned long>(job->size));
    // The size comes from the header alone, so an oversized image is refused before
    // jpeg_start_decompress sets up its working buffers.
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK ||
        !WithinLimits(cinfo->image_width, cinfo->image_height, *job->limits)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        // libjpeg-turbo writes finished words here, with 0xFF as the fourth byte, so these images
        // need no second pass.
        cinfo->out_color_space = JCS_EXT_BGRA;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        // libjpeg converts YCCK to CMYK but not CMYK to RGB. The four ink bytes go into the pixel
        // buffer as they are, and DecodeJpeg converts them in place.
        cinfo->out_color_space = JCS_CMYK;
        job->cmyk = true;
        break;
    default:
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_start_decompress(cinfo);
    const int width = static_cast<int>(cinfo->output_width);
    const int height = static_cast<int>(cinfo->output_height);
    // Rows are written straight into the pixel buffer, so the output must have the header's size,
    // which was checked against the limits, and four bytes per pixel.
    if (cinfo->output_width != cinfo->image_width ||
        cinfo->output_height != cinfo->image_height ||
        cinfo->output_components != 4 || !Allocate(job->out, width, height)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    // jpeg_read_scanlines advances output_scanline itself, which moves `row` and ends the loop.
    while (cinfo->output_scanline < cinfo->output_height) {
        auto row = reinterpret_cast<JSAMPROW>(
            job->out->pixels.data() +
            static_cast<size_t>(cinfo->output_scanline) * width);
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
            jpeg_destroy_decompress(cinfo);
            return false;
        }
    }
    // Adobe's CMYK files store the inks inverted.
    job->inverted = cinfo->saw_Adobe_marker;
    // This reads on to the end marker, and a warning on the way still jumps to the failure branch
    // even though the rows are complete.
    jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return true;
}

bool DecodeJpeg(const uint8_t *data, size_t size, const ImageLimits &limits,
                DecodedImage *out) {
    // The job is owned here, outside the function with the setjmp, and is freed normally whichever
    // way ReadJpeg ends.
    auto job = std::make_unique<JpegJob>();
    job->data = data;
    job->size = size;
    job->limits = &limits;
    job->out = out;
    if (!ReadJpeg(job.get()))
        return false;
    if (job->cmyk) {
        for (uint32_t &px : out->pixels) {
            // The bytes lie in memory as C, M, Y, K, so on a little-endian machine C is the lowest
            // byte of the word.
            uint32_t c = px & 0xFF, m = (px >> 8) & 0xFF;
            uint32_t y = (px >> 16) & 0xFF, k = px >> 24;
            // After this step 255 means no ink in either kind of file, and each channel is simply
            // ink times black: c = 200 with k = 128 gives (25600 + 127) / 255 = 100.
            if (!job->inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            px = Rgb((c * k + 127) / 255, (m * k + 127) / 255,
                     (y * k + 127) / 255);
        }
    }
    return true;
}

} // namespace

// The length is tested before each comparison, so a short or empty buffer is not read past its end
// and comes back as Unknown.
ImageFormat SniffImageFormat(const uint8_t *data, size_t size) {
    if (!data)
        return ImageFormat::Unknown;
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 ||
                      std::memcmp(data, "GIF89a", 6) == 0))
        return ImageFormat::Gif;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return ImageFormat::Jpeg;
    static const uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47,
                                    0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0)
        return ImageFormat::Png;
    return ImageFormat::Unknown;
}

bool DecodeImage(const uint8_t *data, size_t size, const ImageLimits &limits,
                 DecodedImage *out) {
    if (!out)
        return false;
    *out = DecodedImage{};
    bool ok = false;
    // The content alone picks the decoder. An unknown format leaves `ok` false and takes the same
    // path as a failed decode.
    switch (SniffImageFormat(data, size)) {
    case ImageFormat::Gif:
        ok = DecodeGif(data, size, limits, out);
        break;
    case ImageFormat::Jpeg:
        ok = DecodeJpeg(data, size, limits, out);
        break;
    case ImageFormat::Png:
        ok = DecodePng(data, size, limits, out);
        break;
    case ImageFormat::Unknown:
        break;
    }
    // A decoder can fail after allocating and partly filling the pixels; resetting `out` frees
    // them and keeps a half-drawn image from the caller.
    if (!ok)
        *out = DecodedImage{};
    return ok;
}

} // namespace vd::shell
