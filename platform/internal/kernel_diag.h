// Diagnostics of the kernel room, read by tests.
#ifndef VELDRUN_INTERNAL_KERNEL_DIAG_H
#define VELDRUN_INTERNAL_KERNEL_DIAG_H

#include <cstddef>

namespace vd::kernel {

// How many times LocalReAlloc had to move or enlarge a block's storage since
// the process started.
size_t LocalMoveCount();

} // namespace vd::kernel

#endif // VELDRUN_INTERNAL_KERNEL_DIAG_H
