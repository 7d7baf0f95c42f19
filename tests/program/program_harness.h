// Runs the real program on the headless backend in a program directory of
// its own, with a script of steps that play the user's part.
#ifndef VELDRUN_PROGRAM_HARNESS_H
#define VELDRUN_PROGRAM_HARNESS_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue.h"
#include "globals.h"
#include "headless/headless.h"
#include "internal/gdi_bridge.h"
#include "internal/resources.h"

namespace vdtest {

namespace hl = vd::headless;

inline std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline std::string ShippedIni() {
    return ReadFile(VD_SOURCE_DIR "/settings/veldrun.ini");
}

// The bytes of `text` in a code page: Shift-JIS (a settings file, a page
// in the ANSI code page) or UTF-8.
inline std::string Encode(UINT codePage, const std::u16string &text) {
    int n = WideCharToMultiByte(codePage, 0, text.c_str(),
                                static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(codePage, 0, text.c_str(),
                        static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}
inline std::string Sjis(const std::u16string &text) {
    return Encode(CP_ACP, text);
}
inline std::string Utf8(const std::u16string &text) {
    return Encode(CP_UTF8, text);
}

// The rows of the test settings file's region list: one for each region of
// the catalogue, then one without a site, the list's last row.
inline int RegionWithoutSite() {
    return RegionCount();
}
inline int LastRegion() {
    return RegionWithoutSite();
}
inline int RegionListRows() {
    return RegionCount() + 1;
}

// A settings file with that region list: the five regions by their names
// (a further one as "地域N", the one without a site "予備"), each section
// holding `areas[i]` (or one area named after the region).
inline std::string RegionsIni(const std::vector<std::u16string> &areas) {
    static const char16_t *const kNames[] = {u"東北", u"関東", u"中部", u"関西",
                                             u"九州"};
    auto number = [](int n, int width) {
        std::string s = std::to_string(n);
        s.insert(0, width > (int)s.size() ? width - s.size() : 0, '0');
        return std::u16string(s.begin(), s.end());
    };
    std::u16string list = u"[REGION]\n", sections;
    for (int i = 0; i < RegionListRows(); ++i) {
        std::u16string name = i == RegionWithoutSite() ? u"予備"
                              : i < 5                  ? kNames[i]
                                      : u"地域" + number(i, 1);
        list += number(i, 1) + u"=" + name + u"\n";
        sections += u"[REGION" + number(i + 1, 2) + u"]\n";
        sections += i < RegionCount() && i < (int)areas.size()
                        ? areas[i]
                        : u"0=" + name + u"の地域\n";
    }
    return Sjis(list + sections);
}

// A small settings file whose names a test can read back.
inline std::string TestIni(const std::string &extra = "") {
    return RegionsIni({u"0=東北全域\n1=青森\n2=岩手\n3=秋田\n4=宮城\n5=山形\n"
                       u"6=福島\n7=新潟\n",
                       u"0=関東一円\n1=東京\n", u"0=中部全域\n1=愛知\n",
                       u"0=近畿\n",
                       u"0=九州全域\n1=福岡・大分\n2=長崎・佐賀\n"
                       u"3=熊本・宮崎\n4=鹿児島\n"}) +
           extra;
}

// What a developer may have exported to try the program (a session
// directory, a scale, a backend, timeouts) is cleared before any test runs;
// a test sets what it needs itself. The allocation sweep's own settings
// (VELDRUN_ALLOCATION_STRIDE, _FIRST, _TRACE) are the tests' and stay.
inline bool ClearVeldrunEnvironment() {
    std::vector<std::string> names;
    for (char **e = environ; *e; ++e)
        if (strncmp(*e, "VELDRUN_", 8) == 0 &&
            strncmp(*e, "VELDRUN_ALLOCATION_", 19) != 0 && strchr(*e, '='))
            names.emplace_back(*e, strchr(*e, '=') - *e);
    for (const std::string &name : names)
        unsetenv(name.c_str());
    return true;
}
inline const bool kVeldrunEnvironmentCleared = ClearVeldrunEnvironment();

class Program {
  public:
    // Every program gets a private session directory inside its program
    // directory, so that parallel runs never find each other's windows.
    explicit Program(const std::string &ini,
                     const char *clock = "2026-07-01 12:00") {
        char tmpl[] = "/tmp/veldrun-program-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::ofstream(dir_ + "/veldrun.ini", std::ios::binary) << ini;
        mkdir((dir_ + "/session").c_str(), 0700);
        setenv("VELDRUN_SESSION_DIR", (dir_ + "/session").c_str(), 1);
        setenv("VELDRUN_PROGRAM_PATH", (dir_ + "/veldrun").c_str(), 1);
        setenv("VELDRUN_CLOCK", clock, 1);
        hl::Install();
    }
    ~Program() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string &Dir() const { return dir_; }

    // Runs WinMain until the program ends; the steps queued with Then play
    // the user.
    int Run() {
        WCHAR cmd[1] = {0};
        return WinMain(vd::res::ProgramInstance(), nullptr, cmd, SW_SHOW);
    }

  private:
    std::string dir_;
};

inline HWND Main() {
    return FindWindowW(u"VELDRUN", u"Veldrun for WM");
}
inline HWND Item(int id) {
    return GetDlgItem(Main(), id);
}

inline int ListCount() {
    return static_cast<int>(SendMessageW(Item(ID_LIST), LB_GETCOUNT, 0, 0));
}
inline int ListSelection() {
    return static_cast<int>(SendMessageW(Item(ID_LIST), LB_GETCURSEL, 0, 0));
}
inline std::u16string ListText(int i) {
    WCHAR buf[256] = {};
    if (SendMessageW(Item(ID_LIST), LB_GETTEXTLEN, i, 0) < 256)
        SendMessageW(Item(ID_LIST), LB_GETTEXT, i,
                     reinterpret_cast<LPARAM>(buf));
    return buf;
}

inline void Command(int id) {
    SendMessageW(Main(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

// The visible product buttons, by their product's number in button order:
// "3" for the strike button alone, "" for none.
inline std::string VisibleButtons() {
    std::string s;
    for (int i = 0; i < PRODUCT_COUNT; ++i)
        if (IsWindowVisible(Item(ID_BTN_RAIN + i)))
            s += std::to_string(PRODUCT_RAIN + i);
    return s;
}

// Every product's number, as VisibleButtons gives it for a region that
// offers them all.
inline std::string AllButtons() {
    std::string s;
    for (int p = PRODUCT_RAIN; p < PRODUCT_END; ++p)
        s += std::to_string(p);
    return s;
}

// Screen point of the middle of list row `row`.
inline POINT ListRowPoint(int row) {
    RECT r;
    GetWindowRect(Item(ID_LIST), &r);
    int h =
        static_cast<int>(SendMessageW(Item(ID_LIST), LB_GETITEMHEIGHT, 0, 0));
    return POINT{r.left + 60, r.top + 1 + h * row + h / 2};
}

inline void Shot(const std::string &name) {
    hl::SavePng(std::string(VD_TEST_OUTPUT_DIR) + "/" + name + ".png");
}

inline void Exit() {
    Command(IDM_EXIT);
}

// Queues a step that answers the message box in front (OK) and remembers
// that there was one.
inline void AnswerMessageBox(int *seen) {
    hl::Then([seen] {
        HWND front = GetForegroundWindow();
        if (front && front != Main()) {
            ++*seen;
            PostMessageW(front, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
        }
    });
}

} // namespace vdtest

#endif
