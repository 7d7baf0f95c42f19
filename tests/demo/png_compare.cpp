// Compares two PNG files pixel for pixel (RGB). Exit 0 when identical, 1
// when they differ (with a count and the first difference), 2 on errors.
#include <png.h>

#include <cstdio>
#include <vector>

namespace {

bool Load(const char *path, std::vector<unsigned char> *rgb, unsigned *w,
          unsigned *h) {
    // The simplified libpng interface needs a zeroed structure with its version set before the
    // first call.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path))
        return false;
    // The format must be set before the size is computed, since PNG_IMAGE_SIZE depends on it:
    // three bytes per pixel here, whatever the file stores.
    img.format = PNG_FORMAT_RGB;
    rgb->resize(PNG_IMAGE_SIZE(img));
    *w = img.width;
    *h = img.height;
    // A row stride of 0 means rows packed without padding, which the comparison's plain index
    // relies on.
    return png_image_finish_read(&img, nullptr, rgb->data(), 0, nullptr) != 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: png_compare a.png b.png\n");
        return 2;
    }
    std::vector<unsigned char> a, b;
    unsigned aw, ah, bw, bh;
    if (!Load(argv[1], &a, &aw, &ah) || !Load(argv[2], &b, &bw, &bh)) {
        fprintf(stderr, "png_compare: cannot read the images\n");
        return 2;
    }
    // Equal sizes give buffers of equal length, so the loop below can index both by a's size.
    if (aw != bw || ah != bh) {
        fprintf(stderr, "png_compare: sizes differ: %ux%u vs %ux%u\n", aw, ah,
                bw, bh);
        return 1;
    }
    size_t diff = 0, first = 0;
    // One step is one pixel. With a width of 10, a first difference at byte 69 is pixel 23,
    // reported as (3, 2).
    for (size_t i = 0; i < a.size(); i += 3)
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) {
            if (!diff)
                first = i / 3;
            ++diff;
        }
    if (diff) {
        fprintf(stderr, "png_compare: %zu pixels differ, first at (%zu, %zu)\n",
                diff, first % aw, first / aw);
        return 1;
    }
    printf("png_compare: %ux%u identical\n", aw, ah);
    return 0;
}
