// Reads the little-endian fields of a resource template (RT_MENU, RT_DIALOG)
// within a known number of bytes: every read checks what is left first, so a
// template cut short fails instead of reading past its end.
#ifndef VELDRUN_USER_TEMPLATE_READER_H
#define VELDRUN_USER_TEMPLATE_READER_H

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "templates.h"

namespace vd::user {

class TemplateReader {
  public:
    // Null data reads as no bytes at all.
    TemplateReader(const uint8_t *d, size_t n) : d_(d), n_(d ? n : 0) {}

    bool Word(uint16_t *v) {
        if (n_ - at_ < 2)
            return false;
        *v = static_cast<uint16_t>(d_[at_] | (d_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    bool Short(short *v) {
        uint16_t w;
        if (!Word(&w))
            return false;
        *v = static_cast<short>(w);
        return true;
    }
    bool Dword(DWORD *v) {
        uint16_t lo, hi;
        if (!Word(&lo) || !Word(&hi))
            return false;
        *v = lo | (DWORD{hi} << 16);
        return true;
    }
    bool Byte(uint8_t *v) {
        if (n_ - at_ < 1)
            return false;
        *v = d_[at_++];
        return true;
    }
    // A NUL-terminated UTF-16 string; false when the bytes end before its
    // terminator.
    bool String(std::u16string *s) {
        s->clear();
        for (uint16_t c; Word(&c);) {
            if (c == 0)
                return true;
            s->push_back(static_cast<char16_t>(c));
        }
        return false;
    }
    // A name field: 0x0000 for none, 0xFFFF and an ordinal, or a string.
    bool Name(TemplateName *out) {
        *out = TemplateName{};
        uint16_t first;
        if (!Word(&first))
            return false;
        if (first == 0)
            return true;
        out->present = true;
        if (first == 0xFFFF) {
            out->isOrdinal = true;
            return Word(&out->ordinal);
        }
        at_ -= 2;
        return String(&out->text);
    }
    bool Bytes(size_t n, std::vector<uint8_t> *out) {
        if (n_ - at_ < n)
            return false;
        out->assign(d_ + at_, d_ + at_ + n);
        at_ += n;
        return true;
    }
    bool Skip(size_t n) {
        if (n_ - at_ < n)
            return false;
        at_ += n;
        return true;
    }
    // To the next multiple of four bytes from the template's start.
    bool AlignDword() {
        size_t to = (at_ + 3) & ~size_t(3);
        if (to > n_)
            return false;
        at_ = to;
        return true;
    }

  private:
    const uint8_t *d_;
    size_t n_;
    size_t at_ = 0;
};

} // namespace vd::user

#endif // VELDRUN_USER_TEMPLATE_READER_H
