// A failed allocation inside an entry point of the API: the call fails as
// documented, with its failure value and ERROR_NOT_ENOUGH_MEMORY as the last
// error, and no exception leaves the platform. Each entry point is a
// function-try-block whose handler returns through here.
#ifndef VELDRUN_INTERNAL_OUT_OF_MEMORY_H
#define VELDRUN_INTERNAL_OUT_OF_MEMORY_H

#include <windows.h>

#include <new>

namespace vd {

template <typename T> T OutOfMemory(T failure) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return failure;
}

inline void OutOfMemory() {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
}

} // namespace vd

#endif
