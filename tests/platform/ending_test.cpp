// Ending from outside the loop: a signal or the desktop's close ends every
// modal loop, then the main window gets WM_CLOSE and its WM_DESTROY, and the
// loop ends with 0.
#include <gtest/gtest.h>

#include <windows.h>

#include <signal.h>
#include <unistd.h>

#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "headless/headless.h"

namespace hl = vd::headless;

namespace {

std::vector<std::string> g_events;
HWND g_main = nullptr;

constexpr UINT kOpenBox = WM_USER + 1;
constexpr UINT kOpenMenu = WM_USER + 2;
constexpr UINT kFailForMemory = WM_USER + 3;
constexpr UINT kFailForAThread = WM_USER + 4;

LRESULT CALLBACK MainProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case kOpenBox: {
        const std::string which = std::to_string(wp);
        g_events.push_back("box " + which + " opens");
        MessageBoxW(h, u"text", u"caption", MB_OK);
        g_events.push_back("box " + which + " ended");
        return 0;
    }
    case kOpenMenu: {
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, 1, u"item");
        g_events.push_back("menu opens");
        TrackPopupMenuEx(menu, 0, 100, 300, h, nullptr);
        g_events.push_back("menu ended");
        DestroyMenu(menu);
        return 0;
    }
    case kFailForMemory:
        throw std::bad_alloc();
    case kFailForAThread:
        throw std::system_error(
            std::make_error_code(std::errc::resource_unavailable_try_again));
    case WM_CLOSE:
        g_events.push_back("WM_CLOSE");
        break;
    case WM_DESTROY:
        g_events.push_back("WM_DESTROY");
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(h, m, wp, lp);
}

// The program's loop around its main window.
int RunLoop() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = MainProc;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = u"ENDINGTEST";
    RegisterClassW(&wc);
    g_main = CreateWindowExW(0, u"ENDINGTEST", u"Main", WS_VISIBLE,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return static_cast<int>(m.wParam);
}

bool BoxInFront() {
    HWND front = GetForegroundWindow();
    return front && front != g_main;
}

// Two message boxes, one opened from within the other: one SIGINT ends
// both, innermost first, and only then the main window is closed.
TEST(Ending, ASignalEndsEveryModalLoopThenClosesTheMainWindow) {
    hl::Install();
    hl::Then([] { PostMessageW(g_main, kOpenBox, 1, 0); });
    hl::Then([] {
        ASSERT_TRUE(BoxInFront());
        SendMessageW(g_main, kOpenBox, 2, 0);
    });
    hl::Then([] {
        ASSERT_TRUE(BoxInFront());
        kill(getpid(), SIGINT);
    });
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"box 1 opens", "box 2 opens",
                                                  "box 2 ended", "box 1 ended",
                                                  "WM_CLOSE", "WM_DESTROY"}));
    EXPECT_FALSE(IsWindow(g_main));
}

// The desktop's close means the program, whatever is open: with a box (or
// an About dialog) in front it ends the box's loop and then closes the main
// window, as a signal does. The box's own OK still ends only the box.
TEST(Ending, ADesktopCloseWithABoxOpenEndsTheProgram) {
    hl::Install();
    hl::Then([] { PostMessageW(g_main, kOpenBox, 1, 0); });
    hl::Then([] {
        ASSERT_TRUE(BoxInFront());
        hl::Key(VK_RETURN); // the box's own OK
    });
    hl::Then([] {
        EXPECT_TRUE(IsWindow(g_main));
        EXPECT_FALSE(BoxInFront());
        PostMessageW(g_main, kOpenBox, 2, 0);
    });
    hl::Then([] {
        ASSERT_TRUE(BoxInFront());
        hl::Close();
    });
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"box 1 opens", "box 1 ended",
                                                  "box 2 opens", "box 2 ended",
                                                  "WM_CLOSE", "WM_DESTROY"}));
    EXPECT_FALSE(IsWindow(g_main));
}

// With a popup menu open as well.
TEST(Ending, ADesktopCloseWithAMenuOpenEndsTheProgram) {
    hl::Install();
    hl::Then([] { PostMessageW(g_main, kOpenMenu, 0, 0); });
    hl::Then([] {
        ASSERT_EQ(g_events, (std::vector<std::string>{"menu opens"}));
        hl::Close();
    });
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"menu opens", "menu ended",
                                                  "WM_CLOSE", "WM_DESTROY"}));
}

// Idle, the desktop's close is the main window's WM_CLOSE.
TEST(Ending, ADesktopCloseWhenIdleClosesTheMainWindow) {
    hl::Install();
    hl::Then([] { hl::Close(); });
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"WM_CLOSE", "WM_DESTROY"}));
}

// A window procedure that fails (no memory, no thread) fails its
// SendMessageW, nothing more: the procedure counts as returned, so a
// signal afterwards still closes the main window as when idle.
TEST(Ending, AFailedWindowProcedureLeavesTheEndingAsItWas) {
    hl::Install();
    hl::Then([] {
        SetLastError(0);
        EXPECT_EQ(SendMessageW(g_main, kFailForMemory, 0, 0), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        SetLastError(0);
        EXPECT_EQ(SendMessageW(g_main, kFailForAThread, 0, 0), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        kill(getpid(), SIGTERM);
    });
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"WM_CLOSE", "WM_DESTROY"}));
}

} // namespace
