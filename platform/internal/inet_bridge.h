// What the network room offers the connection manager: URL parsing and a
// real TCP connect, so that libcurl stays inside the network room; and the
// start-up: libcurl's load, begun once the first frame is shown.
#ifndef VELDRUN_INTERNAL_INET_BRIDGE_H
#define VELDRUN_INTERNAL_INET_BRIDGE_H

#include <windows.h>

#include <cstddef>
#include <string>

namespace vd::inet {

// UTF-16 text (up to `n` units or its first NUL, whichever comes first) as
// UTF-8, by the kernel's conversion: an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const WCHAR *text, size_t n = std::string::npos);

// The host (IPv6 literals keep their brackets) and port of an http or https
// URL in UTF-8; the port is the scheme's default when none is given. False
// for any other scheme, a missing host or a port outside 1..65535.
bool HostAndPort(const std::string &url, std::string &host, int &port);

// True for a name under the reserved top-level domain "invalid", which is
// never looked up (it can only fail).
bool IsReservedInvalidName(const std::string &host);

enum class ProbeResult {
    Connected, // a TCP connection was made (and closed again)
    NoRoute,   // the name does not resolve, or no route to the address
    Refused,   // the host answered with a refusal
    Failed,    // any other failure
    TimedOut,  // the deadline passed first
    Cancelled, // the program is ending: given up (or never begun)
};

// Resolves `host` and makes a TCP connection to `port` within `timeoutMs`
// (INFINITE: no deadline of our own), letting the backend read the desktop's
// events meanwhile; then closes the connection again.
ProbeResult ConnectProbe(const std::string &host, int port, DWORD timeoutMs);

// Starts loading libcurl on a thread of its own, at most once, so that the
// first request finds it loaded (or waits only for the rest of the load).
void PreloadCurl();
// Waits for that load to end. Called before the process ends: the exit
// handlers that libcurl's libraries register as they load must not run
// while the load goes on.
void FinishPreload();

} // namespace vd::inet

#endif
