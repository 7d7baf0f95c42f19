// The map request: from a product button to the picture or back to the
// area list.
#include "fetch.h"
#include "scrape.h"
#include "shell.h"
#include "view.h"

// Region 0's images by area index.
static const LPCWSTR kRegion0Images[] = {
    TEXT("tohoku-zen.jpg"), TEXT("aomori.jpg"),  TEXT("iwate.jpg"),
    TEXT("akita.jpg"),      TEXT("miyagi.jpg"),  TEXT("yamagata.jpg"),
    TEXT("fukushima.jpg"),  TEXT("niigata.jpg"),
};

// Region 4's images by area index.
static const LPCWSTR kRegion4Images[] = {
    TEXT("all_new.jpg"), TEXT("f_o_new.jpg"),  TEXT("n_s_new.jpg"),
    TEXT("k_m_new.jpg"), TEXT("kago_new.jpg"),
};

#define COUNT_OF(a) ((int)(sizeof(a) / sizeof((a)[0])))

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
    switch (regionIndex) {
    case 0:
        if (areaIndex >= 0 && areaIndex < COUNT_OF(kRegion0Images))
            lstrcpyW(imageName, kRegion0Images[areaIndex]);
        wsprintfW(pageUrl, TEXT("%s%s"), baseUrl, imageName);
        break;
    case 1:
        wsprintfW(pageUrl, TEXT("%scgi-bin/image.cgi?area=%d&type=%d"), baseUrl,
                  areaIndex + 1, productType);
        break;
    case 2:
        wsprintfW(pageUrl, TEXT("%swdThunderOUT_N0.html"), baseUrl);
        wsprintfW(imageName, TEXT("%d.png"), areaIndex);
        break;
    case 3:
        if (productType == PRODUCT_CLOUD)
            lstrcpyW(imageName, TEXT("C_JKYO00.gif"));
        else if (productType == PRODUCT_STRIKE)
            lstrcpyW(imageName, TEXT("JKYU00.gif"));
        wsprintfW(pageUrl, TEXT("%s%s"), baseUrl, imageName);
        break;
    case 4:
        wsprintfW(pageUrl, TEXT("%sall/main.cgi"), baseUrl);
        if (areaIndex >= 0 && areaIndex < COUNT_OF(kRegion4Images))
            wsprintfW(imageName, TEXT("rai_image/%s?%04d%02d%02d%02d%02d%02d"),
                      kRegion4Images[areaIndex], now->wYear, now->wMonth,
                      now->wDay, now->wHour, now->wMinute, now->wSecond);
        break;
    default:
        // No site: both texts stay empty.
        break;
    }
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
