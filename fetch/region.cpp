// The region catalogue and the choice of a region.
#include "fetch.h"
#include "settings.h"
#include "shell.h"

// The sites' hosts are build settings (VD_REGIONn_HOST in CMake).
#define WIDEN2(s) u##s
#define WIDEN(s) WIDEN2(s)
#ifndef VD_REGION0_HOST
#define VD_REGION0_HOST "region0.invalid"
#define VD_REGION1_HOST "region1.invalid"
#define VD_REGION2_HOST "region2.invalid"
#define VD_REGION3_HOST "region3.invalid"
#define VD_REGION4_HOST "region4.invalid"
#endif

struct RegionRow {
    LPCWSTR baseUrl;
    int buttons[4]; // the product buttons shown, 0 ends the list
    int legendEnabled;
};

static const RegionRow kRegions[5] = {
    {TEXT("http://") WIDEN(VD_REGION0_HOST) TEXT("/thep/image/lls/"),
     {ID_BTN_STRIKE, 0, 0, 0},
     0},
    {TEXT("http://") WIDEN(VD_REGION1_HOST) TEXT("/"),
     {ID_BTN_RAIN, ID_BTN_CLOUD, ID_BTN_STRIKE, ID_BTN_BOTH},
     1},
    {TEXT("http://") WIDEN(VD_REGION2_HOST) TEXT("/kisyo/"),
     {ID_BTN_STRIKE, 0, 0, 0},
     1},
    {TEXT("http://") WIDEN(VD_REGION3_HOST) TEXT("/kaminari/tisgazou/"),
     {ID_BTN_CLOUD, ID_BTN_STRIKE, 0, 0},
     0},
    {TEXT("http://") WIDEN(VD_REGION4_HOST) TEXT("/rakurai/cgi-bin/rakurai/"),
     {ID_BTN_STRIKE, 0, 0, 0},
     1},
};

void SelectRegion(HWND window) {
    WCHAR builtIn[URL_CHARS];
    WCHAR section[20];

    HMENU popup = FindPopupMenu(window);

    HWND list = GetDlgItem(window, ID_LIST);
    g_regionIndex = (int)SendMessageW(list, LB_GETCURSEL, 0, 0);

    ZeroMemory(section, sizeof(section));
    wsprintfW(section, TEXT("REGION%02d"), g_regionIndex + 1);
    FillListFromSection(window, ID_LIST, section);

    ZeroMemory(builtIn, sizeof(builtIn));
    ZeroMemory(g_timeText, sizeof(g_timeText));

    // Indexes outside the five sites behave as region 1.
    int row = (g_regionIndex >= 0 && g_regionIndex <= 4) ? g_regionIndex : 1;
    const RegionRow *r = &kRegions[row];
    for (int i = 0; i < 4 && r->buttons[i]; i++)
        ShowWindow(GetDlgItem(window, r->buttons[i]), SW_SHOW);
    lstrcpynW(builtIn, r->baseUrl, URL_CHARS);
    EnableMenuItem(popup, IDM_LEGEND,
                   MF_BYCOMMAND | (r->legendEnabled ? MF_ENABLED : MF_GRAYED));
    if (row == 3) {
        g_legendOffset = 0;
        g_legendInfo.bmWidth = 0;
    }
    if (r->legendEnabled)
        g_legendOn = IsMenuChecked(window, IDM_LEGEND);
    else
        g_legendOn = 0;

    ZeroMemory(g_baseUrl, sizeof(g_baseUrl));
    ReadSettingString(TEXT("URL"), TEXT("url"), builtIn, g_baseUrl,
                      TEXT("veldrun.ini"), FALSE);

    g_panY = 0;
    g_screenState = SCREEN_AREAS;
    g_panX = 0;

    SetFocus(list);
}
