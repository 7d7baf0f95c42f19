// SHLoadImageFile: a GIF, JPEG or PNG file, recognised by its content, as a
// colour bitmap at its natural size.
#include <aygshell.h>
#include <windows.h>

#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "image_decode.h"
#include "internal/gdi_bridge.h"

#include "internal/out_of_memory.h"

namespace {

// No image within the pixel caps needs a larger file.
constexpr size_t kMaxFileBytes = size_t{256} * 1024 * 1024;
constexpr size_t kChunk = 64 * 1024;

bool ReadWholeFile(LPCWSTR fileName, std::vector<uint8_t> *bytes) {
    FILE *file = _wfopen(fileName, TEXT("rb"));
    if (!file)
        return false;
    bool ok = true;
    try {
        for (;;) {
            const size_t had = bytes->size();
            if (had > kMaxFileBytes) {
                ok = false;
                break;
            }
            bytes->resize(had + kChunk);
            const size_t got = std::fread(bytes->data() + had, 1, kChunk, file);
            bytes->resize(had + got);
            if (got < kChunk) {
                ok = !std::ferror(file);
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    std::fclose(file);
    return ok;
}

} // namespace

HBITMAP SHLoadImageFile(LPCWSTR fileName) try {
    if (!fileName)
        return NULL;
    vd::shell::DecodedImage image;
    {
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(fileName, &bytes) ||
            !vd::shell::DecodeImage(bytes.data(), bytes.size(),
                                    vd::shell::ImageLimits{}, &image))
            return NULL;
    }
    // The file's bytes are gone; the decoded pixels become the bitmap's.
    return vd::gdi::CreateBitmapFromBuffer(image.width, image.height,
                                           std::move(image.pixels));
} catch (const std::bad_alloc &) {
    return vd::OutOfMemory<HBITMAP>(nullptr);
}
