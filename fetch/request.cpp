// The map request: from a product button to the picture or back to the
// area list.
#include "app.h"
#include "catalogue.h"
#include "common.h"
#include "fetch.h"
#include "scrape.h"
#include "view.h"

// The selected item's text into g_areaName; a text longer than the buffer
// is cut at a character boundary.
static void CopyAreaName(HWND list, int area) {
    ZeroMemory(g_areaName, sizeof(g_areaName));
    int length = (int)SendMessageW(list, LB_GETTEXTLEN, area, 0);
    if (length < 0)
        return;
    if (length < AREA_NAME_CHARS) {
        SendMessageW(list, LB_GETTEXT, area, (LPARAM)g_areaName);
        return;
    }
    WCHAR *whole =
        (WCHAR *)LocalAlloc(LPTR, ((SIZE_T)length + 1) * sizeof(WCHAR));
    if (!whole)
        return;
    SendMessageW(list, LB_GETTEXT, area, (LPARAM)whole);
    CopyTextCut(g_areaName, AREA_NAME_CHARS, whole);
    LocalFree(whole);
}

void RequestMap(HWND window, int productType) {
    WCHAR pageUrl[URL_CHARS];
    WCHAR imageName[URL_CHARS];
    SYSTEMTIME now;

    SetCursor(LoadCursorW(NULL, IDC_WAIT));

    HWND list = GetDlgItem(window, ID_LIST);
    int area = (int)SendMessageW(list, LB_GETCURSEL, 0, 0);

    CopyAreaName(list, area);

    ShowWindow(list, SW_HIDE);

    ZeroMemory(pageUrl, sizeof(pageUrl));
    ZeroMemory(imageName, sizeof(imageName));

    GetLocalTime(&now);
    BuildMapRequest(g_regionIndex, productType, area, g_baseUrl, &now, pageUrl,
                    imageName);
    // An index without a site keeps whatever legend it has.
    const REGIONROW *row = FindRegion(g_regionIndex);
    if (row && row->legendItem)
        LoadLegend(productType);
    else if (row)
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
