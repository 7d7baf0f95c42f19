// The program's compiled resources (.res embedded at build time).
#ifndef VELDRUN_INTERNAL_RESOURCES_H
#define VELDRUN_INTERNAL_RESOURCES_H

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/pixel_buffer.h"

namespace vd::res {

// The module handle of the running program (non-null, like the device's).
HINSTANCE ProgramInstance();

// Raw bytes of a resource by type and name (integer or string ids), or
// nullptr. `size` receives the byte count.
const uint8_t *Find(LPCWSTR type, LPCWSTR name, size_t *size);

// The pixels of an icon from LoadIconW: premultiplied a8r8g8b8, top-down,
// stride = width. False for anything that is not such an icon.
bool IconPixels(HICON icon, const uint32_t **pixels, int *width, int *height);

// The program's own icon, as a desktop shows it for the program: its first
// icon group, loaded as LoadIconW loads it (64 × 64). Null without one.
HICON ProgramIcon();

// The entries of an accelerator table from LoadAcceleratorsW (end flag
// removed), or nullptr for anything else.
const std::vector<ACCEL> *AcceleratorEntries(HACCEL accel);

// ---- The parts below are exposed so tests can feed them arbitrary bytes.

// A resource type or name: an integer id or a string (as stored; windres
// stores string names upper-case).
struct ResourceName {
    bool isString = false;
    uint16_t id = 0;
    std::u16string text;
};

// One record of the .res format; `data` points into the parsed bytes.
struct ResourceEntry {
    ResourceName type;
    ResourceName name;
    uint16_t language = 0;
    const uint8_t *data = nullptr;
    size_t size = 0;
};

// Appends the records of a .res image to `out`, skipping the empty leading
// record. Stops at the first record that does not fit inside the bytes and
// returns false then (the records before it are kept).
bool ParseResourceBlob(const uint8_t *blob, size_t size,
                       std::vector<ResourceEntry> *out);

// Decodes a DIB as stored in RT_BITMAP and RT_ICON (no file header) to
// top-down pixels, stride = width. A bitmap gives x8r8g8b8 with the x byte
// 0xFF. An icon (`icon` true: doubled height, AND mask after the colours)
// gives premultiplied a8r8g8b8. False for anything truncated or unsupported.
bool DecodeDib(const uint8_t *data, size_t size, bool icon,
               std::vector<uint32_t> *pixels, int *width, int *height);
// The same into pixels a bitmap can take over (CreateBitmapFromBuffer).
bool DecodeDib(const uint8_t *data, size_t size, bool icon, PixelBuffer *pixels,
               int *width, int *height);

} // namespace vd::res

#endif
