// The navigation bar along the top of the screen: the title of the window in
// front and the time, as the device's shell shows them.
#include "internal/shell_bridge.h"
#include "internal/user_bridge.h"

#include <string>

namespace vd::shell {

namespace {

HWND g_navBar = nullptr;
HWND g_front = nullptr;
int g_shownMinute = -1;
constexpr UINT_PTR kClockTimer = 1;
constexpr COLORREF kBarColor = RGB(0x1C, 0x34, 0x64);
constexpr COLORREF kTextColor = RGB(0xFF, 0xFF, 0xFF);

std::u16string ClockText(int *minuteOfDay) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    *minuteOfDay = t.wHour * 60 + t.wMinute;
    WCHAR buf[16];
    wsprintfW(buf, u"%d:%02d", t.wHour, t.wMinute);
    return buf;
}

void Paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    HBRUSH br = CreateSolidBrush(kBarColor);
    FillRect(dc, &rc, br);
    DeleteObject(br);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kTextColor);
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    int y = (rc.bottom - tm.tmHeight) / 2;
    std::u16string clock = ClockText(&g_shownMinute);
    SIZE cs{};
    GetTextExtentPoint32W(dc, clock.c_str(), static_cast<int>(clock.size()),
                          &cs);
    int clockX = rc.right - 12 - cs.cx;
    ExtTextOutW(dc, clockX, y, 0, nullptr, clock.c_str(),
                static_cast<UINT>(clock.size()), nullptr);
    std::u16string title = vd::user::WindowTitle(g_front);
    if (!title.empty()) {
        RECT clip{12, 0, clockX - 12, rc.bottom};
        ExtTextOutW(dc, 12, y, ETO_CLIPPED, &clip, title.c_str(),
                    static_cast<UINT>(title.size()), nullptr);
    }
    EndPaint(hwnd, &ps);
}

LRESULT CALLBACK NavBarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT:
        Paint(hwnd);
        return 0;
    case WM_TIMER: {
        int minute;
        ClockText(&minute);
        if (minute != g_shownMinute)
            InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

} // namespace

void CreateBars() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = NavBarProc;
    wc.lpszClassName = u"VdNavigationBar";
    RegisterClassW(&wc);
    g_navBar = vd::user::CreateInternalWindow(
        WS_EX_TOPMOST, u"VdNavigationBar", u"", WS_POPUP | WS_VISIBLE, 0, 0,
        GetSystemMetrics(SM_CXSCREEN), kNavBarHeight, nullptr);
    // The clock is checked every second and redrawn when the minute turns.
    SetTimer(g_navBar, kClockTimer, 1000, nullptr);
}

void ForegroundChanged(HWND active) {
    g_front = active;
    if (g_navBar)
        InvalidateRect(g_navBar, nullptr, FALSE);
}

void ScreenResized(int width, int) {
    if (g_navBar)
        MoveWindow(g_navBar, 0, 0, width, kNavBarHeight, TRUE);
}

} // namespace vd::shell
