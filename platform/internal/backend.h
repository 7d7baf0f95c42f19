// The contract between the platform and a backend. A backend only shows the
// screen and reads input; everything else is the same platform code.
#ifndef VELDRUN_INTERNAL_BACKEND_H
#define VELDRUN_INTERNAL_BACKEND_H

#include <cstdint>
#include <vector>

namespace vd {

// The device screen: 32-bit x8r8g8b8 pixels, stride in pixels.
struct Framebuffer {
    uint32_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// A small picture laid over the screen without touching the framebuffer
// (the wait cursor). Pixels are premultiplied a8r8g8b8.
struct Overlay {
    const uint32_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
};

enum class InputKind {
    PenDown, // x, y in screen pixels
    PenMove, // x, y
    PenUp,   // x, y
    KeyDown, // vk, with ctrl/shift/alt flags
    KeyUp,   // vk
    SoftKey, // key 1 (left) or 2 (right)
    Close,   // the desktop asked to close the program
    Resize,  // width, height: the screen was rotated or resized
    Wheel,   // x, y under the pointer; wheel in WHEEL_DELTA units (120 a
             // notch), positive away from the user
};

struct InputEvent {
    InputKind kind;
    int x = 0;
    int y = 0;
    unsigned vk = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    int key = 0;
    int width = 0;
    int height = 0;
    int wheel = 0;
};

constexpr uint64_t kNoDeadline = UINT64_MAX;

class Backend {
  public:
    virtual ~Backend() = default;
    virtual const char *Name() const = 0;
    // Milliseconds on the clock that drives timers and message times.
    virtual uint64_t NowMs() = 0;
    // Blocks until input arrives, one of `fds` is readable or the clock
    // reaches `deadline` (kNoDeadline: none). Input is appended to `out`.
    // May return early; the caller re-checks its own state.
    virtual void Wait(uint64_t deadline, const std::vector<int> &fds,
                      std::vector<InputEvent> &out) = 0;
    // Collects pending input without blocking. Called while the program's
    // thread is busy (network, decoding), so the desktop sees a live window.
    virtual void Poll(std::vector<InputEvent> &out) = 0;
    // Poll, called while the program's thread is blocked in a call that
    // waits for the network (the only kind of Poll during which a desktop
    // close ends the program at once).
    virtual void PollBlocked(std::vector<InputEvent> &out) { Poll(out); }
    // The framebuffer changed. The backend shows it when it suits it (at
    // most about 60 times a second); `force` asks for it now.
    virtual void Present(const Framebuffer &fb, const Overlay *overlay,
                         bool force) = 0;
    // The platform's foreground window changed by request of another
    // process: bring the desktop window forward.
    virtual void Raise() {}
    // Size the screen starts with.
    virtual int InitialWidth() const { return 480; }
    virtual int InitialHeight() const { return 640; }
};

// Installs the backend and brings up the screen (framebuffer, shell bars).
// Called once by the start-up code or by a test harness before WinMain.
void InitPlatform(Backend *backend);
Backend *CurrentBackend();
// The screen as it is now, and the overlay shown over it (or null).
const Framebuffer &CurrentScreen();
const Overlay *CurrentOverlay();
// Lets the backend read the desktop's events and shows pending drawing,
// without dispatching anything, and answers other processes' window lookups.
// For code that blocks the program's thread; a desktop close seen here asks
// the program to end (see EndRequested).
void PumpWhileBlocked();
// True once the program has been asked to end from outside its loop (SIGTERM,
// SIGINT or SIGHUP, or a desktop close while it was blocked). A blocking
// call then gives up at once and fails, and every later one fails at once.
bool EndRequested();
// The descriptor that becomes readable when a signal asks the program to
// end (-1 when there is none).
int EndRequestFd();
// The descriptors every wait also watches (the loop's and a blocking
// call's), so that it wakes at once for a signal or a lookup from another
// process.
std::vector<int> BlockedWaitFds();
// Work put off until the program's first frame is shown (a library the
// start-up does not need): run once, the first time the loop waits.
void AtFirstIdle(void (*work)());

} // namespace vd

#endif
