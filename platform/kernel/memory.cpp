// The local heap. A handle is the block's address for every flag: the
// program never locks a block, so LMEM_MOVEABLE blocks are plain pointers.
// A block of 256 KiB or more (a downloaded body grows to that) is kept on
// large pages (internal/large_pages.h) up to their largest block.
#include "internal/kernel_diag.h"
#include "kernel.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "internal/large_pages.h"
#include "internal/out_of_memory.h"

namespace {

// Every block starts with this header; the caller's bytes follow it, 16-byte
// aligned like the block malloc returns.
struct alignas(16) Header {
    size_t size;     // bytes the caller asked for
    size_t capacity; // bytes usable after the header
    void *block;     // as malloc returned it: the header, or before it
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

// A block with room for `capacity` bytes, its header filled in but for the
// size; nullptr when memory is short.
Header *NewBlock(size_t capacity) {
    if (!vd::FitsLargePages(capacity)) {
        auto *h = static_cast<Header *>(std::malloc(sizeof(Header) + capacity));
        if (!h)
            return nullptr;
        h->capacity = capacity;
        h->block = h;
        h->magic = kMagic;
        return h;
    }
    void *block = std::malloc(vd::LargePagesRoom(capacity, sizeof(Header)));
    if (!block)
        return nullptr;
    auto *h = static_cast<Header *>(
                  vd::OnLargePages(block, capacity, sizeof(Header))) -
              1;
    // Its room is whole large pages: all of them are the block's.
    h->capacity = vd::WholeLargePages(capacity);
    h->block = block;
    h->magic = kMagic;
    return h;
}

} // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) try {
    if (bytes > kMaxBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Header *h = NewBlock(bytes);
    if (!h) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    h->size = bytes;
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
        Header *grown = nullptr;
        if (h->block == h && !vd::FitsLargePages(capacity)) {
            grown = static_cast<Header *>(
                std::realloc(h, sizeof(Header) + capacity));
            if (grown) {
                grown->capacity = capacity;
                grown->block = grown;
            }
        } else if ((grown = NewBlock(capacity))) {
            // Onto or off large pages: copied, as realloc keeps no alignment.
            std::memcpy(Payload(grown), Payload(h), oldSize);
            h->magic = 0;
            std::free(h->block);
        }
        if (!grown) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr; // the old block stays valid
        }
        g_moves.fetch_add(1, std::memory_order_relaxed);
        h = grown;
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
    std::free(h->block);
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
