// The image loader's decoding core on arbitrary bytes: GIF, JPEG and PNG
// through the real decoders. Whatever the input, a decode either fails with
// nothing kept or gives an image within the caps whose every pixel is set.
#include <cstddef>
#include <cstdint>

#include "shell/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The product's side cap; a smaller area keeps every run quick, since a
    // few header bytes could otherwise ask for 128 MB of white.
    vd::shell::ImageLimits limits;
    limits.maxArea = int64_t{1} << 20;
    limits.maxDecoderMemory = 64L * 1024 * 1024;
    vd::shell::DecodedImage image;
    bool ok = vd::shell::DecodeImage(data, size, limits, &image);
    if (!ok) {
        if (image.width != 0 || image.height != 0 || !image.pixels.empty())
            __builtin_trap();
        return 0;
    }
    if (image.width <= 0 || image.height <= 0 || image.width > limits.maxSide ||
        image.height > limits.maxSide ||
        int64_t{image.width} * image.height > limits.maxArea ||
        image.pixels.size() != size_t(image.width) * size_t(image.height))
        __builtin_trap();
    for (uint32_t px : image.pixels) {
        if ((px >> 24) != 0xFF)
            __builtin_trap();
    }
    return 0;
}
