// The process entry: picks the backend, brings up the platform and runs the
// program's WinMain.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "backend/headless/headless.h"
#include "backend/sdl/sdl_backend.h"
#include "internal/backend.h"
#include "internal/gdi_bridge.h"
#include "internal/inet_bridge.h"
#include "internal/resources.h"
#include "internal/user_bridge.h"
#include "internal/utf8.h"

namespace {
// Lives as long as the process: the platform keeps using it until exit. It
// is ended explicitly after WinMain, never by exit handlers: when the
// display goes away, Xlib ends the process through exit(), and closing the
// window on a dead connection would never return.
vd::Backend *g_backend = nullptr;

const char kUsage[] =
    "Usage: veldrun [OPTION]...\n"
    "Shows the latest rain, thundercloud and lightning-strike maps of "
    "Japan's\n"
    "regions in a window the size of a pocket device's screen.\n"
    "\n"
    "  --scale N    show the screen N times larger, N from 1 to 8 (default: "
    "the\n"
    "               desktop's scale, GDK_SCALE or QT_SCALE_FACTOR, else 2 "
    "on\n"
    "               displays of 144 dpi and more; VELDRUN_SCALE=N does the "
    "same)\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "The window takes the largest whole scale, up to the one asked for, at "
    "which\n"
    "the screen fits the usable display area in portrait or in landscape\n"
    "(portrait when both fit); a scale asked for that fits in neither gets a "
    "line\n"
    "on stderr naming the scale used instead.\n"
    "\n"
    "Settings: veldrun.ini in the program's directory, in Shift-JIS (code page "
    "932).\n"
    "Installed, it is ${XDG_DATA_HOME:-~/.local/share}/veldrun for each user, "
    "where\n"
    "veldrun.ini links to the shipped /etc/veldrun/veldrun.ini (see man "
    "veldrun).\n"
    "A file saved as UTF-8 converts with:\n"
    "  iconv -f UTF-8 -t CP932 veldrun.ini > veldrun.ini.sjis && mv "
    "veldrun.ini.sjis veldrun.ini\n"
    "Veldrun connects to its sites directly; it does not use http_proxy. "
    "Unless\n"
    "this build was given its sites' addresses, or veldrun.ini names one in "
    "its\n"
    "[URL] section, every map request ends in "
    "\"\xE3\x83\x80\xE3\x82\xA4\xE3\x82\xA2\xE3\x83\xAB\xE3\x82"
    "\xA2\xE3\x83\x83\xE3\x83\x97\xE3\x81\xAB\xE5\xA4\xB1\xE6"
    "\x95\x97\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F"
    "\xE3\x80\x82\".\n";

// One line naming the scale that was refused; the default follows.
void RefuseScale(const char *where, const char *text) {
    std::fprintf(stderr,
                 "veldrun: %s '%s' is not a scale from 1 to %d: the "
                 "desktop's scale is used\n",
                 where, text, vd::SdlBackend::kMaxScale);
}

// The options every start takes, whatever started it: --scale N (or
// --scale=N) sets VELDRUN_SCALE for the window; --help and --version print
// and end with 0 (`*exitCode`), an unknown option ends with 2. The other
// arguments go to the program in `rest`. False when the process should end.
bool TakeOptions(int argc, char **argv, std::vector<std::string> &rest,
                 int *exitCode) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!options || a[0] != '-' || a[1] == '\0') {
            rest.emplace_back(a);
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            options = false;
        } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(kUsage, stdout);
            *exitCode = 0;
            return false;
        } else if (std::strcmp(a, "--version") == 0) {
            std::printf("veldrun %s\n", VD_VERSION);
            *exitCode = 0;
            return false;
        } else if (std::strcmp(a, "--scale") == 0 ||
                   std::strncmp(a, "--scale=", 8) == 0) {
            const char *value = a[7] == '=' ? a + 8 : nullptr;
            if (!value && i + 1 < argc)
                value = argv[++i];
            if (value && vd::ParseScale(value)) {
                setenv("VELDRUN_SCALE", value, 1);
            } else {
                RefuseScale("--scale", value ? value : "");
                unsetenv("VELDRUN_SCALE");
            }
        } else {
            std::fprintf(stderr, "veldrun: unknown option '%s'\n", a);
            if (std::strcmp(a, "--demo") == 0)
                std::fputs("veldrun: --demo is the launcher's: start it as "
                           "'veldrun --demo' from its bin directory, or run "
                           "tools/run.sh in the source tree\n",
                           stderr);
            std::fputs("Try 'veldrun --help' for more information.\n", stderr);
            *exitCode = 2;
            return false;
        }
    }
    if (const char *e = std::getenv("VELDRUN_SCALE"); e && !vd::ParseScale(e)) {
        RefuseScale("VELDRUN_SCALE", e);
        unsetenv("VELDRUN_SCALE");
    }
    return true;
}

// Names what was tried when no desktop could be reached, and what to set.
void SayNoDisplay() {
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    if ((!x || !*x) && (!w || !*w)) {
        std::fputs("veldrun: no display: neither DISPLAY (X11) nor "
                   "WAYLAND_DISPLAY (Wayland) is set; start Veldrun in a "
                   "desktop session or set one of them (for example "
                   "DISPLAY=:0)\n",
                   stderr);
        return;
    }
    std::fprintf(stderr,
                 "veldrun: no display: could not open the X11 display "
                 "DISPLAY=%s nor the Wayland display WAYLAND_DISPLAY=%s; "
                 "check that the desktop is running and these name it\n",
                 x && *x ? x : "(unset)", w && *w ? w : "(unset)");
}

// True when SDL has a display to try: an X11 or Wayland one named, or a
// video driver chosen by hand. Without, SDL's attempts only print noise.
bool DisplayNamed() {
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"})
        if (const char *v = std::getenv(name); v && *v)
            return true;
    return false;
}
} // namespace

int main(int argc, char **argv) try {
    std::vector<std::string> rest;
    int exitCode = 0;
    if (!TakeOptions(argc, argv, rest, &exitCode))
        return exitCode;

    // The first frame's text waits for the fonts, the longest part of the
    // start: they are made while the screen and the windows are set up,
    // and then the settings' code page is loaded beside the first drawing.
    vd::gdi::StartFonts(&vd::kernel::PrepareAnsiCodePage);
    const char *which = std::getenv("VELDRUN_BACKEND");
    if (which && std::strcmp(which, "headless") == 0) {
        vd::headless::Install();
    } else {
        if (DisplayNamed())
            g_backend = vd::CreateSdlBackend().release();
        if (!g_backend) {
            SayNoDisplay();
            return 1;
        }
        vd::InitPlatform(g_backend);
    }

    // The other arguments, as the device passes them.
    std::string args;
    for (const std::string &a : rest) {
        if (!args.empty())
            args += ' ';
        args += a;
    }
    std::vector<WCHAR> cmdline(args.size() + 1, 0);
    if (!args.empty())
        MultiByteToWideChar(CP_UTF8, 0, args.c_str(), -1, cmdline.data(),
                            static_cast<int>(cmdline.size()));

    // The network's library is loaded once the first frame is shown.
    vd::AtFirstIdle(&vd::inet::PreloadCurl);
    int result =
        WinMain(vd::res::ProgramInstance(), NULL, cmdline.data(), SW_SHOW);
    vd::inet::FinishPreload();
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
} catch (const std::bad_alloc &) {
    // The platform could not be brought up (its screen, its own windows):
    // one line and a failed start, never an abort. The fonts' thread is not
    // waited for: short of memory, fontconfig may never end its start.
    std::fputs("veldrun: not enough memory to start\n", stderr);
    std::quick_exit(1);
} catch (const std::exception &e) {
    std::fprintf(stderr, "veldrun: cannot start: %s\n", e.what());
    std::quick_exit(1);
}
