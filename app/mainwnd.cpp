// The main window procedure: creation and release, the shell's helpers,
// list-box keys and notifications, commands and the screen machine.
#include "app.h"
#include "fetch.h"
#include "settings.h"
#include "view.h"

// The product buttons' window texts, in product order; never drawn.
static const LPCWSTR kProductCaptions[] = {TEXT("雨量"), TEXT("雷雲"),
                                           TEXT("落雷"), TEXT("雷雲＋落雷")};
static_assert(sizeof(kProductCaptions) / sizeof(kProductCaptions[0]) ==
                  PRODUCT_COUNT,
              "a caption for every product");

static void OnCreate(HWND window) {
    SHMENUBARINFO mbi;
    ZeroMemory(&mbi, sizeof(mbi));
    mbi.cbSize = sizeof(mbi);
    mbi.hwndParent = window;
    mbi.dwFlags = 0;
    mbi.nToolBarId = IDR_MENUBAR;
    mbi.hInstRes = g_instance;
    mbi.nBmpId = 0;
    mbi.cBmpImages = 0;
    if (SHCreateMenuBar(&mbi))
        g_menuBar = mbi.hwndMB;
    else
        g_menuBar = NULL;

    HWND list =
        CreateWindowExW(0, TEXT("LISTBOX"), NULL,
                        WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL |
                            LBS_WANTKEYBOARDINPUT | LBS_NOTIFY,
                        1, 1, 1, 1, window, (HMENU)ID_LIST, g_instance, NULL);

    // The list font lives as long as the program.
    HFONT font = MakeListFont(TEXT("ＭＳ ゴシック"), 0, 42);
    SendMessageW(list, WM_SETFONT, (WPARAM)font, 1);

    // Made side by side, 3 pixels apart, and hidden until a region shows
    // them; LayoutControls places them.
    for (int i = 0; i < PRODUCT_COUNT; i++) {
        HWND button = CreateWindowExW(0, TEXT("BUTTON"), kProductCaptions[i],
                                      WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                                      i * (BUTTON_FACE_WIDTH + 3) + 1, 400,
                                      BUTTON_FACE_WIDTH, BUTTON_FACE_HEIGHT,
                                      window, (HMENU)(INT_PTR)(ID_BTN_RAIN + i),
                                      g_instance, NULL);
        ShowWindow(button, SW_HIDE);
    }

    LoadButtonBitmaps();
    LayoutControls(window);
    FillListFromSection(window, ID_LIST, TEXT("REGION"));

    ZeroMemory(&g_activateInfo, sizeof(g_activateInfo));
    g_activateInfo.cbSize = sizeof(g_activateInfo);
}

static void OnDestroy(void) {
    ReleaseLegend();
    ReleaseMapImage();
    ReleaseScaledMap();
    // Product by product, the down face before the up face.
    for (int i = 0; i < PRODUCT_COUNT; i++) {
        DeleteObject(g_buttonBitmaps[i * 2 + 1]);
        DeleteObject(g_buttonBitmaps[i * 2]);
        g_buttonBitmaps[i * 2 + 1] = NULL;
        g_buttonBitmaps[i * 2] = NULL;
    }
    DestroyWindow(g_menuBar);
    g_menuBar = NULL;
    PostQuitMessage(0);
}

// Whether the arrow key will move the list's selection, and so make the
// list report a change: not Up on the first row nor Down on the last. With
// nothing selected the first arrow selects an item.
static int ArrowWillMove(HWND window, int key) {
    HWND list = GetDlgItem(window, ID_LIST);
    int count = (int)SendMessageW(list, LB_GETCOUNT, 0, 0);
    int selected = (int)SendMessageW(list, LB_GETCURSEL, 0, 0);
    if (count <= 0)
        return 0;
    if (selected < 0)
        return 1;
    if (key == VK_UP)
        return selected > 0;
    return selected < count - 1;
}

static LRESULT OnVKeyToItem(HWND window, WPARAM wParam) {
    switch (LOWORD(wParam)) {
    case VK_RETURN:
        g_arrowKeyMove = 0;
        if (g_screenState == SCREEN_REGIONS)
            SelectRegion(window);
        return -2;
    case VK_UP:
    case VK_DOWN:
        // The list moves its selection itself; the change it reports must
        // not choose a region. An arrow that moves nothing reports nothing,
        // and a flag left set would swallow the next tap.
        g_arrowKeyMove = ArrowWillMove(window, LOWORD(wParam));
        return -1;
    default:
        g_arrowKeyMove = 0;
        return -2;
    }
}

static void OnBack(HWND window) {
    if (g_screenState == SCREEN_MAP) {
        g_screenState = SCREEN_AREAS;
        ReleaseLatchedButton(window);
        SetFocus(GetDlgItem(window, ID_LIST));
    } else if (g_screenState == SCREEN_AREAS) {
        g_screenState = SCREEN_REGIONS;
        for (int i = 0; i < PRODUCT_COUNT; i++)
            ShowWindow(GetDlgItem(window, ID_BTN_RAIN + i), SW_HIDE);
        FillListFromSection(window, ID_LIST, TEXT("REGION"));
        // An arrow pressed in the area list was reported there; none is
        // pending for the region list, whose first tap must choose.
        g_arrowKeyMove = 0;
    }
    ShowWindow(GetDlgItem(window, ID_LIST), SW_SHOW);
    InvalidateRect(window, NULL, TRUE);
}

static LRESULT OnCommand(HWND window, WPARAM wParam, LPARAM lParam) {
    int id = LOWORD(wParam);
    int code = HIWORD(wParam);
    if (IS_PRODUCT_BUTTON(id)) {
        ReleaseLatchedButton(window);
        HWND button = GetDlgItem(window, id);
        EnableWindow(button, FALSE);
        SendMessageW(button, BM_SETSTATE, 1, 0);
        RequestMap(window, id - ID_BTN_RAIN + PRODUCT_RAIN);
        return 0;
    }
    switch (id) {
    case ID_LIST:
        if (g_screenState == SCREEN_REGIONS) {
            if (code == LBN_SELCHANGE) {
                if (g_arrowKeyMove == 0)
                    SelectRegion(window);
                g_arrowKeyMove = 0;
            } else if (code == LBN_DBLCLK) {
                SelectRegion(window);
            }
        }
        return 0;
    case IDM_LEGEND:
        OnLegendCommand(window);
        return 0;
    case IDM_EXIT:
        SendMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    case IDM_ZOOM:
        ToggleZoom(window);
        return 0;
    case IDM_BACK:
        OnBack(window);
        return 0;
    case IDM_ABOUT: {
        HRSRC found =
            FindResourceW(g_instance, MAKEINTRESOURCE(IDD_ABOUT), RT_DIALOG);
        if (found) {
            HGLOBAL tmpl = LoadResource(g_instance, found);
            DialogBoxIndirectParamW(g_instance, (LPCDLGTEMPLATEW)tmpl, window,
                                    AboutDlgProc, 0);
        }
        return 0;
    }
    default:
        return DefWindowProcW(window, WM_COMMAND, wParam, lParam);
    }
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam,
                             LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        OnCreate(window);
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_ACTIVATE:
        SHHandleWMActivate(window, wParam, lParam, &g_activateInfo, 0);
        return 0;
    case WM_PAINT:
        OnMapPaint(window);
        return 0;
    case WM_SETTINGCHANGE:
        if (wParam == SETTINGCHANGE_RESET)
            OnScreenRotated(window);
        SHHandleWMSettingChange(window, wParam, lParam, &g_activateInfo);
        return 0;
    case WM_DRAWITEM:
        DrawProductButton(window, LOWORD(wParam), (DRAWITEMSTRUCT *)lParam);
        return 0;
    case WM_VKEYTOITEM:
        return OnVKeyToItem(window, wParam);
    case WM_KEYDOWN:
        if (LOWORD(wParam) == VK_RETURN) {
            ToggleZoom(window);
            return -2;
        }
        return 0;
    case WM_COMMAND:
        return OnCommand(window, wParam, lParam);
    case WM_TIMER:
        OnLegendTimer(window, wParam);
        return 0;
    case WM_LBUTTONDOWN:
        OnPenDown(window, lParam);
        return 0;
    case WM_MOUSEMOVE:
        OnPenMove(window, lParam);
        return 0;
    case WM_LBUTTONUP:
        OnPenUp(window, lParam);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
