// Finding and raising windows of other processes of the same user: each
// process with top-level windows listens on a Unix socket in a session
// directory that only the user can enter, and answers FIND and FG requests.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/utf8.h"
#include "wm.h"

namespace vd::user {

namespace {

int g_listenFd = -1;
std::string g_socketPath;
bool g_listenTried = false;
// The start lock, held from a lookup that found nothing until this process
// listens with its first window (or ends): starts at the same moment look in
// turn, so only the first of them goes on to open a window.
int g_startLockFd = -1;

// Hex keeps the request free of separators whatever the names hold.
std::string Hex(const std::string &s) {
    static const char *d = "0123456789abcdef";
    std::string o;
    for (unsigned char c : s) {
        o += d[c >> 4];
        o += d[c & 15];
    }
    return o;
}

std::string UnHex(const std::string &s) {
    std::string o;
    auto v = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        int a = v(s[i]), b = v(s[i + 1]);
        if (a < 0 || b < 0)
            return std::string();
        o += static_cast<char>(a * 16 + b);
    }
    return o;
}

// The session directory: private to the user. A test gives itself its own
// with VELDRUN_SESSION_DIR so that parallel runs never meet.
std::string SessionDir() {
    static std::string dir = [] {
        std::string d;
        if (const char *e = getenv("VELDRUN_SESSION_DIR"); e && *e)
            d = e;
        else if (const char *x = getenv("XDG_RUNTIME_DIR"); x && *x)
            d = std::string(x) + "/veldrun-wm";
        else
            d = "/tmp/veldrun-wm-" + std::to_string(getuid());
        mkdir(d.c_str(), 0700);
        struct stat st;
        const char *why = nullptr;
        char mode[40];
        if (lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            why = "it is not a directory";
        } else if (st.st_uid != getuid()) {
            why = "another user owns it";
        } else if ((st.st_mode & 077) != 0) {
            std::snprintf(mode, sizeof mode, "its mode is %04o, not 0700",
                          static_cast<unsigned>(st.st_mode & 07777));
            why = mode;
        }
        if (why) {
            // Not ours alone: no lookups across processes, and the user is
            // told why a second start opens a second window.
            std::fprintf(stderr,
                         "veldrun: the single-instance check is off: %s "
                         "cannot be used (%s)\n",
                         d.c_str(), why);
            return std::string();
        }
        return d;
    }();
    return dir;
}

bool PeerIsUs(int fd) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
           cred.uid == getuid();
}

bool MakeAddr(const std::string &path, sockaddr_un *addr) {
    *addr = sockaddr_un{};
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path)
        return false;
    memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// How long a peer may take to answer. A busy peer answers from the wait of
// its blocked call within a few milliseconds; one that says nothing for
// this long is hung.
constexpr int kAnswerMs = 2000;

bool ReadLine(int fd, std::string *line, int timeoutMs,
              bool *timedOut = nullptr) {
    line->clear();
    while (line->size() < 4096) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, timeoutMs);
        if (r == 0 && timedOut)
            *timedOut = true;
        if (r <= 0)
            return false;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        *line += c;
    }
    return false;
}

void WriteAll(int fd, const std::string &s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) {
            // A non-blocking socket whose peer is slow to read: wait a
            // bounded time for room.
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, kAnswerMs) > 0)
                continue;
        }
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

// One request to the process listening at `path`; empty when it is gone.
// `silent` is set when a process of ours took the request and did not
// answer in time.
std::string Ask(const std::string &path, const std::string &request,
                bool *silent = nullptr) {
    sockaddr_un addr;
    if (!MakeAddr(path, &addr))
        return std::string();
    // Non-blocking: a copy that is stopped takes no connection out of its
    // queue, and once the queue is full a blocking connect would wait for as
    // long as it stays stopped. A full queue is a copy that does not answer.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::string();
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        if (PeerIsUs(fd)) {
            WriteAll(fd, request + "\n");
            ReadLine(fd, &reply, kAnswerMs, silent);
        }
    } else if (errno == EAGAIN || errno == EINPROGRESS) {
        if (silent)
            *silent = true;
    } else if (errno == ECONNREFUSED) {
        // Nobody listens any more: the process ended without tidying up.
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
            st.st_uid == getuid())
            unlink(path.c_str());
    }
    close(fd);
    return reply;
}

void ReleaseStartLock() {
    if (g_startLockFd >= 0) {
        close(g_startLockFd);
        g_startLockFd = -1;
    }
}

// How long a start waits for the start lock. Each start ahead holds it for
// a lookup and, the first of them, until its window is made: milliseconds,
// but a dozen starts at once on a busy machine add up. One that holds it
// for this long is stopped or hung, and the rest go on without it.
constexpr int kStartLockMs = 5000;

void TakeStartLock(const std::string &dir) {
    int fd = open((dir + "/start.lock").c_str(),
                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return;
    for (int waited = 0; waited < kStartLockMs; waited += 5) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            g_startLockFd = fd;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || vd::EndRequested()) {
            close(fd);
            return;
        }
        usleep(5000);
    }
    close(fd);
    fprintf(stderr,
            "%s: another copy seems to be starting but does not go on "
            "(hung?); starting anyway\n",
            program_invocation_short_name);
}

template <typename F> void ForEachPeer(F f) {
    std::string dir = SessionDir();
    if (dir.empty())
        return;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    std::string self = std::to_string(getpid()) + ".sock";
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 6 || name.substr(name.size() - 5) != ".sock" ||
            name == self)
            continue;
        if (!f(dir + "/" + name))
            break;
    }
    closedir(d);
}

// Set once SetForegroundWindow brought forward a window of another process.
bool g_raisedPeer = false;

std::string Answer(const std::string &line, bool blocked) {
    size_t t1 = line.find('\t');
    std::string verb = line.substr(0, t1);
    if (verb == "FIND" && t1 != std::string::npos) {
        size_t t2 = line.find('\t', t1 + 1);
        std::string cls = UnHex(line.substr(t1 + 1, t2 - t1 - 1));
        bool anyTitle = t2 == std::string::npos;
        std::string title =
            anyTitle ? std::string() : UnHex(line.substr(t2 + 1));
        // Both sides convert names with the kernel's UTF-8 conversion, so an
        // unpaired surrogate reads as U+FFFD in the request and here alike.
        for (Window *t : S().topLevels) {
            if (t->internal)
                continue;
            if (!cls.empty() &&
                vd::kernel::WideToUtf8(Upper(t->cls->name)) != cls)
                continue;
            if (!anyTitle && vd::kernel::WideToUtf8(Upper(t->title)) != title)
                continue;
            return "HWND " +
                   std::to_string(reinterpret_cast<uintptr_t>(t->handle));
        }
        return "NONE";
    }
    if (verb == "FG" && t1 != std::string::npos) {
        uintptr_t v = std::strtoull(line.c_str() + t1 + 1, nullptr, 10);
        HWND h = reinterpret_cast<HWND>(v);
        if (!blocked)
            return SetForegroundWindow(h) ? "OK" : "NO";
        // Busy: the desktop window comes forward now; the activation, which
        // sends messages, waits for the loop.
        Window *w = W(reinterpret_cast<HWND>(v & ~uintptr_t(1)));
        if (!w || w->parent || w->internal)
            return "NO";
        S().pendingForeground = h;
        if (S().backend)
            S().backend->Raise();
        return "OK";
    }
    return "NO";
}

void Cleanup() {
    if (g_listenFd >= 0) {
        close(g_listenFd);
        g_listenFd = -1;
        unlink(g_socketPath.c_str());
    }
}

} // namespace

void InstanceListen() {
    if (g_listenTried)
        return;
    g_listenTried = true;
    // Findable once this returns (or never, if it cannot listen): the next
    // start may look.
    struct Release {
        ~Release() { ReleaseStartLock(); }
    } release;
    std::string dir = SessionDir();
    if (dir.empty())
        return;
    g_socketPath = dir + "/" + std::to_string(getpid()) + ".sock";
    // Bound under a name lookups skip and put in place once listening: a
    // lookup that met the socket between bind and listen would take it for a
    // dead one's and remove it, and this process could never be found.
    std::string pending = g_socketPath + ".new";
    sockaddr_un addr;
    if (!MakeAddr(pending, &addr))
        return;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    unlink(pending.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        chmod(pending.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0 ||
        rename(pending.c_str(), g_socketPath.c_str()) != 0) {
        close(fd);
        unlink(pending.c_str());
        return;
    }
    g_listenFd = fd;
    atexit(Cleanup);
}

int InstanceFd() {
    return g_listenFd;
}

void InstanceServe(bool blocked) {
    if (g_listenFd < 0)
        return;
    // A bounded number of requests per wake-up.
    for (int i = 0; i < 8; ++i) {
        int c = accept4(g_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        std::string line;
        if (PeerIsUs(c) && ReadLine(c, &line, 500))
            WriteAll(c, Answer(line, blocked) + "\n");
        close(c);
    }
}

HWND InstanceFind(const std::u16string &cls, const std::u16string *title) {
    std::string req = "FIND\t";
    req += Hex(vd::kernel::WideToUtf8(cls));
    if (title) {
        req += '\t';
        req += Hex(vd::kernel::WideToUtf8(Upper(*title)));
    }
    HWND found = nullptr;
    bool silent = false;
    std::vector<std::string> hung;
    auto look = [&](const std::string &path) {
        if (vd::EndRequested())
            return false; // asked to end while looking: look no further
        for (const std::string &h : hung)
            if (h == path)
                return true;
        bool quiet = false;
        std::string r = Ask(path, req, &quiet);
        if (quiet) {
            silent = true;
            hung.push_back(path);
        }
        if (r.rfind("HWND ", 0) == 0) {
            found = reinterpret_cast<HWND>(static_cast<uintptr_t>(
                std::strtoull(r.c_str() + 5, nullptr, 10)));
            return false;
        }
        return true;
    };
    // Everyone is asked at once first, so starts behind a hung copy wait on
    // it side by side. Only when nothing is found is the lookup made again
    // under the start lock, past the copies that did not answer, to see a
    // start of the same moment that got there first.
    ForEachPeer(look);
    if (!found && g_startLockFd < 0 && !vd::EndRequested()) {
        if (std::string dir = SessionDir(); !dir.empty())
            TakeStartLock(dir);
        ForEachPeer(look);
    }
    if (found)
        ReleaseStartLock();
    if (!found && silent)
        // The caller goes on as if nothing ran (the user asked for a
        // window), but not without a word.
        fprintf(stderr,
                "%s: another copy seems to be running but does not answer "
                "(hung?); starting anyway\n",
                program_invocation_short_name);
    return found;
}

bool InstanceForeground(HWND hwnd) {
    uintptr_t v = reinterpret_cast<uintptr_t>(hwnd);
    pid_t pid = static_cast<pid_t>(v >> 32);
    std::string dir = SessionDir();
    if (dir.empty() || pid <= 0)
        return false;
    std::string r = Ask(dir + "/" + std::to_string(pid) + ".sock",
                        "FG\t" + std::to_string(v));
    if (r != "OK")
        return false;
    g_raisedPeer = true;
    return true;
}

bool RaisedAnotherInstanceOnly() {
    return g_raisedPeer && !g_listenTried;
}

void InstanceShutdown() {
    ReleaseStartLock();
    Cleanup();
}

} // namespace vd::user
