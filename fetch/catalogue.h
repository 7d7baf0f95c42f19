// The region catalogue: every fact about a region's site in one row. The
// program's steps read the row of the chosen region; an index without a
// row (no site) is told apart by FindRegion's NULL.
#ifndef VELDRUN_CATALOGUE_H
#define VELDRUN_CATALOGUE_H

#include "globals.h"

// The page's URL after the base URL.
#define PAGE_IS_IMAGE 0 // no page: the image's own URL serves the connection
#define PAGE_FIXED 1    // pageFormat, a fixed path
#define PAGE_AREA_PRODUCT 2 // pageFormat of the one-based area and the product

// The image name before the page is read.
#define IMAGE_FROM_PAGE 0   // none: the page gives it
#define IMAGE_BY_AREA 1     // imageNames[area] through imageFormat
#define IMAGE_BY_PRODUCT 2  // imageNames[product - 1] through imageFormat
#define IMAGE_AREA_NUMBER 3 // imageFormat of the zero-based area

typedef struct tagREGIONROW {
    LPCWSTR baseUrl;            // the built-in base URL; [URL] url= replaces it
    int buttons[PRODUCT_COUNT]; // the product buttons shown, 0 ends the list
    // The legend menu item is enabled and a request loads the product's
    // legend; otherwise a request drops the legend.
    int legendItem;
    // The legend file per product, PRODUCT_COUNT of them; NULL for none.
    const LPCWSTR *legends;
    // Choosing the region forgets the legend's slide and width.
    int forgetsLegend;

    int pageForm;
    LPCWSTR pageFormat;
    int imageForm;
    const LPCWSTR *imageNames;
    int imageNameCount;
    // wsprintfW format of the name (or the area number), then the local
    // time's year, month, day, hour, minute and second.
    LPCWSTR imageFormat;

    // What the page gives (only with a page): the page is converted from
    // UTF-8 first; the time text between timeStart (after it) and timeEnd;
    // the image path from pathStart (included) to pathEnd.
    int pageUtf8;
    const char *timeStart;
    const char *timeEnd;
    const char *pathStart;
    const char *pathEnd;
    // With a name prefix, the image name becomes prefix + time + nameMiddle
    // + the name, and the caption shows no time; otherwise the caption's
    // time is the page's time text.
    LPCWSTR namePrefix;
    LPCWSTR nameMiddle;
} REGIONROW;

// The number of rows: the indices 0 to RegionCount() - 1 have a site.
int RegionCount(void);
// The row of `index` (the row of [REGION] in veldrun.ini), NULL when the
// index has no site.
const REGIONROW *FindRegion(int index);
// The row whose buttons and legend item an index without a site shows.
const REGIONROW *RegionOrFallback(int index);
// Whether the row's built-in host is one of the build's placeholders: a
// name in the reserved domain "invalid", which never resolves.
int SiteIsPlaceholder(const REGIONROW *row);

// The map request by the row: the page URL and the image name of
// `regionIndex`, `productType` and `areaIndex` on `baseUrl` (both URL_CHARS
// wide characters, zero-filled by the caller); `now` gives a row's time
// query.
void BuildMapRequest(int regionIndex, int productType, int areaIndex,
                     LPCWSTR baseUrl, const SYSTEMTIME *now, LPWSTR pageUrl,
                     LPWSTR imageName);

#endif
