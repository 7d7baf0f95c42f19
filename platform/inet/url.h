// The URL as the program gives it, made into one libcurl will send as is.
#ifndef VELDRUN_INET_URL_H
#define VELDRUN_INET_URL_H

#include <windows.h>

#include <string>

namespace vd::inet {

// Turns the program's URL into UTF-8 ready to send: surrounding blanks
// trimmed, spaces and non-ASCII bytes of the path and query percent-encoded.
// 0, or ERROR_INTERNET_UNRECOGNIZED_SCHEME when it is not http:// or
// https:// (any case; curl would guess a scheme for a URL without one), or
// ERROR_INTERNET_INVALID_URL (control characters, no host).
DWORD PrepareUrl(const WCHAR *url, std::string &out);

} // namespace vd::inet

#endif
