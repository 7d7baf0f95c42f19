// Start-up and the message loop: one instance only, the main window's
// class, the window itself and the loop that feeds it.
#include "app.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int showCommand) {
    if (!StartMainWindow(instance, showCommand))
        return 0;
    HACCEL accelerators =
        LoadAcceleratorsW(instance, MAKEINTRESOURCE(IDA_MAIN));
    MSG msg;
    BOOL got;
    // -1 says the queue could not be read: asking again at once would spin.
    while ((got = GetMessageW(&msg, NULL, 0, 0)) != 0) {
        if (got == -1)
            break;
        // Translated for the message's own window: the commands reach the
        // main window while it has the keyboard focus.
        if (!TranslateAcceleratorW(msg.hwnd, accelerators, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return (int)msg.wParam;
}

int StartMainWindow(HINSTANCE instance, int showCommand) {
    WCHAR title[100];
    WCHAR className[100];

    g_instance = instance;
    SHInitExtraControls();
    LoadStringW(instance, IDS_TITLE, title, 100);
    LoadStringW(instance, IDS_CLASS, className, 100);

    // A running instance is brought forward, with its open dialog if any.
    HWND running = FindWindowW(className, title);
    if (running) {
        SetForegroundWindow((HWND)((ULONG_PTR)running | 1));
        return 0;
    }

    if (!RegisterMainClass(instance, className))
        return 0;

    HWND window = CreateWindowExW(0, className, title, WS_VISIBLE,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, NULL, NULL, instance, NULL);
    if (!window)
        return 0;

    // The window ends where the menu bar begins.
    if (g_menuBar) {
        RECT r;
        RECT m;
        GetWindowRect(window, &r);
        GetWindowRect(g_menuBar, &m);
        r.bottom -= m.bottom - m.top;
        MoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   FALSE);
    }

    ShowWindow(window, showCommand);
    UpdateWindow(window);
    return 1;
}

ATOM RegisterMainClass(HINSTANCE instance, LPCWSTR className) {
    WNDCLASSW wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCE(IDI_VELDRUN));
    wc.hCursor = 0;
    wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    wc.lpszMenuName = 0;
    wc.lpszClassName = className;
    return RegisterClassW(&wc);
}
