// Start-up: from the process's start to its first frame, alternated round by
// round with a baseline (median ratio, with min and max). The process's end
// (teardown, the headless screenshot's encoding) is outside the figure.
//
// Headless: the real program against a minimal program that loads and
// initialises the same libraries (startup_minimal: x_minimal). The headless
// backend saves its screenshot once the program is first idle, its first
// frame on the screen; the moment that file is created is the end of the
// measure (inotify), and for the minimal program the moment it creates its
// file.
//
// On a real window (a private Xvfb, when there is one): the real program on
// the SDL backend against a bare SDL2 program that opens a 480 x 640 window
// and presents one frame (bare_window: x_bare). The end of the measure is
// the first drawing into a window of the new process (X's DAMAGE extension,
// watched from here).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "rounds.h"

extern char **environ;

namespace {

using World = vdbench::ScratchDir;

World &TheWorld() {
    static World w("veldrun-startup");
    return w;
}

// Rounds of two starts, each timing itself (0: it failed), reported as
// `name`.
template <class Base, class Program>
void AlternateStarts(benchmark::State &state, Base &&base, Program &&program,
                     const char *name) {
    vdbench::Rounds rounds;
    bool ok = true;
    auto checked = [&ok](double s) {
        ok = ok && s > 0;
        return s;
    };
    for (auto _ : state)
        rounds.RunTimed([&] { return checked(base()); },
                        [&] { return checked(program()); });
    if (!ok)
        state.SkipWithError("a start failed");
    rounds.Report(state, name, 1e3);
}

// The program measured: this build's, or another build's named by
// VELDRUN_BENCH_PROGRAM (to compare two builds with one bench).
const char *ProgramExe() {
    const char *other = std::getenv("VELDRUN_BENCH_PROGRAM");
    return other && *other ? other : VD_PROGRAM_EXE;
}

double Since(vdbench::Clock::time_point t0) {
    return std::chrono::duration<double>(vdbench::Clock::now() - t0).count();
}

// Starts `exe` with `args` and the extra environment into *pid.
bool Spawn(const char *exe, std::vector<std::string> args,
           const std::vector<std::string> &extraEnv, pid_t *pid) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string &e : extraEnv)
        env.push_back(e);
    std::vector<char *> argv{const_cast<char *>(exe)}, envp;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    return posix_spawn(pid, exe, nullptr, nullptr, argv.data(), envp.data()) ==
           0;
}

// Starts `exe` and returns the seconds until `file` appears in the world's
// folder (0 when it does not within 10 s); the process is then waited for.
double SecondsUntilFile(const char *exe, std::vector<std::string> args,
                        const std::vector<std::string> &extraEnv,
                        const std::string &file) {
    const World &w = TheWorld();
    const std::string path = w.dir + "/" + file;
    unlink(path.c_str());
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0 || inotify_add_watch(fd, w.dir.c_str(), IN_CREATE) < 0)
        return 0;
    const auto t0 = vdbench::Clock::now();
    pid_t pid = 0;
    if (!Spawn(exe, std::move(args), extraEnv, &pid)) {
        close(fd);
        return 0;
    }
    double seen = 0;
    while (seen == 0 && Since(t0) < 10) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        alignas(inotify_event) char buf[4096];
        const ssize_t n = read(fd, buf, sizeof(buf));
        const double t = Since(t0);
        for (ssize_t i = 0; i < n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + i);
            if (ev->len > 0 && file == ev->name)
                seen = t;
            i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    close(fd);
    if (seen == 0)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return seen;
}

void BM_StartToFirstFrame(benchmark::State &state) {
    const World &w = TheWorld();
    const std::string snapshot = w.dir + "/first.png";
    const std::vector<std::string> env = {
        "VELDRUN_BACKEND=headless",
        "VELDRUN_HEADLESS_SNAPSHOT=" + snapshot,
        "VELDRUN_SESSION_DIR=" + w.dir + "/session",
    };
    AlternateStarts(
        state,
        [&] {
            return SecondsUntilFile(VD_MINIMAL_EXE, {w.dir + "/ready"}, {},
                                    "ready");
        },
        [&] { return SecondsUntilFile(ProgramExe(), {}, env, "first.png"); },
        "x_minimal");
}

BENCHMARK(BM_StartToFirstFrame)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- On a real window ------------------------------------------------------

// A private Xvfb and a connection to it that watches new windows.
struct XServer {
    pid_t pid = 0;
    std::string display;
    Display *dpy = nullptr;
    int damageEvent = 0;

    XServer() {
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
        const bool started =
            posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        close(devnull);
        close(fds[1]);
        if (!started) {
            close(fds[0]);
            pid = 0;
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
        display = ":" + line;
        dpy = XOpenDisplay(display.c_str());
        int error = 0;
        if (!dpy || !XDamageQueryExtension(dpy, &damageEvent, &error)) {
            if (dpy)
                XCloseDisplay(dpy);
            dpy = nullptr;
            return;
        }
        XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
        XSync(dpy, False);
    }
    ~XServer() {
        if (dpy)
            XCloseDisplay(dpy);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts `exe` on this display and returns the seconds until a window
    // of it is first drawn into (0 when none is within 10 s); the process is
    // then ended and waited for.
    double SecondsToFirstDrawing(const char *exe,
                                 const std::vector<std::string> &args,
                                 const std::vector<std::string> &env) {
        XSync(dpy, True); // forget what came before
        std::vector<std::string> all = env;
        all.push_back("DISPLAY=" + display);
        all.push_back("SDL_VIDEODRIVER=x11");
        const auto t0 = vdbench::Clock::now();
        pid_t child = 0;
        if (!Spawn(exe, args, all, &child))
            return 0;
        std::vector<Damage> damages;
        double drawn = 0;
        const int fd = ConnectionNumber(dpy);
        while (drawn == 0 && Since(t0) < 10) {
            if (!XPending(dpy)) {
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 100);
                continue;
            }
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == CreateNotify) {
                damages.push_back(XDamageCreate(dpy, ev.xcreatewindow.window,
                                                XDamageReportNonEmpty));
            } else if (ev.type == damageEvent + XDamageNotify) {
                drawn = Since(t0);
            }
        }
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        // The windows are gone with their damage objects.
        XSync(dpy, True);
        return drawn;
    }
};

XServer &TheXServer() {
    static XServer x;
    return x;
}

void BM_StartToFirstFrameOnXvfb(benchmark::State &state) {
    const World &w = TheWorld();
    XServer &x = TheXServer();
    if (!x.dpy) {
        state.SkipWithError("no Xvfb with the DAMAGE extension");
        return;
    }
    const std::vector<std::string> env = {"VELDRUN_SESSION_DIR=" + w.dir +
                                          "/session"};
    AlternateStarts(
        state,
        [&] { return x.SecondsToFirstDrawing(VD_BARE_EXE, {"--stay"}, {}); },
        [&] { return x.SecondsToFirstDrawing(ProgramExe(), {}, env); },
        "x_bare");
}

BENCHMARK(BM_StartToFirstFrameOnXvfb)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
