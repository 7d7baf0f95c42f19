// A failed allocation anywhere in a request ends cleanly. The real program
// runs on the headless backend against a server on 127.0.0.1; once it is on
// the area screen, each point of the sweep forks it, and the copy fails its
// Nth allocation (operator new and new[], every form) from the press of a
// product button on. Every point must end in a map, a message box, the
// no-map text or the silent return, then in a normal exit with 0, with no
// weather.gif left half-written (an empty one counts as half-written).
//
// VELDRUN_ALLOCATION_STRIDE sets the step through the points (1: every
// point; the long run does that); the normal run takes every 7th.
// VELDRUN_ALLOCATION_FIRST starts the sweep at that point, and
// VELDRUN_ALLOCATION_TRACE prints where each failing allocation was asked.
#include <gtest/gtest.h>

#include <execinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "program_harness.h"

#include "failing_new.h"

#include "fetch.h"
#include "loopback_server.h"

using namespace vdtest;

// ---- The allocation hook ---------------------------------------------------

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_count{0};
long g_failAt = 0; // 0: none fails

bool Fails() {
    if (!g_armed.load(std::memory_order_relaxed))
        return false;
    return g_count.fetch_add(1, std::memory_order_relaxed) + 1 == g_failAt;
}

// VELDRUN_ALLOCATION_TRACE=1: where each failed allocation was asked for.
void Trace() {
    static const bool on = getenv("VELDRUN_ALLOCATION_TRACE") != nullptr;
    if (!on)
        return;
    void *frames[48];
    int k = backtrace(frames, 48);
    backtrace_symbols_fd(frames, k, 2);
    if (write(2, "--\n", 3) < 0)
        return;
}

} // namespace

void *vdtest::TakeOrThrow(size_t n, size_t align) {
    if (Fails()) {
        Trace();
        throw std::bad_alloc();
    }
    if (void *p = Take(n, align))
        return p;
    throw std::bad_alloc();
}

void *vdtest::TakeOrNull(size_t n, size_t align) noexcept {
    if (Fails()) {
        Trace();
        return nullptr;
    }
    return Take(n, align);
}

// ---- The sweep
// ---------------------------------------------------------------

namespace {

// How a point ended, as the forked copy's exit code says it.
enum Ending {
    kMap = 0,
    kBox = 1,
    kNoMap = 2,
    kSilent = 3,
    kHalfWritten = 10, // a weather.gif that is not the image served
    kBadExit = 11,     // WinMain did not return 0
    kOddState = 12,    // none of the four outcomes
    kEscaped = 13,     // the failure came out of WinMain: the program aborts
};

struct Tally {
    long points = 0; // allocations the request makes without a failure
    long tried = 0;
    long outcomes[4] = {};
    long halfWritten = 0, badExits = 0, oddStates = 0;
    long aborts = 0, crashes = 0, hangs = 0;
    std::string firstFault;
};

bool g_child = false;
std::string g_image; // the image the server gives, as it must be saved

long Stride() {
    const char *e = getenv("VELDRUN_ALLOCATION_STRIDE");
    long s = e ? strtol(e, nullptr, 10) : 0;
    return s > 0 ? s : 7;
}

// Waits for the copy: its exit code, 128 + signal, or -1 when it hung (it
// is killed then).
int Await(pid_t pid) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int st = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        usleep(2000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
}

void Count(Tally &t, long n, int code) {
    ++t.tried;
    std::string what;
    if (code >= kMap && code <= kSilent) {
        ++t.outcomes[code];
        return;
    }
    if (code == kHalfWritten) {
        ++t.halfWritten;
        what = "a half-written weather.gif";
    } else if (code == kBadExit) {
        ++t.badExits;
        what = "an exit other than 0";
    } else if (code == kOddState) {
        ++t.oddStates;
        what = "no clean outcome";
    } else if (code == 128 + SIGABRT || code == kEscaped) {
        ++t.aborts;
        what = "SIGABRT";
    } else if (code < 0) {
        ++t.hangs;
        what = "a hang";
    } else {
        ++t.crashes;
        what = "exit status " + std::to_string(code);
    }
    printf("fault at allocation %ld: %s\n", n, what.c_str());
    if (t.firstFault.empty())
        t.firstFault = "allocation " + std::to_string(n) + ": " + what;
}

// In the program's step before the press: forks a copy for each point and
// tallies how it ended. Returns true in a copy, which goes on to make the
// request with its allocation hook armed; false in the program itself once
// every point is done.
bool ForEachPoint(const Program &p, Tally &t) {
    const std::string countFile = p.Dir() + "/allocations";
    long stride = Stride();
    // First a copy that fails nothing, to count the points.
    const char *from = getenv("VELDRUN_ALLOCATION_FIRST"); // to look at one
    const long first = from && atol(from) > 0 ? atol(from) : 1;
    for (long n = 0; n == 0 || n <= t.points; n += (n == 0 ? first : stride)) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // Where an escaping failure ended the copy, for the report.
            std::set_terminate([] {
                void *frames[64];
                int k = backtrace(frames, 64);
                backtrace_symbols_fd(frames, k, 2);
                abort();
            });
            g_child = true;
            g_failAt = n;
            g_count = 0;
            return true;
        }
        int code = Await(pid);
        unlink((p.Dir() + "/weather.gif").c_str());
        if (n == 0) {
            std::ifstream(countFile) >> t.points;
            EXPECT_GE(code, kMap) << "the request without a failure";
            EXPECT_LE(code, kSilent) << "the request without a failure";
            continue;
        }
        Count(t, n, code);
    }
    return false;
}

// In the copy, once the request has ended: the outcome.
int Outcome(bool box) {
    if (box)
        return kBox;
    if (g_screenState == SCREEN_MAP)
        return g_mapBitmap ? kMap : kNoMap;
    if (g_screenState == SCREEN_AREAS)
        return kSilent;
    return kOddState;
}

// One sweep: `choose` picks the region and area, then each point presses
// product `product` and plays OK on a box.
Tally Sweep(const std::string &ini, std::function<void()> choose, int product,
            std::string image) {
    Tally t;
    g_image = std::move(image);
    Program p(ini);
    const std::string gif = p.Dir() + "/weather.gif";
    int ending = kOddState;
    bool box = false;
    hl::Then([&] {
        choose();
        if (!ForEachPoint(p, t)) {
            Exit();
            return;
        }
        // The user's part is queued before the hook is armed, and finds the
        // main window without asking the platform: only the program's and
        // the platform's allocations are counted.
        static HWND main;
        main = Main();
        auto exit = [] {
            SendMessageW(main, WM_COMMAND, MAKEWPARAM(IDM_EXIT, 0), 0);
        };
        hl::Then([&] {
            HWND front = GetActiveWindow();
            if (front && front != main) {
                box = true;
                SendMessageW(front, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
            }
        });
        hl::Then([&, exit] {
            ending = Outcome(box);
            exit();
        });
        // A failure while it ends may leave it running: the user asks again.
        hl::Then(exit);
        hl::Then(exit);
        g_armed = true;
        SendMessageW(main, WM_COMMAND, MAKEWPARAM(ID_BTN_RAIN + product - 1, 0),
                     0);
    });
    int rc = 0;
    try {
        rc = p.Run();
    } catch (const std::bad_alloc &) {
        if (!g_child)
            throw;
        _exit(kEscaped); // what std::terminate would do in the program
    }
    if (!g_child) {
        EXPECT_EQ(rc, 0);
        return t;
    }
    // In the copy: the end of the request, then of the program.
    g_armed = false;
    std::ofstream(p.Dir() + "/allocations") << g_count.load();
    std::ifstream f(gif, std::ios::binary);
    if (f) {
        std::string saved((std::istreambuf_iterator<char>(f)),
                          std::istreambuf_iterator<char>());
        if (saved.empty() || saved != g_image)
            ending = kHalfWritten;
    }
    if (rc != 0)
        ending = kBadExit;
    exit(ending);
}

void Report(const char *what, const Tally &t) {
    printf("%s: %ld allocation points, %ld tried (stride %ld): %ld map, "
           "%ld box, %ld no-map text, %ld silent; %ld aborts, %ld crashes, "
           "%ld hangs, %ld half-written, %ld bad exits, %ld odd states\n",
           what, t.points, t.tried, Stride(), t.outcomes[kMap],
           t.outcomes[kBox], t.outcomes[kNoMap], t.outcomes[kSilent], t.aborts,
           t.crashes, t.hangs, t.halfWritten, t.badExits, t.oddStates);
    EXPECT_GT(t.points, 100) << what;
    EXPECT_GT(t.tried, 0) << what;
    EXPECT_EQ(t.firstFault, "") << what;
}

std::string Ini(const std::string &url) {
    return TestIni("[URL]\nurl=" + url + "\n");
}

void Choose(int region) {
    SendMessageW(Item(ID_LIST), LB_SETCURSEL, region, 0);
    SelectRegion(Main());
    SendMessageW(Item(ID_LIST), LB_SETCURSEL, 0, 0);
}

std::string Legend() {
    return ReadFile(VD_SOURCE_DIR "/view/legends/han_kumo.gif");
}

} // namespace

// Region 3's thunderclouds: the image only.
TEST(AllocationFailure, RegionThreeImage) {
    LoopbackServer server;
    const std::string gif = Legend();
    server.Route("/C_JKYO00.gif", Response::Ok(gif));
    Tally t = Sweep(
        Ini(server.Url("/")), [] { Choose(3); }, 2, gif);
    Report("region 3, image only", t);
}

// Region 1's rain: the page, then the image it names.
TEST(AllocationFailure, RegionOnePageAndImage) {
    LoopbackServer server;
    const std::string gif = Legend();
    const std::string page = "<img src=\"/wdata/p.gif\"><font "
                             "color=\"#0000FF\"><b>12:00</b>" +
                             std::string(240, ' ');
    server.Route("/cgi-bin/image.cgi?area=1&type=1", Response::Ok(page));
    server.Route("//wdata/p.gif", Response::Ok(gif));
    Tally t = Sweep(
        Ini(server.Url("/")), [] { Choose(1); }, 1, gif);
    Report("region 1, page and image", t);
}

// A refused connection and its message box.
TEST(AllocationFailure, ARefusedConnectionAndItsBox) {
    const std::string url =
        "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    Tally t = Sweep(
        Ini(url), [] { Choose(3); }, 2, std::string());
    Report("a refused connection", t);
}
