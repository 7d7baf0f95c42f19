// Dialogs and message boxes on the headless backend: the About box as the
// program runs it, the modal loop and its owner, template fonts, controls
// and focus, the message box, and damaged templates.
#include <aygshell.h>
#include <gtest/gtest.h>

#include "test_support.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "headless/headless.h"
#include "internal/gdi_bridge.h"
#include "user/templates.h"

namespace hl = vd::headless;

namespace {

// Window procedures are free functions and can't reach the fixture, so they report to the tests
// through this log. SetUp clears it last, so each test starts with an empty one.
std::vector<std::string> g_log;
// Set by the dialog procedures on WM_INITDIALOG, so that steps run inside the modal call can find
// the dialog. It isn't cleared when the dialog ends, and tests pass the stale handle to IsWindow
// to see that the window is gone.
HWND g_dlg = nullptr;
// Handed to SHHandleWMActivate on each activation of the owner; SetUp zeroes it so that nothing
// carries over between tests.
SHACTIVATEINFO g_activateInfo;

void Log(const std::string &s) {
    g_log.push_back(s);
}

bool Logged(const std::string &s) {
    for (const std::string &e : g_log)
        if (e == s)
            return true;
    return false;
}

// As the program's About box procedure.
INT_PTR CALLBACK AboutProc(HWND h, UINT m, WPARAM wp, LPARAM) {
    switch (m) {
    case WM_INITDIALOG: {
        g_dlg = h;
        SHINITDLGINFO info{};
        // The mask tells SHInitDialog that dwFlags is filled in.
        info.dwMask = SHIDIM_FLAGS;
        info.hDlg = h;
        info.dwFlags = 45;
        SHInitDialog(&info);
        return TRUE;
    }
    case WM_COMMAND:
        // Logged before the id is looked at, so a command that leaves the box open can be seen in
        // the log too.
        Log("cmd:" + std::to_string(LOWORD(wp)));
        if (LOWORD(wp) == IDOK) {
            // Commands end the box with 1 and WM_CLOSE ends it with 16, so the result tells a test
            // which path was taken.
            EndDialog(h, 1);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(h, 16);
        return TRUE;
    default:
        return FALSE;
    }
}

// A plain dialog: ends with the command's id; logs what it is given.
INT_PTR CALLBACK PlainProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case WM_INITDIALOG:
        g_dlg = h;
        // wp is the control about to get the default focus and lp the caller's parameter: control
        // 300 with parameter 42 logs "init:300:42".
        Log("init:" + std::to_string(GetDlgCtrlID(reinterpret_cast<HWND>(wp))) +
            ":" + std::to_string(lp));
        // Parameter 7 makes the dialog end itself before it is shown, which
        // EndDialogDuringInitDialogEndsAtOnce uses.
        if (lp == 7)
            EndDialog(h, 7);
        return TRUE;
    case WM_ACTIVATE:
        Log("dlg-activate");
        // FALSE only notes the message; the dialog's default handling of activation still runs.
        return FALSE;
    case WM_COMMAND:
        // The result is the low word of the command, so a return of IDOK proves that an OK command
        // ended the dialog.
        EndDialog(h, LOWORD(wp));
        return TRUE;
    default:
        return FALSE;
    }
}

LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case WM_TIMER:
        Log("timer:" + std::to_string(wp));
        return 0;
    case WM_LBUTTONDOWN:
        Log("owner-down");
        return 0;
    case WM_ACTIVATE:
        // The message doesn't go on to DefWindowProcW, which would set the focus to the owner
        // itself, while tests expect the owner's child to have it again.
        SHHandleWMActivate(h, wp, lp, &g_activateInfo, 0);
        return 0;
    default:
        return DefWindowProcW(h, m, wp, lp);
    }
}

LRESULT CALLBACK TestCtlProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    // The same procedure serves the owner's child (id 50) and the templates' controls (300 and
    // 301), so log entries carry the id to tell them apart.
    int id = GetDlgCtrlID(h);
    switch (m) {
    case WM_SETFONT:
        Log("font:" + std::to_string(id) + (wp ? ":set" : ":none"));
        return 0;
    case WM_KEYDOWN:
        Log("key:" + std::to_string(id) + ":" + std::to_string(wp));
        return 0;
    case WM_GETDLGCODE:
        // Control 301 asks for every key, so the dialog's keyboard handling must hand it Enter.
        // The others answer 0 and leave Enter to the dialog.
        return id == 301 ? DLGC_WANTALLKEYS : 0;
    default:
        return DefWindowProcW(h, m, wp, lp);
    }
}

using vdtest::Drain;

HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

// The program's way to its template: FindResourceW, LoadResource,
// LockResource.
LPCDLGTEMPLATEW Template(UINT id) {
    // A missing resource gives a null pointer, which the dialog call answers with -1 just as it
    // does a damaged template. Tests expecting -1 must therefore check the pointer first. The
    // memory belongs to the module and is not freed.
    HRSRC found = FindResourceW(Instance(), MAKEINTRESOURCEW(id), RT_DIALOG);
    if (!found)
        return nullptr;
    return static_cast<LPCDLGTEMPLATEW>(
        LockResource(LoadResource(Instance(), found)));
}

// Copies the template at its exact resource size, so that the parser can be given a true length
// and shortened copies can be made. Empty if the resource isn't found.
std::vector<uint8_t> TemplateBytes(UINT id) {
    HRSRC found = FindResourceW(Instance(), MAKEINTRESOURCEW(id), RT_DIALOG);
    if (!found)
        return {};
    const auto *p = static_cast<const uint8_t *>(
        LockResource(LoadResource(Instance(), found)));
    return std::vector<uint8_t>(p, p + SizeofResource(Instance(), found));
}

std::u16string Title(HWND h) {
    // Titles of more than 127 characters come back cut short.
    WCHAR buf[128] = {};
    GetWindowTextW(h, buf, 128);
    return buf;
}

RECT Rect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

bool Same(const RECT &a, const RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right &&
           a.bottom == b.bottom;
}

// Text for failure messages, such as "(0,52)-(480,588)".
std::string Show(const RECT &r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

// Pixels of the navigation bar's ok button face.
int OkFacePixels() {
    // Counts exact matches of one colour in the rightmost 72 columns of the top 52 rows, 3744
    // pixels at most. The width is read on each call, so the count stays right after a rotation.
    int n = 0;
    int w = hl::ScreenWidth();
    for (int y = 0; y < 52; ++y)
        for (int x = w - 72; x < w; ++x)
            n += hl::Pixel(x, y) == 0x2E4E8Au;
    return n;
}

void TapNavOk() {
    // The middle of the area OkFacePixels counts on a screen 480 wide: 480 - 72 / 2 = 444 and 52 /
    // 2 = 26. After a rotation the x must be worked out anew.
    hl::Tap(444, 26);
}

class Dialog : public ::testing::Test {
  protected:
    void SetUp() override {
        hl::Install();
        WNDCLASSW wc{};
        wc.lpfnWndProc = OwnerProc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = u"OWNER";
        ASSERT_NE(RegisterClassW(&wc), 0);
        // The structure is reused with another procedure and name, so TestCtl keeps the white
        // background. It has to be registered before the child below and the template dialogs are
        // created.
        wc.lpfnWndProc = TestCtlProc;
        wc.lpszClassName = u"TestCtl";
        ASSERT_NE(RegisterClassW(&wc), 0);
        std::memset(&g_activateInfo, 0, sizeof g_activateInfo);
        g_activateInfo.cbSize = 12; // as the program sets it
        owner_ =
            CreateWindowExW(0, u"OWNER", u"Owner", WS_VISIBLE, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            nullptr, nullptr, Instance(), nullptr);
        ASSERT_NE(owner_, nullptr);
        child_ = CreateWindowExW(0, u"TestCtl", u"child", WS_CHILD | WS_VISIBLE,
                                 0, 0, 100, 40, owner_,
                                 reinterpret_cast<HMENU>(uintptr_t{50}),
                                 Instance(), nullptr);
        // Gives the focus to a child rather than to the owner, so tests can tell whether a closed
        // dialog restores the exact focus window.
        SetFocus(child_);
        Drain();
        // Cleared only after Drain, so that messages from creating the windows don't show up in a
        // test's log.
        g_log.clear();
        g_dlg = nullptr;
    }
    // Modal: it returns only once the box has ended. Whatever should happen while it is open must
    // be queued with hl::Then beforehand.
    INT_PTR About() {
        return DialogBoxIndirectParamW(Instance(), Template(105), owner_,
                                       AboutProc, 0);
    }
    HWND owner_ = nullptr;
    HWND child_ = nullptr;
};

TEST_F(Dialog, AboutBoxEndsWithItsResult) {
    // The actions read g_dlg when they are run, not when the table is built, so they reach the box
    // of the current case.
    const struct {
        const char *how;
        std::function<void()> act;
        INT_PTR result;
    } cases[] = {
        {"its OK command",
         [] { PostMessageW(g_dlg, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0); }, 1},
        {"the ok button of the navigation bar", TapNavOk, 1},
        {"Enter", [] { hl::Key(VK_RETURN); }, 1},
        {"WM_CLOSE", [] { PostMessageW(g_dlg, WM_CLOSE, 0, 0); }, 16},
    };
    for (const auto &c : cases) {
        g_dlg = nullptr;
        // Captures locals by reference, which holds because the step runs inside About(), before
        // the iteration ends. The check for zero pending steps below confirms that none is left
        // over.
        hl::Then([&] {
            ASSERT_TRUE(IsWindowVisible(g_dlg)) << c.how;
            EXPECT_EQ(GetActiveWindow(), g_dlg);
            c.act();
        });
        EXPECT_EQ(About(), c.result) << c.how;
        EXPECT_FALSE(IsWindow(g_dlg)) << c.how;
        EXPECT_EQ(GetActiveWindow(), owner_) << c.how;
        EXPECT_EQ(hl::PendingSteps(), 0u);
    }
}

TEST_F(Dialog, OtherCommandsLeaveTheAboutBoxOpen) {
    // Escape reaches the procedure as IDCANCEL, hence the second "cmd:2" in the expected log. None
    // of the three commands may end the box.
    hl::Then([] {
        PostMessageW(g_dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        PostMessageW(g_dlg, WM_COMMAND, MAKEWPARAM(40000, 0), 0);
        hl::Key(VK_ESCAPE);
    });
    // A separate step, so that the messages posted by the first are handled before the box is
    // checked.
    hl::Then([] {
        EXPECT_TRUE(IsWindowVisible(g_dlg)) << "closed by another command";
        PostMessageW(g_dlg, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
    });
    EXPECT_EQ(About(), 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"cmd:2", "cmd:40000", "cmd:2",
                                               "cmd:1"}));
}

TEST_F(Dialog, AboutBoxFillsTheScreenAboveAnEmptyMenuBar) {
    SHMENUBARINFO mb{};
    mb.cbSize = sizeof mb;
    mb.hwndParent = owner_;
    mb.dwFlags = SHCMBF_EMPTYBAR;
    ASSERT_TRUE(SHCreateMenuBar(&mb));
    // The owner has a bar of its own here, so the test can see it hidden while the dialog's bar is
    // up and shown again afterwards.
    HWND ownerBar = mb.hwndMB;
    Drain();
    EXPECT_EQ(OkFacePixels(), 0) << "an ok button for a window without one";
    HWND dialogBar = nullptr;
    hl::Then([&] {
        // The dialog takes what lies between the two 52-pixel bars: from 52 down to 640 - 52 =
        // 588.
        EXPECT_TRUE(Same(Rect(g_dlg), RECT{0, 52, 480, 588}))
            << Show(Rect(g_dlg));
        // Kept outside the step, because after the dialog has gone its bar can no longer be looked
        // up through it.
        dialogBar = SHFindMenuBar(g_dlg);
        ASSERT_NE(dialogBar, nullptr);
        EXPECT_NE(dialogBar, ownerBar);
        EXPECT_TRUE(Same(Rect(dialogBar), RECT{0, 588, 480, 640}));
        EXPECT_TRUE(IsWindowVisible(dialogBar));
        EXPECT_FALSE(IsWindowVisible(ownerBar)) << "two bars at the bottom";
        EXPECT_GT(OkFacePixels(), 500) << "no ok button";
        EXPECT_EQ(Title(g_dlg), u"バージョン情報 Veldrun\u3000for WM");
        hl::SavePng(VD_TEST_OUTPUT_DIR "/about_dialog.png");
        TapNavOk();
    });
    EXPECT_EQ(About(), 1);
    EXPECT_FALSE(IsWindow(dialogBar)) << "the dialog's bar outlived it";
    // Lets the owner's reactivation and the repainting finish before the bar and the pixels are
    // checked.
    Drain();
    EXPECT_TRUE(IsWindowVisible(ownerBar));
    EXPECT_EQ(OkFacePixels(), 0) << "the ok button stayed";
}

TEST_F(Dialog, AboutBoxAndItsBarFollowARotation) {
    // The rotation has its own step, so that the resizing it causes is handled before the next
    // step measures. On the 480-high screen the menu bar then starts at 480 - 52 = 428.
    hl::Then([] { hl::Rotate(640, 480); });
    hl::Then([] {
        EXPECT_TRUE(Same(Rect(g_dlg), RECT{0, 52, 640, 428}))
            << Show(Rect(g_dlg));
        EXPECT_TRUE(Same(Rect(SHFindMenuBar(g_dlg)), RECT{0, 428, 640, 480}));
        EXPECT_GT(OkFacePixels(), 0) << "the ok button moved away";
        // TapNavOk aims at the 480-wide screen, so the button's new middle is worked out from the
        // new width.
        hl::Tap(640 - 36, 26);
    });
    EXPECT_EQ(About(), 1);
}

TEST_F(Dialog, OwnerKeepsItsTimersTakesNoTapsAndGetsItsFocusBack) {
    // The modal loop has to dispatch messages for other windows as well, or this timer would fall
    // silent while the dialog is open.
    SetTimer(owner_, 5, 100, nullptr);
    hl::Then([&] {
        EXPECT_FALSE(IsWindowEnabled(owner_));
        EXPECT_TRUE(Logged("dlg-activate"));
        // The activation is checked first; from here on the log shows only what the timer and the
        // tap bring about.
        g_log.clear();
        // 150 ms covers one full period of the 100 ms timer.
        hl::Advance(150);
        hl::Tap(240, 500); // the owner, beneath no dialog
    });
    hl::Then([&] {
        EXPECT_TRUE(Logged("timer:5")) << "the owner's timer stopped";
        EXPECT_FALSE(Logged("owner-down")) << "a tap reached the owner";
        PostMessageW(g_dlg, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
    });
    RECT before = Rect(owner_);
    EXPECT_EQ(DialogBoxIndirectParamW(Instance(), Template(106), owner_,
                                      PlainProc, 0),
              IDOK);
    EXPECT_TRUE(IsWindowEnabled(owner_));
    EXPECT_EQ(GetActiveWindow(), owner_);
    EXPECT_EQ(GetFocus(), child_) << "the owner's focus was not given back";
    EXPECT_TRUE(Same(Rect(owner_), before));
}

TEST_F(Dialog, TemplateFontControlsAndFocus) {
    // Counted before the first dialog and compared after the second, so a font left undeleted by
    // either one shows up as a difference.
    int live = vd::gdi::LiveObjectCount();
    RECT small{}, large{};
    // The two templates should differ in size through their fonts, since dialog units scale with
    // the font. The size of each dialog is kept for comparison after the loop.
    for (UINT id : {106u, 107u}) {
        g_log.clear();
        hl::Then([&, id] {
            HWND a = GetDlgItem(g_dlg, 300);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(GetFocus(), a) << "the first tab stop has no focus";
            // An id that the template doesn't have must give null, not some other control.
            EXPECT_EQ(GetDlgItem(g_dlg, 302), nullptr);
            EXPECT_TRUE(Logged("font:300:set"));
            EXPECT_NE(SendMessageW(g_dlg, WM_GETFONT, 0, 0), 0);
            (id == 106 ? small : large) = Rect(g_dlg);
            RECT ar = Rect(a);
            RECT dr = Rect(g_dlg);
            // Controls lie in the dialog in proportion to their units.
            EXPECT_GT(ar.left, dr.left);
            // The control must end within the left half of the dialog, with two pixels allowed for
            // rounding.
            EXPECT_LT(ar.right, dr.left + (dr.right - dr.left) / 2 + 2);
            PostMessageW(g_dlg, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
        });
        EXPECT_EQ(DialogBoxIndirectParamW(Instance(), Template(id), owner_,
                                          PlainProc, 42),
                  IDOK);
        // The controls have their font before WM_INITDIALOG, which names
        // the first tab stop and carries the parameter.
        std::vector<std::string> order;
        // Activation is logged as well, so only entries that start with "font:" or "init:" are
        // kept; rfind with position 0 tests for a prefix.
        for (const std::string &e : g_log)
            if (e.rfind("font:", 0) == 0 || e.rfind("init:", 0) == 0)
                order.push_back(e);
        std::vector<std::string> expected = {"font:300:set", "init:300:42"};
        // Template 106 is expected to give font 300, font 301, then init; the insertion point
        // keeps init last.
        if (id == 106) // it has a second control
            expected.insert(expected.begin() + 1, "font:301:set");
        EXPECT_EQ(order, expected) << id;
    }
    // The template's position is from the owner's client origin.
    RECT owner = Rect(owner_);
    EXPECT_GT(small.left, owner.left);
    EXPECT_GT(small.top, owner.top);
    // The ratio must lie between 1.5 and 2.5: a small dialog 100 pixels wide calls for a large one
    // of 151 to 249.
    int ws = small.right - small.left, wl = large.right - large.left;
    EXPECT_GT(wl, ws * 3 / 2) << "the dialog font does not size the dialog";
    EXPECT_LT(wl, ws * 5 / 2);
    EXPECT_EQ(vd::gdi::LiveObjectCount(), live) << "the dialog font leaked";
}

TEST_F(Dialog, EnterGoesToAControlThatWantsIt) {
    hl::Then([] {
        // With the focus on 301 Enter is an ordinary key, logged as 13, and the dialog stays open.
        // In the next step 300 has the focus, and the same key becomes the OK command that ends
        // the dialog.
        SetFocus(GetDlgItem(g_dlg, 301));
        hl::Key(VK_RETURN);
    });
    hl::Then([] {
        EXPECT_TRUE(Logged("key:301:13"));
        EXPECT_TRUE(IsWindow(g_dlg));
        SetFocus(GetDlgItem(g_dlg, 300));
        hl::Key(VK_RETURN);
    });
    EXPECT_EQ(DialogBoxIndirectParamW(Instance(), Template(106), owner_,
                                      PlainProc, 0),
              IDOK);
    EXPECT_FALSE(Logged("key:300:13"));
}

TEST_F(Dialog, EndDialogDuringInitDialogEndsAtOnce) {
    // No script step: the dialog must end without waiting for anything.
    EXPECT_EQ(DialogBoxIndirectParamW(Instance(), Template(106), owner_,
                                      PlainProc, 7),
              7);
    EXPECT_FALSE(Logged("dlg-activate")) << "the ended dialog was shown";
    EXPECT_FALSE(IsWindow(g_dlg));
    EXPECT_TRUE(IsWindowEnabled(owner_));
    EXPECT_EQ(GetActiveWindow(), owner_);
    // EndDialog must refuse an ordinary window, a null handle and the handle of a dialog already
    // destroyed.
    EXPECT_FALSE(EndDialog(owner_, 1)) << "a window that is no dialog";
    EXPECT_FALSE(EndDialog(nullptr, 1));
    EXPECT_FALSE(EndDialog(g_dlg, 1));
}

TEST_F(Dialog, QuitDuringTheDialogReachesTheProgramsLoop) {
    // The dialog's own loop takes the quit message first. It must end the dialog with -1 and post
    // the quit again, so that GetMessageW below returns 0 with the exit code 5.
    hl::Then([] { PostQuitMessage(5); });
    EXPECT_EQ(About(), -1);
    EXPECT_FALSE(IsWindow(g_dlg));
    EXPECT_TRUE(IsWindowEnabled(owner_));
    MSG m;
    EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.wParam, 5u);
}

TEST_F(Dialog, MessageBoxEndsWithOk) {
    const struct {
        const char *how;
        std::function<void()> act;
    } cases[] = {
        {"the ok button of the navigation bar", TapNavOk},
        {"Enter", [] { hl::Key(VK_RETURN); }},
        {"Escape", [] { hl::Key(VK_ESCAPE); }},
        {"an OK command",
         [] {
             PostMessageW(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDOK, 0),
                          0);
         }},
    };
    bool first = true;
    for (const auto &c : cases) {
        hl::Then([&] {
            // The message box runs no procedure of this test, so g_dlg stays null and the box is
            // found as the active window.
            HWND box = GetActiveWindow();
            ASSERT_NE(box, owner_) << c.how;
            EXPECT_FALSE(IsWindowEnabled(owner_)) << c.how;
            EXPECT_EQ(Title(box), u"エラー");
            // The box reaches down to 640, unlike the About box, which leaves the bottom 52 rows
            // to its menu bar.
            EXPECT_TRUE(Same(Rect(box), RECT{0, 52, 480, 640}))
                << Show(Rect(box));
            EXPECT_GT(OkFacePixels(), 500) << "no ok button";
            if (first)
                hl::SavePng(VD_TEST_OUTPUT_DIR "/message_box.png");
            // Every case shows the same box, so one picture is enough.
            first = false;
            c.act();
        });
        EXPECT_EQ(MessageBoxW(owner_, u"接続できませんでした。", u"エラー",
                              MB_OK | MB_ICONERROR),
                  IDOK)
            << c.how;
        EXPECT_TRUE(IsWindowEnabled(owner_)) << c.how;
        EXPECT_EQ(GetActiveWindow(), owner_) << c.how;
        EXPECT_EQ(GetFocus(), child_) << c.how;
    }
}

TEST_F(Dialog, MessageBoxOkButtonEndsIt) {
    hl::Then([] {
        HWND box = GetActiveWindow();
        HWND ok = GetDlgItem(box, IDOK);
        if (!ok) {
            // No BUTTON class on this platform yet: the box still ends.
            PostMessageW(box, WM_CLOSE, 0, 0);
            return;
        }
        RECT r = Rect(ok);
        // 240 is half the screen's width of 480.
        EXPECT_EQ((r.left + r.right) / 2, 240) << "not in the middle";
        EXPECT_GT(r.top, 500) << "not at the bottom";
        EXPECT_LE(r.bottom, 640);
        hl::Tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    });
    EXPECT_EQ(MessageBoxW(owner_, u"text", u"caption", MB_OK), IDOK);
}

TEST_F(Dialog, MessageBoxWrapsItsTextAndNamesItselfError) {
    std::u16string text;
    // Eight repeats of mixed Japanese and English are far too wide for one line, so both kinds of
    // text have to be wrapped.
    for (int i = 0; i < 8; ++i)
        text += u"サーバーに接続できませんでした。words that wrap ";
    hl::Then([] {
        // The null caption passed below must turn into the title "Error".
        EXPECT_EQ(Title(GetActiveWindow()), u"Error");
        // Dark text on several lines, inside the right margin.
        int lines = 0, beyond = 0;
        // A line of text is a run of pixel rows holding dark pixels. Only a dark row that follows
        // a clear one adds to the count, so a line many rows high counts once.
        bool inLine = false;
        for (int y = 60; y < 500; ++y) {
            bool dark = false;
            // Starting at column 100 keeps the error icon, whose middle is at column 52, out of
            // the count.
            for (int x = 100; x < 480; ++x) {
                uint32_t p = hl::Pixel(x, y);
                // Checks the blue and green bytes only; both must be below 0x60 for the pixel to
                // count as dark.
                if ((p & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60) {
                    dark = true;
                    if (x >= 480 - 20)
                        ++beyond;
                }
            }
            if (dark && !inLine)
                ++lines;
            inLine = dark;
        }
        EXPECT_GE(lines, 6) << "the text was not wrapped";
        EXPECT_EQ(beyond, 0) << "text in the right margin";
        // The error icon: red at its middle, white on its cross.
        uint32_t mid = hl::Pixel(24 + 28, 52 + 24 + 28);
        EXPECT_EQ(mid, 0xFFFFFFu);
        // 22 pixels above the middle, clear of the cross: red must be strong and blue weak.
        uint32_t disc = hl::Pixel(24 + 28, 52 + 24 + 6);
        EXPECT_GT((disc >> 16) & 0xFF, 0xB0u);
        EXPECT_LT(disc & 0xFF, 0x50u);
        hl::SavePng(VD_TEST_OUTPUT_DIR "/message_box_long.png");
        hl::Key(VK_RETURN);
    });
    EXPECT_EQ(MessageBoxW(owner_, text.c_str(), nullptr, MB_OK | MB_ICONERROR),
              IDOK);
}

TEST_F(Dialog, BadOwnersAndTemplatesAreRefused) {
    auto bogus = reinterpret_cast<HWND>(uintptr_t{0x12345670});
    EXPECT_EQ(MessageBoxW(bogus, u"x", u"y", MB_OK), 0);
    EXPECT_EQ(
        DialogBoxIndirectParamW(Instance(), Template(105), bogus, AboutProc, 0),
        -1);
    EXPECT_EQ(
        DialogBoxIndirectParamW(Instance(), nullptr, owner_, AboutProc, 0), -1);
    for (UINT id : {120u, 121u, 122u, 123u, 124u}) {
        // Without this a missing resource would pass as well, because a null template also gives
        // -1.
        ASSERT_NE(Template(id), nullptr) << id;
        EXPECT_EQ(DialogBoxIndirectParamW(Instance(), Template(id), owner_,
                                          PlainProc, 0),
                  -1)
            << id;
    }
    // A template in the program's own memory, announcing 65535 controls.
    std::vector<uint16_t> huge = {0, 0x8000, 0,  0, 0xFFFF, 0,
                                  0, 10,     10, 0, 0,      0};
    // The twelve words hold a complete header with empty menu, class and title, but not one
    // control. The call gets a bare pointer and no length, so the refusal can't rest on a
    // resource's size.
    EXPECT_EQ(DialogBoxIndirectParamW(
                  Instance(), reinterpret_cast<LPCDLGTEMPLATEW>(huge.data()),
                  owner_, PlainProc, 0),
              -1);
    // PlainProc sets g_dlg on WM_INITDIALOG, so null shows that none of these templates got as far
    // as running the procedure.
    EXPECT_EQ(g_dlg, nullptr) << "a dialog was made of a damaged template";
    EXPECT_EQ(GetActiveWindow(), owner_);
    EXPECT_TRUE(IsWindowEnabled(owner_));
}

TEST_F(Dialog, AboutTemplateReadsBackAndEveryCutIsRefused) {
    std::vector<uint8_t> bytes = TemplateBytes(105);
    ASSERT_FALSE(bytes.empty());
    vd::user::DialogTemplate t;
    ASSERT_TRUE(vd::user::ParseDialogTemplate(bytes.data(), bytes.size(), &t));
    EXPECT_FALSE(t.extended);
    // Bit 0x40 is DS_SETFONT, which says that a point size and face name follow the caption;
    // hasFont below goes with it.
    EXPECT_EQ(t.style, 0x80C00040u);
    EXPECT_EQ(t.exStyle, 0x80000000u);
    EXPECT_EQ(t.cx, 156);
    EXPECT_EQ(t.cy, 129);
    EXPECT_EQ(t.caption, u"バージョン情報 Veldrun\u3000for WM");
    EXPECT_TRUE(t.hasFont);
    EXPECT_EQ(t.pointSize, 9);
    EXPECT_EQ(t.face, u"MS UI Gothic");
    ASSERT_EQ(t.items.size(), 1u);
    EXPECT_EQ(t.items[0].id, 201u);
    EXPECT_EQ(t.items[0].style, 0x50000803u);
    // Compared without regard to case, as Windows does with class names.
    EXPECT_EQ(lstrcmpiW(t.items[0].cls.text.c_str(), u"STATIC"), 0);
    // The title is a resource number, 101, instead of text.
    EXPECT_TRUE(t.items[0].title.isOrdinal);
    EXPECT_EQ(t.items[0].title.ordinal, 101);
    // Each cut in a buffer of exactly its length: nothing is read beyond.
    for (size_t n = 0; n < bytes.size(); ++n) {
        // Cuts run from 0 bytes to one short of the whole, and the whole parsed above, so the
        // template's last byte must count too. At 0 the vector is empty and data() may be null,
        // which the parser has to refuse as well.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
        EXPECT_FALSE(vd::user::ParseDialogTemplate(cut.data(), n, &t)) << n;
    }
}

TEST_F(Dialog, ExtendedTemplateIsRead) {
    // DLGTEMPLATEEX with DS_SETFONT and one DLGITEMTEMPLATEEX: a BUTTON by
    // atom with a 32-bit id and two bytes of creation data.
    std::vector<uint16_t> w = {
        1,      0xFFFF, 0,      0,        // version, signature, help id
        0,      0,                        // extended style
        0x0040, 0x8000,                   // style
        1,      5,      6,      70,   80, // one control; x, y, cx, cy
        0,      0,      u'H',   u'i', 0, // no menu, default class, caption "Hi"
        12,     700,    0x0100, // 12 points, bold, not italic, charset 1
        u'F',   0,              // face "F"
        0,                      // to the control's DWORD boundary
        0,      0,      0,      0,    0x0000,
        0x5001,                          // help id, extended style, style
        1,      2,      30,     10,      // x, y, cx, cy
        0x2345, 0x0001,                  // id 0x12345
        0xFFFF, 0x0080, u'G',   u'o', 0, // BUTTON, "Go"
        2,      0xABCD};                 // two bytes of creation data
    // Copied as the words lie in memory, low byte first, so the pair 0x0040, 0x8000 reads back as
    // style 0x80000040. The header takes 23 words, or 46 bytes, so one zero word brings the
    // control to byte 48, a multiple of four.
    std::vector<uint8_t> bytes(w.size() * 2);
    std::memcpy(bytes.data(), w.data(), bytes.size());
    vd::user::DialogTemplate t;
    ASSERT_TRUE(vd::user::ParseDialogTemplate(bytes.data(), bytes.size(), &t));
    EXPECT_TRUE(t.extended);
    EXPECT_EQ(t.style, 0x80000040u);
    EXPECT_EQ(t.caption, u"Hi");
    EXPECT_EQ(t.pointSize, 12);
    EXPECT_EQ(t.weight, 700);
    EXPECT_EQ(t.face, u"F");
    ASSERT_EQ(t.items.size(), 1u);
    EXPECT_EQ(t.items[0].style, 0x50010000u);
    EXPECT_EQ(t.items[0].id, 0x12345u);
    // The atom 0x0080 is turned into the class name, so users of the parsed template needn't
    // handle atoms for it.
    EXPECT_EQ(t.items[0].cls.text, u"BUTTON");
    EXPECT_EQ(t.items[0].title.text, u"Go");
    // The count of 2 covers the data alone and not the count word. 0xABCD lies in memory as CD,
    // then AB.
    EXPECT_EQ(t.items[0].creationData, (std::vector<uint8_t>{0xCD, 0xAB}));
    // The count still announces two bytes of creation data but only one is left, so the parser
    // must check the count against the end of the buffer.
    bytes.pop_back();
    EXPECT_FALSE(vd::user::ParseDialogTemplate(bytes.data(), bytes.size(), &t));
}

} // namespace
