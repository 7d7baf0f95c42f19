// The platform's control classes: "LISTBOX", "BUTTON" and "STATIC". Each
// class's window procedure lives in its own file.
#include "internal/user_bridge.h"
#include "wm.h"

namespace vd::user {

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

void RegisterControlClasses() {
    struct Entry {
        LPCWSTR name;
        WNDPROC proc;
        UINT style;
    };
    // Double taps reach the list box (LBN_DBLCLK) and the button (owner-drawn
    // buttons report BN_DBLCLK); the static control takes single taps only.
    static const Entry kClasses[] = {
        {u"LISTBOX", ListBoxProc, CS_DBLCLKS},
        {u"BUTTON", ButtonProc, CS_DBLCLKS},
        {u"STATIC", StaticProc, 0},
    };
    for (const Entry &e : kClasses) {
        WNDCLASSW wc{};
        wc.style = e.style;
        wc.lpfnWndProc = e.proc;
        wc.lpszClassName = e.name;
        if (RegisterClassW(&wc) == 0)
            continue; // already there: the platform came up once before
        auto it = S().classes.find(Upper(e.name));
        if (it != S().classes.end())
            it->second->system = true;
    }
}

} // namespace vd::user
