// The local heap. A handle is the block's address for every flag: the
// program never locks a block, so LMEM_MOVEABLE blocks are plain pointers.
#include "internal/kernel_diag.h"
#include "kernel.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "internal/out_of_memory.h"

namespace {

// Every block starts with this header; the caller's bytes follow it, 16-byte
// aligned like the block malloc returns.
struct alignas(16) Header {
    size_t size;     // bytes the caller asked for
    size_t capacity; // bytes usable after the header
    uint64_t magic;
};
static_assert(sizeof(Header) % 16 == 0);
static_assert(alignof(std::max_align_t) >= 16);

constexpr uint64_t kMagic = 0x4C4F43414C4D454DULL; // identifies our blocks
constexpr size_t kMaxBytes = (SIZE_MAX / 2) - sizeof(Header);

std::atomic<size_t> g_moves{0};

Header *HeaderOf(HLOCAL mem) {
    if (!mem || reinterpret_cast<uintptr_t>(mem) % 16 != 0)
        return nullptr;
    Header *h = static_cast<Header *>(mem) - 1;
    return h->magic == kMagic ? h : nullptr;
}

void *Payload(Header *h) {
    return h + 1;
}

} // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) try {
    if (bytes > kMaxBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto *h = static_cast<Header *>(std::malloc(sizeof(Header) + bytes));
    if (!h) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    h->size = bytes;
    h->capacity = bytes;
    h->magic = kMagic;
    if (flags & LMEM_ZEROINIT)
        std::memset(Payload(h), 0, bytes);
    return Payload(h);
} catch (...) {
    return vd::OutOfMemory<HLOCAL>(nullptr);
}

// Growing past the capacity enlarges it by half again at least, so a block
// grown in small steps is copied only a logarithmic number of times. The
// block may move even without LMEM_MOVEABLE (our choice: the program always
// uses the returned pointer). Shrinking keeps the storage in place.
HLOCAL LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags) try {
    Header *h = HeaderOf(mem);
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (bytes > kMaxBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const size_t oldSize = h->size;
    if (bytes > h->capacity) {
        size_t capacity = h->capacity + h->capacity / 2 + 64;
        if (capacity < bytes || capacity > kMaxBytes)
            capacity = bytes;
        auto *grown =
            static_cast<Header *>(std::realloc(h, sizeof(Header) + capacity));
        if (!grown) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr; // the old block stays valid
        }
        g_moves.fetch_add(1, std::memory_order_relaxed);
        h = grown;
        h->capacity = capacity;
    }
    h->size = bytes;
    if ((flags & LMEM_ZEROINIT) && bytes > oldSize)
        std::memset(static_cast<char *>(Payload(h)) + oldSize, 0,
                    bytes - oldSize);
    return Payload(h);
} catch (...) {
    return vd::OutOfMemory<HLOCAL>(nullptr);
}

HLOCAL LocalFree(HLOCAL mem) {
    if (!mem)
        return nullptr;
    Header *h = HeaderOf(mem);
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return mem;
    }
    h->magic = 0;
    std::free(h);
    return nullptr;
}

SIZE_T LocalSize(HLOCAL mem) {
    const Header *h = HeaderOf(mem);
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return h->size;
}

namespace vd::kernel {

size_t LocalMoveCount() {
    return g_moves.load(std::memory_order_relaxed);
}

} // namespace vd::kernel
