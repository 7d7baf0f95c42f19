// The region catalogue and the choice of a region.
#include "app.h"
#include "catalogue.h"
#include "fetch.h"
#include "settings.h"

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

    const REGIONROW *r = RegionOrFallback(g_regionIndex);
    for (int i = 0; i < PRODUCT_COUNT && r->buttons[i]; i++)
        ShowWindow(GetDlgItem(window, r->buttons[i]), SW_SHOW);
    lstrcpynW(builtIn, r->baseUrl, URL_CHARS);
    EnableMenuItem(popup, IDM_LEGEND,
                   MF_BYCOMMAND | (r->legendItem ? MF_ENABLED : MF_GRAYED));
    if (r->forgetsLegend) {
        g_legendOffset = 0;
        g_legendInfo.bmWidth = 0;
    }
    if (r->legendItem)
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
