// Decoding GIF, JPEG and PNG bytes into 32-bit pixels, with the platform's
// caps on image size. No GDI here: the fuzz target builds this file alone
// with the three decoders.
#ifndef VELDRUN_SHELL_IMAGE_DECODE_H
#define VELDRUN_SHELL_IMAGE_DECODE_H

#include <cstddef>
#include <cstdint>

#include "internal/pixel_buffer.h"

namespace vd::shell {

enum class ImageFormat { Unknown, Gif, Jpeg, Png };

struct ImageLimits {
    int maxSide = 8192;
    // 32 Mi pixels: 8192 x 4096, half the largest square.
    int64_t maxArea = int64_t{32} * 1024 * 1024;
    // A progressive JPEG with more scans than this is refused.
    int maxScans = 100;
    // Memory libjpeg may use for its own buffers (the coefficients of a
    // progressive image at the largest size need about 200 MB).
    long maxDecoderMemory = 512L * 1024 * 1024;
};

struct DecodedImage {
    int width = 0;
    int height = 0;
    // x8r8g8b8 (the top byte 0xFF), rows top-down, stride = width; every
    // pixel written. A bitmap takes the buffer over without a copy.
    PixelBuffer pixels;
};

// The format named by the first bytes: "GIF87a" / "GIF89a", FF D8 FF, or the
// eight-byte PNG signature.
ImageFormat SniffImageFormat(const uint8_t *data, size_t size);

// Decodes a whole file's bytes straight into `out->pixels`. False (and `out`
// empty) for an unknown format, a size over the limits (checked before the
// pixels are allocated),
// a truncated or damaged image, or too little memory. GIF: the first frame
// on its logical screen; transparency and whatever lies outside the frame
// become white. PNG: alpha composited over white, 16-bit channels cut to 8.
// JPEG: grayscale, YCbCr / RGB and CMYK / YCCK.
bool DecodeImage(const uint8_t *data, size_t size, const ImageLimits &limits,
                 DecodedImage *out);

} // namespace vd::shell

#endif
