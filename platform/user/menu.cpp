// Menus: the handle table, the RT_MENU format, item state, and the popup
// menu window with its modal loop.
#include <windowsx.h>

#include <algorithm>
#include <memory>

#include "handle_table.h"
#include "internal/gdi_bridge.h"
#include "internal/user_bridge.h"
#include "shapes.h"
#include "template_reader.h"
#include "templates.h"
#include "wm.h"

#include "internal/out_of_memory.h"

namespace vd::user {

namespace {

// MF_POPUP and sub go together: ParseLevel and AppendMenuW set both at once, and DestroyMenu
// clears both at once. Code may therefore test either one to tell a submenu item from a command,
// and new code has to keep the pair in step.
struct MenuItem {
    UINT flags =
        0; // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_POPUP, MF_SEPARATOR
    UINT id = 0;
    HMENU sub = nullptr;
    std::u16string text;
    ULONG_PTR data = 0;
};

// Menus form a tree. A menu owns the submenus its items name, so freeing it frees them too, and
// parent allows at most one owning item per menu.
struct Menu {
    std::vector<MenuItem> items;
    HMENU parent = nullptr; // the menu whose item opens this one
};

constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED;
// Masking with these drops bits such as MF_BYPOSITION or MF_END, which describe a call or a
// template record rather than the item itself.
constexpr UINT kKeptBits = kStateBits | MF_POPUP | MF_SEPARATOR;
// Returned by CheckMenuItem and EnableMenuItem when no item matches. It cannot be mistaken for an
// earlier state, which holds only check or grey bits; as a BOOL it reads as -1.
constexpr UINT kNoItem = 0xFFFFFFFF;
// Bounds for templates and for searches through nested menus.
constexpr size_t kMaxTemplateItems = 4096;
// Depth counts from 0 and the tests are depth > kMaxDepth, so levels 0 to 16 are visited. Parsing
// and searching share the limit, so every item of a template that loads can also be found by id.
constexpr int kMaxDepth = 16;
// The device's record is 44 bytes; the record of this header is larger, and a
// caller compiled against it always has the whole record behind the pointer.
constexpr UINT kDeviceMenuItemInfoSize = 44;

using MenuTable = HandleTable<HMENU, std::unique_ptr<Menu>>;

// Created on first use and never deleted, so the table is still there while static objects are
// destroyed at exit.
MenuTable &Menus() {
    static auto *t = new MenuTable();
    return *t;
}

uint32_t g_nextMenu = 1;

// Turns a handle into its menu, or null when the handle is not in the table. The Menu sits in its
// own heap block, so the pointer stays good while other menus are added, but not once this one is
// freed. Code that lets the owner run has to look the handle up again afterwards.
Menu *M(HMENU h) {
    std::unique_ptr<Menu> *m = Menus().Find(h);
    return m ? m->get() : nullptr;
}

// The counter starts at 1 and is shifted by four bits, so the low parts run 0x10, 0x20, 0x30 and
// so on. The upper half needs a uintptr_t of 64 bits. The new menu is empty and has no parent.
HMENU NewMenu() {
    // A range of its own, apart from window and GDI handles.
    uintptr_t v =
        (uintptr_t{0x4D454E55} << 32) | (uintptr_t{g_nextMenu++} << 4);
    HMENU h = reinterpret_cast<HMENU>(v);
    Menus().Put(h, std::make_unique<Menu>());
    return h;
}

// Takes the entry out of the table before going down into the submenus, so the handle is already
// dead while its children are freed. It does not touch an item in a parent that still points here;
// DestroyMenu unlinks that first.
void FreeMenu(HMENU h) {
    std::unique_ptr<Menu> m = Menus().Take(h);
    if (!m)
        return;
    for (const MenuItem &item : m->items)
        if (item.sub)
            FreeMenu(item.sub);
}

// Names an item by menu and index. It holds a raw pointer, so use it at once, before anything can
// free the menu.
struct Found {
    Menu *menu = nullptr;
    size_t index = 0;
    MenuItem &Item() const { return menu->items[index]; }
};

// By position: the item at `item`. By command: the first item with that id,
// depth first through the submenus; items that open submenus have no id.
bool FindItem(HMENU h, UINT item, bool byPosition, Found *out, int depth = 0) {
    Menu *m = M(h);
    if (!m || depth > kMaxDepth)
        return false;
    // A position counts only within this one menu and never leads into submenus. Separators count
    // as positions too.
    if (byPosition) {
        if (item >= m->items.size())
            return false;
        *out = Found{m, item};
        return true;
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        const MenuItem &it = m->items[i];
        // A submenu is searched at the point where its item stands, so a match inside it wins over
        // a command with the same id further down this level.
        if (it.flags & MF_POPUP) {
            if (FindItem(it.sub, item, false, out, depth + 1))
                return true;
        } else if (!(it.flags & MF_SEPARATOR) && it.id == item) {
            *out = Found{m, i};
            return true;
        }
    }
    return false;
}

// Tells whether target is from itself or lies somewhere below it. AppendMenuW asks this before
// linking: with B already under A, appending A to B finds Reaches(A, B) true and is refused.
// Without that, FreeMenu's tree would become a loop.
bool Reaches(HMENU from, HMENU target, int depth = 0) {
    if (from == target)
        return true;
    Menu *m = M(from);
    if (!m || depth > kMaxDepth)
        return false;
    for (const MenuItem &it : m->items)
        if (it.sub && Reaches(it.sub, target, depth + 1))
            return true;
    return false;
}

void InvalidateOpenPopups();

// ---- The RT_MENU format -----------------------------------------------------

bool ParseLevel(TemplateReader &r, HMENU menu, int depth, size_t *count) {
    if (depth > kMaxDepth)
        return false;
    for (;;) {
        uint16_t flags;
        // The count is shared by all levels, so the limit covers the whole template: item 4096 is
        // accepted and item 4097 fails the parse.
        if (!r.Word(&flags) || ++*count > kMaxTemplateItems)
            return false;
        MenuItem item;
        item.flags = flags & kKeptBits;
        // A popup record has no id word; its text follows the flags directly, and the items of its
        // submenu come right after the text.
        if (flags & MF_POPUP) {
            if (!r.String(&item.text))
                return false;
            item.sub = NewMenu();
            // The menu is looked up again by handle for each use, since NewMenu has just changed
            // the table.
            M(item.sub)->parent = menu;
            M(menu)->items.push_back(item); // freed with the menu on failure
            if (!ParseLevel(r, item.sub, depth + 1, count))
                return false;
        } else {
            uint16_t id;
            if (!r.Word(&id) || !r.String(&item.text))
                return false;
            item.id = id;
            // An item without id and text is how the format writes a
            // separator.
            if (id == 0 && item.text.empty())
                item.flags |= MF_SEPARATOR;
            M(menu)->items.push_back(item);
        }
        // Tested only after the submenu has been read, because MF_END on a popup item ends the
        // level the item is in, not its submenu. For a last item "File" holding one command, both
        // records carry MF_END: the inner call returns on the command's, then this one on File's.
        if (flags & MF_END)
            return true;
    }
}

} // namespace

// Builds a new menu tree from the template and hands it to the caller, or returns null with
// nothing left in the table. The reader gets the size so that it knows where the data ends.
HMENU MenuFromTemplate(const uint8_t *data, size_t size) {
    TemplateReader r(data, size);
    uint16_t version, headerSize;
    // Only the standard form (version 0) is read.
    if (!r.Word(&version) || !r.Word(&headerSize) || version != 0 ||
        !r.Skip(headerSize))
        return nullptr;
    HMENU menu = NewMenu();
    size_t count = 0;
    if (!ParseLevel(r, menu, 0, &count)) {
        FreeMenu(menu);
        return nullptr;
    }
    return menu;
}

// ---- The popup menu window
// ---------------------------------------------------

namespace {

constexpr LPCWSTR kPopupClass = u"VdPopupMenu";
constexpr int kItemPad = 8;      // above and below an item's text
constexpr int kCheckColumn = 44; // the check mark's column on the left
constexpr int kRightPad = 32;    // room for the submenu arrow
constexpr int kSeparatorHeight = 9;
constexpr int kMinWidth = 180;
constexpr int kAccelGap = 24; // between the text and its accelerator
constexpr COLORREF kHot = RGB(0x1C, 0x34, 0x64);
constexpr COLORREF kText = RGB(0, 0, 0);
constexpr COLORREF kGrey = RGB(0x90, 0x90, 0x90);
constexpr COLORREF kRule = RGB(0xC0, 0xC0, 0xC0);
constexpr UINT kWake = WM_USER + 0x7F0;

// The state of one open popup level. It lives on the stack of Track or Choose for as long as Run
// is working, and g_trackers and a submenu's parent field point to it meanwhile. A level ends in
// one of three ways: haveChoice passes a command outward, cancelAll closes the outer levels as
// well, and done alone returns to the parent menu.
struct Tracker {
    HMENU menu = nullptr;
    HWND owner = nullptr;
    HWND hwnd = nullptr;
    Tracker *parent = nullptr;
    // Index of the highlighted item, or -1 for none.
    int hot = -1;
    // True between a press inside this popup and its release. A release without such a press, for
    // instance from the tap that opened the menu, chooses nothing.
    bool tracking = false;
    bool done = false;
    bool cancelAll = false;
    bool closingTap = false; // closed by a press whose release is to come
    UINT chosen = 0;
    bool haveChoice = false;
};

std::vector<Tracker *> g_trackers; // open popups, the outermost first
// Set by the soft key handler that Track installs. Run looks at it on each turn of its loop, and
// Track clears it before and after the menu.
bool g_cancelAll = false;

// Returns null for a popup whose Run has already left the list, so PopupProc has to allow for a
// window without a tracker.
Tracker *TrackerOf(HWND h) {
    for (Tracker *t : g_trackers)
        if (t->hwnd == h)
            return t;
    return nullptr;
}

void InvalidateOpenPopups() {
    for (Tracker *t : g_trackers)
        InvalidateRect(t->hwnd, nullptr, TRUE);
}

// The text shown (mnemonic ampersands removed: "&&" is one '&') split at
// the first tab into the label and its accelerator.
void SplitText(const std::u16string &s, std::u16string *label,
               std::u16string *accel) {
    label->clear();
    accel->clear();
    std::u16string *cur = label;
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c == u'\t' && cur == label) {
            cur = accel;
            continue;
        }
        // "&Save && Exit\tCtrl+S" gives the label "Save & Exit" and the accelerator "Ctrl+S". The
        // first ampersand of a pair is skipped and the second is kept; a single one, even at the
        // very end, is dropped.
        if (c == u'&') {
            if (i + 1 < s.size() && s[i + 1] == u'&')
                ++i;
            else
                continue;
        }
        cur->push_back(c);
    }
}

int TextWidth(HDC dc, const std::u16string &s) {
    SIZE sz{};
    GetTextExtentPoint32W(dc, s.data(), static_cast<int>(s.size()), &sz);
    return static_cast<int>(sz.cx);
}

struct Layout {
    std::vector<RECT> rects; // client coordinates
    int width = 0;
    int height = 0;
};

// Computes the item rectangles afresh from the current items. Painting, hit testing and placing a
// submenu all go through here, so they agree on where an item is even after the owner has changed
// the menu.
Layout Measure(const Menu &m) {
    Layout l;
    HDC dc = GetDC(nullptr);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // With a font 20 pixels high, an item is 20 + 2 * 8 = 36 pixels high.
    int itemHeight = static_cast<int>(tm.tmHeight) + 2 * kItemPad;
    int widest = 0, widestAccel = 0;
    for (const MenuItem &it : m.items) {
        std::u16string label, accel;
        SplitText(it.text, &label, &accel);
        widest = std::max(widest, TextWidth(dc, label));
        if (!accel.empty())
            widestAccel = std::max(widestAccel, TextWidth(dc, accel));
    }
    ReleaseDC(nullptr, dc);
    // A widest label of 100 and a widest accelerator of 60 give 44 + 100 + 24 + 60 + 32 = 260. A
    // label of 60 without accelerators gives 136, which is raised to the minimum of 180.
    l.width = std::max(
        kMinWidth, kCheckColumn + widest +
                       (widestAccel ? kAccelGap + widestAccel : 0) + kRightPad);
    int y = 0;
    for (const MenuItem &it : m.items) {
        int h = (it.flags & MF_SEPARATOR) ? kSeparatorHeight : itemHeight;
        l.rects.push_back(RECT{0, y, l.width, y + h});
        y += h;
    }
    l.height = y;
    return l;
}

// The one test for whether an item can be highlighted or chosen; painting uses it as well to
// decide on grey text.
bool Selectable(const MenuItem &it) {
    return !(it.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR));
}

// Gives -1 for a point on a separator, on a greyed item or outside the items, so callers can pass
// the result straight to SetHot and Choose.
int ItemAt(const Tracker &t, POINT p) {
    Menu *m = M(t.menu);
    if (!m)
        return -1;
    Layout l = Measure(*m);
    for (size_t i = 0; i < l.rects.size(); ++i) {
        const RECT &r = l.rects[i];
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom)
            return Selectable(m->items[i]) ? static_cast<int>(i) : -1;
    }
    return -1;
}

// Returns early when nothing changes, so that pen moves within one item cause no repaint.
void SetHot(Tracker &t, int hot) {
    if (t.hot == hot)
        return;
    t.hot = hot;
    InvalidateRect(t.hwnd, nullptr, FALSE);
}

// The pixels are made once per colour and kept for the life of the program, which is why a
// reference can be returned.
const std::vector<uint32_t> &CheckPixels(bool white) {
    static const std::vector<uint32_t> black = ShapePixels(
        22, 22, {{4, 11.5, 9, 16.5}, {9, 16.5, 18, 5}}, 1.7, 0, kText);
    static const std::vector<uint32_t> light =
        ShapePixels(22, 22, {{4, 11.5, 9, 16.5}, {9, 16.5, 18, 5}}, 1.7, 0,
                    RGB(0xFF, 0xFF, 0xFF));
    return white ? light : black;
}

const std::vector<uint32_t> &ArrowPixels(bool white, bool grey) {
    const std::vector<Segment> chevron = {{6, 4, 12, 10}, {12, 10, 6, 16}};
    static const std::vector<uint32_t> black =
        ShapePixels(16, 20, chevron, 1.4, 0, kText);
    static const std::vector<uint32_t> light =
        ShapePixels(16, 20, chevron, 1.4, 0, RGB(0xFF, 0xFF, 0xFF));
    static const std::vector<uint32_t> dim =
        ShapePixels(16, 20, chevron, 1.4, 0, kGrey);
    return white ? light : grey ? dim : black;
}

// Draws the whole popup from the current state of the menu. If the tracker or the menu is already
// gone, only the white background is painted, but BeginPaint and EndPaint still run as a pair.
void PaintPopup(HWND h, Tracker *t) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT rc;
    GetClientRect(h, &rc);
    FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    Menu *m = t ? M(t->menu) : nullptr;
    if (m) {
        Layout l = Measure(*m);
        SetBkMode(dc, TRANSPARENT);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        HBRUSH hot = CreateSolidBrush(kHot);
        HBRUSH rule = CreateSolidBrush(kRule);
        for (size_t i = 0; i < m->items.size(); ++i) {
            const MenuItem &it = m->items[i];
            RECT r = l.rects[i];
            // The rectangles have the measured width, while Run may have narrowed the window to
            // the screen. Taking the client's right edge keeps the highlight as wide as the
            // window.
            r.right = rc.right;
            if (it.flags & MF_SEPARATOR) {
                int mid = static_cast<int>((r.top + r.bottom) / 2);
                RECT line{8, mid, rc.right - 8, mid + 1};
                FillRect(dc, &line, rule);
                continue;
            }
            bool isHot = t->hot == static_cast<int>(i);
            bool grey = !Selectable(it);
            if (isHot)
                FillRect(dc, &r, hot);
            SetTextColor(dc, isHot  ? RGB(0xFF, 0xFF, 0xFF)
                             : grey ? kGrey
                                    : kText);
            std::u16string label, accel;
            SplitText(it.text, &label, &accel);
            // Centres the text vertically: an item 36 high with a 20 pixel font starts its text
            // (36 - 20) / 2 = 8 pixels below its top.
            int ty =
                static_cast<int>(r.top + (r.bottom - r.top - tm.tmHeight) / 2);
            ExtTextOutW(dc, kCheckColumn, ty, 0, nullptr, label.data(),
                        static_cast<UINT>(label.size()), nullptr);
            if (!accel.empty()) {
                // Accelerators end at a common right edge, 32 pixels in from the window's, which
                // leaves the submenu arrow's place free.
                int ax = static_cast<int>(rc.right) - kRightPad -
                         TextWidth(dc, accel);
                ExtTextOutW(dc, ax, ty, 0, nullptr, accel.data(),
                            static_cast<UINT>(accel.size()), nullptr);
            }
            int mid = static_cast<int>((r.top + r.bottom) / 2);
            if (it.flags & MF_CHECKED)
                vd::gdi::DrawPixels(dc, 12, mid - 11, 22, 22,
                                    CheckPixels(isHot).data(), 22);
            if (it.flags & MF_POPUP)
                vd::gdi::DrawPixels(dc, static_cast<int>(rc.right) - 24,
                                    mid - 10, 16, 20,
                                    ArrowPixels(isHot, grey).data(), 16);
        }
        DeleteObject(hot);
        DeleteObject(rule);
    }
    EndPaint(h, &ps);
}

// Declared ahead because Choose and Run call each other: each submenu is a nested Run, with its
// own message loop, inside the parent's Choose.
UINT Run(Tracker &t, int x, int y, UINT flags, UINT openerId);

// Picks item `idx`: a command ends the whole menu; a submenu opens beside
// its item and the menu goes on if that one is left without a choice.
void Choose(Tracker &t, int idx) {
    Menu *m = M(t.menu);
    // Tested again here because the item may have been greyed after it was highlighted, and
    // because Enter passes -1 when nothing is highlighted.
    if (!m || idx < 0 || static_cast<size_t>(idx) >= m->items.size() ||
        !Selectable(m->items[idx]))
        return;
    const MenuItem &it = m->items[idx];
    if (!(it.flags & MF_POPUP)) {
        t.chosen = it.id;
        t.haveChoice = true;
        t.done = true;
        return;
    }
    RECT wr;
    GetWindowRect(t.hwnd, &wr);
    Layout l = Measure(*m);
    int top = static_cast<int>(wr.top + l.rects[idx].top);
    Tracker sub;
    sub.menu = it.sub;
    sub.owner = t.owner;
    sub.parent = &t;
    // Right of the parent when it fits, else left of it (Run clamps).
    UINT subFlags = TPM_LEFTALIGN;
    int x = static_cast<int>(wr.right);
    Menu *sm = M(it.sub);
    // The 2 is for the border on both sides. On a screen 480 wide, a parent ending at 300 and a
    // submenu 200 wide make 502, so the submenu goes to the left, with its right edge on the
    // parent's left edge.
    if (sm && x + Measure(*sm).width + 2 > GetSystemMetrics(SM_CXSCREEN)) {
        x = static_cast<int>(wr.left);
        subFlags = TPM_RIGHTALIGN;
    }
    Run(sub, x, top, subFlags, 0);
    // Carries the result one level outward. Each level's Choose does the same, so a command or a
    // cancel from the innermost popup ends every loop in turn. With neither set, the submenu was
    // just closed and this menu goes on.
    if (sub.haveChoice) {
        t.chosen = sub.chosen;
        t.haveChoice = true;
        t.done = true;
    } else if (sub.cancelAll) {
        t.cancelAll = true;
        t.done = true;
    }
    // The submenu held the capture and gave it up on closing. The window is tested first, since it
    // may have been destroyed while the submenu was running.
    if (IsWindow(t.hwnd))
        SetCapture(t.hwnd);
}

// Steps to the next item that can be chosen, wrapping at both ends. With 3 items, up from item 0
// gives (0 - 1 + 3) % 3 = 2. With nothing highlighted, down starts at the first item and up at the
// last. At most n steps are made, so a menu with nothing to choose leaves the highlight alone.
void MoveHot(Tracker &t, int step) {
    Menu *m = M(t.menu);
    if (!m || m->items.empty())
        return;
    int n = static_cast<int>(m->items.size());
    int i = t.hot;
    for (int k = 0; k < n; ++k) {
        i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
        if (Selectable(m->items[i])) {
            SetHot(t, i);
            return;
        }
    }
}

void Key(Tracker &t, unsigned vk) {
    Menu *m = M(t.menu);
    switch (vk) {
    case VK_UP:
        MoveHot(t, -1);
        break;
    case VK_DOWN:
        MoveHot(t, 1);
        break;
    case VK_RETURN:
        Choose(t, t.hot);
        break;
    case VK_RIGHT:
        // Right opens a submenu but never runs a command; only Enter does both.
        if (m && t.hot >= 0 && (m->items[t.hot].flags & MF_POPUP))
            Choose(t, t.hot);
        break;
    case VK_LEFT:
        if (t.parent)
            t.done = true; // back to the parent menu
        break;
    case VK_ESCAPE:
        // Closes this level only. In a submenu the parent goes on; in the outermost popup the menu
        // ends without a choice.
        t.done = true;
        break;
    default:
        break;
    }
}

POINT PointOf(LPARAM lp) {
    return POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
}

LRESULT CALLBACK PopupProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Tracker *t = TrackerOf(h);
    switch (msg) {
    case WM_PAINT:
        PaintPopup(h, t);
        return 0;
    case WM_ERASEBKGND:
        return 1; // the paint fills everything
    case WM_LBUTTONDOWN: {
        if (!t)
            return 0;
        POINT p = PointOf(lp);
        RECT rc;
        GetClientRect(h, &rc);
        // Reached for taps anywhere on the screen, because the popup holds the capture and gets
        // them in its own client coordinates.
        if (p.x < 0 || p.y < 0 || p.x >= rc.right || p.y >= rc.bottom) {
            // A tap outside ends the menu and goes nowhere else; on a parent
            // menu it only closes this submenu.
            t->done = true;
            t->closingTap = true;
            POINT s = p;
            ClientToScreen(h, &s);
            RECT pr{};
            // Only the direct parent's rectangle is tested. From a third level, a tap on the first
            // menu outside the second one closes everything.
            if (!t->parent || !GetWindowRect(t->parent->hwnd, &pr) ||
                s.x < pr.left || s.x >= pr.right || s.y < pr.top ||
                s.y >= pr.bottom)
                t->cancelAll = true;
            return 0;
        }
        t->tracking = true;
        SetHot(*t, ItemAt(*t, p));
        return 0;
    }
    case WM_MOUSEMOVE:
        if (t && t->tracking)
            SetHot(*t, ItemAt(*t, PointOf(lp)));
        return 0;
    case WM_LBUTTONUP:
        if (t && t->tracking) {
            t->tracking = false;
            // The item under the release counts, not the one first pressed, so the pen can slide
            // to another item or off the menu to choose nothing.
            int idx = ItemAt(*t, PointOf(lp));
            SetHot(*t, idx);
            // For a submenu item this returns only when the submenu has closed, so its nested loop
            // runs inside this message.
            Choose(*t, idx);
        }
        return 0;
    // Has no work to do. Its arrival makes GetMessageW return, so that Run's loop gets to see
    // g_cancelAll.
    case kWake:
        return 0;
    default:
        return DefWindowProcW(h, msg, wp, lp);
    }
}

bool IsKeyMessage(UINT m) {
    return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_CHAR ||
           m == WM_SYSKEYDOWN || m == WM_SYSKEYUP;
}

// The moves and the release of the tap that closed the menu are the menu's
// too: nothing of that tap reaches the window beneath.
void TakeRelease(HWND popup) {
    ShowWindow(popup, SW_HIDE);
    SetCapture(popup);
    for (;;) {
        MSG m;
        while (
            PeekMessageW(&m, popup, WM_MOUSEMOVE, WM_LBUTTONDBLCLK, PM_REMOVE))
            if (m.message == WM_LBUTTONUP)
                return;
        if (!S().penDown || !IsWindow(popup))
            return; // nothing more of that tap is on its way
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got <= 0) { // -1: the queue cannot be read
            if (got == 0)
                PostQuitMessage(static_cast<int>(m.wParam));
            return;
        }
        if (m.hwnd == popup && m.message >= WM_MOUSEMOVE &&
            m.message <= WM_LBUTTONDBLCLK) {
            if (m.message == WM_LBUTTONUP)
                return;
            continue;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Shows t.menu at (x, y) by the TPM_ alignment flags and runs the popup's
// loop until an item is chosen or the menu is left. The chosen id is in
// t.chosen when t.haveChoice.
UINT Run(Tracker &t, int x, int y, UINT flags, UINT openerId) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = PopupProc;
        wc.lpszClassName = kPopupClass;
        RegisterClassW(&wc);
        registered = true;
    }
    // The owner may still change the items (check marks, greying).
    SendMessageW(t.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(t.menu),
                 static_cast<LPARAM>(openerId));
    Menu *m = M(t.menu);
    if (!m || m->items.empty() || !IsWindow(t.owner))
        return 0;
    Layout l = Measure(*m);
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    int w = std::min(l.width + 2, sw), h = std::min(l.height + 2, sh);
    int x0 = x, y0 = y;
    if (flags & TPM_RIGHTALIGN)
        x0 = x - w;
    else if (flags & TPM_CENTERALIGN)
        x0 = x - w / 2;
    if (flags & TPM_BOTTOMALIGN)
        y0 = y - h;
    else if (flags & TPM_VCENTERALIGN)
        y0 = y - h / 2;
    x0 = std::clamp(x0, 0, sw - w);
    y0 = std::clamp(y0, 0, sh - h);
    Window *ow = TopLevelOf(W(t.owner));
    t.hwnd = CreateInternalWindow(WS_EX_TOPMOST, kPopupClass, u"",
                                  WS_POPUP | WS_BORDER, x0, y0, w, h,
                                  ow ? ow->handle : nullptr);
    if (!t.hwnd)
        return 0;
    g_trackers.push_back(&t);
    ShowWindow(t.hwnd, SW_SHOWNA);
    UpdateWindow(t.hwnd);
    // Every pen message comes here while the menu is open: a tap elsewhere
    // closes it.
    SetCapture(t.hwnd);
    HWND activeAtStart = GetActiveWindow();
    while (!t.done) {
        if (g_cancelAll || !IsWindow(t.hwnd) || !IsWindow(t.owner) ||
            !M(t.menu) || GetActiveWindow() != activeAtStart) {
            t.cancelAll = true;
            break;
        }
        if (GetCapture() != t.hwnd)
            SetCapture(t.hwnd);
        MSG msg;
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) { // -1: the queue cannot be read
            if (got == 0)
                PostQuitMessage(static_cast<int>(msg.wParam));
            t.cancelAll = true;
            break;
        }
        if (IsKeyMessage(msg.message)) {
            // Keys belong to the menu while it is open.
            if (msg.message == WM_KEYDOWN)
                Key(t, static_cast<unsigned>(msg.wParam));
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    g_trackers.erase(std::remove(g_trackers.begin(), g_trackers.end(), &t),
                     g_trackers.end());
    if (t.closingTap && IsWindow(t.hwnd))
        TakeRelease(t.hwnd);
    if (GetCapture() == t.hwnd)
        ReleaseCapture();
    if (IsWindow(t.hwnd))
        DestroyWindow(t.hwnd);
    t.hwnd = nullptr;
    return t.chosen;
}

// Runs one whole menu from the outermost popup. Only one can be open at a time, as g_trackers has
// to be empty.
BOOL Track(HMENU menu, UINT flags, int x, int y, HWND owner, UINT openerId) {
    if (!M(menu) || !W(owner) || !g_trackers.empty()) {
        SetLastError(M(menu) ? ERROR_INVALID_WINDOW_HANDLE
                             : ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // A soft key pressed while the menu is open closes it.
    std::function<void(int)> savedSoftKeys = S().softKeyHandler;
    g_cancelAll = false;
    S().softKeyHandler = [](int) {
        g_cancelAll = true;
        // Goes to the innermost popup. Its loop may be waiting in GetMessageW and would otherwise
        // not notice the flag until some other message came.
        if (!g_trackers.empty())
            PostMessageW(g_trackers.back()->hwnd, kWake, 0, 0);
    };
    Tracker t;
    t.menu = menu;
    t.owner = owner;
    Run(t, x, y, flags, openerId);
    S().softKeyHandler = savedSoftKeys;
    g_cancelAll = false;
    // With TPM_RETURNCMD the caller gets the id and no WM_COMMAND is posted; 0 means nothing was
    // chosen. Without it the result is TRUE even if the menu was left without a choice.
    if (flags & TPM_RETURNCMD)
        return t.haveChoice ? static_cast<BOOL>(t.chosen) : 0;
    // Posted: the command arrives through the owner's loop after the menu
    // has closed, as the device's menus do.
    if (t.haveChoice && IsWindow(owner))
        PostMessageW(owner, WM_COMMAND, MAKEWPARAM(t.chosen, 0), 0);
    return TRUE;
}

} // namespace

BOOL TrackSoftKeyPopup(HMENU menu, UINT flags, int x, int y, HWND owner,
                       UINT openerId) {
    return Track(menu, flags, x, y, owner, openerId);
}

} // namespace vd::user

using namespace vd::user;

// ---- The public calls -------------------------------------------------------

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) try {
    HRSRC found = FindResourceW(instance, name, RT_MENU);
    if (!found)
        return nullptr;
    const auto *data = static_cast<const uint8_t *>(
        LockResource(LoadResource(instance, found)));
    HMENU menu = MenuFromTemplate(data, SizeofResource(instance, found));
    if (!menu)
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return menu;
} catch (...) {
    return vd::OutOfMemory<HMENU>(nullptr);
}

HMENU CreatePopupMenu(void) try { return NewMenu(); } catch (...) {
    return vd::OutOfMemory<HMENU>(nullptr);
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) try {
    Menu *m = M(menu);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    MenuItem item;
    item.flags = flags & kKeptBits;
    if (flags & MF_POPUP) {
        auto sub = reinterpret_cast<HMENU>(id);
        Menu *sm = M(sub);
        // A submenu belongs to one item, and no menu may open itself.
        if (!sm || sm->parent || Reaches(sub, menu)) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return FALSE;
        }
        sm->parent = menu;
        item.sub = sub;
    } else {
        item.id = static_cast<UINT>(id);
    }
    if (!(flags & MF_SEPARATOR) && text)
        item.text = text;
    m->items.push_back(std::move(item));
    InvalidateOpenPopups();
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

// The handle returned still belongs to the parent menu. Items without a submenu give null, just as
// a bad position does.
HMENU GetSubMenu(HMENU menu, int pos) {
    Menu *m = M(menu);
    if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size())
        return nullptr;
    return m->items[pos].sub;
}

int GetMenuItemCount(HMENU menu) try {
    Menu *m = M(menu);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(m->items.size());
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

BOOL DestroyMenu(HMENU menu) try {
    Menu *m = M(menu);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // A submenu destroyed on its own leaves its item without a menu.
    if (Menu *p = M(m->parent))
        for (MenuItem &it : p->items)
            if (it.sub == menu) {
                it.sub = nullptr;
                it.flags &= ~MF_POPUP;
            }
    FreeMenu(menu);
    InvalidateOpenPopups();
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

DWORD CheckMenuItem(HMENU menu, UINT id, UINT flags) try {
    Found f;
    if (!FindItem(menu, id, (flags & MF_BYPOSITION) != 0, &f))
        return kNoItem;
    MenuItem &it = f.Item();
    DWORD was = it.flags & MF_CHECKED;
    it.flags = (it.flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    InvalidateOpenPopups();
    return was;
} catch (...) {
    return vd::OutOfMemory<DWORD>(0);
}

BOOL EnableMenuItem(HMENU menu, UINT id, UINT flags) try {
    Found f;
    if (!FindItem(menu, id, (flags & MF_BYPOSITION) != 0, &f))
        return static_cast<BOOL>(kNoItem);
    MenuItem &it = f.Item();
    UINT was = it.flags & (MF_GRAYED | MF_DISABLED);
    it.flags = (it.flags & ~(MF_GRAYED | MF_DISABLED)) |
               (flags & (MF_GRAYED | MF_DISABLED));
    InvalidateOpenPopups();
    return static_cast<BOOL>(was);
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition,
                      LPMENUITEMINFOW info) try {
    if (!info || info->cbSize < kDeviceMenuItemInfoSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Found f;
    if (!FindItem(menu, item, byPosition != FALSE, &f)) {
        SetLastError(M(menu) ? ERROR_INVALID_PARAMETER
                             : ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    const MenuItem &it = f.Item();
    if (info->fMask & MIIM_STATE)
        info->fState =
            (it.flags & MF_CHECKED) |
            ((it.flags & (MF_GRAYED | MF_DISABLED)) ? MFS_GRAYED : 0);
    if (info->fMask & MIIM_ID)
        info->wID = it.id;
    if (info->fMask & MIIM_SUBMENU)
        info->hSubMenu = it.sub;
    if (info->fMask & MIIM_DATA)
        info->dwItemData = it.data;
    if (info->fMask & MIIM_TYPE) {
        info->fType = (it.flags & MF_SEPARATOR) ? MFT_SEPARATOR : MFT_STRING;
        UINT len = static_cast<UINT>(it.text.size());
        if (info->dwTypeData && info->cch > 0) {
            UINT n = std::min(len, info->cch - 1);
            std::copy_n(it.text.data(), n, info->dwTypeData);
            info->dwTypeData[n] = 0;
            info->cch = n;
        } else {
            info->cch = len;
        }
    }
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL DrawMenuBar(HWND hwnd) try {
    // The soft keys show labels only; what can show item state is an open
    // popup.
    if (!W(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    InvalidateOpenPopups();
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner,
                      LPVOID) try {
    // On this device the opener is unknown here: WM_INITMENUPOPUP gets 0.
    return Track(menu, flags, x, y, owner, 0);
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}
