// The list box: single selection of text items, rows of the font's height,
// integral height, a vertical scroll bar in the non-client area, and pen and
// key navigation with the owner's notifications.
#include <windowsx.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/user_bridge.h"
#include "wm.h"

namespace vd::user {

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace {

// A row is the font's cell plus 2 pixels above and 2 below, so that the
// highlight never touches the glyphs.
constexpr int kRowPadding = 4;
constexpr int kTextLeft = 6;
// A finger-sized bar on this 480-pixel-wide screen.
constexpr int kBarWidth = 24;
constexpr int kMinThumb = 24;
constexpr COLORREF kHighlight = RGB(0x1C, 0x34, 0x64);
constexpr COLORREF kHighlightText = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kText = RGB(0, 0, 0);
constexpr COLORREF kGrayText = RGB(0x80, 0x80, 0x80);
constexpr COLORREF kTrack = RGB(0xE4, 0xE6, 0xEA);
constexpr COLORREF kTrackEdge = RGB(0xA0, 0xA4, 0xAC);
constexpr COLORREF kThumb = RGB(0x78, 0x80, 0x90);

enum class Drag { None, Items, Thumb };

struct ListBox {
    std::vector<std::u16string> items;
    int sel = -1;
    int caret = 0; // the item keys move from when nothing is selected
    int top = 0;
    HFONT font = nullptr; // null: the system font
    int itemHeight = 1;
    bool trimming = false;
    bool barShown = false;
    Drag drag = Drag::None;
    int grab = 0;       // pen offset inside the thumb while dragging it
    bool moved = false; // the press on the items moved the selection
    // Wheel turn not yet worth a notch (fine-grained wheels).
    int wheel = 0;
};

std::unordered_map<HWND, std::unique_ptr<ListBox>> g_boxes;

ListBox *Find(HWND h) {
    auto it = g_boxes.find(h);
    return it == g_boxes.end() ? nullptr : it->second.get();
}

DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

int Count(const ListBox &lb) {
    return static_cast<int>(lb.items.size());
}

int ClientHeight(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    return static_cast<int>(r.bottom);
}

// Rows that show whole; 0 when the box is lower than one row.
int FullRows(HWND h, const ListBox &lb) {
    return ClientHeight(h) / lb.itemHeight;
}

// How far a page moves and how many rows keep the selection in view.
int PageRows(HWND h, const ListBox &lb) {
    return std::max(1, FullRows(h, lb));
}

int MaxTop(HWND h, const ListBox &lb) {
    return std::max(0, Count(lb) - PageRows(h, lb));
}

int MeasureItemHeight(HFONT font) {
    TEXTMETRICW tm{};
    BOOL ok = FALSE;
    if (HDC dc = CreateCompatibleDC(nullptr)) {
        HGDIOBJ old = SelectObject(dc, font);
        if (!old)
            old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
        ok = GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    // Without a usable font the rows keep the system font's cell.
    return (ok && tm.tmHeight > 0 ? static_cast<int>(tm.tmHeight) : 28) +
           kRowPadding;
}

struct Thumb {
    bool shown = false;
    int top = 0;
    int height = 0;
};

// The thumb in client rows' coordinates (the bar starts at the client top):
// its length is the visible share of the items, its place the top index.
Thumb ThumbOf(HWND h, const ListBox &lb) {
    Thumb t;
    int track = ClientHeight(h);
    int page = PageRows(h, lb);
    int n = Count(lb);
    if (n <= page || track <= 0)
        return t;
    t.shown = true;
    t.height = static_cast<int>(int64_t{track} * page / n);
    t.height = std::clamp(t.height, std::min(kMinThumb, track), track);
    int maxTop = n - page;
    t.top = static_cast<int>(int64_t{track - t.height} *
                             std::clamp(lb.top, 0, maxTop) / maxTop);
    return t;
}

void FillSolid(HDC dc, const RECT &r, COLORREF color) {
    HBRUSH br = CreateSolidBrush(color);
    FillRect(dc, &r, br);
    DeleteObject(br);
}

// Draws the bar; the DC's origin is the window's top-left corner.
void PaintBar(HWND h, HDC dc) {
    ListBox *lb = Find(h);
    Window *w = W(h);
    if (!lb || !w || !lb->barShown)
        return;
    int b = (w->style & (WS_BORDER | WS_DLGFRAME)) == WS_BORDER ? 1 : 0;
    int winW = static_cast<int>(w->rect.right - w->rect.left);
    int winH = static_cast<int>(w->rect.bottom - w->rect.top);
    RECT bar{winW - b - w->ncRight, b, winW - b, winH - b};
    FillSolid(dc, bar, kTrack);
    FillSolid(dc, RECT{bar.left, bar.top, bar.left + 1, bar.bottom},
              kTrackEdge);
    Thumb t = ThumbOf(h, *lb);
    if (t.shown && IsWindowEnabled(h))
        FillSolid(dc,
                  RECT{bar.left + 4, bar.top + t.top + 1, bar.right - 3,
                       bar.top + t.top + t.height - 1},
                  kThumb);
}

// Asks the window manager to draw the bar again (same width, new thumb).
void RedrawBar(HWND h, const ListBox &lb) {
    if (lb.barShown)
        SetNonClientRight(h, kBarWidth, PaintBar);
}

void SetTop(HWND h, ListBox &lb, int top) {
    top = std::clamp(top, 0, MaxTop(h, lb));
    if (top == lb.top)
        return;
    lb.top = top;
    InvalidateRect(h, nullptr, FALSE);
    RedrawBar(h, lb);
}

// Shows the bar only while the items overflow the rows that show whole
// (always, disabled, with LBS_DISABLENOSCROLL), and keeps the top index in
// range.
void UpdateBar(HWND h, ListBox &lb) {
    DWORD style = StyleOf(h);
    bool want = (style & WS_VSCROLL) &&
                (Count(lb) > FullRows(h, lb) || (style & LBS_DISABLENOSCROLL));
    if (want != lb.barShown) {
        lb.barShown = want;
        SetNonClientRight(h, want ? kBarWidth : 0,
                          want ? std::function<void(HWND, HDC)>(PaintBar)
                               : std::function<void(HWND, HDC)>());
    } else {
        RedrawBar(h, lb);
    }
    int top = std::clamp(lb.top, 0, MaxTop(h, lb));
    if (top != lb.top) {
        lb.top = top;
        InvalidateRect(h, nullptr, FALSE);
    }
}

void EnsureVisible(HWND h, ListBox &lb, int index) {
    int page = PageRows(h, lb);
    if (index < lb.top)
        SetTop(h, lb, index);
    else if (index >= lb.top + page)
        SetTop(h, lb, index - page + 1);
}

// Changes the selection without telling the owner.
void SetSelection(HWND h, ListBox &lb, int index) {
    if (index != lb.sel) {
        lb.sel = index;
        InvalidateRect(h, nullptr, FALSE);
    }
    if (index >= 0) {
        lb.caret = index;
        EnsureVisible(h, lb, index);
    }
}

void Notify(HWND h, WORD code) {
    SendMessageW(GetParent(h), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), code),
                 reinterpret_cast<LPARAM>(h));
}

// A selection a key made: the owner hears of it when it changed. False
// when the box went away while the owner handled the notification.
bool UserSelect(HWND h, int index) {
    ListBox *lb = Find(h);
    if (!lb)
        return false;
    if (index < 0 || index >= Count(*lb))
        return true;
    bool changed = lb->sel != index;
    SetSelection(h, *lb, index);
    if (changed && (StyleOf(h) & LBS_NOTIFY))
        Notify(h, LBN_SELCHANGE);
    return Find(h) != nullptr;
}

// A selection the pen makes while it is down; the owner hears of it when
// the pen is lifted.
void PressSelect(HWND h, ListBox &lb, int index) {
    if (index < 0 || index >= Count(lb))
        return;
    if (lb.sel != index)
        lb.moved = true;
    SetSelection(h, lb, index);
}

// Without LBS_NOINTEGRALHEIGHT the client height becomes a whole number of
// rows (at least one) and the borders are added back; the top-left corner
// stays where it is.
void TrimHeight(HWND h) {
    ListBox *lb = Find(h);
    Window *w = W(h);
    if (!lb || !w || lb->trimming || (StyleOf(h) & LBS_NOINTEGRALHEIGHT))
        return;
    int b = (w->style & (WS_BORDER | WS_DLGFRAME)) == WS_BORDER ? 1 : 0;
    RECT r = w->rect;
    int height = static_cast<int>(r.bottom - r.top);
    int rows = std::max(1, std::max(0, height - 2 * b) / lb->itemHeight);
    int want = rows * lb->itemHeight + 2 * b;
    if (want == height)
        return;
    lb->trimming = true;
    MoveWindow(h, static_cast<int>(r.left), static_cast<int>(r.top),
               static_cast<int>(r.right - r.left), want, TRUE);
    if (ListBox *again = Find(h))
        again->trimming = false;
}

int ItemAtRow(const ListBox &lb, int y) {
    return y < 0 ? -1 : lb.top + y / lb.itemHeight;
}

void PenDown(HWND h, UINT msg, int x, int y) {
    if (!IsWindowEnabled(h))
        return;
    SetFocus(h);
    ListBox *lb = Find(h);
    if (!lb)
        return;
    RECT c{};
    GetClientRect(h, &c);
    if (lb->barShown && x >= c.right) {
        // The bar: the thumb is dragged, the track pages.
        Thumb t = ThumbOf(h, *lb);
        if (!t.shown)
            return;
        int page = PageRows(h, *lb);
        if (y < t.top) {
            SetTop(h, *lb, lb->top - page);
        } else if (y >= t.top + t.height) {
            SetTop(h, *lb, lb->top + page);
        } else {
            lb->drag = Drag::Thumb;
            lb->grab = y - t.top;
            SetCapture(h);
        }
        return;
    }
    lb->drag = Drag::Items;
    lb->moved = false;
    SetCapture(h);
    int index = ItemAtRow(*lb, y);
    // A tap below the last item selects nothing.
    if (index < 0 || index >= Count(*lb))
        return;
    PressSelect(h, *lb, index);
    if (msg == WM_LBUTTONDBLCLK && (StyleOf(h) & LBS_NOTIFY))
        Notify(h, LBN_DBLCLK);
}

void PenMove(HWND h, int y) {
    ListBox *lb = Find(h);
    if (!lb || lb->drag == Drag::None)
        return;
    if (GetCapture() != h) {
        lb->drag = Drag::None;
        return;
    }
    if (lb->drag == Drag::Thumb) {
        Thumb t = ThumbOf(h, *lb);
        int range = ClientHeight(h) - t.height;
        int maxTop = MaxTop(h, *lb);
        if (!t.shown || range <= 0)
            return;
        int pos = std::clamp(y - lb->grab, 0, range);
        SetTop(h, *lb,
               static_cast<int>((int64_t{pos} * maxTop + range / 2) / range));
        return;
    }
    int n = Count(*lb);
    if (n == 0)
        return;
    // Beyond the top or bottom edge the selection moves one row past the
    // visible ones, which scrolls the list a row per pen movement.
    int index;
    if (y < 0)
        index = lb->top - 1;
    else if (y >= ClientHeight(h))
        index = lb->top + PageRows(h, *lb);
    else
        index = ItemAtRow(*lb, y);
    PressSelect(h, *lb, std::clamp(index, 0, n - 1));
}

// A tap chooses: lifting the pen over an item notifies LBN_SELCHANGE even
// when the item was already selected, so the first tap on a preselected row
// is not lost. A press that moved the selection and ends off the items
// notifies too, so the owner hears of every change the pen made. While the
// pen is down the selection follows it silently; a cancelled press
// (capture taken away) notifies nothing.
void PenUp(HWND h, int x, int y) {
    ListBox *lb = Find(h);
    bool notify = false;
    if (lb && lb->drag == Drag::Items && GetCapture() == h) {
        RECT c{};
        GetClientRect(h, &c);
        int index = ItemAtRow(*lb, y);
        bool overItem = x >= 0 && x < c.right && y < c.bottom && index >= 0 &&
                        index < Count(*lb);
        notify = (overItem || lb->moved) && lb->sel >= 0;
    }
    if (lb) {
        lb->drag = Drag::None;
        lb->moved = false;
    }
    if (GetCapture() == h)
        ReleaseCapture();
    if (notify && (StyleOf(h) & LBS_NOTIFY))
        Notify(h, LBN_SELCHANGE);
}

// Rows a wheel notch scrolls: a desktop's usual three, never more than the
// rows in view, so a short list moves by less than a page.
constexpr int kWheelRows = 3;

// The wheel scrolls the rows as on a desktop list: the selection stays and
// the owner is not told (nothing was chosen).
void Wheel(HWND h, ListBox &lb, int delta) {
    lb.wheel += delta;
    const int notches = lb.wheel / WHEEL_DELTA;
    lb.wheel -= notches * WHEEL_DELTA;
    if (notches == 0)
        return;
    const int rows = std::min(kWheelRows, PageRows(h, lb));
    // Towards the user (negative) moves down the list.
    const int64_t top = int64_t{lb.top} - int64_t{notches} * rows;
    SetTop(h, lb, static_cast<int>(std::clamp<int64_t>(top, 0, INT32_MAX)));
}

// The item keys start from: the selection, else where it last was.
int CaretIndex(const ListBox &lb) {
    if (lb.sel >= 0)
        return lb.sel;
    return std::clamp(lb.caret, 0, std::max(0, Count(lb) - 1));
}

void KeyDown(HWND h, WPARAM wParam) {
    ListBox *lb = Find(h);
    if (!lb)
        return;
    int vk = static_cast<int>(wParam & 0xFF);
    // Without an owner to ask, the key gets the default handling.
    if ((StyleOf(h) & LBS_WANTKEYBOARDINPUT) && GetParent(h)) {
        LRESULT r = SendMessageW(GetParent(h), WM_VKEYTOITEM,
                                 MAKEWPARAM(vk, CaretIndex(*lb)),
                                 reinterpret_cast<LPARAM>(h));
        if (r == -2)
            return;
        if (r >= 0) {
            // The owner named the item the key leads to.
            UserSelect(h, static_cast<int>(std::min<LRESULT>(r, 0x7FFFFFFF)));
            return;
        }
        if (!(lb = Find(h)))
            return;
    }
    int n = Count(*lb);
    int caret = CaretIndex(*lb);
    if (n == 0)
        return;
    // With nothing selected the first movement selects the caret item.
    bool none = lb->sel < 0;
    int step = std::max(1, PageRows(h, *lb) - 1);
    int target;
    switch (vk) {
    case VK_UP:
        target = none ? caret : caret - 1;
        break;
    case VK_DOWN:
        target = none ? caret : caret + 1;
        break;
    case VK_PRIOR:
        target = none ? caret : caret - step;
        break;
    case VK_NEXT:
        target = none ? caret : caret + step;
        break;
    case VK_HOME:
        target = 0;
        break;
    case VK_END:
        target = n - 1;
        break;
    default:
        return;
    }
    UserSelect(h, std::clamp(target, 0, n - 1));
}

void Paint(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    ListBox *lb = Find(h);
    if (!dc || !lb) {
        EndPaint(h, &ps);
        return;
    }
    RECT c{};
    GetClientRect(h, &c);
    FillRect(dc, &c, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HGDIOBJ oldFont = SelectObject(dc, lb->font);
    if (!oldFont)
        oldFont = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SetBkMode(dc, TRANSPARENT);
    bool enabled = IsWindowEnabled(h) != FALSE;
    int ih = lb->itemHeight;
    int textY = (ih - static_cast<int>(tm.tmHeight)) / 2;
    for (int row = 0; row * ih < c.bottom; ++row) {
        int i = lb->top + row;
        if (i >= Count(*lb))
            break;
        RECT r{0, row * ih, c.right, row * ih + ih};
        bool selected = i == lb->sel;
        if (selected)
            FillSolid(dc, r, kHighlight);
        SetTextColor(dc, selected  ? kHighlightText
                         : enabled ? kText
                                   : kGrayText);
        const std::u16string &s = lb->items[static_cast<size_t>(i)];
        ExtTextOutW(dc, kTextLeft, static_cast<int>(r.top) + textY, ETO_CLIPPED,
                    &r, s.c_str(), static_cast<UINT>(s.size()), nullptr);
    }
    SelectObject(dc, oldFont);
    EndPaint(h, &ps);
}

// Where a new item goes; LB_ERR for an index past the end.
int InsertAt(HWND h, ListBox &lb, int index, LPCWSTR text, bool sorted) {
    int n = Count(lb);
    if (sorted) {
        auto pos = std::upper_bound(lb.items.begin(), lb.items.end(), text,
                                    [](LPCWSTR a, const std::u16string &b) {
                                        return lstrcmpiW(a, b.c_str()) < 0;
                                    });
        index = static_cast<int>(pos - lb.items.begin());
    } else if (index == -1) {
        index = n;
    } else if (index < 0 || index > n) {
        return LB_ERR;
    }
    lb.items.insert(lb.items.begin() + index, std::u16string(text));
    if (lb.sel >= index)
        ++lb.sel;
    if (lb.caret >= index && lb.caret < n)
        ++lb.caret;
    UpdateBar(h, lb);
    InvalidateRect(h, nullptr, FALSE);
    return index;
}

LRESULT Message(HWND h, ListBox &lb, UINT msg, WPARAM wParam, LPARAM lParam) {
    int index = static_cast<int>(wParam);
    int n = Count(lb);
    switch (msg) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
        auto *text = reinterpret_cast<LPCWSTR>(lParam);
        if (!text)
            return LB_ERR;
        try {
            return InsertAt(h, lb, msg == LB_ADDSTRING ? -1 : index, text,
                            msg == LB_ADDSTRING && (StyleOf(h) & LBS_SORT));
        } catch (const std::bad_alloc &) {
            return LB_ERRSPACE;
        }
    }
    case LB_DELETESTRING:
        if (index < 0 || index >= n)
            return LB_ERR;
        lb.items.erase(lb.items.begin() + index);
        if (lb.sel == index)
            lb.sel = -1;
        else if (lb.sel > index)
            --lb.sel;
        if (lb.caret > index)
            --lb.caret;
        UpdateBar(h, lb);
        InvalidateRect(h, nullptr, FALSE);
        return Count(lb);
    case LB_RESETCONTENT:
        lb.items.clear();
        lb.sel = -1;
        lb.caret = 0;
        lb.top = 0;
        UpdateBar(h, lb);
        InvalidateRect(h, nullptr, FALSE);
        return 1; // the device's answer, though nothing is asked
    case LB_SETCURSEL:
        // −1 clears and, like an index past the end (which also clears),
        // answers LB_ERR; success answers the index.
        if (index < 0 || index >= n) {
            SetSelection(h, lb, -1);
            return LB_ERR;
        }
        SetSelection(h, lb, index);
        return index;
    case LB_GETCURSEL:
        return lb.sel >= 0 ? lb.sel : LB_ERR;
    case LB_GETTEXT: {
        auto *buf = reinterpret_cast<LPWSTR>(lParam);
        if (index < 0 || index >= n || !buf)
            return LB_ERR;
        const std::u16string &s = lb.items[static_cast<size_t>(index)];
        std::copy(s.begin(), s.end(), buf);
        buf[s.size()] = 0;
        return static_cast<LRESULT>(s.size());
    }
    case LB_GETTEXTLEN:
        if (index < 0 || index >= n)
            return LB_ERR;
        return static_cast<LRESULT>(
            lb.items[static_cast<size_t>(index)].size());
    case LB_GETCOUNT:
        return n;
    case LB_GETTOPINDEX:
        return lb.top;
    case LB_SETTOPINDEX:
        if (index < 0 || index >= n)
            return LB_ERR;
        // The last page cannot scroll past its end.
        SetTop(h, lb, index);
        return LB_OKAY;
    case LB_GETITEMHEIGHT:
        return lb.itemHeight;
    default:
        return LB_ERR;
    }
}

} // namespace

LRESULT CALLBACK ListBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        auto lb = std::make_unique<ListBox>();
        lb->itemHeight = MeasureItemHeight(nullptr);
        g_boxes[h] = std::move(lb);
        TrimHeight(h);
        if (ListBox *box = Find(h))
            UpdateBar(h, *box);
        return 0;
    }
    ListBox *lb = Find(h);
    if (!lb)
        return DefWindowProcW(h, msg, wParam, lParam);
    int x = GET_X_LPARAM(lParam);
    int y = GET_Y_LPARAM(lParam);
    switch (msg) {
    case WM_DESTROY:
        if (GetCapture() == h)
            ReleaseCapture();
        g_boxes.erase(h);
        return 0;
    case WM_SIZE:
        TrimHeight(h);
        if ((lb = Find(h))) {
            UpdateBar(h, *lb);
            InvalidateRect(h, nullptr, FALSE);
        }
        return 0;
    case WM_SETFONT:
        // The rows follow the font; the box keeps its size.
        lb->font = reinterpret_cast<HFONT>(wParam);
        lb->itemHeight = MeasureItemHeight(lb->font);
        UpdateBar(h, *lb);
        if (LOWORD(lParam)) {
            InvalidateRect(h, nullptr, TRUE);
            UpdateWindow(h);
        }
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(lb->font);
    case WM_ERASEBKGND:
        return 1; // WM_PAINT covers the whole client area
    case WM_PAINT:
        Paint(h);
        return 0;
    case WM_ENABLE:
        InvalidateRect(h, nullptr, FALSE);
        RedrawBar(h, *lb);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
        KeyDown(h, wParam);
        return 0;
    case WM_CHAR:
        return 0; // no prefix search
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        PenDown(h, msg, x, y);
        return 0;
    case WM_MOUSEMOVE:
        PenMove(h, y);
        return 0;
    case WM_LBUTTONUP:
        PenUp(h, x, y);
        return 0;
    case WM_CAPTURECHANGED:
        lb->drag = Drag::None;
        return 0;
    case WM_MOUSEWHEEL:
        Wheel(h, *lb, GET_WHEEL_DELTA_WPARAM(wParam));
        return 0;
    case WM_CANCELMODE:
        lb->drag = Drag::None; // a cancelled press chooses nothing
        if (GetCapture() == h)
            ReleaseCapture();
        return 0;
    default:
        if (msg >= LB_ADDSTRING && msg <= LB_GETITEMHEIGHT)
            return Message(h, *lb, msg, wParam, lParam);
        return DefWindowProcW(h, msg, wParam, lParam);
    }
}

} // namespace vd::user
