// Every request the program makes of the sample sites, row by row of the
// region catalogue: for each product a row offers and each area, the page
// and image the program asks for (built by the catalogue's rule, the image
// name completed from the page as the program scrapes it), answered by the
// sample sites in this process. Printed for the tests that drive the
// program against the sites:
//
//   region R SLOT...              the product buttons' slots R offers
//   legend R SLOT NAME            the legend shown with SLOT (no ".gif")
//   site R TYPE WIDTH HEIGHT AREAS   the content type and size of R's maps,
//                                    the number of its areas
//   request R SLOT AREA GET /TARGET STATUS   one line a request, in order,
//                                            the target as the program sends it
//
// A row the sample sites do not serve ends it with status 1, after a line
// on stderr naming the row and the request.
//   site_requests        (VELDRUN_CLOCK fixes the time, as for the program)
#include "sites.h"

#include <windows.h>

#include "catalogue.h"
#include "internal/gdi_bridge.h"
#include "scrape.h"

#include <cstdio>
#include <string>

namespace {

std::string Narrow(const WCHAR *text) {
    std::string out;
    for (; text && *text; ++text)
        out += *text < 0x80 ? char(*text) : '?';
    return out;
}

int g_failures = 0;

// Asks the sites for TARGET (from "/", as the program sends it: a base URL
// ending in "/" and a name beginning with one join into two); prints the
// request line and gives the answer.
sites::Response Ask(int region, int slot, size_t area,
                    const std::string &target) {
    // Pages in full (they are scraped), maps named but not drawn.
    sites::Response r = sites::Route(target, false);
    std::printf("request %d %d %zu GET %s %d\n", region, slot, area,
                target.c_str(), r.status);
    if (r.status != 200) {
        std::fprintf(stderr,
                     "FAIL: catalogue row %d, product slot %d, area %zu: the "
                     "sample sites answer GET %s with %d\n",
                     region, slot, area, target.c_str(), r.status);
        g_failures++;
    }
    return r;
}

// The requests of one product and area of ROW, page first.
void Requests(int region, int product, size_t area) {
    const int slot = product - PRODUCT_RAIN;
    const REGIONROW *row = FindRegion(region);
    WCHAR page[URL_CHARS] = {}, image[URL_CHARS] = {};
    WCHAR time[TIME_TEXT_CHARS] = {};
    SYSTEMTIME now{};
    GetLocalTime(&now);
    BuildMapRequest(region, product, int(area), u"/", &now, page, image);
    if (row->pageForm != PAGE_IS_IMAGE) {
        const sites::Response r = Ask(region, slot, area, Narrow(page));
        if (r.status != 200 || !r.body)
            return;
        RECEIVEBUFFER received;
        if (!StartReceiveBuffer(&received) ||
            !AppendReceived(&received, r.body->data(), DWORD(r.body->size())))
            return;
        ScrapePage(region, &received, time, TIME_TEXT_CHARS, image, URL_CHARS);
        FreeReceiveBuffer(&received);
    }
    if (!image[0]) {
        std::fprintf(stderr,
                     "FAIL: catalogue row %d, product slot %d, area %zu: no "
                     "image name (the sample sites' page names none)\n",
                     region, slot, area);
        g_failures++;
        return;
    }
    Ask(region, slot, area, "/" + Narrow(image));
}

} // namespace

int main() {
    for (int region = 0; region < RegionCount(); ++region) {
        const REGIONROW *row = FindRegion(region);
        size_t areas = 0;
        const char *type = "";
        int width = 0, height = 0;
        if (!sites::SiteFacts(region, &areas, &type, &width, &height) ||
            areas == 0) {
            std::fprintf(stderr,
                         "FAIL: catalogue row %d has no sample site (its "
                         "title, map size, format and areas in "
                         "tools/sample_sites/sites.cpp)\n",
                         region);
            g_failures++;
            continue;
        }
        std::printf("region %d", region);
        for (int id : row->buttons)
            if (id)
                std::printf(" %d", id - ID_BTN_RAIN);
        std::printf("\nsite %d %s %d %d %zu\n", region, type, width, height,
                    areas);
        // Every name the row holds is asked for, also past the site's areas.
        if (row->imageForm == IMAGE_BY_AREA &&
            size_t(row->imageNameCount) > areas)
            areas = size_t(row->imageNameCount);
        for (int id : row->buttons) {
            if (!id)
                continue;
            const int product = id - ID_BTN_RAIN + PRODUCT_RAIN;
            if (row->legendItem && row->legends && row->legends[product - 1]) {
                std::string name = Narrow(row->legends[product - 1]);
                if (!name.empty() && name[0] == '\\')
                    name.erase(0, 1);
                if (name.size() > 4 &&
                    name.compare(name.size() - 4, 4, ".gif") == 0)
                    name.resize(name.size() - 4);
                std::printf("legend %d %d %s\n", region, id - ID_BTN_RAIN,
                            name.c_str());
            }
            for (size_t area = 0; area < areas; ++area)
                Requests(region, product, area);
        }
    }
    sites::ForgetMaps();
    vd::gdi::Shutdown();
    return g_failures ? 1 : 0;
}
