// Ending the program from outside its message loop. SIGTERM, SIGINT and
// SIGHUP, and a desktop close while the program's thread is blocked in a
// network call, put the process in the "ending" state: blocking calls give
// up at once, every modal loop ends, and the main window gets WM_CLOSE once
// the program's own loop runs again (see EndStep in queue.cpp), so the
// program closes as it does when idle.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "wm.h"

namespace vd::user {

namespace {

volatile sig_atomic_t g_signalled = 0;
int g_wake[2] = {-1, -1}; // written by the handler, watched by every wait
// Read by network calls on whichever thread makes them.
std::atomic<bool> g_ending{false};

void OnSignal(int sig) {
    const int saved = errno;
    if (g_signalled) {
        // Asked again while the first request is still being carried out:
        // the system's own ending, at once.
        signal(sig, SIG_DFL);
        raise(sig);
    }
    g_signalled = sig;
    if (g_wake[1] >= 0) {
        const char c = 1;
        ssize_t n = write(g_wake[1], &c, 1);
        (void)n; // a full pipe already wakes its reader
    }
    errno = saved;
}

} // namespace

void InstallEndHandlers() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wake[0] = g_wake[1] = -1;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        // A signal the process was started with ignored (nohup, a
        // background job of a script) stays ignored, as is customary.
        if (old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    }
}

void RequestEnd() {
    g_ending = true;
}

bool CheckEnd() {
    if (g_wake[0] >= 0) {
        char buf[64];
        while (read(g_wake[0], buf, sizeof buf) > 0) {
        }
    }
    if (g_signalled)
        g_ending = true;
    return g_ending;
}

} // namespace vd::user

bool vd::EndRequested() {
    return vd::user::g_ending || vd::user::g_signalled;
}

int vd::EndRequestFd() {
    return vd::user::g_wake[0];
}

std::vector<int> vd::BlockedWaitFds() {
    std::vector<int> fds;
    if (vd::user::g_wake[0] >= 0)
        fds.push_back(vd::user::g_wake[0]);
    if (vd::user::InstanceFd() >= 0)
        fds.push_back(vd::user::InstanceFd());
    return fds;
}
