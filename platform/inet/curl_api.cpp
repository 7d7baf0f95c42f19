#include "curl_api.h"

#include "internal/inet_bridge.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace vd::inet {

namespace {

std::once_flag g_loadOnce;
bool g_loaded = false;
// Why the load failed, for the line that says so.
char g_why[512];

void Why(const char *text) {
    snprintf(g_why, sizeof g_why, "%s", text ? text : "unknown reason");
}

bool Load() {
    const char *name = getenv("VELDRUN_INET_LIBCURL");
    // Kept for the process's life: its handles and threads may outlive any
    // one call.
    void *lib =
        dlopen(name && *name ? name : "libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        Why(dlerror());
        return false;
    }
    bool all = true;
#define VD_CURL_RESOLVE(fn)                                                    \
    fn = reinterpret_cast<decltype(fn)>(dlsym(lib, #fn));                      \
    if (!fn && all)                                                            \
        Why(dlerror());                                                        \
    all = all && fn;
    VD_CURL_FUNCTIONS(VD_CURL_RESOLVE)
#undef VD_CURL_RESOLVE
    if (!all) {
        return false;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        Why("its global start failed");
        return false;
    }
    return true;
}

bool LoadQuietly() {
    std::call_once(g_loadOnce, [] { g_loaded = Load(); });
    return g_loaded;
}

} // namespace

bool LoadCurl() {
    if (LoadQuietly()) {
        return true;
    }
    // Every network call then fails as the program expects a missing
    // network to (its box names no library): say once what is missing.
    static std::once_flag said;
    std::call_once(said, [] {
        fprintf(stderr,
                "veldrun: cannot load libcurl.so.4, so no map can be fetched "
                "(%s); it comes with the package libcurl4\n",
                g_why);
    });
    return false;
}

namespace {
// Joined at the latest by the exit handlers (a process ended by exit()
// elsewhere than after WinMain).
struct Loader {
    std::thread thread;
    ~Loader() { FinishPreload(); }
} g_loader;
} // namespace

void PreloadCurl() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Signals stay with the program's thread: the thread starts with
        // all of them blocked.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        try {
            g_loader.thread = std::thread([] { LoadQuietly(); });
        } catch (const std::system_error &) {
            // No thread: the first request loads it.
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    });
}

void FinishPreload() {
    if (g_loader.thread.joinable())
        g_loader.thread.join();
}

} // namespace vd::inet
