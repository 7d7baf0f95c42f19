// The connection manager's stand-in: a URL maps to the Internet destination
// (its host and port remembered), and a synchronous connect proves that
// destination reachable by a real TCP connection within the time-out.
#include <connmgr.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

#include "internal/inet_bridge.h"

#include "internal/out_of_memory.h"

namespace {

const GUID kInternet = {0x436EF144,
                        0xB4FB,
                        0x4863,
                        {0xA0, 0x41, 0x8F, 0x90, 0x5A, 0x62, 0xC5, 0x72}};

// The size of the record on the device the program was written for; the
// fields we read all lie within it.
constexpr DWORD kDeviceRecordSize = 64;
static_assert(offsetof(CONNMGR_CONNECTIONINFO, guidDestNet) + sizeof(GUID) <=
              kDeviceRecordSize);

struct Destination {
    bool mapped = false;
    std::string host;
    int port = 0;
};

std::mutex g_mutex;
Destination g_destination; // the last URL mapped, for the whole process
std::atomic<uintptr_t> g_nextConnection{0x2C0000};

bool SameGuid(const GUID &a, const GUID &b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

} // namespace

HRESULT ConnMgrMapURL(LPCWSTR url, GUID *guid, DWORD *index) try {
    if (!url || !guid) {
        return E_INVALIDARG;
    }
    // Every URL has exactly one mapping: asking for the next one fails.
    if (index && *index >= 1) {
        return E_FAIL;
    }
    std::string host;
    int port = 0;
    // An unusable URL leaves the previous mapping as it was.
    if (!vd::inet::HostAndPort(vd::inet::ToUtf8(url), host, port)) {
        return E_FAIL;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_destination = {true, host, port};
    }
    *guid = kInternet;
    if (index) {
        *index = 1;
    }
    return S_OK;
} catch (...) {
    return vd::OutOfMemory<HRESULT>(E_OUTOFMEMORY);
}

HRESULT ConnMgrEstablishConnectionSync(CONNMGR_CONNECTIONINFO *info,
                                       HANDLE *connection, DWORD timeoutMs,
                                       DWORD *status) try {
    if (!info || !connection ||
        (info->cbSize != sizeof(CONNMGR_CONNECTIONINFO) &&
         info->cbSize != kDeviceRecordSize)) {
        return E_INVALIDARG;
    }
    *connection = nullptr;
    auto fail = [status](DWORD why) {
        if (status) {
            *status = why;
        }
        return E_FAIL;
    };
    if (info->bDisabled) {
        return fail(CONNMGR_STATUS_CONNECTIONDISABLED);
    }
    Destination d;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        d = g_destination;
    }
    // Only the Internet destination exists, and only once a URL was mapped.
    if (!(info->dwParams & CONNMGR_PARAM_GUIDDESTNET) ||
        !SameGuid(info->guidDestNet, kInternet) || !d.mapped) {
        return fail(CONNMGR_STATUS_NOPATHTODESTINATION);
    }
    switch (vd::inet::ConnectProbe(d.host, d.port, timeoutMs)) {
    case vd::inet::ProbeResult::Connected:
        *connection = reinterpret_cast<HANDLE>(g_nextConnection += 4);
        if (status) {
            *status = CONNMGR_STATUS_CONNECTED;
        }
        return S_OK;
    case vd::inet::ProbeResult::NoRoute:
        return fail(CONNMGR_STATUS_NOPATHTODESTINATION);
    case vd::inet::ProbeResult::TimedOut:
        return fail(CONNMGR_STATUS_WAITINGCONNECTION);
    case vd::inet::ProbeResult::Cancelled:
        return fail(CONNMGR_STATUS_CONNECTIONCANCELED);
    case vd::inet::ProbeResult::Refused:
    case vd::inet::ProbeResult::Failed:
        break;
    }
    return fail(CONNMGR_STATUS_CONNECTIONFAILED);
} catch (...) {
    return vd::OutOfMemory<HRESULT>(E_OUTOFMEMORY);
}

HRESULT ConnMgrReleaseConnection(HANDLE connection, LONG cache) try {
    // The probe's socket is already closed: there is nothing to hold.
    (void)connection;
    (void)cache;
    return S_OK;
} catch (...) {
    return vd::OutOfMemory<HRESULT>(E_OUTOFMEMORY);
}
