// The window manager on the headless backend: message order, creation and
// destruction, timers on the virtual clock, painting, input and rotation.
#include <gtest/gtest.h>

#include "test_support.h"

#include <string>
#include <vector>

#include "headless/headless.h"
#include "internal/gdi_bridge.h"

namespace hl = vd::headless;

namespace {

// LogProc and ProbeProc append here as messages arrive, and the tests compare the whole list, so
// order and count both matter. Creating a window adds its own "create" line; tests that care only
// about later messages clear the list after setting up their windows.
std::vector<std::string> g_log;

// Writes "title:what", or "title:what:number" when wp is not zero, as in "w:user:2". A zero is
// left out, so WM_USER + 0 would log as plain "w:user". The title is narrowed unit by unit, which
// keeps only ASCII titles readable.
void Log(HWND h, const char *what, WPARAM wp = 0) {
    WCHAR title[64] = {};
    GetWindowTextW(h, title, 64);
    std::string t;
    for (WCHAR *p = title; *p; ++p)
        t += static_cast<char>(*p);
    g_log.push_back(t + ":" + what + (wp ? ":" + std::to_string(wp) : ""));
}

LRESULT CALLBACK LogProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case WM_CREATE:
        Log(h, "create");
        // A non-null creation parameter makes the window refuse its own creation. Top and Child
        // pass null, so only a test that calls CreateWindowExW itself can ask for this.
        return reinterpret_cast<CREATESTRUCTW *>(lp)->lpCreateParams ? -1 : 0;
    case WM_DESTROY:
        Log(h, "destroy");
        return 0;
    case WM_TIMER:
        Log(h, "timer", wp);
        return 0;
    case WM_LBUTTONDOWN:
        // lParam packs x in the low word and y in the high word: client (10, 8) logs as 8 * 65536
        // + 10 = 524298. Tests build the same number with MAKELPARAM.
        Log(h, "down", static_cast<WPARAM>(lp));
        return 0;
    case WM_LBUTTONDBLCLK:
        Log(h, "dbl", static_cast<WPARAM>(lp));
        return 0;
    case WM_LBUTTONUP:
        Log(h, "up", static_cast<WPARAM>(lp));
        return 0;
    case WM_KEYDOWN:
        // GetKeyState is negative while the key is down. It is asked during the dispatch, so the
        // log shows the modifier that belongs to this message.
        Log(h, GetKeyState(VK_CONTROL) < 0 ? "ctrl-key" : "key", wp);
        return 0;
    case WM_CHAR:
        Log(h, "char", wp);
        return 0;
    case WM_SETTINGCHANGE:
        Log(h, "setting", wp);
        return 0;
    default:
        // Tests post WM_USER + n and find n in the log; n must stay below 100 to be logged.
        if (m >= WM_USER && m < WM_USER + 100) {
            Log(h, "user", m - WM_USER);
            return 0;
        }
        // Closing and background erasing are not handled above, so the tests of those two exercise
        // the default procedure through this call.
        return DefWindowProcW(h, m, wp, lp);
    }
}

// Each call creates one more brush for its class, which the live object count in the erase test
// includes. A name can be registered only once, so each test needs its own fresh start from
// Install.
void Register(LPCWSTR name, COLORREF brush = RGB(255, 255, 255),
              UINT style = 0) {
    WNDCLASSW wc{};
    wc.style = style;
    wc.lpfnWndProc = LogProc;
    wc.hbrBackground = CreateSolidBrush(brush);
    wc.lpszClassName = name;
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_NE(RegisterClassW(&wc), 0);
}

using vdtest::Drain;

// A null parent and default position and size make a top-level window that fills the work area.
HWND Top(LPCWSTR title, LPCWSTR cls = u"LOG") {
    return CreateWindowExW(0, cls, title, WS_VISIBLE, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                           nullptr, nullptr, nullptr);
}

// The position is in the parent's client coordinates. For a child window the menu argument carries
// its id, which is how GetDlgItem finds it.
HWND Child(HWND parent, LPCWSTR title, int id, int x, int y, int w, int h,
           LPCWSTR cls = u"LOG") {
    return CreateWindowExW(0, cls, title, WS_CHILD | WS_VISIBLE, x, y, w, h,
                           parent, reinterpret_cast<HMENU>(intptr_t(id)),
                           nullptr, nullptr);
}

class User : public ::testing::Test {
  protected:
    void SetUp() override {
        // The backend has to be in place before a class is registered on it, and the log is
        // emptied last so that each test starts with none of the lines before it.
        hl::Install();
        Register(u"LOG");
        g_log.clear();
    }
};

TEST_F(User, SentMessagesRunAtOncePostedOnesInTheLoop) {
    HWND h = Top(u"w");
    g_log.clear();
    PostMessageW(h, WM_USER + 1, 0, 0);
    // Posted second-hand order is the point here: message 1 is queued first, yet message 2 is sent
    // and must reach LogProc before SendMessageW returns.
    SendMessageW(h, WM_USER + 2, 0, 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"w:user:2"}));
    Drain();
    EXPECT_EQ(g_log, (std::vector<std::string>{"w:user:2", "w:user:1"}));
}

TEST_F(User, QuitComesAfterPostedMessagesAndCarriesItsCode) {
    HWND h = Top(u"w");
    Drain();
    g_log.clear();
    // The quit is asked for before the message is posted, but GetMessageW must still hand out the
    // posted message first.
    PostQuitMessage(7);
    PostMessageW(h, WM_USER + 3, 0, 0);
    MSG m;
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    DispatchMessageW(&m);
    EXPECT_EQ(g_log, (std::vector<std::string>{"w:user:3"}));
    // GetMessageW returns zero for WM_QUIT, which is what ends an ordinary message loop; the exit
    // code travels in wParam.
    EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 7u);
}

TEST_F(User, CreateRunsInsideTheCallAndMinusOneRefuses) {
    HWND h = Top(u"a");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"a:create"}));
    g_log.clear();
    // Only the address matters: any non-null pointer makes LogProc answer WM_CREATE with -1.
    int refuse = 1;
    HWND r = CreateWindowExW(0, u"LOG", u"b", WS_VISIBLE, 0, 0, 10, 10, nullptr,
                             nullptr, nullptr, &refuse);
    EXPECT_EQ(r, nullptr);
    // The refused window still gets WM_DESTROY, so a procedure can release what it set up before
    // refusing.
    EXPECT_EQ(g_log, (std::vector<std::string>{"b:create", "b:destroy"}));
}

TEST_F(User, DefaultWindowGetsTheWorkArea) {
    HWND h = Top(u"w");
    RECT r;
    ASSERT_TRUE(GetWindowRect(h, &r));
    EXPECT_EQ(r.left, 0);
    // The top 52 rows belong to the navigation bar, so on the 480 by 640 screen the window is 588
    // high.
    EXPECT_EQ(r.top, 52);
    EXPECT_EQ(r.right, 480);
    EXPECT_EQ(r.bottom, 640);
    EXPECT_TRUE(IsWindowVisible(h));
}

TEST_F(User, DestroyTellsTheParentFirstWhileChildrenStillExist) {
    HWND p = Top(u"p");
    HWND c1 = Child(p, u"c1", 1, 0, 0, 10, 10);
    Child(c1, u"g", 3, 0, 0, 5, 5);
    Child(p, u"c2", 2, 20, 0, 10, 10);
    g_log.clear();
    ASSERT_TRUE(DestroyWindow(p));
    // The size is asserted first because the lines below index the log. The child created last is
    // on top, hence c2 before c1, and g follows its own parent c1.
    ASSERT_EQ(g_log.size(), 4u);
    EXPECT_EQ(g_log[0], "p:destroy");
    // Children in z-order, each before its own children.
    EXPECT_EQ(g_log[1], "c2:destroy");
    EXPECT_EQ(g_log[2], "c1:destroy");
    EXPECT_EQ(g_log[3], "g:destroy");
    EXPECT_FALSE(IsWindow(p));
    EXPECT_FALSE(IsWindow(c1));
}

LRESULT CALLBACK ProbeProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_DESTROY) {
        // 5 is the id the test gives its child. The lookup runs inside the parent's WM_DESTROY,
        // the last moment a program can still read its controls.
        HWND child = GetDlgItem(h, 5);
        g_log.push_back(child && IsWindow(child) ? "child-alive"
                                                 : "child-gone");
    }
    return DefWindowProcW(h, m, wp, lp);
}

TEST_F(User, ChildIsReachableDuringParentDestroy) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ProbeProc;
    wc.lpszClassName = u"PROBE";
    RegisterClassW(&wc);
    HWND p = Top(u"p", u"PROBE");
    Child(p, u"c", 5, 0, 0, 5, 5);
    g_log.clear();
    DestroyWindow(p);
    ASSERT_FALSE(g_log.empty());
    // Only the first line counts: the child is a LOG window and adds its own "destroy" line
    // afterwards.
    EXPECT_EQ(g_log.front(), "child-alive");
}

TEST_F(User, CloseDestroysThroughTheDefaultProcedure) {
    HWND h = Top(u"w");
    // LogProc leaves WM_CLOSE to DefWindowProcW, and that call must destroy the window before the
    // send returns.
    SendMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(User, TimerResetRestartsItsPeriodAndLateTicksCollapse) {
    HWND h = Top(u"w");
    Drain();
    g_log.clear();
    ASSERT_EQ(SetTimer(h, 101, 100, nullptr), 101u);
    hl::Advance(60);
    Drain();
    // Setting the same id again replaces the timer. At 60 ms the due time moves from 100 to 160,
    // so the drain at 120 must find nothing and the one at 160 one tick.
    ASSERT_EQ(SetTimer(h, 101, 100, nullptr), 101u);
    hl::Advance(60);
    Drain();
    EXPECT_TRUE(g_log.empty()) << "fired on the old period";
    hl::Advance(40);
    Drain();
    EXPECT_EQ(g_log, (std::vector<std::string>{"w:timer:101"}));
    g_log.clear();
    // The clock goes from 160 to 610 and passes the due times 260, 360, 460 and 560.
    hl::Advance(450); // four periods late: one tick
    Drain();
    EXPECT_EQ(g_log, (std::vector<std::string>{"w:timer:101"}));
    g_log.clear();
    hl::Advance(100);
    // A tick is already due here but not yet dispatched; killing the timer must drop it too. The
    // second kill below fails because the id is gone.
    ASSERT_TRUE(KillTimer(h, 101));
    Drain();
    EXPECT_TRUE(g_log.empty()) << "a killed timer still ticked";
    EXPECT_FALSE(KillTimer(h, 101));
}

TEST_F(User, ScriptStepsRunWhenTheLoopWaits) {
    HWND h = Top(u"w");
    // Each step runs only when GetMessageW finds nothing else to return, so the posted message is
    // handled before the next step. The steps capture h by reference, which holds because the loop
    // runs within this test.
    hl::Then([&] { PostMessageW(h, WM_USER + 5, 0, 0); });
    hl::Then([&] {
        // The clock moves inside the step, so the tick is already due when GetMessageW looks
        // again, before the quit step can run.
        SetTimer(h, 2, 50, nullptr);
        hl::Advance(50);
    });
    hl::Then([] { PostQuitMessage(3); });
    MSG m;
    g_log.clear();
    while (GetMessageW(&m, nullptr, 0, 0))
        DispatchMessageW(&m);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"w:user:5", "w:timer:2"}));
}

TEST_F(User, EraseWithTheClassBrushAndChildrenAreNotDrawnOver) {
    Register(u"RED", RGB(255, 0, 0));
    Register(u"BLUE", RGB(0, 0, 255));
    HWND p = Top(u"p", u"RED");
    HWND c = Child(p, u"c", 1, 100, 100, 50, 50, u"BLUE");
    Drain();
    // Client (x, y) is screen (x, y + 52).
    EXPECT_EQ(hl::Pixel(10, 62), 0xFF0000u);
    EXPECT_EQ(hl::Pixel(120, 172), 0x0000FFu);
    HDC dc = GetDC(p);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    // The whole client area, 640 - 52 = 588 rows, so the fill also covers the child's place. The
    // parent has no WS_CLIPCHILDREN, yet the child's pixels must stay.
    RECT all{0, 0, 480, 588};
    FillRect(dc, &all, black);
    ReleaseDC(p, dc);
    EXPECT_EQ(hl::Pixel(10, 62), 0x000000u);
    EXPECT_EQ(hl::Pixel(120, 172), 0x0000FFu) << "drew over a visible child";
    // Invalidate with erase: the class brush comes back.
    InvalidateRect(p, nullptr, TRUE);
    Drain();
    EXPECT_EQ(hl::Pixel(10, 62), 0xFF0000u);
    // Hiding the child shows the parent beneath.
    ShowWindow(c, SW_HIDE);
    Drain();
    EXPECT_EQ(hl::Pixel(120, 172), 0xFF0000u);
    // LOG from SetUp plus RED and BLUE. The stock black brush does not count, and painting must
    // leave no object behind.
    EXPECT_EQ(vd::gdi::LiveObjectCount(), 3); // the three class brushes
}

TEST_F(User, TapsGoToTheWindowUnderThePenInClientCoordinates) {
    // Without CS_DBLCLKS the second press would arrive as a plain WM_LBUTTONDOWN.
    Register(u"DBL", RGB(255, 255, 255), CS_DBLCLKS);
    HWND p = Top(u"p");
    HWND c = Child(p, u"c", 1, 100, 100, 50, 50);
    HWND d = Child(p, u"d", 2, 200, 100, 50, 50, u"DBL");
    Drain();
    g_log.clear();
    hl::Tap(110, 160); // child c at client (10, 8)
    Drain();
    EXPECT_EQ(g_log, (std::vector<std::string>{
                         "c:down:" + std::to_string(MAKELPARAM(10, 8)),
                         "c:up:" + std::to_string(MAKELPARAM(10, 8))}));
    g_log.clear();
    EnableWindow(c, FALSE); // a disabled child passes the tap to its parent
    hl::Tap(110, 160);
    Drain();
    // The same screen point is now reported in the parent's coordinates: (110, 160 - 52).
    EXPECT_EQ(g_log.front(), "p:down:" + std::to_string(MAKELPARAM(110, 108)));
    g_log.clear();
    hl::Tap(210, 160);
    hl::Advance(100);
    // 100 ms later and one pixel away still makes a double-click. The log reads down, up, dbl, up,
    // so the double-click is at index 2.
    hl::Tap(211, 161);
    Drain();
    ASSERT_EQ(g_log.size(), 4u);
    EXPECT_EQ(g_log[2].substr(0, 6), "d:dbl:");
    (void)d;
}

TEST_F(User, KeysGoToTheFocusWithTheirModifiers) {
    HWND p = Top(u"p");
    HWND c = Child(p, u"c", 1, 0, 0, 50, 50);
    SetFocus(c);
    EXPECT_EQ(GetFocus(), c);
    Drain();
    g_log.clear();
    hl::Key(VK_DOWN);
    // With Ctrl held, 'A' gives the control character 1; 'B' without a modifier gives the
    // lower-case 'b', 98. VK_DOWN gives no WM_CHAR at all. The characters come from
    // TranslateMessage in Drain.
    hl::Key('A', true);
    hl::Key('B');
    Drain();
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"c:key:40", "c:ctrl-key:65", "c:char:1",
                                        "c:key:66", "c:char:98"}));
}

TEST_F(User, RotationResizesFullScreenWindowsAndTellsThem) {
    HWND h = Top(u"w");
    Drain();
    g_log.clear();
    hl::Rotate(640, 480);
    Drain();
    EXPECT_EQ(g_log, (std::vector<std::string>{"w:setting:12290"}));
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.right - r.left, 640);
    // The bar keeps its 52 rows after the rotation: 480 - 52 = 428.
    EXPECT_EQ(r.bottom - r.top, 428);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
    EXPECT_EQ(hl::ScreenWidth(), 640);
}

TEST_F(User, WaitCursorShowsOverTheScreen) {
    Top(u"w");
    Drain();
    // Counts the pixels that differ from a snapshot in the 64 by 64 square around the centre (240,
    // 320) of the upright screen, stored row by row.
    auto changed = [](const std::vector<uint32_t> &before) {
        int n = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                n += hl::Pixel(208 + x, 288 + y) != before[y * 64 + x];
        return n;
    };
    std::vector<uint32_t> before(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            before[y * 64 + x] = hl::Pixel(208 + x, 288 + y);
    HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    ASSERT_NE(wait, nullptr);
    SetCursor(wait);
    EXPECT_GT(changed(before), 200) << "no wait cursor in the middle";
    // SetCursor returns the cursor it replaces. After that the square must equal the snapshot
    // exactly, so the cursor may not have altered the picture beneath it.
    EXPECT_EQ(SetCursor(nullptr), wait);
    EXPECT_EQ(changed(before), 0) << "the cursor left a trace";
}

TEST_F(User, NavigationBarShowsTheActiveWindowsTitle) {
    Top(u"");
    Drain();
    // Counts the pixels with a bright blue byte in columns x0 up to x1 of the bar. The empty title
    // gives the base count for the left half, so only what the second title adds is measured.
    auto whiteIn = [](int x0, int x1) {
        int n = 0;
        for (int y = 0; y < 52; ++y)
            for (int x = x0; x < x1; ++x)
                n += (hl::Pixel(x, y) & 0xFF) > 0xC0;
        return n;
    };
    int bare = whiteIn(0, 240);
    HWND t = Top(u"Veldrun for WM");
    Drain();
    EXPECT_GT(whiteIn(0, 240), bare + 50);
    EXPECT_GT(whiteIn(380, 480), 20) << "no clock";
    EXPECT_EQ(GetForegroundWindow(), t);
}

} // namespace

namespace {

TEST_F(User, InputReadWhileBusyWaitsForTheLoop) {
    HWND h = Top(u"w");
    Drain();
    g_log.clear();
    HDC dc = GetDC(h); // as the program holds one while it downloads
    // Both inputs are read by the pump below while the DC is still held. Neither may take effect
    // until the program returns to its loop; then they come in their own order, the rotation
    // first.
    hl::Rotate(640, 480);
    hl::Tap(10, 100);
    vd::PumpWhileBlocked();
    EXPECT_EQ(hl::ScreenWidth(), 480) << "the screen changed under a DC";
    RECT r{0, 0, 10, 10};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(h, dc);
    EXPECT_TRUE(g_log.empty());
    Drain();
    EXPECT_EQ(hl::ScreenWidth(), 640);
    ASSERT_FALSE(g_log.empty());
    EXPECT_EQ(g_log.front(), "w:setting:12290");
}

} // namespace
