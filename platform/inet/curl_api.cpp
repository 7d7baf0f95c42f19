#include "curl_api.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace vd::inet {

namespace {

std::once_flag g_loadOnce;
bool g_loaded = false;

bool Load() {
    const char *name = getenv("VELDRUN_INET_LIBCURL");
    // Kept for the process's life: its handles and threads may outlive any
    // one call.
    void *lib =
        dlopen(name && *name ? name : "libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        return false;
    }
    bool all = true;
#define VD_CURL_RESOLVE(fn)                                                    \
    fn = reinterpret_cast<decltype(fn)>(dlsym(lib, #fn));                      \
    all = all && fn;
    VD_CURL_FUNCTIONS(VD_CURL_RESOLVE)
#undef VD_CURL_RESOLVE
    return all && curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

} // namespace

bool LoadCurl() {
    std::call_once(g_loadOnce, [] { g_loaded = Load(); });
    return g_loaded;
}

void PreloadCurl() {
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            std::thread([] { LoadCurl(); }).detach();
        } catch (const std::system_error &) {
            // No thread: the first request loads it itself.
        }
    });
}

} // namespace vd::inet
