// A failed allocation inside an entry point of the API: the call fails as
// documented, with its failure value and ERROR_NOT_ENOUGH_MEMORY as the last
// error, and no exception leaves the platform. Each entry point is a
// function-try-block whose handler catches everything and returns through
// here: what else the C++ library can throw inside the platform (a thread
// or a lock the system refuses, a size past what a container holds) is the
// system running out of room as well, and fails the call the same way.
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
