// SHLoadImageFile: a GIF, JPEG or PNG file, recognised by its content, as a
// colour bitmap at its natural size.
#include <aygshell.h>
#include <windows.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "image_decode.h"
#include "internal/gdi_bridge.h"

namespace {

// No image within the pixel caps needs a larger file.
constexpr size_t kMaxFileBytes = size_t{256} * 1024 * 1024;

// The whole file in one allocation sized from the file (its pages touched
// once, by the read), and its length; null when it cannot be read or is too
// large. A file that grows while it is read is refused (it is being
// written); one cut short is read as far as it goes.
std::unique_ptr<uint8_t[]> ReadWholeFile(LPCWSTR fileName, size_t *length) {
    FILE *file = _wfopen(fileName, TEXT("rb"));
    if (!file)
        return nullptr;
    std::unique_ptr<uint8_t[]> bytes;
    struct stat st {};
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) <= kMaxFileBytes) {
        const size_t size = static_cast<size_t>(st.st_size);
        // One byte more than the file: a file grown since is seen as such.
        bytes.reset(new (std::nothrow) uint8_t[size + 1]);
        if (bytes) {
            *length = std::fread(bytes.get(), 1, size + 1, file);
            if (std::ferror(file) || *length > size)
                bytes.reset();
        }
    }
    std::fclose(file);
    return bytes;
}

} // namespace

HBITMAP SHLoadImageFile(LPCWSTR fileName) {
    if (!fileName)
        return NULL;
    vd::shell::DecodedImage image;
    {
        size_t length = 0;
        const std::unique_ptr<uint8_t[]> bytes =
            ReadWholeFile(fileName, &length);
        if (!bytes || !vd::shell::DecodeImage(bytes.get(), length,
                                              vd::shell::ImageLimits{}, &image))
            return NULL;
    }
    // The file's bytes are gone; the decoded pixels become the bitmap's.
    return vd::gdi::CreateBitmapFromBuffer(image.width, image.height,
                                           std::move(image.pixels));
}
