// The connection manager's stand-in: the URL mapping, and a synchronous
// connect whose status says whether the mapped host really took a TCP
// connection. Everything stays on 127.0.0.1.
#include <gtest/gtest.h>

#include <connmgr.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "headless/headless.h"
#include "loopback_server.h"

namespace hl = vd::headless;

namespace {

// The destination network that http and https URLs map to. TheRecordIsChecked also puts it into a
// record directly, so those cases don't go through ConnMgrMapURL.
const GUID kInternet = {0x436EF144,
                        0xB4FB,
                        0x4863,
                        {0xA0, 0x41, 0x8F, 0x90, 0x5A, 0x62, 0xC5, 0x72}};

// Widens byte by byte, which is right for ASCII alone: 'h' (0x68) becomes 0x0068, while a
// multi-byte UTF-8 character would split into several wrong units.
std::u16string U(const std::string &ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// What one connect left behind. A non-null connection belongs to the caller, who hands it to
// ConnMgrReleaseConnection.
struct Outcome {
    HRESULT hr;
    DWORD status;
    HANDLE connection;
};

class ConnMgr : public ::testing::Test {
  protected:
    void SetUp() override { hl::Install(); }

    // The record as the program fills it.
    static CONNMGR_CONNECTIONINFO Record() {
        CONNMGR_CONNECTIONINFO info;
        // Clears the fields not set below, bDisabled among them; stack garbage there could turn
        // the request into a disabled one.
        memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        info.dwParams = CONNMGR_PARAM_GUIDDESTNET;
        info.dwFlags = CONNMGR_FLAG_PROXY_HTTP;
        info.dwPriority = CONNMGR_PRIORITY_USERINTERACTIVE;
        return info;
    }

    // Maps `url` into a fresh record, then connects with it.
    static Outcome Connect(const std::string &url, DWORD timeoutMs = 3000) {
        CONNMGR_CONNECTIONINFO info = Record();
        std::u16string w = U(url);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // don't compile in a function that returns an Outcome. A failed mapping is recorded and
        // the connect still goes ahead.
        EXPECT_EQ(ConnMgrMapURL(w.c_str(), &info.guidDestNet, nullptr), S_OK);
        // The starting status and handle are values the tests don't expect, so an output the call
        // leaves unwritten shows up: on failure the handle must change from 1 to null.
        Outcome o{S_OK, 0xDEAD, reinterpret_cast<HANDLE>(1)};
        o.hr = ConnMgrEstablishConnectionSync(&info, &o.connection, timeoutMs,
                                              &o.status);
        return o;
    }
};

TEST_F(ConnMgr, AnyHttpUrlMapsToTheInternet) {
    const char *urls[] = {
        "http://127.0.0.1/",
        "https://example.invalid:8443/x",
        "HTTP://127.0.0.1:8080/obs.html?area=1?957", // the mapping text form
        "http://[::1]:81",
    };
    for (const char *url : urls) {
        SCOPED_TRACE(url);
        GUID g;
        memset(&g, 0, sizeof g);
        // The index says where the search starts and comes back as the next start. From 0 the
        // first call finds the mapping and leaves 1; the second call starts at 1 and finds
        // nothing.
        DWORD index = 0;
        std::u16string w = U(url);
        EXPECT_EQ(ConnMgrMapURL(w.c_str(), &g, &index), S_OK);
        EXPECT_EQ(memcmp(&g, &kInternet, sizeof g), 0);
        EXPECT_EQ(index, 1u);
        // There is no second mapping.
        EXPECT_EQ(ConnMgrMapURL(w.c_str(), &g, &index), E_FAIL);
    }
}

TEST_F(ConnMgr, UnusableUrlsDoNotMap) {
    // In turn: nothing at all, no scheme, an address without a scheme, a scheme other than http or
    // https, no host, and a port above 65535.
    const char *urls[] = {"",
                          "nohost",
                          "127.0.0.1:80/x",
                          "ftp://127.0.0.1/",
                          "http://",
                          "http://127.0.0.1:99999/"};
    for (const char *url : urls) {
        SCOPED_TRACE(url);
        GUID g;
        // A failed mapping must leave the GUID alone. Its bytes start as 0xEE, so the loop below
        // catches even a partial write.
        memset(&g, 0xEE, sizeof g);
        std::u16string w = U(url);
        EXPECT_EQ(ConnMgrMapURL(w.c_str(), &g, nullptr), E_FAIL);
        for (size_t i = 0; i < sizeof g; ++i) {
            EXPECT_EQ(reinterpret_cast<unsigned char *>(&g)[i], 0xEE);
        }
    }
    GUID g;
    EXPECT_EQ(ConnMgrMapURL(nullptr, &g, nullptr), E_INVALIDARG);
}

TEST_F(ConnMgr, StatusSaysWhetherTheHostTookAConnection) {
    vdtest::LoopbackServer server;
    std::string closed =
        "http://127.0.0.1:" + std::to_string(vdtest::ClosedPort()) + "/";
    struct Case {
        std::string url;
        DWORD status;
    } cases[] = {
        {server.Url("/page.html?x=1?957"), CONNMGR_STATUS_CONNECTED},
        {closed, CONNMGR_STATUS_CONNECTIONFAILED},
        {"http://nohost.invalid/", CONNMGR_STATUS_NOPATHTODESTINATION},
    };
    // All three URLs map, even the one whose host can't be resolved; the difference appears at the
    // connect. An accepting port gives CONNECTED, a closed one CONNECTIONFAILED, and a name under
    // the reserved .invalid domain NOPATHTODESTINATION.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        Outcome o = Connect(c.url, 500);
        EXPECT_EQ(o.status, c.status);
        if (c.status == CONNMGR_STATUS_CONNECTED) {
            EXPECT_EQ(o.hr, S_OK);
            EXPECT_NE(o.connection, nullptr);
            EXPECT_EQ(ConnMgrReleaseConnection(o.connection, 0), S_OK);
        } else {
            EXPECT_EQ(o.hr, E_FAIL);
            EXPECT_EQ(o.connection, nullptr);
        }
    }
    // A connection, not a request: the server read nothing.
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(ConnMgr, AHostThatTakesNoConnectionRunsOutTheDeadline) {
    // With its queue full the listener neither accepts nor refuses, so the connect ends by timing
    // out. The 300 ms limit keeps that wait short, and the status stays WAITINGCONNECTION instead
    // of CONNECTIONFAILED.
    vdtest::FullBacklogListener jammed;
    if (!jammed.Ready()) {
        GTEST_SKIP() << "no loopback listener with a full queue here";
    }
    Outcome o =
        Connect("http://127.0.0.1:" + std::to_string(jammed.Port()) + "/", 300);
    EXPECT_EQ(o.hr, E_FAIL);
    EXPECT_EQ(o.status, static_cast<DWORD>(CONNMGR_STATUS_WAITINGCONNECTION));
    EXPECT_EQ(o.connection, nullptr);
}

TEST_F(ConnMgr, TheRecordIsChecked) {
    vdtest::LoopbackServer server;
    std::u16string url = U(server.Url("/"));
    HANDLE h = nullptr;

    // The device's 64-byte record and our own declaration's size both do.
    for (DWORD size : {DWORD{64}, DWORD{sizeof(CONNMGR_CONNECTIONINFO)}}) {
        CONNMGR_CONNECTIONINFO info = Record();
        info.cbSize = size;
        ASSERT_EQ(ConnMgrMapURL(url.c_str(), &info.guidDestNet, nullptr), S_OK);
        DWORD status = 0;
        EXPECT_EQ(ConnMgrEstablishConnectionSync(&info, &h, 1000, &status),
                  S_OK);
        EXPECT_EQ(status, static_cast<DWORD>(CONNMGR_STATUS_CONNECTED));
        // The status is optional.
        EXPECT_EQ(ConnMgrEstablishConnectionSync(&info, &h, 1000, nullptr),
                  S_OK);
    }

    CONNMGR_CONNECTIONINFO info = Record();
    ASSERT_EQ(ConnMgrMapURL(url.c_str(), &info.guidDestNet, nullptr), S_OK);
    DWORD status = 0xDEAD;
    info.cbSize = 60;
    EXPECT_EQ(ConnMgrEstablishConnectionSync(&info, &h, 1000, &status),
              E_INVALIDARG);
    // A record of the wrong size is rejected without writing the status, so the marker survives.
    EXPECT_EQ(status, 0xDEADu);
    EXPECT_EQ(ConnMgrEstablishConnectionSync(nullptr, &h, 1000, &status),
              E_INVALIDARG);

    // A destination other than the Internet has no path.
    info = Record();
    info.guidDestNet = kInternet;
    // Flipping the lowest bit turns 0x436EF144 into 0x436EF145, so a GUID that differs from the
    // Internet's by a single bit must already be refused.
    info.guidDestNet.Data1 ^= 1;
    EXPECT_EQ(ConnMgrEstablishConnectionSync(&info, &h, 1000, &status), E_FAIL);
    EXPECT_EQ(status, static_cast<DWORD>(CONNMGR_STATUS_NOPATHTODESTINATION));
    EXPECT_EQ(h, nullptr);

    // A disabled request makes no connection.
    info = Record();
    info.guidDestNet = kInternet;
    info.bDisabled = TRUE;
    EXPECT_EQ(ConnMgrEstablishConnectionSync(&info, &h, 1000, &status), E_FAIL);
    EXPECT_EQ(status, static_cast<DWORD>(CONNMGR_STATUS_CONNECTIONDISABLED));
}

// A connect the host never completes is given up at once when the program
// is asked to end: by the desktop's close while it waits, or by a signal.
// Each case is its own process, since an ending process stays ending.
TEST_F(ConnMgr, ADesktopCloseAbandonsAWaitingConnect) {
    vdtest::FullBacklogListener jammed;
    if (!jammed.Ready()) {
        GTEST_SKIP() << "no loopback listener with a full queue here";
    }
    auto start = std::chrono::steady_clock::now();
    // Set up before the connect, because Connect blocks this thread. The callback answers false
    // until 300 ms have passed, then closes the desktop and answers true.
    hl::WhileBlocked([start] {
        if (std::chrono::steady_clock::now() - start <
            std::chrono::milliseconds(300))
            return false;
        hl::Close();
        return true;
    });
    Outcome o = Connect(
        "http://127.0.0.1:" + std::to_string(jammed.Port()) + "/", 20000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_EQ(o.hr, E_FAIL);
    EXPECT_EQ(o.status, static_cast<DWORD>(CONNMGR_STATUS_CONNECTIONCANCELED));
    EXPECT_EQ(o.connection, nullptr);
    // The close comes at about 300 ms, which leaves a second for the connect to notice it; running
    // on to its own 20000 ms limit would fail here.
    EXPECT_LT(ms, 1300);
    // Ending: a later connect fails at once, even to a host that answers.
    vdtest::LoopbackServer server;
    Outcome later = Connect(server.Url("/"));
    EXPECT_EQ(later.hr, E_FAIL);
    EXPECT_EQ(later.status,
              static_cast<DWORD>(CONNMGR_STATUS_CONNECTIONCANCELED));
}

TEST_F(ConnMgr, SigtermAbandonsAWaitingConnect) {
    vdtest::FullBacklogListener jammed;
    if (!jammed.Ready()) {
        GTEST_SKIP() << "no loopback listener with a full queue here";
    }
    auto start = std::chrono::steady_clock::now();
    // The signal needs its own thread, since this one is held inside Connect. kill addresses the
    // whole process, so either thread may be the one that takes it.
    std::thread signaller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(getpid(), SIGTERM);
    });
    Outcome o = Connect(
        "http://127.0.0.1:" + std::to_string(jammed.Port()) + "/", 20000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    // Joined before the thread object goes out of scope, as destroying a joinable std::thread ends
    // the process.
    signaller.join();
    EXPECT_EQ(o.hr, E_FAIL);
    EXPECT_EQ(o.status, static_cast<DWORD>(CONNMGR_STATUS_CONNECTIONCANCELED));
    EXPECT_LT(ms, 1300);
}

} // namespace
