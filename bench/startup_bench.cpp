// Start-up: from the process's start to its first frame, the real program
// on the headless backend against a minimal program that loads and
// initialises the same libraries (startup_minimal), alternated round by
// round (x_minimal: median ratio, with min and max). The headless backend
// saves its screenshot once the program is first idle, its first frame on
// the screen; the moment that file is created is the end of the measure
// (inotify), and for the minimal program the moment it creates its file.
#include <benchmark/benchmark.h>

#include <poll.h>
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

struct World {
    std::string dir;
    World() {
        char tmpl[] = "/tmp/veldrun-startup-XXXXXX";
        dir = mkdtemp(tmpl);
        // Private, as the program's single-instance check wants it.
        std::filesystem::create_directories(dir + "/session");
        std::filesystem::permissions(dir + "/session",
                                     std::filesystem::perms::owner_all);
    }
    ~World() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

World &TheWorld() {
    static World w;
    return w;
}

// Starts `exe` with `args` and the extra environment, and returns once
// `file` appears in the world's folder (false after 10 s) and the process
// has ended.
bool RunUntilFile(const char *exe, std::vector<std::string> args,
                  const std::vector<std::string> &extraEnv,
                  const std::string &file) {
    const World &w = TheWorld();
    const std::string path = w.dir + "/" + file;
    unlink(path.c_str());
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0 || inotify_add_watch(fd, w.dir.c_str(), IN_CREATE) < 0)
        return false;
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

    pid_t pid = 0;
    if (posix_spawn(&pid, exe, nullptr, nullptr, argv.data(), envp.data()) !=
        0) {
        close(fd);
        return false;
    }
    bool seen = false;
    const auto deadline = vdbench::Clock::now() + std::chrono::seconds(10);
    while (!seen && vdbench::Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        alignas(inotify_event) char buf[4096];
        const ssize_t n = read(fd, buf, sizeof(buf));
        for (ssize_t i = 0; i < n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + i);
            if (ev->len > 0 && file == ev->name)
                seen = true;
            i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    close(fd);
    if (!seen)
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
    vdbench::Rounds rounds;
    bool ok = true;
    for (auto _ : state)
        rounds.Run(
            [&] {
                ok = RunUntilFile(VD_MINIMAL_EXE, {w.dir + "/ready"}, {},
                                  "ready") &&
                     ok;
            },
            [&] {
                ok = RunUntilFile(VD_PROGRAM_EXE, {}, env, "first.png") && ok;
            });
    if (!ok)
        state.SkipWithError("a start failed");
    rounds.Report(state, "x_minimal", 1e3);
}

BENCHMARK(BM_StartToFirstFrame)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
