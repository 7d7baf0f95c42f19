// Large blocks on the system's 2 MiB pages where it offers them (Linux's
// transparent large pages, on advice). A fresh 4 KiB page costs a fault and
// a cleared page the first time it is touched, and a map's megabytes are
// hundreds of them; a 2 MiB page costs about as much as two small ones.
// Where the system gives no large pages the advice changes nothing.
//
// A block is allocated with room to start its bytes on a large-page
// boundary and to end them on one (`LargePagesRoom`), and its bytes start
// where `OnLargePages` says. The room beyond the bytes is never touched,
// but a large page is resident whole: a block holds up to one large page
// more than its bytes while it lives.
#ifndef VELDRUN_INTERNAL_LARGE_PAGES_H
#define VELDRUN_INTERNAL_LARGE_PAGES_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace vd {

constexpr size_t kLargePage = size_t{2} << 20;

// Below this a block's small pages cost less than the memory a large page
// would hold beyond it. Above the largest, a block's own work (the decode
// of tens of megapixels) dwarfs its faults, and where the system must find
// fresh large pages for it (a virtual machine's host backs them piece by
// piece) it can cost more than it saves.
constexpr size_t kLargeBlockMin = size_t{256} << 10;
constexpr size_t kLargeBlockMax = size_t{64} << 20;

constexpr bool FitsLargePages(size_t bytes) {
    return bytes >= kLargeBlockMin && bytes <= kLargeBlockMax;
}

// `bytes` rounded up to whole large pages.
constexpr size_t WholeLargePages(size_t bytes) {
    return (bytes + kLargePage - 1) & ~(kLargePage - 1);
}

// Bytes to allocate for `bytes` (at most kLargeBlockMax) kept on large
// pages, with `head` bytes of the caller's own just before them.
constexpr size_t LargePagesRoom(size_t bytes, size_t head = 0) {
    return head + WholeLargePages(bytes) + kLargePage;
}

// Where the bytes start in a block of LargePagesRoom(bytes, head): the first
// large-page boundary at least `head` bytes in. The pages from there to the
// last boundary are advised as large.
inline void *OnLargePages(void *block, size_t bytes, size_t head = 0) {
    const uintptr_t start =
        WholeLargePages(reinterpret_cast<uintptr_t>(block) + head);
    // Advice only: a system without large pages refuses it, and the block
    // works the same on small ones.
    madvise(reinterpret_cast<void *>(start), WholeLargePages(bytes),
            MADV_HUGEPAGE);
    return reinterpret_cast<void *>(start);
}

} // namespace vd

#endif
