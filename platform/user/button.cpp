// The button: owner-drawn buttons (the owner paints on WM_DRAWITEM) and plain
// push buttons, both following the pen and reporting BN_CLICKED.
#include <windowsx.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "internal/user_bridge.h"
#include "wm.h"

namespace vd::user {

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace {

constexpr COLORREF kFace = RGB(0xD8, 0xDC, 0xE4);
constexpr COLORREF kFacePressed = RGB(0xB0, 0xB8, 0xC8);
constexpr COLORREF kFrame = RGB(0, 0, 0);
constexpr COLORREF kLight = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kShadow = RGB(0x80, 0x88, 0x98);
constexpr COLORREF kText = RGB(0, 0, 0);
constexpr COLORREF kGrayText = RGB(0x80, 0x80, 0x80);

struct Button {
    bool highlight = false; // drawn pressed (pen held inside, BM_SETSTATE)
    bool tracking = false;  // the pen went down here and is still down
    bool focused = false;
    bool noClick = false; // this press began as a double tap
    HFONT font = nullptr;
};

std::unordered_map<HWND, std::unique_ptr<Button>> g_buttons;

Button *Find(HWND h) {
    auto it = g_buttons.find(h);
    return it == g_buttons.end() ? nullptr : it->second.get();
}

bool OwnerDrawn(HWND h) {
    return (static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)) & 0x0F) ==
           BS_OWNERDRAW;
}

UINT ItemState(HWND h, const Button &b) {
    return (b.highlight ? ODS_SELECTED : 0u) |
           (IsWindowEnabled(h) ? 0u : ODS_DISABLED) |
           (b.focused ? ODS_FOCUS : 0u);
}

void Notify(HWND h, WORD code) {
    SendMessageW(GetParent(h), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), code),
                 reinterpret_cast<LPARAM>(h));
}

void SendDrawItem(HWND h, const Button &b, UINT action, HDC dc) {
    DRAWITEMSTRUCT di{};
    di.CtlType = ODT_BUTTON;
    di.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
    di.itemID = 0;
    di.itemAction = action;
    di.itemState = ItemState(h, b);
    di.hwndItem = h;
    di.hDC = dc;
    GetClientRect(h, &di.rcItem);
    di.itemData = 0;
    SendMessageW(GetParent(h), WM_DRAWITEM, di.CtlID,
                 reinterpret_cast<LPARAM>(&di));
}

void FillSolid(HDC dc, const RECT &r, COLORREF color) {
    HBRUSH br = CreateSolidBrush(color);
    FillRect(dc, &r, br);
    DeleteObject(br);
}

// A raised face with a black frame (two pixels for the default button),
// sunken while pressed, the caption centred in the button's font.
void DrawPush(HWND h, const Button &b, HDC dc) {
    RECT r{};
    GetClientRect(h, &r);
    bool def = (static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)) & 0x0F) ==
               BS_DEFPUSHBUTTON;
    FillSolid(dc, r, kFrame);
    int f = def ? 2 : 1;
    RECT in{r.left + f, r.top + f, r.right - f, r.bottom - f};
    if (in.right <= in.left || in.bottom <= in.top)
        return;
    FillSolid(dc, in, b.highlight ? kFacePressed : kFace);
    COLORREF lt = b.highlight ? kShadow : kLight;
    COLORREF dk = b.highlight ? kLight : kShadow;
    FillSolid(dc, RECT{in.left, in.top, in.right, in.top + 1}, lt);
    FillSolid(dc, RECT{in.left, in.top, in.left + 1, in.bottom}, lt);
    FillSolid(dc, RECT{in.left, in.bottom - 1, in.right, in.bottom}, dk);
    FillSolid(dc, RECT{in.right - 1, in.top, in.right, in.bottom}, dk);
    HGDIOBJ oldFont = SelectObject(dc, b.font);
    if (!oldFont)
        oldFont = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, IsWindowEnabled(h) ? kText : kGrayText);
    RECT text = b.highlight ? vd::RectOffset(in, 1, 1) : in;
    std::u16string title = WindowTitle(h);
    DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &text,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, oldFont);
}

// Shows a change of look at once: the owner draws an owner-drawn button
// now; a push button repaints when the loop next runs. A hidden button draws
// when it is shown.
void Redraw(HWND h, UINT action) {
    Button *b = Find(h);
    if (!b || !IsWindowVisible(h))
        return;
    if (!OwnerDrawn(h)) {
        InvalidateRect(h, nullptr, FALSE);
        return;
    }
    HDC dc = GetDC(h);
    if (!dc)
        return;
    SendDrawItem(h, *b, action, dc);
    ReleaseDC(h, dc);
}

void SetHighlight(HWND h, bool on) {
    Button *b = Find(h);
    if (!b || b->highlight == on)
        return;
    b->highlight = on;
    Redraw(h, ODA_SELECT);
}

bool Inside(HWND h, LPARAM lParam) {
    RECT r{};
    GetClientRect(h, &r);
    int x = GET_X_LPARAM(lParam);
    int y = GET_Y_LPARAM(lParam);
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The press ends without a click (capture or focus lost, disabled).
void Cancel(HWND h) {
    Button *b = Find(h);
    if (!b || !b->tracking)
        return;
    b->tracking = false;
    if (GetCapture() == h)
        ReleaseCapture();
    SetHighlight(h, false);
}

void PenDown(HWND h, UINT msg) {
    if (!IsWindowEnabled(h))
        return;
    SetFocus(h);
    Button *b = Find(h);
    if (!b || !IsWindowEnabled(h))
        return;
    // A double tap on an owner-drawn button is reported as BN_DBLCLK in
    // place of the second click; a push button takes it as another press.
    bool dbl = msg == WM_LBUTTONDBLCLK && OwnerDrawn(h);
    b->tracking = true;
    b->noClick = dbl;
    SetCapture(h);
    SetHighlight(h, true);
    if (dbl)
        Notify(h, BN_DBLCLK);
}

void PenMove(HWND h, LPARAM lParam) {
    Button *b = Find(h);
    if (!b || !b->tracking)
        return;
    if (GetCapture() != h) {
        Cancel(h);
        return;
    }
    SetHighlight(h, Inside(h, lParam));
}

void PenUp(HWND h, LPARAM lParam) {
    Button *b = Find(h);
    if (!b || !b->tracking)
        return;
    bool click = Inside(h, lParam) && GetCapture() == h && !b->noClick;
    // Not tracking any more, so the capture change below cancels nothing.
    b->tracking = false;
    SetHighlight(h, false);
    if (GetCapture() == h)
        ReleaseCapture();
    if (click && IsWindowEnabled(h))
        Notify(h, BN_CLICKED);
}

} // namespace

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        g_buttons[h] = std::make_unique<Button>();
        return 0;
    }
    Button *b = Find(h);
    if (!b)
        return DefWindowProcW(h, msg, wParam, lParam);
    switch (msg) {
    case WM_DESTROY:
        if (GetCapture() == h)
            ReleaseCapture();
        g_buttons.erase(h);
        return 0;
    case WM_ERASEBKGND:
        return 1; // the owner, or the push button's paint, covers it all
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        if (dc) {
            if (OwnerDrawn(h))
                SendDrawItem(h, *b, ODA_DRAWENTIRE, dc);
            else
                DrawPush(h, *b, dc);
        }
        EndPaint(h, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        PenDown(h, msg);
        return 0;
    case WM_MOUSEMOVE:
        PenMove(h, lParam);
        return 0;
    case WM_LBUTTONUP:
        PenUp(h, lParam);
        return 0;
    case WM_CAPTURECHANGED:
    case WM_CANCELMODE:
        Cancel(h);
        return 0;
    case WM_SETFOCUS:
        b->focused = true;
        Redraw(h, ODA_FOCUS);
        return 0;
    case WM_KILLFOCUS:
        b->focused = false;
        Cancel(h);
        Redraw(h, ODA_FOCUS);
        return 0;
    case WM_ENABLE:
        if (!wParam)
            Cancel(h);
        Redraw(h, ODA_DRAWENTIRE);
        return 0;
    case BM_SETSTATE:
        SetHighlight(h, wParam != 0);
        return 0;
    case BM_GETSTATE:
        return (b->highlight ? BST_PUSHED : 0) | (b->focused ? BST_FOCUS : 0);
    case BM_CLICK:
        if (IsWindowEnabled(h)) {
            SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, 0);
            SendMessageW(h, WM_LBUTTONUP, 0, 0);
        }
        return 0;
    case WM_SETFONT:
        b->font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam))
            InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(b->font);
    case WM_SETTEXT: {
        LRESULT r = DefWindowProcW(h, msg, wParam, lParam);
        InvalidateRect(h, nullptr, FALSE);
        return r;
    }
    default:
        return DefWindowProcW(h, msg, wParam, lParam);
    }
}

} // namespace vd::user
