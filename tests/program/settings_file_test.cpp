// The settings file as something other than a file: the real program (a
// separate process on the headless backend) with veldrun.ini as a FIFO, as
// a link to a device that never ends and as a folder starts as it does
// without a settings file, and ends on one SIGTERM.
#include "program_harness.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

using namespace vdtest;

namespace {

using SteadyClock = std::chrono::steady_clock;

long MsSince(SteadyClock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            SteadyClock::now() - t)
            .count());
}

// The program with `dir` as its program directory (so `dir`/veldrun.ini is
// its settings file) and its own session; with `snapshot`, it saves its
// first idle screen there and ends.
pid_t Start(const std::string &dir, const std::string &snapshot = "") {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VELDRUN_BACKEND", "headless", 1);
        setenv("VELDRUN_SESSION_DIR", (dir + "/session").c_str(), 1);
        setenv("VELDRUN_PROGRAM_PATH", (dir + "/veldrun").c_str(), 1);
        setenv("VELDRUN_CLOCK", "2026-07-01 12:00", 1);
        if (!snapshot.empty())
            setenv("VELDRUN_HEADLESS_SNAPSHOT", snapshot.c_str(), 1);
        execl(VD_PROGRAM_EXE, VD_PROGRAM_EXE, nullptr);
        _exit(127);
    }
    return pid;
}

// The exit code within `ms`, or -1 (the process is then killed).
int ExitWithin(pid_t pid, long ms) {
    const auto start = SteadyClock::now();
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (MsSince(start) > ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        usleep(5000);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The program has shown its first frame: it then loads the network
// library.
bool ShownWithin(pid_t pid, long ms) {
    const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
    const auto start = SteadyClock::now();
    while (MsSince(start) <= ms) {
        if (ReadFile(maps).find("/libcurl.so") != std::string::npos)
            return true;
        usleep(10000);
    }
    return false;
}

struct Kind {
    const char *what;
    std::function<void(const std::string &)> make; // at the file's path
};

class SettingsFile : public ::testing::TestWithParam<int> {};

const Kind kKinds[] = {
    {"a FIFO", [](const std::string &p) { mkfifo(p.c_str(), 0600); }},
    {"a link to /dev/zero",
     [](const std::string &p) { symlink("/dev/zero", p.c_str()); }},
    {"a folder", [](const std::string &p) { mkdir(p.c_str(), 0700); }},
};

// The first screen is the one without a settings file, pixel for pixel,
// within 2 s; and a program left running ends on one SIGTERM.
TEST_P(SettingsFile, StartsAsWithoutOneAndEndsOnOneSigterm) {
    const Kind &kind = kKinds[GetParam()];
    SCOPED_TRACE(kind.what);
    std::string dir = std::string(VD_TEST_OUTPUT_DIR) + "/settings-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    mkdir((dir + "/session").c_str(), 0700);

    // Without a settings file.
    pid_t pid = Start(dir, dir + "/none.png");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(ExitWithin(pid, 10000), 0);
    const std::string none = ReadFile(dir + "/none.png");
    ASSERT_FALSE(none.empty());

    kind.make(dir + "/veldrun.ini");
    auto start = SteadyClock::now();
    pid = Start(dir, dir + "/shot.png");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ExitWithin(pid, 2000), 0);
    printf("%s: first screen and end in %ld ms\n", kind.what, MsSince(start));
    EXPECT_TRUE(ReadFile(dir + "/shot.png") == none)
        << "the first screen differs from the one without a settings file";

    pid = Start(dir);
    ASSERT_GT(pid, 0);
    const bool shown = ShownWithin(pid, 2000);
    EXPECT_TRUE(shown) << "no first frame within 2 s";
    start = SteadyClock::now();
    kill(pid, SIGTERM);
    EXPECT_EQ(ExitWithin(pid, 2000), 0) << "one SIGTERM did not end it";
    printf("%s: SIGTERM to the end in %ld ms\n", kind.what, MsSince(start));

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SettingsFile, ::testing::Values(0, 1, 2));

} // namespace
