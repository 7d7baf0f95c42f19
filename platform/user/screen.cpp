// The device screen: bringing the platform up on a backend, rotation, and
// the wait cursor.
#include <algorithm>
#include <array>
#include <cmath>
#include <new>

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
// screen, drawn once with 4 × 4 supersampling.
constexpr int kCursorSize = 48;

// Where a point at (dx, dy) from the centre lies around it: in spoke k
// (0..11), or in the gap after spoke k (12 + k, the gap around angle 0
// being 12 + 11). Spokes cover the middle 60 % of each twelfth.
int CursorWedge(double dx, double dy, int *spoke) {
    const double a = std::atan2(dy, dx) + M_PI; // 0..2pi
    *spoke = static_cast<int>(a / (2 * M_PI) * 12) % 12;
    const double within = std::fmod(a / (2 * M_PI) * 12, 1.0);
    if (within < 0.2)
        return 12 + (*spoke + 11) % 12;
    if (within > 0.8)
        return 12 + *spoke;
    return *spoke;
}

// Drawn the first time it is shown, once per process (half a
// millisecond); null, and the cursor not shown, while there is no memory
// for it.
const uint32_t *CursorPixels() {
    static uint32_t *px = nullptr;
    if (px)
        return px;
    uint32_t *v = new (std::nothrow) uint32_t[kCursorSize * kCursorSize]();
    if (!v)
        return nullptr;
    const double c = kCursorSize / 2.0;
    // A wedge is convex (30 ° at most): a pixel whose four corners lie
    // in one wedge has every sample in it, and needs no angle of its
    // own. Only the pixels a wedge's edge crosses look at each sample.
    constexpr int kCorners = kCursorSize + 1;
    std::array<int, kCorners * kCorners> cornerWedge;
    cornerWedge.fill(-2); // -2: not yet
    auto corner = [&](int x, int y) {
        int &w = cornerWedge[y * kCorners + x];
        int spoke;
        if (w == -2)
            w = x == c && y == c ? -1 : CursorWedge(x - c, y - c, &spoke);
        return w;
    };
    for (int y = 0; y < kCursorSize; ++y)
        for (int x = 0; x < kCursorSize; ++x) {
            // All inside the ring's hole, or all beyond it.
            const double nx = std::clamp(c, double(x), x + 1.0) - c;
            const double ny = std::clamp(c, double(y), y + 1.0) - c;
            const double fx = std::max(std::abs(x - c), std::abs(x + 1 - c));
            const double fy = std::max(std::abs(y - c), std::abs(y + 1 - c));
            if (nx * nx + ny * ny > 23 * 23 || fx * fx + fy * fy < 10 * 10)
                continue;
            const int w = corner(x, y);
            const bool oneWedge = w >= 0 && w == corner(x + 1, y) &&
                                  w == corner(x, y + 1) &&
                                  w == corner(x + 1, y + 1);
            if (oneWedge && w >= 12)
                continue; // all in a gap
            double cover = 0, shade = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    double px2 = x + (sx + 0.5) / 4 - c;
                    double py2 = y + (sy + 0.5) / 4 - c;
                    double r = std::sqrt(px2 * px2 + py2 * py2);
                    if (r < 11 || r > 22)
                        continue;
                    int spoke = w;
                    if (!oneWedge && CursorWedge(px2, py2, &spoke) >= 12)
                        continue;
                    cover += 1.0 / 16;
                    shade += (0.25 + 0.75 * spoke / 11.0) / 16;
                }
            if (cover <= 0)
                continue;
            // Blue spokes on the device's wait cursor, outlined by
            // nothing: premultiplied, alpha = coverage.
            double a = cover;
            double lum = shade / cover;
            auto ch = [&](double v) {
                return static_cast<uint32_t>(std::lround(v * a * 255));
            };
            v[y * kCursorSize + x] =
                (static_cast<uint32_t>(std::lround(a * 255)) << 24) |
                (ch(0.10 * lum) << 16) | (ch(0.35 * lum) << 8) |
                ch(0.85 * lum + 0.15 * (1 - lum));
        }
    px = v;
    return px;
}

// Cursor handles are small constants, apart from every other handle.
HCURSOR const kWaitCursor = reinterpret_cast<HCURSOR>(uintptr_t(0x7F02));
HCURSOR const kArrowCursor = reinterpret_cast<HCURSOR>(uintptr_t(0x7F00));

} // namespace

const Overlay *CursorOverlay() {
    static Overlay o;
    if (S().cursor != kWaitCursor)
        return nullptr;
    o.pixels = CursorPixels();
    if (!o.pixels)
        return nullptr;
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
