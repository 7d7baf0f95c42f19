// The program's resources: the .res image the build embeds between
// vd_resource_blob_begin and vd_resource_blob_end, parsed once at first use,
// and the calls that read strings, bitmaps, icons, accelerator tables and raw
// resources out of it.
#include "internal/resources.h"

#include "internal/gdi_bridge.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "internal/out_of_memory.h"

// Placed by the build around the embedded .res image. A program built
// without resources has neither symbol: both are then null.
extern "C" const unsigned char vd_resource_blob_begin[] __attribute__((weak));
extern "C" const unsigned char vd_resource_blob_end[] __attribute__((weak));

namespace vd::res {
namespace {

uint16_t Rd16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint32_t Rd32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

char16_t AsciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
}

// Resource names compare like the device's: ids by value, strings without
// regard to ASCII case.
bool SameName(const ResourceName &a, const ResourceName &b) {
    if (a.isString != b.isString) {
        return false;
    }
    if (!a.isString) {
        return a.id == b.id;
    }
    if (a.text.size() != b.text.size()) {
        return false;
    }
    for (size_t i = 0; i < a.text.size(); ++i) {
        if (AsciiUpper(a.text[i]) != AsciiUpper(b.text[i])) {
            return false;
        }
    }
    return true;
}

// What the program passes as a type or name: MAKEINTRESOURCE, "#123" (the
// id 123) or a string.
ResourceName KeyOf(LPCWSTR p) {
    ResourceName key;
    if (IS_INTRESOURCE(p)) {
        key.id = LOWORD(p);
        return key;
    }
    if (p[0] == u'#' && p[1] != 0) {
        uint32_t value = 0;
        size_t i = 1;
        for (; p[i] >= u'0' && p[i] <= u'9' && value <= 0xFFFF; ++i) {
            value = value * 10 + (p[i] - u'0');
        }
        if (p[i] == 0 && value <= 0xFFFF) {
            key.id = uint16_t(value);
            return key;
        }
    }
    key.isString = true;
    for (size_t i = 0; p[i] != 0; ++i) {
        key.text.push_back(AsciiUpper(p[i]));
    }
    return key;
}

// Reads a type or name field of a record header within [*pos, limit).
bool ReadName(const uint8_t *blob, size_t limit, size_t *pos,
              ResourceName *out) {
    if (limit - *pos < 2) {
        return false;
    }
    if (Rd16(blob + *pos) == 0xFFFF) {
        if (limit - *pos < 4) {
            return false;
        }
        out->isString = false;
        out->id = Rd16(blob + *pos + 2);
        *pos += 4;
        return true;
    }
    out->isString = true;
    out->text.clear();
    for (;;) {
        if (limit - *pos < 2) {
            return false;
        }
        char16_t c = Rd16(blob + *pos);
        *pos += 2;
        if (c == 0) {
            return true;
        }
        out->text.push_back(c);
    }
}

constexpr size_t kFixedHeaderTail = 16; // DataVersion .. Characteristics

size_t Align4(size_t v) {
    return (v + 3) & ~size_t(3);
}

struct Store {
    std::vector<ResourceEntry> entries;
};

const Store &Resources() {
    static const Store store = [] {
        Store s;
        const uint8_t *begin = vd_resource_blob_begin;
        const uint8_t *end = vd_resource_blob_end;
        if (begin != nullptr && end != nullptr && end > begin) {
            ParseResourceBlob(begin, size_t(end - begin), &s.entries);
        }
        return s;
    }();
    return store;
}

const ResourceEntry *FindEntry(const ResourceName &type,
                               const ResourceName &name, bool *typeSeen) {
    // Every resource of the program carries one language; the first record
    // of a type and name wins.
    for (const ResourceEntry &e : Resources().entries) {
        if (!SameName(e.type, type)) {
            continue;
        }
        if (typeSeen != nullptr) {
            *typeSeen = true;
        }
        if (SameName(e.name, name)) {
            return &e;
        }
    }
    return nullptr;
}

const ResourceEntry *EntryOf(HRSRC handle) {
    const std::vector<ResourceEntry> &entries = Resources().entries;
    auto p = reinterpret_cast<uintptr_t>(handle);
    auto first = reinterpret_cast<uintptr_t>(entries.data());
    if (entries.empty() || p < first) {
        return nullptr;
    }
    uintptr_t offset = p - first;
    if (offset % sizeof(ResourceEntry) != 0 ||
        offset / sizeof(ResourceEntry) >= entries.size()) {
        return nullptr;
    }
    return &entries[offset / sizeof(ResourceEntry)];
}

bool IsProgram(HINSTANCE instance) {
    return instance == ProgramInstance();
}

// ---- DIB decoding -----------------------------------------------------------

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
// Larger than any picture the device could show; keeps a corrupt header from
// asking for gigabytes.
constexpr int64_t kMaxSide = 8192;

struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

Channel ChannelOf(uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask != 0) {
        c.shift = std::countr_zero(mask);
        c.bits = std::popcount(mask);
    }
    return c;
}

uint32_t Extract(const Channel &c, uint32_t v) {
    if (c.bits == 0) {
        return 0;
    }
    uint32_t x = (v & c.mask) >> c.shift;
    if (c.bits >= 8) {
        return (x >> (c.bits - 8)) & 0xFF;
    }
    uint32_t max = (1u << c.bits) - 1;
    return (x * 255 + max / 2) / max;
}

uint32_t Premultiply(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (mul(r) << 16) | (mul(g) << 8) | mul(b);
}

} // namespace

HINSTANCE ProgramInstance() {
    // The device loads programs at this address; any fixed non-null value
    // would do.
    return reinterpret_cast<HINSTANCE>(uintptr_t(0x400000));
}

bool ParseResourceBlob(const uint8_t *blob, size_t size,
                       std::vector<ResourceEntry> *out) {
    if (blob == nullptr) {
        return size == 0;
    }
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < 8) {
            return false;
        }
        size_t dataSize = Rd32(blob + pos);
        size_t headerSize = Rd32(blob + pos + 4);
        if (headerSize < 8 + 4 + 4 + kFixedHeaderTail ||
            headerSize > size - pos || dataSize > size - pos - headerSize) {
            return false;
        }
        size_t limit = pos + headerSize;
        size_t at = pos + 8;
        ResourceEntry e;
        if (!ReadName(blob, limit, &at, &e.type) ||
            !ReadName(blob, limit, &at, &e.name)) {
            return false;
        }
        at = Align4(at);
        if (at > limit || limit - at < kFixedHeaderTail) {
            return false;
        }
        e.language = Rd16(blob + at + 6);
        e.data = blob + limit;
        e.size = dataSize;
        // The leading empty record (type 0) carries nothing.
        if (e.type.isString || e.type.id != 0) {
            out->push_back(std::move(e));
        }
        pos = std::min(Align4(limit + dataSize), size);
    }
    return true;
}

const uint8_t *Find(LPCWSTR type, LPCWSTR name, size_t *size) {
    const ResourceEntry *e = FindEntry(KeyOf(type), KeyOf(name), nullptr);
    if (e == nullptr) {
        return nullptr;
    }
    if (size != nullptr) {
        *size = e->size;
    }
    return e->data;
}

namespace {

// `count` pixels for the decoder to write, every one of them.
uint32_t *Room(std::vector<uint32_t> &pixels, size_t count) {
    pixels.resize(count);
    return pixels.data();
}

uint32_t *Room(vd::PixelBuffer &pixels, size_t count) {
    if (!pixels.Allocate(count)) {
        throw std::bad_alloc();
    }
    return pixels.data();
}

template <class Pixels>
bool DecodeDibInto(const uint8_t *d, size_t n, bool icon, Pixels *pixels,
                   int *width, int *height) {
    if (d == nullptr || n < 40) {
        return false;
    }
    const size_t headerSize = Rd32(d);
    if ((headerSize != 40 && headerSize != 108 && headerSize != 124) ||
        headerSize > n) {
        return false;
    }
    const int64_t w = int32_t(Rd32(d + 4));
    int64_t h = int32_t(Rd32(d + 8));
    const uint16_t planes = Rd16(d + 12);
    const uint16_t bpp = Rd16(d + 14);
    const uint32_t compression = Rd32(d + 16);
    const uint32_t coloursUsed = Rd32(d + 32);
    const bool topDown = h < 0;
    if (topDown) {
        h = -h;
    }
    if (icon) {
        // The height counts the colour image and the AND mask; icons are
        // stored bottom-up.
        if (topDown) {
            return false;
        }
        h /= 2;
    }
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || planes != 1) {
        return false;
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 &&
        bpp != 32) {
        return false;
    }
    if (compression != kBiRgb &&
        !(compression == kBiBitfields && (bpp == 16 || bpp == 32))) {
        return false;
    }

    size_t off = headerSize;
    Channel red, green, blue, alpha;
    if (bpp == 16) {
        red = ChannelOf(0x7C00);
        green = ChannelOf(0x03E0);
        blue = ChannelOf(0x001F);
    } else if (bpp == 32) {
        red = ChannelOf(0x00FF0000);
        green = ChannelOf(0x0000FF00);
        blue = ChannelOf(0x000000FF);
        alpha = ChannelOf(0xFF000000);
    }
    if (compression == kBiBitfields) {
        // The masks follow a 40-byte header and sit inside the larger ones.
        size_t at = 40;
        if (headerSize == 40) {
            if (n - off < 12) {
                return false;
            }
            off += 12;
        }
        red = ChannelOf(Rd32(d + at));
        green = ChannelOf(Rd32(d + at + 4));
        blue = ChannelOf(Rd32(d + at + 8));
        alpha = ChannelOf(headerSize > 40 ? Rd32(d + at + 12) : 0);
    }

    // Palette: 0 colours used means the full palette for 8 bits and less;
    // for deeper images a palette is an optional hint to skip.
    uint64_t paletteCount = coloursUsed;
    if (bpp <= 8) {
        uint32_t full = 1u << bpp;
        if (paletteCount == 0) {
            paletteCount = full;
        }
        if (paletteCount > full) {
            return false;
        }
    }
    if (paletteCount * 4 > n - off) {
        return false;
    }
    const uint8_t *palette = d + off;
    off += size_t(paletteCount * 4);

    const uint64_t stride = (uint64_t(w) * bpp + 31) / 32 * 4;
    const uint64_t bitsSize = stride * uint64_t(h);
    if (bitsSize > n - off) {
        return false;
    }
    const uint8_t *bits = d + off;
    const uint64_t maskStride = (uint64_t(w) + 31) / 32 * 4;
    const uint8_t *mask = nullptr;
    if (icon) {
        if (maskStride * uint64_t(h) > n - off - bitsSize) {
            return false;
        }
        mask = bits + bitsSize;
    }

    const int iw = int(w);
    const int ih = int(h);
    uint32_t *const out = Room(*pixels, size_t(iw) * size_t(ih));
    // The palette as pixels; an index past a short palette draws black.
    uint32_t colours[256] = {};
    if (bpp <= 8) {
        for (uint32_t i = 0; i < (1u << bpp); ++i) {
            colours[i] = 0xFF000000u;
            if (i < paletteCount) {
                const uint8_t *q = palette + i * 4;
                colours[i] |= uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
            }
        }
    }
    bool anyAlpha = false;
    for (int y = 0; y < ih; ++y) {
        const int srcY = topDown ? y : ih - 1 - y;
        const uint8_t *row = bits + uint64_t(srcY) * stride;
        uint32_t *dst = out + size_t(y) * size_t(iw);
        if (bpp == 8) {
            for (int x = 0; x < iw; ++x) {
                dst[x] = colours[row[x]];
            }
            continue;
        }
        for (int x = 0; x < iw; ++x) {
            uint32_t r = 0, g = 0, b = 0, a = 0xFF;
            if (bpp < 8) {
                dst[x] =
                    colours[bpp == 4 ? (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F
                                     : (row[x / 8] >> (7 - (x & 7))) & 1];
                continue;
            } else if (bpp == 24) {
                const uint8_t *q = row + size_t(x) * 3;
                b = q[0];
                g = q[1];
                r = q[2];
            } else {
                uint32_t v =
                    bpp == 16 ? Rd16(row + size_t(x) * 2) : Rd32(row + x * 4);
                r = Extract(red, v);
                g = Extract(green, v);
                b = Extract(blue, v);
                if (bpp == 32) {
                    a = alpha.bits != 0 ? Extract(alpha, v) : 0xFF;
                    anyAlpha = anyAlpha || a != 0;
                }
            }
            // Bitmaps keep the alpha byte for the icon pass below.
            dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }

    if (!icon) {
        for (uint32_t &p : *pixels) {
            p |= 0xFF000000u;
        }
    } else {
        // 32-bit icons carry their own alpha; older ones (or 32-bit ones
        // whose alpha is all zero) use the AND mask, 1 = transparent. A
        // masked pixel that would invert the screen is drawn transparent.
        const bool useAlpha = bpp == 32 && alpha.bits != 0 && anyAlpha;
        for (int y = 0; y < ih; ++y) {
            const uint8_t *mrow = mask + uint64_t(ih - 1 - y) * maskStride;
            uint32_t *dst = pixels->data() + size_t(y) * size_t(iw);
            for (int x = 0; x < iw; ++x) {
                uint32_t p = dst[x];
                uint32_t a = useAlpha                               ? p >> 24
                             : ((mrow[x / 8] >> (7 - (x & 7))) & 1) ? 0
                                                                    : 0xFF;
                dst[x] =
                    Premultiply((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, a);
            }
        }
    }
    *width = iw;
    *height = ih;
    return true;
}

} // namespace

bool DecodeDib(const uint8_t *d, size_t n, bool icon,
               std::vector<uint32_t> *pixels, int *width, int *height) {
    return DecodeDibInto(d, n, icon, pixels, width, height);
}

bool DecodeDib(const uint8_t *d, size_t n, bool icon, PixelBuffer *pixels,
               int *width, int *height) {
    return DecodeDibInto(d, n, icon, pixels, width, height);
}

// ---- Icons and accelerator tables -------------------------------------------

namespace {

// Square size of the icons LoadIconW picks: SM_CXICON × SM_CYICON of this
// high-resolution 480 × 640 screen.
constexpr int kIconSize = 64;

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

struct Accelerators {
    std::vector<ACCEL> entries;
};

using NameKey = std::tuple<bool, uint16_t, std::u16string>;

NameKey KeyTuple(const ResourceName &n) {
    return {n.isString, n.id, n.isString ? n.text : std::u16string()};
}

// Handles are the addresses of these records: they never collide with GDI
// handles or window handles and are looked up before any use.
struct LoadedObjects {
    std::mutex lock;
    std::map<NameKey, std::unique_ptr<Icon>> icons;
    std::map<NameKey, std::unique_ptr<Accelerators>> accels;
};

LoadedObjects &Loaded() {
    static LoadedObjects objects;
    return objects;
}

const Icon *IconOf(HICON handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    LoadedObjects &l = Loaded();
    std::lock_guard<std::mutex> guard(l.lock);
    for (const auto &[key, icon] : l.icons) {
        if (reinterpret_cast<HICON>(icon.get()) == handle) {
            return icon.get();
        }
    }
    return nullptr;
}

bool IsPng(const uint8_t *d, size_t n) {
    static const uint8_t kSignature[8] = {0x89, 'P',  'N',  'G',
                                          '\r', '\n', 0x1A, '\n'};
    return n >= 8 && std::memcmp(d, kSignature, 8) == 0;
}

// Picks the RT_ICON id of a group: the kIconSize square, else the largest
// that is not larger, else the first. 0 if the group is malformed.
uint16_t PickIcon(const uint8_t *d, size_t n) {
    if (d == nullptr || n < 6 || Rd16(d) != 0 || Rd16(d + 2) != 1) {
        return 0;
    }
    size_t count = Rd16(d + 4);
    if (count == 0 || count > (n - 6) / 14) {
        return 0;
    }
    int exact = -1, best = -1, bestSide = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *e = d + 6 + i * 14;
        int w = e[0] == 0 ? 256 : e[0]; // 0 stands for 256
        int h = e[1] == 0 ? 256 : e[1];
        if (w == kIconSize && h == kIconSize && exact < 0) {
            exact = int(i);
        }
        int side = std::max(w, h);
        if (side <= kIconSize && side > bestSide) {
            best = int(i);
            bestSide = side;
        }
    }
    int chosen = exact >= 0 ? exact : best >= 0 ? best : 0;
    return Rd16(d + 6 + size_t(chosen) * 14 + 12);
}

} // namespace

bool IconPixels(HICON handle, const uint32_t **pixels, int *width,
                int *height) {
    const Icon *icon = IconOf(handle);
    if (icon == nullptr) {
        return false;
    }
    *pixels = icon->pixels.data();
    *width = icon->width;
    *height = icon->height;
    return true;
}

const std::vector<ACCEL> *AcceleratorEntries(HACCEL handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    LoadedObjects &l = Loaded();
    std::lock_guard<std::mutex> guard(l.lock);
    for (const auto &[key, table] : l.accels) {
        if (reinterpret_cast<HACCEL>(table.get()) == handle) {
            return &table->entries;
        }
    }
    return nullptr;
}

} // namespace vd::res

using namespace vd::res;

// ---- The public calls -------------------------------------------------------

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    // Only the program itself is a module here.
    return moduleName == nullptr ? ProgramInstance() : nullptr;
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) try {
    // Like the device, a NULL module is refused rather than meaning the
    // program.
    if (!IsProgram(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    bool typeSeen = false;
    const ResourceEntry *e = FindEntry(KeyOf(type), KeyOf(name), &typeSeen);
    if (e == nullptr) {
        SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND
                              : ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<ResourceEntry *>(e));
} catch (...) {
    return vd::OutOfMemory<HRSRC>(nullptr);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    // NULL stands for the program here; resources are already in memory, so
    // nothing is allocated.
    const ResourceEntry *e = EntryOf(resource);
    if ((module != nullptr && !IsProgram(module)) || e == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<uint8_t *>(e->data);
}

LPVOID LockResource(HGLOBAL data) {
    return data;
}

DWORD SizeofResource(HMODULE module, HRSRC resource) try {
    const ResourceEntry *e = EntryOf(resource);
    if ((module != nullptr && !IsProgram(module)) || e == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return DWORD(e->size);
} catch (...) {
    return vd::OutOfMemory<DWORD>(0);
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) try {
    const WCHAR *text = nullptr;
    size_t length = 0;
    size_t size = 0;
    const uint8_t *block =
        IsProgram(instance) && id <= 0xFFFF
            ? Find(RT_STRING, MAKEINTRESOURCE(id / 16 + 1), &size)
            : nullptr;
    if (block != nullptr) {
        // 16 strings per block, each a WORD length and that many WCHARs.
        size_t at = 0;
        for (UINT i = 0; i <= id % 16; ++i) {
            if (size - at < 2) {
                break;
            }
            size_t len = Rd16(block + at);
            at += 2;
            if (len > (size - at) / 2) {
                break;
            }
            if (i == id % 16) {
                text = reinterpret_cast<const WCHAR *>(block + at);
                length = len;
            }
            at += len * 2;
        }
    }
    if (text == nullptr || length == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        if (buffer != nullptr && bufferMax > 0) {
            buffer[0] = 0;
        }
        return 0;
    }
    if (buffer == nullptr) {
        // The device returns the text's address as the int; that does not
        // fit here, so this gives the length.
        return int(length);
    }
    if (bufferMax == 0) {
        // A read-only pointer to the text (not NUL-terminated) goes into the
        // buffer; the result is its length.
        const WCHAR *p = text;
        std::memcpy(buffer, &p, sizeof p);
        return int(length);
    }
    if (bufferMax < 0) {
        return 0;
    }
    size_t n = std::min(length, size_t(bufferMax - 1));
    std::memcpy(buffer, text, n * sizeof(WCHAR));
    buffer[n] = 0;
    return int(n);
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) try {
    if (!IsProgram(instance) ||
        (IS_INTRESOURCE(name) && LOWORD(name) > 32000)) {
        return nullptr;
    }
    size_t size = 0;
    const uint8_t *dib = Find(RT_BITMAP, name, &size);
    vd::PixelBuffer pixels;
    int w = 0, h = 0;
    if (dib == nullptr || !DecodeDib(dib, size, false, &pixels, &w, &h)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return vd::gdi::CreateBitmapFromBuffer(w, h, std::move(pixels));
} catch (...) {
    return vd::OutOfMemory<HBITMAP>(nullptr);
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) try {
    // The device has no predefined icons, so a NULL instance finds nothing.
    if (!IsProgram(instance)) {
        return nullptr;
    }
    NameKey key = KeyTuple(KeyOf(name));
    LoadedObjects &l = Loaded();
    {
        std::lock_guard<std::mutex> guard(l.lock);
        auto it = l.icons.find(key);
        if (it != l.icons.end()) {
            return reinterpret_cast<HICON>(it->second.get());
        }
    }
    size_t groupSize = 0;
    const uint8_t *group = Find(RT_GROUP_ICON, name, &groupSize);
    uint16_t id = PickIcon(group, groupSize);
    size_t size = 0;
    const uint8_t *image =
        id != 0 ? Find(RT_ICON, MAKEINTRESOURCE(id), &size) : nullptr;
    auto icon = std::make_unique<Icon>();
    // PNG-compressed icon images are not read: the program's icons are DIBs.
    if (image == nullptr || IsPng(image, size) ||
        !DecodeDib(image, size, true, &icon->pixels, &icon->width,
                   &icon->height)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(l.lock);
    auto &slot = l.icons[key];
    if (!slot) {
        slot = std::move(icon);
    }
    return reinterpret_cast<HICON>(slot.get());
} catch (...) {
    return vd::OutOfMemory<HICON>(nullptr);
}

namespace vd::res {

HICON ProgramIcon() {
    for (const ResourceEntry &e : Resources().entries) {
        if (e.type.isString || e.type.id != LOWORD(RT_GROUP_ICON))
            continue;
        if (!e.name.isString)
            return LoadIconW(ProgramInstance(), MAKEINTRESOURCE(e.name.id));
        return LoadIconW(ProgramInstance(), e.name.text.c_str());
    }
    return nullptr;
}

} // namespace vd::res

BOOL DestroyIcon(HICON icon) try {
    // Every icon here comes from LoadIconW and is shared: it stays loaded.
    return IconOf(icon) != nullptr ? TRUE : FALSE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) try {
    const Icon *i = IconOf(icon);
    if (dc == nullptr || i == nullptr) {
        return FALSE;
    }
    vd::gdi::DrawPixels(dc, x, y, i->width, i->height, i->pixels.data(),
                        i->width);
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name) try {
    if (!IsProgram(instance)) {
        return nullptr;
    }
    NameKey key = KeyTuple(KeyOf(name));
    LoadedObjects &l = Loaded();
    {
        std::lock_guard<std::mutex> guard(l.lock);
        auto it = l.accels.find(key);
        if (it != l.accels.end()) {
            return reinterpret_cast<HACCEL>(it->second.get());
        }
    }
    size_t size = 0;
    const uint8_t *d = Find(RT_ACCELERATOR, name, &size);
    auto table = std::make_unique<Accelerators>();
    // 8-byte entries: WORD flags, key, command, padding; 0x80 in the flags
    // ends the table.
    for (size_t at = 0; d != nullptr && size - at >= 8; at += 8) {
        uint16_t flags = Rd16(d + at);
        ACCEL a;
        a.fVirt = BYTE(flags & 0x7F);
        a.key = Rd16(d + at + 2);
        a.cmd = Rd16(d + at + 4);
        table->entries.push_back(a);
        if (flags & 0x80) {
            break;
        }
    }
    if (table->entries.empty()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(l.lock);
    auto &slot = l.accels[key];
    if (!slot) {
        slot = std::move(table);
    }
    return reinterpret_cast<HACCEL>(slot.get());
} catch (...) {
    return vd::OutOfMemory<HACCEL>(nullptr);
}

BOOL DestroyAcceleratorTable(HACCEL accel) try {
    // A table loaded from the resources lives as long as the program (later
    // loads return the same handle), so this only checks the handle.
    return AcceleratorEntries(accel) != nullptr ? TRUE : FALSE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}
