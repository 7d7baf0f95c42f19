// A small window program for comparing the backends: a top-level window with
// a child and text. Not part of the product.
#include <windows.h>

namespace {

// The length is counted in UTF-16 units up to the terminator. With no options and no rectangle
// nothing is clipped or filled beyond the text cells, and the null spacing array leaves the font's
// own advances. Colour and background mode come from the DC, so callers set them first.
void Text(HDC dc, int x, int y, LPCWSTR s) {
    ExtTextOutW(dc, x, y, 0, nullptr, s, static_cast<UINT>(lstrlenW(s)),
                nullptr);
}

LRESULT CALLBACK MainProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        // Drawn before any DC setting changes, so it shows the default opaque background; the
        // second text must come after SetBkMode to show the transparent case.
        Text(dc, 20, 20, u"Veldrun 画面テスト 0123");
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0xC0, 0x20, 0x20));
        Text(dc, 20, 360, u"透過の文字 transparent");
        EndPaint(h, &ps);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(h, m, wp, lp);
    }
}

LRESULT CALLBACK ChildProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        // The DC is still in its default opaque mode, so this colour fills the text cells and
        // stands out against the class brush.
        SetBkColor(dc, RGB(0xFF, 0xF0, 0xA0));
        Text(dc, 10, 10, u"子ウィンドウ child");
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProcW(h, m, wp, lp);
}

} // namespace

// Nothing of its own to say in --help: the start-up's options alone.
LPCSTR ProgramHelpText(int) {
    return NULL;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = MainProc;
    wc.hInstance = instance;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = u"VDDEMO";
    RegisterClassW(&wc);
    // RegisterClassW has copied the first class, so the structure is reused with only the
    // procedure, brush and name replaced.
    wc.lpfnWndProc = ChildProc;
    wc.hbrBackground = CreateSolidBrush(RGB(0xA0, 0xC8, 0xF0));
    wc.lpszClassName = u"VDDEMOCHILD";
    RegisterClassW(&wc);
    HWND main = CreateWindowExW(
        0, u"VDDEMO", u"Demo 画面", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (!main)
        return 1;
    // For a child window the menu argument carries its identifier, here 1. It covers y 100 to 300
    // of the parent's client area, clear of the texts at 20 and 360.
    CreateWindowExW(0, u"VDDEMOCHILD", u"", WS_CHILD | WS_VISIBLE | WS_BORDER,
                    40, 100, 400, 200, main, reinterpret_cast<HMENU>(1),
                    instance, nullptr);
    ShowWindow(main, show);
    UpdateWindow(main);
    MSG msg;
    // WM_QUIT, posted from WM_DESTROY, makes GetMessageW return 0 and leaves the exit code in
    // msg.wParam.
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DeleteObject(wc.hbrBackground);
    return static_cast<int>(msg.wParam);
}
