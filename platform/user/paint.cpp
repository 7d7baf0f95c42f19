// Update regions, WM_PAINT and window device contexts. A window DC draws
// straight into the screen within the window's visible region, children and
// windows in front excluded.
#include "internal/gdi_bridge.h"
#include "wm.h"

#include "internal/out_of_memory.h"

#include <utility>

namespace vd::user {

namespace {

// Built anew on each call from the current framebuffer, so no copy of its pointer or size is kept
// here.
vd::gdi::Surface ScreenSurface() {
    const Framebuffer &fb = S().fb;
    return vd::gdi::Surface{fb.pixels, fb.width, fb.height, fb.stride};
}

constexpr COLORREF kDesktop = RGB(0xD8, 0xDC, 0xE4);
constexpr COLORREF kBorder = RGB(0, 0, 0);

// The region's rectangles become the clip of a temporary DC, so one fill of the bounding box
// colours just the region. The origin is 0, 0 because the region is in screen coordinates.
void FillScreenRegion(const Region &r, COLORREF color) {
    if (r.Empty() || !S().fb.pixels)
        return;
    HDC dc = vd::gdi::CreateSurfaceDC(ScreenSurface(), 0, 0, r.Rects());
    HBRUSH br = CreateSolidBrush(color);
    RECT all = r.Bounds();
    FillRect(dc, &all, br);
    DeleteObject(br);
    vd::gdi::DestroySurfaceDC(dc);
}

} // namespace

void PaintDesktop(const Region &screenRegion) {
    FillScreenRegion(screenRegion, kDesktop);
}

void PaintNonClient(Window *w) {
    // Cleared before painting, so that a request raised by ncPainter is kept for the next pass.
    w->ncDirty = false;
    Region nc = VisibleRegion(w, false);
    // What remains is the visible part of the frame around the client area.
    nc.Subtract(ClientRectScreen(w));
    if (nc.Empty())
        return;
    RECT wr = WindowRectScreen(w);
    // WS_CAPTION is both bits together, so this fills the frame only for a plain border without a
    // caption.
    if ((w->style & (WS_BORDER | WS_DLGFRAME)) == WS_BORDER)
        FillScreenRegion(nc, kBorder);
    if (w->ncPainter) {
        // The origin is the window's corner, not the client's, so ncPainter draws in window
        // coordinates. It runs after the border fill and can draw over it.
        HDC dc = vd::gdi::CreateSurfaceDC(ScreenSurface(), wr.left, wr.top,
                                          nc.Rects());
        w->ncPainter(w->handle, dc);
        vd::gdi::DestroySurfaceDC(dc);
    }
}

} // namespace vd::user

using namespace vd::user;
using vd::Framebuffer;
using vd::Region;

BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase) try {
    Window *w = W(hwnd);
    if (!w)
        return FALSE; // the device does nothing for a null window
    RECT c;
    GetClientRect(hwnd, &c);
    RECT r = rect ? vd::RectIntersect(*rect, c) : c;
    w->update.Add(r);
    if (erase)
        w->erase = true;
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL ValidateRect(HWND hwnd, const RECT *rect) try {
    Window *w = W(hwnd);
    if (!w)
        return FALSE;
    if (rect)
        w->update.Subtract(*rect);
    else
        w->update.Clear();
    if (w->update.Empty())
        w->erase = false;
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) try {
    Window *w = W(hwnd);
    if (!w)
        return FALSE;
    if (rect)
        *rect = w->update.Bounds();
    return w->update.Empty() ? FALSE : TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL UpdateWindow(HWND hwnd) try {
    Window *w = W(hwnd);
    if (!w)
        return FALSE;
    if (w->ncDirty && ReallyVisible(w))
        PaintNonClient(w);
    if (!w->update.Empty() && ReallyVisible(w))
        SendMessageW(hwnd, WM_PAINT, 0, 0);
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) try {
    Window *w = W(hwnd);
    if (!w || !ps)
        return nullptr;
    *ps = PAINTSTRUCT{};
    // The update region is validated before anything can fail: a paint that
    // cannot be made is not asked for again at once.
    Region clip = std::move(w->update);
    w->update.Clear();
    const bool erase = std::exchange(w->erase, false);
    ps->rcPaint = clip.Bounds();
    RECT cr = ClientRectScreen(w);
    clip.Offset(cr.left, cr.top);
    clip.Intersect(VisibleRegion(w, true));
    HDC dc = vd::gdi::CreateSurfaceDC(ScreenSurface(), cr.left, cr.top,
                                      clip.Rects());
    ps->hdc = dc;
    ps->fErase = FALSE;
    if (erase)
        ps->fErase =
            SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0)
                ? FALSE
                : TRUE;
    return dc;
} catch (...) {
    return vd::OutOfMemory<HDC>(nullptr);
}

BOOL EndPaint(HWND, const PAINTSTRUCT *ps) try {
    if (ps && ps->hdc)
        vd::gdi::DestroySurfaceDC(ps->hdc);
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

HDC GetDC(HWND hwnd) try {
    if (!S().fb.pixels)
        return nullptr;
    if (!hwnd) {
        const Framebuffer &fb = S().fb;
        return vd::gdi::CreateSurfaceDC(
            vd::gdi::Surface{fb.pixels, fb.width, fb.height, fb.stride}, 0, 0,
            {RECT{0, 0, fb.width, fb.height}});
    }
    Window *w = W(hwnd);
    if (!w)
        return nullptr;
    RECT cr = ClientRectScreen(w);
    const Framebuffer &fb = S().fb;
    return vd::gdi::CreateSurfaceDC(
        vd::gdi::Surface{fb.pixels, fb.width, fb.height, fb.stride}, cr.left,
        cr.top, VisibleRegion(w, true).Rects());
} catch (...) {
    return vd::OutOfMemory<HDC>(nullptr);
}

int ReleaseDC(HWND, HDC dc) try {
    if (!dc || !vd::gdi::IsSurfaceDC(dc))
        return 0;
    vd::gdi::DestroySurfaceDC(dc);
    return 1;
} catch (...) {
    return vd::OutOfMemory<int>(0);
}
