// The global operators new and delete of a test that fails allocations on
// purpose: each new goes to the test's own TakeOrThrow or TakeOrNull, which
// fail as the test says or allocate with Take; every delete frees what they
// took. Include it in the test's own file only.
#ifndef VELDRUN_TESTS_FAILING_NEW_H
#define VELDRUN_TESTS_FAILING_NEW_H

#include <cstddef>
#include <cstdlib>
#include <new>

namespace vdtest {

// The test's way of allocating, or of failing.
void *TakeOrThrow(size_t n, size_t align = 0);
void *TakeOrNull(size_t n, size_t align = 0) noexcept;

// n bytes (at least one), aligned as asked.
inline void *Take(size_t n, size_t align = 0) {
    if (n == 0)
        n = 1;
    if (align > alignof(std::max_align_t)) {
        void *p = nullptr;
        return posix_memalign(&p, align, n) == 0 ? p : nullptr;
    }
    return malloc(n);
}

} // namespace vdtest

void *operator new(size_t n) {
    return vdtest::TakeOrThrow(n);
}
void *operator new[](size_t n) {
    return vdtest::TakeOrThrow(n);
}
void *operator new(size_t n, const std::nothrow_t &) noexcept {
    return vdtest::TakeOrNull(n);
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept {
    return vdtest::TakeOrNull(n);
}
void *operator new(size_t n, std::align_val_t a) {
    return vdtest::TakeOrThrow(n, static_cast<size_t>(a));
}
void *operator new[](size_t n, std::align_val_t a) {
    return vdtest::TakeOrThrow(n, static_cast<size_t>(a));
}
void *operator new(size_t n, std::align_val_t a,
                   const std::nothrow_t &) noexcept {
    return vdtest::TakeOrNull(n, static_cast<size_t>(a));
}
void *operator new[](size_t n, std::align_val_t a,
                     const std::nothrow_t &) noexcept {
    return vdtest::TakeOrNull(n, static_cast<size_t>(a));
}
void operator delete(void *p) noexcept {
    free(p);
}
void operator delete[](void *p) noexcept {
    free(p);
}
void operator delete(void *p, size_t) noexcept {
    free(p);
}
void operator delete[](void *p, size_t) noexcept {
    free(p);
}
void operator delete(void *p, std::align_val_t) noexcept {
    free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept {
    free(p);
}
void operator delete(void *p, size_t, std::align_val_t) noexcept {
    free(p);
}
void operator delete[](void *p, size_t, std::align_val_t) noexcept {
    free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    free(p);
}

#endif
