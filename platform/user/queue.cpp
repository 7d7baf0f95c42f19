// The message queue: sending and posting, the loop's retrieval order, timers,
// pen and key input, and the default window procedure.
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "internal/gdi_bridge.h"
#include "wm.h"

#include "internal/out_of_memory.h"

namespace vd::user {

namespace {
// A blocking call shows nothing of its own before it has lasted about a
// frame at 60 Hz: a call over sooner has only its result to show.
constexpr uint64_t kBlockedFrameMs = 16;
} // namespace

uint64_t Now() {
    return S().backend ? S().backend->NowMs() : 0;
}

namespace {

bool Matches(const MSG &m, HWND filter, UINT lo, UINT hi) {
    if (filter) {
        bool ok = false;
        for (Window *w = W(m.hwnd); w; w = w->parent)
            if (w->handle == filter) {
                ok = true;
                break;
            }
        if (!ok)
            return false;
    }
    if (lo == 0 && hi == 0)
        return true;
    return m.message >= lo && m.message <= hi;
}

MSG Make(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    MSG m{};
    m.hwnd = h;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    m.time = static_cast<DWORD>(Now());
    return m;
}

// The deepest visible, enabled window under a screen point. A disabled
// child passes the tap to its parent; a disabled top-level window (the
// owner of a modal dialog) takes none.
Window *HitTest(POINT p) {
    for (Window *t : S().topLevels) {
        if (!t->visible)
            continue;
        RECT r = WindowRectScreen(t);
        if (p.x < r.left || p.x >= r.right || p.y < r.top || p.y >= r.bottom)
            continue;
        if (!t->enabled)
            return nullptr;
        Window *w = t;
        for (;;) {
            Window *next = nullptr;
            RECT cr = ClientRectScreen(w);
            if (p.x >= cr.left && p.x < cr.right && p.y >= cr.top &&
                p.y < cr.bottom)
                for (Window *c : w->children) {
                    if (!c->visible || !c->enabled)
                        continue;
                    RECT rr = WindowRectScreen(c);
                    if (p.x >= rr.left && p.x < rr.right && p.y >= rr.top &&
                        p.y < rr.bottom) {
                        next = c;
                        break;
                    }
                }
            if (!next)
                return w;
            w = next;
        }
    }
    return nullptr;
}

LPARAM ClientPoint(Window *w, POINT p) {
    POINT o = ClientOrigin(w);
    return MAKELPARAM(static_cast<short>(p.x - o.x),
                      static_cast<short>(p.y - o.y));
}

// Pen input waits in the queue as a screen point; the window it goes to is
// decided when the message is taken, so a capture taken by the press
// already holds for the moves and the release behind it. Without one, the
// window the pen went down on holds the pen until it is lifted, as a
// device's stylus does.
constexpr LPARAM kPenMark = 0x7EA10000;

void PenMessage(UINT msg, POINT p) {
    State &s = S();
    WPARAM keys = (msg == WM_LBUTTONUP) ? 0 : MK_LBUTTON;
    if (msg == WM_MOUSEMOVE && !s.penDown)
        keys = 0;
    MSG mm = Make(nullptr, msg, keys, kPenMark);
    mm.pt = p;
    s.input.push_back(mm);
}

bool IsPenMark(const MSG &m) {
    return !m.hwnd && m.lParam == kPenMark;
}

// The pen message as its window sees it; false when no window takes it.
// When the class takes double taps, a second press close to the first in
// time and place becomes WM_LBUTTONDBLCLK.
bool ResolvePen(const MSG &queued, MSG *out, Window **target) {
    State &s = S();
    POINT p = queued.pt;
    Window *w = W(s.capture);
    if (!w && queued.message != WM_LBUTTONDOWN)
        w = W(s.penOwner);
    if (!w)
        w = HitTest(p);
    if (!w)
        return false;
    UINT m = queued.message;
    if (m == WM_LBUTTONDOWN) {
        bool dbl = (w->cls->wc.style & CS_DBLCLKS) && !s.lastWasDouble &&
                   s.lastDownWindow == w->handle &&
                   queued.time - s.lastDownTime <= 500 &&
                   std::abs(p.x - s.lastDownPoint.x) <= 8 &&
                   std::abs(p.y - s.lastDownPoint.y) <= 8;
        if (dbl)
            m = WM_LBUTTONDBLCLK;
    }
    *out = queued;
    out->hwnd = w->handle;
    out->message = m;
    out->lParam = ClientPoint(w, p);
    *target = w;
    return true;
}

// What taking a press changes: the double-tap memory and the activation.
void CommitPen(const MSG &m, Window *w) {
    State &s = S();
    if (m.message == WM_LBUTTONUP)
        s.penOwner = nullptr;
    if (m.message != WM_LBUTTONDOWN && m.message != WM_LBUTTONDBLCLK)
        return;
    s.penOwner = w->handle;
    s.lastWasDouble = m.message == WM_LBUTTONDBLCLK;
    s.lastDownWindow = w->handle;
    s.lastDownTime = m.time;
    s.lastDownPoint = m.pt;
    Window *top = TopLevelOf(w);
    if (top && !top->internal && s.active != top->handle) {
        BringToTop(top);
        Activate(top, WA_CLICKACTIVE);
    }
}

// The wheel goes to the window under the pointer rather than to the focus,
// as desktop lists expect: turning it over a list scrolls that list. A
// window holding the pen's capture (an open popup menu) takes it instead,
// so nothing scrolls behind a menu. Nobody under the pointer: dropped.
void WheelMessage(const InputEvent &e) {
    State &s = S();
    POINT p{e.x, e.y};
    Window *w = W(s.capture);
    if (!w)
        w = HitTest(p);
    if (!w || e.wheel == 0)
        return;
    const int delta = std::clamp(e.wheel, -32768, 32767);
    MSG m = Make(w->handle, WM_MOUSEWHEEL,
                 MAKEWPARAM(s.penDown ? MK_LBUTTON : 0,
                            static_cast<WORD>(static_cast<short>(delta))),
                 MAKELPARAM(static_cast<short>(p.x), static_cast<short>(p.y)));
    m.pt = p;
    s.input.push_back(m);
}

void KeyMessage(const InputEvent &e, bool down) {
    State &s = S();
    HWND target = W(s.focus) ? s.focus : (W(s.active) ? s.active : nullptr);
    // Modifier state travels with the message, as GetKeyState reports the
    // state at the time the key message was made.
    MSG m = Make(target, down ? WM_KEYDOWN : WM_KEYUP, e.vk & 0xFF,
                 down ? 1 : static_cast<LPARAM>(0xC0000001u));
    m.pt.x = (e.ctrl ? 1 : 0) | (e.shift ? 2 : 0) | (e.alt ? 4 : 0);
    m.pt.y = 0x7FFFFFFF; // marks a key message carrying modifiers
    if (target)
        s.input.push_back(m);
}

// Brings the key-state table up to the message being retrieved.
void ApplyKeyState(MSG &m) {
    if ((m.message != WM_KEYDOWN && m.message != WM_KEYUP) ||
        m.pt.y != 0x7FFFFFFF)
        return;
    State &s = S();
    int mods = m.pt.x;
    s.keys[VK_CONTROL] = (mods & 1) ? 0x80 : 0;
    s.keys[VK_SHIFT] = (mods & 2) ? 0x80 : 0;
    s.keys[VK_MENU] = (mods & 4) ? 0x80 : 0;
    uint8_t &k = s.keys[m.wParam & 0xFF];
    if (m.message == WM_KEYDOWN)
        k = static_cast<uint8_t>(0x80 | ((k & 1) ^ 1));
    else
        k = static_cast<uint8_t>(k & 1);
    m.pt = POINT{0, 0};
}

bool TakePosted(MSG *out, HWND filter, UINT lo, UINT hi, bool remove) {
    auto &q = S().posted;
    // Messages for windows that are gone are dropped.
    std::erase_if(q, [](const MSG &m) { return m.hwnd && !W(m.hwnd); });
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (!Matches(*it, filter, lo, hi))
            continue;
        *out = *it;
        if (remove)
            q.erase(it);
        return true;
    }
    return false;
}

bool TakeInput(MSG *out, HWND filter, UINT lo, UINT hi, bool remove) {
    auto &q = S().input;
    for (auto it = q.begin(); it != q.end();) {
        MSG m = *it;
        Window *pen = nullptr;
        if (IsPenMark(m)) {
            if (!ResolvePen(*it, &m, &pen)) {
                // Nobody under the pen: the input is dropped.
                it = q.erase(it);
                continue;
            }
        } else if (!W(m.hwnd)) {
            ++it;
            continue;
        }
        if (!Matches(m, filter, lo, hi)) {
            ++it;
            continue;
        }
        *out = m;
        if (remove) {
            q.erase(it);
            ApplyKeyState(*out);
            if (pen)
                CommitPen(*out, pen);
        }
        if (!pen && out->pt.y == 0x7FFFFFFF)
            out->pt = POINT{0, 0};
        return true;
    }
    return false;
}

Window *FindPaint(Window *w, HWND filter) {
    if (!w->visible)
        return nullptr;
    if ((!w->update.Empty() || w->ncDirty) &&
        (!filter || Matches(Make(w->handle, WM_PAINT, 0, 0), filter, 0, 0)))
        return w;
    for (Window *c : w->children)
        if (Window *p = FindPaint(c, filter))
            return p;
    return nullptr;
}

bool TakePaint(MSG *out, HWND filter, UINT lo, UINT hi) {
    if (!((lo == 0 && hi == 0) || (WM_PAINT >= lo && WM_PAINT <= hi)))
        return false;
    for (Window *t : S().topLevels) {
        Window *w = FindPaint(t, filter);
        if (!w)
            continue;
        if (w->ncDirty)
            PaintNonClient(w);
        if (w->update.Empty())
            return TakePaint(out, filter, lo, hi);
        *out = Make(w->handle, WM_PAINT, 0, 0);
        return true;
    }
    return false;
}

bool TakeTimer(MSG *out, HWND filter, UINT lo, UINT hi, bool remove) {
    if (!((lo == 0 && hi == 0) || (WM_TIMER >= lo && WM_TIMER <= hi)))
        return false;
    uint64_t now = Now();
    for (Timer &t : S().timers) {
        if (t.due > now)
            continue;
        MSG m = Make(t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
        if (!Matches(m, filter, 0, 0))
            continue;
        // Expiries collapse: one WM_TIMER however late, then a full period.
        if (remove)
            t.due = now + t.interval;
        *out = m;
        return true;
    }
    return false;
}

uint64_t NextTimerDue() {
    uint64_t d = kNoDeadline;
    for (const Timer &t : S().timers)
        d = std::min(d, t.due);
    return d;
}

void FreeGraveyard() {
    if (S().dispatchDepth == 0)
        S().graveyard.clear();
}

// Retrieval order: posted messages, the quit request, input, paint, timers.
bool Retrieve(MSG *msg, HWND filter, UINT lo, UINT hi, bool remove) {
    State &s = S();
    if (TakePosted(msg, filter, lo, hi, remove))
        return true;
    if (s.quitPending) {
        *msg = Make(nullptr, WM_QUIT, static_cast<WPARAM>(s.quitCode), 0);
        if (remove)
            s.quitPending = false;
        return true;
    }
    if (TakeInput(msg, filter, lo, hi, remove))
        return true;
    if (TakePaint(msg, filter, lo, hi))
        return true;
    if (TakeTimer(msg, filter, lo, hi, remove))
        return true;
    return false;
}

void Present(bool force) {
    State &s = S();
    if (!s.backend || !(s.dirty || force))
        return;
    s.dirty = false;
    // Text recorded on window DCs lands before the screen is shown.
    vd::gdi::FlushDeferred();
    s.backend->Present(s.fb, CursorOverlay(), force);
}

} // namespace

void HandleInput(const InputEvent &e) {
    switch (e.kind) {
    case InputKind::PenDown:
        S().penDown = true;
        PenMessage(WM_LBUTTONDOWN, POINT{e.x, e.y});
        break;
    case InputKind::PenMove:
        PenMessage(WM_MOUSEMOVE, POINT{e.x, e.y});
        break;
    case InputKind::PenUp:
        S().penDown = false;
        PenMessage(WM_LBUTTONUP, POINT{e.x, e.y});
        break;
    case InputKind::KeyDown:
        KeyMessage(e, true);
        break;
    case InputKind::KeyUp:
        KeyMessage(e, false);
        break;
    case InputKind::SoftKey:
        if (S().softKeyHandler)
            S().softKeyHandler(e.key);
        break;
    case InputKind::Close:
        // The desktop window is the whole device: closing it means the
        // program, whatever is open (a box, a dialog, a menu), so it ends
        // the way a signal does.
        RequestEnd();
        break;
    case InputKind::Resize:
        Rotate(e.width, e.height);
        break;
    case InputKind::Wheel:
        WheelMessage(e);
        break;
    }
}

namespace {
void (*g_firstIdle)() = nullptr;
} // namespace

void PumpInput(bool wait) {
    State &s = S();
    if (!s.backend)
        return;
    std::vector<InputEvent> events;
    events.swap(s.deferred);
    // An end still to be acted on is not waited past.
    bool endToAct = CheckEnd() && (s.dispatchDepth > 0 || !s.endCloseSent ||
                                   (!W(s.endClosing) && !s.quitPending));
    if (wait && events.empty() && !endToAct) {
        // The frame that ends a blocking call's work (a map that has come)
        // is shown now: the user has waited for it, not for a slot.
        Present(std::exchange(s.blockedSinceWait, false) && s.dirty);
        if (void (*work)() = std::exchange(g_firstIdle, nullptr))
            work();
        s.backend->Wait(NextTimerDue(), vd::BlockedWaitFds(), events);
        InstanceServe(false);
        CheckEnd();
    } else {
        s.backend->Poll(events);
    }
    if (HWND h = s.pendingForeground) {
        s.pendingForeground = nullptr;
        SetForegroundWindow(h);
    }
    for (const InputEvent &e : events)
        HandleInput(e);
}

namespace {

// The program's main window: its first top-level window that is still
// there and owned by none.
Window *MainWindow() {
    Window *best = nullptr;
    auto serial = [](const Window *w) {
        return reinterpret_cast<uintptr_t>(w->handle) & 0xFFFFFFFFu;
    };
    for (Window *t : S().topLevels)
        if (!t->internal && !t->owner && !t->destroyed &&
            (!best || serial(t) < serial(best)))
            best = t;
    return best;
}

// While the program is ending: a loop nested in a window procedure (a
// message box, a dialog, a menu) gets WM_QUIT at once, which every modal
// loop passes on and ends on; the program's own loop gets WM_CLOSE for the
// main window, ahead of everything queued. Should the program live on once
// that window is gone, the next unowned window is closed the same way, and
// with none left the loop is told to quit. True when `msg` is to be returned
// as WM_QUIT.
bool EndStep(MSG *msg) {
    State &s = S();
    if (!CheckEnd())
        return false;
    if (s.dispatchDepth > 0) {
        *msg = Make(nullptr, WM_QUIT, 0, 0);
        return true;
    }
    if (s.endCloseSent && W(s.endClosing))
        return false; // it has its WM_CLOSE; what it does with it is its own
    s.endCloseSent = true;
    Window *w = MainWindow();
    s.endClosing = w ? w->handle : nullptr;
    if (w)
        s.posted.push_front(Make(w->handle, WM_CLOSE, 0, 0));
    else if (!s.quitPending)
        PostQuitMessage(0);
    return false;
}

} // namespace

void MarkDirty() {
    S().dirty = true;
}

} // namespace vd::user

using namespace vd::user;
using vd::Framebuffer;
using vd::Region;

void vd::PumpWhileBlocked() {
    State &s = S();
    if (!s.backend)
        return;
    const uint64_t now = s.backend->NowMs();
    if (!std::exchange(s.blockedSinceWait, true)) {
        s.blockedAtMs = now;
        s.blockedShown = false;
    }
    // A call over within a frame's time shows only the frame its work ends
    // with. One that lasts longer shows what the program drew before it
    // (the wait cursor) once it has lasted that frame, at once, and then
    // what it draws meanwhile, paced.
    if (s.dirty && now - s.blockedAtMs >= kBlockedFrameMs) {
        s.dirty = false;
        vd::gdi::FlushDeferred();
        s.backend->Present(s.fb, CursorOverlay(),
                           !std::exchange(s.blockedShown, true));
    }
    // Read now, acted on when the loop runs again: the program may hold a
    // DC on the screen at this moment, so not even a rotation happens yet.
    s.backend->PollBlocked(s.deferred);
    // A desktop close cannot wait for the loop: the blocked call would hold
    // it for as long as the network likes. It ends the program now.
    auto close = std::remove_if(
        s.deferred.begin(), s.deferred.end(),
        [](const InputEvent &e) { return e.kind == InputKind::Close; });
    if (close != s.deferred.end()) {
        s.deferred.erase(close, s.deferred.end());
        RequestEnd();
    }
    InstanceServe(true);
    CheckEnd();
}

namespace {
// A window procedure running: counted until it returns, or fails.
struct InProcedure {
    InProcedure() { ++S().dispatchDepth; }
    ~InProcedure() { --S().dispatchDepth; }
};
} // namespace

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) try {
    Window *w = W(hwnd);
    if (!w || !w->proc)
        return 0;
    WNDPROC proc = w->proc;
    InProcedure running;
    return proc(hwnd, msg, wParam, lParam);
} catch (...) {
    return vd::OutOfMemory<LRESULT>(0);
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) try {
    if (hwnd && !W(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    S().posted.push_back(Make(hwnd, msg, wParam, lParam));
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

void PostQuitMessage(int exitCode) {
    S().quitPending = true;
    S().quitCode = exitCode;
}

namespace {
BOOL NextMessage(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
    FreeGraveyard();
    for (;;) {
        PumpInput(false);
        if (EndStep(msg))
            return FALSE;
        if (Retrieve(msg, hwnd, lo, hi, true))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        if (!S().backend) {
            // Nothing could ever arrive: end the loop rather than spin.
            *msg = MSG{};
            msg->message = WM_QUIT;
            return FALSE;
        }
        PumpInput(true);
    }
}
} // namespace

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
    if (!msg)
        return FALSE;
    // What failed for want of memory (a paint, an input event) is dropped,
    // so the call tries once more; a second failure in a row is the
    // system's, and the caller's loop ends on -1.
    for (int attempt = 0;; ++attempt) {
        try {
            return NextMessage(msg, hwnd, lo, hi);
        } catch (...) {
            *msg = MSG{};
            if (attempt > 0)
                return vd::OutOfMemory(-1);
        }
    }
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT remove) try {
    if (!msg)
        return FALSE;
    FreeGraveyard();
    PumpInput(false);
    if (Retrieve(msg, hwnd, lo, hi, (remove & PM_REMOVE) != 0))
        return TRUE;
    return FALSE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL TranslateMessage(const MSG *msg) try {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    unsigned vk = msg->wParam & 0xFF;
    bool ctrl = GetKeyState(VK_CONTROL) < 0;
    bool shift = GetKeyState(VK_SHIFT) < 0;
    int ch = -1;
    if (vk >= 'A' && vk <= 'Z')
        ch = ctrl ? static_cast<int>(vk - 'A' + 1)
                  : static_cast<int>(shift ? vk : vk - 'A' + 'a');
    else if (vk >= '0' && vk <= '9' && !ctrl)
        ch = static_cast<int>(vk);
    else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_BACK ||
             vk == VK_TAB || vk == VK_ESCAPE)
        ch = static_cast<int>(vk);
    if (ch >= 0)
        S().posted.push_back(
            Make(msg->hwnd, WM_CHAR, static_cast<WPARAM>(ch), msg->lParam));
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

LRESULT DispatchMessageW(const MSG *msg) try {
    if (!msg)
        return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        InProcedure running;
        proc(msg->hwnd, WM_TIMER, msg->wParam, static_cast<DWORD>(Now()));
        return 0;
    }
    if (!msg->hwnd)
        return 0;
    return SendMessageW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
} catch (...) {
    return vd::OutOfMemory<LRESULT>(0);
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam,
                        LPARAM lParam) try {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
} catch (...) {
    return vd::OutOfMemory<LRESULT>(0);
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) try {
    Window *w = W(hwnd);
    if (!w)
        return 0;
    switch (msg) {
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        HBRUSH br = w->cls->wc.hbrBackground;
        if (!br)
            return 0;
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(reinterpret_cast<HDC>(wParam), &rc, br);
        return 1;
    }
    case WM_SETTEXT:
        w->title = lParam ? std::u16string(reinterpret_cast<LPCWSTR>(lParam))
                          : std::u16string();
        if (!w->parent && S().active == hwnd)
            ForegroundChanged();
        return TRUE;
    case WM_GETTEXT: {
        auto *buf = reinterpret_cast<LPWSTR>(lParam);
        int max = static_cast<int>(wParam);
        if (!buf || max <= 0)
            return 0;
        int n = std::min<int>(max - 1, static_cast<int>(w->title.size()));
        std::copy_n(w->title.data(), n, buf);
        buf[n] = 0;
        return n;
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(w->title.size());
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && !w->parent)
            SetFocus(hwnd);
        return 0;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
        return -1;
    case WM_MOUSEWHEEL:
        // A child that does not scroll passes the wheel to its parent.
        if (w->parent && (w->style & WS_CHILD))
            return SendMessageW(w->parent->handle, msg, wParam, lParam);
        return 0;
    default:
        return 0;
    }
} catch (...) {
    return vd::OutOfMemory<LRESULT>(0);
}

// ---- Timers -----------------------------------------------------------------

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) try {
    if (hwnd && !W(hwnd))
        return 0;
    if (elapse < 10)
        elapse = 10; // the device's minimum period
    auto &timers = S().timers;
    if (!hwnd)
        id = S().nextThreadTimerId++;
    for (Timer &t : timers)
        if (t.hwnd == hwnd && t.id == id) {
            // Setting an existing timer restarts its period.
            t.interval = elapse;
            t.due = Now() + elapse;
            t.proc = proc;
            return id ? id : 1;
        }
    timers.push_back(Timer{hwnd, id, elapse, Now() + elapse, proc});
    return id ? id : 1;
} catch (...) {
    return vd::OutOfMemory<UINT_PTR>(0);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) try {
    auto &timers = S().timers;
    auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer &t) {
        return t.hwnd == hwnd && t.id == id;
    });
    if (it == timers.end())
        return FALSE;
    timers.erase(it);
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

DWORD GetTickCount(void) {
    return static_cast<DWORD>(Now());
}

short GetKeyState(int vk) {
    uint8_t k = S().keys[vk & 0xFF];
    return static_cast<short>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

short GetAsyncKeyState(int vk) {
    return GetKeyState(vk);
}

void Sleep(DWORD ms) try {
    timespec ts{static_cast<time_t>(ms / 1000),
                static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
} catch (...) {
    vd::OutOfMemory();
}

void vd::AtFirstIdle(void (*work)()) {
    vd::user::g_firstIdle = work;
}
