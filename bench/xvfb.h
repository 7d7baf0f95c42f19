// A private Xvfb for the benchmarks on a real window, and a connection to it
// that sees every new window of the processes started on it: their drawing
// through X's DAMAGE extension, their pixels read back with XGetImage, and
// the pen as XTEST's pointer (the events a desktop's mouse makes).
#ifndef VELDRUN_BENCH_XVFB_H
#define VELDRUN_BENCH_XVFB_H

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rounds.h"

extern char **environ;

namespace vdbench {

inline double Since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Starts `exe` with `args` and this environment changed by `extraEnv`
// ("NAME=value" sets, a bare "NAME" removes), `stdinFd` as its standard
// input when not -1, into *pid.
inline bool Spawn(const char *exe, std::vector<std::string> args,
                  const std::vector<std::string> &extraEnv, pid_t *pid,
                  int stdinFd = -1) {
    std::vector<std::string> env;
    for (const std::string &x : extraEnv)
        if (x.find('=') != std::string::npos)
            env.push_back(x);
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool changed = false;
        for (const std::string &x : extraEnv)
            changed = changed || x == name || x.rfind(name + "=", 0) == 0;
        if (!changed)
            env.push_back(entry);
    }
    std::vector<char *> argv{const_cast<char *>(exe)}, envp;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
    const bool ok =
        posix_spawn(pid, exe, &fa, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&fa);
    return ok;
}

// Ends a process started here and waits for it.
inline void End(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The peak resident memory of a live process in MB (VmHWM), 0 if unknown.
inline double PeakMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

class Xvfb {
  public:
    Xvfb() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&fa, devnull, 2);
        std::vector<std::string> args = {
            "Xvfb",        "-displayfd", "3",   "-screen", "0",
            "1024x768x24", "-nolisten",  "tcp", "-noreset"};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const bool started = posix_spawnp(&pid_, "Xvfb", &fa, nullptr,
                                          argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        close(devnull);
        close(fds[1]);
        if (!started) {
            close(fds[0]);
            pid_ = 0;
            return;
        }
        std::string line;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(fds[0]);
        if (line.empty())
            return;
        display_ = ":" + line;
        dpy_ = XOpenDisplay(display_.c_str());
        int error = 0, major = 0, minor = 0;
        if (!dpy_ || !XDamageQueryExtension(dpy_, &damageEvent_, &error) ||
            !XTestQueryExtension(dpy_, &error, &error, &major, &minor)) {
            if (dpy_)
                XCloseDisplay(dpy_);
            dpy_ = nullptr;
            return;
        }
        // A window gone between its notice and a look at it is no failure.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
        XSync(dpy_, False);
    }
    ~Xvfb() {
        if (dpy_)
            XCloseDisplay(dpy_);
        End(pid_);
    }
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    bool ok() const { return dpy_ != nullptr; }
    const std::string &display() const { return display_; }
    // The environment that puts a program's window on this server.
    std::vector<std::string> Env() const {
        return {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11"};
    }

    // Forgets the windows and events seen so far (before a start).
    void Forget() {
        XSync(dpy_, True);
        window_ = 0;
        damage_ = 0;
    }

    // Reads events for at most `seconds`, until `done()` is true after one
    // of them. New windows of `width` x `height` are watched (the latest is
    // the one `Pixel` and `Click` use); `drawn(seconds since t0)` is called
    // at each drawing into it. False when the time ran out.
    template <class Drawn>
    bool Watch(Clock::time_point t0, double seconds, int width, int height,
               Drawn &&drawn) {
        const int fd = ConnectionNumber(dpy_);
        while (Since(t0) < seconds) {
            if (!XPending(dpy_)) {
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 20);
                continue;
            }
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == CreateNotify && ev.xcreatewindow.width == width &&
                ev.xcreatewindow.height == height) {
                window_ = ev.xcreatewindow.window;
                damage_ = XDamageCreate(dpy_, window_, XDamageReportNonEmpty);
            } else if (ev.type == damageEvent_ + XDamageNotify) {
                const auto &d = reinterpret_cast<XDamageNotifyEvent &>(ev);
                if (d.damage != damage_)
                    continue;
                // The next drawing is reported again.
                XDamageSubtract(dpy_, damage_, None, None);
                if (drawn(Since(t0)))
                    return true;
            }
        }
        return false;
    }

    // The watched window's pixel at x, y as 0xRRGGBB (~0u when unreadable).
    uint32_t Pixel(int x, int y) {
        if (!window_)
            return ~0u;
        XImage *image =
            XGetImage(dpy_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return ~0u;
        const uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0));
        XDestroyImage(image);
        return p & 0xFFFFFF;
    }

    // The pen at the watched window's x, y: down, then up `holdMs` later;
    // `beforeUp` runs just before the up goes out.
    template <class BeforeUp>
    void Click(int x, int y, int holdMs, BeforeUp &&beforeUp) {
        int rx = x, ry = y;
        Window child;
        XTranslateCoordinates(dpy_, window_, DefaultRootWindow(dpy_), x, y, &rx,
                              &ry, &child);
        XTestFakeMotionEvent(dpy_, -1, rx, ry, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
        XFlush(dpy_);
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        beforeUp();
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
        XFlush(dpy_);
    }

  private:
    pid_t pid_ = 0;
    std::string display_;
    Display *dpy_ = nullptr;
    int damageEvent_ = 0;
    Window window_ = 0;
    Damage damage_ = 0;
};

} // namespace vdbench

#endif
