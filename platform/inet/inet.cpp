// WinINet's synchronous HTTP calls on libcurl. Handles are entries of our
// own table whose values are never reused, so a stale handle is refused and
// never reaches freed memory.
#include <wininet.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/inet_bridge.h"
#include "transfer.h"
#include "url.h"

#include "internal/out_of_memory.h"

namespace {

using vd::inet::Transfer;

struct Object {
    bool session = false;
    std::string agent;               // session: the User-Agent to send
    std::vector<uintptr_t> children; // session: its open requests
    uintptr_t parent = 0;            // request: its session
    std::unique_ptr<Transfer> transfer;
};
using ObjectPtr = std::shared_ptr<Object>;

std::mutex g_mutex;
// Never destroyed: handles still open at exit must not be cleaned up after
// the TLS library has shut down.
std::unordered_map<uintptr_t, ObjectPtr> &g_handles =
    *new std::unordered_map<uintptr_t, ObjectPtr>;
uintptr_t g_nextHandle = 0x1C0000;

HINTERNET Add(ObjectPtr o) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_nextHandle += 4;
    g_handles[g_nextHandle] = std::move(o);
    return reinterpret_cast<HINTERNET>(g_nextHandle);
}

ObjectPtr Find(HINTERNET h) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(h));
    return it == g_handles.end() ? nullptr : it->second;
}

// Finds a request handle; sets the error for anything else.
ObjectPtr FindRequest(HINTERNET h) {
    ObjectPtr o = Find(h);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
    } else if (o->session) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return o;
}

// Removes `h` (a session takes its requests with it) and gives what was
// removed, to be cancelled and released outside the lock.
std::vector<ObjectPtr> Remove(uintptr_t h) {
    std::vector<ObjectPtr> out;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_handles.find(h);
    if (it == g_handles.end()) {
        return out;
    }
    ObjectPtr o = it->second;
    g_handles.erase(it);
    out.push_back(o);
    if (o->session) {
        for (uintptr_t c : o->children) {
            auto ci = g_handles.find(c);
            if (ci != g_handles.end()) {
                out.push_back(ci->second);
                g_handles.erase(ci);
            }
        }
        o->children.clear();
    } else {
        auto pi = g_handles.find(o->parent);
        if (pi != g_handles.end()) {
            std::erase(pi->second->children, h);
        }
    }
    return out;
}

void Release(std::vector<ObjectPtr> objects) {
    for (const ObjectPtr &o : objects) {
        if (o->transfer) {
            o->transfer->Cancel(); // ends a call blocking on another thread
        }
    }
    // The last reference (here, or that blocking call's) frees the transfer.
}

// Extra request headers: lines separated by CR LF; `length` in characters,
// or all of a terminated text when it is (DWORD)-1.
std::vector<std::string> HeaderLines(LPCWSTR headers, DWORD length) {
    std::vector<std::string> out;
    if (!headers || length == 0) {
        return out;
    }
    std::string text = vd::inet::ToUtf8(
        headers, length == 0xFFFFFFFF ? std::string::npos : length);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = text.find_first_of("\r\n", pos);
        if (e == std::string::npos) {
            e = text.size();
        }
        if (e > pos) {
            out.push_back(text.substr(pos, e - pos));
        }
        pos = e + 1;
    }
    return out;
}

// Copies `n` bytes to a buffer the caller may not have aligned.
void Put(LPVOID buffer, size_t offset, const void *data, size_t n) {
    memcpy(static_cast<char *>(buffer) + offset, data, n);
}

} // namespace

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy,
                        LPCWSTR proxyBypass, DWORD flags) try {
    (void)proxy;
    (void)proxyBypass;
    // The device has no proxy settings: the preconfigured access is direct.
    // A named proxy is not offered.
    if ((accessType != INTERNET_OPEN_TYPE_PRECONFIG &&
         accessType != INTERNET_OPEN_TYPE_DIRECT &&
         accessType != INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY) ||
        (flags & INTERNET_FLAG_ASYNC)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!vd::inet::LoadCurl()) {
        SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return nullptr;
    }
    auto o = std::make_shared<Object>();
    o->session = true;
    // Control characters would break the request's header block.
    for (char c : vd::inet::ToUtf8(agent)) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            o->agent += c;
        }
    }
    return Add(std::move(o));
} catch (...) {
    return vd::OutOfMemory<HINTERNET>(nullptr);
}

HINTERNET InternetOpenUrlW(HINTERNET session, LPCWSTR url, LPCWSTR headers,
                           DWORD headersLength, DWORD flags,
                           DWORD_PTR context) try {
    (void)context;
    ObjectPtr s = Find(session);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!s->session) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    vd::inet::Request req;
    if (DWORD err = vd::inet::PrepareUrl(url, req.url)) {
        SetLastError(err);
        return nullptr;
    }
    std::string host;
    int port = 0;
    if (vd::inet::HostAndPort(req.url, host, port) &&
        vd::inet::IsReservedInvalidName(host)) {
        // Such a name can only fail; it is not worth a query to a server.
        SetLastError(ERROR_INTERNET_NAME_NOT_RESOLVED);
        return nullptr;
    }
    req.agent = s->agent;
    req.headers = HeaderLines(headers, headersLength);
    req.followRedirects = !(flags & INTERNET_FLAG_NO_AUTO_REDIRECT);
    req.ignoreCertName = (flags & INTERNET_FLAG_IGNORE_CERT_CN_INVALID) != 0;
    // There is no cache, so every request goes to the origin: the reload
    // and cache flags need nothing more.

    auto o = std::make_shared<Object>();
    o->parent = reinterpret_cast<uintptr_t>(session);
    o->transfer = std::make_unique<Transfer>();
    Transfer *t = o->transfer.get();
    // Entered before it opens, so that closing the session from another
    // thread cancels the open too.
    HINTERNET h = Add(o);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto si = g_handles.find(o->parent);
        if (si == g_handles.end()) {
            g_handles.erase(reinterpret_cast<uintptr_t>(h));
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        si->second->children.push_back(reinterpret_cast<uintptr_t>(h));
    }
    DWORD err = t->Open(req);
    if (!err && !Find(h)) {
        err = ERROR_INTERNET_OPERATION_CANCELLED; // closed meanwhile
    }
    if (err) {
        Release(Remove(reinterpret_cast<uintptr_t>(h)));
        SetLastError(err);
        return nullptr;
    }
    return h;
} catch (...) {
    return vd::OutOfMemory<HINTERNET>(nullptr);
}

BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD toRead,
                      LPDWORD read) try {
    if (read) {
        *read = 0;
    }
    ObjectPtr o = FindRequest(file);
    if (!o) {
        return FALSE;
    }
    if (!read || (!buffer && toRead > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t got = 0;
    DWORD err = o->transfer->Read(static_cast<uint8_t *>(buffer), toRead, got);
    if (err) {
        SetLastError(err);
        return FALSE;
    }
    *read = static_cast<DWORD>(got);
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer,
                    LPDWORD bufferLength, LPDWORD index) try {
    ObjectPtr o = FindRequest(request);
    if (!o) {
        return FALSE;
    }
    if (!bufferLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD modifiers = infoLevel & 0xFFFF0000;
    DWORD level = infoLevel & 0xFFFF;
    bool number = (modifiers & HTTP_QUERY_FLAG_NUMBER) != 0;
    if (modifiers & ~static_cast<DWORD>(HTTP_QUERY_FLAG_NUMBER)) {
        SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
        return FALSE;
    }
    size_t nth = index ? *index : 0;
    std::string value;
    bool found = false;
    if (level == HTTP_QUERY_CONTENT_LENGTH) {
        found = o->transfer->Header("Content-Length", nth, value);
    } else if (level == HTTP_QUERY_STATUS_CODE) {
        found = nth == 0;
        value = std::to_string(o->transfer->Status());
    } else {
        SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
        return FALSE;
    }
    if (!found) {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
    }

    if (number) {
        uint64_t n = 0;
        if (!vd::inet::ParseLength(value, n) || n > 0xFFFFFFFFull) {
            SetLastError(ERROR_HTTP_INVALID_HEADER);
            return FALSE;
        }
        if (!buffer || *bufferLength < sizeof(DWORD)) {
            *bufferLength = sizeof(DWORD);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        auto v = static_cast<DWORD>(n);
        Put(buffer, 0, &v, sizeof v);
        *bufferLength = sizeof(DWORD);
    } else {
        // Header bytes are ISO-8859-1: each widens to one UTF-16 unit.
        size_t needed = (value.size() + 1) * sizeof(WCHAR);
        if (!buffer || *bufferLength < needed) {
            // The needed size counts the terminator; nothing is written.
            *bufferLength =
                needed > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<DWORD>(needed);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        for (size_t i = 0; i <= value.size(); ++i) {
            WCHAR c =
                i < value.size()
                    ? static_cast<WCHAR>(static_cast<unsigned char>(value[i]))
                    : 0;
            Put(buffer, i * sizeof(WCHAR), &c, sizeof c);
        }
        *bufferLength = static_cast<DWORD>(value.size() * sizeof(WCHAR));
    }
    if (index) {
        ++*index;
    }
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL InternetCloseHandle(HINTERNET handle) try {
    // Closing a session closes the requests still open on it.
    std::vector<ObjectPtr> gone = Remove(reinterpret_cast<uintptr_t>(handle));
    if (gone.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Release(std::move(gone));
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}
