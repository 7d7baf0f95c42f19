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
// and presents one frame (bare_window: x_bare), and the program started as
// users start it, through the launcher of an install (`cmake --install` of
// this build into a prefix of the bench's own), against the binary itself
// (x_binary). The end of the measure is the first drawing into a window of
// the new process (X's DAMAGE extension, watched from here).
#include <benchmark/benchmark.h>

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
#include "xvfb.h"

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

using vdbench::Since;
using vdbench::Spawn;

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

vdbench::Xvfb &TheX() {
    static vdbench::Xvfb x;
    return x;
}

// Starts `exe` on the private Xvfb and returns the seconds until a window of
// it is first drawn into (0 when none is within 10 s); the process is then
// ended and waited for.
double SecondsToFirstDrawing(const char *exe,
                             const std::vector<std::string> &args,
                             const std::vector<std::string> &env) {
    vdbench::Xvfb &x = TheX();
    x.Forget();
    std::vector<std::string> all = x.Env();
    all.insert(all.end(), env.begin(), env.end());
    const auto t0 = vdbench::Clock::now();
    pid_t child = 0;
    if (!Spawn(exe, args, all, &child))
        return 0;
    double drawn = 0;
    x.Watch(t0, 10, 480, 640, [&](double t) { return (drawn = t) > 0; });
    vdbench::End(child);
    return drawn;
}

// The environment of a start on the window: the scale fixed, as the
// bare window has none, and the program's own session folder.
std::vector<std::string> WindowEnv() {
    return {"VELDRUN_SCALE=1", "VELDRUN_BACKEND",
            "VELDRUN_SESSION_DIR=" + TheWorld().dir + "/session"};
}

void BM_StartToFirstFrameOnXvfb(benchmark::State &state) {
    if (!TheX().ok()) {
        state.SkipWithError("no Xvfb with the DAMAGE extension");
        return;
    }
    const std::vector<std::string> env = WindowEnv();
    AlternateStarts(
        state,
        [&] { return SecondsToFirstDrawing(VD_BARE_EXE, {"--stay"}, {}); },
        [&] { return SecondsToFirstDrawing(ProgramExe(), {}, env); }, "x_bare");
}

BENCHMARK(BM_StartToFirstFrameOnXvfb)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// An install of a build (VELDRUN_BENCH_BUILD, else this one) into a prefix
// of the bench's own: its launcher, or "" when the install failed.
const std::string &Launcher() {
    static const std::string launcher = [] {
        const std::string prefix = TheWorld().dir + "/prefix";
        const char *other = std::getenv("VELDRUN_BENCH_BUILD");
        const std::string build = other && *other ? other : VD_BUILD_DIR;
        const std::string cmd = "'" VD_CMAKE "' --install '" + build +
                                "' --prefix '" + prefix + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0)
            return std::string();
        return prefix + "/bin/veldrun";
    }();
    return launcher;
}

void BM_LauncherToFirstFrameOnXvfb(benchmark::State &state) {
    const World &w = TheWorld();
    if (!TheX().ok()) {
        state.SkipWithError("no Xvfb with the DAMAGE extension");
        return;
    }
    const std::string &launcher = Launcher();
    if (launcher.empty()) {
        state.SkipWithError("cmake --install failed");
        return;
    }
    const std::string installed =
        launcher.substr(0, launcher.size() - std::strlen("bin/veldrun")) +
        "lib/veldrun/veldrun";
    // The launcher lays out the user's program directory in the data home
    // and names it to the program; the binary is given the same directory.
    std::vector<std::string> viaLauncher = WindowEnv();
    viaLauncher.push_back("XDG_DATA_HOME=" + w.dir + "/data");
    viaLauncher.push_back("VELDRUN_PROGRAM_PATH");
    std::vector<std::string> binary = WindowEnv();
    binary.push_back("VELDRUN_PROGRAM_PATH=" + w.dir + "/data/veldrun/veldrun");
    // The first start lays the directory out; every measured one finds it.
    SecondsToFirstDrawing(launcher.c_str(), {}, viaLauncher);
    AlternateStarts(
        state,
        [&] { return SecondsToFirstDrawing(installed.c_str(), {}, binary); },
        [&] {
            return SecondsToFirstDrawing(launcher.c_str(), {}, viaLauncher);
        },
        "x_binary");
}

BENCHMARK(BM_LauncherToFirstFrameOnXvfb)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
