// The sample sites: one small HTTP server on 127.0.0.1 that publishes what
// the five regions' sites publish, in their formats and under their names,
// all from one root. A veldrun.ini whose [URL] url is this server's root
// makes every region, area and product of the program show a map.
//
//   sample_sites [PORT]     PORT 0 or none: any free port
//
// The first line on stdout is "sample sites on http://127.0.0.1:PORT/".
// Each request is logged on one line to stderr ("GET /path?query 200
// 12345": method, target as sent, status, body bytes), the target cut to
// 256 bytes, until the log holds 2 MiB: one line then says so and later
// requests go unlogged. SIGINT or SIGTERM stops it.
//
// Pages carry the current local time (VELDRUN_CLOCK fixes it, as for the
// program); observations come every five minutes. The maps are drawn with
// the platform's own GDI when first asked for and kept for their five
// minutes.
#include "encode.h"
#include "maps.h"

#include <windows.h>

#include "internal/gdi_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using sites::AgeClass;
using sites::Box;
using sites::Marks;
using sites::ObsTime;
using sites::Product;

// ---- The sites' catalogue --------------------------------------------------

enum class Format { Jpeg, Png, Gif };

struct Area {
    const char *file;     // the published name's stem, where it has one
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

// The five sites, by region.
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

// Every site's areas, in the order each site lists them.
struct AreaRow {
    int region;
    Area area;
};

const AreaRow kAreas[] = {
    // Region 0: one strike map per area, named after the area.
    {0, {"tohoku-zen", u"東北全域", {138.5, 36.8, 142.2, 41.6}}},
    {0, {"aomori", u"青森県", {139.5, 40.1, 141.8, 41.6}}},
    {0, {"iwate", u"岩手県", {140.5, 38.7, 142.2, 40.5}}},
    {0, {"akita", u"秋田県", {139.5, 38.8, 141.0, 40.6}}},
    {0, {"miyagi", u"宮城県", {140.2, 37.7, 141.8, 39.1}}},
    {0, {"yamagata", u"山形県", {139.4, 37.6, 140.8, 39.2}}},
    {0, {"fukushima", u"福島県", {139.1, 36.7, 141.2, 38.0}}},
    {0, {"niigata", u"新潟県", {137.6, 36.7, 140.0, 38.6}}},
    // Region 1: a page per area and product names the image.
    {1, {"01", u"関東全域", {138.3, 34.8, 141.0, 37.2}}},
    {1, {"02", u"東京都", {138.9, 35.4, 140.0, 35.95}}},
    {1, {"03", u"神奈川県", {138.9, 35.1, 139.85, 35.7}}},
    {1, {"04", u"千葉県", {139.7, 34.85, 140.9, 36.1}}},
    {1, {"05", u"埼玉県", {138.7, 35.7, 139.9, 36.3}}},
    {1, {"06", u"茨城県", {139.6, 35.7, 140.9, 36.97}}},
    {1, {"07", u"栃木県", {139.3, 36.2, 140.3, 37.15}}},
    {1, {"08", u"群馬県", {138.4, 35.98, 139.7, 37.06}}},
    {1, {"09", u"山梨県", {138.2, 35.15, 139.2, 35.98}}},
    // Region 2: one page gives the time; images by time and area.
    {2, {"0", u"中部全域", {135.8, 34.3, 139.5, 37.6}}},
    {2, {"1", u"愛知県", {136.6, 34.55, 137.85, 35.45}}},
    {2, {"2", u"岐阜県", {136.25, 35.1, 137.7, 36.5}}},
    {2, {"3", u"三重県", {135.8, 33.7, 136.95, 35.3}}},
    {2, {"4", u"静岡県", {137.45, 34.55, 139.2, 35.7}}},
    {2, {"5", u"長野県", {137.3, 35.2, 138.75, 37.05}}},
    // Region 3: one area, a cloud image and a strike image.
    {3, {"", u"中国地方全域", {130.7, 33.6, 134.6, 35.8}}},
    // Region 4: a Shift-JIS page gives the time; images by area.
    {4, {"all_new", u"九州全域", {129.4, 30.9, 132.2, 34.0}}},
    {4, {"f_o_new", u"福岡・大分", {129.9, 32.9, 132.1, 34.0}}},
    {4, {"n_s_new", u"長崎・佐賀", {129.4, 32.5, 130.6, 33.6}}},
    {4, {"k_m_new", u"熊本・宮崎", {129.9, 31.7, 131.9, 33.2}}},
    {4, {"kago_new", u"鹿児島", {129.9, 30.9, 131.4, 32.2}}},
};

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

struct Response {
    int status = 200;
    std::string type;
    std::shared_ptr<const std::string> body;
};

Response Text(int status, std::string type, std::string body) {
    return {status, std::move(type),
            std::make_shared<const std::string>(std::move(body))};
}

Response NotFound() {
    return Text(404, "text/html; charset=UTF-8",
                "<html><head><title>404 Not Found</title></head>"
                "<body><h1>Not Found</h1></body></html>\n");
}

const char *Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Error";
    }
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

Response MapImage(int region, size_t area, Product product,
                  const ObsTime &when) {
    const Site &site = Sites()[size_t(region)];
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

// Region 1: cgi-bin/image.cgi?area=N&type=T, N from 1, T the product.
Response Region1Page(const std::string &query) {
    int area = -1, type = -1;
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string pair = query.substr(at, end - at);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos) {
            const std::string k = pair.substr(0, eq), v = pair.substr(eq + 1);
            const bool digits = !v.empty() && v.size() <= 3 &&
                                std::all_of(v.begin(), v.end(), [](char c) {
                                    return c >= '0' && c <= '9';
                                });
            if (digits && k == "area") {
                area = std::atoi(v.c_str());
            } else if (digits && k == "type") {
                type = std::atoi(v.c_str());
            }
        }
        at = end + 1;
    }
    const Site &site = Sites()[1];
    const std::u16string title = site.title;
    if (area < 1 || size_t(area) > site.areas.size() || type < 1 || type > 4) {
        // The site's own answer to a request it does not know: a page
        // without a map or a time.
        return Text(200, "text/html; charset=UTF-8",
                    Html(title, u"<h2>" + title + u"</h2>\n" + kNoImage + kNote,
                         "UTF-8"));
    }
    static const char16_t *const kNames[] = {u"", u"降水強度", u"雷雲", u"落雷",
                                             u"雷雲・落雷"};
    const Area &a = site.areas[size_t(area - 1)];
    const ObsTime t = LatestObservation();
    // The map's path comes before the time: the program looks for it only
    // in the part of the page before the time's end.
    const std::string path = std::string("/wdata/kanto/") + kProductDirs[type] +
                             "/" + a.file + "_" + Stamp(t) + ".png";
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

// Region 1's images: /wdata/kanto/PRODUCT/NN_YYYYMMDDHHMM.png
Response Region1Image(const std::string &path) {
    const std::string prefix = "/wdata/kanto/";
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
        const std::string head = std::string(areas[i].file) + "_";
        if (name.size() == head.size() + 12 + 4 && name.rfind(head, 0) == 0 &&
            name.substr(name.size() - 4) == ".png") {
            if (auto t = ParseStamp(name.substr(head.size(), 12))) {
                return MapImage(1, i, Product(type), *t);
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
    for (const Area &a : site.areas) {
        list += u"<li><a href=\"Thunder_" + Wide(stamp) + u"_1_" +
                Wide(a.file) + u".png\">" + a.name + u"</a></li>\n";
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

// Region 2's images: Thunder_YYYYMMDDHHMM_1_N.png
Response Region2Image(const std::string &name) {
    const std::string head = "Thunder_";
    const std::vector<Area> &areas = Sites()[2].areas;
    if (name.rfind(head, 0) != 0 || name.size() < head.size() + 12 + 3) {
        return NotFound();
    }
    const auto t = ParseStamp(name.substr(head.size(), 12));
    const std::string tail = name.substr(head.size() + 12);
    for (size_t i = 0; t && i < areas.size(); ++i) {
        if (tail == std::string("_1_") + areas[i].file + ".png") {
            return MapImage(2, i, Product::Strike, *t);
        }
    }
    return NotFound();
}

// Region 4: the Shift-JIS page with the update time.
Response Region4Page() {
    const Site &site = Sites()[4];
    const ObsTime t = LatestObservation();
    char when[32];
    std::snprintf(when, sizeof when, "%04d/%02d/%02d %02d:%02d", t.year,
                  t.month, t.day, t.hour, t.minute);
    std::u16string images;
    for (const Area &a : site.areas) {
        images += u"<A HREF=\"../rai_image/" + Wide(a.file) + u".jpg\">" +
                  a.name + u"</A><BR>\n";
    }
    const std::u16string page =
        u"<HTML>\n<HEAD>\n<META HTTP-EQUIV=\"Content-Type\" "
        u"CONTENT=\"text/html; charset=Shift_JIS\">\n<TITLE>" +
        std::u16string(site.title) +
        u"</TITLE>\n</HEAD>\n<BODY BGCOLOR=\"#FFFFFF\">\n<CENTER>\n"
        u"<FONT SIZE=\"4\"><B>九州の落雷情報</B></FONT><BR>\n"
        u"<FONT SIZE=\"2\" COLOR=\"#000080\">データ更新時間：" +
        Wide(when) +
        u"</FONT><BR>\n<IMG SRC=\"../rai_image/all_new.jpg\" "
        u"WIDTH=\"512\" HEIGHT=\"440\"><BR>\n" +
        images +
        u"</CENTER>\n<P><SMALL>Veldrun のサンプルサイトです。地図と観測は作りも"
        u"ので、実際の観測ではありません。</SMALL></P>\n</BODY>\n</HTML>\n";
    return Text(200, "text/html; charset=Shift_JIS", ShiftJis(page));
}

// What a person sees who opens the root in a browser.
Response IndexPage() {
    const ObsTime t = LatestObservation();
    const std::string stamp = Stamp(t);
    std::string links;
    auto link = [&](const std::string &href) {
        links += "<li><a href=\"" + href + "\">" + href + "</a></li>\n";
    };
    for (const Area &a : Sites()[0].areas) {
        link(std::string(a.file) + ".jpg");
    }
    link("cgi-bin/image.cgi?area=1&type=1");
    link("wdThunderOUT_N0.html");
    link("Thunder_" + stamp + "_1_0.png");
    link("C_JKYO00.gif");
    link("JKYU00.gif");
    link("all/main.cgi");
    link("rai_image/all_new.jpg?" + stamp + "00");
    return Text(200, "text/html; charset=UTF-8",
                Html(u"Veldrun サンプルサイト",
                     u"<h1>Veldrun サンプルサイト</h1>\n<ul>\n" +
                         std::u16string(links.begin(), links.end()) +
                         u"</ul>\n" + kNote,
                     "UTF-8"));
}

// The published names, in the order they are tried: a name in full, or a
// name's start whose handler reads the rest.
struct RouteRow {
    const char *name; // the path without its leading "/"
    bool prefix;
    Response (*serve)(const std::string &name, const std::string &query);
};

const RouteRow kRoutes[] = {
    {"cgi-bin/image.cgi", false,
     [](const std::string &, const std::string &query) {
         return Region1Page(query);
     }},
    {"wdata/", true,
     [](const std::string &name, const std::string &) {
         return Region1Image("/" + name);
     }},
    {"wdThunderOUT_N0.html", false,
     [](const std::string &, const std::string &) { return Region2Page(); }},
    {"Thunder_", true,
     [](const std::string &name, const std::string &) {
         return Region2Image(name);
     }},
    // Region 3: one image per product.
    {"C_JKYO00.gif", false,
     [](const std::string &, const std::string &) {
         return MapImage(3, 0, Product::Cloud, LatestObservation());
     }},
    {"JKYU00.gif", false,
     [](const std::string &, const std::string &) {
         return MapImage(3, 0, Product::Strike, LatestObservation());
     }},
    {"all/main.cgi", false,
     [](const std::string &, const std::string &) { return Region4Page(); }},
};

// The sites whose strike maps are named after the area: DIR + AREA + ".jpg"
// (region 4 with any query: the program adds its time so that no cache
// answers).
struct AreaImages {
    int region;
    const char *dir;
};

const AreaImages kAreaImages[] = {{0, ""}, {4, "rai_image/"}};

Response Route(const std::string &path, const std::string &query) {
    if (path == "/") {
        return IndexPage();
    }
    const std::string name = path.substr(1);
    for (const AreaImages &site : kAreaImages) {
        const std::vector<Area> &areas = Sites()[size_t(site.region)].areas;
        for (size_t i = 0; i < areas.size(); ++i) {
            if (name == site.dir + std::string(areas[i].file) + ".jpg") {
                return MapImage(site.region, i, Product::Strike,
                                LatestObservation());
            }
        }
    }
    for (const RouteRow &r : kRoutes) {
        if (r.prefix ? name.rfind(r.name, 0) == 0 : name == r.name) {
            return r.serve(name, query);
        }
    }
    return NotFound();
}

// ---- HTTP ------------------------------------------------------------------

constexpr size_t kMaxRequest = 8192;
constexpr int kRequestTimeoutMs = 5000;
constexpr int kSendTimeoutMs = 10000;
constexpr int kWorkers = 4;
constexpr size_t kMaxQueued = 32;

// The log is bounded whoever asks: each target at most kLogTarget bytes as
// logged, and the whole log at most kLogCap, after which one line says so
// and nothing more is written. Bytes that are not printable ASCII are
// written as \xNN, so that the log never carries a terminal's controls.
constexpr size_t kLogTarget = 256;
constexpr size_t kLogCap = 2 << 20;

std::mutex g_logLock;
size_t g_logged = 0;
bool g_logFull = false;

std::string Printable(const std::string &text, size_t limit) {
    std::string out;
    for (unsigned char c : text) {
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        if (c > ' ' && c < 0x7f && c != '\\') {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

void Log(const std::string &method, const std::string &target, int status,
         size_t bytes) {
    const std::string line =
        Printable(method, 16) + " " + Printable(target, kLogTarget) + " " +
        std::to_string(status) + " " + std::to_string(bytes) + "\n";
    std::lock_guard<std::mutex> lock(g_logLock);
    if (g_logFull) {
        return;
    }
    if (g_logged + line.size() > kLogCap) {
        g_logFull = true;
        std::fprintf(stderr,
                     "sample_sites: the log has reached its cap of %zu MiB; "
                     "later requests are not logged\n",
                     kLogCap >> 20);
    } else {
        std::fputs(line.c_str(), stderr);
        g_logged += line.size();
    }
    std::fflush(stderr);
}

// Waits until `fd` is ready for `events`, the deadline passes or the server
// stops (`stopFd` readable). True when ready.
bool Wait(int fd, short events, int stopFd,
          std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return false;
        }
        pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int n = poll(fds, 2, int(std::min<long long>(left, 1000)));
        if (n < 0 && errno != EINTR) {
            return false;
        }
        if (n > 0) {
            if (fds[1].revents) {
                return false;
            }
            return fds[0].revents != 0;
        }
    }
}

bool SendAll(int fd, const char *data, size_t size, int stopFd) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kSendTimeoutMs);
    while (size > 0) {
        if (!Wait(fd, POLLOUT, stopFd, deadline)) {
            return false;
        }
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

void Respond(int fd, int stopFd, const std::string &method, const Response &r) {
    const size_t length = r.body ? r.body->size() : 0;
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                       Reason(r.status) +
                       "\r\nServer: veldrun-sample-sites\r\n";
    if (!r.type.empty()) {
        head += "Content-Type: " + r.type + "\r\n";
    }
    if (r.status == 405) {
        head += "Allow: GET, HEAD\r\n";
    }
    head += "Content-Length: " + std::to_string(length) +
            "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    if (!SendAll(fd, head.data(), head.size(), stopFd)) {
        return;
    }
    if (method != "HEAD" && length > 0) {
        SendAll(fd, r.body->data(), length, stopFd);
    }
}

// Collapses runs of slashes: the program joins a base URL ending in "/" and
// region 1's path beginning with "/" into "//wdata/...".
std::string Normalise(const std::string &path) {
    std::string out;
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') {
            continue;
        }
        out += c;
    }
    return out;
}

// After refusing a request that is still arriving: read and drop the rest
// for a while, so that closing does not reset the connection before the
// client has read the answer.
void Drain(int fd, int stopFd) {
    shutdown(fd, SHUT_WR);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    char sink[4096];
    for (size_t total = 0; total < 256 * 1024;) {
        if (!Wait(fd, POLLIN, stopFd, deadline)) {
            return;
        }
        const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        total += size_t(n);
    }
}

// One connection: one request, one response, then closed.
void Serve(int fd, int stopFd) {
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kRequestTimeoutMs);
    char chunk[2048];
    // The request line and headers end at the first empty line; all of it
    // must come within 8 KiB (the body of a GET is never read).
    for (;;) {
        const size_t end =
            std::min(request.find("\r\n\r\n"), request.find("\n\n"));
        if (end != std::string::npos && end <= kMaxRequest) {
            break;
        }
        if (request.size() > kMaxRequest) {
            Log("-", "(request larger than 8 KiB)", 431, 0);
            Respond(fd, stopFd, "GET",
                    Text(431, "text/plain", "request too large\n"));
            Drain(fd, stopFd);
            return;
        }
        if (!Wait(fd, POLLIN, stopFd, deadline)) {
            return; // silent or stopped: nothing to answer
        }
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 &&
            (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return; // closed before a whole request (a bare connect)
        }
        request.append(chunk, size_t(n));
    }

    const std::string line = request.substr(0, request.find_first_of("\r\n"));
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || line.compare(sp2 + 1, 5, "HTTP/") != 0) {
        Log("-", "(malformed request)", 400, 0);
        Respond(fd, stopFd, "GET", Text(400, "text/plain", "bad request\n"));
        return;
    }
    const std::string method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    Response r;
    if (method != "GET" && method != "HEAD") {
        r = Text(405, "text/plain", "only GET and HEAD\n");
    } else if (target.empty() || target[0] != '/') {
        r = Text(400, "text/plain", "bad request\n");
    } else {
        const size_t q = target.find('?');
        const std::string path = Normalise(target.substr(0, q));
        const std::string query =
            q == std::string::npos ? std::string() : target.substr(q + 1);
        r = Route(path, query);
    }
    Log(method, target, r.status,
        method == "HEAD" || !r.body ? 0 : r.body->size());
    Respond(fd, stopFd, method, r);
}

struct Queue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<int> fds;
    bool stopping = false;
};

void Worker(Queue &queue, int stopFd) {
    for (;;) {
        int fd = -1;
        {
            std::unique_lock<std::mutex> lock(queue.lock);
            queue.ready.wait(
                lock, [&] { return queue.stopping || !queue.fds.empty(); });
            if (queue.stopping) {
                return;
            }
            fd = queue.fds.front();
            queue.fds.pop_front();
        }
        Serve(fd, stopFd);
        close(fd);
    }
}

int Fail(const char *what) {
    std::fprintf(stderr, "sample_sites: %s: %s\n", what, std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    long port = 0;
    if (argc > 2 || (argc == 2 && (std::strlen(argv[1]) > 5 ||
                                   std::strspn(argv[1], "0123456789") !=
                                       std::strlen(argv[1]) ||
                                   !argv[1][0]))) {
        std::fprintf(
            stderr, "usage: sample_sites [PORT]  (0 or none: any free port)\n");
        return 2;
    }
    if (argc == 2) {
        port = std::strtol(argv[1], nullptr, 10);
    }
    if (port > 65535) {
        std::fprintf(stderr, "sample_sites: port %ld is out of range\n", port);
        return 2;
    }

    // A background job of a script starts with SIGINT ignored; the server
    // must still stop on it, so both signals come in through a descriptor.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    const int signalFd = signalfd(-1, &mask, SFD_CLOEXEC);
    const int stopFd = eventfd(0, EFD_CLOEXEC);
    if (signalFd < 0 || stopFd < 0) {
        return Fail("signals");
    }

    const int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        return Fail("socket");
    }
    const int on = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never other machines
    if (bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        return Fail("bind");
    }
    if (listen(listenFd, 16) < 0) {
        return Fail("listen");
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
    std::printf("sample sites on http://127.0.0.1:%d/\n",
                int(ntohs(addr.sin_port)));
    std::fflush(stdout);

    Queue queue;
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back(Worker, std::ref(queue), stopFd);
    }

    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents) {
            break;
        }
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: the pending connection stays pending,
                // so wait a little rather than spin on it.
                if (errno == EMFILE || errno == ENFILE) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                continue;
            }
            std::lock_guard<std::mutex> lock(queue.lock);
            if (queue.fds.size() >= kMaxQueued) {
                close(fd); // overloaded: the client sees the connection close
                continue;
            }
            queue.fds.push_back(fd);
            queue.ready.notify_one();
        }
    }

    // Stop: wake every wait, let each worker finish its connection's turn.
    const uint64_t one = 1;
    if (write(stopFd, &one, sizeof one) < 0) {
        std::perror("sample_sites: stop");
    }
    {
        std::lock_guard<std::mutex> lock(queue.lock);
        queue.stopping = true;
    }
    queue.ready.notify_all();
    for (std::thread &t : workers) {
        t.join();
    }
    for (int fd : queue.fds) {
        close(fd);
    }
    close(listenFd);
    close(stopFd);
    close(signalFd);
    {
        std::lock_guard<std::mutex> lock(g_mapLock);
        g_maps.clear();
    }
    vd::gdi::Shutdown();
    return 0;
}
