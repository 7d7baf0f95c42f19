// The map request: from a product button to the picture or back to the
// area list.
#include "fetch.h"
#include "shell.h"
#include "view.h"

void RequestMap(HWND window, int productType) {
    WCHAR pageUrl[URL_CHARS];
    WCHAR imageName[URL_CHARS];

    SetCursor(LoadCursorW(NULL, IDC_WAIT));

    HWND list = GetDlgItem(window, ID_LIST);
    int area = (int)SendMessageW(list, LB_GETCURSEL, 0, 0);

    ZeroMemory(g_areaName, sizeof(g_areaName));
    // An item too long for the caption is cut, never written past it.
    int length = (int)SendMessageW(list, LB_GETTEXTLEN, area, 0);
    if (length >= 0 && length < AREA_NAME_CHARS)
        SendMessageW(list, LB_GETTEXT, area, (LPARAM)g_areaName);

    ShowWindow(list, SW_HIDE);

    ZeroMemory(pageUrl, sizeof(pageUrl));
    ZeroMemory(imageName, sizeof(imageName));

    // The page addresses and image names of the five sites arrive with the
    // fetch; the legend is prepared as for a real request.
    if (g_regionIndex == 1 || g_regionIndex == 2 || g_regionIndex == 4)
        LoadLegend(productType);
    else if (g_regionIndex == 0 || g_regionIndex == 3)
        ReleaseLegend();

    if (FetchObservation(window, pageUrl, imageName)) {
        LoadMapImage(window, imageName);
        g_screenState = SCREEN_MAP;
        InvalidateRect(window, NULL, TRUE);
        SetFocus(window);
    } else {
        g_screenState = SCREEN_AREAS;
        ReleaseLatchedButton(window);
        ShowWindow(list, SW_SHOW);
    }

    SetCursor(LoadCursorW(NULL, IDC_ARROW));
}

int FetchObservation(HWND window, LPWSTR pageUrl, LPWSTR imageName) {
    // The network fetch arrives in its own module; until then every request
    // ends as a failed one, in silence.
    (void)window;
    (void)pageUrl;
    (void)imageName;
    return 0;
}
