// The process entry: picks the backend, brings up the platform and runs the
// program's WinMain.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend/headless/headless.h"
#include "backend/sdl/sdl_backend.h"
#include "internal/backend.h"
#include "internal/gdi_bridge.h"
#include "internal/resources.h"
#include "internal/user_bridge.h"

namespace {
// Lives as long as the process: the platform keeps using it until exit. It
// is ended explicitly after WinMain, never by exit handlers: when the
// display goes away, Xlib ends the process through exit(), and closing the
// window on a dead connection would never return.
vd::Backend *g_backend = nullptr;
} // namespace

int main(int argc, char **argv) {
    const char *which = std::getenv("VELDRUN_BACKEND");
    if (which && std::strcmp(which, "headless") == 0) {
        vd::headless::Install();
    } else {
        g_backend = vd::CreateSdlBackend().release();
        if (!g_backend) {
            std::fputs("veldrun: no display available\n", stderr);
            return 1;
        }
        vd::InitPlatform(g_backend);
    }

    // The arguments after the program's name, as the device passes them.
    std::string args;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            args += ' ';
        args += argv[i];
    }
    std::vector<WCHAR> cmdline(args.size() + 1, 0);
    if (!args.empty())
        MultiByteToWideChar(CP_UTF8, 0, args.c_str(), -1, cmdline.data(),
                            static_cast<int>(cmdline.size()));

    int result =
        WinMain(vd::res::ProgramInstance(), NULL, cmdline.data(), SW_SHOW);
    // A second start only brings the running copy forward: say so, since
    // nothing else shows that it did anything.
    if (vd::user::RaisedAnotherInstanceOnly())
        std::fputs(
            "veldrun: already running; brought its window to the front\n",
            stderr);
    vd::gdi::Shutdown();
    delete g_backend;
    g_backend = nullptr;
    return result;
}
