// Two real processes: a second start finds the first by class and title,
// brings it forward and ends with 0 without a window of its own; a process
// of another user finds nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Proc {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

Proc Spawn(const std::string &dir, const char *mode, uid_t asUser = 0,
           const char *program = VD_INSTANCE_HELPER) {
    int fds[2], errs[2];
    if (pipe(fds) != 0)
        return {};
    if (pipe(errs) != 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(errs[1], 2);
        close(fds[0]);
        close(fds[1]);
        close(errs[0]);
        close(errs[1]);
        setenv("VELDRUN_BACKEND", "headless", 1);
        setenv("VELDRUN_SESSION_DIR", dir.c_str(), 1);
        if (asUser && (setgid(asUser) != 0 || setuid(asUser) != 0))
            _exit(126);
        execl(program, program, mode, nullptr);
        _exit(127);
    }
    close(fds[1]);
    close(errs[1]);
    return Proc{pid, fds[0], errs[0]};
}

// Everything the process wrote on stderr (it has ended).
std::string Rest(int fd) {
    std::string s;
    char buf[256];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

// Reads one line within a bounded time.
std::string Line(int fd, int ms = 10000) {
    std::string s;
    char c;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0 || read(fd, &c, 1) != 1 || c == '\n')
            return s;
        s += c;
    }
}

// Waits at most `ms` for the process to end: its exit code, or -1 when it
// is still running then (it is killed).
int ExitWithin(pid_t pid, int ms) {
    int st = 0;
    for (int waited = 0; waited <= ms; waited += 20) {
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
}

int Exit(pid_t pid) {
    return ExitWithin(pid, 10000);
}

std::string Scope() {
    char tmpl[] = "/tmp/veldrun-instance-XXXXXX";
    return mkdtemp(tmpl);
}

TEST(Instance, SecondStartBringsTheFirstForwardAndEndsWithZero) {
    std::string dir = Scope();
    Proc first = Spawn(dir, "serve");
    ASSERT_EQ(Line(first.out), "ready");
    Proc second = Spawn(dir, "second");
    EXPECT_EQ(Exit(second.pid), 0);
    // It says what it did: nothing else shows it.
    EXPECT_EQ(Rest(second.err),
              "veldrun: already running; brought its window to the front\n");
    EXPECT_EQ(Line(first.out), "foreground");
    EXPECT_EQ(Exit(first.pid), 0);
    std::filesystem::remove_all(dir);
}

TEST(Instance, NothingIsFoundInAnotherScopeOrByAnotherUser) {
    // As root, "nobody" runs the helper too, from a copy it can reach: the
    // build tree may lie in a checkout only its owner may enter.
    std::string copyDir, helper;
    if (geteuid() == 0) {
        char tmpl[] = "/tmp/veldrun-instance-helper-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        copyDir = tmpl;
        helper = copyDir + "/instance_helper";
        std::filesystem::copy_file(VD_INSTANCE_HELPER, helper);
        ASSERT_EQ(chmod(copyDir.c_str(), 0755), 0);
        ASSERT_EQ(chmod(helper.c_str(), 0755), 0);
    }
    std::string dir = Scope();
    Proc first = Spawn(dir, "serve");
    ASSERT_EQ(Line(first.out), "ready");
    std::string other = Scope();
    EXPECT_EQ(Exit(Spawn(other, "find").pid), 5);
    if (!helper.empty()) {
        // The scope is the user's alone: "nobody" can neither find nor
        // raise the window, even when pointed at the same directory.
        EXPECT_EQ(Exit(Spawn(dir, "find", 65534, helper.c_str()).pid), 5);
        EXPECT_EQ(Exit(Spawn(dir, "second", 65534, helper.c_str()).pid), 3);
    }
    EXPECT_EQ(Exit(Spawn(dir, "find").pid), 0);
    kill(first.pid, SIGTERM);
    Exit(first.pid);
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(other);
    if (!copyDir.empty())
        std::filesystem::remove_all(copyDir);
}

// A copy that takes the lookup but never answers is hung: the new start
// says so and goes on (the user asked for a window).
TEST(Instance, APeerThatNeverAnswersIsReportedAsHung) {
    std::string dir = Scope();
    Proc first = Spawn(dir, "serve");
    ASSERT_EQ(Line(first.out), "ready");
    kill(first.pid, SIGSTOP);
    Proc look = Spawn(dir, "find");
    EXPECT_EQ(Exit(look.pid), 5);
    std::string err = Rest(look.err);
    EXPECT_NE(err.find("another copy seems to be running but does not answer"),
              std::string::npos)
        << err;
    kill(first.pid, SIGCONT);
    kill(first.pid, SIGTERM);
    EXPECT_EQ(Exit(first.pid), 0);
    std::filesystem::remove_all(dir);
}

// A stopped copy takes no lookup out of its queue. Many starts at once,
// more than its queue used to hold, each give up on it within the answer
// time, say so once and go on; starts that are still waiting on it end on
// one SIGTERM.
TEST(Instance, ManyStartsBehindAStoppedCopyNeverBlock) {
    std::string dir = Scope();
    Proc first = Spawn(dir, "serve");
    ASSERT_EQ(Line(first.out), "ready");
    kill(first.pid, SIGSTOP);
    std::vector<Proc> starts;
    for (int i = 0; i < 12; ++i)
        starts.push_back(Spawn(dir, "find"));
    for (Proc &p : starts) {
        EXPECT_EQ(ExitWithin(p.pid, 5000), 5);
        std::string err = Rest(p.err);
        size_t at = err.find("does not answer");
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find("does not answer", at + 1), std::string::npos)
            << err;
        close(p.out);
    }
    // The stopped copy's queue now holds every lookup above, unread.
    starts.clear();
    for (int i = 0; i < 12; ++i)
        starts.push_back(Spawn(dir, "find"));
    usleep(300000);
    for (Proc &p : starts)
        kill(p.pid, SIGTERM);
    for (Proc &p : starts) {
        int code = ExitWithin(p.pid, 1500);
        // Ended by its handler (nothing found), or by the system's default
        // when the signal came before the handler was in place.
        EXPECT_TRUE(code == 5 || code == 128 + SIGTERM) << code;
        close(p.out);
        close(p.err);
    }
    kill(first.pid, SIGCONT);
    kill(first.pid, SIGTERM);
    EXPECT_EQ(Exit(first.pid), 0);
    std::filesystem::remove_all(dir);
}

// SIGTERM ends a waiting program its own way: its windows get WM_CLOSE and
// the process ends with 0, even when closing them does not quit the loop.
TEST(Instance, SigtermEndsAWaitingProcessWithZero) {
    std::string dir = Scope();
    Proc first = Spawn(dir, "serve");
    ASSERT_EQ(Line(first.out), "ready");
    kill(first.pid, SIGTERM);
    EXPECT_EQ(Exit(first.pid), 0);
    EXPECT_EQ(Rest(first.err), "");
    std::filesystem::remove_all(dir);
}

} // namespace
