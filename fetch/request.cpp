// The map request: from a product button to the picture or back to the
// area list.
#include "app.h"
#include "catalogue.h"
#include "common.h"
#include "fetch.h"
#include "scrape.h"
#include "view.h"

// wsprintfW stops at URL_CHARS - 1 characters; a pair of UTF-16 units cut
// in two there loses its first half as well.
static void EndAtCharacter(LPWSTR text, int chars) {
    int n = lstrlenW(text);
    if (n == chars - 1 && n > 0 && text[n - 1] >= 0xD800 &&
        text[n - 1] <= 0xDBFF)
        text[n - 1] = 0;
}

void BuildMapRequest(int regionIndex, int productType, int areaIndex,
                     LPCWSTR baseUrl, const SYSTEMTIME *now, LPWSTR pageUrl,
                     LPWSTR imageName) {
    // No site: both texts stay empty.
    const REGIONROW *row = FindRegion(regionIndex);
    if (!row)
        return;
    LPCWSTR name = NULL;
    if (row->imageForm == IMAGE_BY_AREA)
        name = areaIndex >= 0 && areaIndex < row->imageNameCount
                   ? row->imageNames[areaIndex]
                   : NULL;
    else if (row->imageForm == IMAGE_BY_PRODUCT)
        name = productType >= 1 && productType <= row->imageNameCount
                   ? row->imageNames[productType - 1]
                   : NULL;
    if (name)
        wsprintfW(imageName, row->imageFormat, name, now->wYear, now->wMonth,
                  now->wDay, now->wHour, now->wMinute, now->wSecond);
    else if (row->imageForm == IMAGE_AREA_NUMBER)
        wsprintfW(imageName, row->imageFormat, areaIndex);

    if (row->pageForm == PAGE_IS_IMAGE)
        wsprintfW(pageUrl, TEXT("%s%s"), baseUrl, imageName);
    else if (row->pageForm == PAGE_AREA_PRODUCT)
        wsprintfW(pageUrl, row->pageFormat, baseUrl, areaIndex + 1,
                  productType);
    else
        wsprintfW(pageUrl, row->pageFormat, baseUrl);
    EndAtCharacter(pageUrl, URL_CHARS);
}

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
