// SHLoadImageFile: a GIF, JPEG or PNG file, recognised by its content, as a
// colour bitmap at its natural size.
#include <aygshell.h>
#include <windows.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <new>
#include <utility>

#include "image_decode.h"
#include "internal/gdi_bridge.h"

#include "internal/out_of_memory.h"

namespace {

// No image within the pixel caps needs a larger file.
constexpr size_t kMaxFileBytes = size_t{256} * 1024 * 1024;

// The whole file's bytes, in pages of their own: returned to the system
// the moment they are freed, so they are gone before the picture's pixels
// are copied or scaled (the heap would keep them).
class FileBytes {
  public:
    FileBytes() = default;
    ~FileBytes() {
        if (map_)
            munmap(map_, room_);
    }
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;

    // Room for `bytes`; false when there is no memory.
    bool Allocate(size_t bytes) {
        room_ = bytes > 0 ? bytes : 1;
        void *p = mmap(nullptr, room_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        map_ = p;
        return true;
    }
    uint8_t *data() const { return static_cast<uint8_t *>(map_); }
    size_t size = 0;

  private:
    void *map_ = nullptr;
    size_t room_ = 0;
};

// The whole file in one allocation sized from the file (its pages touched
// once, by the read); false when it cannot be read or is too large. A file
// that grows while it is read is refused (it is being written); one cut
// short is read as far as it goes.
bool ReadWholeFile(LPCWSTR fileName, FileBytes *bytes) {
    FILE *file = _wfopen(fileName, TEXT("rb"));
    if (!file)
        return false;
    bool ok = false;
    struct stat st {};
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) <= kMaxFileBytes) {
        const size_t size = static_cast<size_t>(st.st_size);
        // One byte more than the file: a file grown since is seen as such.
        if (bytes->Allocate(size + 1)) {
            bytes->size = std::fread(bytes->data(), 1, size + 1, file);
            ok = !std::ferror(file) && bytes->size <= size;
        }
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
        FileBytes bytes;
        if (!ReadWholeFile(fileName, &bytes) ||
            !vd::shell::DecodeImage(bytes.data(), bytes.size,
                                    vd::shell::ImageLimits{}, &image))
            return NULL;
    }
    // The file's bytes are gone; the decoded pixels become the bitmap's.
    return vd::gdi::CreateBitmapFromBuffer(image.width, image.height,
                                           std::move(image.pixels));
} catch (...) {
    return vd::OutOfMemory<HBITMAP>(nullptr);
}
