// The device screen in a desktop window. The framebuffer is copied into the
// window surface (no GL on X11; on Wayland SDL streams that surface through a
// texture) at a whole scale (each device pixel a square of
// screen pixels, crisp on a HiDPI desktop), centred with black bars when the
// window is larger, and shrunk to fit only when even 1:1 does not fit.
#include "sdl_backend.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal/resources.h"
#include "sdl_wait.h"

namespace vd {
namespace {

// Windows virtual-key codes the device keyboard produces.
constexpr unsigned kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D,
                   kVkEscape = 0x1B, kVkSpace = 0x20, kVkPrior = 0x21,
                   kVkNext = 0x22, kVkEnd = 0x23, kVkHome = 0x24,
                   kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27,
                   kVkDown = 0x28, kVkDelete = 0x2E;

// 0 for keys the device has no counterpart for (they are dropped).
unsigned VirtualKey(SDL_Keycode sym) {
    if (sym >= SDLK_a && sym <= SDLK_z)
        return 'A' + static_cast<unsigned>(sym - SDLK_a);
    if (sym >= SDLK_0 && sym <= SDLK_9)
        return '0' + static_cast<unsigned>(sym - SDLK_0);
    switch (sym) {
    case SDLK_LEFT:
        return kVkLeft;
    case SDLK_UP:
        return kVkUp;
    case SDLK_RIGHT:
        return kVkRight;
    case SDLK_DOWN:
        return kVkDown;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return kVkReturn;
    case SDLK_ESCAPE:
        return kVkEscape;
    case SDLK_BACKSPACE:
        return kVkBack;
    case SDLK_TAB:
        return kVkTab;
    case SDLK_SPACE:
        return kVkSpace;
    case SDLK_PAGEUP:
        return kVkPrior;
    case SDLK_PAGEDOWN:
        return kVkNext;
    case SDLK_HOME:
        return kVkHome;
    case SDLK_END:
        return kVkEnd;
    case SDLK_DELETE:
        return kVkDelete;
    default:
        return 0;
    }
}

// Where a w × h picture lands in a W × H area: as large as fits, centred.
SDL_Rect Letterbox(int areaW, int areaH, int w, int h) {
    if (areaW <= 0 || areaH <= 0 || w <= 0 || h <= 0)
        return SDL_Rect{0, 0, std::max(areaW, 0), std::max(areaH, 0)};
    SDL_Rect r;
    if (int64_t{areaW} * h <= int64_t{areaH} * w) {
        r.w = areaW;
        r.h = static_cast<int>(int64_t{h} * areaW / w);
    } else {
        r.h = areaH;
        r.w = static_cast<int>(int64_t{w} * areaH / h);
    }
    r.w = std::max(r.w, 1);
    r.h = std::max(r.h, 1);
    r.x = (areaW - r.w) / 2;
    r.y = (areaH - r.h) / 2;
    return r;
}

// Where the w × h screen lands in a W × H window: at the largest whole scale
// that fits, centred (so a window made larger by hand stays crisp), else
// shrunk to fit.
SDL_Rect Placement(int areaW, int areaH, int w, int h) {
    if (w <= 0 || h <= 0 || areaW < w || areaH < h)
        return Letterbox(areaW, areaH, w, h);
    const int scale = FittingScale(SdlBackend::kMaxScale, w, h, areaW, areaH);
    SDL_Rect r{0, 0, w * scale, h * scale};
    r.x = (areaW - r.w) / 2;
    r.y = (areaH - r.h) / 2;
    return r;
}

// Copies a w × h x8r8g8b8 picture into `dst` (pitch in bytes) at a whole
// scale, each pixel an s × s square: exact, so a screenshot sampled back
// down is the device frame.
void ScaleInto(const uint32_t *src, int stride, int w, int h, int s,
               uint8_t *dst, int pitch) {
    const size_t rowBytes = size_t(w) * size_t(s) * 4;
    for (int y = 0; y < h; ++y) {
        auto *first = reinterpret_cast<uint32_t *>(dst + size_t(y) * size_t(s) *
                                                             size_t(pitch));
        const uint32_t *in = src + size_t(y) * size_t(stride);
        for (int x = 0; x < w; ++x)
            std::fill_n(first + size_t(x) * size_t(s), s, in[x]);
        for (int k = 1; k < s; ++k)
            std::memcpy(dst +
                            (size_t(y) * size_t(s) + size_t(k)) * size_t(pitch),
                        first, rowBytes);
    }
}

// A desktop's scale factor ("2", "1.5") to the nearest whole scale, or 0.
int ParseFactor(const char *text) {
    if (!text || !*text)
        return 0;
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (*end != '\0' || !(v >= 0.5) || v > SdlBackend::kMaxScale + 0.5)
        return 0;
    return std::clamp(static_cast<int>(std::lround(v)), 1,
                      SdlBackend::kMaxScale);
}

// The usable area of the display the window is on (without panels), or of
// the first display before there is a window.
SDL_Rect UsableArea(SDL_Window *window) {
    int index = window ? SDL_GetWindowDisplayIndex(window) : 0;
    if (index < 0)
        index = 0;
    SDL_Rect r{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(index, &r) != 0 || r.w <= 0 || r.h <= 0)
        SDL_GetDisplayBounds(index, &r);
    return r;
}

// The DPI of the window's display: SDL's (from the monitor's size as the
// server reports it), else the X screen's own size in millimetres (servers
// that report no monitor sizes, such as Xvfb -dpi); 0 when unknown.
float DisplayDpi(SDL_Window *window) {
    const int index = SDL_GetWindowDisplayIndex(window);
    float dpi = 0;
    if (SDL_GetDisplayDPI(index < 0 ? 0 : index, &dpi, nullptr, nullptr) == 0 &&
        dpi > 0)
        return dpi;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) ||
        info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return 0;
    Display *d = info.info.x11.display;
    const int screen = DefaultScreen(d);
    const int mm = DisplayHeightMM(d, screen);
    if (mm <= 0)
        return 0;
    return static_cast<float>(DisplayHeight(d, screen)) * 25.4f /
           static_cast<float>(mm);
}

// The program's icon (its first icon group, at 64 × 64) on the window, for
// task bars and window switchers. SDL wants straight alpha.
void SetProgramIcon(SDL_Window *window) {
    const uint32_t *pixels = nullptr;
    int w = 0, h = 0;
    HICON icon = vd::res::ProgramIcon();
    if (!icon || !vd::res::IconPixels(icon, &pixels, &w, &h) || w <= 0 ||
        h <= 0)
        return;
    std::vector<uint32_t> straight(pixels, pixels + size_t(w) * size_t(h));
    for (uint32_t &p : straight) {
        const uint32_t a = p >> 24;
        if (a == 0 || a == 255)
            continue;
        uint32_t out = a << 24;
        for (int shift = 0; shift <= 16; shift += 8)
            out |= std::min<uint32_t>(((p >> shift) & 0xFF) * 255 / a, 255)
                   << shift;
        p = out;
    }
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(
        straight.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface)
        return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

// x / 255 rounded, exact for 0 ≤ x ≤ 255 × 255.
inline uint32_t Div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// Premultiplied a8r8g8b8 `src` over x8r8g8b8 `dst`.
inline uint32_t Over(uint32_t src, uint32_t dst) {
    uint32_t inv = 255 - (src >> 24);
    if (inv == 0)
        return src & 0xFFFFFF;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t c =
            ((src >> shift) & 0xFF) + Div255(((dst >> shift) & 0xFF) * inv);
        out |= std::min(c, 255u) << shift;
    }
    return out;
}

// SDL wakes its own wait with a ClientMessage sent on a second connection;
// the last one can reach the server after the window is gone, and Xlib's
// default handler would end the process with 1 instead of 0.
XErrorHandler g_previousXHandler = nullptr;
int IgnoreLateWakeup(Display *d, XErrorEvent *e) {
    if (e->error_code == BadWindow && e->request_code == 25)
        return 0;
    return g_previousXHandler ? g_previousXHandler(d, e) : 0;
}

// `src` (of `pixels`, `stride` pixels a row) into `dst` of the window
// surface: a plain copy at 1:1, whole pixels at an integer scale, else SDL's
// nearest-neighbour stretch (another surface format, or a window smaller
// than the screen).
void BlitInto(SDL_Surface *win, SDL_Surface *src, const uint32_t *pixels,
              int stride, SDL_Rect dst) {
    const int w = src->w, h = src->h;
    const int scale = dst.w / w;
    if (dst.w == w && dst.h == h) {
        SDL_BlitSurface(src, nullptr, win, &dst);
    } else if (scale > 0 && dst.w == w * scale && dst.h == h * scale &&
               win->format->format == SDL_PIXELFORMAT_RGB888 &&
               !SDL_MUSTLOCK(win)) {
        auto *base = static_cast<uint8_t *>(win->pixels);
        ScaleInto(pixels, stride, w, h, scale,
                  base + size_t(dst.y) * size_t(win->pitch) + size_t(dst.x) * 4,
                  win->pitch);
    } else {
        SDL_BlitScaled(src, nullptr, win, &dst);
    }
}

} // namespace

SdlBackend::SdlBackend(SDL_Window *window, int scale, bool landscape)
    : window_(window), scale_(std::clamp(scale, 1, kMaxScale)),
      screenWidth_(landscape ? kPortraitHeight : kPortraitWidth),
      screenHeight_(landscape ? kPortraitWidth : kPortraitHeight),
      waker_(std::make_unique<SdlWaker>()) {
    const char *driver = SDL_GetCurrentVideoDriver();
    wayland_ = driver && std::strcmp(driver, "wayland") == 0;
}

SdlBackend::~SdlBackend() {
    waker_.reset(); // its thread pushes into SDL's queue
    if (source_)
        SDL_FreeSurface(source_);
    SDL_DestroyWindow(window_);
    SDL_Quit();
}

uint64_t SdlBackend::NowMs() {
    return SDL_GetTicks64();
}

void SdlBackend::SetTitle(const char *utf8) {
    SDL_SetWindowTitle(window_, utf8 ? utf8 : "");
}

void SdlBackend::Raise() {
    Uint32 flags = SDL_GetWindowFlags(window_);
    if (flags & SDL_WINDOW_HIDDEN)
        SDL_ShowWindow(window_);
    if (flags & SDL_WINDOW_MINIMIZED)
        SDL_RestoreWindow(window_);
    SDL_RaiseWindow(window_);
}

void SdlBackend::Present(const Framebuffer &fb, const Overlay *overlay,
                         bool force) {
    if (!fb.pixels || fb.width <= 0 || fb.height <= 0 || fb.stride < fb.width)
        return;
    fb_ = fb;
    haveFrame_ = true;
    overlayPixels_.clear();
    overlay_ = Overlay{};
    if (overlay && overlay->pixels && overlay->width > 0 &&
        overlay->height > 0) {
        overlay_ = *overlay;
        overlayPixels_.assign(overlay->pixels,
                              overlay->pixels + size_t(overlay->width) *
                                                    size_t(overlay->height));
        overlay_.pixels = overlayPixels_.data();
    }
    dirty_ = true;
    if (force)
        Show();
    else
        PresentIfDue();
}

// The slot paces continuous change (a drag, a slide). A forced present (a
// blocking call's first frame, the frame its work ends with) starts none:
// the frame after it is not held back.
void SdlBackend::PresentIfDue() {
    if (dirty_ && haveFrame_ &&
        (!shownOnce_ || NowMs() - lastShowMs_ >= kFrameMs)) {
        lastShowMs_ = NowMs();
        Show();
    }
}

void SdlBackend::Show() {
    dirty_ = false;
    if (!shownOnce_)
        SDL_ShowWindow(window_);
    shownOnce_ = true;
    SDL_Surface *win = SDL_GetWindowSurface(window_);
    if (!win)
        return;

    const int w = fb_.width, h = fb_.height;
    if (!source_ || fb_.pixels != sourcePixels_ || w != sourceWidth_ ||
        h != sourceHeight_ || fb_.stride != sourceStride_) {
        if (source_)
            SDL_FreeSurface(source_);
        // SDL only reads from a blit's source.
        source_ = SDL_CreateRGBSurfaceWithFormatFrom(
            fb_.pixels, w, h, 32, fb_.stride * 4, SDL_PIXELFORMAT_RGB888);
        sourcePixels_ = fb_.pixels;
        sourceWidth_ = w;
        sourceHeight_ = h;
        sourceStride_ = fb_.stride;
        if (!source_)
            return;
    }

    SDL_Rect dst = Placement(win->w, win->h, w, h);
    if (dst.w != win->w || dst.h != win->h)
        SDL_FillRect(win, nullptr, SDL_MapRGB(win->format, 0, 0, 0));
    BlitInto(win, source_, fb_.pixels, fb_.stride, dst);

    // The overlay's square is composed on a copy (the framebuffer is the
    // platform's) and shown over the frame just blitted.
    const int x0 = std::max(overlay_.x, 0);
    const int y0 = std::max(overlay_.y, 0);
    const int x1 = static_cast<int>(
        std::min<int64_t>(int64_t{overlay_.x} + overlay_.width, w));
    const int y1 = static_cast<int>(
        std::min<int64_t>(int64_t{overlay_.y} + overlay_.height, h));
    if (!overlayPixels_.empty() && x0 < x1 && y0 < y1) {
        const int ow = x1 - x0, oh = y1 - y0;
        composed_.resize(size_t(ow) * size_t(oh));
        for (int y = y0; y < y1; ++y) {
            const uint32_t *src = overlay_.pixels +
                                  size_t(y - overlay_.y) * overlay_.width +
                                  (x0 - overlay_.x);
            const uint32_t *under = fb_.pixels + size_t(y) * fb_.stride + x0;
            uint32_t *out = composed_.data() + size_t(y - y0) * size_t(ow);
            for (int x = 0; x < ow; ++x)
                out[x] = Over(src[x], under[x]);
        }
        SDL_Surface *part = SDL_CreateRGBSurfaceWithFormatFrom(
            composed_.data(), ow, oh, 32, ow * 4, SDL_PIXELFORMAT_RGB888);
        if (part) {
            // The square's place in the window: the screen's pixel edges
            // scaled as the whole frame's are.
            auto at = [](int v, int size, int from, int span) {
                return from + static_cast<int>(int64_t{v} * span / size);
            };
            SDL_Rect to;
            to.x = at(x0, w, dst.x, dst.w);
            to.y = at(y0, h, dst.y, dst.h);
            to.w = at(x1, w, dst.x, dst.w) - to.x;
            to.h = at(y1, h, dst.y, dst.h) - to.y;
            BlitInto(win, part, composed_.data(), ow, to);
            SDL_FreeSurface(part);
        }
    }
    SDL_UpdateWindowSurface(window_);
}

void SdlBackend::MapToScreen(int wx, int wy, int *sx, int *sy) const {
    int ww = 0, wh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_Rect r = Placement(ww, wh, screenWidth_, screenHeight_);
    int64_t x = r.w > 0 ? (int64_t{wx} - r.x) * screenWidth_ / r.w : 0;
    int64_t y = r.h > 0 ? (int64_t{wy} - r.y) * screenHeight_ / r.h : 0;
    *sx = static_cast<int>(std::clamp<int64_t>(x, 0, screenWidth_ - 1));
    *sy = static_cast<int>(std::clamp<int64_t>(y, 0, screenHeight_ - 1));
}

void SdlBackend::ScreenChanged(int clientWidth, int clientHeight,
                               std::vector<InputEvent> &out) {
    // A resized desktop window is the device turned: wider than tall is
    // landscape 640 × 480, else portrait 480 × 640, whatever the scale; the
    // window then snaps to that size at the scale, so pixels stay whole.
    const bool landscape = clientWidth > clientHeight;
    const int width = landscape ? kPortraitHeight : kPortraitWidth;
    const int height = landscape ? kPortraitWidth : kPortraitHeight;
    if (width == screenWidth_ && height == screenHeight_) {
        // Same orientation: show the frame scaled to the new size.
        dirty_ = haveFrame_;
        return;
    }
    screenWidth_ = width;
    screenHeight_ = height;
    // The platform frees the framebuffer once it sees the Resize.
    haveFrame_ = false;
    dirty_ = false;
    InputEvent e{InputKind::Resize};
    e.width = width;
    e.height = height;
    out.push_back(e);
    const SDL_Rect area = UsableArea(window_);
    const int scale = FittingScale(scale_, width, height, area.w, area.h);
    SDL_SetWindowSize(window_, width * scale, height * scale);
}

void SdlBackend::RecommitAfterConfigure() {
    // On Wayland each configure of the window (the compositor activating it
    // once it is mapped, or deactivating it) has the title bar and border
    // drawn anew in surfaces of their own whose new buffers take effect only
    // with the window's next commit, while the old ones are already gone;
    // SDL leaves that commit to the next frame. A screen that did not change
    // would keep showing those stale surfaces: black under a GL compositor
    // when it had not yet read the old buffers, missing under pixman. Such
    // a configure comes with a window event (focus, the output entered), in
    // the same read: the frame is shown again once that has been handled.
    if (wayland_)
        dirty_ = haveFrame_;
}

void SdlBackend::Translate(const void *sdlEvent, std::vector<InputEvent> &out) {
    const SDL_Event &ev = *static_cast<const SDL_Event *>(sdlEvent);
    switch (ev.type) {
    case SDL_QUIT:
        out.push_back(InputEvent{InputKind::Close});
        break;
    case SDL_WINDOWEVENT:
        switch (ev.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            out.push_back(InputEvent{InputKind::Close});
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            ScreenChanged(ev.window.data1, ev.window.data2, out);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            dirty_ = haveFrame_;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // A pen lifted while another window had the mouse.
            if (penDown_) {
                penDown_ = false;
                InputEvent e{InputKind::PenUp};
                e.x = penX_;
                e.y = penY_;
                out.push_back(e);
            }
            RecommitAfterConfigure();
            break;
        default:
            RecommitAfterConfigure();
            break;
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        if (ev.button.button != SDL_BUTTON_LEFT)
            break;
        const bool down = ev.type == SDL_MOUSEBUTTONDOWN;
        if (down == penDown_)
            break;
        penDown_ = down;
        InputEvent e{down ? InputKind::PenDown : InputKind::PenUp};
        MapToScreen(ev.button.x, ev.button.y, &e.x, &e.y);
        penX_ = e.x;
        penY_ = e.y;
        out.push_back(e);
        break;
    }
    case SDL_MOUSEMOTION: {
        // Only while the button is down: the device's pen does not hover.
        if (!penDown_)
            break;
        InputEvent e{InputKind::PenMove};
        MapToScreen(ev.motion.x, ev.motion.y, &e.x, &e.y);
        if (e.x == penX_ && e.y == penY_)
            break;
        penX_ = e.x;
        penY_ = e.y;
        out.push_back(e);
        break;
    }
    case SDL_MOUSEWHEEL: {
        // Whole notches are WHEEL_DELTA (120); finer wheels send parts of
        // one. Over the black bars beside the screen it goes nowhere.
        float turn = ev.wheel.preciseY;
        if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            turn = -turn;
        const long delta =
            std::lround(std::clamp(turn, -100.0f, 100.0f) * 120.0f);
        int ww = 0, wh = 0;
        SDL_GetWindowSize(window_, &ww, &wh);
        const SDL_Rect r = Placement(ww, wh, screenWidth_, screenHeight_);
        const int mx = ev.wheel.mouseX, my = ev.wheel.mouseY;
        if (delta == 0 || mx < r.x || my < r.y || mx >= r.x + r.w ||
            my >= r.y + r.h)
            break;
        InputEvent e{InputKind::Wheel};
        MapToScreen(mx, my, &e.x, &e.y);
        e.wheel = static_cast<int>(delta);
        out.push_back(e);
        break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const SDL_Keycode sym = ev.key.keysym.sym;
        const bool down = ev.type == SDL_KEYDOWN;
        if (sym == SDLK_F1 || sym == SDLK_F2) {
            // The soft keys act once per press, as the device's buttons do.
            if (down && !ev.key.repeat) {
                InputEvent e{InputKind::SoftKey};
                e.key = sym == SDLK_F1 ? 1 : 2;
                out.push_back(e);
            }
            break;
        }
        const unsigned vk = VirtualKey(sym);
        if (vk == 0)
            break;
        InputEvent e{down ? InputKind::KeyDown : InputKind::KeyUp};
        e.vk = vk;
        const Uint16 mod = ev.key.keysym.mod;
        e.ctrl = (mod & KMOD_CTRL) != 0;
        e.shift = (mod & KMOD_SHIFT) != 0;
        e.alt = (mod & KMOD_ALT) != 0;
        out.push_back(e);
        break;
    }
    default:
        break;
    }
}

void SdlBackend::Drain(std::vector<InputEvent> &out) {
    // Bounded, so that a flood of motion cannot keep the caller here.
    SDL_Event ev;
    for (int n = 0; n < 4096 && SDL_PollEvent(&ev); ++n)
        Translate(&ev, out);
}

void SdlBackend::Poll(std::vector<InputEvent> &out) {
    SDL_PumpEvents();
    Drain(out);
    PresentIfDue();
}

void SdlBackend::Wait(uint64_t deadline, const std::vector<int> &fds,
                      std::vector<InputEvent> &out) {
    std::vector<pollfd> pfds;
    pfds.reserve(fds.size());
    for (int fd : fds)
        pfds.push_back(pollfd{fd, POLLIN, 0});
    // Without the waker's watch, look at the descriptors every 10 ms.
    constexpr uint64_t kFdSliceMs = 10;
    const size_t before = out.size();
    for (;;) {
        Drain(out);
        PresentIfDue();
        if (out.size() != before)
            return;
        // A closed descriptor (POLLNVAL) also ends the wait: its owner must
        // look at it.
        if (!pfds.empty() && poll(pfds.data(), pfds.size(), 0) > 0)
            return;
        const uint64_t now = NowMs();
        if (now >= deadline)
            return;
        uint64_t wake = deadline;
        if (dirty_ && haveFrame_)
            wake = std::min(wake, lastShowMs_ + kFrameMs);
        uint64_t span = wake > now ? wake - now : 0;
        if (!pfds.empty() && !waker_->Arm(fds))
            span = std::min(span, kFdSliceMs);
        SDL_Event ev;
        int got = 0;
        if (span >= uint64_t{INT_MAX})
            got = SDL_WaitEvent(&ev);
        else
            got = SDL_WaitEventTimeout(&ev, static_cast<int>(span));
        if (got && ev.type != waker_->EventType())
            Translate(&ev, out);
    }
}

std::unique_ptr<Backend> CreateSdlBackend() {
    // The desktop asks "are you alive?"; SDL answers while events are read.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_PING, "1");
    // Closing the window is the device's close gesture, reported once.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // SIGINT and SIGTERM are the platform's: they end the program even
    // while it is blocked or a dialog is open.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A map viewer has no business keeping the screen saver away.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // With no session bus announced, SDL's D-Bus start-up would try to launch
    // one (libdbus leaks on that path); nothing here needs SDL's D-Bus uses.
    const bool noSessionBus = !std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (noSessionBus)
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    // Wayland's sockets live in XDG_RUNTIME_DIR: without it (and without a
    // WAYLAND_DISPLAY that is a full path) only X11 can be reached, and
    // SDL's try of Wayland would only add libwayland's complaint to ours.
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (!SDL_GetHint(SDL_HINT_VIDEODRIVER) && (!runtime || !*runtime) &&
        !(wayland && wayland[0] == '/'))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (!g_previousXHandler)
        g_previousXHandler = XSetErrorHandler(IgnoreLateWakeup);
    const int rc = SDL_Init(SDL_INIT_VIDEO);
    if (noSessionBus)
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (rc != 0) {
        SDL_Quit();
        return nullptr;
    }
    // SDL falls back to drivers that show nothing; those only on request.
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (driver &&
        (std::strcmp(driver, "offscreen") == 0 ||
         std::strcmp(driver, "dummy") == 0) &&
        !(asked && std::strstr(asked, driver))) {
        SDL_Quit();
        return nullptr;
    }
    // On X11 a software window surface: a present is a plain copy (GL costs
    // ms). Wayland has no software window surface: there SDL streams the
    // same pixels through a texture. Read when the surface is first made.
    if (driver && std::strcmp(driver, "x11") == 0)
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Window *window = SDL_CreateWindow(
        "Veldrun", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
        SdlBackend::kPortraitWidth, SdlBackend::kPortraitHeight,
        // Hidden until the first frame: a second start that only brings the
        // running instance forward never shows a window of its own.
        SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (!window) {
        SDL_Quit();
        return nullptr;
    }
    // The scale is known once the window's display is: it is sized before
    // it is first shown.
    const char *from = nullptr;
    const int wanted = RequestedScale(
        std::getenv("VELDRUN_SCALE"), std::getenv("GDK_SCALE"),
        std::getenv("QT_SCALE_FACTOR"), DisplayDpi(window), &from);
    const SDL_Rect area = UsableArea(window);
    const StartLayout start = ChooseStartLayout(wanted, area.w, area.h);
    const bool landscape = start.landscape;
    const int scale = start.scale;
    const int w =
        landscape ? SdlBackend::kPortraitHeight : SdlBackend::kPortraitWidth;
    const int h =
        landscape ? SdlBackend::kPortraitWidth : SdlBackend::kPortraitHeight;
    if (area.w > 0 && area.h > 0 && (area.w < w || area.h < h))
        std::fprintf(stderr,
                     "veldrun: the display's usable area (%d x %d) is "
                     "smaller than the screen in either orientation (480 x "
                     "640 or 640 x 480): it is shown at scale 1 and does not "
                     "fit\n",
                     area.w, area.h);
    else if (scale < wanted)
        std::fprintf(stderr,
                     "veldrun: scale %d (%s) fits the display's usable area "
                     "(%d x %d) neither in portrait nor in landscape: scale "
                     "%d is used\n",
                     wanted, from, area.w, area.h, scale);
    if (scale != 1 || landscape) {
        // Centred again: grown from where the small one was put, it would
        // reach past the display's edge.
        const int index = std::max(SDL_GetWindowDisplayIndex(window), 0);
        SDL_SetWindowSize(window, w * scale, h * scale);
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(index),
                              SDL_WINDOWPOS_CENTERED_DISPLAY(index));
    }
    SetProgramIcon(window);
    // Characters come from the platform's own key translation.
    SDL_StopTextInput();
    return std::make_unique<SdlBackend>(window, wanted, landscape);
}

int ParseScale(const char *text) {
    if (!text || !*text)
        return 0;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < 1 || v > SdlBackend::kMaxScale)
        return 0;
    return static_cast<int>(v);
}

int RequestedScale(const char *veldrunScale, const char *gdkScale,
                   const char *qtScaleFactor, float dpi, const char **from) {
    const char *unused = nullptr;
    const char *&source = from ? *from : unused;
    if (int s = ParseScale(veldrunScale)) {
        source = "--scale or VELDRUN_SCALE";
        return s;
    }
    // GDK_SCALE is a whole number by definition; QT_SCALE_FACTOR may not be.
    if (int s = ParseFactor(gdkScale)) {
        source = "GDK_SCALE";
        return s;
    }
    if (int s = ParseFactor(qtScaleFactor)) {
        source = "QT_SCALE_FACTOR";
        return s;
    }
    source = "the display's DPI";
    if (!(dpi > 0) || dpi > 96.0f * SdlBackend::kMaxScale)
        return 1;
    return std::clamp(static_cast<int>((dpi + 48.0f) / 96.0f), 1,
                      SdlBackend::kMaxScale);
}

StartLayout ChooseStartLayout(int wanted, int areaW, int areaH) {
    const int w = SdlBackend::kPortraitWidth, h = SdlBackend::kPortraitHeight;
    const int portrait = FittingScale(wanted, w, h, areaW, areaH);
    const int landscape = FittingScale(wanted, h, w, areaW, areaH);
    const bool portraitFits =
        areaW <= 0 || areaH <= 0 || (areaW >= w && areaH >= h);
    const bool landscapeFits = areaW >= h && areaH >= w;
    if (landscapeFits && (!portraitFits || landscape > portrait))
        return StartLayout{landscape, true};
    return StartLayout{portrait, false};
}

int FittingScale(int wanted, int w, int h, int areaW, int areaH) {
    int scale = std::clamp(wanted, 1, SdlBackend::kMaxScale);
    if (w <= 0 || h <= 0 || areaW <= 0 || areaH <= 0)
        return scale;
    while (scale > 1 &&
           (int64_t{w} * scale > areaW || int64_t{h} * scale > areaH))
        --scale;
    return scale;
}

} // namespace vd
