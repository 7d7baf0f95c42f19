// The global operators new and delete of a test that fails allocations on
// purpose. Include it once, in the test's own file, after TakeOrThrow(n,
// align) and TakeOrNull(n, align) (the test's way of allocating, or of
// failing) are declared; every delete frees what they took.
#ifndef VELDRUN_TESTS_FAILING_NEW_H
#define VELDRUN_TESTS_FAILING_NEW_H

#include <cstdlib>
#include <new>

void *operator new(size_t n) {
    return TakeOrThrow(n);
}
void *operator new[](size_t n) {
    return TakeOrThrow(n);
}
void *operator new(size_t n, const std::nothrow_t &) noexcept {
    return TakeOrNull(n);
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept {
    return TakeOrNull(n);
}
void *operator new(size_t n, std::align_val_t a) {
    return TakeOrThrow(n, static_cast<size_t>(a));
}
void *operator new[](size_t n, std::align_val_t a) {
    return TakeOrThrow(n, static_cast<size_t>(a));
}
void *operator new(size_t n, std::align_val_t a,
                   const std::nothrow_t &) noexcept {
    return TakeOrNull(n, static_cast<size_t>(a));
}
void *operator new[](size_t n, std::align_val_t a,
                     const std::nothrow_t &) noexcept {
    return TakeOrNull(n, static_cast<size_t>(a));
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
