// TranslateAcceleratorW: turns a key message that matches an entry of an
// accelerator table into WM_COMMAND for the window.
#include "internal/resources.h"

#include <windows.h>

#include "internal/out_of_memory.h"

namespace {

bool Down(int vk) {
    return (GetKeyState(vk) & 0x8000) != 0;
}

bool Matches(const ACCEL &a, const MSG &msg) {
    if (a.fVirt & FVIRTKEY) {
        if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) {
            return false;
        }
        if (msg.wParam != a.key) {
            return false;
        }
        // The modifiers must be exactly those of the entry.
        return Down(VK_CONTROL) == ((a.fVirt & FCONTROL) != 0) &&
               Down(VK_SHIFT) == ((a.fVirt & FSHIFT) != 0) &&
               Down(VK_MENU) == ((a.fVirt & FALT) != 0);
    }
    // A character entry matches the typed character, case included.
    return msg.message == WM_CHAR && msg.wParam == a.key;
}

} // namespace

int TranslateAcceleratorW(HWND hwnd, HACCEL accel, LPMSG msg) try {
    if (hwnd == nullptr || msg == nullptr) {
        return 0;
    }
    const std::vector<ACCEL> *entries = vd::res::AcceleratorEntries(accel);
    if (entries == nullptr) {
        return 0;
    }
    for (const ACCEL &a : *entries) {
        if (Matches(a, *msg)) {
            // CE has no WM_SYSCOMMAND: every accelerator is a command, sent
            // (not posted) with 1 in the high word.
            SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
            return 1;
        }
    }
    return 0;
} catch (...) {
    return vd::OutOfMemory<int>(0);
}
