// The headless backend: the screen lives in memory, time is a virtual clock
// that scripts move on, and input is injected by the test.
#include "headless/headless.h"

#include <png.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>

// Screenshots go to host paths (UTF-8, forward slashes), not device paths.
#undef fopen

namespace vd::headless {

namespace {

// Three queues feed the program. Wait hands out pending_ first and only when that is empty runs
// one entry of steps_; blocked_ is consulted by PollBlocked alone. A step injects input by pushing
// to pending_, which the same Wait call then drains.
class HeadlessBackend : public Backend {
  public:
    HeadlessBackend(int w, int h) : width_(w), height_(h) {
        // A variable that is set but empty counts as unset, so snapshot_ stays empty and Wait
        // takes no picture.
        if (const char *p = getenv("VELDRUN_HEADLESS_SNAPSHOT"); p && *p)
            snapshot_ = p;
    }
    const char *Name() const override { return "headless"; }
    int InitialWidth() const override { return width_; }
    int InitialHeight() const override { return height_; }
    uint64_t NowMs() override { return now_; }

    void Wait(uint64_t deadline, const std::vector<int> &fds,
              std::vector<InputEvent> &out) override {
        if (Drain(out))
            return;
        if (!steps_.empty()) {
            // The step leaves the queue before it runs, so a step that calls Then, or leads to
            // another Wait, does not meet itself again at the front.
            auto step = std::move(steps_.front());
            steps_.pop_front();
            step();
            // The result is ignored: a step that injects nothing still ends this wait, so the
            // program can look at the clock or its state before the next step runs.
            Drain(out);
            return;
        }
        if (!snapshot_.empty() && !snapped_) {
            // Run without a script: save what the screen shows once the
            // program is idle, then close it.
            snapped_ = true;
            SavePng(snapshot_);
            out.push_back(InputEvent{InputKind::Close});
            return;
        }
        // scripted_ stays set after the last step is gone, which tells a finished script from a
        // run that never had one. Aborting turns an endless wait into a visible failure.
        if (scripted_) {
            fprintf(stderr, "headless: the script has ended but the program "
                            "is still waiting for input\n");
            abort();
        }
        // No script: wait in real time for other processes and timers; the
        // virtual clock follows the real one. A signal alone is no input.
        bool others = false;
        for (int fd : fds)
            others = others || fd != EndRequestFd();
        if (!others && deadline == kNoDeadline) {
            fprintf(stderr, "headless: the program waits for input that "
                            "nothing will send\n");
            abort();
        }
        int timeout = -1;
        // With now_ at 1000, a deadline of 1250 gives 250 ms and one of 900 gives 0, which polls
        // without blocking. Comparing first keeps the unsigned subtraction from wrapping. Without
        // a deadline, -1 blocks until a descriptor is ready.
        if (deadline != kNoDeadline)
            timeout = deadline > now_ ? static_cast<int>(std::min<uint64_t>(
                                            deadline - now_, 60000))
                                      : 0;
        std::vector<pollfd> pfds;
        for (int fd : fds)
            pfds.push_back(pollfd{fd, POLLIN, 0});
        auto t0 = std::chrono::steady_clock::now();
        int r = poll(pfds.data(), pfds.size(), timeout);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
        now_ += static_cast<uint64_t>(ms);
        // The measured time is cut to whole milliseconds, so a 250 ms timeout may count as 249.
        // Without this step the caller would wake just short of its deadline and have to wait
        // again.
        if (r == 0 && deadline != kNoDeadline && now_ < deadline)
            now_ = deadline;
    }

    void Poll(std::vector<InputEvent> &out) override { Drain(out); }
    void PollBlocked(std::vector<InputEvent> &out) override {
        // The front entry stays queued until it returns true, so it can watch for a condition over
        // several calls. At most one entry runs per call, and what it injects is drained right
        // after.
        if (!blocked_.empty() && blocked_.front()())
            blocked_.pop_front();
        Drain(out);
    }

    void Present(const Framebuffer &, const Overlay *, bool) override {}
    void Raise() override { ++raised_; }

    // Appends to `out` without clearing it, and returns true only when something was added; Wait
    // relies on that to return early.
    bool Drain(std::vector<InputEvent> &out) {
        if (pending_.empty())
            return false;
        out.insert(out.end(), pending_.begin(), pending_.end());
        pending_.clear();
        return true;
    }

    int width_, height_;
    // Milliseconds. Moved only by Advance and by the real time that Wait spends in poll.
    uint64_t now_ = 1000;
    std::deque<InputEvent> pending_;
    std::deque<std::function<void()>> steps_;
    std::deque<std::function<bool()>> blocked_;
    bool scripted_ = false;
    std::string snapshot_;
    bool snapped_ = false;
    int raised_ = 0;
};

HeadlessBackend *g_backend = nullptr;
std::string g_privateDir;

HeadlessBackend &B() {
    if (!g_backend) {
        fprintf(stderr, "headless: Install() was not called\n");
        abort();
    }
    return *g_backend;
}

// Only queues the event; the program sees it at its next Wait, Poll or PollBlocked.
void Push(InputEvent e) {
    B().pending_.push_back(e);
}

void RemovePrivateDir() {
    std::error_code ec;
    if (!g_privateDir.empty()) {
        try {
            std::filesystem::remove_all(g_privateDir, ec);
        } catch (...) {
            // Short of memory (a start that failed): the directory stays.
        }
    }
}

} // namespace

void Install(int width, int height) {
    if (g_backend)
        return;
    // Each process gets its own scope for finding windows of other
    // processes, unless the caller shares one on purpose.
    if (!getenv("VELDRUN_SESSION_DIR")) {
        char tmpl[] = "/tmp/veldrun-headless-XXXXXX";
        if (char *d = mkdtemp(tmpl)) {
            g_privateDir = d;
            setenv("VELDRUN_SESSION_DIR", d, 1);
            atexit(RemovePrivateDir);
            at_quick_exit(RemovePrivateDir); // a start that failed
        }
    }
    g_backend = new HeadlessBackend(width, height);
    InitPlatform(g_backend);
}

// After the first call, Wait no longer falls back to real time once the steps run out, but aborts.
void Then(std::function<void()> step) {
    B().scripted_ = true;
    B().steps_.push_back(std::move(step));
}

// Does not mark the run as scripted, so these entries alone leave the real-time wait in place.
void WhileBlocked(std::function<bool()> step) {
    B().blocked_.push_back(std::move(step));
}

size_t PendingSteps() {
    return B().steps_.size();
}

void PenDown(int x, int y) {
    Push(InputEvent{InputKind::PenDown, x, y});
}
void PenMove(int x, int y) {
    Push(InputEvent{InputKind::PenMove, x, y});
}
void PenUp(int x, int y) {
    Push(InputEvent{InputKind::PenUp, x, y});
}
void Tap(int x, int y) {
    PenDown(x, y);
    PenUp(x, y);
}
void KeyDown(unsigned vk, bool ctrl, bool shift) {
    InputEvent e{InputKind::KeyDown};
    e.vk = vk;
    e.ctrl = ctrl;
    e.shift = shift;
    Push(e);
}
void KeyUp(unsigned vk) {
    InputEvent e{InputKind::KeyUp};
    e.vk = vk;
    Push(e);
}
void Key(unsigned vk, bool ctrl, bool shift) {
    KeyDown(vk, ctrl, shift);
    // Built here because KeyUp carries no modifiers, while this release must match its press.
    InputEvent e{InputKind::KeyUp};
    e.vk = vk;
    e.ctrl = ctrl;
    e.shift = shift;
    Push(e);
}
void SoftKey(int key) {
    InputEvent e{InputKind::SoftKey};
    e.key = key;
    Push(e);
}
void Close() {
    Push(InputEvent{InputKind::Close});
}
// Queues the new size only; width_ and height_ keep the initial one.
void Rotate(int width, int height) {
    InputEvent e{InputKind::Resize};
    e.width = width;
    e.height = height;
    Push(e);
}
void Wheel(int x, int y, int delta) {
    InputEvent e{InputKind::Wheel, x, y};
    e.wheel = delta;
    Push(e);
}

uint64_t Now() {
    return B().now_;
}
int RaiseCount() {
    return B().raised_;
}

void Advance(uint64_t ms) {
    B().now_ += ms;
}

int ScreenWidth() {
    return CurrentScreen().width;
}
int ScreenHeight() {
    return CurrentScreen().height;
}

// Gives 0xRRGGBB with the overlay blended in. A point off the screen gives 0, the same as black.
uint32_t Pixel(int x, int y) {
    const Framebuffer &fb = CurrentScreen();
    if (x < 0 || y < 0 || x >= fb.width || y >= fb.height)
        return 0;
    uint32_t p = fb.pixels[static_cast<size_t>(y) * fb.stride + x] & 0xFFFFFF;
    const Overlay *o = CurrentOverlay();
    if (o && x >= o->x && y >= o->y && x < o->x + o->width &&
        y < o->y + o->height) {
        uint32_t s = o->pixels[(y - o->y) * o->width + (x - o->x)];
        uint32_t a = s >> 24;
        auto ch = [&](int shift) {
            uint32_t sc = (s >> shift) & 0xFF, dc = (p >> shift) & 0xFF;
            // The overlay's colours are already multiplied by their alpha, so only the screen's
            // part is scaled; 127 rounds to nearest. With a = 128, sc = 64 and dc = 200, the
            // screen adds 25527 / 255 = 100 and the result is 164.
            return (sc + (dc * (255 - a) + 127) / 255) & 0xFF;
        };
        p = (ch(16) << 16) | (ch(8) << 8) | ch(0);
    }
    return p;
}

bool SavePng(const std::string &path) {
    int w = ScreenWidth(), h = ScreenHeight();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                              nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A null png ends the test before setjmp would use it. Errors in later libpng calls jump back
    // here with a nonzero value.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Reading through Pixel puts the overlay into the picture too.
            uint32_t p = Pixel(x, y);
            row[x * 3] = (p >> 16) & 0xFF;
            row[x * 3 + 1] = (p >> 8) & 0xFF;
            row[x * 3 + 2] = p & 0xFF;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only now, so a failed close counts as a failed save.
    return fclose(f) == 0;
}

} // namespace vd::headless
