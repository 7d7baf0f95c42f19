// The static control: a text label (SS_LEFT, SS_CENTER, SS_RIGHT) or an icon
// (SS_ICON) named by its window text or set with STM_SETIMAGE.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/resources.h"
#include "internal/user_bridge.h"
#include "wm.h"

namespace vd::user {

// Shows a text label or an icon in a window, keeping an icon and a font for each control in a map
// keyed by window handle. The entry is made at WM_CREATE and dropped at WM_DESTROY; outside that
// span messages go to DefWindowProcW. The text itself is not kept here: it is read back through
// WindowTitle whenever it is painted or has to name an icon. Changes of state invalidate the
// window, and the drawing happens in WM_PAINT.
LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace {

// The kinds in the low bits of the style beyond those the headers name.
constexpr DWORD kTypeMask = 0x1F;
constexpr DWORD kCenter = 0x01;
constexpr DWORD kRight = 0x02;

constexpr COLORREF kBack = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kText = RGB(0, 0, 0);
constexpr COLORREF kGrayText = RGB(0x80, 0x80, 0x80);

struct Static {
    HICON icon = nullptr;
    HFONT font = nullptr;
};

// Owns the state, so a pointer from Find is good only until WM_DESTROY erases the entry.
std::unordered_map<HWND, std::unique_ptr<Static>> g_statics;

Static *Find(HWND h) {
    auto it = g_statics.find(h);
    return it == g_statics.end() ? nullptr : it->second.get();
}

DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

// The type is a number, not a set of flags: SS_ICON is 3, which has the bits of both kCenter and
// kRight, so the whole field is compared.
bool IsIcon(HWND h) {
    return (StyleOf(h) & kTypeMask) == SS_ICON;
}

// The icon a window text names: "#101", a name, or the ordinal form a
// dialog template stores (0xFFFF then the id).
HICON IconFromText(const std::u16string &text) {
    if (text.empty())
        return nullptr;
    HINSTANCE inst = vd::res::ProgramInstance();
    // The ordinal is the second character, so {0xFFFF, 101} loads icon 101; a lone 0xFFFF names
    // nothing.
    if (text[0] == 0xFFFF)
        return text.size() >= 2 ? LoadIconW(inst, MAKEINTRESOURCE(text[1]))
                                : nullptr;
    return LoadIconW(inst, text.c_str());
}

// An icon static takes the icon's size, top-left corner kept, unless
// SS_CENTERIMAGE asks to centre the icon in the control as it is.
void FitToIcon(HWND h, const Static &s) {
    const uint32_t *px = nullptr;
    int iw = 0, ih = 0;
    Window *w = W(h);
    if (!w || !s.icon || (StyleOf(h) & SS_CENTERIMAGE) ||
        !vd::res::IconPixels(s.icon, &px, &iw, &ih))
        return;
    // Only a plain thin border counts, one pixel a side: a 32 × 32 icon then needs a 34 × 34
    // window. WS_DLGFRAME together with WS_BORDER is a caption and adds nothing here.
    int b = (w->style & (WS_BORDER | WS_DLGFRAME)) == WS_BORDER ? 1 : 0;
    RECT r = w->rect;
    if (r.right - r.left != iw + 2 * b || r.bottom - r.top != ih + 2 * b)
        MoveWindow(h, static_cast<int>(r.left), static_cast<int>(r.top),
                   iw + 2 * b, ih + 2 * b, TRUE);
}

// Stores the icon before fitting, since FitToIcon reads it from the state. The repaint is asked
// for here because FitToIcon moves nothing when the size already matches. A null icon leaves just
// the background.
void SetIcon(HWND h, HICON icon) {
    Static *s = Find(h);
    if (!s)
        return;
    s->icon = icon;
    FitToIcon(h, *s);
    InvalidateRect(h, nullptr, TRUE);
}

// Breaks a paragraph into lines that fit `width`: at the last space when
// there is one, else between characters (Japanese text has no spaces).
void WrapInto(HDC dc, const std::u16string &para, int width,
              std::vector<std::u16string> *lines) {
    // A blank line still takes up a line's height when painted.
    if (para.empty()) {
        lines->push_back(std::u16string());
        return;
    }
    size_t start = 0;
    while (start < para.size()) {
        size_t end = start;
        size_t lastSpace = std::u16string::npos;
        int used = 0;
        while (end < para.size()) {
            // A surrogate pair is measured and kept as one character.
            size_t len = (para[end] >= 0xD800 && para[end] < 0xDC00 &&
                          end + 1 < para.size())
                             ? 2
                             : 1;
            SIZE ext{};
            GetTextExtentPoint32W(dc, para.data() + end, static_cast<int>(len),
                                  &ext);
            // The first character is taken even when it is wider than the line; otherwise a narrow
            // control would never advance and the loop would not end.
            if (end > start && used + ext.cx > width)
                break;
            if (para[end] == u' ')
                lastSpace = end;
            used += static_cast<int>(ext.cx);
            end += len;
        }
        // With 10-pixel characters and a width of 40, "ab cd" overflows at "d"; the break moves
        // back to just after the space, giving "ab" and "cd". A space at the very start of the
        // line does not count, as breaking there would give an empty line.
        if (end < para.size() && lastSpace != std::u16string::npos &&
            lastSpace > start)
            end = lastSpace + 1;
        size_t stop = end;
        // Trailing spaces would push centred and right-aligned text off its place.
        while (stop > start && para[stop - 1] == u' ')
            --stop;
        lines->push_back(para.substr(start, stop - start));
        start = end;
        while (start < para.size() && para[start] == u' ')
            ++start;
    }
}

void PaintText(HWND h, const Static &s, HDC dc, const RECT &c) {
    HGDIOBJ oldFont = SelectObject(dc, s.font);
    // A null result means the control's font was not selected, as before any WM_SETFONT.
    if (!oldFont)
        oldFont = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, IsWindowEnabled(h) ? kText : kGrayText);
    std::u16string text = WindowTitle(h);
    std::vector<std::u16string> lines;
    size_t at = 0;
    for (;;) {
        size_t nl = text.find(u'\n', at);
        std::u16string para = text.substr(
            at, nl == std::u16string::npos ? std::u16string::npos : nl - at);
        // "a\r\nb" is cut at the newline into "a\r" and "b"; dropping the return leaves two clean
        // paragraphs.
        std::erase(para, u'\r');
        WrapInto(dc, para, static_cast<int>(c.right), &lines);
        if (nl == std::u16string::npos)
            break;
        at = nl + 1;
    }
    DWORD type = StyleOf(h) & kTypeMask;
    UINT format = DT_SINGLELINE | (type == kCenter  ? DT_CENTER
                                   : type == kRight ? DT_RIGHT
                                                    : DT_LEFT);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    int y = 0;
    for (const std::u16string &line : lines) {
        // A line that is partly visible at the bottom is still drawn; those starting below it are
        // not.
        if (y >= c.bottom)
            break;
        RECT r{0, y, c.right, y + static_cast<LONG>(tm.tmHeight)};
        DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &r, format);
        y += static_cast<int>(tm.tmHeight);
    }
    SelectObject(dc, oldFont);
}

void Paint(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    Static *s = Find(h);
    if (dc && s) {
        RECT c{};
        GetClientRect(h, &c);
        HBRUSH back = CreateSolidBrush(kBack);
        FillRect(dc, &c, back);
        DeleteObject(back);
        if (IsIcon(h)) {
            const uint32_t *px = nullptr;
            int iw = 0, ih = 0;
            if (s->icon && vd::res::IconPixels(s->icon, &px, &iw, &ih)) {
                bool centre = (StyleOf(h) & SS_CENTERIMAGE) != 0;
                // A 32-pixel icon in a 48-pixel client area starts at 8; a larger icon gets a
                // negative offset and is cut on both sides.
                DrawIcon(dc, centre ? (static_cast<int>(c.right) - iw) / 2 : 0,
                         centre ? (static_cast<int>(c.bottom) - ih) / 2 : 0,
                         s->icon);
            }
        } else {
            PaintText(h, *s, dc, c);
        }
    }
    EndPaint(h, &ps);
}

} // namespace

LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        // Must come before SetIcon, which does nothing for a window without an entry.
        g_statics[h] = std::make_unique<Static>();
        if (IsIcon(h))
            SetIcon(h, IconFromText(WindowTitle(h)));
        return 0;
    }
    Static *s = Find(h);
    if (!s)
        return DefWindowProcW(h, msg, wParam, lParam);
    switch (msg) {
    case WM_DESTROY:
        // `s` dangles from here on. The icon and font handles are not freed with the entry.
        g_statics.erase(h);
        return 0;
    case WM_ERASEBKGND:
        return 1; // WM_PAINT fills the background
    case WM_PAINT:
        Paint(h);
        return 0;
    case WM_SETTEXT: {
        // The default handling stores the new text first, so that WindowTitle below returns it.
        LRESULT r = DefWindowProcW(h, msg, wParam, lParam);
        if (IsIcon(h))
            SetIcon(h, IconFromText(WindowTitle(h)));
        else
            InvalidateRect(h, nullptr, TRUE);
        return r;
    }
    case STM_SETIMAGE: {
        if (wParam != IMAGE_ICON)
            return 0;
        // Read before SetIcon overwrites it; the previous icon is handed back to the sender, not
        // destroyed.
        HICON old = s->icon;
        SetIcon(h, reinterpret_cast<HICON>(lParam));
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam))
            InvalidateRect(h, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_ENABLE:
        // The text colour depends on the enabled state.
        InvalidateRect(h, nullptr, TRUE);
        return 0;
    default:
        return DefWindowProcW(h, msg, wParam, lParam);
    }
}

} // namespace vd::user
