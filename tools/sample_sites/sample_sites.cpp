// The sample sites: one small HTTP server on 127.0.0.1 that publishes what
// the regions' sites publish, in their formats and under the names of the
// program's region catalogue, all from one root (sites.cpp). A veldrun.ini
// whose [URL] url is this server's root makes every region, area and
// product of the program show a map.
//
//   sample_sites [PORT]     PORT 0 or none: any free port
//
// The first line on stdout is "sample sites on http://127.0.0.1:PORT/".
// Each request is logged on one line to stderr ("GET /path?query 200
// 12345": method, target as sent, status, body bytes), the target cut to
// 256 bytes, until the log holds 2 MiB: one line then says so and later
// requests go unlogged. SIGINT or SIGTERM stops it.
#include "sites.h"

#include <windows.h>

#include "internal/gdi_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using sites::Response;
using sites::Text;

const char *Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Error";
    }
}

// ---- HTTP ------------------------------------------------------------------

constexpr size_t kMaxRequest = 8192;
constexpr int kRequestTimeoutMs = 5000;
constexpr int kSendTimeoutMs = 10000;
constexpr int kWorkers = 4;
constexpr size_t kMaxQueued = 32;

// The log is bounded whoever asks: each target at most kLogTarget bytes as
// logged, and the whole log at most kLogCap, after which one line says so
// and nothing more is written. Bytes that are not printable ASCII are
// written as \xNN, so that the log never carries a terminal's controls.
constexpr size_t kLogTarget = 256;
constexpr size_t kLogCap = 2 << 20;

std::mutex g_logLock;
size_t g_logged = 0;
bool g_logFull = false;

std::string Printable(const std::string &text, size_t limit) {
    std::string out;
    for (unsigned char c : text) {
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        if (c > ' ' && c < 0x7f && c != '\\') {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

void Log(const std::string &method, const std::string &target, int status,
         size_t bytes) {
    const std::string line =
        Printable(method, 16) + " " + Printable(target, kLogTarget) + " " +
        std::to_string(status) + " " + std::to_string(bytes) + "\n";
    std::lock_guard<std::mutex> lock(g_logLock);
    if (g_logFull) {
        return;
    }
    if (g_logged + line.size() > kLogCap) {
        g_logFull = true;
        std::fprintf(stderr,
                     "sample_sites: the log has reached its cap of %zu MiB; "
                     "later requests are not logged\n",
                     kLogCap >> 20);
    } else {
        std::fputs(line.c_str(), stderr);
        g_logged += line.size();
    }
    std::fflush(stderr);
}

// Waits until `fd` is ready for `events`, the deadline passes or the server
// stops (`stopFd` readable). True when ready.
bool Wait(int fd, short events, int stopFd,
          std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return false;
        }
        pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int n = poll(fds, 2, int(std::min<long long>(left, 1000)));
        if (n < 0 && errno != EINTR) {
            return false;
        }
        if (n > 0) {
            if (fds[1].revents) {
                return false;
            }
            return fds[0].revents != 0;
        }
    }
}

bool SendAll(int fd, const char *data, size_t size, int stopFd) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kSendTimeoutMs);
    while (size > 0) {
        if (!Wait(fd, POLLOUT, stopFd, deadline)) {
            return false;
        }
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

void Respond(int fd, int stopFd, const std::string &method, const Response &r) {
    const size_t length = r.body ? r.body->size() : 0;
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                       Reason(r.status) +
                       "\r\nServer: veldrun-sample-sites\r\n";
    if (!r.type.empty()) {
        head += "Content-Type: " + r.type + "\r\n";
    }
    if (r.status == 405) {
        head += "Allow: GET, HEAD\r\n";
    }
    head += "Content-Length: " + std::to_string(length) +
            "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    if (!SendAll(fd, head.data(), head.size(), stopFd)) {
        return;
    }
    if (method != "HEAD" && length > 0) {
        SendAll(fd, r.body->data(), length, stopFd);
    }
}

// After refusing a request that is still arriving: read and drop the rest
// for a while, so that closing does not reset the connection before the
// client has read the answer.
void Drain(int fd, int stopFd) {
    shutdown(fd, SHUT_WR);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    char sink[4096];
    for (size_t total = 0; total < 256 * 1024;) {
        if (!Wait(fd, POLLIN, stopFd, deadline)) {
            return;
        }
        const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        total += size_t(n);
    }
}

// One connection: one request, one response, then closed.
void Serve(int fd, int stopFd) {
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kRequestTimeoutMs);
    char chunk[2048];
    // The request line and headers end at the first empty line; all of it
    // must come within 8 KiB (the body of a GET is never read).
    for (;;) {
        const size_t end =
            std::min(request.find("\r\n\r\n"), request.find("\n\n"));
        if (end != std::string::npos && end <= kMaxRequest) {
            break;
        }
        if (request.size() > kMaxRequest) {
            Log("-", "(request larger than 8 KiB)", 431, 0);
            Respond(fd, stopFd, "GET",
                    Text(431, "text/plain", "request too large\n"));
            Drain(fd, stopFd);
            return;
        }
        if (!Wait(fd, POLLIN, stopFd, deadline)) {
            return; // silent or stopped: nothing to answer
        }
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 &&
            (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return; // closed before a whole request (a bare connect)
        }
        request.append(chunk, size_t(n));
    }

    const std::string line = request.substr(0, request.find_first_of("\r\n"));
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || line.compare(sp2 + 1, 5, "HTTP/") != 0) {
        Log("-", "(malformed request)", 400, 0);
        Respond(fd, stopFd, "GET", Text(400, "text/plain", "bad request\n"));
        return;
    }
    const std::string method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    Response r;
    if (method != "GET" && method != "HEAD") {
        r = Text(405, "text/plain", "only GET and HEAD\n");
    } else if (target.empty() || target[0] != '/') {
        r = Text(400, "text/plain", "bad request\n");
    } else {
        r = sites::Route(target);
    }
    Log(method, target, r.status,
        method == "HEAD" || !r.body ? 0 : r.body->size());
    Respond(fd, stopFd, method, r);
}

struct Queue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<int> fds;
    bool stopping = false;
};

void Worker(Queue &queue, int stopFd) {
    for (;;) {
        int fd = -1;
        {
            std::unique_lock<std::mutex> lock(queue.lock);
            queue.ready.wait(
                lock, [&] { return queue.stopping || !queue.fds.empty(); });
            if (queue.stopping) {
                return;
            }
            fd = queue.fds.front();
            queue.fds.pop_front();
        }
        Serve(fd, stopFd);
        close(fd);
    }
}

int Fail(const char *what) {
    std::fprintf(stderr, "sample_sites: %s: %s\n", what, std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    long port = 0;
    if (argc > 2 || (argc == 2 && (std::strlen(argv[1]) > 5 ||
                                   std::strspn(argv[1], "0123456789") !=
                                       std::strlen(argv[1]) ||
                                   !argv[1][0]))) {
        std::fprintf(
            stderr, "usage: sample_sites [PORT]  (0 or none: any free port)\n");
        return 2;
    }
    if (argc == 2) {
        port = std::strtol(argv[1], nullptr, 10);
    }
    if (port > 65535) {
        std::fprintf(stderr, "sample_sites: port %ld is out of range\n", port);
        return 2;
    }

    // A background job of a script starts with SIGINT ignored; the server
    // must still stop on it, so both signals come in through a descriptor.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    const int signalFd = signalfd(-1, &mask, SFD_CLOEXEC);
    const int stopFd = eventfd(0, EFD_CLOEXEC);
    if (signalFd < 0 || stopFd < 0) {
        return Fail("signals");
    }

    const int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        return Fail("socket");
    }
    const int on = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never other machines
    if (bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        return Fail("bind");
    }
    if (listen(listenFd, 16) < 0) {
        return Fail("listen");
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
    std::printf("sample sites on http://127.0.0.1:%d/\n",
                int(ntohs(addr.sin_port)));
    std::fflush(stdout);

    Queue queue;
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back(Worker, std::ref(queue), stopFd);
    }

    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents) {
            break;
        }
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: the pending connection stays pending,
                // so wait a little rather than spin on it.
                if (errno == EMFILE || errno == ENFILE) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                continue;
            }
            std::lock_guard<std::mutex> lock(queue.lock);
            if (queue.fds.size() >= kMaxQueued) {
                close(fd); // overloaded: the client sees the connection close
                continue;
            }
            queue.fds.push_back(fd);
            queue.ready.notify_one();
        }
    }

    // Stop: wake every wait, let each worker finish its connection's turn.
    const uint64_t one = 1;
    if (write(stopFd, &one, sizeof one) < 0) {
        std::perror("sample_sites: stop");
    }
    {
        std::lock_guard<std::mutex> lock(queue.lock);
        queue.stopping = true;
    }
    queue.ready.notify_all();
    for (std::thread &t : workers) {
        t.join();
    }
    for (int fd : queue.fds) {
        close(fd);
    }
    close(listenFd);
    close(stopFd);
    close(signalFd);
    sites::ForgetMaps();
    vd::gdi::Shutdown();
    return 0;
}
