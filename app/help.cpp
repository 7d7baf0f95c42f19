// What Veldrun says of itself in `veldrun --help`: the start-up prints these
// lines around the options it takes itself (--scale, --help, --version).
#include <windows.h>

// What the program shows, under the usage line.
static const char kHelpSummary[] =
    "Shows the latest rain, thundercloud and lightning-strike maps of "
    "Japan's\n"
    "regions in a window the size of a pocket device's screen.\n";

// Its settings file, its sites and the message a request without a site
// ends in, after the options.
static const char kHelpNotes[] =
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
    "\"ダイアルアップに失敗しました。\".\n";

LPCSTR ProgramHelpText(int part) {
    if (part == 0)
        return kHelpSummary;
    if (part == 1)
        return kHelpNotes;
    return NULL;
}
