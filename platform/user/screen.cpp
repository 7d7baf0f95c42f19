// The device screen: bringing the platform up on a backend, rotation, and
// the wait cursor.
#include "internal/gdi_bridge.h"
#include "internal/shell_bridge.h"
#include "internal/user_bridge.h"
#include "wm.h"

#include "internal/out_of_memory.h"

namespace vd::user {

namespace {

void AllocateScreen(int width, int height) {
    State &s = S();
    // Recorded text lands in the old pixels before they go.
    vd::gdi::FlushDeferred();
    s.pixels.assign(static_cast<size_t>(width) * height, 0);
    s.fb = Framebuffer{s.pixels.data(), width, height, width};
    s.workArea = RECT{0, vd::shell::kNavBarHeight, width, height};
}

// The device's wait cursor: a ring of fading spokes in the middle of the
// screen, drawn at build time (platform/user/art/wait_cursor.cpp).
constexpr int kCursorSize = 48;
constexpr uint32_t kCursorPixels[] = {
#include "wait_cursor.inc"
};
static_assert(sizeof(kCursorPixels) ==
                  sizeof(uint32_t) * kCursorSize * kCursorSize,
              "the generated cursor is not the size shown");

// Cursor handles are small constants, apart from every other handle.
HCURSOR const kWaitCursor = reinterpret_cast<HCURSOR>(uintptr_t(0x7F02));
HCURSOR const kArrowCursor = reinterpret_cast<HCURSOR>(uintptr_t(0x7F00));

} // namespace

const Overlay *CursorOverlay() {
    static Overlay o;
    if (S().cursor != kWaitCursor)
        return nullptr;
    o.pixels = kCursorPixels;
    o.width = o.height = kCursorSize;
    o.x = (S().fb.width - kCursorSize) / 2;
    o.y = (S().fb.height - kCursorSize) / 2;
    return &o;
}

void Rotate(int width, int height) {
    State &s = S();
    if (width <= 0 || height <= 0 ||
        (width == s.fb.width && height == s.fb.height))
        return;
    RECT oldWork = s.workArea;
    AllocateScreen(width, height);
    NotifyScreenResized(width, height);
    // Full-screen windows (their top, left and right edges at or beyond the
    // work area) follow the new work area.
    for (Window *t : std::vector<Window *>(s.topLevels)) {
        if (t->internal)
            continue;
        RECT r = t->rect;
        if (r.left <= oldWork.left && r.top <= oldWork.top &&
            r.right >= oldWork.right) {
            int bottomGap = static_cast<int>(oldWork.bottom - r.bottom);
            MoveWindow(t->handle, s.workArea.left, s.workArea.top,
                       s.workArea.right - s.workArea.left,
                       s.workArea.bottom - s.workArea.top - bottomGap, FALSE);
        }
    }
    ExposeScreen(RECT{0, 0, width, height});
    MarkDirty();
    std::vector<HWND> tops;
    for (Window *t : s.topLevels)
        if (!t->internal)
            tops.push_back(t->handle);
    for (HWND h : tops)
        SendMessageW(h, WM_SETTINGCHANGE, SETTINGCHANGE_RESET, 0);
}

} // namespace vd::user

using namespace vd::user;
using vd::Framebuffer;
using vd::Region;

void vd::user::StartScreen(Backend *backend) {
    State &s = S();
    s.backend = backend;
    InstallEndHandlers();
    AllocateScreen(backend->InitialWidth(), backend->InitialHeight());
    vd::gdi::SetDamageHook([](const RECT &) { S().dirty = true; });
    PaintDesktop(Region(RECT{0, 0, s.fb.width, s.fb.height}));
    vd::user::RegisterControlClasses();
}

vd::Backend *vd::CurrentBackend() {
    return S().backend;
}
const vd::Framebuffer &vd::CurrentScreen() {
    // Whoever reads the screen sees all the drawing so far.
    vd::gdi::FlushDeferred();
    return S().fb;
}
const vd::Overlay *vd::CurrentOverlay() {
    return CursorOverlay();
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) try {
    if (instance)
        return nullptr; // the program ships no cursors
    if (name == IDC_WAIT)
        return kWaitCursor;
    if (name == IDC_ARROW)
        return kArrowCursor;
    return nullptr;
} catch (...) {
    return vd::OutOfMemory<HCURSOR>(nullptr);
}

HCURSOR SetCursor(HCURSOR cursor) try {
    HCURSOR old = S().cursor;
    S().cursor = cursor;
    // Shown with the frame that comes next: the loop's as it waits, or a
    // blocking call's (the wait cursor's case). A present of its own would
    // only take the place of that frame.
    if (old != cursor)
        S().dirty = true;
    return old;
} catch (...) {
    return vd::OutOfMemory<HCURSOR>(nullptr);
}

HCURSOR GetCursor(void) {
    return S().cursor;
}
