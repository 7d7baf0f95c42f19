// One HTTP request on libcurl, driven from the caller's thread through a
// private multi handle. The body flows through a bounded queue: curl is
// paused when the reader falls behind, so memory stays small whatever the
// body's size.
#ifndef VELDRUN_INET_TRANSFER_H
#define VELDRUN_INET_TRANSFER_H

#include <windows.h>

#include "curl_api.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vd::inet {

using Clock = std::chrono::steady_clock;

// Bytes held for the reader before curl is paused.
constexpr size_t kQueueHighWater = 256 * 1024;
// Largest body we accept: far above any page or map, far below what would
// hurt the machine.
constexpr int64_t kBodyCap = 16 * 1024 * 1024;

// The smallest read the program makes: a transfer that brings less than
// this in an idle time-out's span is too slow to ever finish.
constexpr unsigned kLowSpeedBytes = 127;

struct Timeouts {
    unsigned connectMs; // name resolution and connect, per connection
    unsigned idleMs;    // no byte received while we wait for one; also the
                        // span of the low-speed rule
    unsigned totalMs;   // the whole request, from open to the last byte
};
// Connect and idle 30 s, total 10 minutes; VELDRUN_INET_CONNECT_TIMEOUT_MS,
// VELDRUN_INET_IDLE_TIMEOUT_MS and VELDRUN_INET_TOTAL_TIMEOUT_MS override
// them (read at every open).
Timeouts CurrentTimeouts();

// A Content-Length field's value as a number: decimal digits (leading
// zeros allowed) with optional whitespace around, or a comma-separated list
// of such members that all give the same number, at most INT64_MAX as curl
// takes it. False for anything else (a sign, hex, an empty member, members
// that differ, an overflow): such a length is invalid framing.
bool ParseLength(std::string_view text, uint64_t &value);

struct Request {
    std::string url; // UTF-8, escaped, scheme already checked
    std::string agent;
    std::vector<std::string> headers; // extra request headers
    bool followRedirects = true;
    bool ignoreCertName = false;
};

// Lets the backend read the desktop's events and show pending drawing, at
// most about every 16 ms however often it is called.
void PumpIfDue();
// Waits up to `waitMs` (at least 1) for `multi`'s sockets, a signal or
// another process's lookup; when one of the latter woke it, the backend is
// pumped at once, otherwise as PumpIfDue does. True when it was woken so.
bool PollAndPump(CURLM *multi, int waitMs);

class Transfer {
  public:
    Transfer();
    ~Transfer();
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    // Sends the request and blocks until the final response headers are in
    // (after redirects). 0, or the WinINet error code.
    DWORD Open(const Request &request);
    // Blocks until `n` bytes are ready or the body ends, then hands out at
    // most `n`. 0 with got == 0 is the end; otherwise a WinINet error code,
    // reported only once every byte received before it was handed out.
    DWORD Read(uint8_t *out, size_t n, size_t &got);
    // The final response's status code.
    long Status() const;
    // The `index`th value of header `name` in the final response; false
    // when there is none.
    bool Header(const char *name, size_t index, std::string &value) const;
    // Ends a blocking call on another thread (it fails with 12017).
    void Cancel();
    // Fails at once from now on: the program is ending.
    bool Abandoned() const;

  private:
    static size_t OnHeader(char *data, size_t size, size_t n, void *self);
    void TakeLengthField(const char *line, size_t n);
    bool FramingInvalid() const; // at the end of a response's headers
    void FrameBody();            // at the final headers: where the body ends
    static size_t OnWrite(char *data, size_t size, size_t n, void *self);
    static int OnPrereq(void *self, char *, char *, int, int);

    size_t Queued() const { return queue_.size() - head_; }
    // Drives curl until `ready()` holds or the transfer ends.
    template <class Ready> void WaitUntil(Ready ready);
    void CollectDone();
    void Finish(CURLcode rc);
    void Abort(DWORD error);
    DWORD MapError(CURLcode rc) const;

    CURLM *multi_ = nullptr;
    CURL *easy_ = nullptr;
    curl_slist *headers_ = nullptr;
    bool attached_ = false; // easy_ is in multi_

    std::string queue_; // body bytes from head_ on are unread
    size_t head_ = 0;
    bool paused_ = false;
    int64_t body_ = 0; // body bytes accepted from curl
    bool capExceeded_ = false;

    bool followRedirects_ = true;
    bool blockHasLocation_ = false;
    bool redirected_ = false;
    bool headersFinal_ = false;
    // The Content-Length fields of the response whose headers come in:
    // how many, the number they agree on, and whether any was invalid or
    // two differed.
    unsigned lengthFields_ = 0;
    uint64_t lengthValue_ = 0;
    bool lengthInvalid_ = false;
    // The final response's length as we read it, -1 for none: curl's own
    // reading of Content-Length takes "+642" or "0x642" as numbers, and the
    // last of two differing fields.
    int64_t length_ = -1;
    bool LengthReached() const { return length_ >= 0 && body_ >= length_; }
    bool connected_ = false; // a connection is up: the idle timer runs
    DWORD headerAbort_ = 0;  // why a callback of ours stopped the transfer
    Clock::time_point lastActivity_;
    unsigned idleMs_ = 30000;

    bool done_ = false;
    DWORD error_ = 0; // once done_: 0 for a whole body, else why not
    std::atomic<bool> cancelled_{false};
};

} // namespace vd::inet

#endif
