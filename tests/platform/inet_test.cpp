// WinINet against a scripted HTTP server on 127.0.0.1: what the program's
// read loop sees for whole bodies, error statuses, redirects and broken
// transfers, the Content-Length query into a byte-counted buffer, and the
// handle table.
#include <gtest/gtest.h>

#include <connmgr.h>
#include <wininet.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "headless/headless.h"
#include "internal/backend.h"
#include "loopback_server.h"
#include "tls_site.h"

namespace hl = vd::headless;
using vdtest::LoopbackServer;
using vdtest::PatternBytes;
using vdtest::Response;

namespace {

constexpr DWORD kChunk = 127; // what the program asks for at each read
// 16 MiB, or 16777216 bytes. ReadAll derives its loop limit from it, and the cap test expects
// delivery of an oversized body to stop at or just below it.
constexpr size_t kCap = 16 * 1024 * 1024;
const WCHAR kAgent[] = u"veldrun browser 1.0";

// Widens each char to one UTF-16 unit without decoding, so the result is right only for ASCII
// input. Text beyond ASCII is written as u"" literals in the tests that need it.
std::u16string U(const std::string &ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Sole owner of one HINTERNET, closed in the destructor; null means there is nothing to close.
// Declaring the moves removes the copies, so two objects cannot both close the same handle.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HINTERNET h) : h_(h) {}
    // The source is nulled so that its destructor skips the close; otherwise the handle would be
    // closed twice.
    Handle(Handle &&o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    // Swapping hands the old handle to the source, whose destructor then closes it. In SetUp the
    // source is a temporary, so whatever session_ held before goes at the end of that statement.
    Handle &operator=(Handle &&o) noexcept {
        std::swap(h_, o.h_);
        return *this;
    }
    ~Handle() {
        if (h_) {
            InternetCloseHandle(h_);
        }
    }
    // Lends the handle without giving up ownership; the caller must not close it.
    HINTERNET get() const { return h_; }
    HINTERNET release() { return std::exchange(h_, nullptr); }
    // Explicit, so it works in conditions and in ASSERT_TRUE(h) but a Handle never turns silently
    // into a number or an argument.
    explicit operator bool() const { return h_ != nullptr; }

  private:
    HINTERNET h_ = nullptr;
};

// What ReadAll saw. A run that finishes normally either sets `ended` or records the error of the
// failed read, not both; `bytes` holds what arrived before that point in either case.
struct Body {
    std::string bytes;
    bool ended = false; // TRUE with 0 bytes was seen
    DWORD error = 0;    // the error of the failed read, if one failed
    // Reads that returned nothing are not counted. For example, 3000 bytes in reads of 127 are 23
    // whole reads and one of 79, so the count is 1.
    int shortReads = 0; // reads of fewer bytes than asked, before the end
};

// The program's loop: reads of `chunk` bytes until TRUE with 0 or FALSE.
Body ReadAll(HINTERNET h, DWORD chunk = kChunk) {
    Body b;
    std::vector<char> buf(chunk + 16, '\x5A');
    // Turns a body that never ends into a test failure instead of a hang. With reads of 127 bytes
    // it allows 33554432 / 127 + 100 = 264308 of them, enough for a body of kCap bytes even if the
    // reads came back only half full.
    size_t bound = 2 * kCap / chunk + 100;
    for (size_t i = 0; i < bound; ++i) {
        // A value no read could leave by accident, so the checks below prove that the call wrote
        // the count itself, on failure as well.
        DWORD got = 12345;
        if (!InternetReadFile(h, buf.data(), chunk, &got)) {
            // Taken before the expectation below, since anything called in between could replace
            // the thread's last error.
            b.error = GetLastError();
            EXPECT_EQ(got, 0u);
            return b;
        }
        EXPECT_LE(got, chunk);
        // TRUE with zero bytes is how WinINet marks the end of the data; FALSE is the other way
        // out and means a broken transfer.
        if (got == 0) {
            b.ended = true;
            return b;
        }
        // The comparison adds 0 or 1. The final read of zero bytes has already returned above, so
        // it does not count as short.
        b.shortReads += got < chunk;
        b.bytes.append(buf.data(), got);
    }
    for (size_t i = chunk; i < buf.size(); ++i) {
        EXPECT_EQ(buf[i], '\x5A') << "written past the buffer";
    }
    ADD_FAILURE() << "the body never ended";
    return b;
}

// The size test comes first, so a part longer than the whole is refused outright. An empty part is
// a prefix of everything, which lets a transfer that failed before its first byte pass.
bool IsPrefix(const std::string &part, const std::string &whole) {
    return part.size() <= whole.size() &&
           whole.compare(0, part.size(), part) == 0;
}

// Gives each test its own scripted server and an open session. Members are destroyed in reverse
// order of declaration, so session_ closes while server_ still exists, and handles local to a test
// body close before both.
class Inet : public ::testing::Test {
  protected:
    // Environment variables last as long as the process, so both limits are written anew for each
    // test. A test that needs other values sets them again before its own open. The total time-out
    // is not reset here, so a test that sets it has to remove it.
    void SetUp() override {
        // Short time-outs keep every failure case quick.
        setenv("VELDRUN_INET_CONNECT_TIMEOUT_MS", "1000", 1);
        setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "400", 1);
        hl::Install();
        session_ = Handle(InternetOpenW(kAgent, INTERNET_OPEN_TYPE_DIRECT,
                                        nullptr, nullptr, 0));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use session_
        // without checking it.
        ASSERT_TRUE(session_);
    }

    // Opens an ASCII URL on the given session, or on session_ when none is given. The handle
    // returned is the caller's to close, and on failure it is null with the reason in
    // GetLastError. Because null selects session_, a null session cannot be tested through this
    // helper.
    HINTERNET Open(const std::string &url, DWORD flags = INTERNET_FLAG_RELOAD,
                   HINTERNET session = nullptr) {
        std::u16string w = U(url);
        return InternetOpenUrlW(session ? session : session_.get(), w.c_str(),
                                nullptr, 0, flags, 0);
    }

    // Adds the number flag to the query, so the value comes back as a DWORD instead of text. A
    // failed query is recorded as a test failure here, so use this only where the number must
    // exist.
    static DWORD QueryNumber(HINTERNET h, DWORD level) {
        DWORD v = 0;
        DWORD len = sizeof v;
        EXPECT_TRUE(HttpQueryInfoW(h, level | HTTP_QUERY_FLAG_NUMBER, &v, &len,
                                   nullptr));
        EXPECT_EQ(len, sizeof v);
        return v;
    }

    // A failure comes back as text, such as "(failed 12150)" for a missing header, so a comparison
    // at the call site prints the error code. The buffer takes 127 characters and the terminator.
    static std::u16string QueryText(HINTERNET h, DWORD level) {
        WCHAR buf[128] = {};
        DWORD len = sizeof buf;
        if (!HttpQueryInfoW(h, level, buf, &len, nullptr)) {
            return u"(failed " + U(std::to_string(GetLastError())) + u")";
        }
        // The length is in bytes and leaves out the terminator: "100000" gives 12, so the text is
        // 6 units long and buf[6] must be the zero.
        EXPECT_EQ(len % 2, 0u);
        EXPECT_EQ(buf[len / 2], 0);
        return std::u16string(buf, len / 2);
    }

    LoopbackServer server_; // outlives every handle below
    Handle session_;
};

TEST_F(Inet, OpenReturnsAtTheHeadersAndAStalledBodyTimesOut) {
    Response r = Response::Ok(PatternBytes(100000));
    r.fault = Response::Fault::Stall; // headers, then silence
    // Longer than the idle limit of 400 ms set in SetUp, so the client's time-out comes before the
    // server moves again.
    r.stallMs = 3000;
    server_.Route("/stall", r);

    Handle h(Open(server_.Url("/stall")));
    ASSERT_TRUE(h) << GetLastError();
    // Both queries are answered while the body is still held back, which shows that the open needs
    // only the headers.
    EXPECT_EQ(QueryNumber(h.get(), HTTP_QUERY_STATUS_CODE), 200u);
    EXPECT_EQ(QueryText(h.get(), HTTP_QUERY_CONTENT_LENGTH), u"100000");

    Body b = ReadAll(h.get());
    EXPECT_FALSE(b.ended);
    EXPECT_EQ(b.error, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    EXPECT_TRUE(b.bytes.empty());
}

TEST_F(Inet, ReadsOfTheProgramsSizeReassembleTheBody) {
    struct Case {
        const char *target;
        Response::Framing framing;
        size_t size;
        bool trickle;
    } cases[] = {
        {"/length", Response::Framing::Length, 1000000, false},
        {"/chunked", Response::Framing::Chunked, 1000000, false},
        {"/close", Response::Framing::Close, 1000000, false},
        {"/trickle", Response::Framing::Length, 3000, true},
        {"/empty", Response::Framing::Length, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        Response r = Response::Ok(PatternBytes(
            c.size, c.framing == Response::Framing::Close ? 2 : 1));
        r.framing = c.framing;
        // Not a multiple of 127: a chunk of 1000 holds 7 whole reads and 111 bytes over, so the
        // eighth read has to take its last 16 bytes from the next chunk. The check on short reads
        // below fails if reads stop at chunk borders.
        r.chunkSize = 1000;
        if (c.trickle) {
            r.fault = Response::Fault::Trickle;
            // The 3000 bytes come in 6 pieces. A piece covers 3 whole reads and leaves 119 bytes,
            // so the fourth read must wait for the next piece instead of returning early.
            r.trickleBytes = 500;
            r.trickleMs = 5;
        }
        server_.Route(c.target, r);
        // Leaves only this case's traffic in the log, so that exactly one request can be demanded
        // below.
        server_.ClearRequests();

        Handle h(Open(server_.Url(c.target)));
        ASSERT_TRUE(h) << GetLastError();
        Body b = ReadAll(h.get());
        EXPECT_TRUE(b.ended) << b.error;
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies on a mismatch, up
        // to a million bytes each.
        EXPECT_TRUE(b.bytes == r.body)
            << b.bytes.size() << " of " << r.body.size();
        // Every read but the last is a whole one.
        EXPECT_LE(b.shortReads, 1);
        // The end stays the end.
        char x;
        // Starts away from zero, so the check shows that a read after the end writes the count
        // again.
        DWORD got = 7;
        EXPECT_TRUE(InternetReadFile(h.get(), &x, 1, &got));
        EXPECT_EQ(got, 0u);

        std::vector<vdtest::Request> seen = server_.Requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].target, c.target);
        EXPECT_EQ(seen[0].userAgent, "veldrun browser 1.0");
    }
}

TEST_F(Inet, UserAgentGoesOutAsGiven) {
    struct Case {
        std::u16string agent;
        std::string sent;
    } cases[] = {
        {u"veldrun browser 1.0", "veldrun browser 1.0"},
        {u"天気/2.0", "\xE5\xA4\xA9\xE6\xB0\x97/2.0"},
        {u"", ""}, // no User-Agent header at all
    };
    server_.Route("/", Response::Ok("x"));
    for (const Case &c : cases) {
        server_.ClearRequests();
        // The agent text belongs to the session, so each case opens a session of its own instead
        // of using session_. It is declared before the request handle and therefore closes after
        // it.
        Handle s(InternetOpenW(c.agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG,
                               nullptr, nullptr, 0));
        ASSERT_TRUE(s);
        Handle h(Open(server_.Url("/"), INTERNET_FLAG_RELOAD, s.get()));
        ASSERT_TRUE(h);
        std::vector<vdtest::Request> seen = server_.Requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].userAgent, c.sent);
        // The recorded agent text alone may not tell a missing header from one with no value, so
        // the header list is searched as well. Header names are compared without regard to case,
        // as HTTP requires.
        bool present = false;
        for (const auto &[name, value] : seen[0].headers) {
            present |= strcasecmp(name.c_str(), "User-Agent") == 0;
        }
        EXPECT_EQ(present, !c.sent.empty());
    }
}

TEST_F(Inet, ContentLengthComesAsTextInAByteCountedBuffer) {
    server_.Route("/img", Response::Ok(PatternBytes(100000)));
    Handle h(Open(server_.Url("/img")));
    ASSERT_TRUE(h);

    // "100000" is 12 bytes; with its terminator it needs 14.
    struct Case {
        DWORD size;
        bool ok;
        DWORD len; // *len afterwards
    } cases[] = {{256, true, 12},
                 {14, true, 12},
                 {13, false, 14},
                 {4, false, 14},
                 {0, false, 14}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // Odd offset: the caller's buffer need not be aligned.
        unsigned char raw[300];
        // A fill pattern that the expected output does not contain, so each byte the call writes
        // can be seen.
        memset(raw, 0xCD, sizeof raw);
        unsigned char *buf = raw + 1;
        DWORD len = c.size;
        // Cleared so that the error checked below can only come from this call, not from the case
        // before it.
        SetLastError(0);
        BOOL ok = HttpQueryInfoW(h.get(), HTTP_QUERY_CONTENT_LENGTH, buf, &len,
                                 nullptr);
        EXPECT_EQ(ok != 0, c.ok);
        EXPECT_EQ(len, c.len);
        // A refused query must leave the buffer alone from its first byte on, with no truncated
        // text. A successful one may write exactly 14 bytes: 12 of text and the two-byte zero.
        size_t untouchedFrom = 0;
        if (c.ok) {
            std::u16string text(6, u'\0');
            // Copied out bytewise, because buf starts at an odd offset and must not be read
            // through a char16_t pointer.
            memcpy(text.data(), buf, 12);
            EXPECT_EQ(text, u"100000");
            EXPECT_EQ(buf[12], 0);
            EXPECT_EQ(buf[13], 0);
            untouchedFrom = 14;
        } else {
            EXPECT_EQ(GetLastError(),
                      static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        }
        // buf starts one byte into raw, so 299 bytes are left behind it. The byte in front of it
        // is checked separately after the loop.
        for (size_t i = untouchedFrom; i < sizeof raw - 1; ++i) {
            ASSERT_EQ(buf[i], 0xCD) << "byte " << i << " written";
        }
        EXPECT_EQ(raw[0], 0xCD);
    }

    // No buffer: a size query.
    DWORD len = 0;
    EXPECT_FALSE(HttpQueryInfoW(h.get(), HTTP_QUERY_CONTENT_LENGTH, nullptr,
                                &len, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(len, 14u);

    EXPECT_EQ(QueryNumber(h.get(), HTTP_QUERY_CONTENT_LENGTH), 100000u);
    EXPECT_EQ(QueryText(h.get(), HTTP_QUERY_STATUS_CODE), u"200");
    // Two bytes are too few for the DWORD a number query writes, so the call must refuse and
    // report the 4 bytes it needs.
    uint16_t small = 0;
    len = sizeof small;
    EXPECT_FALSE(HttpQueryInfoW(
        h.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &small,
        &len, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(len, 4u);

    // The index walks the header's occurrences: there is one.
    WCHAR text[32];
    // Both input and output: 0 asks for the first occurrence, and success moves it on to 1. The
    // second call starts from 1, finds no further Content-Length and fails as header not found.
    DWORD index = 0;
    len = sizeof text;
    EXPECT_TRUE(
        HttpQueryInfoW(h.get(), HTTP_QUERY_CONTENT_LENGTH, text, &len, &index));
    EXPECT_EQ(index, 1u);
    len = sizeof text;
    EXPECT_FALSE(
        HttpQueryInfoW(h.get(), HTTP_QUERY_CONTENT_LENGTH, text, &len, &index));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HTTP_HEADER_NOT_FOUND));
    len = 0;
    // The length pointer is required even when a buffer is given; a null one is refused as an
    // invalid parameter.
    EXPECT_FALSE(HttpQueryInfoW(h.get(), HTTP_QUERY_CONTENT_LENGTH, text,
                                nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Chunked framing and a body ended by closing the connection both carry no length. The query must
// say so without touching the buffer, and the body must still read whole afterwards.
TEST_F(Inet, ABodyWithoutContentLengthHasNoSuchHeader) {
    for (Response::Framing f :
         {Response::Framing::Chunked, Response::Framing::Close}) {
        Response r = Response::Ok(PatternBytes(5000));
        r.framing = f;
        server_.Route("/nolength", r);
        Handle h(Open(server_.Url("/nolength")));
        ASSERT_TRUE(h);
        unsigned char buf[256];
        memset(buf, 0xCD, sizeof buf);
        DWORD len = sizeof buf;
        EXPECT_FALSE(HttpQueryInfoW(h.get(), HTTP_QUERY_CONTENT_LENGTH, buf,
                                    &len, nullptr));
        EXPECT_EQ(GetLastError(),
                  static_cast<DWORD>(ERROR_HTTP_HEADER_NOT_FOUND));
        for (unsigned char c : buf) {
            ASSERT_EQ(c, 0xCD);
        }
        // Reading after the failed query shows that a missing header does not spoil the handle for
        // the transfer itself.
        Body b = ReadAll(h.get());
        EXPECT_TRUE(b.ended);
        EXPECT_TRUE(b.bytes == r.body);
    }
}

// A length of more than 63 bits is never a number: the text query gives it
// as it came (or nothing, when it does not fit), the number query fails,
// and the body is invalid framing.
TEST_F(Inet, AnOverflowingContentLengthNeverOverflows) {
    Response r = Response::Ok("abc");
    r.contentLength = std::string(300, '9');
    server_.Route("/huge", r);
    Handle h(Open(server_.Url("/huge")));
    ASSERT_TRUE(h) << GetLastError();

    unsigned char raw[512];
    memset(raw, 0xCD, sizeof raw);
    DWORD len = 256; // the program's size text
    EXPECT_FALSE(
        HttpQueryInfoW(h.get(), HTTP_QUERY_CONTENT_LENGTH, raw, &len, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(len, 602u);
    for (unsigned char c : raw) {
        ASSERT_EQ(c, 0xCD);
    }
    DWORD number = 0;
    len = sizeof number;
    EXPECT_FALSE(HttpQueryInfoW(
        h.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number,
        &len, nullptr));

    Body b = ReadAll(h.get());
    EXPECT_FALSE(b.ended);
    EXPECT_EQ(b.error, static_cast<DWORD>(ERROR_INTERNET_CONNECTION_ABORTED));
}

// A length is a Content-Length of digits (whitespace around allowed), a
// list of members that all give the same number, or several such fields
// that agree. Anything else is invalid framing: the read fails at once as
// a broken transfer does (12030) and the connection is closed, whether the
// server would close it after the body or keep it for a next request; the
// idle time-out (30 s here) is never waited for. The text query still
// gives the value as it came.
TEST_F(Inet, AContentLengthIsDigitsOrAListOfTheSameAndAnythingElseBreaks) {
    setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "30000", 1);
    const std::string body = PatternBytes(642, 5);
    struct Case {
        const char *what;
        std::vector<std::string> fields; // the Content-Length fields sent
        bool whole;
    } cases[] = {
        {"digits", {"642"}, true},
        {"zero-padded", {"00642"}, true},
        {"whitespace around", {" 642\t"}, true},
        {"a list of the same", {"642, 642"}, true},
        {"a list without spaces", {"642,642,00642"}, true},
        {"two fields that agree", {"642", "642"}, true},
        {"a list and a field that agree", {"642, 642", "642"}, true},
        {"a sign", {"+642"}, false},
        {"hex", {"0x642"}, false},
        {"a list that differs", {"642, 643"}, false},
        {"an empty value", {""}, false},
        {"two fields that differ", {"642", "643"}, false},
        {"negative", {"-5"}, false},
        {"trailing letters", {"642x"}, false},
        {"an empty member", {"642,"}, false},
        {"digits inside", {"6 42"}, false},
        {"more than 63 bits", {std::string(300, '9')}, false},
    };
    for (bool keep : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (keep ? ", kept open" : ", closed after the body"));
            Response r = Response::Ok(body);
            r.framing = Response::Framing::Close;
            for (const std::string &f : c.fields) {
                r.headers.emplace_back("Content-Length", f);
            }
            r.keepOpenMs = keep ? 10000 : 0;
            server_.Route("/length", r);
            const size_t held = server_.HeldCloses().size();
            const auto start = std::chrono::steady_clock::now();
            Handle h(Open(server_.Url("/length")));
            ASSERT_TRUE(h) << GetLastError();
            if (c.fields.size() == 1 && c.fields[0].size() < 100) {
                std::string sent = c.fields[0];
                sent.erase(0, sent.find_first_not_of(" \t"));
                sent.erase(sent.find_last_not_of(" \t") + 1);
                EXPECT_EQ(QueryText(h.get(), HTTP_QUERY_CONTENT_LENGTH),
                          U(sent));
            }
            Body b = ReadAll(h.get());
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
            EXPECT_LT(ms, 1000);
            if (c.whole) {
                EXPECT_TRUE(b.ended);
                EXPECT_EQ(b.error, 0u);
                EXPECT_TRUE(b.bytes == body) << b.bytes.size();
                EXPECT_EQ(QueryNumber(h.get(), HTTP_QUERY_CONTENT_LENGTH),
                          642u);
            } else {
                EXPECT_FALSE(b.ended);
                EXPECT_EQ(b.error, static_cast<DWORD>(
                                       ERROR_INTERNET_CONNECTION_ABORTED));
                EXPECT_TRUE(b.bytes.empty()) << b.bytes.size();
            }
            h = Handle();
            if (keep) {
                // The connection was closed by us, not left to the server.
                for (int i = 0; i < 100 && server_.HeldCloses().size() == held;
                     ++i) {
                    usleep(10000);
                }
                std::vector<int> closes = server_.HeldCloses();
                ASSERT_EQ(closes.size(), held + 1);
                EXPECT_GE(closes.back(), 0);
                EXPECT_LT(closes.back(), 1000);
            }
        }
    }
}

// A redirect with an invalid length fails the open at once: nothing after
// it on that connection can be trusted.
TEST_F(Inet, ARedirectWithAnInvalidContentLengthFailsTheOpen) {
    setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "30000", 1);
    for (const char *length : {"0x5", "5, 6", "+5"}) {
        SCOPED_TRACE(length);
        Response r = Response::Redirect("/there");
        r.contentLength = length;
        r.keepOpenMs = 10000;
        server_.Route("/here", r);
        server_.Route("/there", Response::Ok("there"));
        server_.ClearRequests();
        const auto start = std::chrono::steady_clock::now();
        Handle h(Open(server_.Url("/here")));
        EXPECT_FALSE(h);
        EXPECT_EQ(GetLastError(),
                  static_cast<DWORD>(ERROR_INTERNET_CONNECTION_ABORTED));
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count(),
                  1000);
        EXPECT_EQ(server_.RequestCount(), 1u);
    }
}

// Leading zeros are still a number: a body of that length is whole, a
// shorter one is not; as a number the query gives the value.
TEST_F(Inet, AZeroPaddedContentLengthIsStillANumber) {
    // The padded values show that size is judged by value, not by digit count: 297 zeros and "100"
    // mean 100. INT64_MAX still counts as a length, so three bytes fall short of it and the
    // transfer fails, unlike the 300 nines above, where the close is a normal end. It does not fit
    // a DWORD, so its number query is skipped.
    struct Case {
        const char *what;
        std::string length;
        std::string body;
        bool whole;
        DWORD number; // 0: no number to query
    } cases[] = {
        {"19 digits", "0000000000000011546", PatternBytes(11546, 2), true,
         11546},
        {"300 digits", std::string(297, '0') + "100", PatternBytes(100, 3),
         true, 100},
        {"19 digits, body short", "0000000000000011546", PatternBytes(500, 4),
         false, 11546},
        {"INT64_MAX, body short", "9223372036854775807", "abc", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Response r = Response::Ok(c.body);
        r.contentLength = c.length;
        server_.Route("/padded", r);
        Handle h(Open(server_.Url("/padded")));
        ASSERT_TRUE(h) << GetLastError();
        if (c.number) {
            EXPECT_EQ(QueryNumber(h.get(), HTTP_QUERY_CONTENT_LENGTH),
                      c.number);
        }
        Body b = ReadAll(h.get());
        // With 11546 bytes announced and 500 sent, the server's close comes too early: the reads
        // must end in a failure, not in TRUE with 0 bytes.
        EXPECT_EQ(b.ended, c.whole);
        if (c.whole) {
            EXPECT_EQ(b.bytes, c.body);
        } else {
            EXPECT_EQ(b.error,
                      static_cast<DWORD>(ERROR_INTERNET_CONNECTION_ABORTED));
        }
    }
}

// A status of 404 or 500 is a completed exchange, so the open succeeds. The caller learns of the
// error only by querying the status, and the body reads like any other.
TEST_F(Inet, AnErrorStatusStillGivesItsBody) {
    Response boom = Response::Ok("boom");
    boom.status = 500;
    server_.Route("/boom", boom);
    struct Case {
        const char *target;
        DWORD status;
        const char *body;
    } cases[] = {{"/no/such/page", 404, "not found"}, {"/boom", 500, "boom"}};
    for (const Case &c : cases) {
        Handle h(Open(server_.Url(c.target)));
        ASSERT_TRUE(h) << GetLastError();
        EXPECT_EQ(QueryNumber(h.get(), HTTP_QUERY_STATUS_CODE), c.status);
        Body b = ReadAll(h.get());
        EXPECT_TRUE(b.ended);
        EXPECT_EQ(b.bytes, c.body);
    }
}

TEST_F(Inet, RedirectsAreFollowedUpToFive) {
    server_.Route("/final", Response::Ok("the map"));
    // The limit is on redirects, not requests: five hops mean six requests and still succeed,
    // while the sixth redirect fails the open.
    struct Case {
        int status;
        int hops;
        DWORD error; // 0: the final page arrives
    } cases[] = {{302, 1, 0},
                 {301, 1, 0},
                 {303, 2, 0},
                 {307, 5, 0},
                 {302, 6, ERROR_HTTP_REDIRECT_FAILED}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " x" + std::to_string(c.hops));
        // Status and hop count go into the path, so the chains of different cases do not share
        // routes on the one server.
        std::string prefix = "/r" + std::to_string(c.status) + "_" +
                             std::to_string(c.hops) + "_";
        for (int i = 0; i < c.hops; ++i) {
            // For status 303 with two hops, /r303_2_0 points to the absolute URL of /r303_2_1, and
            // that one to the relative "/final".
            std::string next =
                i + 1 == c.hops ? "/final" : prefix + std::to_string(i + 1);
            // Absolute and relative locations, alternately.
            server_.Route(
                prefix + std::to_string(i),
                Response::Redirect(i % 2 ? next : server_.Url(next), c.status));
        }
        server_.ClearRequests();
        Handle h(Open(server_.Url(prefix + "0")));
        // Past the limit the open itself fails; the caller does not get the last redirect as a
        // response.
        if (c.error) {
            EXPECT_FALSE(h);
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        ASSERT_TRUE(h) << GetLastError();
        // Status and length must describe the final page: 7 is the size of "the map", not of a
        // redirect's own body.
        EXPECT_EQ(QueryNumber(h.get(), HTTP_QUERY_STATUS_CODE), 200u);
        EXPECT_EQ(QueryText(h.get(), HTTP_QUERY_CONTENT_LENGTH), u"7");
        EXPECT_EQ(ReadAll(h.get()).bytes, "the map");
        std::vector<vdtest::Request> seen = server_.Requests();
        // One request for each hop and one for the final page. The loop below checks that the
        // agent text is repeated on each of them.
        ASSERT_EQ(seen.size(), static_cast<size_t>(c.hops + 1));
        EXPECT_EQ(seen.back().target, "/final");
        for (const vdtest::Request &q : seen) {
            EXPECT_EQ(q.userAgent, "veldrun browser 1.0");
        }
    }
}

TEST_F(Inet, BadRedirectsFailTheOpen) {
    int port = vdtest::ClosedPort();
    // A redirect to itself uses up the hop limit. A target with a scheme other than http fails as
    // a redirect error, although opening such a URL directly gives the unrecognized scheme code. A
    // host that does not resolve keeps its own code; names under .invalid are reserved never to
    // resolve.
    struct Case {
        std::string location;
        DWORD error;
    } cases[] = {
        {"/loop", ERROR_HTTP_REDIRECT_FAILED},
        {"file:///weather.gif", ERROR_HTTP_REDIRECT_FAILED},
        {"ftp://127.0.0.1:" + std::to_string(port) + "/x",
         ERROR_HTTP_REDIRECT_FAILED},
        {"http://nohost.invalid/x", ERROR_INTERNET_NAME_NOT_RESOLVED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location);
        // The same path is routed again for each case, so only the Location differs. In the first
        // case that Location is the path itself.
        server_.Route("/loop", Response::Redirect(c.location));
        Handle h(Open(server_.Url("/loop")));
        EXPECT_FALSE(h);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(Inet, WithoutAutoRedirectTheRedirectItselfIsTheResponse) {
    server_.Route("/moved", Response::Redirect("/final"));
    Handle h(Open(server_.Url("/moved"),
                  INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT));
    ASSERT_TRUE(h);
    EXPECT_EQ(QueryNumber(h.get(), HTTP_QUERY_STATUS_CODE), 302u);
    // With redirects left to the caller, the 302 and its own body are delivered. The request count
    // below shows that the target was not fetched behind the caller's back.
    EXPECT_EQ(ReadAll(h.get()).bytes, "moved");
    EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(Inet, OpenFailsWithWinInetsCodes) {
    Response refuse = Response::Ok("x");
    refuse.fault = Response::Fault::Refuse;
    server_.Route("/refuse", refuse);
    Response silent = Response::Ok("x");
    // No headers come within the idle limit of 400 ms, so here the open itself times out, whereas
    // a stall after the headers fails only the read.
    silent.fault = Response::Fault::StallBefore;
    silent.stallMs = 3000;
    server_.Route("/silent", silent);

    std::string here = "127.0.0.1:" + std::to_string(server_.Port());
    std::string closed = "127.0.0.1:" + std::to_string(vdtest::ClosedPort());
    // Malformed URLs and foreign schemes must be refused before anything is sent, which
    // reachesServer checks. An address without a scheme counts as an unrecognized scheme, not as
    // http. The URL with a control character is split into two literals because the compiler would
    // take the "b" as one more hex digit of \x01.
    struct Case {
        std::string url;
        DWORD error;
        bool reachesServer;
    } cases[] = {
        {"ftp://" + here + "/x", ERROR_INTERNET_UNRECOGNIZED_SCHEME, false},
        {"file:///weather.gif", ERROR_INTERNET_UNRECOGNIZED_SCHEME, false},
        {"gopher://" + here + "/", ERROR_INTERNET_UNRECOGNIZED_SCHEME, false},
        {here + "/x", ERROR_INTERNET_UNRECOGNIZED_SCHEME, false},
        {"", ERROR_INTERNET_INVALID_URL, false},
        {"http://", ERROR_INTERNET_INVALID_URL, false},
        {"http:///x", ERROR_INTERNET_INVALID_URL, false},
        {"http://" + here +
             "/a\x01"
             "b",
         ERROR_INTERNET_INVALID_URL, false},
        {"http://nohost.invalid/x", ERROR_INTERNET_NAME_NOT_RESOLVED, false},
        {"http://NoHost.Invalid./", ERROR_INTERNET_NAME_NOT_RESOLVED, false},
        {"http://" + closed + "/", ERROR_INTERNET_CANNOT_CONNECT, false},
        {"http://" + here + "/refuse", ERROR_HTTP_INVALID_SERVER_RESPONSE,
         true},
        {"http://" + here + "/silent", ERROR_INTERNET_TIMEOUT, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        server_.ClearRequests();
        SetLastError(0);
        Handle h(Open(c.url));
        EXPECT_FALSE(h);
        EXPECT_EQ(GetLastError(), c.error);
        // A refused or silent exchange shows one request, so the failure is not hidden behind a
        // second try.
        EXPECT_EQ(server_.RequestCount(), c.reachesServer ? 1u : 0u);
    }
}

TEST_F(Inet, AConnectThatNeverCompletesTimesOut) {
    vdtest::FullBacklogListener listener;
    // Whether a connect can be left hanging depends on the system the test runs on, so the case is
    // skipped where it cannot be set up.
    if (!listener.Ready()) {
        GTEST_SKIP() << "no loopback listener with a full queue here";
    }
    // Replaces the 1000 ms from SetUp for the open below.
    setenv("VELDRUN_INET_CONNECT_TIMEOUT_MS", "300", 1);
    Handle h(Open("http://127.0.0.1:" + std::to_string(listener.Port()) + "/"));
    EXPECT_FALSE(h);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
}

TEST_F(Inet, TheUrlIsTrimmedAndEscaped) {
    // The route is in escaped form: the space becomes %20 and デ becomes its three UTF-8 bytes E3
    // 83 87. The tests' server answers an unknown path with "not found", so getting "escaped" back
    // proves that the request went out in this form.
    server_.Route("/a%20b?q=%E3%83%87", Response::Ok("escaped"));
    std::u16string port = U(std::to_string(server_.Port()));
    // The first URL has blanks around it, including a tab at the end; the second has its scheme in
    // capitals. Both must lead to the same request.
    std::u16string urls[] = {
        u"  http://127.0.0.1:" + port + u"/a b?q=デ \t",
        u"HTTP://127.0.0.1:" + port + u"/a b?q=デ",
    };
    for (const std::u16string &url : urls) {
        // Called directly because the Open helper widens byte by byte and could not carry デ.
        Handle h(InternetOpenUrlW(session_.get(), url.c_str(), nullptr, 0,
                                  INTERNET_FLAG_RELOAD, 0));
        ASSERT_TRUE(h) << GetLastError();
        EXPECT_EQ(ReadAll(h.get()).bytes, "escaped");
    }
}

TEST_F(Inet, BrokenBodiesEndInAFailedRead) {
    std::string body = PatternBytes(100000);
    // A reset has a code of its own; the other ways of ending early share one. In the "lying
    // length" case the server sends all 100000 bytes without a fault, and only the announced
    // 200000 makes that a broken transfer.
    struct Case {
        const char *name;
        Response::Framing framing;
        Response::Fault fault;
        const char *contentLength;
        DWORD error;
    } cases[] = {
        {"reset", Response::Framing::Length, Response::Fault::Reset, nullptr,
         ERROR_INTERNET_CONNECTION_RESET},
        {"closed early", Response::Framing::Length, Response::Fault::Close,
         nullptr, ERROR_INTERNET_CONNECTION_ABORTED},
        {"chunks cut short", Response::Framing::Chunked, Response::Fault::Close,
         nullptr, ERROR_INTERNET_CONNECTION_ABORTED},
        {"lying length", Response::Framing::Length, Response::Fault::None,
         "200000", ERROR_INTERNET_CONNECTION_ABORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Response r = Response::Ok(body);
        r.framing = c.framing;
        r.fault = c.fault;
        r.faultBytes = 5000;
        if (c.contentLength) {
            r.contentLength = c.contentLength;
        }
        server_.Route("/broken", r);
        Handle h(Open(server_.Url("/broken")));
        ASSERT_TRUE(h) << GetLastError();
        Body b = ReadAll(h.get());
        EXPECT_FALSE(b.ended);
        EXPECT_EQ(b.error, c.error);
        // How much arrives before the break is left open, but what was delivered must be the true
        // start of the body.
        EXPECT_TRUE(IsPrefix(b.bytes, body)) << b.bytes.size();
        // A failed transfer stays failed; it never turns into an end.
        char x;
        DWORD got = 7;
        EXPECT_FALSE(InternetReadFile(h.get(), &x, 1, &got));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(got, 0u);
    }
}

// The process's peak resident memory, which Linux gives in kilobytes. It never goes down, so the
// difference between two calls shows how far a new peak rose, even if the memory was freed again
// in between.
long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

TEST_F(Inet, ABodyBeyondTheCapFailsWithBoundedMemory) {
    // 20 MiB, 4 MiB over the cap. The two framings cover a body whose size is announced up front
    // and one whose size shows only as it arrives.
    std::string body = PatternBytes(20 * 1024 * 1024);
    for (Response::Framing f :
         {Response::Framing::Length, Response::Framing::Close}) {
        Response r = Response::Ok(body);
        r.framing = f;
        server_.Route("/big", r);
        // Taken once the body and its Response exist, so building them does not count as growth of
        // the transfer.
        long before = PeakRssKb();
        Handle h(Open(server_.Url("/big")));
        ASSERT_TRUE(h) << GetLastError();
        // Compared as it comes, not kept, and asked for in reads as large
        // as the cap: only what the layer holds can make memory grow.
        std::unique_ptr<char[]> buf(new char[kCap]); // pages stay untouched
        size_t total = 0;
        bool same = true;
        DWORD got = 0;
        BOOL ok = TRUE;
        // The limit on the number of reads only guards against a loop without end; a failed read
        // or an end normally stops it.
        for (size_t i = 0; i < kCap && ok; ++i) {
            ok = InternetReadFile(h.get(), buf.get(), kCap, &got);
            if (!ok || got == 0) {
                break;
            }
            // Once false it stays false. The size is tested before memcmp, so too many bytes count
            // as a mismatch instead of being compared past the end of body.
            same = same && total + got <= body.size() &&
                   memcmp(buf.get(), body.data() + total, got) == 0;
            total += got;
        }
        EXPECT_FALSE(ok);
        // Going over the cap looks to the caller like a broken connection, so a cut-off body is
        // not mistaken for a whole one.
        EXPECT_EQ(GetLastError(),
                  static_cast<DWORD>(ERROR_INTERNET_CONNECTION_ABORTED));
        EXPECT_TRUE(same);
        EXPECT_LE(total, kCap);
        // Together with the check above, delivery must stop between 15 and 16 MiB: data below the
        // cap may not be thrown away in bulk.
        EXPECT_GT(total, kCap - 1024 * 1024);
        long grownKb = PeakRssKb() - before;
        // Half the cap, so a layer that kept the whole body before handing it out would fail here.
        EXPECT_LT(grownKb, 8 * 1024);
    }
}

TEST_F(Inet, ClosingWithUnreadDataIsClean) {
    server_.Route("/big", Response::Ok(PatternBytes(1000000)));
    // A raw handle, because the test checks the result of the close itself; a Handle would close
    // it again at the end of the scope.
    HINTERNET h = Open(server_.Url("/big"));
    ASSERT_NE(h, nullptr);
    char buf[1000];
    DWORD got = 0;
    ASSERT_TRUE(InternetReadFile(h, buf, sizeof buf, &got));
    EXPECT_TRUE(InternetCloseHandle(h));
    // The handle is gone for good.
    EXPECT_FALSE(InternetReadFile(h, buf, sizeof buf, &got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(InternetCloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // Closing the session closes what is still open on it.
    HINTERNET s =
        InternetOpenW(kAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET r = Open(server_.Url("/big"), INTERNET_FLAG_RELOAD, s);
    ASSERT_NE(r, nullptr);
    // From here on r is closed too, although nobody closed it by name. Reading from it and closing
    // it must both fail as for a handle that does not exist.
    EXPECT_TRUE(InternetCloseHandle(s));
    EXPECT_FALSE(InternetReadFile(r, buf, sizeof buf, &got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(InternetCloseHandle(r));

    EXPECT_FALSE(InternetCloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Inet, HandlesOfTheWrongKindAreRefused) {
    server_.Route("/", Response::Ok("x"));
    Handle h(Open(server_.Url("/")));
    ASSERT_TRUE(h);
    char buf[16];
    DWORD got = 5;
    // A session is a live handle of the wrong kind, which has a code different from that of a dead
    // or null handle. The byte count is still set to 0.
    EXPECT_FALSE(InternetReadFile(session_.get(), buf, sizeof buf, &got));
    EXPECT_EQ(GetLastError(),
              static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
    EXPECT_EQ(got, 0u);
    DWORD len = sizeof buf;
    EXPECT_FALSE(HttpQueryInfoW(session_.get(), HTTP_QUERY_STATUS_CODE, buf,
                                &len, nullptr));
    EXPECT_EQ(GetLastError(),
              static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
    // The mistake the other way round: a request handle passed where a session is needed.
    EXPECT_FALSE(Open(server_.Url("/"), 0, h.get()));
    EXPECT_EQ(GetLastError(),
              static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
    std::u16string url = U(server_.Url("/"));
    // Called directly because Open would replace the null session with session_.
    EXPECT_FALSE(InternetOpenUrlW(nullptr, url.c_str(), nullptr, 0, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The count is the only way to tell data from the end, so a read without a place for it is
    // refused.
    EXPECT_FALSE(InternetReadFile(h.get(), buf, sizeof buf, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Asynchronous sessions and named proxies are refused when the session is opened, so a caller
    // finds out before any request.
    EXPECT_FALSE(InternetOpenW(kAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr,
                               nullptr, INTERNET_FLAG_ASYNC));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(InternetOpenW(kAgent, INTERNET_OPEN_TYPE_PROXY, u"proxy:80",
                               nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// libcurl is loaded at the first network call; when it cannot be (missing,
// or a library without its functions), the calls fail, they do not crash.
class InetWithoutLibcurl : public testing::TestWithParam<const char *> {};

TEST_P(InetWithoutLibcurl, EveryNetworkCallFails) {
    // Has to be set before this process makes its first network call, because that is when the
    // library is chosen.
    ASSERT_EQ(setenv("VELDRUN_INET_LIBCURL", GetParam(), 1), 0);
    // The second round checks that a failed load leaves nothing half set up: the next call must
    // fail in the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SetLastError(0);
        EXPECT_EQ(InternetOpenW(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr,
                                nullptr, 0),
                  nullptr);
        EXPECT_EQ(GetLastError(),
                  static_cast<DWORD>(ERROR_INTERNET_INTERNAL_ERROR));
        // The connection manager cannot read the URL without it either.
        GUID guid{};
        EXPECT_EQ(ConnMgrMapURL(u"http://127.0.0.1:8080/", &guid, nullptr),
                  E_FAIL);
    }
}

// The first name stands for a library that is missing. The second is zlib, a real library that can
// be loaded but has none of the libcurl functions.
INSTANTIATE_TEST_SUITE_P(Libraries, InetWithoutLibcurl,
                         testing::Values("libveldrun-none.so.4", "libz.so.1"));

// A backend that only counts what the platform asks of it.
class CountingBackend : public vd::Backend {
  public:
    const char *Name() const override { return "counting"; }
    // Uses the steady clock, so a change of the system time cannot disturb waits measured with it.
    uint64_t NowMs() override {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    void Wait(uint64_t, const std::vector<int> &,
              std::vector<vd::InputEvent> &) override {}
    void Poll(std::vector<vd::InputEvent> &) override { ++polls; }
    void Present(const vd::Framebuffer &, const vd::Overlay *, bool) override {}
    int polls = 0;
};

// A plain TEST, because the fixture's SetUp would call hl::Install while this test hands its own
// backend to the platform.
TEST(InetWhileBlocked, TheDesktopIsServedWhileACallWaits) {
    if (vd::CurrentBackend()) {
        GTEST_SKIP() << "needs a process of its own (ctest gives one)";
    }
    // Static, so the pointer given to InitPlatform stays valid after the test returns.
    static CountingBackend backend;
    vd::InitPlatform(&backend);
    setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "500", 1);
    setenv("VELDRUN_INET_CONNECT_TIMEOUT_MS", "500", 1);
    LoopbackServer server;
    Response r = Response::Ok("late");
    r.fault = Response::Fault::Stall;
    r.stallMs = 3000;
    server.Route("/stall", r);
    vdtest::FullBacklogListener jammed;
    std::u16string jammedUrl =
        U("http://127.0.0.1:" + std::to_string(jammed.Port()) + "/");
    Handle s(
        InternetOpenW(kAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    std::u16string url = U(server.Url("/stall"));
    Handle h(InternetOpenUrlW(s.get(), url.c_str(), nullptr, 0, 0, 0));
    ASSERT_TRUE(h);

    // Each call blocks for about the 500 ms limits set above. The lambdas capture by reference, so
    // they have to run while the handles and the URL above are alive.
    struct Case {
        const char *name;
        bool needsJammed;
        std::function<void()> call;
    } cases[] = {
        {"a read of a stalled body", false,
         [&] {
             char buf[kChunk];
             DWORD got = 0;
             EXPECT_FALSE(InternetReadFile(h.get(), buf, kChunk, &got));
             EXPECT_EQ(GetLastError(),
                       static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
         }},
        {"an open whose connect never completes", true,
         [&] {
             EXPECT_FALSE(InternetOpenUrlW(s.get(), jammedUrl.c_str(), nullptr,
                                           0, 0, 0));
         }},
        {"the connection manager's connect", true,
         [&] {
             CONNMGR_CONNECTIONINFO info;
             // Cleared first, so the fields not set here are zero. cbSize gives the structure's
             // size, and dwParams says that the destination network GUID is the field filled in.
             memset(&info, 0, sizeof info);
             info.cbSize = sizeof info;
             info.dwParams = CONNMGR_PARAM_GUIDDESTNET;
             ASSERT_EQ(
                 ConnMgrMapURL(jammedUrl.c_str(), &info.guidDestNet, nullptr),
                 S_OK);
             HANDLE c = nullptr;
             DWORD status = 0;
             EXPECT_EQ(ConnMgrEstablishConnectionSync(&info, &c, 500, &status),
                       E_FAIL);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsJammed && !jammed.Ready()) {
            continue; // no loopback listener with a full queue here
        }
        // Counted from here, so polls made while opening the handle or in earlier cases do not
        // help this one pass.
        int before = backend.polls;
        c.call();
        // Half a second blocked: the desktop's events were read many times
        // over, not once at the end.
        EXPECT_GE(backend.polls - before, 5);
    }
}

TEST_F(Inet, ClosingFromAnotherThreadCancelsABlockedRead) {
    // Far beyond the 100 ms after which the handle is closed, so the idle time-out cannot be what
    // ends the read.
    setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "20000", 1);
    Response r = Response::Ok("late");
    r.fault = Response::Fault::Stall;
    r.stallMs = 3000;
    server_.Route("/stall", r);
    // Kept raw because the other thread closes it; an owning Handle would close it a second time.
    HINTERNET h = Open(server_.Url("/stall"));
    ASSERT_NE(h, nullptr);
    std::thread closer([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(InternetCloseHandle(h));
    });
    char buf[kChunk];
    DWORD got = 7;
    EXPECT_FALSE(InternetReadFile(h, buf, kChunk, &got));
    // The read was already waiting when its handle went away, so it reports a cancelled operation.
    // A read started after the close gets the invalid handle code instead.
    EXPECT_EQ(GetLastError(),
              static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
    EXPECT_EQ(got, 0u);
    // Needed on the way out: destroying a std::thread that is still joinable ends the program.
    closer.join();
}

// A signal while a read waits on a body that trickles: the read fails at
// once as a broken transfer, and the requests after it fail at once too.
TEST_F(Inet, ASignalAbandonsABlockedReadAndEveryLaterCall) {
    // With 30 seconds of idle time allowed, only the signal can end the read within the time
    // checked below.
    setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "30000", 1);
    Response r = Response::Ok(PatternBytes(100, 5));
    r.fault = Response::Fault::Trickle;
    r.trickleMs = 1000;
    server_.Route("/drip", r);
    server_.Route("/whole", Response::Ok("whole"));
    Handle h(Open(server_.Url("/drip")));
    ASSERT_TRUE(h);
    const auto start = std::chrono::steady_clock::now();
    std::thread signaller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Sent to the test's own process. The default action of SIGTERM would end it, so getting
        // to the checks below also requires a handler to be in place.
        kill(getpid(), SIGTERM);
    });
    char buf[kChunk];
    DWORD got = 7;
    EXPECT_FALSE(InternetReadFile(h.get(), buf, kChunk, &got));
    EXPECT_EQ(GetLastError(),
              static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
    EXPECT_EQ(got, 0u);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    signaller.join();
    // The signal is sent about 300 ms after the start, which leaves one second for the read to
    // return.
    EXPECT_LT(ms, 1300);
    // Taken after the interrupted read, so the comparison below shows whether the next open sent
    // anything to the server.
    const size_t asked = server_.RequestCount();
    EXPECT_EQ(Open(server_.Url("/whole")), nullptr);
    EXPECT_EQ(GetLastError(),
              static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
    EXPECT_EQ(server_.RequestCount(), asked) << "a request went out";
}

// The low-speed rule and the total deadline, at the level of the reads: a
// trickle under one read's worth per idle span is given up; a transfer just
// above it runs until the total deadline, and is whole without one.
TEST_F(Inet, TooSlowIsGivenUpAndTheTotalDeadlineHolds) {
    setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "1000", 1);
    // The idle span is 1000 ms. 20 bytes every 250 ms make 80 per span, under a read of 127, so
    // that transfer is given up. 40 bytes every 200 ms make 200 per span, which is enough: 800
    // bytes take 20 pieces, or about 4 seconds, inside the 3000 to 8000 ms window. With a total
    // limit of 1500 ms the same transfer is cut off on the way.
    struct Case {
        const char *what;
        size_t bytes;
        int everyMs;
        size_t size;
        const char *totalMs; // nullptr: the default
        DWORD error;         // 0: whole
        long minMs, maxMs;
    } cases[] = {
        {"under the rule", 20, 250, 2000, nullptr, ERROR_INTERNET_TIMEOUT, 900,
         6000},
        {"above the rule", 40, 200, 800, nullptr, 0, 3000, 8000},
        {"above the rule, past the deadline", 40, 200, 800, "1500",
         ERROR_INTERNET_TIMEOUT, 1400, 3000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set or removed for each case, so a limit from one case cannot reach the next.
        if (c.totalMs) {
            setenv("VELDRUN_INET_TOTAL_TIMEOUT_MS", c.totalMs, 1);
        } else {
            unsetenv("VELDRUN_INET_TOTAL_TIMEOUT_MS");
        }
        Response r = Response::Ok(PatternBytes(c.size, 6));
        r.fault = Response::Fault::Trickle;
        r.trickleBytes = c.bytes;
        r.trickleMs = c.everyMs;
        server_.Route("/slow", r);
        const auto start = std::chrono::steady_clock::now();
        Handle h(Open(server_.Url("/slow")));
        Body b;
        // The limit may be hit during the open or during the reads. Either way the code ends up in
        // b.error, so the checks below cover both.
        if (h) {
            b = ReadAll(h.get());
        } else {
            b.error = GetLastError();
        }
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start)
                .count());
        EXPECT_EQ(b.error, c.error);
        EXPECT_EQ(b.ended, c.error == 0);
        // The lower limit catches a transfer given up too early, the upper one a time-out that
        // comes late or not at all.
        EXPECT_GE(ms, c.minMs);
        EXPECT_LT(ms, c.maxMs);
    }
    // SetUp does not touch this variable, so a value left behind would also limit later tests in
    // the same process.
    unsetenv("VELDRUN_INET_TOTAL_TIMEOUT_MS");
}

// https: certificates are checked. The test's own CA is trusted through
// VELDRUN_INET_CA_FILE (besides the system's store); an untrusted CA, an
// expired certificate and one for another host each fail the open, each
// with its own code, and nothing is read.
TEST_F(Inet, HttpsCertificatesAreChecked) {
    vdtest::TlsSite site;
    ASSERT_TRUE(site.Ready()) << site.Error();
    site.Put("/map.gif", "GIF89a-bytes");
    using C = vdtest::TlsSite::Cert;
    // The first two cases use the same certificate and differ only in whether the test's CA file
    // is named, so the second shows that trust comes from that variable. The last two keep the CA
    // trusted, so only the date or the host name can make them fail.
    struct Case {
        const char *what;
        C cert;
        bool trustTestCa;
        DWORD error; // 0: opens and reads whole
    } cases[] = {
        {"a good certificate", C::Good, true, 0},
        {"a good certificate of a CA the system does not know", C::Good, false,
         ERROR_INTERNET_INVALID_CA},
        {"an untrusted CA", C::UntrustedCa, true, ERROR_INTERNET_INVALID_CA},
        {"an expired certificate", C::Expired, true,
         ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {"a certificate for another host", C::OtherHost, true,
         ERROR_INTERNET_SEC_CERT_CN_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The site is started again for each certificate and gives the base URL to use. The file
        // name is appended to it directly, so the base has to end in a slash.
        const std::string base = site.Start(c.cert);
        ASSERT_FALSE(base.empty()) << site.Error();
        if (c.trustTestCa) {
            setenv("VELDRUN_INET_CA_FILE", site.CaFile().c_str(), 1);
        } else {
            unsetenv("VELDRUN_INET_CA_FILE");
        }
        Handle h(Open(base + "map.gif"));
        if (c.error) {
            EXPECT_FALSE(h);
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        ASSERT_TRUE(h) << GetLastError();
        Body b = ReadAll(h.get());
        EXPECT_TRUE(b.ended);
        EXPECT_EQ(b.bytes, "GIF89a-bytes");
    }
    // SetUp does not reset this one either; without this, later tests in the process would go on
    // trusting the test's CA.
    unsetenv("VELDRUN_INET_CA_FILE");
}

} // namespace
