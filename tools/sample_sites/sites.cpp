// What the sample sites publish: what the region catalogue's rows name,
// each site in its own formats, all from one root (see sites.h). Every page
// and image name is the one the program builds from the catalogue, so a new
// row is served once it has its site here: its title, map size and format,
// its areas and, where it has a page, the page.
//
// Pages carry the current local time (VELDRUN_CLOCK fixes it, as for the
// program); observations come every five minutes. The maps are drawn with
// the platform's own GDI when first asked for and kept for their five
// minutes.
#include "sites.h"

#include "encode.h"
#include "maps.h"

#include <windows.h>

#include "catalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sites {
namespace {

// ---- The sites' catalogue --------------------------------------------------

enum class Format { Jpeg, Png, Gif };

struct Area {
    const char16_t *name; // as the program's area list shows it
    Box box;
};

struct Site {
    const char16_t *title;
    int width, height;
    Marks marks;
    Format format;
    std::vector<Area> areas;
};

// Strike ages as each legend shows them.
const std::vector<AgeClass> kStrikeAges = {{10, sites::kNewest},
                                           {20, sites::kRecent},
                                           {30, sites::kOlder},
                                           {60, sites::kOldest}};
const std::vector<AgeClass> kChubuAges = {{5, sites::kNewest},
                                          {15, sites::kRecent},
                                          {30, sites::kOlder},
                                          {60, sites::kOldest}};
// Kyushu's strikes and the clouds-with-strikes map: three classes.
const std::vector<AgeClass> kThreeAges = {
    {10, sites::kNewest}, {30, sites::kRecent}, {60, sites::kOldest}};

const std::vector<AgeClass> &Ages(int region, Product product) {
    if (region == 2) {
        return kChubuAges;
    }
    if (region == 4 || product == Product::Both) {
        return kThreeAges;
    }
    return kStrikeAges;
}

// The sites, by catalogue row.
struct SiteRow {
    const char16_t *title;
    int width, height;
    Marks marks;
    Format format;
};

constexpr SiteRow kSites[] = {
    {u"東北地方 落雷情報", 560, 420, Marks::Cross, Format::Jpeg},
    {u"関東地方 気象レーダー・雷情報", 600, 450, Marks::Cross, Format::Png},
    {u"中部地方 雷観測", 480, 400, Marks::Dot, Format::Png},
    {u"中国地方 雷情報", 550, 400, Marks::Cross, Format::Gif},
    {u"九州 落雷情報", 512, 440, Marks::Polarity, Format::Jpeg},
};

// At its natural size a map covers the screen from the map band's top
// (y 52) down, over the product buttons' row; the real-window walk reads a
// hidden button's slot as white from y 503 (tests/window/walk.sh, buttons),
// so no sample map is taller than 451 px.
constexpr int kMapHeightLimit = 451;
constexpr bool MapsFitAboveTheButtons() {
    for (const SiteRow &site : kSites)
        if (site.height > kMapHeightLimit)
            return false;
    return true;
}
static_assert(MapsFitAboveTheButtons(),
              "a sample map taller than kMapHeightLimit covers the buttons");

// Every site's areas, in the order each site (and the settings file) lists
// them: the area index of the catalogue's request.
struct AreaRow {
    int region;
    Area area;
};

constexpr AreaRow kAreas[] = {
    // Region 0: one strike map per area.
    {0, {u"東北全域", {138.5, 36.8, 142.2, 41.6}}},
    {0, {u"青森県", {139.5, 40.1, 141.8, 41.6}}},
    {0, {u"岩手県", {140.5, 38.7, 142.2, 40.5}}},
    {0, {u"秋田県", {139.5, 38.8, 141.0, 40.6}}},
    {0, {u"宮城県", {140.2, 37.7, 141.8, 39.1}}},
    {0, {u"山形県", {139.4, 37.6, 140.8, 39.2}}},
    {0, {u"福島県", {139.1, 36.7, 141.2, 38.0}}},
    {0, {u"新潟県", {137.6, 36.7, 140.0, 38.6}}},
    // Region 1: a page per area and product names the image.
    {1, {u"関東全域", {138.3, 34.8, 141.0, 37.2}}},
    {1, {u"東京都", {138.9, 35.4, 140.0, 35.95}}},
    {1, {u"神奈川県", {138.9, 35.1, 139.85, 35.7}}},
    {1, {u"千葉県", {139.7, 34.85, 140.9, 36.1}}},
    {1, {u"埼玉県", {138.7, 35.7, 139.9, 36.3}}},
    {1, {u"茨城県", {139.6, 35.7, 140.9, 36.97}}},
    {1, {u"栃木県", {139.3, 36.2, 140.3, 37.15}}},
    {1, {u"群馬県", {138.4, 35.98, 139.7, 37.06}}},
    {1, {u"山梨県", {138.2, 35.15, 139.2, 35.98}}},
    // Region 2: one page gives the time; images by time and area.
    {2, {u"中部全域", {135.8, 34.3, 139.5, 37.6}}},
    {2, {u"愛知県", {136.6, 34.55, 137.85, 35.45}}},
    {2, {u"岐阜県", {136.25, 35.1, 137.7, 36.5}}},
    {2, {u"三重県", {135.8, 33.7, 136.95, 35.3}}},
    {2, {u"静岡県", {137.45, 34.55, 139.2, 35.7}}},
    {2, {u"長野県", {137.3, 35.2, 138.75, 37.05}}},
    // Region 3: one area, a cloud image and a strike image.
    {3, {u"中国地方全域", {130.7, 33.6, 134.6, 35.8}}},
    // Region 4: a Shift-JIS page gives the time; images by area.
    {4, {u"九州全域", {129.4, 30.9, 132.2, 34.0}}},
    {4, {u"福岡・大分", {129.9, 32.9, 132.1, 34.0}}},
    {4, {u"長崎・佐賀", {129.4, 32.5, 130.6, 33.6}}},
    {4, {u"熊本・宮崎", {129.9, 31.7, 131.9, 33.2}}},
    {4, {u"鹿児島", {129.9, 30.9, 131.4, 32.2}}},
};

constexpr bool AreasHaveSites() {
    for (const AreaRow &a : kAreas)
        if (a.region < 0 || size_t(a.region) >= std::size(kSites))
            return false;
    return true;
}
static_assert(AreasHaveSites(), "an area of a region without a site row");

const std::vector<Site> &Sites() {
    static const std::vector<Site> sites = [] {
        std::vector<Site> all;
        for (const SiteRow &r : kSites) {
            all.push_back({r.title, r.width, r.height, r.marks, r.format, {}});
        }
        for (const AreaRow &a : kAreas) {
            all[size_t(a.region)].areas.push_back(a.area);
        }
        return all;
    }();
    return sites;
}

const char *kProductDirs[] = {"", "rain", "cloud", "strike", "both"};

// ---- Time ------------------------------------------------------------------

// The latest observation: the local time cut to five minutes.
ObsTime LatestObservation() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute / 5 * 5};
}

std::string Stamp(const ObsTime &t) {
    char b[32];
    std::snprintf(b, sizeof b, "%04d%02d%02d%02d%02d", t.year, t.month, t.day,
                  t.hour, t.minute);
    return b;
}

// A "YYYYMMDDHHMM" text back into a time; nothing for anything else.
std::optional<ObsTime> ParseStamp(const std::string &s) {
    if (s.size() != 12 || !std::all_of(s.begin(), s.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return std::nullopt;
    }
    auto num = [&](size_t at, size_t n) {
        return std::atoi(s.substr(at, n).c_str());
    };
    ObsTime t{num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2)};
    if (t.year < 1970 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > 31 || t.hour > 23 || t.minute > 59) {
        return std::nullopt;
    }
    return t;
}

// ---- Text ------------------------------------------------------------------

std::string Utf8(const std::u16string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The device's own code page 932, as the Shift-JIS site writes its page.
std::string ShiftJis(const std::u16string &s) {
    const int n = WideCharToMultiByte(932, 0, s.c_str(), int(s.size()), nullptr,
                                      0, nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(932, 0, s.c_str(), int(s.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::u16string Wide(const std::string &ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

std::u16string Num2(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return Wide(b);
}

// ---- Responses -------------------------------------------------------------

Response NotFound() {
    return Text(404, "text/html; charset=UTF-8",
                "<html><head><title>404 Not Found</title></head>"
                "<body><h1>Not Found</h1></body></html>\n");
}

// ---- Maps, drawn once per observation --------------------------------------

// Drawing goes through one lock: the platform's GDI serves one thread.
std::mutex g_mapLock;
std::map<std::string, std::shared_ptr<const std::string>> g_maps;
std::deque<std::string> g_mapOrder;
// About two observations of every map.
constexpr size_t kMapCacheSize = 160;

const char *ImageType(Format f) {
    switch (f) {
    case Format::Jpeg:
        return "image/jpeg";
    case Format::Png:
        return "image/png";
    case Format::Gif:
        return "image/gif";
    }
    return "application/octet-stream";
}

// Without `draw`, only the answer's status and type: the map is named, not
// drawn.
Response MapImage(int region, size_t area, Product product, const ObsTime &when,
                  bool draw = true) {
    const Site &site = Sites()[size_t(region)];
    if (!draw) {
        return {200, ImageType(site.format), nullptr};
    }
    const std::string key = std::to_string(region) + "/" +
                            std::to_string(area) + "/" +
                            std::to_string(int(product)) + "/" + Stamp(when);
    std::lock_guard<std::mutex> lock(g_mapLock);
    auto it = g_maps.find(key);
    if (it == g_maps.end()) {
        sites::MapSpec spec;
        spec.weatherSeed = region + 1;
        for (const Area &a : site.areas) {
            spec.stormAreas.push_back(a.box);
        }
        spec.area = site.areas[area].box;
        spec.areaName = site.areas[area].name;
        spec.product = product;
        spec.marks = site.marks;
        spec.ages = Ages(region, product);
        spec.width = site.width;
        spec.height = site.height;
        const sites::Picture pic = sites::DrawMap(spec, when);
        std::string bytes;
        switch (site.format) {
        case Format::Jpeg:
            bytes = sites::EncodeJpeg(pic);
            break;
        case Format::Png:
            bytes = sites::EncodePng(pic);
            break;
        case Format::Gif:
            bytes = sites::EncodeGif(pic, sites::MapColours());
            break;
        }
        if (bytes.empty()) {
            return Text(500, "text/plain", "cannot encode the map\n");
        }
        if (g_maps.size() >= kMapCacheSize) {
            g_maps.erase(g_mapOrder.front());
            g_mapOrder.pop_front();
        }
        it = g_maps
                 .emplace(key,
                          std::make_shared<const std::string>(std::move(bytes)))
                 .first;
        g_mapOrder.push_back(key);
    }
    return {200, ImageType(site.format), it->second};
}

// ---- The catalogue's requests ----------------------------------------------

std::string Narrow(const WCHAR *text) {
    std::string out;
    for (; text && *text; ++text) {
        out += *text < 0x80 ? char(*text) : '?';
    }
    return out;
}

// The page and image name the program builds for `region`, `product` and
// `area` on this root, at the current local time.
struct Built {
    std::string page, image;
};

Built Request(int region, int product, size_t area) {
    WCHAR page[URL_CHARS] = {}, image[URL_CHARS] = {};
    SYSTEMTIME now{};
    GetLocalTime(&now);
    BuildMapRequest(region, product, int(area), u"", &now, page, image);
    return {Narrow(page), Narrow(image)};
}

std::string PathOf(const std::string &target) {
    return target.substr(0, target.find('?'));
}

// The products a row offers (PRODUCT_RAIN to PRODUCT_BOTH), in button order.
std::vector<int> Offered(const REGIONROW *row) {
    std::vector<int> products;
    for (int id : row->buttons) {
        if (id) {
            products.push_back(id - ID_BTN_RAIN + PRODUCT_RAIN);
        }
    }
    return products;
}

// A name the page completes: the row's prefix, the page's time and middle,
// then the name built before the page.
std::string ComposedName(int region, size_t area, const std::string &time) {
    const REGIONROW *row = FindRegion(region);
    return Narrow(row->namePrefix) + time + Narrow(row->nameMiddle) +
           Request(region, PRODUCT_STRIKE, area).image;
}

// Region 1's images lie under the path the program looks for in its page.
std::string Region1Images() {
    return std::string(FindRegion(1)->pathStart) + "/kanto/";
}

std::string Region1Stem(size_t area) {
    char b[32];
    std::snprintf(b, sizeof b, "%02zu", area + 1);
    return b;
}

// ---- Pages -----------------------------------------------------------------

std::string Html(const std::u16string &title, const std::u16string &body,
                 const char *charset) {
    return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n"
           "<html lang=\"ja\">\n<head>\n"
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" +
           std::string(charset) + "\">\n<title>" + Utf8(title) +
           "</title>\n</head>\n<body>\n" + Utf8(body) + "</body>\n</html>\n";
}

const char16_t kNoImage[] =
    u"<p>指定された地域または種別の画像はありません。</p>\n";
const char16_t kNote[] =
    u"<p><small>Veldrun のサンプルサイトです。地図と観測は作りもので、"
    u"実際の観測ではありません。</small></p>\n";

// Region 1's page of `product` and the zero-based `area`: a page naming the
// map's image, or for an area or product it does not know a page without a
// map or a time (the site's own answer).
Response Region1Page(int product, int area) {
    const Site &site = Sites()[1];
    const std::u16string title = site.title;
    if (area < 0 || size_t(area) >= site.areas.size() || product < 1 ||
        product > 4) {
        return Text(200, "text/html; charset=UTF-8",
                    Html(title, u"<h2>" + title + u"</h2>\n" + kNoImage + kNote,
                         "UTF-8"));
    }
    const int type = product;
    static const char16_t *const kNames[] = {u"", u"降水強度", u"雷雲", u"落雷",
                                             u"雷雲・落雷"};
    const Area &a = site.areas[size_t(area)];
    const ObsTime t = LatestObservation();
    // The map's path comes before the time: the program looks for it only
    // in the part of the page before the time's end.
    const std::string path = Region1Images() + kProductDirs[type] + "/" +
                             Region1Stem(size_t(area)) + "_" + Stamp(t) +
                             ".png";
    const std::u16string heading =
        std::u16string(a.name) + u"　" + kNames[type];
    const std::u16string body =
        u"<h2>" + heading + u"</h2>\n<p><img src=\"" + Wide(path) +
        u"\" width=\"" + Wide(std::to_string(site.width)) + u"\" height=\"" +
        Wide(std::to_string(site.height)) + u"\" alt=\"" + heading +
        u"\"></p>\n<p>観測時刻：<font color=\"#0000FF\"><b>" +
        Wide(std::to_string(t.year)) + u"年" + Num2(t.month) + u"月" +
        Num2(t.day) + u"日 " + Num2(t.hour) + u"時" + Num2(t.minute) +
        u"分</b></font></p>\n" + kNote;
    return Text(200, "text/html; charset=UTF-8", Html(title, body, "UTF-8"));
}

// Region 1's images: PATH/kanto/PRODUCT/NN_YYYYMMDDHHMM.png, PATH where
// the program looks for the image's path in the page.
Response Region1Image(const std::string &path, bool draw) {
    const std::string prefix = Region1Images();
    if (path.rfind(prefix, 0) != 0) {
        return NotFound();
    }
    const std::string rest = path.substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        return NotFound();
    }
    const std::string dir = rest.substr(0, slash),
                      name = rest.substr(slash + 1);
    int type = 0;
    for (int i = 1; i <= 4; ++i) {
        if (dir == kProductDirs[i]) {
            type = i;
        }
    }
    const std::vector<Area> &areas = Sites()[1].areas;
    for (size_t i = 0; type && i < areas.size(); ++i) {
        const std::string head = Region1Stem(i) + "_";
        if (name.size() == head.size() + 12 + 4 && name.rfind(head, 0) == 0 &&
            name.substr(name.size() - 4) == ".png") {
            if (auto t = ParseStamp(name.substr(head.size(), 12))) {
                return MapImage(1, i, Product(type), *t, draw);
            }
        }
    }
    return NotFound();
}

// Region 2: the page whose script names the images by the time.
Response Region2Page() {
    const Site &site = Sites()[2];
    const std::string stamp = Stamp(LatestObservation());
    std::u16string list;
    for (size_t i = 0; i < site.areas.size(); ++i) {
        list += u"<li><a href=\"" + Wide(ComposedName(2, i, stamp)) + u"\">" +
                site.areas[i].name + u"</a></li>\n";
    }
    const std::u16string body =
        u"<script type=\"text/javascript\">\n<!--\nvar headDate\t= \"" +
        Wide(stamp) + u"\";\nvar areaCount\t= " +
        Wide(std::to_string(site.areas.size())) +
        u";\nfunction thunderImage(area) {\n"
        u"\treturn \"Thunder_\" + headDate + \"_1_\" + area + \".png\";\n}\n"
        u"//-->\n</script>\n<h2>" +
        site.title + u"</h2>\n<ul>\n" + list + u"</ul>\n" + kNote;
    return Text(200, "text/html; charset=UTF-8",
                Html(site.title, body, "UTF-8"));
}

// Region 4: the Shift-JIS page with the update time.
Response Region4Page() {
    const Site &site = Sites()[4];
    const ObsTime t = LatestObservation();
    char when[32];
    std::snprintf(when, sizeof when, "%04d/%02d/%02d %02d:%02d", t.year,
                  t.month, t.day, t.hour, t.minute);
    std::u16string images;
    for (size_t i = 0; i < site.areas.size(); ++i) {
        images += u"<A HREF=\"../" + Wide(PathOf(Request(4, 3, i).image)) +
                  u"\">" + site.areas[i].name + u"</A><BR>\n";
    }
    const std::u16string page =
        u"<HTML>\n<HEAD>\n<META HTTP-EQUIV=\"Content-Type\" "
        u"CONTENT=\"text/html; charset=Shift_JIS\">\n<TITLE>" +
        std::u16string(site.title) +
        u"</TITLE>\n</HEAD>\n<BODY BGCOLOR=\"#FFFFFF\">\n<CENTER>\n"
        u"<FONT SIZE=\"4\"><B>九州の落雷情報</B></FONT><BR>\n"
        u"<FONT SIZE=\"2\" COLOR=\"#000080\">データ更新時間：" +
        Wide(when) + u"</FONT><BR>\n<IMG SRC=\"../" +
        Wide(PathOf(Request(4, 3, 0).image)) +
        u"\" WIDTH=\"512\" HEIGHT=\"440\"><BR>\n" + images +
        u"</CENTER>\n<P><SMALL>Veldrun のサンプルサイトです。地図と観測は作りも"
        u"ので、実際の観測ではありません。</SMALL></P>\n</BODY>\n</HTML>\n";
    return Text(200, "text/html; charset=Shift_JIS", ShiftJis(page));
}

// Each site's own pages (the page's request gives the product and the
// zero-based area, -1 for a request of the page's path that no area and
// product of the row builds), and where the page gives the image's path,
// the images under it.
struct SitePages {
    int region;
    Response (*page)(int product, int area);
    Response (*images)(const std::string &path, bool draw);
};

const SitePages kSitePages[] = {
    {1, Region1Page, Region1Image},
    {2, [](int, int) { return Region2Page(); }, nullptr},
    {4, [](int, int) { return Region4Page(); }, nullptr},
};

const SitePages *PagesOf(int region) {
    for (const SitePages &p : kSitePages) {
        if (p.region == region) {
            return &p;
        }
    }
    return nullptr;
}

// The row's answer to NAME (the path without its leading "/") and QUERY, or
// nothing when the row publishes no such name. Every name comes from the
// row as the program builds it: a page by its path and query, an image by
// its path (any query: the program may add its time so that no cache
// answers), a name the page completes with the page's time.
std::optional<Response> RowAnswer(int region, const std::string &name,
                                  const std::string &query, bool draw) {
    const REGIONROW *row = FindRegion(region);
    const Site &site = Sites()[size_t(region)];
    const SitePages *pages = PagesOf(region);
    const std::string target = query.empty() ? name : name + "?" + query;
    bool pagePath = false;
    for (int product : Offered(row)) {
        for (size_t area = 0; area < site.areas.size(); ++area) {
            const Built b = Request(region, product, area);
            if (row->pageForm != PAGE_IS_IMAGE) {
                const bool withQuery = b.page.find('?') != std::string::npos;
                if (pages && (withQuery ? target : name) == b.page) {
                    return pages->page(product, int(area));
                }
                pagePath = pagePath || PathOf(b.page) == name;
            }
            if (row->imageForm == IMAGE_FROM_PAGE || b.image.empty()) {
                continue;
            }
            if (row->namePrefix) {
                const std::string head = Narrow(row->namePrefix),
                                  tail = Narrow(row->nameMiddle) + b.image;
                if (name.size() > head.size() + tail.size() &&
                    name.rfind(head, 0) == 0 &&
                    name.compare(name.size() - tail.size(), tail.size(),
                                 tail) == 0) {
                    const auto t = ParseStamp(name.substr(
                        head.size(), name.size() - head.size() - tail.size()));
                    if (t) {
                        return MapImage(region, area, Product(product), *t,
                                        draw);
                    }
                }
            } else if (PathOf(b.image) == name) {
                return MapImage(region, area, Product(product),
                                LatestObservation(), draw);
            }
        }
    }
    if (pagePath && pages) {
        return pages->page(0, -1);
    }
    if (pages && pages->images && row->pathStart &&
        ("/" + name).rfind(row->pathStart, 0) == 0) {
        return pages->images("/" + name, draw);
    }
    return std::nullopt;
}

// What a person sees who opens the root in a browser: the first page or
// image of every product of every row.
Response IndexPage() {
    std::string links;
    for (int region = 0; region < RegionCount(); ++region) {
        if (size_t(region) >= Sites().size()) {
            continue;
        }
        for (int product : Offered(FindRegion(region))) {
            const std::string href = Request(region, product, 0).page;
            links += "<li><a href=\"" + href + "\">" + href + "</a></li>\n";
        }
    }
    return Text(200, "text/html; charset=UTF-8",
                Html(u"Veldrun サンプルサイト",
                     u"<h1>Veldrun サンプルサイト</h1>\n<ul>\n" +
                         std::u16string(links.begin(), links.end()) +
                         u"</ul>\n" + kNote,
                     "UTF-8"));
}

} // namespace

Response Text(int status, std::string type, std::string body) {
    return {status, std::move(type),
            std::make_shared<const std::string>(std::move(body))};
}

Response Route(const std::string &target, bool drawMaps) {
    const size_t q = target.find('?');
    std::string path;
    for (char c : target.substr(0, q)) {
        if (c != '/' || path.empty() || path.back() != '/') {
            path += c;
        }
    }
    const std::string query =
        q == std::string::npos ? std::string() : target.substr(q + 1);
    if (path.empty() || path[0] != '/') {
        return NotFound();
    }
    if (path == "/") {
        return IndexPage();
    }
    const std::string name = path.substr(1);
    for (int region = 0; region < RegionCount(); ++region) {
        if (size_t(region) < Sites().size()) {
            if (std::optional<Response> r =
                    RowAnswer(region, name, query, drawMaps)) {
                return *r;
            }
        }
    }
    return NotFound();
}

bool SiteFacts(int region, size_t *areas, const char **imageType, int *width,
               int *height) {
    if (region < 0 || size_t(region) >= Sites().size()) {
        return false;
    }
    const Site &site = Sites()[size_t(region)];
    *areas = site.areas.size();
    *imageType = ImageType(site.format);
    *width = site.width;
    *height = site.height;
    return true;
}

void ForgetMaps() {
    std::lock_guard<std::mutex> lock(g_mapLock);
    g_maps.clear();
    g_mapOrder.clear();
}

} // namespace sites
