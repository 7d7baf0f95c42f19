// The region catalogue, one row per region. A new region is a new row (and
// its legend files, its section in veldrun.ini and the sample sites' table).
#include "catalogue.h"

// The sites' hosts are build settings (VD_REGIONn_HOST in CMake).
#define WIDEN2(s) u##s
#define WIDEN(s) WIDEN2(s)
#ifndef VD_REGION0_HOST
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
static const LPCWSTR kLegends[4] = {
    TEXT("\\han_ame.gif"), TEXT("\\han_kumo.gif"), TEXT("\\han_rai.gif"),
    TEXT("\\han_rairai.gif")};
static const LPCWSTR kRegion2Legends[4] = {
    TEXT("\\han_ame.gif"), TEXT("\\han_kumo.gif"), TEXT("\\han_chubu.gif"),
    TEXT("\\han_rairai.gif")};
static const LPCWSTR kRegion4Legends[4] = {
    TEXT("\\han_ame.gif"), TEXT("\\han_kumo.gif"), TEXT("\\han_kyusyu.gif"),
    TEXT("\\han_rairai.gif")};

static const LPCWSTR kRegion0Images[] = {
    TEXT("tohoku-zen.jpg"), TEXT("aomori.jpg"),  TEXT("iwate.jpg"),
    TEXT("akita.jpg"),      TEXT("miyagi.jpg"),  TEXT("yamagata.jpg"),
    TEXT("fukushima.jpg"),  TEXT("niigata.jpg"),
};
static const LPCWSTR kRegion3Images[4] = {NULL, TEXT("C_JKYO00.gif"),
                                          TEXT("JKYU00.gif"), NULL};
static const LPCWSTR kRegion4Images[] = {
    TEXT("all_new.jpg"), TEXT("f_o_new.jpg"),  TEXT("n_s_new.jpg"),
    TEXT("k_m_new.jpg"), TEXT("kago_new.jpg"),
};

#define COUNT_OF(a) ((int)(sizeof(a) / sizeof((a)[0])))

// The scraping table, byte for byte. "データ更新時間：" in Shift-JIS.
#define REGION4_TIME_START                                                     \
    "\x83\x66\x81\x5B\x83\x5E\x8D\x58\x90\x56\x8E\x9E\x8A\xD4\x81\x46"

static const REGIONROW kRegions[] = {
    {TEXT("http://") WIDEN(VD_REGION0_HOST) TEXT("/thep/image/lls/"),
     {ID_BTN_STRIKE, 0, 0, 0},
     0,
     kLegends,
     0,
     PAGE_IS_IMAGE,
     NULL,
     IMAGE_BY_AREA,
     kRegion0Images,
     COUNT_OF(kRegion0Images),
     TEXT("%s"),
     0,
     NULL,
     NULL,
     NULL,
     NULL,
     NULL,
     NULL},
    {TEXT("http://") WIDEN(VD_REGION1_HOST) TEXT("/"),
     {ID_BTN_RAIN, ID_BTN_CLOUD, ID_BTN_STRIKE, ID_BTN_BOTH},
     1,
     kLegends,
     0,
     PAGE_AREA_PRODUCT,
     TEXT("%scgi-bin/image.cgi?area=%d&type=%d"),
     IMAGE_FROM_PAGE,
     NULL,
     0,
     NULL,
     1,
     "<font color=\"#0000FF\"><b>",
     "</b>",
     "/wdata",
     "\"",
     NULL,
     NULL},
    {TEXT("http://") WIDEN(VD_REGION2_HOST) TEXT("/kisyo/"),
     {ID_BTN_STRIKE, 0, 0, 0},
     1,
     kRegion2Legends,
     0,
     PAGE_FIXED,
     TEXT("%swdThunderOUT_N0.html"),
     IMAGE_AREA_NUMBER,
     NULL,
     0,
     TEXT("%d.png"),
     0,
     "headDate\t= \"",
     "\";",
     NULL,
     NULL,
     TEXT("Thunder_"),
     TEXT("_1_")},
    {TEXT("http://") WIDEN(VD_REGION3_HOST) TEXT("/kaminari/tisgazou/"),
     {ID_BTN_CLOUD, ID_BTN_STRIKE, 0, 0},
     0,
     kLegends,
     1,
     PAGE_IS_IMAGE,
     NULL,
     IMAGE_BY_PRODUCT,
     kRegion3Images,
     COUNT_OF(kRegion3Images),
     TEXT("%s"),
     0,
     NULL,
     NULL,
     NULL,
     NULL,
     NULL,
     NULL},
    {TEXT("http://") WIDEN(VD_REGION4_HOST) TEXT("/rakurai/cgi-bin/rakurai/"),
     {ID_BTN_STRIKE, 0, 0, 0},
     1,
     kRegion4Legends,
     0,
     PAGE_FIXED,
     TEXT("%sall/main.cgi"),
     IMAGE_BY_AREA,
     kRegion4Images,
     COUNT_OF(kRegion4Images),
     TEXT("rai_image/%s?%04d%02d%02d%02d%02d%02d"),
     0,
     REGION4_TIME_START,
     "</FONT>",
     NULL,
     NULL,
     NULL,
     NULL},
};

// An index without a site shows region 1's buttons and legend item.
#define FALLBACK_REGION 1

const REGIONROW *FindRegion(int index) {
    if (index < 0 || index >= COUNT_OF(kRegions))
        return NULL;
    return &kRegions[index];
}

const REGIONROW *RegionOrFallback(int index) {
    const REGIONROW *row = FindRegion(index);
    return row ? row : &kRegions[FALLBACK_REGION];
}
