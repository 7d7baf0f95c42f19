// Small helpers shared by the platform's test suites.
#ifndef VELDRUN_TEST_SUPPORT_H
#define VELDRUN_TEST_SUPPORT_H

#include <windows.h>

namespace vdtest {

// Dispatches everything the queue holds now (bounded, so a window that
// never validates cannot hang a test).
inline void Drain() {
    MSG m;
    int guard = 0;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE) && ++guard < 10000) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

} // namespace vdtest

#endif
