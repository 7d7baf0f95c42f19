// A paint or a message loop that cannot allocate ends or waits, never
// spins. The real program runs on the headless backend in a forked copy,
// idle as it is for a user (it waits in real time, no script), and a timer
// of the test fails its allocations (operator new and new[], every form):
// those of every BeginPaint (as when a large map leaves too little room
// for a paint's region), or every one from some point on, on the region
// list or with a message box open. The copy's CPU time stays bounded over
// a few seconds of idling, and one SIGTERM ends it with a normal exit.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "program_harness.h"

#include "failing_new.h"

#include "fetch.h"
#include "loopback_server.h"

using namespace vdtest;

// ---- The allocation hook ---------------------------------------------------

namespace {

std::atomic<bool> g_failing{false}; // every allocation fails while set

} // namespace

void *vdtest::TakeOrThrow(size_t n, size_t align) {
    if (!g_failing.load(std::memory_order_relaxed))
        if (void *p = Take(n, align))
            return p;
    throw std::bad_alloc();
}

void *vdtest::TakeOrNull(size_t n, size_t align) noexcept {
    return g_failing.load(std::memory_order_relaxed) ? nullptr : Take(n, align);
}

// ---- BeginPaint, wrapped at link time --------------------------------------

namespace {
std::atomic<bool> g_failPaints{false};
bool g_paintFailed = false;
int g_report = -1; // the copy's end of the pipe to the test

void Say(char c) {
    if (write(g_report, &c, 1) < 0)
        return;
}
} // namespace

extern "C" HDC __real__Z10BeginPaintP6HWND__P14tagPAINTSTRUCT(HWND,
                                                              LPPAINTSTRUCT);
extern "C" HDC
__wrap__Z10BeginPaintP6HWND__P14tagPAINTSTRUCT(HWND hwnd, LPPAINTSTRUCT ps) {
    if (!g_failPaints)
        return __real__Z10BeginPaintP6HWND__P14tagPAINTSTRUCT(hwnd, ps);
    g_failing = true;
    HDC dc = __real__Z10BeginPaintP6HWND__P14tagPAINTSTRUCT(hwnd, ps);
    g_failing = false;
    if (!std::exchange(g_paintFailed, true))
        Say(dc ? 'd' : 'P'); // 'P': the paint failed as meant
    return dc;
}

// ---- The copy --------------------------------------------------------------

namespace {

enum class Failure { Paints, EverythingFromNowOn };

Failure g_failure;

void CALLBACK FailNow(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (g_failure == Failure::Paints) {
        g_failPaints = true;
        InvalidateRect(Main(), nullptr, TRUE);
        return;
    }
    // 'B' with a box in front of the main window, 'L' on the list alone.
    Say(GetActiveWindow() != Main() ? 'B' : 'L');
    g_failing = true;
}

// Opens the refused connection's message box; the failures begin inside
// its loop.
void CALLBACK PressIntoABox(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    SetTimer(nullptr, 0, 300, FailNow);
    SendMessageW(Item(ID_LIST), LB_SETCURSEL, 3, 0);
    SelectRegion(Main());
    SendMessageW(Item(ID_LIST), LB_SETCURSEL, 0, 0);
    SendMessageW(Main(), WM_COMMAND, MAKEWPARAM(ID_BTN_RAIN + 1, 0), 0);
}

// Runs the program; its exit code: 0 when WinMain returned 0.
[[noreturn]] void RunCopy(Failure failure, bool inABox) {
    g_failure = failure;
    int rc = 1;
    {
        const std::string url =
            "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
        Program p(TestIni("[URL]\nurl=" + url + "\n"));
        SetTimer(nullptr, 0, 100, inABox ? PressIntoABox : FailNow);
        rc = p.Run();
        g_failing = false;
    }
    _exit(rc == 0 ? 0 : 20);
}

// ---- The test's side -------------------------------------------------------

struct Ended {
    bool byItself = false; // before the SIGTERM
    bool ended = false;    // at all, within the bound after one SIGTERM
    int status = 0;
    double cpuSeconds = 0;
    std::string said;
};

Ended Watch(Failure failure, bool inABox, char expect) {
    Ended e;
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_report = fds[1];
        RunCopy(failure, inABox);
    }
    close(fds[1]);
    // What the copy says about its failure (20 s at most to get there).
    pollfd pfd{fds[0], POLLIN, 0};
    char c = 0;
    if (poll(&pfd, 1, 20000) == 1 && read(fds[0], &c, 1) == 1)
        e.said = c;
    EXPECT_EQ(e.said, std::string(1, expect));
    // Three seconds of idling, then one SIGTERM, then ten seconds at most.
    rusage ru{};
    const auto start = std::chrono::steady_clock::now();
    bool signalled = false;
    for (;;) {
        const auto waited = std::chrono::steady_clock::now() - start;
        if (wait4(pid, &e.status, WNOHANG, &ru) == pid) {
            e.ended = true;
            e.byItself = !signalled;
            break;
        }
        if (!signalled && waited > std::chrono::seconds(3)) {
            kill(pid, SIGTERM);
            signalled = true;
        }
        if (waited > std::chrono::seconds(13)) {
            kill(pid, SIGKILL);
            wait4(pid, &e.status, 0, &ru);
            break;
        }
        usleep(5000);
    }
    close(fds[0]);
    e.cpuSeconds = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
                   (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return e;
}

void ExpectCalmEnd(const Ended &e, const char *what) {
    printf("%s: ended %s, %.2f s of CPU\n", what,
           !e.ended     ? "only by SIGKILL"
           : e.byItself ? "by itself"
                        : "on one SIGTERM",
           e.cpuSeconds);
    EXPECT_TRUE(e.ended) << what << ": one SIGTERM did not end it";
    EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0)
        << what << ": status " << e.status;
    // A spin takes all of the three seconds and more; the start and an
    // idle wait, a small part of that.
    EXPECT_LT(e.cpuSeconds, 1.5) << what << ": it spun";
}

} // namespace

// The update region is validated although the paint could not be made: the
// loop waits, and ends on one SIGTERM as a loop that idles does.
TEST(LoopFailure, APaintThatCannotAllocateIsNotAskedForAgain) {
    Ended e = Watch(Failure::Paints, false, 'P');
    EXPECT_FALSE(e.byItself);
    ExpectCalmEnd(e, "a failed paint");
}

// GetMessageW's -1 ends the program's loop (and a message box's): nothing
// can be done any more, so nothing is asked again at once.
TEST(LoopFailure, EveryAllocationFailingEndsTheLoops) {
    struct Case {
        const char *what;
        bool inABox;
        char where;
    } const cases[] = {
        {"every allocation failing on the region list", false, 'L'},
        {"every allocation failing with a message box open", true, 'B'},
    };
    for (const Case &c : cases) {
        Ended e = Watch(Failure::EverythingFromNowOn, c.inABox, c.where);
        ExpectCalmEnd(e, c.what);
    }
}
