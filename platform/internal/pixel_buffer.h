// 32-bit pixels allocated without being set, and moved rather than copied:
// the image decoders write into one and the bitmap made from it takes it
// over. Whoever allocates one writes every pixel before any is read.
#ifndef VELDRUN_INTERNAL_PIXEL_BUFFER_H
#define VELDRUN_INTERNAL_PIXEL_BUFFER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace vd {

class PixelBuffer {
  public:
    PixelBuffer() = default;
    PixelBuffer(PixelBuffer &&o) noexcept : p_(std::move(o.p_)), n_(o.n_) {
        o.n_ = 0;
    }
    PixelBuffer &operator=(PixelBuffer &&o) noexcept {
        p_ = std::move(o.p_);
        n_ = o.n_;
        o.n_ = 0;
        return *this;
    }

    // `count` pixels of unspecified value (the old ones are freed first);
    // false, and empty, when memory is short.
    bool Allocate(size_t count) {
        Free();
        if (count == 0)
            return true;
        // The plain operator new[], so that whoever replaces it sees this.
        try {
            p_.reset(new uint32_t[count]);
        } catch (const std::bad_alloc &) {
            return false;
        }
        n_ = count;
        return true;
    }
    void Fill(uint32_t value) { std::fill_n(p_.get(), n_, value); }
    void Free() {
        p_.reset();
        n_ = 0;
    }

    uint32_t *data() { return p_.get(); }
    const uint32_t *data() const { return p_.get(); }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    uint32_t *begin() { return p_.get(); }
    uint32_t *end() { return p_.get() + n_; }
    const uint32_t *begin() const { return p_.get(); }
    const uint32_t *end() const { return p_.get() + n_; }

  private:
    std::unique_ptr<uint32_t[]> p_;
    size_t n_ = 0;
};

} // namespace vd

#endif
