// Window classes, the window tree, geometry, visibility, enabling, focus and
// activation.
#include <unistd.h>

#include <algorithm>

#include "internal/user_bridge.h"
#include "wm.h"

#include "internal/out_of_memory.h"

namespace vd::user {

// The State is allocated on first use and never deleted, so no static destructor tears it down at
// exit and code that runs late can still reach the windows, classes and timers it holds.
State &S() {
    static State *state = new State(); // lives until the process ends
    return *state;
}

// Folds only a to z, leaving other letters as they are. The result is the key of the class map, so
// "Button" and "BUTTON" name the same class.
std::u16string Upper(const std::u16string &s) {
    std::u16string u = s;
    for (auto &c : u)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
    return u;
}

// Turns a handle into its live window, or null for a null, unknown or destroyed one. A window
// procedure may destroy windows while it handles a message, so code that has sent one looks the
// handle up again here instead of trusting an earlier pointer.
Window *W(HWND hwnd) {
    if (!hwnd)
        return nullptr;
    auto it = S().windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == S().windows.end() || it->second->destroyed)
        return nullptr;
    return it->second.get();
}

// The upper 32 bits of a handle hold the process id that CreateWindowExW put there. With pid 1234
// (0x4D2) and serial 5 the handle is 0x4D200000050, and shifting it right by 32 gives 0x4D2 again.
bool IsOurHandle(HWND hwnd) {
    return (reinterpret_cast<uintptr_t>(hwnd) >> 32) ==
           static_cast<uintptr_t>(getpid());
}

// Climbs parent links only, not owner links, so an owned dialog counts as its own top-level
// window. Null in gives null out.
Window *TopLevelOf(Window *w) {
    while (w && w->parent)
        w = w->parent;
    return w;
}

namespace {

// Non-client insets: a border of one pixel for WS_BORDER (and the dialog
// frame), plus what a control reserves on the right for its scroll bar. The
// device's captions live in the navigation bar, so WS_CAPTION adds none.
RECT Insets(const Window *w) {
    // The pixel is added only when WS_BORDER is set without WS_DLGFRAME. WS_CAPTION is both bits
    // together, so a captioned window gets 0 here.
    int b = (w->style & (WS_BORDER | WS_DLGFRAME)) == WS_BORDER ? 1 : 0;
    // The RECT carries four widths to take off the edges, not a position.
    return RECT{b, b, b + w->ncRight, b};
}

} // namespace

// A child's rect is relative to its parent's client area, so this and ClientOrigin call each other
// up the parent chain until a top-level window, whose rect is already in screen coordinates. A
// child at (5, 5) in a bordered window at (10, 20) lands at 10 + 1 + 5 = 16 and 20 + 1 + 5 = 26.
RECT WindowRectScreen(const Window *w) {
    RECT r = w->rect;
    if (w->parent) {
        POINT o = ClientOrigin(w->parent);
        r = RectOffset(r, o.x, o.y);
    }
    return r;
}

RECT ClientRectScreen(const Window *w) {
    RECT r = WindowRectScreen(w);
    RECT in = Insets(w);
    r.left += in.left;
    r.top += in.top;
    r.right -= in.right;
    r.bottom -= in.bottom;
    // Insets wider than the window would turn the rectangle inside out; it collapses to an empty
    // one instead. A window 10 wide at x = 0 with 16 reserved on the right would end at -6, and is
    // set back to 0.
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

POINT ClientOrigin(const Window *w) {
    RECT c = ClientRectScreen(w);
    return POINT{c.left, c.top};
}

// A window shows only if it and each ancestor are visible and not destroyed. The owner is not
// asked, so hiding an owner does not by itself make this false for a dialog it owns.
bool ReallyVisible(const Window *w) {
    for (; w; w = w->parent)
        if (!w->visible || w->destroyed)
            return false;
    return true;
}

// Computes, in screen coordinates, the part of a window that nothing else covers: start from its
// full rectangle, cut to the ancestors' client areas, then take away its children and whatever
// lies in front.
Region VisibleRegion(const Window *w, bool client) {
    if (!ReallyVisible(w))
        return Region();
    Region reg(client ? ClientRectScreen(w) : WindowRectScreen(w));
    // Ancestors' client areas bound what a child can show.
    for (const Window *a = w->parent; a; a = a->parent)
        reg.Intersect(ClientRectScreen(a));
    // Every window clips its children and its siblings above it.
    for (const Window *c : w->children)
        if (c->visible)
            reg.Subtract(WindowRectScreen(c));
    // Sibling lists run from front to back, so the walk stops at the window itself and subtracts
    // only those ahead of it. It repeats for each ancestor, because a window in front of the
    // parent covers the child as well.
    for (const Window *x = w; x; x = x->parent) {
        const std::vector<Window *> &sibs =
            x->parent ? x->parent->children : S().topLevels;
        for (const Window *s : sibs) {
            if (s == x)
                break;
            if (s->visible)
                reg.Subtract(WindowRectScreen(s));
        }
    }
    return reg;
}

// Marks the part of a window tree that a screen region touches. The frame part only sets a flag,
// the client part joins the update region, and the children get the region already clipped to this
// window. Nothing is painted here, and a hidden window ends the descent.
void InvalidateWindowTree(Window *w, const Region &screenRegion) {
    if (!w->visible)
        return;
    Region wr = screenRegion;
    wr.Intersect(WindowRectScreen(w));
    if (wr.Empty())
        return;
    RECT cr = ClientRectScreen(w);
    Region client = wr;
    client.Intersect(cr);
    Region nc = wr;
    nc.Subtract(cr);
    if (!nc.Empty())
        w->ncDirty = true;
    if (!client.Empty()) {
        // The update region is kept in client coordinates, so the screen region is shifted by the
        // client origin before it is added.
        client.Offset(-cr.left, -cr.top);
        w->update.Add(client);
        w->erase = true;
    }
    for (Window *c : w->children)
        InvalidateWindowTree(c, wr);
}

// Hands an uncovered screen area to whoever now shows there, from front to back. Each window takes
// its share and the rest goes on to those behind: if a window covers the left 60 of 100 columns,
// only the other 40 pass further down, and what no window claims is desktop.
void ExposeScreen(const RECT &screenRect) {
    Region left(screenRect);
    for (Window *t : S().topLevels) {
        if (!t->visible)
            continue;
        Region part = left;
        part.Intersect(WindowRectScreen(t));
        if (part.Empty())
            continue;
        InvalidateWindowTree(t, part);
        left.Subtract(WindowRectScreen(t));
        if (left.Empty())
            break;
    }
    if (!left.Empty())
        PaintDesktop(left);
}

void BringToTop(Window *w) {
    auto &tl = S().topLevels;
    auto it = std::find(tl.begin(), tl.end(), w);
    // A child is not in the top-level list and so is left alone, and a window already at the front
    // needs no move and no repaint.
    if (it == tl.end() || it == tl.begin())
        return;
    tl.erase(it);
    // Topmost windows (the shell's bars) stay in front of the program's.
    auto pos = tl.begin();
    // Skips the run of topmost windows at the head of the list. This relies on them being kept
    // together there, which the insertion in CreateWindowExW does in the same way.
    if (!(w->exStyle & WS_EX_TOPMOST))
        while (pos != tl.end() && ((*pos)->exStyle & WS_EX_TOPMOST))
            ++pos;
    tl.insert(pos, w);
    InvalidateWindowTree(w, Region(WindowRectScreen(w)));
}

namespace {
// Carries one extra argument from CreateInternalWindow into CreateWindowExW, whose signature has
// no room for it.
bool g_nextInternal = false;
} // namespace

HWND CreateInternalWindow(DWORD exStyle, LPCWSTR className, LPCWSTR title,
                          DWORD style, int x, int y, int width, int height,
                          HWND owner) {
    g_nextInternal = true;
    HWND h = CreateWindowExW(exStyle, className, title, style, x, y, width,
                             height, owner, nullptr, nullptr, nullptr);
    // Creation can fail before it takes the flag, for example on an unknown class; left set, the
    // flag would mark the next ordinary window as internal.
    g_nextInternal = false;
    return h;
}

void SetSoftKeyHandler(std::function<void(int)> handler) {
    S().softKeyHandler = std::move(handler);
}

std::u16string WindowTitle(HWND hwnd) {
    Window *w = W(hwnd);
    return w ? w->title : std::u16string();
}

void SetNonClientRight(HWND hwnd, int width,
                       std::function<void(HWND, HDC)> painter) {
    Window *w = W(hwnd);
    if (!w)
        return;
    // A new width moves the edge of the client area, so the whole window is invalidated. The frame
    // is marked dirty below even when the width stays the same, since the painter may differ.
    if (w->ncRight != width) {
        w->ncRight = width;
        InvalidateWindowTree(w, Region(WindowRectScreen(w)));
    }
    w->ncPainter = std::move(painter);
    w->ncDirty = true;
}

// Reads the flag and clears it in one step. CreateWindowExW calls this before it sends WM_CREATE,
// so windows made inside that handler are not marked internal too.
bool TakeNextInternal() {
    bool v = g_nextInternal;
    g_nextInternal = false;
    return v;
}

namespace {
ShellNotices g_shellNotices{};
} // namespace

void SetShellNotices(const ShellNotices &notices) {
    g_shellNotices = notices;
}

void ForegroundChanged() {
    if (g_shellNotices.foregroundChanged)
        g_shellNotices.foregroundChanged(S().active);
}

void NotifyScreenResized(int width, int height) {
    if (g_shellNotices.screenResized)
        g_shellNotices.screenResized(width, height);
}

// Switches the active window and tells both sides, the old one first. Null for w leaves no window
// active, and activating the current one again sends nothing.
void Activate(Window *w, int how) {
    HWND old = S().active;
    HWND now = w ? w->handle : nullptr;
    if (old == now)
        return;
    // Set before any message goes out, so a handler that asks for the active window already sees
    // the new one.
    S().active = now;
    if (Window *o = W(old))
        SendMessageW(o->handle, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0),
                     reinterpret_cast<LPARAM>(now));
    // Looked up again because the old window's handler may have destroyed the new one.
    if (Window *n = W(now)) {
        // The owner remembers which of its windows was active last; SetForegroundWindow uses this
        // to bring back an open dialog.
        if (n->owner)
            n->owner->lastActivePopup = now;
        SendMessageW(now, WM_ACTIVATE, MAKEWPARAM(how, 0),
                     reinterpret_cast<LPARAM>(old));
    }
    ForegroundChanged();
}

void ActivateNextAfter(Window *gone) {
    for (Window *t : S().topLevels)
        if (t != gone && t->visible && !t->internal && t->enabled) {
            // Returns straight after activating: the handlers may reorder or shorten the top-level
            // list, and the loop must not continue over it.
            Activate(t, WA_ACTIVE);
            return;
        }
    Activate(nullptr, WA_INACTIVE);
}

} // namespace vd::user

using namespace vd::user;
using vd::Framebuffer;
using vd::Region;

// ---- Classes
// -----------------------------------------------------------------

ATOM RegisterClassW(const WNDCLASSW *wc) try {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (IS_INTRESOURCE(wc->lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string name(wc->lpszClassName);
    std::u16string key = Upper(name);
    auto &classes = S().classes;
    if (classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto c = std::make_unique<WindowClass>();
    c->name = name;
    c->wc = *wc;
    c->wc.lpszClassName = nullptr;
    c->wc.lpszMenuName = nullptr;
    classes[key] = std::move(c);
    // Atoms are only compared with zero by the program.
    static ATOM next = 0xC000;
    return next++;
} catch (...) {
    return vd::OutOfMemory<ATOM>(0);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) try {
    if (!className || IS_INTRESOURCE(className))
        return FALSE;
    std::u16string key = Upper(className);
    for (auto &kv : S().windows)
        if (!kv.second->destroyed && Upper(kv.second->cls->name) == key)
            return FALSE;
    return S().classes.erase(key) ? TRUE : FALSE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

// ---- Creation and destruction
// ---------------------------------------------------

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName,
                     DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) try {
    if (!className || IS_INTRESOURCE(className)) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    auto cit = S().classes.find(Upper(className));
    if (cit == S().classes.end()) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    Window *par = nullptr;
    if (style & WS_CHILD) {
        par = W(parent);
        if (!par) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    auto win = std::make_unique<Window>();
    Window *w = win.get();
    w->internal = TakeNextInternal();
    w->cls = cit->second.get();
    w->proc = w->cls->wc.lpfnWndProc;
    w->title = windowName ? std::u16string(windowName) : std::u16string();
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->enabled = !(style & WS_DISABLED);
    w->extra.assign(static_cast<size_t>(std::max(0, w->cls->wc.cbWndExtra)) /
                            sizeof(LONG_PTR) +
                        1,
                    0);
    // A top-level window made with CW_USEDEFAULT fills the work area.
    RECT wa = S().workArea;
    if (par) {
        if (x == CW_USEDEFAULT)
            x = y = 0;
        if (width == CW_USEDEFAULT)
            width = height = 0;
        w->parent = par;
        w->id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
    } else {
        if (x == CW_USEDEFAULT) {
            x = wa.left;
            y = wa.top;
        }
        if (width == CW_USEDEFAULT) {
            width = wa.right - wa.left;
            height = wa.bottom - wa.top;
        }
        w->owner = W(parent);
        w->menu = menu;
    }
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    uintptr_t value = (static_cast<uintptr_t>(getpid()) << 32) |
                      (static_cast<uintptr_t>(S().nextWindowSerial++) << 4);
    w->handle = reinterpret_cast<HWND>(value);
    S().windows[value] = std::move(win);
    if (par) {
        par->children.insert(par->children.begin(), w);
    } else {
        auto &tl = S().topLevels;
        auto pos = tl.begin();
        if (!(exStyle & WS_EX_TOPMOST))
            while (pos != tl.end() && ((*pos)->exStyle & WS_EX_TOPMOST))
                ++pos;
        tl.insert(pos, w);
        if (!w->internal)
            InstanceListen();
    }
    HWND h = w->handle;

    CREATESTRUCTW cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.cx = static_cast<int>(w->rect.right - w->rect.left);
    cs.cy = static_cast<int>(w->rect.bottom - w->rect.top);
    cs.x = static_cast<int>(w->rect.left);
    cs.y = static_cast<int>(w->rect.top);
    cs.style = static_cast<LONG>(style);
    cs.lpszName = windowName;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    if (SendMessageW(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    if (!W(h))
        return nullptr; // destroyed itself during creation
    if (style & WS_VISIBLE)
        ShowWindow(h, SW_SHOW);
    return h;
} catch (...) {
    return vd::OutOfMemory<HWND>(nullptr);
}

namespace {

void SendDestroy(Window *w) {
    // The window hears of its end first, then its children, which still
    // exist while it handles the message.
    SendMessageW(w->handle, WM_DESTROY, 0, 0);
    // Copies the handles first, since a child's handler may destroy its siblings and change the
    // list. Each one is looked up again before its turn, which passes over those already gone.
    std::vector<HWND> kids;
    for (Window *c : w->children)
        kids.push_back(c->handle);
    for (HWND k : kids)
        if (Window *c = W(k))
            SendDestroy(c);
}

// Removes a window and its descendants from all shared state without sending any message;
// SendDestroy has to run before it. It works from the bottom up, over a copy of the child list,
// because each child erases itself from the original.
void Unlink(Window *w) {
    State &s = S();
    for (Window *c : std::vector<Window *>(w->children))
        Unlink(c);
    // From here on W() returns null for the handle.
    w->destroyed = true;
    if (s.focus == w->handle)
        s.focus = nullptr;
    if (s.capture == w->handle)
        s.capture = nullptr;
    if (s.lastDownWindow == w->handle)
        s.lastDownWindow = nullptr;
    std::erase_if(s.timers,
                  [&](const Timer &t) { return t.hwnd == w->handle; });
    if (w->parent) {
        auto &sib = w->parent->children;
        sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
    } else {
        auto &tl = s.topLevels;
        tl.erase(std::remove(tl.begin(), tl.end(), w), tl.end());
    }
    // A window that is still owned by this one stays, but its owner pointer must not outlive the
    // owner.
    for (Window *t : s.topLevels)
        if (t->owner == w)
            t->owner = nullptr;
    auto it = s.windows.find(reinterpret_cast<uintptr_t>(w->handle));
    if (it != s.windows.end()) {
        // The object is moved to the graveyard and not freed here, so a function further up the
        // call stack that still holds a pointer to it does not lose it in the middle of its work.
        s.graveyard.push_back(std::move(it->second));
        s.windows.erase(it);
    }
}

} // namespace

BOOL DestroyWindow(HWND hwnd) try {
    Window *w = W(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Owned windows (dialogs, menus) go first.
    std::vector<HWND> owned;
    for (Window *t : S().topLevels)
        if (t->owner == w)
            owned.push_back(t->handle);
    for (HWND o : owned)
        DestroyWindow(o);
    if (!(w = W(hwnd)))
        return TRUE;
    bool wasVisible = ReallyVisible(w);
    RECT area = WindowRectScreen(w);
    bool wasActive = !w->parent && S().active == hwnd;
    SendDestroy(w);
    if (!(w = W(hwnd)))
        return TRUE;
    // Focus inside the window goes away with it.
    for (HWND f = S().focus; Window *fw = W(f);
         f = fw->parent ? fw->parent->handle : nullptr)
        if (fw == w) {
            S().focus = nullptr;
            break;
        }
    Unlink(w);
    if (wasVisible)
        ExposeScreen(area);
    if (wasActive) {
        S().active = nullptr;
        ActivateNextAfter(nullptr);
    }
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL IsWindow(HWND hwnd) {
    return W(hwnd) ? TRUE : FALSE;
}

// ---- Showing, moving, geometry
// ---------------------------------------------------

BOOL ShowWindow(HWND hwnd, int cmd) try {
    Window *w = W(hwnd);
    if (!w)
        return FALSE;
    BOOL was = w->visible ? TRUE : FALSE;
    if (cmd == SW_HIDE) {
        if (!w->visible)
            return was;
        bool shown = ReallyVisible(w);
        RECT area = WindowRectScreen(w);
        w->visible = false;
        for (HWND f = S().focus; Window *fw = W(f);
             f = fw->parent ? fw->parent->handle : nullptr)
            if (fw == w) {
                SetFocus(w->parent ? w->parent->handle : nullptr);
                break;
            }
        if (shown)
            ExposeScreen(area);
        if (!w->parent && S().active == hwnd)
            ActivateNextAfter(w);
        return was;
    }
    if (!w->visible) {
        w->visible = true;
        w->ncDirty = true;
        RECT c = ClientRectScreen(w);
        w->update = Region(RECT{0, 0, c.right - c.left, c.bottom - c.top});
        w->erase = true;
        for (Window *c2 : w->children)
            InvalidateWindowTree(c2, Region(WindowRectScreen(c2)));
    }
    if (!w->parent && !w->internal && cmd != SW_SHOWNA && w->enabled) {
        BringToTop(w);
        Activate(w, WA_ACTIVE);
    }
    return was;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height,
                BOOL repaint) try {
    Window *w = W(hwnd);
    if (!w)
        return FALSE;
    RECT before = WindowRectScreen(w);
    RECT old = w->rect;
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    bool sized = (old.right - old.left) != (w->rect.right - w->rect.left) ||
                 (old.bottom - old.top) != (w->rect.bottom - w->rect.top);
    bool moved = old.left != w->rect.left || old.top != w->rect.top;
    if (ReallyVisible(w) && (sized || moved)) {
        // What the window uncovered is repainted by whoever is beneath; the
        // window itself is repainted at its new place whatever `repaint`
        // says, since its old pixels are not kept.
        Region uncovered(before);
        uncovered.Subtract(WindowRectScreen(w));
        w->update.Clear();
        InvalidateWindowTree(w, Region(WindowRectScreen(w)));
        for (const RECT &r : uncovered.Rects())
            ExposeScreen(r);
    } else if (repaint && ReallyVisible(w)) {
        InvalidateWindowTree(w, Region(WindowRectScreen(w)));
    }
    if (sized) {
        RECT c = ClientRectScreen(w);
        SendMessageW(hwnd, WM_SIZE, 0,
                     MAKELPARAM(c.right - c.left, c.bottom - c.top));
    }
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT) try {
    return MoveWindow(hwnd, x, y, cx, cy, TRUE);
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    Window *w = W(hwnd);
    if (!w || !rect)
        return FALSE;
    *rect = WindowRectScreen(w);
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    Window *w = W(hwnd);
    if (!w || !rect)
        return FALSE;
    // Client coordinates start at the client area's own corner, so only the size is taken from the
    // screen rectangle.
    RECT c = ClientRectScreen(w);
    *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT p) try {
    Window *w = W(hwnd);
    if (!w || !p)
        return FALSE;
    POINT o = ClientOrigin(w);
    p->x += o.x;
    p->y += o.y;
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL ScreenToClient(HWND hwnd, LPPOINT p) try {
    Window *w = W(hwnd);
    if (!w || !p)
        return FALSE;
    POINT o = ClientOrigin(w);
    p->x -= o.x;
    p->y -= o.y;
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL IsWindowVisible(HWND hwnd) {
    Window *w = W(hwnd);
    return w && ReallyVisible(w) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) try {
    Window *w = W(hwnd);
    if (!w)
        return FALSE;
    BOOL wasDisabled = w->enabled ? FALSE : TRUE;
    bool want = enable != FALSE;
    if (want != w->enabled) {
        w->enabled = want;
        if (want)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        if (!want && S().capture == hwnd)
            S().capture = nullptr;
        SendMessageW(hwnd, WM_ENABLE, want ? TRUE : FALSE, 0);
    }
    return wasDisabled;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL IsWindowEnabled(HWND hwnd) {
    Window *w = W(hwnd);
    return w && w->enabled ? TRUE : FALSE;
}

HWND GetDlgItem(HWND dialog, int id) try {
    Window *w = W(dialog);
    if (!w)
        return nullptr;
    for (Window *c : w->children)
        if (c->id == id)
            return c->handle;
    return nullptr;
} catch (...) {
    return vd::OutOfMemory<HWND>(nullptr);
}

int GetDlgCtrlID(HWND hwnd) {
    Window *w = W(hwnd);
    return w && w->parent ? w->id : 0;
}

HWND GetParent(HWND hwnd) {
    Window *w = W(hwnd);
    if (!w)
        return nullptr;
    // A child reports its parent, while an owned top-level window reports its owner; with neither
    // the result is null.
    if (w->parent)
        return w->parent->handle;
    return w->owner ? w->owner->handle : nullptr;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) try {
    return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text))
               ? TRUE
               : FALSE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int maxCount) try {
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, maxCount,
                                         reinterpret_cast<LPARAM>(text)));
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

int GetWindowTextLengthW(HWND hwnd) try {
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

LONG GetWindowLongW(HWND hwnd, int index) {
    Window *w = W(hwnd);
    if (!w)
        return 0;
    switch (index) {
    case GWL_STYLE:
        return static_cast<LONG>(w->style | (w->visible ? WS_VISIBLE : 0));
    case GWL_EXSTYLE:
        return static_cast<LONG>(w->exStyle);
    case GWL_ID:
        return w->id;
    case GWL_USERDATA:
        return static_cast<LONG>(w->userData);
    case DWL_MSGRESULT:
        return static_cast<LONG>(w->dlgResult);
    case DWL_USER:
        return static_cast<LONG>(w->dlgUser);
    default:
        // Other indexes are byte offsets into the extra storage: with 8-byte slots, offset 8 is
        // slot 1. An offset beyond the storage, or a negative index not listed above, reads as 0.
        if (index >= 0 &&
            static_cast<size_t>(index) / sizeof(LONG_PTR) < w->extra.size())
            return static_cast<LONG>(w->extra[index / sizeof(LONG_PTR)]);
        return 0;
    }
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value) try {
    Window *w = W(hwnd);
    if (!w)
        return 0;
    LONG old = GetWindowLongW(hwnd, index);
    switch (index) {
    case GWL_STYLE:
        w->style = static_cast<DWORD>(value) & ~WS_VISIBLE;
        break;
    case GWL_EXSTYLE:
        w->exStyle = static_cast<DWORD>(value);
        break;
    case GWL_ID:
        w->id = value;
        break;
    case GWL_USERDATA:
        w->userData = value;
        break;
    case DWL_MSGRESULT:
        w->dlgResult = value;
        break;
    case DWL_USER:
        w->dlgUser = value;
        break;
    default:
        if (index >= 0 &&
            static_cast<size_t>(index) / sizeof(LONG_PTR) < w->extra.size())
            w->extra[index / sizeof(LONG_PTR)] = value;
        break;
    }
    return old;
} catch (...) {
    return vd::OutOfMemory<LONG>(0);
}

// ---- Focus, activation, foreground
// --------------------------------------------

HWND SetFocus(HWND hwnd) try {
    State &s = S();
    HWND old = s.focus;
    if (!hwnd) {
        s.focus = nullptr;
        if (Window *o = W(old))
            SendMessageW(o->handle, WM_KILLFOCUS, 0, 0);
        return old;
    }
    Window *w = W(hwnd);
    if (!w || !w->enabled)
        return nullptr;
    Window *top = TopLevelOf(w);
    if (top && !top->internal && s.active != top->handle)
        Activate(top, WA_ACTIVE);
    if (s.focus == hwnd)
        return old;
    s.focus = hwnd;
    if (Window *o = W(old))
        SendMessageW(o->handle, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd),
                     0);
    if (W(hwnd))
        SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
} catch (...) {
    return vd::OutOfMemory<HWND>(nullptr);
}

// The stored handle is checked on each read, so a window that has since been destroyed is reported
// as null.
HWND GetFocus(void) {
    return W(S().focus) ? S().focus : nullptr;
}
HWND GetActiveWindow(void) {
    return W(S().active) ? S().active : nullptr;
}
HWND GetForegroundWindow(void) {
    return GetActiveWindow();
}

BOOL SetForegroundWindow(HWND hwnd) try {
    // The low bit asks also to bring forward the window's last active owned
    // window (an open dialog).
    bool withPopup = (reinterpret_cast<uintptr_t>(hwnd) & 1) != 0;
    HWND h = reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(hwnd) &
                                    ~uintptr_t(1));
    if (!IsOurHandle(h))
        return InstanceForeground(hwnd) ? TRUE : FALSE;
    Window *w = W(h);
    if (!w || w->parent)
        return FALSE;
    Window *target = w;
    if (withPopup)
        if (Window *p = W(w->lastActivePopup); p && p->visible && p->owner == w)
            target = p;
    if (target != w && w->visible)
        BringToTop(w);
    if (target->visible)
        BringToTop(target);
    Activate(target, WA_ACTIVE);
    if (S().backend)
        S().backend->Raise();
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) try {
    std::u16string cls = className && !IS_INTRESOURCE(className)
                             ? Upper(className)
                             : std::u16string();
    std::u16string title = windowName ? std::u16string(windowName) : u"";
    for (Window *t : S().topLevels) {
        if (t->internal)
            continue;
        if (!cls.empty() && Upper(t->cls->name) != cls)
            continue;
        if (windowName && Upper(t->title) != Upper(title))
            continue;
        return t->handle;
    }
    return InstanceFind(cls, windowName ? &title : nullptr);
} catch (...) {
    return vd::OutOfMemory<HWND>(nullptr);
}

namespace {
// The window that loses the capture hears of it (a pressed button lets go).
void CaptureTo(HWND now) {
    HWND old = S().capture;
    // Changed before the message is sent, so a handler that calls GetCapture sees the new holder.
    // Setting the capture to the window that has it sends nothing.
    S().capture = now;
    if (old && old != now && W(old))
        SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(now));
}
} // namespace

HWND SetCapture(HWND hwnd) try {
    HWND old = S().capture;
    CaptureTo(W(hwnd) ? hwnd : nullptr);
    return old;
} catch (...) {
    return vd::OutOfMemory<HWND>(nullptr);
}

BOOL ReleaseCapture(void) {
    CaptureTo(nullptr);
    return TRUE;
}

HWND GetCapture(void) {
    return W(S().capture) ? S().capture : nullptr;
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN:
        return S().fb.width;
    case SM_CYSCREEN:
        return S().fb.height;
    case SM_CXICON:
    case SM_CYICON:
        return 64; // the icon size of this high-resolution screen
    default:
        return 0;
    }
}

BOOL SystemParametersInfoW(UINT action, UINT, PVOID pv, UINT) try {
    if (action == SPI_GETWORKAREA && pv) {
        *static_cast<RECT *>(pv) = S().workArea;
        return TRUE;
    }
    return FALSE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}
