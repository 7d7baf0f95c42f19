// The region catalogue, one row per region, and the request rule that reads
// it. A new region is a new row (fetch/README.md lists what else it needs).
#include "catalogue.h"

// A site's URL: "http://", its host and its path. The host is the build
// setting VD_REGIONn_HOST when one is given, else the row's placeholder in
// the reserved domain "invalid" (SiteIsPlaceholder).
#define WIDEN2(s) u##s
#define WIDEN(s) WIDEN2(s)
#define SITE_URL(host, path) TEXT("http://") WIDEN(host) TEXT(path)
#ifndef VD_REGION0_HOST
// Taken only when the build sets no host. A host must be a narrow string literal, since WIDEN puts
// the u in front of it; names under .invalid are reserved and never resolve.
#define VD_REGION0_HOST "region0.invalid"
#endif
#ifndef VD_REGION1_HOST
#define VD_REGION1_HOST "region1.invalid"
#endif
#ifndef VD_REGION2_HOST
#define VD_REGION2_HOST "region2.invalid"
#endif
#ifndef VD_REGION3_HOST
#define VD_REGION3_HOST "region3.invalid"
#endif
#ifndef VD_REGION4_HOST
#define VD_REGION4_HOST "region4.invalid"
#endif

// The legends of rain, clouds, strikes and clouds with strikes.
static const LPCWSTR kLegends[PRODUCT_COUNT] = {
    TEXT("\\han_ame.gif"), TEXT("\\han_kumo.gif"), TEXT("\\han_rai.gif"),
    TEXT("\\han_rairai.gif")};
static const LPCWSTR kRegion2Legends[PRODUCT_COUNT] = {
    TEXT("\\han_ame.gif"), TEXT("\\han_kumo.gif"), TEXT("\\han_chubu.gif"),
    TEXT("\\han_rairai.gif")};
static const LPCWSTR kRegion4Legends[PRODUCT_COUNT] = {
    TEXT("\\han_ame.gif"), TEXT("\\han_kumo.gif"), TEXT("\\han_kyusyu.gif"),
    TEXT("\\han_rairai.gif")};

static const LPCWSTR kRegion0Images[] = {
    TEXT("tohoku-zen.jpg"), TEXT("aomori.jpg"),  TEXT("iwate.jpg"),
    TEXT("akita.jpg"),      TEXT("miyagi.jpg"),  TEXT("yamagata.jpg"),
    TEXT("fukushima.jpg"),  TEXT("niigata.jpg"),
};
static const LPCWSTR kRegion3Images[PRODUCT_COUNT] = {
    NULL, TEXT("C_JKYO00.gif"), TEXT("JKYU00.gif"), NULL};
static const LPCWSTR kRegion4Images[] = {
    TEXT("all_new.jpg"), TEXT("f_o_new.jpg"),  TEXT("n_s_new.jpg"),
    TEXT("k_m_new.jpg"), TEXT("kago_new.jpg"),
};

#define COUNT_OF(a) ((int)(sizeof(a) / sizeof((a)[0])))

// The scraping table, byte for byte. "データ更新時間：" in Shift-JIS.
#define REGION4_TIME_START                                                     \
    "\x83\x66\x81\x5B\x83\x5E\x8D\x58\x90\x56\x8E\x9E\x8A\xD4\x81\x46"

static const REGIONROW kRegions[] = {
    {.baseUrl = SITE_URL(VD_REGION0_HOST, "/thep/image/lls/"),
     .buttons = {ID_BTN_STRIKE},
     .legends = kLegends,
     .pageForm = PAGE_IS_IMAGE,
     .imageForm = IMAGE_BY_AREA,
     .imageNames = kRegion0Images,
     .imageNameCount = COUNT_OF(kRegion0Images),
     .imageFormat = TEXT("%s")},
    {.baseUrl = SITE_URL(VD_REGION1_HOST, "/"),
     .buttons = {ID_BTN_RAIN, ID_BTN_CLOUD, ID_BTN_STRIKE, ID_BTN_BOTH},
     .legendItem = 1,
     .legends = kLegends,
     .pageForm = PAGE_AREA_PRODUCT,
     .pageFormat = TEXT("%scgi-bin/image.cgi?area=%d&type=%d"),
     .imageForm = IMAGE_FROM_PAGE,
     .pageUtf8 = 1,
     .timeStart = "<font color=\"#0000FF\"><b>",
     .timeEnd = "</b>",
     .pathStart = "/wdata",
     .pathEnd = "\""},
    {.baseUrl = SITE_URL(VD_REGION2_HOST, "/kisyo/"),
     .buttons = {ID_BTN_STRIKE},
     .legendItem = 1,
     .legends = kRegion2Legends,
     .pageForm = PAGE_FIXED,
     .pageFormat = TEXT("%swdThunderOUT_N0.html"),
     .imageForm = IMAGE_AREA_NUMBER,
     .imageFormat = TEXT("%d.png"),
     .timeStart = "headDate\t= \"",
     .timeEnd = "\";",
     .namePrefix = TEXT("Thunder_"),
     .nameMiddle = TEXT("_1_")},
    {.baseUrl = SITE_URL(VD_REGION3_HOST, "/kaminari/tisgazou/"),
     .buttons = {ID_BTN_CLOUD, ID_BTN_STRIKE},
     .legends = kLegends,
     .forgetsLegend = 1,
     .pageForm = PAGE_IS_IMAGE,
     .imageForm = IMAGE_BY_PRODUCT,
     .imageNames = kRegion3Images,
     .imageNameCount = COUNT_OF(kRegion3Images),
     .imageFormat = TEXT("%s")},
    {.baseUrl = SITE_URL(VD_REGION4_HOST, "/rakurai/cgi-bin/rakurai/"),
     .buttons = {ID_BTN_STRIKE},
     .legendItem = 1,
     .legends = kRegion4Legends,
     .pageForm = PAGE_FIXED,
     .pageFormat = TEXT("%sall/main.cgi"),
     .imageForm = IMAGE_BY_AREA,
     .imageNames = kRegion4Images,
     .imageNameCount = COUNT_OF(kRegion4Images),
     .imageFormat = TEXT("rai_image/%s?%04d%02d%02d%02d%02d%02d"),
     .timeStart = REGION4_TIME_START,
     .timeEnd = "</FONT>"},
};

// An index without a site shows region 1's buttons and legend item.
#define FALLBACK_REGION 1

int RegionCount(void) {
    return COUNT_OF(kRegions);
}

// Takes any int, including the -1 that a list without a selection gives. The row lives in a static
// table and is never freed.
const REGIONROW *FindRegion(int index) {
    if (index < 0 || index >= COUNT_OF(kRegions))
        return NULL;
    return &kRegions[index];
}

// Never NULL: index -1 or 5 gives region 1's row. A caller that must refuse an index without a
// site needs FindRegion instead.
const REGIONROW *RegionOrFallback(int index) {
    const REGIONROW *row = FindRegion(index);
    return row ? row : &kRegions[FALLBACK_REGION];
}

int SiteIsPlaceholder(const REGIONROW *row) {
    static const WCHAR kDomain[] = TEXT("invalid");
    const int domainChars = COUNT_OF(kDomain) - 1;
    const WCHAR *host = row ? wcsstr(row->baseUrl, TEXT("://")) : NULL;
    if (!host)
        return 0;
    host += 3;
    int n = 0;
    while (host[n] && host[n] != '/' && host[n] != ':')
        n++;
    if (n > 0 && host[n - 1] == '.')
        n--; // a fully qualified name
    if (n < domainChars ||
        (n > domainChars && host[n - domainChars - 1] != '.'))
        return 0;
    for (int i = 0; i < domainChars; i++) {
        WCHAR c = host[n - domainChars + i];
        if (c >= 'A' && c <= 'Z')
            c = (WCHAR)(c - 'A' + 'a');
        if (c != kDomain[i])
            return 0;
    }
    return 1;
}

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
