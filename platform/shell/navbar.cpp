// The navigation bar along the top of the screen: the title of the window in
// front, the time and, for a window that asks for it, the ok button, as the
// device's shell shows them.
#include <windowsx.h>

#include "internal/backend.h"
#include "internal/shell_bridge.h"
#include "internal/user_bridge.h"
#include "shell.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vd::shell {

namespace {

HWND g_navBar = nullptr;
HWND g_front = nullptr;
int g_shownMinute = -1;
bool g_okPressed = false;
std::vector<HWND> g_doneWindows; // SHIDIF_DONEBUTTON
constexpr UINT_PTR kClockTimer = 1;
constexpr int kMargin = 12;
constexpr int kOkWidth = 72;
constexpr COLORREF kOkColor = RGB(0x2E, 0x4E, 0x8A);
constexpr COLORREF kOkPressedColor = RGB(0x4A, 0x6E, 0xB0);

// Milliseconds until just past the next minute on the clock: the only time
// the clock's text can change. A little past it, so that a timer firing a
// hair early does not find the old minute still there.
UINT UntilNextMinute() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    const UINT into = std::min<UINT>(t.wSecond, 59) * 1000u + t.wMilliseconds;
    return 60000u - std::min<UINT>(into, 59999u) + 20u;
}

std::u16string ClockText(int *minuteOfDay) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    *minuteOfDay = t.wHour * 60 + t.wMinute;
    WCHAR buf[16];
    wsprintfW(buf, u"%d:%02d", t.wHour, t.wMinute);
    return buf;
}

int TextWidth(HDC dc, const std::u16string &s) {
    SIZE size{};
    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
    return static_cast<int>(size.cx);
}

// The title as it fits in `room` pixels: whole, or cut after the last
// character that leaves room for an ellipsis, spaces before the cut
// dropped, and "…" added; empty when not even the ellipsis fits. The cut
// never splits a surrogate pair.
std::u16string FitTitle(HDC dc, const std::u16string &title, int room) {
    if (TextWidth(dc, title) <= room)
        return title;
    static const std::u16string kEllipsis = u"\u2026";
    auto cut = [&](size_t n) {
        if (n > 0 && n < title.size() && title[n - 1] >= 0xD800 &&
            title[n - 1] < 0xDC00)
            --n;
        while (n > 0 && (title[n - 1] == u' ' || title[n - 1] == u'\u3000'))
            --n;
        return title.substr(0, n) + kEllipsis;
    };
    if (TextWidth(dc, kEllipsis) > room)
        return std::u16string();
    // The widest cut that fits: widths grow with the characters kept.
    size_t lo = 0, hi = title.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo + 1) / 2;
        if (TextWidth(dc, cut(mid)) <= room)
            lo = mid;
        else
            hi = mid - 1;
    }
    return cut(lo);
}

bool HasOkButton(HWND h) {
    if (!h || !IsWindow(h))
        return false;
    if (static_cast<DWORD>(GetWindowLongW(h, GWL_EXSTYLE)) & WS_EX_CAPTIONOKBTN)
        return true;
    return std::find(g_doneWindows.begin(), g_doneWindows.end(), h) !=
           g_doneWindows.end();
}

RECT OkRect(HWND bar) {
    RECT rc;
    GetClientRect(bar, &rc);
    return RECT{rc.right - kOkWidth, 0, rc.right, rc.bottom};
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
    SetTextColor(dc, kBarTextColor);
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    int y = (rc.bottom - tm.tmHeight) / 2;
    int right = static_cast<int>(rc.right);
    if (HasOkButton(g_front)) {
        RECT ok = OkRect(hwnd);
        RECT face{ok.left + 6, ok.top + 8, ok.right - 6, ok.bottom - 8};
        HBRUSH ob = CreateSolidBrush(g_okPressed ? kOkPressedColor : kOkColor);
        FillRect(dc, &face, ob);
        DeleteObject(ob);
        SIZE os{};
        GetTextExtentPoint32W(dc, u"ok", 2, &os);
        ExtTextOutW(dc, static_cast<int>(ok.left + (kOkWidth - os.cx) / 2), y,
                    0, nullptr, u"ok", 2, nullptr);
        right = static_cast<int>(ok.left);
    }
    std::u16string clock = ClockText(&g_shownMinute);
    SIZE cs{};
    GetTextExtentPoint32W(dc, clock.c_str(), static_cast<int>(clock.size()),
                          &cs);
    int clockX = right - kMargin - cs.cx;
    ExtTextOutW(dc, clockX, y, 0, nullptr, clock.c_str(),
                static_cast<UINT>(clock.size()), nullptr);
    // The title keeps clear of the clock: a long one ends in an ellipsis
    // where it is cut (the window's text itself stays whole).
    int room = clockX - 2 * kMargin;
    std::u16string title = FitTitle(dc, vd::user::WindowTitle(g_front), room);
    if (!title.empty()) {
        RECT clip{kMargin, 0, clockX - kMargin, rc.bottom};
        ExtTextOutW(dc, kMargin, y, ETO_CLIPPED, &clip, title.c_str(),
                    static_cast<UINT>(title.size()), nullptr);
    }
    EndPaint(hwnd, &ps);
}

bool InOk(HWND hwnd, LPARAM lp) {
    RECT ok = OkRect(hwnd);
    int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
    return x >= ok.left && x < ok.right && y >= ok.top && y < ok.bottom;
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
        SetTimer(hwnd, kClockTimer, UntilNextMinute(), nullptr);
        return 0;
    }
    case WM_LBUTTONDOWN:
        if (HasOkButton(g_front) && InOk(hwnd, lp)) {
            g_okPressed = true;
            SetCapture(hwnd);
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case WM_LBUTTONUP:
        if (g_okPressed) {
            g_okPressed = false;
            if (GetCapture() == hwnd)
                ReleaseCapture();
            InvalidateRect(hwnd, nullptr, FALSE);
            // Posted, as the command bar's OK button does: IDOK to the
            // window in front.
            if (InOk(hwnd, lp) && HasOkButton(g_front))
                PostMessageW(g_front, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
        }
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

} // namespace

void SetDoneButton(HWND hwnd, bool on) {
    std::erase_if(g_doneWindows,
                  [&](HWND h) { return h == hwnd || !IsWindow(h); });
    if (on && IsWindow(hwnd))
        g_doneWindows.push_back(hwnd);
    if (g_navBar && hwnd == g_front)
        InvalidateRect(g_navBar, nullptr, FALSE);
}

void CreateBars() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = NavBarProc;
    wc.lpszClassName = u"VdNavigationBar";
    RegisterClassW(&wc);
    g_navBar = vd::user::CreateInternalWindow(
        WS_EX_TOPMOST, u"VdNavigationBar", u"", WS_POPUP | WS_VISIBLE, 0, 0,
        GetSystemMetrics(SM_CXSCREEN), kNavBarHeight, nullptr);
    // The clock is looked at when the minute turns, and redrawn if it did
    // (the wall clock may have been set meanwhile).
    SetTimer(g_navBar, kClockTimer, UntilNextMinute(), nullptr);
    InitMenuBars();
}

void ForegroundChanged(HWND active) {
    g_front = active;
    g_okPressed = false;
    std::erase_if(g_doneWindows, [](HWND h) { return !IsWindow(h); });
    if (g_navBar)
        InvalidateRect(g_navBar, nullptr, FALSE);
    MenuBarsForegroundChanged(active);
}

void ScreenResized(int width, int height) {
    if (g_navBar)
        MoveWindow(g_navBar, 0, 0, width, kNavBarHeight, TRUE);
    MenuBarsScreenResized(width, height);
}

} // namespace vd::shell

// The device comes up as the window manager and then its shell, which the
// window manager tells of what its bars follow.
void vd::InitPlatform(Backend *backend) {
    vd::user::SetShellNotices(
        {&vd::shell::ForegroundChanged, &vd::shell::ScreenResized});
    vd::user::StartScreen(backend);
    vd::shell::CreateBars();
}
