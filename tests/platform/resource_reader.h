// Raw resource bytes as the program reaches them, and a reader for their
// little-endian fields, shared by the suites that check compiled resource
// scripts word by word.
#ifndef VELDRUN_RESOURCE_READER_H
#define VELDRUN_RESOURCE_READER_H

#include <windows.h>

#include "internal/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace vdtest {

inline uint16_t Word(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline uint32_t Dword(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Reads little-endian fields in order; a read past the end fails the test
// and gives 0.
class Reader {
  public:
    Reader(const void *data, size_t size)
        : p_(static_cast<const uint8_t *>(data)), size_(size) {}
    uint16_t Word() {
        if (size_ - at_ < 2) {
            ADD_FAILURE() << "read past the resource at " << at_;
            at_ = size_;
            return 0;
        }
        uint16_t v = vdtest::Word(p_ + at_);
        at_ += 2;
        return v;
    }
    uint32_t Dword() {
        uint32_t lo = Word();
        return lo | (uint32_t(Word()) << 16);
    }
    std::u16string String() {
        std::u16string s;
        for (char16_t c = char16_t(Word()); c != 0; c = char16_t(Word())) {
            s.push_back(c);
        }
        return s;
    }
    // A dialog field: 0 = none, 0xFFFF + ordinal ("#" and the ordinal), or
    // a string.
    std::u16string OrdinalOrString() {
        uint16_t first = Word();
        if (first == 0) {
            return u"";
        }
        if (first == 0xFFFF) {
            return u"#" + std::u16string(1, char16_t(Word()));
        }
        at_ -= 2;
        return String();
    }
    // Never past the end, so Remaining() stays true after a short resource.
    void AlignDword() { at_ = std::min(size_, (at_ + 3) & ~size_t(3)); }
    size_t Remaining() const { return size_ - at_; }

  private:
    const uint8_t *p_;
    size_t size_;
    size_t at_ = 0;
};

struct Raw {
    const uint8_t *data = nullptr;
    DWORD size = 0;
};

// The program's way: FindResourceW, LoadResource, LockResource.
inline Raw LoadRaw(LPCWSTR name, LPCWSTR type) {
    HINSTANCE instance = vd::res::ProgramInstance();
    HRSRC found = FindResourceW(instance, name, type);
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = LoadResource(instance, found);
    return {static_cast<const uint8_t *>(LockResource(loaded)),
            SizeofResource(instance, found)};
}

} // namespace vdtest

#endif
