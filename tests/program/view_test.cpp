// The map view of the real program on the headless backend: the display
// size for each zoom mode, the pan bounds, the legend's slide, and a saved
// map decoded, scaled and composed with its caption and legend, zoomed,
// panned, rotated and replaced; and maps fetched from a server on
// 127.0.0.1: the legend of the next product while the legend is hidden, and
// maps that cannot be shown.
#include "program_harness.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "fetch.h"
#include "loopback_server.h"
#include "view.h"

using namespace vdtest;

namespace {

// ---- Pictures ---------------------------------------------------------------

struct Rgb {
    int r, g, b;
};

// A GIF with a 256-colour table and uncompressed data: a clear code before
// the code table would widen keeps every code at 9 bits.
std::string MakeGif(int w, int h, const std::vector<Rgb> &palette,
                    const std::function<int(int, int)> &index) {
    auto le16 = [](std::string &s, int v) {
        s += char(v & 255);
        s += char((v >> 8) & 255);
    };
    std::string s = "GIF87a";
    le16(s, w);
    le16(s, h);
    s += std::string("\xF7\x00\x00", 3);
    for (int i = 0; i < 256; ++i) {
        Rgb c = i < int(palette.size()) ? palette[size_t(i)] : Rgb{0, 0, 0};
        s += char(c.r);
        s += char(c.g);
        s += char(c.b);
    }
    s += '\x2C';
    le16(s, 0);
    le16(s, 0);
    le16(s, w);
    le16(s, h);
    s += '\x00';
    s += '\x08';
    std::string data;
    uint32_t bits = 0;
    int count = 0;
    auto put = [&](int code) {
        bits |= uint32_t(code) << count;
        count += 9;
        while (count >= 8) {
            data += char(bits & 255);
            bits >>= 8;
            count -= 8;
        }
    };
    put(256);
    int run = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            put(index(x, y));
            if (++run == 254) {
                put(256);
                run = 0;
            }
        }
    }
    put(257);
    if (count > 0)
        data += char(bits & 255);
    for (size_t at = 0; at < data.size(); at += 255) {
        std::string block = data.substr(at, 255);
        s += char(block.size());
        s += block;
    }
    s += '\x00';
    s += '\x3B';
    return s;
}

const Rgb kLeft = {250, 240, 200};
const Rgb kRight = {200, 220, 250};
const Rgb kGreen = {0, 160, 0};
const Rgb kRed = {200, 0, 0};
const Rgb kLegend = {190, 0, 150};
const Rgb kLegendEdge = {20, 20, 20};
const std::vector<Rgb> kPalette = {kLeft, kRight,  kGreen,
                                   kRed,  kLegend, kLegendEdge};

// A map: pale yellow left half, pale blue right half, a green square in the
// top-left corner and a red one in the bottom-right, 20 pixels each.
std::string MapGif(int w, int h) {
    return MakeGif(w, h, kPalette, [w, h](int x, int y) {
        if (x < 20 && y < 20)
            return 2;
        if (x >= w - 20 && y >= h - 20)
            return 3;
        return x < w / 2 ? 0 : 1;
    });
}

// A legend: magenta with a dark edge 3 pixels wide.
std::string LegendGif(int w, int h) {
    return MakeGif(w, h, kPalette, [w, h](int x, int y) {
        bool edge = x < 3 || y < 3 || x >= w - 3 || y >= h - 3;
        return edge ? 5 : 4;
    });
}

void WriteIn(const Program &p, const std::string &name,
             const std::string &bytes) {
    std::ofstream(p.Dir() + "/" + name, std::ios::binary) << bytes;
}

bool Exists(const Program &p, const std::string &name) {
    return std::filesystem::exists(p.Dir() + "/" + name);
}

// The program directory's file in the device's form, as the download
// leaves it in the image-name buffer.
std::u16string DevicePath(const Program &p, const std::string &name) {
    std::u16string w;
    for (char c : p.Dir() + "/" + name)
        w += c == '/' ? u'\\' : char16_t(static_cast<unsigned char>(c));
    return w;
}

// A screen pixel at a point of the main window's client area.
uint32_t At(int x, int y) {
    POINT pt = {x, y};
    ClientToScreen(Main(), &pt);
    return hl::Pixel(pt.x, pt.y);
}

bool Near(uint32_t got, Rgb want, int tolerance = 3) {
    return std::abs(int(got >> 16) - want.r) <= tolerance &&
           std::abs(int((got >> 8) & 255) - want.g) <= tolerance &&
           std::abs(int(got & 255) - want.b) <= tolerance;
}

#define EXPECT_PIXEL(x, y, colour)                                             \
    EXPECT_TRUE(Near(At(x, y), colour))                                        \
        << "at " << (x) << "," << (y) << ": " << std::hex << At(x, y)

// Chooses region `region` as the list would.
void ChooseRegion(int region) {
    Command(IDM_BACK);
    Command(IDM_BACK);
    SendMessageW(Item(ID_LIST), LB_SETCURSEL, region, 0);
    SelectRegion(Main());
}

// What RequestMap does around LoadMapImage once the fetch has saved the
// file: the list hidden, the map decoded, the map screen shown.
void ShowSavedMap(const Program &p) {
    ShowWindow(Item(ID_LIST), SW_HIDE);
    std::u16string path = DevicePath(p, "weather.gif");
    LoadMapImage(Main(), path.c_str());
    g_screenState = SCREEN_MAP;
    InvalidateRect(Main(), NULL, TRUE);
}

// `text` drawn as the program draws on the status line, with the default
// font of a device context: opaque on white, or transparent over white.
struct Reference {
    std::vector<uint32_t> px;
    int width = 0;
    int height = 0;
};

Reference DrawText(const std::u16string &text) {
    Reference ref;
    HDC dc = CreateCompatibleDC(NULL);
    SIZE extent = {};
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &extent);
    ref.width = int(extent.cx) + 2;
    ref.height = int(extent.cy);
    HDC screen = GetDC(NULL); // a memory DC alone would give monochrome
    HBITMAP bmp = CreateCompatibleBitmap(screen, ref.width, ref.height);
    ReleaseDC(NULL, screen);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT all = {0, 0, ref.width, ref.height};
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    ExtTextOutW(dc, 1, 0, 0, NULL, text.c_str(), UINT(text.size()), NULL);
    int w = 0, h = 0, stride = 0;
    const uint32_t *p = vd::gdi::BitmapPixels(bmp, &w, &h, &stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ref.px.push_back(p[size_t(y) * stride + x] & 0xFFFFFF);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    return ref;
}

// How many pixels of the text's cell on the status line (from x = 1)
// differ from the reference.
int DiffersOnStatusLine(const Reference &ref) {
    const int top = StatusLineTop();
    int differ = 0;
    for (int y = 0; y < ref.height; ++y)
        for (int x = 1; x < ref.width - 1; ++x)
            differ += At(x, top + y) != ref.px[size_t(y) * ref.width + x];
    return differ;
}

int DarkPixels(int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            n += (At(x, y) & 0xFF) < 128;
    return n;
}

// The text a view without a map shows, centred in the map band: how many
// pixels of its cell differ from the reference.
int DiffersFromNoMapText() {
    static const Reference text = DrawText(u"画像を表示できません");
    const int width = text.width - 2; // the reference starts at x = 1
    const int left = (g_viewRect.right - width) / 2;
    const int top = (g_mapAreaHeight - text.height) / 2;
    int differ = 0;
    for (int y = 0; y < text.height; ++y)
        for (int x = 0; x < width; ++x)
            differ += At(left + x, top + y) !=
                      text.px[size_t(y) * text.width + x + 1];
    return differ;
}

BITMAP InfoOf(HBITMAP b) {
    BITMAP info = {};
    GetObjectW(b, sizeof(info), &info);
    return info;
}

// ---- Sizing -----------------------------------------------------------------

TEST(View, DisplaySizeForEachZoomMode) {
    struct Row {
        int zoom, w, h, right, band;
        int dispW, dispH, maxScroll;
    };
    const Row rows[] = {
        {0, 550, 400, 480, 446, 550, 400, 0}, // one to one
        {1, 550, 400, 480, 446, 480, 349, 0},
        {1, 600, 450, 480, 446, 480, 360, 0},
        {1, 400, 300, 480, 446, 480, 360, 0}, // enlarged to the width
        // q = 1.0666667, h = 479.99997: single precision gives 479 where
        // H * R / W in integers would give 480.
        {1, 512, 512, 480, 446, 480, 479, 33},
        {0, 480, 640, 480, 446, 480, 640, 194},
        {1, 480, 640, 480, 446, 480, 640, 194},
        {0, 480, 446, 480, 446, 480, 446, 0},
        {0, 480, 349, 480, 446, 480, 349, 0},
        {1, 550, 400, 640, 286, 640, 465, 179}, // the rotated screen
        // No map: nothing to show, nothing divided.
        {0, 0, 0, 480, 446, 0, 0, 0},
        {1, 0, 0, 480, 446, 0, 0, 0},
        // A narrow, tall map fitted to the width.
        // q = 0.0020833334 and h = 3932159.75 in single precision.
        {1, 1, 8192, 480, 446, 480, 3932159, 3932159 - 446},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "zoom " << r.zoom << " " << r.w
                                        << " x " << r.h << " in " << r.right);
        g_zoomFit = r.zoom;
        g_mapInfo = BITMAP{};
        g_mapInfo.bmWidth = r.w;
        g_mapInfo.bmHeight = r.h;
        g_viewRect = RECT{0, 52, r.right, 52 + r.band + BUTTON_ROW_HEIGHT};
        g_mapAreaHeight = r.band;
        ComputeDisplaySize();
        EXPECT_EQ(g_dispWidth, r.dispW);
        EXPECT_EQ(g_dispHeight, r.dispH);
        EXPECT_EQ(g_maxScrollY, r.maxScroll);
    }
    g_zoomFit = 0;
}

// ---- Panning ----------------------------------------------------------------

void Down(int x, int y) {
    SendMessageW(Main(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
}
void Move(int x, int y) {
    SendMessageW(Main(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
}
void Up(int x, int y) {
    SendMessageW(Main(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

TEST(View, PanStaysWithinItsBounds) {
    Program p(TestIni());
    // The view is (0, 52, 480, 588): R = 480, V = 536, the band 446.
    struct Row {
        int zoom, w, h;
        int minX, maxX, minY, maxY;
    };
    const Row rows[] = {
        {0, 550, 400, -70, 0, 0, 136},
        {0, 300, 400, 0, 180, 0, 136},
        {0, 480, 640, 0, 0, -194, 0},
        {0, 480, 360, 0, 0, 0, 176},
        {0, 480, 500, 0, 0, -54, 36},
        // Fit to width: horizontal drags leave the map where it is.
        {1, 550, 400, 0, 0, 0, 187},
    };
    hl::Then([&] {
        ASSERT_EQ(g_viewRect.right, 480);
        ASSERT_EQ(g_viewRect.bottom - g_viewRect.top, 536);
        ASSERT_EQ(g_mapAreaHeight, 446);
        g_screenState = SCREEN_MAP;
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message()
                         << "zoom " << r.zoom << " " << r.w << " x " << r.h);
            g_zoomFit = r.zoom;
            g_mapInfo.bmWidth = r.w;
            g_mapInfo.bmHeight = r.h;
            ComputeDisplaySize();
            g_panX = g_panY = 0;
            // Far up and left, then far down and right, then a little back.
            Down(2000, 2000);
            EXPECT_EQ(g_dragging, 1);
            Move(0, 0);
            EXPECT_EQ(g_panX, r.minX);
            EXPECT_EQ(g_panY, r.minY);
            Move(6000, 6000);
            EXPECT_EQ(g_panX, r.maxX);
            EXPECT_EQ(g_panY, r.maxY);
            Move(5990, 5993);
            EXPECT_EQ(g_panX, r.maxX - (r.minX < r.maxX ? 10 : 0));
            EXPECT_EQ(g_panY, r.maxY - (r.minY < r.maxY ? 7 : 0));
            EXPECT_EQ(g_lastX, 5990);
            EXPECT_EQ(g_lastY, 5993);
            Up(5990, 5993);
            EXPECT_EQ(g_dragging, 0);
            EXPECT_EQ(g_lastX, -1);
            EXPECT_EQ(g_lastY, -1);
        }
        g_zoomFit = 0;
        g_screenState = SCREEN_AREAS;
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

TEST(View, PenPointsAreSignedAndMovesNeedThePenDown) {
    Program p(TestIni());
    hl::Then([] {
        g_mapInfo.bmWidth = 550;
        g_mapInfo.bmHeight = 640;
        ComputeDisplaySize();
        g_panX = -20;
        g_panY = -30;
        // A move without a pen down changes nothing.
        Move(100, 100);
        EXPECT_EQ(g_panX, -20);
        EXPECT_EQ(g_panY, -30);
        EXPECT_EQ(g_lastX, -1);
        // The point's halves are signed: 0xFFFF is -1, left of and above
        // the client area.
        Down(0xFFFF, 0xFFFF);
        EXPECT_EQ(g_lastX, -1);
        EXPECT_EQ(g_lastY, -1);
        Move(0xFFFF - 5, 0xFFFF - 4);
        EXPECT_EQ(g_lastX, -6);
        EXPECT_EQ(g_lastY, -5);
        EXPECT_EQ(g_panX, -25);
        EXPECT_EQ(g_panY, -34);
        // From above the window back into it, and past the halves' ends.
        Move(10, 20);
        EXPECT_EQ(g_panX, -9);
        EXPECT_EQ(g_panY, -9);
        Move(-32768, -32768);
        EXPECT_EQ(g_panX, -70);
        EXPECT_EQ(g_panY, -194);
        Move(32767, 32767);
        EXPECT_EQ(g_panX, 0);
        EXPECT_EQ(g_panY, 0);
        Up(0, 0);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// A drag that leaves the window, as the platform delivers it: the pen held
// by the main window past each edge of the screen. The map follows the pen
// and stops at its limits; it never jumps back to its top or left edge.
TEST(View, ADragPastAnyEdgePansOnToTheMapsLimits) {
    Program p(TestIni());
    hl::Then([&p] {
        ChooseRegion(1);
        // 1024 x 768 at natural size in the 480 x 536 view, band 446:
        // x from -544 to 0, y from -322 to 0.
        WriteIn(p, "weather.gif", MapGif(1024, 768));
        ShowSavedMap(p);
    });
    struct Leg {
        int x, y;       // the pen's point in the client area
        int panX, panY; // the offsets it leaves
    };
    struct Drag {
        const char *past;
        int panX, panY; // before the drag
        int downX, downY;
        std::vector<Leg> legs;
    };
    const int below = 588 + 90; // 90 below the view's bottom
    const std::vector<Drag> drags = {
        {"the top edge",
         -100,
         -100,
         240,
         200,
         {{240, -10, -100, -310},
          {240, -90, -100, -322},
          {240, -50, -100, -282}}},
        {"the left edge",
         -100,
         -100,
         200,
         200,
         {{-10, 200, -310, -100},
          {-90, 200, -390, -100},
          {-50, 200, -350, -100}}},
        {"the right edge",
         -300,
         -100,
         200,
         200,
         {{470, 200, -30, -100}, {570, 200, 0, -100}, {530, 200, -40, -100}}},
        {"the bottom edge",
         -100,
         -300,
         240,
         200,
         {{240, 480, -100, -20},
          {240, below, -100, 0},
          {240, below - 50, -100, -50}}},
        {"the top-left corner",
         -100,
         -100,
         240,
         200,
         {{-90, -90, -430, -322},
          {-600, -600, -544, -322},
          {-560, -580, -504, -302}}},
    };
    for (const Drag &d : drags) {
        hl::Then([d] {
            SCOPED_TRACE(d.past);
            g_panX = d.panX;
            g_panY = d.panY;
            POINT pt = {d.downX, d.downY};
            ClientToScreen(Main(), &pt);
            hl::PenDown(pt.x, pt.y);
        });
        for (size_t i = 0; i < d.legs.size(); ++i) {
            hl::Then([d, i] {
                SCOPED_TRACE(testing::Message() << d.past << ", leg " << i);
                if (i > 0) {
                    EXPECT_EQ(g_panX, d.legs[i - 1].panX);
                    EXPECT_EQ(g_panY, d.legs[i - 1].panY);
                }
                EXPECT_EQ(g_dragging, 1);
                POINT pt = {d.legs[i].x, d.legs[i].y};
                ClientToScreen(Main(), &pt);
                hl::PenMove(pt.x, pt.y);
            });
        }
        hl::Then([d] {
            SCOPED_TRACE(d.past);
            EXPECT_EQ(g_panX, d.legs.back().panX);
            EXPECT_EQ(g_panY, d.legs.back().panY);
            EXPECT_EQ(g_lastX, d.legs.back().x);
            EXPECT_EQ(g_lastY, d.legs.back().y);
            POINT pt = {d.legs.back().x, d.legs.back().y};
            ClientToScreen(Main(), &pt);
            hl::PenUp(pt.x, pt.y);
        });
        hl::Then([d] {
            SCOPED_TRACE(d.past);
            EXPECT_EQ(g_dragging, 0);
            EXPECT_EQ(g_panX, d.legs.back().panX);
            EXPECT_EQ(g_panY, d.legs.back().panY);
            // The last paint shows the map at the offsets: its halves meet
            // at the map's x 512.
            const int meet = 512 + g_panX;
            if (meet - 3 >= 0) {
                EXPECT_PIXEL(meet - 3, 150, kLeft);
            }
            if (meet + 3 < 480) {
                EXPECT_PIXEL(meet + 3, 150, kRight);
            }
        });
    }
    hl::Then([] { Exit(); });
    EXPECT_EQ(p.Run(), 0);
}

// On the area list a drag moves the offsets but draws nothing; the next map
// is shown at them.
TEST(View, DragsOffTheMapScreenDrawNothing) {
    Program p(TestIni());
    hl::Then([&] {
        ChooseRegion(1);
        WriteIn(p, "weather.gif", MapGif(550, 640));
        ShowWindow(Item(ID_LIST), SW_HIDE);
        std::u16string path = DevicePath(p, "weather.gif");
        LoadMapImage(Main(), path.c_str());
        ASSERT_EQ(g_screenState, SCREEN_AREAS);
        std::vector<uint32_t> before;
        for (int y = 0; y < 640; y += 7)
            for (int x = 0; x < 480; x += 7)
                before.push_back(hl::Pixel(x, y));
        Down(300, 200);
        Move(260, 170);
        EXPECT_EQ(g_panX, -40);
        EXPECT_EQ(g_panY, -30);
        Up(260, 170);
        std::vector<uint32_t> after;
        for (int y = 0; y < 640; y += 7)
            for (int x = 0; x < 480; x += 7)
                after.push_back(hl::Pixel(x, y));
        EXPECT_EQ(before, after);
        g_screenState = SCREEN_MAP;
        InvalidateRect(Main(), NULL, TRUE);
    });
    hl::Then([] {
        // The map's top-left corner at (-40, -30): the green square's
        // remainder ends at y = -10.
        EXPECT_PIXEL(0, 0, kLeft);
        EXPECT_PIXEL(10, 5, kLeft);
        EXPECT_PIXEL(234, 100, kLeft);
        EXPECT_PIXEL(236, 100, kRight);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// The pen through the backend: every move repaints at once by copying the

// A step that shows a saved 550 x 400 map of region 1.
void ThenShowASavedMap(Program &p) {
    hl::Then([&p] {
        ChooseRegion(1);
        WriteIn(p, "weather.gif", MapGif(550, 400));
        ShowSavedMap(p);
    });
}

// scaled map, which is never rebuilt for it.
TEST(View, DragRepaintsOnEveryMoveWithoutRescaling) {
    Program p(TestIni());
    HBITMAP scaled = NULL;
    int live = 0;
    ThenShowASavedMap(p);
    hl::Then([&] {
        scaled = g_scaledBitmap;
        live = vd::gdi::LiveObjectCount();
        POINT pt = {300, 200};
        ClientToScreen(Main(), &pt);
        hl::PenDown(pt.x, pt.y);
        hl::PenMove(pt.x - 25, pt.y);
    });
    hl::Then([&] {
        EXPECT_EQ(g_panX, -25);
        EXPECT_EQ(g_dragging, 1);
        // The halves meet at 275 - 25.
        EXPECT_PIXEL(248, 100, kLeft);
        EXPECT_PIXEL(252, 100, kRight);
        POINT pt = {275, 200};
        ClientToScreen(Main(), &pt);
        hl::PenMove(pt.x - 45, pt.y);
    });
    hl::Then([&] {
        EXPECT_EQ(g_panX, -70);
        EXPECT_PIXEL(203, 100, kLeft);
        EXPECT_PIXEL(207, 100, kRight);
        EXPECT_PIXEL(475, 395, kRed); // the bottom-right corner reached
        EXPECT_EQ(g_scaledBitmap, scaled);
        EXPECT_EQ(vd::gdi::LiveObjectCount(), live);
        POINT pt = {230, 200};
        ClientToScreen(Main(), &pt);
        hl::PenUp(pt.x, pt.y);
    });
    hl::Then([] {
        EXPECT_EQ(g_dragging, 0);
        EXPECT_EQ(g_lastX, -1);
        EXPECT_EQ(g_lastY, -1);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// ---- The legend's slide -----------------------------------------------------

void SetLegendMark(int on) {
    if (IsMenuChecked(Main(), IDM_LEGEND) != on)
        ToggleMenuCheck(Main(), IDM_LEGEND);
}

std::vector<int> Ticks(int n) {
    std::vector<int> offsets;
    for (int i = 0; i < n; ++i) {
        SendMessageW(Main(), WM_TIMER, ID_LEGEND_TIMER, 0);
        offsets.push_back(g_legendOffset);
    }
    return offsets;
}

// Ticks until the slide under way ends (its step back to the first; at most
// 50): the offsets after each.
std::vector<int> TicksToTheEnd() {
    std::vector<int> offsets;
    do {
        offsets.push_back(Ticks(1).back());
    } while (g_legendStep != LEGEND_FIRST_STEP && offsets.size() < 50);
    return offsets;
}

// The offsets, tick by tick, of a whole slide of a legend WIDTH wide, in
// from fully hidden or out from fully shown. The slide's own tests below
// spell them out; the others take them from here.
std::vector<int> SlideOffsets(int width, bool in) {
    std::vector<int> offsets;
    int offset = in ? width : 0, step = LEGEND_FIRST_STEP;
    do {
        offset = std::clamp(offset + (in ? -step : step), 0, width);
        step = int(step * LEGEND_STEP_GROWTH);
        offsets.push_back(offset);
    } while (offset != (in ? 0 : width));
    return offsets;
}

// The pen lifted over the navigation bar still ends the drag; a press on
// the navigation bar that moves into the map is no drag of the map.
TEST(View, ADragEndsOnALiftOverTheNavigationBar) {
    Program p(TestIni());
    ThenShowASavedMap(p);
    hl::Then([&] {
        POINT pt = {300, 200};
        ClientToScreen(Main(), &pt);
        hl::PenDown(pt.x, pt.y);
        hl::PenMove(pt.x - 20, 30);
        hl::PenUp(pt.x - 20, 20); // over the navigation bar
    });
    hl::Then([&] {
        EXPECT_EQ(g_dragging, 0);
        EXPECT_EQ(g_lastX, -1);
        const int panX = g_panX, panY = g_panY;
        hl::PenDown(100, 20);
        hl::PenMove(60, 200);
        hl::PenMove(40, 300);
        hl::Then([panX, panY] {
            EXPECT_EQ(g_dragging, 0);
            EXPECT_EQ(g_panX, panX);
            EXPECT_EQ(g_panY, panY);
            hl::PenUp(40, 300);
        });
        hl::Then([panX, panY] {
            EXPECT_EQ(g_panX, panX);
            EXPECT_EQ(g_panY, panY);
            Exit();
        });
    });
    EXPECT_EQ(p.Run(), 0);
}

TEST(View, LegendSlidesAsWorkedOut) {
    Program p(TestIni());
    struct Row {
        const char *name;
        int width;
        int markBefore;  // the check mark before the command
        int ticksBefore; // ticks of a first slide, then the command again
        std::vector<int> offsets;
    };
    const Row rows[] = {
        {"in from 100", 100, 0, -1, {95, 88, 78, 63, 41, 8, 0}},
        {"out from 0", 100, 1, -1, {5, 12, 22, 37, 59, 92, 100}},
        {"out after three ticks in", 100, 0, 3, {15, 37, 70, 100}},
        {"in after two ticks out", 100, 1, 2, {90, 75, 53, 20, 0}},
        {"in with no legend", 0, 0, -1, {0}},
        {"out with no legend", 0, 1, -1, {0}},
    };
    hl::Then([&] {
        for (const Row &r : rows) {
            SCOPED_TRACE(r.name);
            g_legendInfo.bmWidth = r.width;
            g_legendStep = 5;
            SetLegendMark(r.markBefore);
            Command(IDM_LEGEND);
            if (r.ticksBefore >= 0) {
                Ticks(r.ticksBefore);
                Command(IDM_LEGEND); // the step reached is kept
            }
            EXPECT_EQ(Ticks(int(r.offsets.size())), r.offsets);
            EXPECT_EQ(g_legendStep, 5);
            EXPECT_EQ(g_legendOn, IsMenuChecked(Main(), IDM_LEGEND));
        }
        // The whole slides the other tests take agree with these.
        EXPECT_EQ(SlideOffsets(100, true), rows[0].offsets);
        EXPECT_EQ(SlideOffsets(100, false), rows[1].offsets);
        // Other timers are not the legend's.
        g_legendOffset = 50;
        SendMessageW(Main(), WM_TIMER, ID_LEGEND_TIMER + 1, 0);
        EXPECT_EQ(g_legendOffset, 50);
        g_legendOffset = 0;
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// The real timer: a tick every 50 ms until the stop rule, then none.
TEST(View, TheTimerRunsTheSlideAndStops) {
    Program p(TestIni());
    std::vector<int> offsets;
    std::function<void()> tick = [&] {
        offsets.push_back(g_legendOffset);
        if (offsets.size() < 8) {
            hl::Advance(50);
            hl::Then(tick);
            return;
        }
        // Stopped: a moved offset stays where it is put.
        g_legendOffset = 40;
        hl::Advance(500);
        hl::Then([&] {
            EXPECT_EQ(g_legendOffset, 40);
            g_legendOffset = 0;
            Exit();
        });
    };
    hl::Then([&] {
        g_legendInfo.bmWidth = 100;
        SetLegendMark(0);
        Command(IDM_LEGEND);
        hl::Advance(49);
        hl::Then([&] {
            EXPECT_EQ(g_legendOffset, 100) << "no tick before 50 ms";
            hl::Advance(1);
            hl::Then(tick);
        });
    });
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(offsets, (std::vector<int>{95, 88, 78, 63, 41, 8, 0, 0}));
}

// ---- Loading and showing a map ----------------------------------------------

TEST(View, SavedMapShowsWithCaptionAndLegend) {
    Program p(TestIni());
    Reference status, caption;
    hl::Then([&] {
        ChooseRegion(1);
        WriteIn(p, "weather.gif", MapGif(550, 400));
        WriteIn(p, "han_ame.gif", LegendGif(100, 150));
        wcscpy(g_areaName, u"関東一円");
        wcscpy(g_timeText, u"12:00");
        LoadLegend(PRODUCT_RAIN);
        EXPECT_EQ(g_legendInfo.bmWidth, 100);
        EXPECT_EQ(g_legendInfo.bmHeight, 150);
        EXPECT_TRUE(Exists(p, "han_ame.gif")) << "legends are only read";

        ShowWindow(Item(ID_LIST), SW_HIDE);
        std::u16string path = DevicePath(p, "weather.gif");
        LoadMapImage(Main(), path.c_str());
        // The status text, drawn straight onto the window.
        status = DrawText(u"画像表示中                              ");
        EXPECT_EQ(DiffersOnStatusLine(status), 0);
        EXPECT_GT(DarkPixels(1, 416, 100, 440), 20);

        EXPECT_FALSE(Exists(p, "weather.gif"));
        EXPECT_EQ(g_mapInfo.bmWidth, 550);
        EXPECT_EQ(g_mapInfo.bmHeight, 400);
        EXPECT_EQ(g_dispWidth, 550);
        EXPECT_EQ(g_dispHeight, 400);
        BITMAP scaled = InfoOf(g_scaledBitmap);
        EXPECT_EQ(scaled.bmWidth, 550);
        EXPECT_EQ(scaled.bmHeight, 400);
        g_screenState = SCREEN_MAP;
        InvalidateRect(Main(), NULL, TRUE);
    });
    hl::Then([&] {
        Shot("view-map");
        // The map at 0, 0.
        EXPECT_PIXEL(5, 5, kGreen);
        EXPECT_PIXEL(25, 5, kLeft);
        EXPECT_PIXEL(270, 200, kLeft);
        EXPECT_PIXEL(280, 200, kRight);
        EXPECT_PIXEL(370, 395, kRight);
        // The legend: right edge on the view's, bottom edge on the band's.
        EXPECT_PIXEL(380, 296, kLegendEdge);
        EXPECT_PIXEL(479, 445, kLegendEdge);
        EXPECT_PIXEL(430, 370, kLegend);
        EXPECT_PIXEL(379, 370, kRight);
        EXPECT_PIXEL(430, 294, kRight);
        // White below the map, above the buttons.
        EXPECT_PIXEL(300, 430, (Rgb{255, 255, 255}));
        // The caption on the status line, on white below the map.
        caption = DrawText(u"関東一円 12:00");
        EXPECT_EQ(DiffersOnStatusLine(caption), 0);
        EXPECT_EQ(DarkPixels(caption.width + 2, 416, 370, 440), 0);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// The legend is drawn after the caption: a long caption runs under it.
TEST(View, TheLegendCoversTheCaption) {
    Program p(TestIni());
    hl::Then([&] {
        ChooseRegion(1);
        WriteIn(p, "weather.gif", MapGif(300, 200));
        WriteIn(p, "han_kumo.gif", LegendGif(100, 150));
        std::u16string name(40, u'雲');
        wcscpy(g_areaName, name.c_str());
        LoadLegend(PRODUCT_CLOUD);
        ShowSavedMap(p);
    });
    hl::Then([&] {
        EXPECT_GT(DarkPixels(1, 416, 370, 440), 100);
        int legendDark = 0;
        for (int y = 416; y < 440; ++y)
            for (int x = 384; x < 476; ++x)
                legendDark += !Near(At(x, y), kLegend);
        EXPECT_EQ(legendDark, 0);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// Each request replaces every image group and leaks nothing; the pan
// offsets stay as they were.
TEST(View, ANewMapReplacesEveryGroup) {
    Program p(TestIni());
    int live = 0;
    hl::Then([&] {
        ChooseRegion(1);
        WriteIn(p, "han_ame.gif", LegendGif(100, 150));
        WriteIn(p, "han_kumo.gif", LegendGif(90, 120));
        WriteIn(p, "weather.gif", MapGif(550, 400));
        LoadLegend(PRODUCT_RAIN);
        ShowSavedMap(p);
        live = vd::gdi::LiveObjectCount();
        for (int i = 0; i < 12; ++i) {
            SCOPED_TRACE(i);
            HBITMAP oldMap = g_mapBitmap, oldScaled = g_scaledBitmap;
            HBITMAP oldLegend = g_legendBitmap;
            int w = i % 2 ? 300 : 600, h = i % 2 ? 500 : 450;
            g_panX = -10 - i;
            g_panY = -i;
            LoadLegend(i % 2 ? PRODUCT_CLOUD : PRODUCT_RAIN);
            WriteIn(p, "weather.gif", MapGif(w, h));
            std::u16string path = DevicePath(p, "weather.gif");
            LoadMapImage(Main(), path.c_str());
            EXPECT_EQ(vd::gdi::LiveObjectCount(), live);
            EXPECT_FALSE(Exists(p, "weather.gif"));
            EXPECT_EQ(g_mapInfo.bmWidth, w);
            EXPECT_EQ(InfoOf(g_scaledBitmap).bmHeight, h);
            EXPECT_EQ(g_legendInfo.bmWidth, i % 2 ? 90 : 100);
            EXPECT_EQ(InfoOf(g_legendBitmap).bmWidth, g_legendInfo.bmWidth);
            EXPECT_EQ(g_panX, -10 - i);
            EXPECT_EQ(g_panY, -i);
            // The old bitmaps are gone (unless a handle came back).
            BITMAP gone;
            for (HBITMAP old : {oldMap, oldScaled, oldLegend}) {
                if (old != g_mapBitmap && old != g_scaledBitmap &&
                    old != g_legendBitmap) {
                    EXPECT_EQ(GetObjectW(old, sizeof(gone), &gone), 0);
                }
            }
        }
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(g_mapBitmap, nullptr);
    EXPECT_EQ(g_scaledBitmap, nullptr);
    EXPECT_EQ(g_legendBitmap, nullptr);
    // The list font lives as long as the process, by design.
    EXPECT_EQ(vd::gdi::LiveObjectCount(), 1);
}

TEST(View, ZoomTwiceReturnsToNaturalSize) {
    Program p(TestIni());
    ThenShowASavedMap(p);
    hl::Then([&] {
        Down(300, 100);
        Move(200, 100);
        Up(200, 100);
        EXPECT_EQ(g_panX, -70);
        Command(IDM_ZOOM);
        EXPECT_EQ(g_zoomFit, 1);
        EXPECT_EQ(IsMenuChecked(Main(), IDM_ZOOM), 1);
        EXPECT_EQ(g_dispWidth, 480);
        EXPECT_EQ(g_dispHeight, 349);
        EXPECT_EQ(g_panX, 0);
        EXPECT_EQ(g_panY, 0);
        BITMAP scaled = InfoOf(g_scaledBitmap);
        EXPECT_EQ(scaled.bmWidth, 480);
        EXPECT_EQ(scaled.bmHeight, 349);
    });
    hl::Then([&] {
        Shot("view-fit");
        // The whole width in view: both corners' squares, scaled to 17 px.
        EXPECT_PIXEL(8, 8, kGreen);
        EXPECT_PIXEL(472, 341, kRed);
        EXPECT_PIXEL(236, 200, kLeft);
        EXPECT_PIXEL(244, 200, kRight);
        EXPECT_PIXEL(300, 360, (Rgb{255, 255, 255}));
        // Enter is the zoom key as well.
        SetFocus(Main());
        hl::Key(VK_RETURN);
    });
    hl::Then([&] {
        EXPECT_EQ(g_zoomFit, 0);
        EXPECT_EQ(IsMenuChecked(Main(), IDM_ZOOM), 0);
        EXPECT_EQ(g_dispWidth, 550);
        EXPECT_EQ(g_dispHeight, 400);
        EXPECT_EQ(g_panX, 0);
        EXPECT_EQ(g_panY, 0);
        EXPECT_PIXEL(270, 200, kLeft);
        EXPECT_PIXEL(280, 200, kRight);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

TEST(View, RotationRelaysTheView) {
    Program p(TestIni());
    hl::Then([&] {
        // Before any map: nothing to scale, nothing made.
        int live = vd::gdi::LiveObjectCount();
        Command(IDM_ZOOM);
        EXPECT_EQ(g_dispWidth, 0);
        EXPECT_EQ(g_dispHeight, 0);
        EXPECT_EQ(g_scaledBitmap, nullptr);
        EXPECT_EQ(vd::gdi::LiveObjectCount(), live);
        hl::Rotate(640, 480);
    });
    hl::Then([&] {
        EXPECT_EQ(g_viewRect.right, 640);
        EXPECT_EQ(g_dispWidth, 0);
        EXPECT_EQ(g_scaledBitmap, nullptr);
        hl::Rotate(480, 640);
    });
    ThenShowASavedMap(p);
    hl::Then([&] {
        EXPECT_EQ(g_dispWidth, 480);
        Down(100, 300);
        Move(100, 200);
        Up(100, 200);
        EXPECT_EQ(g_panY, 0) << "349 tall in a 446 band: no room upwards";
        Move(100, 100);
        Down(100, 100);
        Move(100, 150);
        Up(100, 150);
        EXPECT_EQ(g_panY, 50);
        hl::Rotate(640, 480);
    });
    hl::Then([&] {
        EXPECT_EQ(g_viewRect.right, 640);
        EXPECT_EQ(g_mapAreaHeight, 480 - 52 - 52 - BUTTON_ROW_HEIGHT);
        EXPECT_EQ(g_dispWidth, 640);
        EXPECT_EQ(g_dispHeight, 465);
        EXPECT_EQ(g_maxScrollY, 465 - g_mapAreaHeight);
        EXPECT_EQ(g_panX, 0);
        EXPECT_EQ(g_panY, 0);
        EXPECT_EQ(InfoOf(g_scaledBitmap).bmWidth, 640);
        Shot("view-rotated");
        EXPECT_PIXEL(10, 10, kGreen);
        EXPECT_PIXEL(300, 100, kLeft);
        EXPECT_PIXEL(340, 100, kRight);
        EXPECT_PIXEL(630, 100, kRight);
        hl::Rotate(480, 640);
    });
    hl::Then([&] {
        EXPECT_EQ(g_viewRect.right, 480);
        EXPECT_EQ(g_mapAreaHeight, 446);
        EXPECT_EQ(g_dispWidth, 480);
        EXPECT_EQ(g_dispHeight, 349);
        EXPECT_EQ(g_maxScrollY, 0);
        EXPECT_EQ(InfoOf(g_scaledBitmap).bmWidth, 480);
        EXPECT_PIXEL(472, 341, kRed);
        Command(IDM_ZOOM);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// A saved file that is not a picture: no map, a white view with its caption
// and the text that says so, the file removed; no size comes from it.
TEST(View, AnUndecodableMapLeavesNoMap) {
    Program p(TestIni());
    int liveWithout = 0;
    hl::Then([&] {
        ChooseRegion(1);
        liveWithout = vd::gdi::LiveObjectCount();
        WriteIn(p, "weather.gif", MapGif(550, 400));
        ShowSavedMap(p);
    });
    hl::Then([&] {
        EXPECT_PIXEL(100, 100, kLeft);
        WriteIn(p, "weather.gif", "GIF89a but nothing after it");
        wcscpy(g_areaName, u"青森");
        g_panX = -12;
        ShowSavedMap(p);
        EXPECT_FALSE(Exists(p, "weather.gif"));
        EXPECT_EQ(g_mapBitmap, nullptr);
        EXPECT_EQ(g_mapDC, nullptr);
        EXPECT_EQ(g_scaledBitmap, nullptr);
        EXPECT_EQ(g_scaledDC, nullptr);
        EXPECT_EQ(g_mapInfo.bmWidth, 0);
        EXPECT_EQ(g_mapInfo.bmHeight, 0);
        EXPECT_EQ(g_dispWidth, 0);
        EXPECT_EQ(g_dispHeight, 0);
        EXPECT_EQ(g_maxScrollY, 0);
        EXPECT_EQ(g_panX, -12);
        EXPECT_EQ(vd::gdi::LiveObjectCount(), liveWithout);
    });
    hl::Then([&] {
        EXPECT_PIXEL(100, 100, (Rgb{255, 255, 255}));
        EXPECT_PIXEL(400, 300, (Rgb{255, 255, 255}));
        Reference caption = DrawText(u"青森 ");
        EXPECT_EQ(DiffersOnStatusLine(caption), 0);
        EXPECT_EQ(DiffersFromNoMapText(), 0);
        // Zoom and rotation with no map make nothing.
        Command(IDM_ZOOM);
        EXPECT_EQ(g_dispWidth, 0);
        EXPECT_EQ(g_scaledBitmap, nullptr);
        Command(IDM_ZOOM);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// Fitted to the width, a map 1 pixel wide would be millions of pixels tall:
// no bitmap can be made, so there is no scaled map, and the view says it
// cannot show one.
TEST(View, AScaledSizeWithoutABitmapIsRefused) {
    Program p(TestIni());
    hl::Then([&] {
        ChooseRegion(1);
        WriteIn(p, "weather.gif", MapGif(1, 8192));
        ShowSavedMap(p);
    });
    hl::Then([&] {
        ASSERT_NE(g_scaledBitmap, nullptr);
        EXPECT_EQ(InfoOf(g_scaledBitmap).bmHeight, 8192);
        int live = vd::gdi::LiveObjectCount();
        Command(IDM_ZOOM);
        EXPECT_EQ(g_dispWidth, 480);
        EXPECT_EQ(g_dispHeight, 3932159);
        EXPECT_EQ(g_scaledBitmap, nullptr);
        EXPECT_EQ(g_scaledDC, nullptr);
        EXPECT_NE(g_mapBitmap, nullptr) << "the map itself stays";
        EXPECT_EQ(vd::gdi::LiveObjectCount(), live - 2);
        Down(100, 100);
        Move(100, 50);
        Up(100, 50);
        EXPECT_EQ(g_panY, -50);
    });
    hl::Then([&] {
        EXPECT_PIXEL(0, 100, (Rgb{255, 255, 255}));
        EXPECT_PIXEL(200, 100, (Rgb{255, 255, 255}));
        EXPECT_EQ(DiffersFromNoMapText(), 0);
        Command(IDM_ZOOM);
        EXPECT_NE(g_scaledBitmap, nullptr);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// ---- The legend file --------------------------------------------------------

TEST(View, LegendFileByProductAndRegion) {
    Program p(TestIni());
    const std::pair<const char *, int> files[] = {
        {"han_ame.gif", 31},    {"han_kumo.gif", 32}, {"han_chubu.gif", 33},
        {"han_kyusyu.gif", 34}, {"han_rai.gif", 35},  {"han_rairai.gif", 36}};
    struct Row {
        int product, region, width;
    };
    const Row rows[] = {
        {PRODUCT_RAIN, 1, 31},   {PRODUCT_RAIN, 4, 31},
        {PRODUCT_CLOUD, 2, 32},  {PRODUCT_STRIKE, 2, 33},
        {PRODUCT_STRIKE, 4, 34}, {PRODUCT_STRIKE, 1, 35},
        {PRODUCT_STRIKE, 0, 35}, {PRODUCT_STRIKE, RegionWithoutSite(), 35},
        {PRODUCT_BOTH, 1, 36},   {PRODUCT_BOTH, 4, 36},
    };
    hl::Then([&] {
        for (const auto &[name, width] : files)
            WriteIn(p, name, LegendGif(width, 10));
        int live = vd::gdi::LiveObjectCount();
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message()
                         << "product " << r.product << " region " << r.region);
            g_regionIndex = r.region;
            g_legendOffset = 17; // loading does not move the legend
            LoadLegend(r.product);
            EXPECT_EQ(g_legendInfo.bmWidth, r.width);
            EXPECT_EQ(g_legendInfo.bmHeight, 10);
            EXPECT_NE(g_legendDC, nullptr);
            EXPECT_EQ(g_legendOffset, 17);
            EXPECT_EQ(vd::gdi::LiveObjectCount(), live + 2);
        }
        // No product: no legend.
        for (int product : {PRODUCT_RAIN - 1, int(PRODUCT_END)}) {
            SCOPED_TRACE(product);
            g_regionIndex = 1;
            LoadLegend(product);
            EXPECT_EQ(g_legendBitmap, nullptr);
            EXPECT_EQ(g_legendInfo.bmWidth, 0);
            EXPECT_EQ(vd::gdi::LiveObjectCount(), live);
        }
        // Missing or not a picture: no legend, no size from it.
        std::filesystem::remove(p.Dir() + "/han_kumo.gif");
        WriteIn(p, "han_ame.gif", "not a picture");
        for (int product : {PRODUCT_CLOUD, PRODUCT_RAIN}) {
            SCOPED_TRACE(product);
            LoadLegend(PRODUCT_BOTH);
            LoadLegend(product);
            EXPECT_EQ(g_legendBitmap, nullptr);
            EXPECT_EQ(g_legendDC, nullptr);
            EXPECT_EQ(g_legendInfo.bmWidth, 0);
            EXPECT_EQ(g_legendInfo.bmHeight, 0);
            EXPECT_EQ(g_legendOffset, 17);
            EXPECT_EQ(vd::gdi::LiveObjectCount(), live);
        }
        g_legendOffset = 0;
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// Toggled on the area list, the slide runs without drawing; the map screen
// then shows where it ended.
TEST(View, LegendTogglesOffTheMapScreen) {
    Program p(TestIni());
    std::vector<uint32_t> before;
    auto sample = [] {
        std::vector<uint32_t> v;
        for (int y = 0; y < 640; y += 5)
            for (int x = 0; x < 480; x += 5)
                v.push_back(hl::Pixel(x, y));
        return v;
    };
    hl::Then([&] {
        ChooseRegion(1);
        WriteIn(p, "weather.gif", MapGif(480, 446));
        WriteIn(p, "han_ame.gif", LegendGif(100, 150));
        LoadLegend(PRODUCT_RAIN);
        ShowSavedMap(p);
    });
    hl::Then([&] {
        EXPECT_PIXEL(430, 370, kLegend);
        Command(IDM_BACK);
    });
    hl::Then([&] {
        ASSERT_EQ(g_screenState, SCREEN_AREAS);
        before = sample();
        Command(IDM_LEGEND); // out
        EXPECT_EQ(TicksToTheEnd().back(), 100);
        EXPECT_EQ(sample(), before);
        g_screenState = SCREEN_MAP;
        ShowWindow(Item(ID_LIST), SW_HIDE);
        InvalidateRect(Main(), NULL, TRUE);
    });
    hl::Then([&] {
        EXPECT_PIXEL(430, 370, kRight);
        EXPECT_PIXEL(478, 440, kRed);
        Command(IDM_BACK);
    });
    hl::Then([&] {
        before = sample();
        Command(IDM_LEGEND); // in
        EXPECT_EQ(TicksToTheEnd().back(), 0);
        EXPECT_EQ(sample(), before);
        g_screenState = SCREEN_MAP;
        ShowWindow(Item(ID_LIST), SW_HIDE);
        InvalidateRect(Main(), NULL, TRUE);
    });
    hl::Then([&] {
        EXPECT_PIXEL(430, 370, kLegend);
        // A tick on the map screen draws the legend where the slide is.
        Command(IDM_LEGEND);
        const int offset = SlideOffsets(100, false)[2];
        EXPECT_EQ(Ticks(3).back(), offset);
        EXPECT_PIXEL(380 + offset - 1, 370, kRight);
        EXPECT_PIXEL(380 + offset, 370, kLegendEdge);
        EXPECT_PIXEL(380 + offset + 8, 370, kLegend);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// ---- Fetched maps -----------------------------------------------------------

// Region 1's page naming its map image, for every product of the first
// area, and the image itself.
void ServeRegionOne(LoopbackServer &server, const std::string &image) {
    const std::string page =
        "<html><td><img src=\"/wdata/rain/0701_1200.gif\" width=480>"
        "</td></html>";
    for (int type = 1; type <= 4; ++type)
        server.Route("/cgi-bin/image.cgi?area=1&type=" + std::to_string(type),
                     Response::Ok(page));
    server.Route("//wdata/rain/0701_1200.gif", Response::Ok(image));
}

void CopyShippedLegends(const Program &p) {
    for (const auto &e :
         std::filesystem::directory_iterator(VD_SOURCE_DIR "/view/legends"))
        std::filesystem::copy_file(e.path(), p.Dir() + "/" +
                                                 e.path().filename().string());
}

// How many pixels of the loaded legend, drawn with its top-left corner at
// (left, top) of the client area, differ from what the screen shows.
int DiffersFromLegend(int left, int top) {
    int w = 0, h = 0, stride = 0;
    const uint32_t *px = vd::gdi::BitmapPixels(g_legendBitmap, &w, &h, &stride);
    if (!px)
        return -1;
    int differ = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            differ += At(left + x, top + y) !=
                      (px[size_t(y) * stride + x] & 0xFFFFFFu);
    return differ;
}

// Pixels of the client rectangle that are not `colour`.
int NotColour(int left, int top, int right, int bottom, Rgb colour) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            n += !Near(At(x, y), colour);
    return n;
}

// Switched off on region 1's rain map (legend 91 pixels wide), the legend
// stays hidden on the strike map, whose legend is 115 wide: no strip of it
// at the right edge. Switched on, the whole strike legend slides in.
TEST(View, AHiddenLegendStaysHiddenWhenTheNextIsWider) {
    LoopbackServer server;
    Program p(TestIni("[URL]\nurl=" + server.Url("/") + "\n"));
    CopyShippedLegends(p);
    ServeRegionOne(server, MakeGif(480, 446, kPalette, [](int, int) {
                       return 1; // all pale blue
                   }));
    hl::Then([&] {
        ChooseRegion(1);
        Command(ID_BTN_RAIN);
        ASSERT_EQ(g_screenState, SCREEN_MAP);
        ASSERT_EQ(g_legendInfo.bmWidth, 91);
        ASSERT_EQ(g_legendInfo.bmHeight, 199);
    });
    hl::Then([&] {
        EXPECT_EQ(DiffersFromLegend(480 - 91, 446 - 199), 0);
        Command(IDM_LEGEND); // off: slides out
        EXPECT_EQ(TicksToTheEnd().back(), 91);
        EXPECT_EQ(g_legendOn, 0);
        EXPECT_EQ(NotColour(480 - 115, 446 - 231, 480, 446, kRight), 0);
        Command(ID_BTN_STRIKE);
        ASSERT_EQ(g_screenState, SCREEN_MAP);
        ASSERT_EQ(g_legendInfo.bmWidth, 115);
        ASSERT_EQ(g_legendInfo.bmHeight, 135);
    });
    hl::Then([&] {
        Shot("view-legend-hidden-wider");
        EXPECT_EQ(g_legendOffset, 115);
        EXPECT_EQ(NotColour(480 - 115, 446 - 231, 480, 446, kRight), 0)
            << "a strip of the hidden legend shows";
        Command(IDM_LEGEND); // on: from fully hidden, the whole legend
        EXPECT_EQ(TicksToTheEnd(), SlideOffsets(115, true));
        EXPECT_EQ(DiffersFromLegend(480 - 115, 446 - 135), 0);
        // Shown, a narrower legend takes the place of a wider one.
        Command(ID_BTN_RAIN);
        EXPECT_EQ(g_legendOffset, 0);
    });
    hl::Then([&] {
        EXPECT_EQ(DiffersFromLegend(480 - 91, 446 - 199), 0);
        EXPECT_EQ(NotColour(480 - 115, 446 - 135, 480 - 91, 446, kRight), 0);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// Switched off before any legend was loaded (its width then 0), or after
// region 3 (which leaves width and offset at 0), the legend is at offset 0;
// the next region's legend must be loaded hidden, not shown whole against
// the cleared check mark.
TEST(View, ALegendLoadedWhileSwitchedOffStaysHidden) {
    Program p(TestIni());
    hl::Then([&] {
        WriteIn(p, "han_ame.gif", LegendGif(100, 150));
        Command(IDM_LEGEND); // off on the region list, at start
        EXPECT_EQ(TicksToTheEnd(), std::vector<int>{0});
        ChooseRegion(1);
        EXPECT_EQ(g_legendOn, 0);
        LoadLegend(PRODUCT_RAIN);
        EXPECT_EQ(g_legendOffset, 100) << "off at start";
        ChooseRegion(3);
        EXPECT_EQ(g_legendOffset, 0);
        EXPECT_EQ(g_legendInfo.bmWidth, 0);
        ChooseRegion(1);
        EXPECT_EQ(g_legendOn, 0);
        LoadLegend(PRODUCT_RAIN);
        EXPECT_EQ(g_legendOffset, 100) << "off after region 3";
        // Switched on, it slides in from fully hidden.
        Command(IDM_LEGEND);
        EXPECT_EQ(TicksToTheEnd(), SlideOffsets(100, true));
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// Served maps that are no pictures (a 404 page, an HTML error page, a JPEG
// cut short): the map screen says so in the middle of the band, under the
// caption, with the pan offsets kept; a picture after them shows as usual.
TEST(View, AMapThatCannotBeShownSaysSo) {
    LoopbackServer server;
    Program p(TestIni("[URL]\nurl=" + server.Url("/") + "\n"));
    const std::string jpeg =
        ReadFile(VD_SOURCE_DIR "/tests/platform/data/image_baseline.jpg");
    ASSERT_GT(jpeg.size(), 100u);
    Response notFound = Response::Ok(
        "<html><head><title>404 Not Found</title></head><body>Not Found"
        "</body></html>",
        "text/html");
    notFound.status = 404;
    struct Row {
        const char *what;
        Response response;
        bool picture;
    };
    const std::vector<Row> rows = {
        {"a 404 page", notFound, false},
        {"an HTML error page",
         Response::Ok("<html><body>Internal Server Error</body></html>",
                      "text/html"),
         false},
        {"a JPEG cut short", Response::Ok(jpeg.substr(0, jpeg.size() / 2)),
         false},
        {"the whole JPEG", Response::Ok(jpeg), true},
    };
    size_t next = 0;
    std::function<void()> run = [&] {
        if (next == rows.size()) {
            Exit();
            return;
        }
        const Row &r = rows[next];
        server.Route("/tohoku-zen.jpg", r.response);
        ChooseRegion(0);
        g_panX = -12;
        g_panY = 7;
        Command(ID_BTN_STRIKE);
        hl::Then([&] {
            const Row &r = rows[next];
            SCOPED_TRACE(r.what);
            EXPECT_EQ(g_screenState, SCREEN_MAP);
            EXPECT_EQ(g_mapBitmap != nullptr, r.picture);
            EXPECT_EQ(g_panX, -12);
            EXPECT_EQ(g_panY, 7);
            Reference caption = DrawText(u"東北全域 ");
            EXPECT_EQ(DiffersOnStatusLine(caption), 0);
            if (r.picture) {
                EXPECT_GT(DiffersFromNoMapText(), 100);
            } else {
                Shot(std::string("view-no-map-") + std::to_string(next));
                EXPECT_EQ(DiffersFromNoMapText(), 0);
                // Nothing else in the band above the caption.
                EXPECT_EQ(DarkPixels(0, 0, 480, 200), 0);
                EXPECT_EQ(DarkPixels(0, 250, 480, 410), 0);
            }
            ++next;
            hl::Then(run);
        });
    };
    hl::Then(run);
    EXPECT_EQ(p.Run(), 0);
}

} // namespace
