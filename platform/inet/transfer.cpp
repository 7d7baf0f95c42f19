#include "transfer.h"

#include <wininet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "internal/backend.h"
#include "internal/inet_bridge.h"

namespace vd::inet {

namespace {

constexpr unsigned kDefaultTimeoutMs = 30000;
constexpr unsigned kDefaultTotalMs = 10 * 60 * 1000;
constexpr int kPumpEveryMs = 16; // about the rate the backend presents at
constexpr size_t kCompactAfter = 128 * 1024;
// The most the queue holds: the high water, a block curl hands over below
// it, and the read part not yet compacted away.
constexpr size_t kQueueRoom =
    kQueueHighWater + CURL_MAX_WRITE_SIZE + kCompactAfter;

unsigned EnvMs(const char *name, unsigned fallback,
               unsigned long max = 3600000) {
    const char *v = getenv(name);
    if (!v || !*v) {
        return fallback;
    }
    char *end = nullptr;
    unsigned long ms = strtoul(v, &end, 10);
    if (*end != '\0' || ms == 0 || ms > max) {
        return fallback;
    }
    return static_cast<unsigned>(ms);
}

int MsSince(Clock::time_point t) {
    auto d =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
    return d.count() > INT32_MAX ? INT32_MAX : static_cast<int>(d.count());
}

thread_local Clock::time_point t_lastPump;
// Reads served from the queue since the clock was last looked at: a read
// that does not wait takes well under a microsecond, so looking at the
// clock every 32nd of them still pumps within the same frame, and the
// reads of a fast download do not each pay for a clock.
thread_local unsigned t_readsUnpumped;
constexpr unsigned kReadsPerClock = 32;

bool StartsWithNoCase(const char *s, size_t n, const char *prefix) {
    size_t k = strlen(prefix);
    return n >= k && strncasecmp(s, prefix, k) == 0;
}

} // namespace

Timeouts CurrentTimeouts() {
    return {EnvMs("VELDRUN_INET_CONNECT_TIMEOUT_MS", kDefaultTimeoutMs),
            EnvMs("VELDRUN_INET_IDLE_TIMEOUT_MS", kDefaultTimeoutMs),
            EnvMs("VELDRUN_INET_TOTAL_TIMEOUT_MS", kDefaultTotalMs,
                  24ul * 3600000)};
}

bool ParseLength(std::string_view text, uint64_t &value) {
    bool any = false;
    uint64_t first = 0;
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        std::string_view member = text.substr(
            at, comma == std::string_view::npos ? std::string_view::npos
                                                : comma - at);
        while (!member.empty() &&
               (member.front() == ' ' || member.front() == '\t')) {
            member.remove_prefix(1);
        }
        while (!member.empty() &&
               (member.back() == ' ' || member.back() == '\t')) {
            member.remove_suffix(1);
        }
        if (member.empty()) {
            return false;
        }
        uint64_t v = 0;
        for (char c : member) {
            if (c < '0' || c > '9') {
                return false;
            }
            unsigned d = static_cast<unsigned>(c - '0');
            // As far as curl takes a length: a signed 64-bit size.
            if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) {
                return false;
            }
            v = v * 10 + d;
        }
        if (any && v != first) {
            return false;
        }
        any = true;
        first = v;
        if (comma == std::string_view::npos) {
            break;
        }
        at = comma + 1;
    }
    value = first;
    return true;
}

void PumpIfDue() {
    if (MsSince(t_lastPump) >= kPumpEveryMs) {
        t_lastPump = Clock::now();
        vd::PumpWhileBlocked();
    }
}

bool PollAndPump(CURLM *multi, int waitMs) {
    // A signal or another process's lookup wakes the wait at once.
    std::vector<int> fds = vd::BlockedWaitFds();
    curl_waitfd extra[4] = {};
    unsigned nfds = 0;
    for (int fd : fds) {
        if (nfds < 4) {
            extra[nfds++] = curl_waitfd{fd, CURL_WAIT_POLLIN, 0};
        }
    }
    curl_multi_poll(multi, extra, nfds, waitMs < 1 ? 1 : waitMs, nullptr);
    bool woken = false;
    for (unsigned i = 0; i < nfds; ++i) {
        woken = woken || extra[i].revents != 0;
    }
    if (woken) {
        t_lastPump = Clock::now();
        vd::PumpWhileBlocked();
    } else {
        PumpIfDue();
    }
    return woken;
}

Transfer::Transfer() {
    if (LoadCurl()) {
        multi_ = curl_multi_init();
        easy_ = curl_easy_init();
    }
}

Transfer::~Transfer() {
    if (attached_) {
        curl_multi_remove_handle(multi_, easy_);
    }
    if (easy_) {
        curl_easy_cleanup(easy_);
    }
    if (multi_) {
        curl_multi_cleanup(multi_);
    }
    if (headers_) {
        curl_slist_free_all(headers_);
    }
}

DWORD Transfer::Open(const Request &request) {
    if (!multi_ || !easy_) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (Abandoned()) {
        return ERROR_INTERNET_OPERATION_CANCELLED;
    }
    Timeouts t = CurrentTimeouts();
    idleMs_ = t.idleMs;
    followRedirects_ = request.followRedirects;
    for (const std::string &h : request.headers) {
        curl_slist *l = curl_slist_append(headers_, h.c_str());
        if (!l) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        headers_ = l;
    }

    CURL *e = easy_;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION,
                     request.followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    // Direct access: no proxy, whatever the environment says.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                     static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (!request.agent.empty()) {
        curl_easy_setopt(e, CURLOPT_USERAGENT, request.agent.c_str());
    }
    if (headers_) {
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
    }
    if (request.ignoreCertName) {
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(t.connectMs));
    // The low-speed rule: less than one read's worth in an idle span gives
    // up (curl's check averages over a few seconds, which is all a rule
    // against a trickle needs; the exact idle timer below catches silence).
    long spanS = static_cast<long>((t.idleMs + 999) / 1000);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, spanS);
    curl_easy_setopt(
        e, CURLOPT_LOW_SPEED_LIMIT,
        static_cast<long>((kLowSpeedBytes * 1000ul + t.idleMs - 1) / t.idleMs));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t.totalMs));
    // Certificates are checked against the system's store (libcurl's
    // default); tests trust a CA of their own as well.
    if (const char *ca = getenv("VELDRUN_INET_CA_FILE"); ca && *ca) {
        curl_easy_setopt(e, CURLOPT_CAINFO, ca);
    }
    // The body cap is ours, in the write callback: curl's own limit would
    // refuse a long body at the headers, and does not stop chunked ones.
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::OnPrereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);

    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
    attached_ = true;
    WaitUntil([this] { return headersFinal_; });
    // Headers that are in make a response, even if the body broke off right
    // after them: the reader sees that failure.
    if (headersFinal_) {
        return 0;
    }
    return done_ && error_ ? error_ : ERROR_INTERNET_CONNECTION_ABORTED;
}

DWORD Transfer::Read(uint8_t *out, size_t n, size_t &got) {
    got = 0;
    if (++t_readsUnpumped >= kReadsPerClock) {
        t_readsUnpumped = 0;
        PumpIfDue();
    }
    if (n == 0) {
        return 0;
    }
    if (Abandoned()) {
        return ERROR_INTERNET_OPERATION_CANCELLED;
    }
    if (Queued() < n && !done_) {
        WaitUntil([this, n] { return Queued() >= n || paused_; });
    }
    size_t k = Queued() < n ? Queued() : n;
    if (Abandoned()) {
        return ERROR_INTERNET_OPERATION_CANCELLED;
    }
    if (k == 0) {
        return done_ ? error_ : ERROR_INTERNET_OPERATION_CANCELLED;
    }
    memcpy(out, queue_.data() + head_, k);
    head_ += k;
    got = k;
    if (head_ == queue_.size()) {
        queue_.clear();
        head_ = 0;
    } else if (head_ >= kCompactAfter) {
        queue_.erase(0, head_);
        head_ = 0;
    }
    if (paused_ && Queued() < kQueueHighWater / 2 && attached_) {
        // curl may hand its held block over inside this very call, so the
        // queue must be up to date first.
        paused_ = false;
        lastActivity_ = Clock::now();
        curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    return 0;
}

long Transfer::Status() const {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

bool Transfer::Header(const char *name, size_t index,
                      std::string &value) const {
    curl_header *h = nullptr;
    if (curl_easy_header(easy_, name, index, CURLH_HEADER, -1, &h) !=
            CURLHE_OK ||
        !h || !h->value) {
        return false;
    }
    value = h->value;
    // curl leaves the line's end on an empty value.
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                              value.back() == ' ' || value.back() == '\t')) {
        value.pop_back();
    }
    return true;
}

bool Transfer::Abandoned() const {
    return cancelled_ || vd::EndRequested();
}

void Transfer::Cancel() {
    cancelled_ = true;
    if (multi_) {
        curl_multi_wakeup(multi_);
    }
}

template <class Ready> void Transfer::WaitUntil(Ready ready) {
    // Only time spent waiting here counts as idle: bytes that arrived while
    // the program was busy elsewhere are still in the socket.
    lastActivity_ = Clock::now();
    while (!done_) {
        int running = 0;
        curl_multi_perform(multi_, &running);
        CollectDone();
        if (!done_ && LengthReached()) {
            Abort(0); // the whole body is in; the connection is not kept
        }
        if (done_ || ready()) {
            return;
        }
        if (Abandoned()) {
            Abort(ERROR_INTERNET_OPERATION_CANCELLED);
            return;
        }
        // The idle timer is exact where curl's low-speed check averages.
        int idle = MsSince(lastActivity_);
        if (connected_ && !paused_ && idle >= static_cast<int>(idleMs_)) {
            Abort(ERROR_INTERNET_TIMEOUT);
            return;
        }
        int wait = kPumpEveryMs - MsSince(t_lastPump);
        if (connected_ && !paused_) {
            int left = static_cast<int>(idleMs_) - idle;
            wait = left < wait ? left : wait;
        }
        PollAndPump(multi_, wait);
    }
}

void Transfer::CollectDone() {
    int left = 0;
    while (CURLMsg *m = curl_multi_info_read(multi_, &left)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) {
            Finish(m->data.result);
        }
    }
}

void Transfer::Finish(CURLcode rc) {
    done_ = true;
    error_ = MapError(rc);
    // A body shorter than its Content-Length is broken: never pass it off
    // as whole.
    if (error_ == 0 && length_ >= 0 && length_ > body_) {
        error_ = ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

void Transfer::Abort(DWORD error) {
    if (attached_) {
        curl_multi_remove_handle(multi_, easy_);
        attached_ = false;
    }
    done_ = true;
    error_ = error;
}

DWORD Transfer::MapError(CURLcode rc) const {
    if (cancelled_) {
        return ERROR_INTERNET_OPERATION_CANCELLED;
    }
    switch (rc) {
    case CURLE_OK:
        return 0;
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Our own scheme check passed the first URL, so this is a hop.
        return redirected_ ? ERROR_HTTP_REDIRECT_FAILED
                           : ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
        return redirected_ ? ERROR_HTTP_REDIRECT_FAILED
                           : ERROR_INTERNET_INVALID_URL;
    case CURLE_TOO_MANY_REDIRECTS:
        return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_PEER_FAILED_VERIFICATION: {
        // The chain's verdict, in OpenSSL's codes. A chain that checks out
        // failed on the name: curl's own host check leaves 0 or 1
        // ("unspecified"), OpenSSL's would leave 62.
        long verdict = 0;
        curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &verdict);
        switch (verdict) {
        case 9:  // not yet valid
        case 10: // expired
            return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
        case 0:
        case 1:
        case 62:
            return ERROR_INTERNET_SEC_CERT_CN_INVALID;
        default:
            return ERROR_INTERNET_INVALID_CA;
        }
    }
    case CURLE_OUT_OF_MEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_ABORTED_BY_CALLBACK:
        return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_WRITE_ERROR:
        // Our callbacks stop a transfer for a reason of their own.
        return headerAbort_ ? headerAbort_ : ERROR_INTERNET_CONNECTION_ABORTED;
    default:
        // Partial file, body over the cap, and whatever else breaks a
        // transfer off.
        return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

// The callbacks run inside curl, which is C: a failed allocation in them
// must not unwind through it. It stops the transfer instead, as a failed
// call with ERROR_NOT_ENOUGH_MEMORY.
size_t Transfer::OnHeader(char *data, size_t size, size_t n, void *self) try {
    auto *t = static_cast<Transfer *>(self);
    size_t len = size * n;
    t->lastActivity_ = Clock::now();
    if (t->headersFinal_) {
        return len; // trailers of a chunked body
    }
    size_t k = len;
    while (k > 0 && (data[k - 1] == '\r' || data[k - 1] == '\n')) {
        --k;
    }
    if (StartsWithNoCase(data, k, "HTTP/")) {
        t->blockHasLocation_ = false;
        t->lengthFields_ = 0;
        t->lengthInvalid_ = false;
        // A redirect that curl follows is framed by curl, so that its body
        // is skipped on a kept connection; any other response is framed
        // here (see FrameBody). Either way its Content-Length fields are
        // checked here first (TakeLengthField).
        long code = t->Status();
        curl_easy_setopt(t->easy_, CURLOPT_IGNORE_CONTENT_LENGTH,
                         t->followRedirects_ && code >= 300 && code < 400 ? 0L
                                                                          : 1L);
    } else if (StartsWithNoCase(data, k, "Location:")) {
        t->blockHasLocation_ = true;
    } else if (StartsWithNoCase(data, k, "Content-Length:")) {
        t->TakeLengthField(data, k);
    } else if (k == 0) {
        long code = t->Status();
        if (code >= 100 && code < 200) {
            return len; // an interim response; the real one follows
        }
        const bool followed = t->followRedirects_ && code >= 300 &&
                              code < 400 && t->blockHasLocation_;
        if (t->FramingInvalid()) {
            // No end of this body can be trusted, and nothing after it on
            // the connection: the transfer breaks off here and curl closes
            // the connection. A final response's reader sees the break; a
            // redirect's fails the open.
            t->headersFinal_ = !followed;
            t->headerAbort_ = ERROR_INTERNET_CONNECTION_ABORTED;
            return 0;
        }
        if (followed) {
            // curl follows this one. A name that can only fail is refused
            // here rather than sent to a resolver.
            t->redirected_ = true;
            t->connected_ = false; // the next hop may connect anew
            char *next = nullptr;
            curl_easy_getinfo(t->easy_, CURLINFO_REDIRECT_URL, &next);
            std::string host;
            int port = 0;
            if (next && HostAndPort(next, host, port) &&
                IsReservedInvalidName(host)) {
                t->headerAbort_ = ERROR_INTERNET_NAME_NOT_RESOLVED;
                return 0;
            }
            return len;
        }
        t->headersFinal_ = true;
        t->FrameBody();
    }
    return len;
} catch (...) {
    static_cast<Transfer *>(self)->headerAbort_ = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
}

void Transfer::TakeLengthField(const char *line, size_t n) {
    const size_t name = strlen("Content-Length:");
    uint64_t v = 0;
    if (!ParseLength(std::string_view(line + name, n - name), v) ||
        (lengthFields_ > 0 && v != lengthValue_)) {
        lengthInvalid_ = true;
    }
    lengthValue_ = v;
    ++lengthFields_;
}

bool Transfer::FramingInvalid() const {
    // Without a body, or framed by its chunks (which override a length),
    // the response's length fields frame nothing.
    std::string te;
    const long status = Status();
    const bool chunked = Header("Transfer-Encoding", 0, te) &&
                         te.find("chunked") != std::string::npos;
    return lengthInvalid_ && status != 204 && status != 304 && !chunked;
}

void Transfer::FrameBody() {
    std::string te;
    const long status = Status();
    const bool chunked = Header("Transfer-Encoding", 0, te) &&
                         te.find("chunked") != std::string::npos;
    if (status == 204 || status == 304 || chunked ||
        (followRedirects_ && status >= 300 && status < 400) ||
        lengthFields_ == 0) {
        return; // to the end of the connection, or curl's own framing
    }
    // ParseLength keeps it to INT64_MAX.
    length_ = static_cast<int64_t>(lengthValue_);
}

size_t Transfer::OnWrite(char *data, size_t size, size_t n, void *self) try {
    auto *t = static_cast<Transfer *>(self);
    size_t len = size * n;
    t->headersFinal_ = true; // body bytes come only after the final headers
    if (t->body_ + static_cast<int64_t>(len) > kBodyCap) {
        t->capExceeded_ = true;
        return 0;
    }
    if (t->Queued() >= kQueueHighWater) {
        t->paused_ = true; // curl keeps this block and offers it again
        return CURL_WRITEFUNC_PAUSE;
    }
    size_t take = len;
    if (t->length_ >= 0 && static_cast<int64_t>(take) > t->length_ - t->body_) {
        take = static_cast<size_t>(t->length_ - t->body_); // past the end
    }
    // Past its first block the queue grows once, to the most it holds,
    // rather than doubling through fresh blocks whose pages each fault.
    if (t->body_ > 0 && t->queue_.size() + take > t->queue_.capacity())
        t->queue_.reserve(kQueueRoom);
    t->queue_.append(data, take);
    t->body_ += static_cast<int64_t>(take);
    t->lastActivity_ = Clock::now();
    return len;
} catch (...) {
    static_cast<Transfer *>(self)->headerAbort_ = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
}

int Transfer::OnPrereq(void *self, char *, char *, int, int) {
    auto *t = static_cast<Transfer *>(self);
    t->connected_ = true;
    t->lastActivity_ = Clock::now();
    return CURL_PREREQFUNC_OK;
}

} // namespace vd::inet
