// The connection manager's connect: a real TCP connection, made and closed.
#include <cerrno>

#include "internal/backend.h"
#include "internal/inet_bridge.h"
#include "transfer.h"

namespace vd::inet {

namespace {

// The OS error matters only when the connect itself failed: CURLE_COULDNT_CONNECT with
// ECONNREFUSED gives Refused, with EHOSTUNREACH NoRoute, and with an errno not listed Failed.
ProbeResult FromCurl(CURLcode rc, long osErrno) {
    switch (rc) {
    case CURLE_OK:
        return ProbeResult::Connected;
    case CURLE_COULDNT_RESOLVE_HOST:
        return ProbeResult::NoRoute;
    case CURLE_OPERATION_TIMEDOUT:
        return ProbeResult::TimedOut;
    case CURLE_COULDNT_CONNECT:
        switch (osErrno) {
        case ECONNREFUSED:
            return ProbeResult::Refused;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EADDRNOTAVAIL:
            return ProbeResult::NoRoute;
        default:
            return ProbeResult::Failed;
        }
    default:
        return ProbeResult::Failed;
    }
}

} // namespace

ProbeResult ConnectProbe(const std::string &host, int port, DWORD timeoutMs) {
    // These checks come before LoadCurl(), so a target that can only fail costs neither loading
    // the library nor a lookup.
    if (host.empty() || port < 1 || port > 65535 ||
        IsReservedInvalidName(host)) {
        return ProbeResult::NoRoute;
    }
    if (vd::EndRequested()) {
        return ProbeResult::Cancelled;
    }
    if (!LoadCurl()) {
        return ProbeResult::Failed;
    }
    // Given back however the probe ends, a failed allocation included.
    struct Handles {
        CURLM *multi = curl_multi_init();
        CURL *easy = curl_easy_init();
        ~Handles() {
            // An easy handle must leave its multi before either is cleaned up. Building the URL
            // may throw before the handle was added; removing it then does nothing.
            if (multi && easy)
                curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            curl_multi_cleanup(multi);
        }
    } handles;
    CURLM *multi = handles.multi;
    CURL *easy = handles.easy;
    if (!multi || !easy) {
        return ProbeResult::Failed;
    }
    std::string url = "http://" + host + ":" + std::to_string(port) + "/";
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    // Stops once the connection is made, so no HTTP request is sent; the URL only carries host and
    // port.
    curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Name resolution counts against the same deadline as the connect.
    bool deadline = timeoutMs != INFINITE;
    // libcurl reads 0 as its built-in default, so a timeout of 0 is passed as 1 ms.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     deadline ? static_cast<long>(timeoutMs ? timeoutMs : 1)
                              : 0L);
    curl_multi_add_handle(multi, easy);

    Clock::time_point start = Clock::now();
    // Stands when the loop's own deadline passes before curl reports an end.
    ProbeResult result = ProbeResult::TimedOut;
    for (bool finished = false; !finished;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE) {
                long err = 0;
                curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &err);
                result = FromCurl(m->data.result, err);
                finished = true;
            }
        }
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         Clock::now() - start)
                         .count();
        // Tested after the messages are read, so a connect that ends right at the deadline still
        // counts. Going on also means spent < timeoutMs, which keeps the subtraction below
        // positive.
        if (finished || (deadline && spent >= timeoutMs)) {
            break;
        }
        if (vd::EndRequested()) {
            result = ProbeResult::Cancelled;
            break;
        }
        // Short waits keep EndRequested() checked often. With a timeout of 100 and 90 spent, the
        // wait is cut from 16 to 10.
        long wait = 16;
        if (deadline && static_cast<long>(timeoutMs - spent) < wait) {
            wait = static_cast<long>(timeoutMs - spent);
        }
        PollAndPump(multi, static_cast<int>(wait));
    }
    return result;
}

} // namespace vd::inet
