// The fetch of the real program on the headless backend against an HTTP
// server on 127.0.0.1: the page and image each region asks for, the time
// text taken, the status texts in their order, the saved file, and the
// faults that must end on the area screen with the right message or none.
//
// The texts drawn on the screen are recorded, and the window DCs counted,
// by wrapping the platform's ExtTextOutW, GetDC and ReleaseDC at link time
// (see tests/CMakeLists.txt); the program itself is unchanged.
#include "program_harness.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app.h"
#include "catalogue.h"
#include "fetch.h"
#include "internal/gdi_bridge.h"
#include "loopback_server.h"
#include "tls_site.h"
#include "view.h"

using namespace vdtest;

namespace {

struct Drawn {
    int x, y;
    std::u16string text;
};

std::vector<Drawn> &Drawings() {
    static std::vector<Drawn> d;
    return d;
}

} // namespace

// Every text drawn onto the screen is recorded with its position, then
// drawn.
extern "C" BOOL __real__Z11ExtTextOutWP5HDC__iijPK7tagRECTPKDsjPKi(
    HDC dc, int x, int y, UINT options, const RECT *rect, LPCWSTR text,
    UINT count, const int *dx);
extern "C" BOOL __wrap__Z11ExtTextOutWP5HDC__iijPK7tagRECTPKDsjPKi(
    HDC dc, int x, int y, UINT options, const RECT *rect, LPCWSTR text,
    UINT count, const int *dx) {
    if (text && vd::gdi::IsSurfaceDC(dc))
        Drawings().push_back({x, y, std::u16string(text, count)});
    return __real__Z11ExtTextOutWP5HDC__iijPK7tagRECTPKDsjPKi(
        dc, x, y, options, rect, text, count, dx);
}

// Window DCs taken and not yet given back: GDI does not count them among
// its objects.
namespace {
int &OpenWindowDCs() {
    static int n = 0;
    return n;
}
} // namespace

extern "C" HDC __real__Z5GetDCP6HWND__(HWND window);
extern "C" HDC __wrap__Z5GetDCP6HWND__(HWND window) {
    HDC dc = __real__Z5GetDCP6HWND__(window);
    if (dc)
        ++OpenWindowDCs();
    return dc;
}
extern "C" int __real__Z9ReleaseDCP6HWND__P5HDC__(HWND window, HDC dc);
extern "C" int __wrap__Z9ReleaseDCP6HWND__P5HDC__(HWND window, HDC dc) {
    int released = __real__Z9ReleaseDCP6HWND__P5HDC__(window, dc);
    if (released)
        --OpenWindowDCs();
    return released;
}

namespace {

const std::u16string kConnecting = u"接続中" + std::u16string(37, u' ');
const std::u16string kShowing = u"画像表示中" + std::u16string(30, u' ');
const std::u16string kDialUpFailed = u"ダイアルアップに失敗しました。";
const std::u16string kOpenUrlError = u"InternetOpenUrlError";
const std::string kAgent = "veldrun browser 1.0";

std::u16string Wide(const std::string &ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// The settings file of these tests: the test region list, enough areas to
// reach the indexes beyond each site's list, and the base URL of the test's
// server.
std::string FetchIni(const std::string &url) {
    return RegionsIni({u"0=東北全域\n1=青森\n2=岩手\n3=秋田\n4=宮城\n5=山形\n"
                       u"6=福島\n7=新潟\n8=佐渡\n",
                       u"0=関東一円\n1=東京\n", u"0=中部全域\n1=愛知\n",
                       u"0=近畿\n",
                       u"0=九州全域\n1=福岡・大分\n2=長崎・佐賀\n"
                       u"3=熊本・宮崎\n4=鹿児島\n5=離島\n"}) +
           "[URL]\nurl=" + url + "\n";
}

void WriteIni(const Program &p, const std::string &url) {
    std::ofstream(p.Dir() + "/veldrun.ini", std::ios::binary) << FetchIni(url);
}

// Region and area as the user picks them, from whichever screen is shown.
void Choose(int region, int area) {
    while (g_screenState != SCREEN_REGIONS)
        Command(IDM_BACK);
    SendMessageW(Item(ID_LIST), LB_SETCURSEL, region, 0);
    SelectRegion(Main());
    SendMessageW(Item(ID_LIST), LB_SETCURSEL, area, 0);
}

// The status line's texts drawn since `from`.
std::vector<std::u16string> StatusTexts(size_t from) {
    const int y = StatusLineTop();
    std::vector<std::u16string> out;
    for (size_t i = from; i < Drawings().size(); ++i)
        if (Drawings()[i].x == 1 && Drawings()[i].y == y)
            out.push_back(Drawings()[i].text);
    return out;
}

struct Outcome {
    bool box = false;
    std::u16string caption;
    std::vector<std::u16string> boxTexts; // drawn while the box was up
    bool waitCursorInBox = false;
    int screen = -1;
    bool listVisible = false;
    bool buttonEnabled = false;
    bool focusOnMain = false;
    bool arrowCursor = false;
    int liveBefore = 0;
    int liveAfter = 0;
    int dcsBefore = 0;
    int dcsAfter = 0;
    std::vector<std::u16string> status;
    bool HasBoxText(const std::u16string &t) const {
        for (const std::u16string &s : boxTexts)
            if (s == t)
                return true;
        return false;
    }
};

// Presses the product button and plays the user's part of a message box if
// one opens (OK). `check` runs in a later step with what happened.
void PressThen(int product, std::function<void(const Outcome &)> check) {
    auto o = std::make_shared<Outcome>();
    const size_t mark = Drawings().size();
    hl::Then([o, mark] {
        HWND box = GetActiveWindow();
        if (!box || box == Main())
            return;
        o->box = true;
        WCHAR title[64] = {};
        GetWindowTextW(box, title, 64);
        o->caption = title;
        for (size_t i = mark; i < Drawings().size(); ++i)
            o->boxTexts.push_back(Drawings()[i].text);
        o->waitCursorInBox = GetCursor() == LoadCursorW(nullptr, IDC_WAIT);
        SendMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
    });
    // The legend is loaded before the fetch and stays; load it now so that
    // the count of live objects shows only what the fetch leaves behind.
    const REGIONROW *row = FindRegion(g_regionIndex);
    if (row && row->legendItem)
        LoadLegend(product);
    o->liveBefore = vd::gdi::LiveObjectCount();
    o->dcsBefore = OpenWindowDCs();
    const int button = ID_BTN_RAIN + product - 1;
    Command(button);
    o->liveAfter = vd::gdi::LiveObjectCount();
    o->dcsAfter = OpenWindowDCs();
    o->screen = g_screenState;
    o->listVisible = IsWindowVisible(Item(ID_LIST));
    o->buttonEnabled = IsWindowEnabled(Item(button));
    o->focusOnMain = GetFocus() == Main();
    o->arrowCursor = GetCursor() == LoadCursorW(nullptr, IDC_ARROW);
    o->status = StatusTexts(mark);
    hl::Then([o, check] { check(*o); });
}

std::vector<std::string> Targets(const LoopbackServer &server) {
    std::vector<std::string> out;
    for (const Request &r : server.Requests())
        out.push_back(r.target);
    return out;
}

std::string WeatherFile(const Program &p) {
    return p.Dir() + "/weather.gif";
}

// ---- Each region's requests ------------------------------------------------

const std::string kFont = "<font color=\"#0000FF\"><b>";
const std::string kMarker4 = "\x83\x66\x81\x5B\x83\x5E\x8D\x58"
                             "\x90\x56\x8E\x9E\x8A\xD4\x81\x46";

struct SiteRow {
    const char *what;
    int region, area, product;
    bool choose; // pick the region anew (which clears the time text)
    std::vector<std::pair<std::string, std::string>> routes; // target, body
    std::vector<std::string> requested;
    std::u16string time;
};

std::vector<SiteRow> SiteRows() {
    const std::string page1 =
        Utf8(u"<html><td><img src=\"/wdata/rain/0701_1200.gif\" width=480>"
             u"観測時刻 ") +
        kFont + Utf8(u"2026年07月01日 12時00分") + "</b></td></html>";
    const std::string page4 =
        "<td><FONT size=2>" + kMarker4 + "2026/07/01 12:00:00 JST</FONT></td>";
    const std::string late = kFont + "12:00</b><img src=\"/wdata/late.gif\">";
    const std::string q1 = "/cgi-bin/image.cgi?area=1&type=";
    const std::string now = "?20260701120000";
    // The image each row asks for comes last; it is served as a picture.
    // clang-format off
    return {
        {"region 0, first area", 0, 0, 3, true, {},
         {"/tohoku-zen.jpg"}, u""},
        {"region 0, last area", 0, 7, 3, true, {},
         {"/niigata.jpg"}, u""},
        {"region 0, an area beyond the site's eight", 0, 8, 3, true, {},
         {"/"}, u""},
        {"region 1, rain in the first area", 1, 0, 1, true,
         {{q1 + "1", page1}},
         {q1 + "1", "//wdata/rain/0701_1200.gif"}, u"2026年07月01日 12時00分"},
        {"region 1, both in the second area", 1, 1, 4, true,
         {{"/cgi-bin/image.cgi?area=2&type=4", page1}},
         {"/cgi-bin/image.cgi?area=2&type=4", "//wdata/rain/0701_1200.gif"},
         u"2026年07月01日 12時00分"},
        {"region 1, no area selected", 1, -1, 2, true,
         {{"/cgi-bin/image.cgi?area=0&type=2", page1}},
         {"/cgi-bin/image.cgi?area=0&type=2", "//wdata/rain/0701_1200.gif"},
         u"2026年07月01日 12時00分"},
        {"region 1, \"/wdata\" only after the time text", 1, 0, 3, true,
         {{q1 + "3", late}},
         {q1 + "3", "/"}, u"12:00"},
        {"region 1, an empty page keeps the time", 1, 0, 3, false,
         {{q1 + "3", ""}},
         {q1 + "3", "/"}, u"12:00"},
        {"region 2, the page's time in the name", 2, 1, 3, true,
         {{"/wdThunderOUT_N0.html", "var headDate\t= \"202607011200\";\n"}},
         {"/wdThunderOUT_N0.html", "/Thunder_202607011200_1_1.png"}, u""},
        {"region 2 without headDate", 2, 0, 3, true,
         {{"/wdThunderOUT_N0.html", "<html></html>"}},
         {"/wdThunderOUT_N0.html", "/Thunder__1_0.png"}, u""},
        {"region 3, thunderclouds", 3, 0, 2, true, {},
         {"/C_JKYO00.gif"}, u""},
        {"region 3, strikes", 3, 1, 3, true, {},
         {"/JKYU00.gif"}, u""},
        {"region 4, first area", 4, 0, 3, true,
         {{"/all/main.cgi", page4}},
         {"/all/main.cgi", "/rai_image/all_new.jpg" + now},
         u"2026/07/01 12:00:00 JST"},
        {"region 4, a shorter time replaces a longer one", 4, 4, 3, false,
         {{"/all/main.cgi", kMarker4 + "1:00</FONT>"}},
         {"/all/main.cgi", "/rai_image/kago_new.jpg" + now}, u"1:00"},
        {"region 4, a lower-case closing tag keeps the time", 4, 1, 3, false,
         {{"/all/main.cgi", kMarker4 + "2:00</font>"}},
         {"/all/main.cgi", "/rai_image/f_o_new.jpg" + now}, u"1:00"},
        {"region 4, an area beyond the site's five", 4, 5, 3, true,
         {{"/all/main.cgi", page4}},
         {"/all/main.cgi", "/"}, u"2026/07/01 12:00:00 JST"},
    };
    // clang-format on
}

// The map images served: real GIFs of known sizes (the legend pictures).
struct Gif {
    std::string bytes;
    int width = 0, height = 0;
};

Gif LegendGif(size_t i) {
    static const char *const names[] = {"han_ame.gif",  "han_chubu.gif",
                                        "han_kumo.gif", "han_kyusyu.gif",
                                        "han_rai.gif",  "han_rairai.gif"};
    Gif g;
    g.bytes =
        ReadFile(std::string(VD_SOURCE_DIR "/view/legends/") + names[i % 6]);
    if (g.bytes.size() >= 10) {
        auto byte = [&](size_t k) {
            return static_cast<unsigned char>(g.bytes[k]);
        };
        g.width = byte(6) | byte(7) << 8;
        g.height = byte(8) | byte(9) << 8;
    }
    return g;
}

void RunSiteRows(const Program *p, LoopbackServer *server,
                 std::shared_ptr<std::vector<SiteRow>> rows, size_t i) {
    if (i == rows->size()) {
        Exit();
        return;
    }
    const SiteRow &r = (*rows)[i];
    for (const auto &[target, body] : r.routes)
        server->Route(target, Response::Ok(body));
    // The image is a picture whose size the map must show.
    const Gif gif = LegendGif(i);
    ASSERT_GT(gif.width, 0);
    server->Route(r.requested.back(), Response::Ok(gif.bytes));
    if (r.choose)
        Choose(r.region, r.area);
    else
        SendMessageW(Item(ID_LIST), LB_SETCURSEL, r.area, 0);
    server->ClearRequests();
    PressThen(r.product, [p, server, rows, i, gif](const Outcome &o) {
        const SiteRow &r = (*rows)[i];
        // The saved file reached the map whole, and is gone.
        EXPECT_EQ(g_mapInfo.bmWidth, gif.width) << r.what;
        EXPECT_EQ(g_mapInfo.bmHeight, gif.height) << r.what;
        EXPECT_FALSE(std::filesystem::exists(WeatherFile(*p))) << r.what;
        EXPECT_FALSE(o.box) << r.what;
        EXPECT_EQ(o.screen, SCREEN_MAP) << r.what;
        EXPECT_FALSE(o.listVisible) << r.what;
        EXPECT_FALSE(o.buttonEnabled) << r.what << ": the button stays latched";
        EXPECT_TRUE(o.focusOnMain) << r.what;
        EXPECT_TRUE(o.arrowCursor) << r.what;
        EXPECT_EQ(o.dcsAfter, o.dcsBefore) << r.what << ": a window DC leaks";
        EXPECT_NE(g_connection, nullptr) << r.what;
        EXPECT_EQ(Targets(*server), r.requested) << r.what;
        for (const Request &q : server->Requests()) {
            EXPECT_EQ(q.method, "GET") << r.what;
            EXPECT_EQ(q.userAgent, kAgent) << r.what;
        }
        EXPECT_EQ(std::u16string(g_timeText), r.time) << r.what;
        for (int k = lstrlenW(g_timeText); k < TIME_TEXT_CHARS; ++k)
            ASSERT_EQ(g_timeText[k], 0) << r.what << ": an older text remains";
        EXPECT_FALSE(o.status.empty()) << r.what;
        RunSiteRows(p, server, rows, i + 1);
    });
}

TEST(Fetch, EachRegionAsksForItsPageAndImage) {
    LoopbackServer server;
    Program p(FetchIni(server.Url("/")));
    auto rows = std::make_shared<std::vector<SiteRow>>(SiteRows());
    hl::Then([&] { RunSiteRows(&p, &server, rows, 0); });
    EXPECT_EQ(p.Run(), 0);
}

// ---- The status texts ------------------------------------------------------

// The texts of one request: "接続中", the page's byte counts (when a page is
// read), the image's "0 / total" and its byte counts, each read adding 1 to
// 127 bytes, and the decoding text of the map view if it draws one.
void ExpectProgress(const std::vector<std::u16string> &status, long pageSize,
                    long imageSize, const std::u16string &total) {
    size_t i = 0;
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status[i++], kConnecting);
    auto counts = [&](const std::u16string &prefix,
                      const std::u16string &suffix) {
        long last = 0;
        while (i < status.size() &&
               status[i].compare(0, prefix.size(), prefix) == 0) {
            const long n =
                std::stol(Utf8(status[i].substr(prefix.size())).c_str());
            EXPECT_EQ(status[i], prefix + Wide(std::to_string(n)) + suffix);
            EXPECT_GT(n, last);
            EXPECT_LE(n - last, 127);
            last = n;
            ++i;
        }
        return last;
    };
    if (pageSize >= 0) {
        EXPECT_EQ(counts(u"HTML DL中 ", u" byte     "), pageSize);
    }
    ASSERT_LT(i, status.size());
    EXPECT_EQ(status[i++], u"画像DL中 0 / " + total + u" byte");
    EXPECT_EQ(counts(u"画像DL中 ", u" / " + total + u" byte"), imageSize);
    if (i < status.size()) {
        EXPECT_EQ(status[i++], kShowing);
    }
    EXPECT_EQ(i, status.size());
}

TEST(Fetch, StatusTextsFollowTheTransfer) {
    LoopbackServer server;
    Program p(FetchIni(server.Url("/")));
    const std::string page = "<img src=\"/wdata/p.gif\">" + kFont +
                             "12:00</b>" + std::string(240, ' ');
    server.Route("/cgi-bin/image.cgi?area=1&type=1", Response::Ok(page));
    server.Route("//wdata/p.gif", Response::Ok(PatternBytes(1000, 3)));
    Response chunked = Response::Ok(PatternBytes(700, 4));
    chunked.framing = Response::Framing::Chunked;
    chunked.chunkSize = 50;
    server.Route("/C_JKYO00.gif", chunked);
    server.Route("/tohoku-zen.jpg", Response::Ok(""));
    hl::Then([&] {
        Choose(1, 0);
        PressThen(1, [&](const Outcome &o) {
            EXPECT_EQ(o.screen, SCREEN_MAP);
            ExpectProgress(o.status, static_cast<long>(page.size()), 1000,
                           u"1000");
            Choose(3, 0);
            // No Content-Length: the total shows as "?". No page: no
            // "HTML DL中" text.
            PressThen(2, [&](const Outcome &o) {
                EXPECT_EQ(o.screen, SCREEN_MAP);
                ExpectProgress(o.status, -1, 700, u"?");
                Choose(0, 0);
                PressThen(3, [&](const Outcome &o) {
                    EXPECT_EQ(o.screen, SCREEN_MAP);
                    ExpectProgress(o.status, -1, 0, u"0");
                    Exit();
                });
            });
        });
    });
    EXPECT_EQ(p.Run(), 0);
}

// ---- The saved file --------------------------------------------------------

struct SaveRow {
    const char *what;
    Response response;
    int result;
    std::string saved;    // the file's bytes when the result is 1
    std::u16string total; // the progress line's total
};

std::vector<SaveRow> SaveRows() {
    std::vector<SaveRow> rows;
    const std::string big = PatternBytes(100000, 7);
    rows.push_back({"100 000 bytes", Response::Ok(big), 1, big, u"100000"});
    const std::string tricky =
        std::string("\xEF\xBB\xBFGIF89a\r\n\n\r\0\xFF\x1A", 16);
    rows.push_back({"line ends, zeros and a byte-order mark",
                    Response::Ok(tricky), 1, tricky, u"16"});
    rows.push_back({"an empty body", Response::Ok(""), 1, "", u"0"});
    Response chunked = Response::Ok(PatternBytes(5000, 8));
    chunked.framing = Response::Framing::Chunked;
    chunked.chunkSize = 333;
    rows.push_back({"chunked", chunked, 1, PatternBytes(5000, 8), u"?"});
    Response closed = Response::Ok(PatternBytes(3000, 9));
    closed.framing = Response::Framing::Close;
    rows.push_back({"ended by the server's close", closed, 1,
                    PatternBytes(3000, 9), u"?"});
    Response missing = Response::Ok("not here");
    missing.status = 404;
    rows.push_back({"a 404 body", missing, 1, "not here", u"8"});
    Response shorter = Response::Ok("0123456789");
    shorter.contentLength = "5";
    rows.push_back(
        {"a Content-Length shorter than the body", shorter, 1, "01234", u"5"});
    // The same length repeated as a list: a valid header whose text does
    // not fit the 256-byte buffer.
    Response longText = Response::Ok("12345678");
    longText.contentLength = "8";
    for (int k = 0; k < 100; ++k)
        *longText.contentLength += ", 8";
    rows.push_back({"a Content-Length text longer than its buffer", longText, 1,
                    "12345678", u"?"});
    // Leading zeros are still a number, however many there are.
    Response padded = Response::Ok(PatternBytes(11546, 12));
    padded.contentLength = "0000000000000011546";
    rows.push_back({"a Content-Length of 19 digits, zero-padded", padded, 1,
                    PatternBytes(11546, 12), u"0000000000000011546"});
    Response padded300 = Response::Ok("12345678");
    padded300.contentLength = std::string(299, '0') + "8";
    rows.push_back({"a Content-Length of 300 digits, zero-padded", padded300, 1,
                    "12345678", u"?"});
    // The file is replaced whole by a shorter one.
    rows.push_back(
        {"three bytes after 100 000", Response::Ok("abc"), 1, "abc", u"3"});
    Response longer = Response::Ok("0123456789");
    longer.contentLength = "100000";
    rows.push_back(
        {"a Content-Length longer than the body", longer, 0, "", u"100000"});
    Response reset = Response::Ok(PatternBytes(100000, 10));
    reset.fault = Response::Fault::Reset;
    reset.faultBytes = 5000;
    rows.push_back({"a reset in the middle", reset, 0, "", u"100000"});
    Response stall = Response::Ok(PatternBytes(1000, 11));
    stall.fault = Response::Fault::Stall;
    stall.stallMs = 3000;
    rows.push_back({"a stall after the headers", stall, 0, "", u"1000"});
    return rows;
}

TEST(Fetch, DownloadImageFileSavesExactlyTheServedBytes) {
    setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "300", 1);
    LoopbackServer server;
    Program p(FetchIni(server.Url("/")));
    std::vector<SaveRow> rows = SaveRows();
    for (size_t i = 0; i < rows.size(); ++i)
        server.Route("/map" + std::to_string(i) + ".gif", rows[i].response);
    std::u16string path = Wide(p.Dir()) + u"/weather.gif";
    std::replace(path.begin(), path.end(), u'/', u'\\');
    hl::Then([&] {
        const std::u16string base = Wide(server.Url("/"));
        lstrcpyW(g_baseUrl, base.c_str());
        HINTERNET internet =
            InternetOpenW(u"veldrun browser 1.0", INTERNET_OPEN_TYPE_DIRECT,
                          nullptr, nullptr, 0);
        ASSERT_NE(internet, nullptr);
        const int live = vd::gdi::LiveObjectCount();
        const int dcs = OpenWindowDCs();
        std::string previous;
        for (size_t i = 0; i < rows.size(); ++i) {
            const SaveRow &r = rows[i];
            WCHAR name[URL_CHARS] = {};
            const std::u16string given =
                Wide("map" + std::to_string(i) + ".gif");
            lstrcpyW(name, given.c_str());
            const size_t mark = Drawings().size();
            EXPECT_EQ(DownloadImageFile(Main(), internet, name), r.result)
                << r.what;
            const std::vector<std::u16string> status = StatusTexts(mark);
            ASSERT_FALSE(status.empty()) << r.what;
            EXPECT_EQ(status.front(), u"画像DL中 0 / " + r.total + u" byte")
                << r.what;
            if (r.result == 1) {
                EXPECT_EQ(std::u16string(name), path) << r.what;
                EXPECT_EQ(ReadFile(WeatherFile(p)), r.saved) << r.what;
                previous = r.saved;
            } else {
                // The name stays, and no broken transfer replaces the file.
                EXPECT_EQ(std::u16string(name), given) << r.what;
                EXPECT_EQ(ReadFile(WeatherFile(p)), previous) << r.what;
            }
        }
        // A file that cannot be created: nothing written, 0.
        std::filesystem::remove(WeatherFile(p));
        std::filesystem::create_directory(WeatherFile(p));
        WCHAR name[URL_CHARS] = u"map0.gif";
        EXPECT_EQ(DownloadImageFile(Main(), internet, name), 0);
        EXPECT_EQ(std::u16string(name), u"map0.gif");
        EXPECT_TRUE(std::filesystem::is_directory(WeatherFile(p)));
        std::filesystem::remove(WeatherFile(p));
        EXPECT_EQ(vd::gdi::LiveObjectCount(), live);
        EXPECT_EQ(OpenWindowDCs(), dcs);
        InternetCloseHandle(internet);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// The image URL holds 259 characters: one more is refused, not cut.
TEST(Fetch, ImageUrlLongerThanItsBufferIsRefused) {
    LoopbackServer server;
    Program p(FetchIni(server.Url("/")));
    // "tohoku-zen.jpg" is 14 characters: a base of 245 just fits.
    auto baseOf = [&](size_t length) {
        std::string base = server.Url("/");
        base += std::string(length - base.size() - 1, 'd') + "/";
        return base;
    };
    const std::string fits = baseOf(245), over = baseOf(246);
    const std::string fitsTarget = fits.substr(server.Url("").size());
    server.Route(fitsTarget + "tohoku-zen.jpg", Response::Ok("fits"));
    hl::Then([&] {
        WriteIni(p, fits);
        Choose(0, 0);
        server.ClearRequests();
        PressThen(3, [&](const Outcome &o) {
            EXPECT_FALSE(o.box);
            EXPECT_EQ(o.screen, SCREEN_MAP);
            EXPECT_EQ(Targets(server),
                      std::vector<std::string>{fitsTarget + "tohoku-zen.jpg"});
            WriteIni(p, over);
            Choose(0, 0);
            server.ClearRequests();
            PressThen(3, [&](const Outcome &o) {
                EXPECT_TRUE(o.box);
                EXPECT_TRUE(o.HasBoxText(kOpenUrlError));
                EXPECT_EQ(o.screen, SCREEN_AREAS);
                EXPECT_TRUE(Targets(server).empty());
                Exit();
            });
        });
    });
    EXPECT_EQ(p.Run(), 0);
}

// An area text longer than g_areaName is cut at a character boundary.
TEST(Fetch, LongAreaTextIsCutAtACharacter) {
    LoopbackServer server;
    Program p(FetchIni(server.Url("/")));
    server.Route("/", Response::Ok("the base URL itself"));
    const std::u16string plain(300, u'x');
    const std::u16string pair = std::u16string(AREA_NAME_CHARS - 2, u'a') +
                                u"\U0001F600" + std::u16string(40, u'b');
    hl::Then([&] {
        Choose(0, 0);
        HWND list = Item(ID_LIST);
        SendMessageW(list, LB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(plain.c_str()));
        SendMessageW(list, LB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(pair.c_str()));
        SendMessageW(list, LB_SETCURSEL, ListCount() - 2, 0);
        PressThen(3, [&](const Outcome &) {
            EXPECT_EQ(std::u16string(g_areaName),
                      std::u16string(AREA_NAME_CHARS - 1, u'x'));
            Command(IDM_BACK);
            SendMessageW(Item(ID_LIST), LB_SETCURSEL, ListCount() - 1, 0);
            PressThen(3, [&](const Outcome &) {
                EXPECT_EQ(std::u16string(g_areaName),
                          std::u16string(AREA_NAME_CHARS - 2, u'a'));
                Exit();
            });
        });
    });
    EXPECT_EQ(p.Run(), 0);
}

// ---- Faults ----------------------------------------------------------------

struct FaultRow {
    const char *what;
    std::string url; // empty: the test's server
    int region, area, product;
    std::vector<std::pair<std::string, Response>> routes;
    std::u16string message; // empty: none
};

Response Faulty(Response::Fault fault, size_t bytes = 0,
                size_t faultBytes = 0) {
    Response r = Response::Ok(PatternBytes(bytes, 5));
    r.fault = fault;
    r.faultBytes = faultBytes;
    r.stallMs = 3000;
    return r;
}

std::vector<FaultRow> FaultRows() {
    Response lying = Response::Ok("0123456789");
    lying.contentLength = "100000";
    // Zero-padded to 300 digits, and still more than the body holds.
    Response longDigits = Response::Ok("12345678");
    longDigits.contentLength = std::string(294, '0') + "100000";
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    using F = Response::Fault;
    // clang-format off
    return {
        {"an image that cannot be opened", "", 0, 0, 3,
         {{"/tohoku-zen.jpg", Faulty(F::Refuse)}}, kOpenUrlError},
        // A held connection is not kept by a connect that fails.
        {"an unresolvable host", "http://nohost.invalid/", 0, 0, 3, {},
         kDialUpFailed},
        {"a refused port", refused, 3, 0, 2, {}, kDialUpFailed},
        {"an image in a redirect loop", "", 3, 0, 2,
         {{"/C_JKYO00.gif", Response::Redirect("/C_JKYO00.gif")}},
         kOpenUrlError},
        {"an image redirected to file://", "", 3, 0, 3,
         {{"/JKYU00.gif", Response::Redirect("file:///etc/hostname")}},
         kOpenUrlError},
        {"a page that cannot be opened", "", 4, 0, 3,
         {{"/all/main.cgi", Faulty(F::Refuse)}}, u""},
        {"a page in a redirect loop", "", 2, 0, 3,
         {{"/wdThunderOUT_N0.html",
           Response::Redirect("/wdThunderOUT_N0.html")}}, u""},
        {"a page reset in the middle", "", 1, 0, 1,
         {{"/cgi-bin/image.cgi?area=1&type=1", Faulty(F::Reset, 50000, 3000)}},
         u""},
        {"an image reset in the middle", "", 0, 1, 3,
         {{"/aomori.jpg", Faulty(F::Reset, 100000, 5000)}}, u""},
        {"an image that stalls after the headers", "", 0, 2, 3,
         {{"/iwate.jpg", Faulty(F::Stall, 1000)}}, u""},
        {"an image shorter than its Content-Length", "", 0, 3, 3,
         {{"/akita.jpg", lying}}, u""},
        {"an image whose Content-Length has 300 digits", "", 0, 4, 3,
         {{"/miyagi.jpg", longDigits}}, u""},
        {"a 20 MB page", "", 4, 0, 3,
         {{"/all/main.cgi", Response::Ok(PatternBytes(20 << 20, 6))}}, u""},
        {"a region without a site", "", RegionWithoutSite(), 0, 3, {}, u""},
    };
    // clang-format on
}

void RunFaultRows(const Program *p, LoopbackServer *server,
                  std::shared_ptr<std::vector<FaultRow>> rows, size_t i) {
    if (i == rows->size()) {
        Exit();
        return;
    }
    const FaultRow &r = (*rows)[i];
    for (const auto &[target, response] : r.routes)
        server->Route(target, response);
    WriteIni(*p, r.url.empty() ? server->Url("/") : r.url);
    Choose(r.region, r.area);
    const std::u16string timeBefore = g_timeText;
    server->ClearRequests();
    PressThen(r.product, [p, server, rows, i, timeBefore](const Outcome &o) {
        const FaultRow &r = (*rows)[i];
        if (r.message.empty()) {
            EXPECT_FALSE(o.box) << r.what;
        } else {
            EXPECT_TRUE(o.box) << r.what;
            EXPECT_EQ(o.caption, u"エラー") << r.what;
            EXPECT_TRUE(o.HasBoxText(r.message)) << r.what;
            EXPECT_TRUE(o.waitCursorInBox) << r.what;
        }
        if (r.message == kDialUpFailed) {
            EXPECT_EQ(g_connection, nullptr) << r.what;
        }
        EXPECT_EQ(o.screen, SCREEN_AREAS) << r.what;
        EXPECT_TRUE(o.listVisible) << r.what;
        EXPECT_TRUE(o.buttonEnabled) << r.what << ": the button stays latched";
        EXPECT_TRUE(o.arrowCursor) << r.what;
        EXPECT_EQ(o.liveAfter, o.liveBefore) << r.what << ": GDI objects leak";
        EXPECT_EQ(o.dcsAfter, o.dcsBefore) << r.what << ": a window DC leaks";
        EXPECT_FALSE(std::filesystem::exists(WeatherFile(*p))) << r.what;
        EXPECT_EQ(std::u16string(g_timeText), timeBefore) << r.what;
        ASSERT_FALSE(o.status.empty()) << r.what;
        EXPECT_EQ(o.status.front(), kConnecting) << r.what;
        if (r.region == RegionWithoutSite()) {
            EXPECT_EQ(o.status.size(), 1u) << r.what;
            EXPECT_TRUE(Targets(*server).empty()) << r.what;
        }
        if (std::string(r.what) == "a 20 MB page") {
            // The page stops at the platform's cap on a body; the image is
            // never asked for.
            EXPECT_EQ(Targets(*server),
                      std::vector<std::string>{"/all/main.cgi"});
            const std::u16string &last = o.status.back();
            const long got = std::stol(Utf8(last.substr(9)));
            EXPECT_LT(got, 20L << 20) << Utf8(last);
        }
        RunFaultRows(p, server, rows, i + 1);
    });
}

TEST(Fetch, FaultsEndOnTheAreaScreen) {
    setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "300", 1);
    LoopbackServer server;
    Program p(FetchIni(server.Url("/")));
    auto rows = std::make_shared<std::vector<FaultRow>>(FaultRows());
    hl::Then([&] { RunFaultRows(&p, &server, rows, 0); });
    EXPECT_EQ(p.Run(), 0);
}

// What the program writes on stderr while this lives, kept in a file.
class StderrFile {
  public:
    StderrFile() {
        char name[] = "/tmp/veldrun-stderr-XXXXXX";
        fd_ = mkstemp(name);
        path_ = name;
        fflush(stderr);
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~StderrFile() {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        close(fd_);
        unlink(path_.c_str());
    }
    StderrFile(const StderrFile &) = delete;
    StderrFile &operator=(const StderrFile &) = delete;
    std::vector<std::string> Lines() const {
        fflush(stderr);
        std::vector<std::string> out;
        std::istringstream in(ReadFile(path_));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

  private:
    int fd_ = -1;
    int saved_ = -1;
    std::string path_;
};

// Presses `product` of `region` and expects the dial-up box; then `next`.
void ExpectDialUpBox(int region, int product, std::function<void()> next) {
    Choose(region, 0);
    PressThen(product, [region, next](const Outcome &o) {
        EXPECT_TRUE(o.box) << "region " << region;
        EXPECT_TRUE(o.HasBoxText(kDialUpFailed)) << "region " << region;
        EXPECT_EQ(o.screen, SCREEN_AREAS) << "region " << region;
        next();
    });
}

// A build without site addresses keeps the box and says on stderr, once
// per region and run, that it names no site for the region and how to give
// one; with a url override nothing is said (the override's own host is the
// user's).
TEST(Fetch, ABuildWithoutASiteSaysSoBesideTheBox) {
    if (!SiteIsPlaceholder(FindRegion(3)) || !SiteIsPlaceholder(FindRegion(0)))
        GTEST_SKIP() << "this build names sites for regions 0 and 3";
    StderrFile err;
    Program p(TestIni());
    hl::Then([&] {
        ExpectDialUpBox(3, 2, [&] {
            ExpectDialUpBox(3, 3, [&] {
                ExpectDialUpBox(0, 3, [&] {
                    std::ofstream(p.Dir() + "/veldrun.ini", std::ios::binary)
                        << TestIni("[URL]\nurl=http://nosite.invalid/\n");
                    ExpectDialUpBox(4, 3, [] { Exit(); });
                });
            });
        });
    });
    EXPECT_EQ(p.Run(), 0);
    const std::string how = "; give one with url= in the [URL] section of "
                            "veldrun.ini, or build with -DVD_REGION";
    EXPECT_EQ(err.Lines(),
              (std::vector<std::string>{
                  "veldrun: this build names no site for region 3" + how +
                      "3_HOST=<host>",
                  "veldrun: this build names no site for region 0" + how +
                      "0_HOST=<host>",
              }));
}

// Without libcurl every press gets the dial-up box, and stderr names the
// library once; nothing reaches the site.
TEST(Fetch, WithoutLibcurlOneLineNamesIt) {
    setenv("VELDRUN_INET_LIBCURL", "nonexistent.so", 1);
    StderrFile err;
    LoopbackServer server;
    Program p(FetchIni(server.Url("/")));
    hl::Then([&] {
        ExpectDialUpBox(3, 2, [&] {
            ExpectDialUpBox(2, 3,
                            [&] { ExpectDialUpBox(3, 2, [] { Exit(); }); });
        });
    });
    EXPECT_EQ(p.Run(), 0);
    const std::vector<std::string> lines = err.Lines();
    ASSERT_EQ(lines.size(), 1u);
    printf("%s\n", lines[0].c_str());
    EXPECT_EQ(lines[0].rfind("veldrun: cannot load libcurl.so.4, ", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find("nonexistent.so"), std::string::npos) << lines[0];
    EXPECT_EQ(server.RequestCount(), 0u);
    unsetenv("VELDRUN_INET_LIBCURL");
}

// Fifty requests, successful and failed, leave nothing behind.
TEST(Fetch, RepeatedRequestsLeakNothing) {
    LoopbackServer server;
    Program p(FetchIni(server.Url("/")));
    server.Route("/tohoku-zen.jpg", Response::Ok(PatternBytes(2000, 1)));
    server.Route("/aomori.jpg", Faulty(Response::Fault::Reset, 100000, 500));
    auto live = std::make_shared<int>(-1);
    std::function<void(int)> round = [&, live](int n) {
        if (n == 50) {
            Exit();
            return;
        }
        Choose(0, n % 2);
        PressThen(3, [&, live, n](const Outcome &o) {
            EXPECT_EQ(o.screen, n % 2 ? SCREEN_AREAS : SCREEN_MAP) << n;
            if (n == 2)
                *live = vd::gdi::LiveObjectCount();
            if (n > 2 && n % 2 == 0) {
                EXPECT_EQ(vd::gdi::LiveObjectCount(), *live) << n;
            }
            round(n + 1);
        });
    };
    hl::Then([&] { round(0); });
    EXPECT_EQ(p.Run(), 0);
}

// ---- Zero-padded lengths
// -----------------------------------------------------

// A Content-Length of 19 digits, most of them leading zeros, is a number:
// the map shows, and the progress line shows the text as it came.
TEST(Fetch, AZeroPaddedContentLengthShowsTheMap) {
    LoopbackServer server;
    Program p(FetchIni(server.Url("/")));
    const Gif gif = LegendGif(2);
    ASSERT_GT(gif.width, 0);
    Response r = Response::Ok(gif.bytes);
    char padded[32];
    snprintf(padded, sizeof padded, "%019zu", gif.bytes.size());
    r.contentLength = padded;
    server.Route("/C_JKYO00.gif", r);
    hl::Then([&] {
        Choose(3, 0);
        PressThen(2, [&](const Outcome &o) {
            EXPECT_FALSE(o.box);
            EXPECT_EQ(o.screen, SCREEN_MAP);
            EXPECT_EQ(g_mapInfo.bmWidth, gif.width);
            EXPECT_EQ(g_mapInfo.bmHeight, gif.height);
            ExpectProgress(o.status, -1, static_cast<long>(gif.bytes.size()),
                           Wide(padded));
            Exit();
        });
    });
    EXPECT_EQ(p.Run(), 0);
}

using SteadyClock = std::chrono::steady_clock;

long MsBetween(SteadyClock::time_point a, SteadyClock::time_point b) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

// ---- Framing
// ---------------------------------------------------------------

struct FramingRow {
    const char *what;
    std::vector<std::string> fields; // the image's Content-Length fields
    bool map;
};

// A length the standard allows shows the map at once; any other ends the
// request within a second of the body, in silence, on a usable area list
// (the next row's request goes through it), whether the site keeps its
// connection open after the body or closes it. The idle time-out is 30 s,
// so a request that waited for it could not pass. The progress line shows
// the first field's text as it came.
void RunFramingRows(LoopbackServer *server, const Gif *gif,
                    std::shared_ptr<std::vector<FramingRow>> rows, size_t i,
                    bool keep) {
    if (i == rows->size()) {
        if (keep) {
            RunFramingRows(server, gif, rows, 0, false);
        } else {
            Exit();
        }
        return;
    }
    const FramingRow &r = (*rows)[i];
    Response image = Response::Ok(gif->bytes);
    image.framing = Response::Framing::Close;
    for (const std::string &f : r.fields)
        image.headers.emplace_back("Content-Length", f);
    image.keepOpenMs = keep ? 10000 : 0;
    server->Route("/C_JKYO00.gif", image);
    Choose(3, 0);
    g_mapInfo.bmWidth = 0;
    const auto start = SteadyClock::now();
    PressThen(2, [=](const Outcome &o) {
        const FramingRow &r = (*rows)[i];
        SCOPED_TRACE(std::string(r.what) +
                     (keep ? ", kept open" : ", closed after the body"));
        const long ms = MsBetween(start, SteadyClock::now());
        printf("%s, %s: %s in %ld ms\n", r.what,
               keep ? "kept open" : "closed after the body",
               o.screen == SCREEN_MAP ? "the map" : "the area list", ms);
        EXPECT_LT(ms, 1000);
        EXPECT_FALSE(o.box);
        EXPECT_EQ(o.dcsAfter, o.dcsBefore);
        if (r.map) {
            EXPECT_EQ(o.screen, SCREEN_MAP);
            EXPECT_EQ(g_mapInfo.bmWidth, gif->width);
            EXPECT_EQ(g_mapInfo.bmHeight, gif->height);
            ExpectProgress(o.status, -1, static_cast<long>(gif->bytes.size()),
                           Wide(r.fields[0]));
        } else {
            EXPECT_EQ(o.screen, SCREEN_AREAS);
            EXPECT_TRUE(o.listVisible);
            EXPECT_TRUE(o.buttonEnabled);
            EXPECT_TRUE(o.arrowCursor);
            EXPECT_EQ(o.liveAfter, o.liveBefore);
            EXPECT_EQ(g_mapInfo.bmWidth, 0);
        }
        RunFramingRows(server, gif, rows, i + 1, keep);
    });
}

TEST(Fetch, AContentLengthFramesTheImageByTheStandard) {
    setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "30000", 1);
    LoopbackServer server;
    Program p(FetchIni(server.Url("/")));
    const Gif gif = LegendGif(2);
    ASSERT_GT(gif.width, 0);
    const std::string n = std::to_string(gif.bytes.size());
    auto rows =
        std::make_shared<std::vector<FramingRow>>(std::vector<FramingRow>{
            {"digits", {n}, true},
            {"zero-padded", {"00" + n}, true},
            {"a list of the same", {n + ", " + n}, true},
            {"two fields that agree", {n, n}, true},
            {"a sign", {"+" + n}, false},
            {"hex", {"0x" + n}, false},
            {"a list that differs", {n + ", " + n + "1"}, false},
            {"an empty value", {""}, false},
            {"two fields that differ", {n, n + "1"}, false},
            {"digits again", {n}, true},
        });
    hl::Then([&] { RunFramingRows(&server, &gif, rows, 0, true); });
    EXPECT_EQ(p.Run(), 0);
}

// A page with an invalid length ends the request as a broken page does:
// on the area list, in silence, without asking for the image.
TEST(Fetch, APageWithAnInvalidContentLengthEndsTheRequestAtOnce) {
    setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "30000", 1);
    LoopbackServer server;
    Program p(FetchIni(server.Url("/")));
    Response page = Response::Ok("<html></html>");
    page.contentLength = "13, 14";
    page.keepOpenMs = 10000;
    server.Route("/all/main.cgi", page);
    hl::Then([&] {
        Choose(4, 0);
        const auto start = SteadyClock::now();
        PressThen(3, [&, start](const Outcome &o) {
            EXPECT_LT(MsBetween(start, SteadyClock::now()), 1000);
            EXPECT_FALSE(o.box);
            EXPECT_EQ(o.screen, SCREEN_AREAS);
            EXPECT_TRUE(o.listVisible);
            EXPECT_EQ(Targets(server),
                      std::vector<std::string>{"/all/main.cgi"});
            Exit();
        });
    });
    EXPECT_EQ(p.Run(), 0);
}

// ---- A site too slow to wait for
// ---------------------------------------------

// An image sent `bytes` at a time, `everyMs` apart: far too long to wait
// for at one byte a second.
Response Drip(size_t bytes = 1, int everyMs = 1000, size_t size = 200) {
    Response r = Response::Ok(PatternBytes(size, 13));
    r.fault = Response::Fault::Trickle;
    r.trickleBytes = bytes;
    r.trickleMs = everyMs;
    return r;
}

bool Asked(const LoopbackServer &server, const std::string &target) {
    for (const Request &q : server.Requests())
        if (q.target == target)
            return true;
    return false;
}

// One byte a second restarts the idle timer every time; the low-speed rule
// gives up on it, and the request ends silently on the area list.
TEST(Fetch, ATrickleEndsOnTheAreaList) {
    setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "3000", 1);
    LoopbackServer server;
    Program p(FetchIni(server.Url("/")));
    server.Route("/C_JKYO00.gif", Drip());
    hl::Then([&] {
        Choose(3, 0);
        const auto start = SteadyClock::now();
        PressThen(2, [&, start](const Outcome &o) {
            const long ms = MsBetween(start, SteadyClock::now());
            printf("a 1-byte-a-second image given up after %ld ms\n", ms);
            EXPECT_LT(ms, 10000);
            EXPECT_FALSE(o.box);
            EXPECT_EQ(o.screen, SCREEN_AREAS);
            EXPECT_TRUE(o.listVisible);
            EXPECT_FALSE(std::filesystem::exists(WeatherFile(p)));
            Exit();
        });
    });
    EXPECT_EQ(p.Run(), 0);
}

// Fast enough for the low-speed rule, too slow for the total deadline.
TEST(Fetch, TheTotalDeadlineEndsASlowButSteadyTransfer) {
    setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "1000", 1);
    setenv("VELDRUN_INET_TOTAL_TIMEOUT_MS", "2500", 1);
    LoopbackServer server;
    Program p(FetchIni(server.Url("/")));
    // 200 bytes a second against a rule of 127 a second; 40 s in all.
    server.Route("/C_JKYO00.gif", Drip(40, 200, 8000));
    hl::Then([&] {
        Choose(3, 0);
        const auto start = SteadyClock::now();
        PressThen(2, [&, start](const Outcome &o) {
            const long ms = MsBetween(start, SteadyClock::now());
            printf("a steady 200-byte-a-second image ended after %ld ms\n", ms);
            EXPECT_GE(ms, 2000) << "given up before the deadline";
            EXPECT_LT(ms, 10000);
            EXPECT_FALSE(o.box);
            EXPECT_EQ(o.screen, SCREEN_AREAS);
            EXPECT_FALSE(std::filesystem::exists(WeatherFile(p)));
            Exit();
        });
    });
    EXPECT_EQ(p.Run(), 0);
    unsetenv("VELDRUN_INET_TOTAL_TIMEOUT_MS");
}

// The desktop's close during a trickle: the transfer is abandoned, the main
// window gets WM_CLOSE and its WM_DESTROY, and the program ends with 0.
TEST(Fetch, ADesktopCloseDuringATrickleEndsTheProgram) {
    setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "30000", 1);
    LoopbackServer server;
    Program p(FetchIni(server.Url("/")));
    server.Route("/C_JKYO00.gif", Drip());
    SteadyClock::time_point closed{};
    SteadyClock::time_point asked{};
    hl::Then([&] {
        Choose(3, 0);
        PostMessageW(Main(), WM_COMMAND, MAKEWPARAM(ID_BTN_CLOUD, 0), 0);
    });
    hl::WhileBlocked([&] {
        if (asked == SteadyClock::time_point{}) {
            if (Asked(server, "/C_JKYO00.gif"))
                asked = SteadyClock::now();
            return false;
        }
        // A few bytes in: the transfer is well under way.
        if (MsBetween(asked, SteadyClock::now()) < 1500)
            return false;
        closed = SteadyClock::now();
        hl::Close();
        return true;
    });
    EXPECT_EQ(p.Run(), 0);
    ASSERT_NE(closed, SteadyClock::time_point{}) << "the close never came";
    const long ms = MsBetween(closed, SteadyClock::now());
    printf("desktop close to the end of the program: %ld ms\n", ms);
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(Main(), nullptr);
    EXPECT_EQ(g_menuBar, nullptr) << "WM_DESTROY did not run";
    EXPECT_FALSE(std::filesystem::exists(WeatherFile(p)));
}

// The real program in a process of its own, driven by `script`. It is
// forked before the test starts its server's threads (a fork taken while
// another thread holds a lock, the sanitizers' own among them, can leave
// the child stuck on it); the child then waits for the server's URL on
// `*urlFd` (see SendUrl). It ends with WinMain's result, 8 if the main
// window is still there, or 9 if a weather.gif is left beside it.
pid_t SpawnProgram(std::function<void()> script, int *urlFd) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    fflush(stdout);
    pid_t pid = fork();
    if (pid != 0) {
        close(fds[0]);
        *urlFd = fds[1];
        return pid;
    }
    close(fds[1]);
    std::string url;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        url.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (url.empty())
        _exit(7); // the test gave up before its server was up
    int rc = 0;
    {
        Program p(FetchIni(url));
        script();
        rc = p.Run();
        if (Main() || g_menuBar)
            rc = 8; // the main window never had its WM_DESTROY
        if (std::filesystem::exists(WeatherFile(p)))
            rc = 9;
    }
    // _exit skips the exit handlers that tidy the session directory.
    std::error_code ec;
    if (const char *session = getenv("VELDRUN_SESSION_DIR"))
        std::filesystem::remove_all(session, ec);
    _exit(rc);
}

// Hands the spawned program its server's URL and lets it start.
void SendUrl(int urlFd, const std::string &url) {
    ssize_t n = write(urlFd, url.data(), url.size());
    (void)n;
    close(urlFd);
}

// Waits up to `ms` for the child to end; its exit code, or -1 (then it is
// killed), or 128 + the signal that ended it.
int WaitExit(pid_t pid, int ms) {
    int st = 0;
    const auto start = SteadyClock::now();
    while (MsBetween(start, SteadyClock::now()) < ms) {
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        usleep(2000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
}

// Ends a spawned program that a failed assertion left running (it would
// otherwise trickle on and hold the test until CTest's time-out).
struct ChildGuard {
    pid_t pid;
    ~ChildGuard() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(Fetch, SigtermDuringATrickleEndsTheProgramWithZero) {
    setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "30000", 1);
    int urlFd = -1;
    pid_t child = SpawnProgram(
        [] {
            hl::Then([] {
                Choose(3, 0);
                PostMessageW(Main(), WM_COMMAND, MAKEWPARAM(ID_BTN_CLOUD, 0),
                             0);
            });
        },
        &urlFd);
    ASSERT_GT(child, 0);
    ChildGuard guard{child};
    LoopbackServer server;
    server.Route("/C_JKYO00.gif", Drip());
    SendUrl(urlFd, server.Url("/"));
    // Generous: a loaded machine and the sanitizer build start slowly.
    for (int i = 0; i < 3000 && !Asked(server, "/C_JKYO00.gif"); ++i)
        usleep(10000);
    ASSERT_TRUE(Asked(server, "/C_JKYO00.gif"));
    usleep(1500000); // a few bytes in
    const auto sent = SteadyClock::now();
    kill(child, SIGTERM);
    const int rc = WaitExit(child, 10000);
    guard.pid = -1; // reaped
    const long ms = MsBetween(sent, SteadyClock::now());
    printf("SIGTERM during a trickle to the end of the process: %ld ms\n", ms);
    EXPECT_EQ(rc, 0) << "9: a weather.gif was left behind";
    EXPECT_LT(ms, 1000);
}

// A box is open: one SIGTERM ends the box and the program.
TEST(Fetch, SigtermWithABoxOpenEndsTheProgramWithZero) {
    Response refuse = Response::Ok("");
    refuse.fault = Response::Fault::Refuse;
    struct Case {
        const char *what;
        int command;
    } cases[] = {{"the error box", ID_BTN_CLOUD}, {"the About box", IDM_ABOUT}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const int command = c.command;
        int urlFd = -1;
        pid_t child = SpawnProgram(
            [fds, command] {
                close(fds[0]);
                hl::Then([command] {
                    Choose(3, 0);
                    PostMessageW(Main(), WM_COMMAND, MAKEWPARAM(command, 0), 0);
                });
                // Once the box is in front, say so and wait (in bounded steps)
                // for the signal.
                auto wait = std::make_shared<std::function<void(int)>>();
                *wait = [fds, wait](int n) {
                    HWND front = GetForegroundWindow();
                    if (n == 0 && front && front != Main()) {
                        ssize_t k = write(fds[1], "b", 1);
                        (void)k;
                        n = 1;
                    }
                    if (n > 2000)
                        _exit(3); // no signal came
                    usleep(5000);
                    hl::Then([wait, n] { (*wait)(n ? n + 1 : 0); });
                };
                hl::Then([wait] { (*wait)(0); });
            },
            &urlFd);
        close(fds[1]);
        ASSERT_GT(child, 0);
        ChildGuard guard{child};
        LoopbackServer server;
        server.Route("/C_JKYO00.gif", refuse);
        SendUrl(urlFd, server.Url("/"));
        char ch = 0;
        ASSERT_EQ(read(fds[0], &ch, 1), 1) << "the box never opened";
        close(fds[0]);
        const auto sent = SteadyClock::now();
        kill(child, SIGTERM);
        const int rc = WaitExit(child, 10000);
        guard.pid = -1; // reaped
        const long ms = MsBetween(sent, SteadyClock::now());
        printf("SIGTERM with %s open to the end: %ld ms\n", c.what, ms);
        EXPECT_EQ(rc, 0);
        EXPECT_LT(ms, 1000);
    }
}

// A second start during a trickle finds the busy first instance, brings it
// forward and ends with 0 without a window of its own.
TEST(Fetch, ASecondStartDuringATrickleFindsTheFirst) {
    setenv("VELDRUN_INET_IDLE_TIMEOUT_MS", "30000", 1);
    LoopbackServer server;
    Program p(FetchIni(server.Url("/")));
    server.Route("/C_JKYO00.gif", Drip());
    pid_t second = -1;
    int errFd = -1;
    int status = -2;
    long ms = -1;
    SteadyClock::time_point started{};
    hl::Then([&] {
        Choose(3, 0);
        PostMessageW(Main(), WM_COMMAND, MAKEWPARAM(ID_BTN_CLOUD, 0), 0);
    });
    hl::WhileBlocked([&] {
        if (!Asked(server, "/C_JKYO00.gif"))
            return false;
        int fds[2];
        if (pipe(fds) != 0)
            return true;
        fflush(stdout);
        started = SteadyClock::now();
        second = fork();
        if (second == 0) {
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            setenv("VELDRUN_BACKEND", "headless", 1);
            execl(VD_PROGRAM_EXE, VD_PROGRAM_EXE, nullptr);
            _exit(127);
        }
        close(fds[1]);
        errFd = fds[0];
        return true;
    });
    hl::WhileBlocked([&] {
        int st = 0;
        if (second > 0 && waitpid(second, &st, WNOHANG) == 0 &&
            MsBetween(started, SteadyClock::now()) < 10000)
            return false;
        if (second > 0 && status == -2) {
            if (waitpid(second, &st, WNOHANG) == 0) {
                kill(second, SIGKILL);
                waitpid(second, &st, 0);
            }
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        ms = MsBetween(started, SteadyClock::now());
        hl::Close();
        return true;
    });
    EXPECT_EQ(p.Run(), 0);
    printf("second start during a trickle to its end: %ld ms\n", ms);
    EXPECT_EQ(status, 0);
    EXPECT_LT(ms, 5000);
    EXPECT_GE(hl::RaiseCount(), 1) << "the first was not brought forward";
    std::string err;
    char buf[256];
    for (ssize_t n; errFd >= 0 && (n = read(errFd, buf, sizeof buf)) > 0;)
        err.append(buf, static_cast<size_t>(n));
    if (errFd >= 0)
        close(errFd);
    EXPECT_EQ(err,
              "veldrun: already running; brought its window to the front\n");
}

// Starts the real program on the headless backend, with its session in
// `dir` and the extra environment `name=value` (none when name is null).
pid_t StartProgram(const std::string &dir, const char *name = nullptr,
                   const std::string &value = "") {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VELDRUN_BACKEND", "headless", 1);
        setenv("VELDRUN_SESSION_DIR", (dir + "/session").c_str(), 1);
        if (name)
            setenv(name, value.c_str(), 1);
        execl(VD_PROGRAM_EXE, VD_PROGRAM_EXE, nullptr);
        _exit(127);
    }
    return pid;
}

int ExitCode(pid_t pid) {
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The network's library is not part of the start: the real program loads it
// once its first frame is shown, before any request, so that the first
// request does not wait for it.
TEST(FetchStart, TheNetworkLibraryIsLoadedOnceTheFirstFrameIsShown) {
    std::string dir = std::string(VD_TEST_OUTPUT_DIR) + "/preload-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    pid_t pid = StartProgram(dir);
    ASSERT_GT(pid, 0);
    auto mapsCurl = [pid] {
        FILE *f =
            fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "r");
        bool found = false;
        char line[4096];
        while (f && !found && fgets(line, sizeof line, f))
            found = strstr(line, "/libcurl.so") != nullptr;
        if (f)
            fclose(f);
        return found;
    };
    bool loaded = false;
    for (int i = 0; i < 1000 && !loaded; ++i) {
        loaded = mapsCurl();
        if (!loaded)
            usleep(10000);
    }
    EXPECT_TRUE(loaded);
    kill(pid, SIGTERM);
    EXPECT_EQ(ExitCode(pid), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// A program that ends right after its first frame (here: the headless
// screenshot) ends cleanly while that load is still going on.
TEST(FetchStart, AnEndDuringTheLoadIsClean) {
    std::string dir = std::string(VD_TEST_OUTPUT_DIR) + "/preload-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    for (int i = 0; i < 60; ++i) {
        pid_t pid =
            StartProgram(dir, "VELDRUN_HEADLESS_SNAPSHOT", dir + "/first.png");
        ASSERT_GT(pid, 0);
        ASSERT_EQ(ExitCode(pid), 0) << "start " << i;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// ---- https
// -------------------------------------------------------------------

// A site of the url override may be https: a good certificate shows the
// map; an untrusted CA, an expired certificate and one for another host
// fail as any open does (the image's error box; a page in silence), with
// nothing saved.
struct TlsRow {
    const char *what;
    vdtest::TlsSite::Cert cert;
    int region, product;
    bool map;
    std::u16string message;
};

void RunTlsRows(const Program *p, vdtest::TlsSite *site,
                std::shared_ptr<std::vector<TlsRow>> rows, size_t i) {
    if (i == rows->size()) {
        Exit();
        return;
    }
    const TlsRow &r = (*rows)[i];
    const std::string base = site->Start(r.cert);
    ASSERT_FALSE(base.empty()) << site->Error();
    WriteIni(*p, base);
    Choose(r.region, 0);
    PressThen(r.product, [p, site, rows, i](const Outcome &o) {
        const TlsRow &r = (*rows)[i];
        EXPECT_EQ(o.screen, r.map ? SCREEN_MAP : SCREEN_AREAS) << r.what;
        EXPECT_EQ(o.box, !r.message.empty()) << r.what;
        if (!r.message.empty()) {
            EXPECT_TRUE(o.HasBoxText(r.message)) << r.what;
        }
        EXPECT_FALSE(std::filesystem::exists(WeatherFile(*p))) << r.what;
        if (r.map) {
            EXPECT_EQ(g_mapInfo.bmWidth, LegendGif(0).width) << r.what;
        }
        RunTlsRows(p, site, rows, i + 1);
    });
}

TEST(Fetch, HttpsSitesHaveTheirCertificatesChecked) {
    vdtest::TlsSite site;
    ASSERT_TRUE(site.Ready()) << site.Error();
    setenv("VELDRUN_INET_CA_FILE", site.CaFile().c_str(), 1);
    site.Put("/C_JKYO00.gif", LegendGif(0).bytes);
    site.Put("/wdThunderOUT_N0.html", "var headDate\t= \"202607011200\";\n");
    site.Put("/Thunder_202607011200_1_0.png", LegendGif(0).bytes);
    Program p(FetchIni("https://127.0.0.1:1/"));
    using C = vdtest::TlsSite::Cert;
    auto rows = std::make_shared<std::vector<TlsRow>>(std::vector<TlsRow>{
        {"an image, good certificate", C::Good, 3, 2, true, u""},
        {"a page, good certificate", C::Good, 2, 3, true, u""},
        {"an image, untrusted CA", C::UntrustedCa, 3, 2, false, kOpenUrlError},
        {"an image, expired", C::Expired, 3, 2, false, kOpenUrlError},
        {"an image, another host's", C::OtherHost, 3, 2, false, kOpenUrlError},
        {"a page, untrusted CA", C::UntrustedCa, 2, 3, false, u""},
        {"a page, expired", C::Expired, 2, 3, false, u""},
        {"a page, another host's", C::OtherHost, 2, 3, false, u""},
    });
    hl::Then([&] { RunTlsRows(&p, &site, rows, 0); });
    EXPECT_EQ(p.Run(), 0);
    unsetenv("VELDRUN_INET_CA_FILE");
}

} // namespace
