// The soft-key menu bar: built from the program's menu-bar definition, a
// window of its own along the bottom of the screen, and its two soft keys.
#include <aygshell.h>
#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "internal/user_bridge.h"
#include "shell.h"

#include "internal/out_of_memory.h"

namespace vd::shell {

namespace {

// Builds soft-key bars and turns taps and soft keys into commands or popups. SHCreateMenuBar fills
// a Bar from a resource, creates its window and puts the Bar in g_bars, where later code finds it
// by window or by owner. A pen release on the half first pressed calls Press directly, while a
// soft key reaches it through a posted kPressKey. Foreground and screen-size changes show, hide or
// move the windows listed in g_bars. A Bar lives until its window's WM_DESTROY, which frees its
// menu and drops the entry, so a Bar pointer must be looked up again after a call that can run
// other window code.
constexpr LPCWSTR kMenuBarClass = u"VdMenuBar";
constexpr UINT kPressKey = WM_USER + 0x7E0; // wParam: the button index
constexpr int kLabelMargin = 12;
constexpr COLORREF kPressedColor = RGB(0x2E, 0x4E, 0x8A);
constexpr COLORREF kRuleColor = RGB(0x4A, 0x64, 0x94);
constexpr COLORREF kDisabledText = RGB(0x80, 0x90, 0xB0);
// The device's record sizes. The records of these headers are larger, and a
// caller compiled against them always has the whole record behind the
// pointer.
constexpr DWORD kDeviceMenuBarInfoSize = 36;
constexpr UINT kDeviceButtonInfoSize = 32;
// A definition that claims more buttons than this is refused, not cut short.
constexpr size_t kMaxButtons = 16;
// Counted in 16-bit words, so one button record takes 14 bytes.
constexpr size_t kWordsPerButton = 7;

struct Button {
    int command = 0;
    int image = 0;
    BYTE state = 0;
    BYTE style = 0;
    std::u16string label;
    // A borrowed handle: the bar destroys its `menu`, whose submenus go with it, and does not
    // destroy this one by itself.
    HMENU popup = nullptr; // the button's lParam
};

struct Bar {
    HWND hwnd = nullptr;
    // The window as the caller gave it, which may be a child. Commands go to it, while visibility
    // is judged by its top-level window.
    HWND owner = nullptr;
    HMENU menu = nullptr; // loaded for this bar, destroyed with it
    bool hidden = false;  // SHCMBF_HIDDEN
    std::vector<Button> buttons;
    int pressed = -1; // under the pen
    int open = -1;    // its popup is showing
};

// In order of creation; searches by owner run backwards so that the newest bar wins. Holding each
// Bar by pointer keeps its address fixed when the vector grows.
std::vector<std::unique_ptr<Bar>> g_bars;

// Null while the window is still being created, as the Bar is listed afterwards, so message
// handlers must cope with having no Bar.
Bar *BarOf(HWND hwnd) {
    for (auto &b : g_bars)
        if (b->hwnd == hwnd)
            return b.get();
    return nullptr;
}

// Climbs while the window has WS_CHILD and stops at the first one without it. A popup's owner is
// therefore not followed.
HWND TopOf(HWND h) {
    while (h && (GetWindowLongW(h, GWL_STYLE) & WS_CHILD))
        h = GetParent(h);
    return h;
}

// Only the soft keys of the window in front show; with nothing in front a
// bar keeps its state.
bool Shows(const Bar &b, HWND active) {
    return !b.hidden && (!active || TopOf(b.owner) == active);
}

// The soft keys are the first two buttons: index 0 on the left half, 1 on
// the right; further buttons are kept but not shown.
int SoftKeyCount(const Bar &b) {
    return static_cast<int>(std::min<size_t>(b.buttons.size(), 2));
}

// With a width of 241 the middle is 120: x 119 gives 0 and x 120 gives 1. Points outside the bar
// also get a half, so the caller checks the bounds where that matters.
int HalfAt(HWND hwnd, int x) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    return x < rc.right / 2 ? 0 : 1;
}

void Paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    HBRUSH bg = CreateSolidBrush(kBarColor);
    FillRect(dc, &rc, bg);
    DeleteObject(bg);
    Bar *b = BarOf(hwnd);
    int mid = static_cast<int>(rc.right / 2);
    if (b) {
        // Either index may be -1, meaning none. The count check also skips an index that has no
        // soft key.
        for (int i : {b->pressed, b->open})
            if (i >= 0 && i < SoftKeyCount(*b)) {
                RECT half{i == 0 ? 0 : mid, 0, i == 0 ? mid : rc.right,
                          rc.bottom};
                HBRUSH pr = CreateSolidBrush(kPressedColor);
                FillRect(dc, &half, pr);
                DeleteObject(pr);
            }
    }
    HBRUSH rule = CreateSolidBrush(kRuleColor);
    RECT top{0, 0, rc.right, 1};
    FillRect(dc, &top, rule);
    if (b && SoftKeyCount(*b) == 2) {
        // Inset from both ends: in a bar 52 pixels high the line runs from 12 to 40.
        RECT sep{mid, 12, mid + 1, rc.bottom - 12};
        FillRect(dc, &sep, rule);
    }
    DeleteObject(rule);
    if (b) {
        SetBkMode(dc, TRANSPARENT);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        int y = static_cast<int>((rc.bottom - tm.tmHeight) / 2);
        for (int i = 0; i < SoftKeyCount(*b); ++i) {
            const Button &btn = b->buttons[i];
            SetTextColor(dc, (btn.state & TBSTATE_ENABLED) ? kBarTextColor
                                                           : kDisabledText);
            SIZE sz{};
            GetTextExtentPoint32W(dc, btn.label.data(),
                                  static_cast<int>(btn.label.size()), &sz);
            RECT clip{i == 0 ? kLabelMargin : mid + kLabelMargin, 0,
                      i == 0 ? mid - kLabelMargin
                             : static_cast<int>(rc.right) - kLabelMargin,
                      rc.bottom};
            int x = i == 0 ? kLabelMargin
                           : static_cast<int>(rc.right - kLabelMargin - sz.cx);
            // A right label too wide for its half starts at the half's left margin, so its end is
            // clipped and not its beginning. In a bar 240 wide the right half's text area is 132
            // to 228: a label of 60 starts at 168, while one of 120 would start at 108 and is
            // moved to 132.
            x = std::max(x, static_cast<int>(clip.left));
            ExtTextOutW(dc, x, y, ETO_CLIPPED, &clip, btn.label.data(),
                        static_cast<UINT>(btn.label.size()), nullptr);
        }
    }
    EndPaint(hwnd, &ps);
}

// A soft key: its command goes to the owner, or its popup opens above the
// bar (and then its own command is not sent, as for any submenu opener).
void Press(HWND hwnd, int index) {
    Bar *b = BarOf(hwnd);
    if (!b || index < 0 || index >= SoftKeyCount(*b))
        return;
    // A copy, because the bar and its buttons may be gone by the time the popup call returns.
    Button btn = b->buttons[index];
    HWND owner = b->owner;
    if (!(btn.state & TBSTATE_ENABLED) || !IsWindow(owner))
        return;
    if (!btn.popup) {
        // Posted: the command reaches the owner through its loop, after the
        // input that caused it, like any command.
        PostMessageW(owner, WM_COMMAND, MAKEWPARAM(btn.command, 0), 0);
        return;
    }
    // Marked and painted at once, so that the key already looks pressed when the popup opens.
    b->open = index;
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
    // In screen coordinates: the popup's bottom edge sits on the bar's top edge, at the left end
    // for key 0 and the right end for key 1.
    RECT r;
    GetWindowRect(hwnd, &r);
    UINT flags =
        TPM_BOTTOMALIGN | (index == 0 ? TPM_LEFTALIGN : TPM_RIGHTALIGN);
    vd::user::TrackSoftKeyPopup(
        btn.popup, flags, static_cast<int>(index == 0 ? r.left : r.right),
        static_cast<int>(r.top), owner, static_cast<UINT>(btn.command));
    // The owner may have destroyed the bar while the popup was up, so it is looked up afresh and
    // `b` is not used again.
    if (Bar *again = BarOf(hwnd)) {
        again->open = -1;
        InvalidateRect(hwnd, nullptr, FALSE);
    }
}

// Takes wp as an index with TBIF_BYINDEX, otherwise as a command id, where the first of several
// equal ids wins. The comparison is unsigned, so an index of -1 passed as WPARAM is out of range
// too.
int FindButton(const Bar &b, DWORD mask, WPARAM wp) {
    if (mask & TBIF_BYINDEX)
        return wp < b.buttons.size() ? static_cast<int>(wp) : -1;
    for (size_t i = 0; i < b.buttons.size(); ++i)
        if (b.buttons[i].command == static_cast<int>(wp))
            return static_cast<int>(i);
    return -1;
}

// TB_GETBUTTONINFOW answers with the button's index, or -1, as the desktop
// toolbar does.
LRESULT GetButtonInfo(HWND hwnd, Bar &b, WPARAM wp, TBBUTTONINFOW *bi) {
    if (!bi || bi->cbSize < kDeviceButtonInfoSize)
        return -1;
    int i = FindButton(b, bi->dwMask, wp);
    if (i < 0)
        return -1;
    const Button &btn = b.buttons[i];
    if (bi->dwMask & TBIF_COMMAND)
        bi->idCommand = btn.command;
    if (bi->dwMask & TBIF_IMAGE)
        bi->iImage = btn.image;
    if (bi->dwMask & TBIF_STATE)
        bi->fsState = btn.state;
    if (bi->dwMask & TBIF_STYLE)
        bi->fsStyle = btn.style;
    if (bi->dwMask & TBIF_LPARAM)
        bi->lParam = reinterpret_cast<DWORD_PTR>(btn.popup);
    // Every button reports half the bar, including those past the second that are not shown.
    if (bi->dwMask & TBIF_SIZE) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        bi->cx = static_cast<WORD>(rc.right / 2);
    }
    if ((bi->dwMask & TBIF_TEXT) && bi->pszText && bi->cchText > 0) {
        // Cut to fit with its terminator: "Options" with cchText 4 is returned as "Opt".
        size_t n = std::min(btn.label.size(), size_t(bi->cchText - 1));
        std::copy_n(btn.label.data(), n, bi->pszText);
        bi->pszText[n] = 0;
    }
    return i;
}

LRESULT SetButtonInfo(HWND hwnd, Bar &b, WPARAM wp, const TBBUTTONINFOW *bi) {
    if (!bi || bi->cbSize < kDeviceButtonInfoSize)
        return FALSE;
    int i = FindButton(b, bi->dwMask, wp);
    if (i < 0)
        return FALSE;
    Button &btn = b.buttons[i];
    if (bi->dwMask & TBIF_COMMAND)
        btn.command = bi->idCommand;
    if (bi->dwMask & TBIF_STATE)
        btn.state = bi->fsState;
    if (bi->dwMask & TBIF_STYLE)
        btn.style = bi->fsStyle;
    // Replaces the handle without destroying the old one, which may still belong to the bar's
    // menu.
    if (bi->dwMask & TBIF_LPARAM)
        btn.popup = reinterpret_cast<HMENU>(bi->lParam);
    if ((bi->dwMask & TBIF_TEXT) && bi->pszText)
        btn.label = bi->pszText;
    InvalidateRect(hwnd, nullptr, FALSE);
    return TRUE;
}

LRESULT CALLBACK MenuBarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Bar *b = BarOf(hwnd);
    switch (msg) {
    case WM_PAINT:
        Paint(hwnd);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_LBUTTONDOWN:
        if (b) {
            int i = HalfAt(hwnd, GET_X_LPARAM(lp));
            if (i < SoftKeyCount(*b) &&
                (b->buttons[i].state & TBSTATE_ENABLED)) {
                b->pressed = i;
                SetCapture(hwnd);
                InvalidateRect(hwnd, nullptr, FALSE);
            }
        }
        return 0;
    case WM_LBUTTONUP:
        if (b && b->pressed >= 0) {
            int was = b->pressed;
            b->pressed = -1;
            if (GetCapture() == hwnd)
                ReleaseCapture();
            InvalidateRect(hwnd, nullptr, FALSE);
            RECT rc;
            GetClientRect(hwnd, &rc);
            int x = GET_X_LPARAM(lp);
            int y = GET_Y_LPARAM(lp);
            if (x >= 0 && y >= 0 && x < rc.right && y < rc.bottom &&
                HalfAt(hwnd, x) == was)
                Press(hwnd, was);
        }
        return 0;
    case kPressKey:
        Press(hwnd, static_cast<int>(wp));
        return 0;
    case TB_GETBUTTONINFOW:
        return b ? GetButtonInfo(hwnd, *b, wp,
                                 reinterpret_cast<TBBUTTONINFOW *>(lp))
                 : -1;
    case TB_SETBUTTONINFOW:
        return b ? SetButtonInfo(hwnd, *b, wp,
                                 reinterpret_cast<const TBBUTTONINFOW *>(lp))
                 : FALSE;
    case SHCMBM_GETSUBMENU:
        if (b)
            for (const Button &btn : b->buttons)
                if (btn.command == static_cast<int>(lp))
                    return reinterpret_cast<LRESULT>(btn.popup);
        return 0;
    case WM_DESTROY:
        if (b) {
            if (b->menu)
                DestroyMenu(b->menu);
            std::erase_if(g_bars,
                          [&](const auto &p) { return p->hwnd == hwnd; });
        }
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// The menu-bar definition (RCDATA): menu id, button count, then per button
// image, command, state, style, label string, 0, popup index or NOMENU.
bool FromDefinition(const SHMENUBARINFO &info, Bar *bar) {
    HINSTANCE inst = info.hInstRes;
    // MAKEINTRESOURCEW keeps 16 bits, so a larger id would quietly name another resource.
    if (info.nToolBarId > 0xFFFF)
        return false;
    HRSRC found =
        FindResourceW(inst, MAKEINTRESOURCEW(info.nToolBarId), RT_RCDATA);
    if (!found)
        return false;
    DWORD size = SizeofResource(inst, found);
    const auto *p =
        static_cast<const uint8_t *>(LockResource(LoadResource(inst, found)));
    if (!p || size < 4)
        return false;
    // Reads the i-th little-endian word byte by byte, without needing alignment. It does no bounds
    // check: the size tests around it must come first.
    auto word = [&](size_t i) {
        return static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    };
    uint16_t menuId = word(0), count = word(1);
    // This one test covers all the reads in the loop below. Two buttons need 4 + 2 * 14 = 32
    // bytes.
    if (count > kMaxButtons || size < 4 + count * kWordsPerButton * 2)
        return false;
    if (menuId)
        bar->menu = LoadMenuW(inst, MAKEINTRESOURCEW(menuId));
    for (size_t i = 0; i < count; ++i) {
        // Skips the two header words: button 0 starts at word 2, button 1 at word 9.
        size_t at = 2 + i * kWordsPerButton;
        Button btn;
        // Sign-extended, so that 0xFFFE becomes -2, the value of I_IMAGENONE.
        btn.image = static_cast<short>(word(at));
        btn.command = word(at + 1);
        btn.state = static_cast<BYTE>(word(at + 2));
        btn.style = static_cast<BYTE>(word(at + 3));
        // String id 0 means no label. A string that cannot be loaded also leaves the label empty
        // and does not fail the bar.
        if (uint16_t label = word(at + 4)) {
            WCHAR text[128];
            if (LoadStringW(inst, label, text, 128) > 0)
                btn.label = text;
        }
        uint16_t popup = word(at + 6);
        // A position in the loaded menu, not an id. On failure bar->menu stays set, and the caller
        // destroys it.
        if (popup != NOMENU) {
            btn.popup = bar->menu ? GetSubMenu(bar->menu, popup) : nullptr;
            if (!btn.popup)
                return false; // names a popup the menu does not have
        }
        bar->buttons.push_back(std::move(btn));
    }
    return true;
}

// SHCMBF_HMENU: the soft keys are the menu's top-level items.
bool FromMenu(const SHMENUBARINFO &info, Bar *bar) {
    if (info.nToolBarId > 0xFFFF)
        return false;
    bar->menu = LoadMenuW(info.hInstRes, MAKEINTRESOURCEW(info.nToolBarId));
    if (!bar->menu)
        return false;
    // Items past the second are dropped here, unlike the extra buttons of a definition, which are
    // kept.
    int n = std::min(GetMenuItemCount(bar->menu), 2);
    for (int i = 0; i < n; ++i) {
        WCHAR text[128] = {};
        MENUITEMINFOW mii{};
        mii.cbSize = sizeof mii;
        mii.fMask = MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_TYPE;
        mii.dwTypeData = text;
        mii.cch = 128;
        if (!GetMenuItemInfoW(bar->menu, static_cast<UINT>(i), TRUE, &mii))
            return false;
        Button btn;
        btn.image = I_IMAGENONE;
        btn.command = static_cast<int>(mii.wID);
        // A grayed item gives a key without the enabled bit, which is drawn dim and ignores
        // presses.
        btn.state = (mii.fState & MFS_GRAYED) ? 0 : TBSTATE_ENABLED;
        btn.style = TBSTYLE_AUTOSIZE | (mii.hSubMenu ? TBSTYLE_DROPDOWN : 0);
        btn.label = text;
        btn.popup = mii.hSubMenu;
        bar->buttons.push_back(std::move(btn));
    }
    return true;
}

// Called for a hardware soft key: key 1 is the left one and any other value the right. The newest
// visible bar of the active window gets it, and Press later ignores an index the bar does not
// have.
void SoftKey(int key) {
    HWND active = GetActiveWindow();
    if (!active)
        return;
    for (auto it = g_bars.rbegin(); it != g_bars.rend(); ++it)
        if (IsWindowVisible((*it)->hwnd) && TopOf((*it)->owner) == active) {
            // Handled from the loop, not inside the input reading.
            PostMessageW((*it)->hwnd, kPressKey,
                         static_cast<WPARAM>(key == 1 ? 0 : 1), 0);
            return;
        }
}

} // namespace

void InitMenuBars() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = MenuBarProc;
    wc.lpszClassName = kMenuBarClass;
    RegisterClassW(&wc);
    vd::user::SetSoftKeyHandler(SoftKey);
}

void MenuBarsForegroundChanged(HWND active) {
    if (!active)
        return;
    // Decided first and applied afterwards, since ShowWindow sends messages whose handlers may
    // create or destroy bars and so change g_bars during the loop.
    std::vector<std::pair<HWND, bool>> todo;
    for (auto &b : g_bars)
        todo.emplace_back(b->hwnd, Shows(*b, active));
    for (auto [h, show] : todo)
        if ((IsWindowVisible(h) != FALSE) != show)
            ShowWindow(h, show ? SW_SHOWNA : SW_HIDE);
}

void MenuBarsScreenResized(int width, int height) {
    // Handles are copied for the same reason: MoveWindow sends messages too. On a screen 320 high
    // the bars move to y 268.
    std::vector<HWND> bars;
    for (auto &b : g_bars)
        bars.push_back(b->hwnd);
    for (HWND h : bars)
        MoveWindow(h, 0, height - kMenuBarHeight, width, kMenuBarHeight, TRUE);
}

} // namespace vd::shell

using namespace vd::shell;

BOOL SHCreateMenuBar(SHMENUBARINFO *info) try {
    if (!info)
        return FALSE;
    info->hwndMB = nullptr;
    if (info->cbSize < kDeviceMenuBarInfoSize || !IsWindow(info->hwndParent)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto bar = std::make_unique<Bar>();
    bar->owner = info->hwndParent;
    bar->hidden = (info->dwFlags & SHCMBF_HIDDEN) != 0;
    if (!(info->dwFlags & SHCMBF_EMPTYBAR)) {
        bool ok = (info->dwFlags & SHCMBF_HMENU)
                      ? FromMenu(*info, bar.get())
                      : FromDefinition(*info, bar.get());
        if (!ok) {
            if (bar->menu)
                DestroyMenu(bar->menu);
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return FALSE;
        }
    }
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    // A popup of its own, owned by the window (so it goes with it), in front
    // of the program's windows.
    HWND hwnd = vd::user::CreateInternalWindow(
        WS_EX_TOPMOST, kMenuBarClass, u"", WS_POPUP, 0, h - kMenuBarHeight, w,
        kMenuBarHeight, TopOf(info->hwndParent));
    if (!hwnd) {
        if (bar->menu)
            DestroyMenu(bar->menu);
        return FALSE;
    }
    bar->hwnd = hwnd;
    Bar *b = bar.get();
    g_bars.push_back(std::move(bar));
    if (Shows(*b, GetActiveWindow()))
        ShowWindow(hwnd, SW_SHOWNA);
    info->hwndMB = hwnd;
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

HWND SHFindMenuBar(HWND hwnd) try {
    if (!hwnd)
        return nullptr;
    for (auto it = g_bars.rbegin(); it != g_bars.rend(); ++it)
        if ((*it)->owner == hwnd)
            return (*it)->hwnd;
    return nullptr;
} catch (...) {
    return vd::OutOfMemory<HWND>(nullptr);
}
