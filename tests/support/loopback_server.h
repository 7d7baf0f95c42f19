// A small scripted HTTP/1.1 server on 127.0.0.1 for tests. It runs on its
// own threads from construction to destruction, answers each exact
// path-and-query with a scripted response (or 404), can misbehave on purpose
// (refuse, reset, stall, trickle, lie about the length) and records every
// request it reads, in order. A connection is closed after one response,
// or held open after it for a while, as a server keeps an HTTP/1.1
// connection for a next request.
#ifndef VELDRUN_TESTS_LOOPBACK_SERVER_H
#define VELDRUN_TESTS_LOOPBACK_SERVER_H

#include <atomic>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vdtest {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Response {
    // How the end of the body is shown to the client.
    enum class Framing {
        Length,  // Content-Length: the body's size, or `contentLength`
        Close,   // no Content-Length: the body ends when the server closes
        Chunked, // Transfer-Encoding: chunked, `chunkSize` bytes a chunk
    };
    // Misbehaviour of the server for this route.
    enum class Fault {
        None,
        Refuse,  // read the request, then close without a byte
        Reset,   // send `faultBytes` body bytes, then reset (RST)
        Close,   // send `faultBytes` body bytes, then close cleanly
        Stall,   // send the headers, wait `stallMs`, then close
        Trickle, // send the body `trickleBytes` at a time, `trickleMs` apart
        StallBefore, // send nothing for `stallMs`, then close
    };

    int status = 200;
    std::string reason; // empty: the usual phrase for the status
    HeaderList headers; // sent as given, after the status line
    std::string body;
    Framing framing = Framing::Length;
    // Sent as the Content-Length text instead of the body's size (a lie, or
    // an absurdly long number).
    std::optional<std::string> contentLength;
    size_t chunkSize = 4096;

    Fault fault = Fault::None;
    size_t faultBytes = 0;
    int stallMs = 2000; // bounded: the server gives up after this
    size_t trickleBytes = 1;
    int trickleMs = 10;
    // Held open after the body (no "Connection: close" sent) until the
    // client closes it or this many ms have passed; 0: closed after the
    // body.
    int keepOpenMs = 0;

    // A 200 with `body` and a Content-Length.
    static Response Ok(std::string body, std::string contentType = "");
    // A redirect to `location` (absolute or relative, any scheme).
    static Response Redirect(std::string location, int status = 302);
};

struct Request {
    std::string method;
    std::string target; // path with query, as sent
    std::string userAgent;
    HeaderList headers; // names as sent
    // The value of the first header named `name` (any case), or "".
    std::string Header(const std::string &name) const;
};

// `n` bytes of a fixed, non-repeating-looking pattern (so a misplaced or
// lost block shows up in a comparison).
std::string PatternBytes(size_t n, unsigned seed = 1);

// A port on 127.0.0.1 that nothing listens on (it was bound and released).
int ClosedPort();

class LoopbackServer {
  public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `target` (which starts with '/').
    std::string Url(const std::string &target = "/") const;

    // Serves `response` for the exact path-and-query `target`.
    void Route(const std::string &target, Response response);

    // Every request read so far, in the order they arrived.
    std::vector<Request> Requests() const;
    size_t RequestCount() const;
    void ClearRequests();
    // For each connection held open after its response, in the order they
    // ended: the ms from the response's last byte to the client's close,
    // or -1 when the client never closed it while it was held.
    std::vector<int> HeldCloses() const;

  private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void AcceptLoop();
    void Serve(int fd);
    std::shared_ptr<const Response> Lookup(const std::string &target) const;

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const Response>> routes_;
    std::vector<Request> requests_;
    std::vector<int> heldCloses_;
    std::list<Connection> connections_; // only the accept thread touches it
    std::thread acceptor_;
};

// A listening socket on 127.0.0.1 whose accept queue is full, so a further
// connect to it never completes (the kernel drops its SYNs) until this is
// destroyed. Nothing leaves the machine.
class FullBacklogListener {
  public:
    FullBacklogListener();
    ~FullBacklogListener();
    FullBacklogListener(const FullBacklogListener &) = delete;
    FullBacklogListener &operator=(const FullBacklogListener &) = delete;
    int Port() const { return port_; }
    // False when the queue could not be seen to be full on this machine.
    bool Ready() const { return ready_; }

  private:
    int listenFd_ = -1;
    int port_ = 0;
    bool ready_ = false;
    std::vector<int> fillers_;
};

} // namespace vdtest

#endif
