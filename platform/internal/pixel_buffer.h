// 32-bit pixels allocated without being set, and moved rather than copied:
// the image decoders write into one and the bitmap made from it takes it
// over. Whoever allocates one writes every pixel before any is read.
#ifndef VELDRUN_INTERNAL_PIXEL_BUFFER_H
#define VELDRUN_INTERNAL_PIXEL_BUFFER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

namespace vd {

class PixelBuffer {
  public:
    PixelBuffer() = default;
    PixelBuffer(PixelBuffer &&o) noexcept : p_(o.p_), n_(o.n_) {
        o.p_ = nullptr;
        o.n_ = 0;
    }
    PixelBuffer &operator=(PixelBuffer &&o) noexcept {
        if (this != &o) {
            Free();
            p_ = o.p_;
            n_ = o.n_;
            o.p_ = nullptr;
            o.n_ = 0;
        }
        return *this;
    }
    PixelBuffer(const PixelBuffer &) = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;
    ~PixelBuffer() { Free(); }

    // `count` pixels of unspecified value (the old ones are freed first);
    // false, and empty, when memory is short.
    bool Allocate(size_t count) {
        Free();
        if (count == 0)
            return true;
        if (count > SIZE_MAX / sizeof(uint32_t))
            return false;
        // The plain operator new[], so that whoever replaces it sees this.
        try {
            p_ = static_cast<uint32_t *>(
                ::operator new[](count * sizeof(uint32_t)));
        } catch (const std::bad_alloc &) {
            return false;
        }
        n_ = count;
        return true;
    }
    void Fill(uint32_t value) { std::fill_n(p_, n_, value); }
    void Free() {
        ::operator delete[](p_);
        p_ = nullptr;
        n_ = 0;
    }

    uint32_t *data() { return p_; }
    const uint32_t *data() const { return p_; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    uint32_t *begin() { return p_; }
    uint32_t *end() { return p_ + n_; }
    const uint32_t *begin() const { return p_; }
    const uint32_t *end() const { return p_ + n_; }

  private:
    uint32_t *p_ = nullptr;
    size_t n_ = 0;
};

} // namespace vd

#endif
