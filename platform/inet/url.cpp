// URL texts: UTF-16 to UTF-8, escaping, and the parts the connection
// manager needs.
#include "url.h"

#include <wininet.h>

#include "curl_api.h"

#include <cstring>
#include <strings.h>

#include "internal/inet_bridge.h"
#include "internal/utf8.h"

namespace vd::inet {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::string ToUtf8(const WCHAR *text, size_t n) {
    if (!text) {
        return std::string();
    }
    // A NUL ends the text even within `n`: nothing after it reaches a
    // request line or header.
    size_t len = 0;
    // With the default `n` of npos only the NUL stops this scan, so such text must be terminated.
    while (len < n && text[len]) {
        ++len;
    }
    return vd::kernel::WideToUtf8(std::u16string_view(text, len));
}

DWORD PrepareUrl(const WCHAR *url, std::string &out) {
    out.clear();
    if (!url) {
        return ERROR_INTERNET_INVALID_URL;
    }
    std::string s = ToUtf8(url);
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b])) {
        ++b;
    }
    while (e > b && IsBlank(s[e - 1])) {
        --e;
    }
    s = s.substr(b, e - b);
    size_t start;
    if (strncasecmp(s.c_str(), "http://", 7) == 0) {
        start = 7;
    } else if (strncasecmp(s.c_str(), "https://", 8) == 0) {
        start = 8;
    } else {
        return s.empty() ? ERROR_INTERNET_INVALID_URL
                         : ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    }
    size_t hostEnd = s.find_first_of("/?#", start);
    if (hostEnd == std::string::npos) {
        hostEnd = s.size();
    }
    if (hostEnd == start) {
        return ERROR_INTERNET_INVALID_URL;
    }
    static const char kHex[] = "0123456789ABCDEF";
    out.reserve(s.size() + 16);
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F || (c == ' ' && i < hostEnd)) {
            // `out` already holds the bytes before this one; clearing it keeps a half-built URL
            // from the caller.
            out.clear();
            return ERROR_INTERNET_INVALID_URL;
        }
        // The host keeps its UTF-8 for name conversion; the rest is escaped.
        if (i >= hostEnd && (c == ' ' || c >= 0x80)) {
            // Each byte is escaped on its own: U+00E9 is C3 A9 in UTF-8 and becomes "%C3%A9". A
            // '%' already in the text passes unchanged, so existing escapes are not encoded twice.
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return 0;
}

bool HostAndPort(const std::string &url, std::string &host, int &port) {
    if (!LoadCurl()) {
        return false;
    }
    CURLU *u = curl_url();
    if (!u) {
        return false;
    }
    bool ok = false;
    char *scheme = nullptr;
    char *h = nullptr;
    char *p = nullptr;
    // The first step that fails ends the chain, so `scheme`, `h` and `p` are read only once set.
    // With CURLU_DEFAULT_PORT a URL without a port yields 80 or 443.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_ALLOW_SPACE) ==
            CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        (strcmp(scheme, "http") == 0 || strcmp(scheme, "https") == 0) &&
        curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && *h &&
        curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        long n = strtol(p, nullptr, 10);
        if (n >= 1 && n <= 65535) {
            // The outputs are written only here; on failure the caller's values stay as they were.
            host = h;
            port = static_cast<int>(n);
            ok = true;
        }
    }
    // Parts the chain never reached are still null, which curl_free accepts.
    curl_free(scheme);
    curl_free(h);
    curl_free(p);
    curl_url_cleanup(u);
    return ok;
}

bool IsReservedInvalidName(const std::string &host) {
    std::string h = host;
    while (!h.empty() && h.back() == '.') {
        h.pop_back();
    }
    const char *tld = ".invalid";
    size_t k = strlen(tld);
    // `tld + 1` matches the bare name "invalid". The suffix test includes the dot, so "a.invalid."
    // matches once its final dot is gone, but "notinvalid" does not.
    return strcasecmp(h.c_str(), tld + 1) == 0 ||
           (h.size() > k && strcasecmp(h.c_str() + h.size() - k, tld) == 0);
}

} // namespace vd::inet
