// libcurl, loaded the first time the network room needs it rather than at
// the program's start: its dependency tree is most of what a start-up
// would otherwise spend loading libraries. Within vd::inet each function
// the room uses is a pointer of libcurl's own name, so that the room's
// calls read as plain libcurl (a pointer, not a function, so that a call
// never finds libcurl's own by its arguments' types). They may be called
// only once LoadCurl() has returned true.
#ifndef VELDRUN_INET_CURL_API_H
#define VELDRUN_INET_CURL_API_H

#include <curl/curl.h>

namespace vd::inet {

// Loads libcurl and runs its global start, once for the process (a call
// while another thread loads it waits for that). False when it cannot be
// loaded: every network call then fails, and the first call that finds it
// so says once on stderr that libcurl.so.4 is missing (the load started
// ahead, when the first frame is shown, says nothing). VELDRUN_INET_LIBCURL
// (tests only) names the library to load instead of libcurl.so.4.
bool LoadCurl();

#define VD_CURL_FUNCTIONS(X)                                                   \
    X(curl_global_init)                                                        \
    X(curl_easy_init)                                                          \
    X(curl_easy_cleanup)                                                       \
    X(curl_easy_setopt)                                                        \
    X(curl_easy_getinfo)                                                       \
    X(curl_easy_pause)                                                         \
    X(curl_easy_header)                                                        \
    X(curl_multi_init)                                                         \
    X(curl_multi_cleanup)                                                      \
    X(curl_multi_add_handle)                                                   \
    X(curl_multi_remove_handle)                                                \
    X(curl_multi_perform)                                                      \
    X(curl_multi_poll)                                                         \
    X(curl_multi_wakeup)                                                       \
    X(curl_multi_info_read)                                                    \
    X(curl_slist_append)                                                       \
    X(curl_slist_free_all)                                                     \
    X(curl_url)                                                                \
    X(curl_url_cleanup)                                                        \
    X(curl_url_set)                                                            \
    X(curl_url_get)                                                            \
    X(curl_free)

#define VD_CURL_POINTER(name) inline decltype(&::name) name = nullptr;
VD_CURL_FUNCTIONS(VD_CURL_POINTER)
#undef VD_CURL_POINTER

} // namespace vd::inet

#endif
