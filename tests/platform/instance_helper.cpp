// A small program for the single-instance test: "serve" opens a window and
// waits to be brought forward; "second" finds it and brings it forward, as a
// second start of the program does; "find" only looks for it.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

LRESULT CALLBACK ServeProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case WM_ACTIVATE:
        if (LOWORD(wp) != WA_INACTIVE && GetWindowLongW(h, GWL_USERDATA)) {
            printf("foreground\n");
            fflush(stdout);
            PostQuitMessage(0);
        }
        return 0;
    case WM_TIMER:
        PostQuitMessage(2); // nobody came: give up
        return 0;
    default:
        return DefWindowProcW(h, m, wp, lp);
    }
}

bool Is(LPWSTR cmd, const char *word) {
    size_t n = strlen(word);
    for (size_t i = 0; i < n; ++i)
        if (cmd[i] != static_cast<WCHAR>(word[i]))
            return false;
    return cmd[n] == 0 || cmd[n] == u' ';
}

} // namespace

// Nothing of its own to say in --help: the start-up's options alone.
LPCSTR ProgramHelpText(int) {
    return NULL;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPWSTR cmd, int) {
    if (Is(cmd, "second")) {
        HWND h = FindWindowW(u"VDINSTANCE", u"Instance Test");
        if (!h)
            return 3;
        if (!SetForegroundWindow(
                reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(h) | 1)))
            return 4;
        return 0;
    }
    if (Is(cmd, "find"))
        return FindWindowW(u"VDINSTANCE", u"Instance Test") ? 0 : 5;

    WNDCLASSW wc{};
    wc.lpfnWndProc = ServeProc;
    wc.hInstance = instance;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = u"VDINSTANCE";
    RegisterClassW(&wc);
    wc.lpszClassName = u"VDCOVER";
    RegisterClassW(&wc);
    HWND target =
        CreateWindowExW(0, u"VDINSTANCE", u"Instance Test", WS_VISIBLE,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    // A second window in front, so that being brought forward shows.
    CreateWindowExW(0, u"VDCOVER", u"Cover", WS_VISIBLE, CW_USEDEFAULT,
                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                    nullptr, instance, nullptr);
    SetWindowLongW(target, GWL_USERDATA, 1);
    SetTimer(target, 1, 20000, nullptr);
    printf("ready\n");
    fflush(stdout);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return static_cast<int>(m.wParam);
}
