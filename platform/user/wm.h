// The window manager's own state, shared by the files of platform/user.
#ifndef VELDRUN_USER_WM_H
#define VELDRUN_USER_WM_H

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/backend.h"
#include "internal/region.h"

namespace vd::user {

struct WindowClass {
    std::u16string name; // as registered
    WNDCLASSW wc{};
    bool system = false; // registered by the platform (controls, shell)
};

struct Window {
    HWND handle = nullptr;
    WindowClass *cls = nullptr;
    WNDPROC proc = nullptr;
    std::u16string title;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{}; // window rectangle in the parent's client coordinates
                 // (screen coordinates for top-level windows)
    Window *parent = nullptr;       // children only
    Window *owner = nullptr;        // owned top-level windows (dialogs)
    std::vector<Window *> children; // front of the z-order first
    int id = 0;                     // child identifier
    HMENU menu = nullptr;
    bool internal = false; // the platform's own windows (bars)
    bool destroyed = false;
    bool visible = false;
    bool enabled = true;
    Region update; // client coordinates
    bool erase = false;
    bool ncDirty = false;
    LONG_PTR userData = 0;
    LONG_PTR dlgResult = 0;
    LONG_PTR dlgUser = 0;
    std::vector<LONG_PTR> extra;
    HWND lastActivePopup = nullptr;
    // Extra non-client inset on the right (a control's scroll bar).
    int ncRight = 0;
    // Draws the non-client area beyond the border (a control's scroll bar),
    // given a DC whose origin is the window's top-left corner.
    std::function<void(HWND, HDC)> ncPainter;
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT interval = 0;
    uint64_t due = 0;
    TIMERPROC proc = nullptr;
};

struct State {
    std::unordered_map<std::u16string, std::unique_ptr<WindowClass>> classes;
    std::unordered_map<uintptr_t, std::unique_ptr<Window>> windows;
    std::vector<Window *> topLevels; // front of the z-order first
    std::vector<std::unique_ptr<Window>> graveyard;
    uint32_t nextWindowSerial = 1;

    std::deque<MSG> posted;
    std::deque<MSG> input;
    bool quitPending = false;
    int quitCode = 0;

    std::vector<Timer> timers;
    UINT_PTR nextThreadTimerId = 0x7F00;

    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    int dispatchDepth = 0;

    // Pen: where the last press happened, for double taps.
    HWND lastDownWindow = nullptr;
    DWORD lastDownTime = 0;
    POINT lastDownPoint{};
    bool lastWasDouble = false;
    bool penDown = false;
    // The window the pen went down on: without a capture of its own it
    // still takes the moves and the lift, wherever they happen.
    HWND penOwner = nullptr;

    uint8_t keys[256] = {};

    // Screen
    Backend *backend = nullptr;
    std::vector<uint32_t> pixels;
    Framebuffer fb;
    bool dirty = false;
    // The program's thread has been in a blocking call since it last
    // waited in its loop: since blockedAtMs, its frames shown or not yet.
    bool blockedSinceWait = false;
    uint64_t blockedAtMs = 0;
    bool blockedShown = false;
    RECT workArea{};

    // Input read while the program was busy, handled when the loop runs.
    std::vector<InputEvent> deferred;
    // Another process asked, while the program was busy, to bring this
    // window forward: done when the loop runs (it sends messages).
    HWND pendingForeground = nullptr;
    // Ending: the window last sent WM_CLOSE for it.
    bool endCloseSent = false;
    HWND endClosing = nullptr;

    HCURSOR cursor = nullptr;
    std::function<void(int)> softKeyHandler;
};

State &S();

// Window lookups; null for unknown or destroyed handles.
Window *W(HWND hwnd);
bool IsOurHandle(HWND hwnd);
std::u16string Upper(const std::u16string &s);

// Geometry in screen coordinates.
RECT WindowRectScreen(const Window *w);
RECT ClientRectScreen(const Window *w);
POINT ClientOrigin(const Window *w);
bool ReallyVisible(const Window *w);
// What of the client area (or the whole window) can be drawn on now.
Region VisibleRegion(const Window *w, bool client);
Window *TopLevelOf(Window *w);

// Painting and exposure.
void InvalidateWindowTree(Window *w, const Region &screenRegion);
void ExposeScreen(const RECT &screenRect);
void PaintDesktop(const Region &screenRegion);
void PaintNonClient(Window *w);
void MarkDirty();

// Activation, focus and the foreground.
void Activate(Window *w, int how);
void ActivateNextAfter(Window *gone);
void BringToTop(Window *w);
void ForegroundChanged();
// The screen changed size: the shell is told (ShellNotices).
void NotifyScreenResized(int width, int height);
bool TakeNextInternal();

// Queue internals.
void PumpInput(bool wait);
void HandleInput(const InputEvent &e);
void Rotate(int width, int height);
uint64_t Now();

// Cross-process window lookup (instance.cpp).
void InstanceListen();
int InstanceFd();
// Answers waiting requests; `blocked` while the program's thread is busy
// (then nothing is sent to a window procedure).
void InstanceServe(bool blocked);
HWND InstanceFind(const std::u16string &cls, const std::u16string *title);
bool InstanceForeground(HWND hwnd);
void InstanceShutdown();

// Ending from outside the loop (ending.cpp).
void InstallEndHandlers();
// A desktop close while the program was blocked.
void RequestEnd();
// Takes in a signal that arrived; true while the program is ending.
bool CheckEnd();

// The wait cursor overlay.
const Overlay *CursorOverlay();

} // namespace vd::user

#endif
