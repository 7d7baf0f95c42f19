#include "loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace vdtest {

namespace {

constexpr int kSliceMs = 20;               // every wait re-checks the stop flag
constexpr int kRequestTimeoutMs = 5000;    // a silent client is dropped
constexpr int kSendTimeoutMs = 10000;      // a client that stopped reading
constexpr size_t kMaxRequestBytes = 65536; // request line and headers

using Clock = std::chrono::steady_clock;

// Uses the monotonic clock, so a change of system time can neither cut a timeout short nor stretch
// it.
int MsSince(Clock::time_point t) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t)
            .count());
}

// ASCII only and independent of the locale; bytes outside A-Z pass through unchanged.
std::string Lower(std::string s) {
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return "";
    }
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Fallback text for a route that sets no reason of its own. A status not listed still gets a word,
// so 418 gives "HTTP/1.1 418 Status".
const char *Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Port 0 asks the kernel to pick a free port; BoundPort then tells which one it chose.
sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The address starts zeroed, so a failed getsockname yields port 0.
int BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Sleeps up to `ms`, in slices, unless the server stops first.
void Pause(const std::atomic<bool> &stop, int ms) {
    auto start = Clock::now();
    while (!stop && MsSince(start) < ms) {
        // The clock is read again after the loop test, so this can be zero or negative; sleep_for
        // then returns at once. A pause of 50 ms sleeps about 20, 20 and 10.
        int left = ms - MsSince(start);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(left < kSliceMs ? left : kSliceMs));
    }
}

// Sends all of `data`, waiting while the client's window is full. False when
// the client went away, stopped reading for too long, or the server stops.
bool SendAll(int fd, const std::atomic<bool> &stop, const char *data,
             size_t n) {
    // Restarted whenever bytes go out, so the limit applies to a stretch without progress and not
    // to the whole transfer. A slow but steady reader is never dropped.
    auto idle = Clock::now();
    while (n > 0) {
        if (stop || MsSince(idle) > kSendTimeoutMs) {
            return false;
        }
        // Without MSG_NOSIGNAL, writing to a client that has closed would raise SIGPIPE and end
        // the test process.
        ssize_t k = send(fd, data, n, MSG_NOSIGNAL);
        if (k > 0) {
            data += k;
            n -= static_cast<size_t>(k);
            idle = Clock::now();
            continue;
        }
        if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
            errno != EINTR) {
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, kSliceMs);
    }
    return true;
}

bool SendAll(int fd, const std::atomic<bool> &stop, const std::string &s) {
    return SendAll(fd, stop, s.data(), s.size());
}

// Reads up to the blank line after the headers. False on a silent or
// vanished client, an oversized head, or stop.
bool ReadHead(int fd, const std::atomic<bool> &stop, std::string &head) {
    // Never restarted, unlike the timer in SendAll: the whole head must arrive within the limit,
    // even if bytes keep trickling in.
    auto start = Clock::now();
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        // The size is tested before each read, so the head can pass the limit by up to one buffer,
        // and it is accepted if that last read brings the blank line.
        if (stop || MsSince(start) > kRequestTimeoutMs ||
            head.size() > kMaxRequestBytes) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kSliceMs) <= 0) {
            continue;
        }
        ssize_t k = recv(fd, buf, sizeof buf, 0);
        if (k == 0) {
            return false;
        }
        if (k < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return false;
        }
        head.append(buf, static_cast<size_t>(k));
    }
    // Drops the blank line and whatever followed it, so a request body is not kept. The last
    // header line is left without its line end, which ParseHead allows for.
    head.resize(head.find("\r\n\r\n"));
    return true;
}

// Lenient parser: "GET /a HTTP/1.1" has spaces at 3 and 6, giving method "GET" and target "/a".
// Without a second space the target runs to the end of the line; without any, method and target
// keep their defaults.
Request ParseHead(const std::string &head) {
    Request r;
    size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    size_t sp1 = line.find(' ');
    size_t sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    if (sp1 != std::string::npos) {
        r.method = line.substr(0, sp1);
        r.target =
            line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos
                                                          : sp2 - sp1 - 1);
    }
    // With no line end in the head there are no headers, and the loop is skipped.
    size_t pos = eol == std::string::npos ? head.size() : eol + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) {
            e = head.size();
        }
        std::string h = head.substr(pos, e - pos);
        size_t colon = h.find(':');
        if (colon != std::string::npos) {
            r.headers.emplace_back(h.substr(0, colon),
                                   Trim(h.substr(colon + 1)));
        }
        pos = e + 2;
    }
    r.userAgent = r.Header("User-Agent");
    return r;
}

// Only arms the socket: with linger on and a zero timeout, the later close() discards unsent data
// and sends RST instead of FIN.
void Reset(int fd) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

} // namespace

Response Response::Ok(std::string body, std::string contentType) {
    Response r;
    r.body = std::move(body);
    if (!contentType.empty()) {
        r.headers.emplace_back("Content-Type", std::move(contentType));
    }
    return r;
}

Response Response::Redirect(std::string location, int status) {
    Response r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    r.body = "moved";
    return r;
}

// Names compare without regard to case and the first match wins. An absent header and an empty one
// both give "".
std::string Request::Header(const std::string &name) const {
    std::string want = Lower(name);
    for (const auto &[n, v] : headers) {
        if (Lower(n) == want) {
            return v;
        }
    }
    return "";
}

// The same seed gives the same bytes on each call, and a shorter result is a prefix of a longer
// one, so a test can rebuild the expected body instead of storing it. The arithmetic relies on
// unsigned wraparound.
std::string PatternBytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u; // a plain LCG; the top byte varies
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// Binds to learn a free port, then releases it without listening, so a connect there is refused as
// long as nothing else takes the port.
int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    int port = BoundPort(fd);
    close(fd);
    return port;
}

LoopbackServer::LoopbackServer() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(0);
    if (listenFd_ < 0 ||
        bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listenFd_, 64) != 0) {
        // The destructor does not run when a constructor throws, so the socket has to be closed
        // here.
        if (listenFd_ >= 0) {
            close(listenFd_);
        }
        throw std::runtime_error("loopback server: cannot listen");
    }
    port_ = BoundPort(listenFd_);
    // A client can vanish between poll and accept4; on a blocking socket accept4 would then wait
    // for the next one and miss the stop flag.
    SetNonBlocking(listenFd_);
    // Started last, because the loop uses the listening socket as soon as it runs.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    // The order matters: the flag ends the loops, the join waits for them, and only then is the
    // descriptor they poll closed.
    stop_ = true;
    acceptor_.join(); // joins every connection thread before it returns
    close(listenFd_);
}

std::string LoopbackServer::Url(const std::string &target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

void LoopbackServer::Route(const std::string &target, Response response) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the pointer and not the object, so a connection already serving the old response
    // keeps it alive and unchanged.
    routes_[target] = std::make_shared<const Response>(std::move(response));
}

std::vector<Request> LoopbackServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

size_t LoopbackServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

void LoopbackServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

std::vector<int> LoopbackServer::HeldCloses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heldCloses_;
}

// Matches the whole target exactly, query string included. Null means no route.
std::shared_ptr<const Response>
LoopbackServer::Lookup(const std::string &target) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = routes_.find(target);
    return it == routes_.end() ? nullptr : it->second;
}

void LoopbackServer::AcceptLoop() {
    while (!stop_) {
        // Reap connections that have finished, so a long test stays small.
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (it->done) {
                // `done` is set as the thread's last step, so this join hardly waits. It must come
                // before the erase, since destroying a joinable thread terminates the process.
                it->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, kSliceMs) <= 0) {
            continue;
        }
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        SetNonBlocking(fd);
        // The thread keeps a reference to its element, so connections_ must be a container whose
        // elements stay put while others are added or erased. Only the acceptor thread changes it,
        // hence no lock.
        Connection &c = connections_.emplace_back();
        c.thread = std::thread([this, fd, &c] {
            Serve(fd);
            c.done = true;
        });
    }
    for (Connection &c : connections_) {
        c.thread.join();
    }
    connections_.clear();
}

void LoopbackServer::Serve(int fd) {
    std::string head;
    if (!ReadHead(fd, stop_, head)) {
        close(fd);
        return;
    }
    Request req = ParseHead(head);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(req);
    }

    std::shared_ptr<const Response> route = Lookup(req.target);
    if (!route) {
        Response missing = Response::Ok("not found");
        missing.status = 404;
        route = std::make_shared<const Response>(std::move(missing));
    }
    const Response &r = *route; // shared, so a large body is never copied

    if (r.fault == Response::Fault::Refuse) {
        close(fd);
        return;
    }
    if (r.fault == Response::Fault::StallBefore) {
        Pause(stop_, r.stallMs);
        close(fd);
        return;
    }

    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                      (r.reason.empty() ? Reason(r.status) : r.reason) + "\r\n";
    for (const auto &[n, v] : r.headers) {
        out += n + ": " + v + "\r\n";
    }
    switch (r.framing) {
    case Response::Framing::Length:
        out += "Content-Length: " +
               r.contentLength.value_or(std::to_string(r.body.size())) + "\r\n";
        break;
    case Response::Framing::Chunked:
        out += "Transfer-Encoding: chunked\r\n";
        break;
    case Response::Framing::Close:
        break;
    }
    out += r.keepOpenMs > 0 ? "\r\n" : "Connection: close\r\n\r\n";
    bool head_only = req.method == "HEAD";
    if (!SendAll(fd, stop_, out) || head_only) {
        close(fd);
        return;
    }

    if (r.fault == Response::Fault::Stall) {
        Pause(stop_, r.stallMs);
        close(fd);
        return;
    }

    // The body bytes that go out, and how they are framed.
    size_t limit = r.body.size();
    if (r.fault == Response::Fault::Reset ||
        r.fault == Response::Fault::Close) {
        limit = r.faultBytes < limit ? r.faultBytes : limit;
    }
    size_t step = r.body.size() + 1;
    if (r.fault == Response::Fault::Trickle) {
        step = r.trickleBytes ? r.trickleBytes : 1;
    } else if (r.framing == Response::Framing::Chunked) {
        step = r.chunkSize ? r.chunkSize : 1;
    }
    bool chunked = r.framing == Response::Framing::Chunked;
    bool sent = true;
    for (size_t i = 0; sent && i < limit; i += step) {
        size_t n = limit - i < step ? limit - i : step;
        if (chunked) {
            char size[32];
            snprintf(size, sizeof size, "%zx\r\n", n);
            sent = SendAll(fd, stop_, size, strlen(size));
        }
        sent = sent && SendAll(fd, stop_, r.body.data() + i, n) &&
               (!chunked || SendAll(fd, stop_, "\r\n", 2));
        if (sent && r.fault == Response::Fault::Trickle && i + n < limit) {
            Pause(stop_, r.trickleMs);
        }
        sent = sent && !stop_;
    }
    if (sent && chunked && limit == r.body.size()) {
        sent = SendAll(fd, stop_, "0\r\n\r\n", 5);
    }

    if (!sent && r.keepOpenMs > 0 && !stop_) {
        // The client closed before the response's end.
        std::lock_guard<std::mutex> lock(mutex_);
        heldCloses_.push_back(0);
    } else if (sent && r.keepOpenMs > 0 && r.fault == Response::Fault::None) {
        // Held for a next request that never comes: only the client ends
        // it, by closing (or resetting) its side.
        auto start = Clock::now();
        int closedAfter = -1;
        char sink[1024];
        while (!stop_ && MsSince(start) < r.keepOpenMs) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kSliceMs) > 0 &&
                recv(fd, sink, sizeof sink, 0) <= 0) {
                closedAfter = MsSince(start);
                break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            heldCloses_.push_back(closedAfter);
        }
    } else if (r.fault == Response::Fault::Reset) {
        // Let the bytes before the reset reach the client first, so it sees
        // a transfer broken in the middle rather than a refused one.
        Pause(stop_, 50);
        Reset(fd);
    } else if (sent) {
        // An orderly close: no reset for bytes the client sent that we never
        // read.
        shutdown(fd, SHUT_WR);
        auto start = Clock::now();
        char sink[1024];
        while (!stop_ && MsSince(start) < 1000) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kSliceMs) > 0 &&
                recv(fd, sink, sizeof sink, 0) <= 0) {
                break;
            }
        }
    }
    close(fd);
}

// Never throws: on failure ready_ is not set, so a test has to check it before relying on the
// port.
FullBacklogListener::FullBacklogListener() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    if (listenFd_ < 0 ||
        bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listenFd_, 0) != 0) {
        return;
    }
    port_ = BoundPort(listenFd_);
    sockaddr_in to = Loopback(port_);
    // Connect until one does not complete: that one's SYNs are being dropped,
    // and so will be those of the next client.
    for (int i = 0; i < 8 && !ready_; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            return;
        }
        // Kept open until the destructor, because the pending connections are what occupies the
        // queue.
        fillers_.push_back(fd);
        int rc = connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
        if (rc == 0) {
            continue;
        }
        if (errno != EINPROGRESS) {
            return;
        }
        pollfd p{fd, POLLOUT, 0};
        // A completed connect makes the socket writable and poll returns 1, so the loop tries
        // another. A result of 0 after 200 ms means the handshake is stuck and the queue is full.
        ready_ = poll(&p, 1, 200) == 0;
    }
}

FullBacklogListener::~FullBacklogListener() {
    for (int fd : fillers_) {
        close(fd);
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
    }
}

} // namespace vdtest
