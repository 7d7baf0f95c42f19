// The program's shell on the headless backend: start-up, the screens and
// their keys, the product buttons' latch, the menu checks, the About box and
// the region choice.
#include "program_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app.h"
#include "fetch.h"

using namespace vdtest;

namespace {

TEST(Shell, StartsOnTheRegionListWithTheMenuBar) {
    Program p(TestIni());
    hl::Then([] {
        HWND w = Main();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(g_screenState, SCREEN_REGIONS);
        ASSERT_EQ(ListCount(), RegionListRows());
        EXPECT_EQ(ListText(0), u"東北");
        EXPECT_EQ(ListText(4), u"九州");
        EXPECT_EQ(ListSelection(), 0);
        EXPECT_EQ(GetFocus(), Item(ID_LIST));
        EXPECT_EQ(VisibleButtons(), "");
        // The window ends where the menu bar begins.
        ASSERT_NE(g_menuBar, nullptr);
        RECT r, m;
        GetWindowRect(w, &r);
        GetWindowRect(g_menuBar, &m);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 52);
        EXPECT_EQ(r.right, 480);
        EXPECT_EQ(r.bottom, m.top);
        EXPECT_EQ(m.bottom - m.top, 52);
        EXPECT_EQ(GetForegroundWindow(), w);
        Shot("shell-regions");
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

TEST(Shell, LayoutCentresTheListAndSpreadsTheButtons) {
    Program p(TestIni());
    hl::Then([] {
        EXPECT_EQ(g_viewRect.top, 52);
        EXPECT_EQ(g_viewRect.bottom, 588);
        // With four products: the band 446 high, the buttons at x = 5, 125,
        // 245 and 365.
        const int band = 588 - 52 - BUTTON_ROW_HEIGHT;
        EXPECT_EQ(g_mapAreaHeight, band);
        const int share = 480 / PRODUCT_COUNT;
        for (int i = 0; i < PRODUCT_COUNT; ++i) {
            RECT b;
            GetWindowRect(Item(ID_BTN_RAIN + i), &b);
            EXPECT_EQ(b.left, share * i + share / 2 - BUTTON_FACE_WIDTH / 2)
                << "button " << i;
            EXPECT_EQ(b.top - 52, band) << "button " << i;
            EXPECT_EQ(b.right - b.left, BUTTON_FACE_WIDTH);
            EXPECT_EQ(b.bottom - b.top, BUTTON_FACE_HEIGHT);
        }
        RECT l;
        GetWindowRect(Item(ID_LIST), &l);
        int h = l.bottom - l.top;
        EXPECT_LE(h, band);
        EXPECT_EQ(l.left, 1);
        EXPECT_EQ(l.right - l.left, 478);
        EXPECT_EQ(l.top - 52, (band - h) / 2 + 1);
        // Without a visible menu bar the view reaches the window's bottom.
        ShowWindow(g_menuBar, SW_HIDE);
        LayoutControls(Main());
        EXPECT_EQ(g_mapAreaHeight, 588 - 52 - BUTTON_ROW_HEIGHT);
        ShowWindow(g_menuBar, SW_SHOW);
        LayoutControls(Main());
        EXPECT_EQ(g_mapAreaHeight, band);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

TEST(Shell, ListKeysAndArrowMoves) {
    Program p(TestIni());
    // The flag marks an arrow whose move the list will report: not Up on
    // the first row nor Down on the last.
    struct Row {
        unsigned vk;
        int selected; // before the key; -1: none
        LRESULT result;
        int arrow;
    };
    const Row rows[] = {{VK_RETURN, 2, -2, 0},
                        {VK_UP, 2, -1, 1},
                        {VK_DOWN, 2, -1, 1},
                        {VK_UP, 0, -1, 0},
                        {VK_DOWN, LastRegion(), -1, 0},
                        {VK_UP, LastRegion(), -1, 1},
                        {VK_DOWN, 0, -1, 1},
                        {VK_DOWN, -1, -1, 1},
                        {VK_UP, -1, -1, 1},
                        {'A', 2, -2, 0},
                        {VK_SPACE, 2, -2, 0}};
    hl::Then([&] {
        for (const Row &r : rows) {
            g_arrowKeyMove = 1 - r.arrow;
            // Only Enter would choose; keep the region screen for the rest.
            g_screenState = r.vk == VK_RETURN ? SCREEN_AREAS : SCREEN_REGIONS;
            SendMessageW(Item(ID_LIST), LB_SETCURSEL, (WPARAM)r.selected, 0);
            LRESULT got =
                SendMessageW(Main(), WM_VKEYTOITEM, MAKEWPARAM(r.vk, 0),
                             reinterpret_cast<LPARAM>(Item(ID_LIST)));
            EXPECT_EQ(got, r.result) << "key " << r.vk << " on " << r.selected;
            EXPECT_EQ(g_arrowKeyMove, r.arrow)
                << "key " << r.vk << " on " << r.selected;
        }
        SendMessageW(Item(ID_LIST), LB_SETCURSEL, 0, 0);
        g_screenState = SCREEN_REGIONS;
        g_arrowKeyMove = 0;
        // The down arrow moves the selection and chooses nothing.
        hl::Key(VK_DOWN);
    });
    hl::Then([] {
        EXPECT_EQ(ListSelection(), 1);
        EXPECT_EQ(g_screenState, SCREEN_REGIONS);
        EXPECT_EQ(g_arrowKeyMove, 0);
        // A letter neither moves nor chooses.
        hl::Key('K');
    });
    hl::Then([] {
        EXPECT_EQ(ListSelection(), 1);
        EXPECT_EQ(g_screenState, SCREEN_REGIONS);
        hl::Key(VK_RETURN); // Enter chooses the selected region
    });
    hl::Then([] {
        EXPECT_EQ(g_screenState, SCREEN_AREAS);
        EXPECT_EQ(g_regionIndex, 1);
        EXPECT_EQ(ListText(0), u"関東一円");
        hl::Key(VK_RETURN); // Enter in the area list does nothing
    });
    hl::Then([] {
        EXPECT_EQ(g_screenState, SCREEN_AREAS);
        EXPECT_EQ(g_regionIndex, 1);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// A tap, a double tap and Enter each choose the region once: choosing twice
// would take the area list's selection as a region.
TEST(Shell, TapDoubleTapAndEnterChooseOnce) {
    Program p(TestIni());
    hl::Then([] {
        POINT pt = ListRowPoint(2);
        hl::Tap(pt.x, pt.y);
    });
    hl::Then([] {
        EXPECT_EQ(g_screenState, SCREEN_AREAS);
        EXPECT_EQ(g_regionIndex, 2);
        EXPECT_EQ(ListText(0), u"中部全域");
        Shot("shell-areas");
        Command(IDM_BACK);
    });
    hl::Then([] {
        EXPECT_EQ(g_screenState, SCREEN_REGIONS);
        EXPECT_EQ(ListSelection(), 2);
        POINT pt = ListRowPoint(4);
        hl::Tap(pt.x, pt.y);
        hl::Advance(100);
        hl::Tap(pt.x, pt.y);
    });
    hl::Then([] {
        EXPECT_EQ(g_screenState, SCREEN_AREAS);
        EXPECT_EQ(g_regionIndex, 4);
        EXPECT_EQ(ListText(0), u"九州全域");
        Command(IDM_BACK);
    });
    hl::Then([] {
        EXPECT_EQ(ListSelection(), 4);
        // A double tap on the region already selected: the first tap
        // chooses, the double tap reaches the area list and is ignored.
        POINT pt = ListRowPoint(4);
        hl::Advance(1000);
        hl::Tap(pt.x, pt.y);
        hl::Advance(100);
        hl::Tap(pt.x, pt.y);
    });
    hl::Then([] {
        EXPECT_EQ(g_screenState, SCREEN_AREAS);
        EXPECT_EQ(g_regionIndex, 4);
        EXPECT_EQ(ListText(0), u"九州全域");
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// The first tap most people make is on the row that starts selected (and,
// after going back, on the region chosen last): it chooses.
TEST(Shell, TapOnThePreselectedRegionChoosesIt) {
    Program p(TestIni());
    hl::Then([] {
        ASSERT_EQ(ListSelection(), 0);
        POINT pt = ListRowPoint(0);
        hl::Tap(pt.x, pt.y);
    });
    hl::Then([] {
        EXPECT_EQ(g_screenState, SCREEN_AREAS);
        EXPECT_EQ(g_regionIndex, 0);
        EXPECT_EQ(ListText(0), u"東北全域");
        // A tap on an area moves the area selection and nothing else.
        hl::Advance(1000);
        POINT pt = ListRowPoint(2);
        hl::Tap(pt.x, pt.y);
    });
    hl::Then([] {
        EXPECT_EQ(g_screenState, SCREEN_AREAS);
        EXPECT_EQ(ListSelection(), 2);
        EXPECT_EQ(ListText(0), u"東北全域");
        Command(IDM_BACK);
    });
    hl::Then([] {
        ASSERT_EQ(g_screenState, SCREEN_REGIONS);
        ASSERT_EQ(ListSelection(), 0);
        hl::Advance(1000);
        POINT pt = ListRowPoint(0);
        hl::Tap(pt.x, pt.y);
    });
    hl::Then([] {
        EXPECT_EQ(g_screenState, SCREEN_AREAS);
        EXPECT_EQ(g_regionIndex, 0);
        EXPECT_EQ(ListSelection(), 0);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// An arrow that cannot move the selection (Up on the first row, Down on the
// last) sends no notification, so it must not make the next tap a mere move.
TEST(Shell, ArrowThatMovesNothingKeepsTheNextTapChoosing) {
    Program p(TestIni());
    struct Case {
        int selected; // before the key
        unsigned vk;
        int tapped; // the row tapped afterwards
    };
    const Case cases[] = {
        {0, VK_UP, 2}, {LastRegion(), VK_DOWN, 1}, {0, VK_UP, 0}};
    size_t next = 0;
    std::function<void()> run = [&] {
        if (next == std::size(cases)) {
            Exit();
            return;
        }
        const Case c = cases[next];
        Command(IDM_BACK);
        Command(IDM_BACK);
        SendMessageW(Item(ID_LIST), LB_SETCURSEL, c.selected, 0);
        SetFocus(Item(ID_LIST));
        hl::Key(c.vk);
        hl::Then([&, c] {
            SCOPED_TRACE("case " + std::to_string(next));
            EXPECT_EQ(ListSelection(), c.selected) << "the arrow moved";
            EXPECT_EQ(g_screenState, SCREEN_REGIONS);
            EXPECT_EQ(g_arrowKeyMove, 0);
            hl::Advance(1000);
            POINT pt = ListRowPoint(c.tapped);
            hl::Tap(pt.x, pt.y);
        });
        hl::Then([&, c] {
            SCOPED_TRACE("case " + std::to_string(next));
            EXPECT_EQ(g_screenState, SCREEN_AREAS) << "the tap was swallowed";
            EXPECT_EQ(g_regionIndex, c.tapped);
            ++next;
            hl::Then(run);
        });
    };
    hl::Then(run);
    EXPECT_EQ(p.Run(), 0);
}

// An arrow in the area list moves the area; its notification is not the
// region list's, so back on the region list the first tap still chooses.
TEST(Shell, ArrowInTheAreaListLeavesTheRegionTapsChoosing) {
    Program p(TestIni());
    hl::Then([] {
        SendMessageW(Item(ID_LIST), LB_SETCURSEL, 1, 0);
        SelectRegion(Main());
        SetFocus(Item(ID_LIST));
        hl::Key(VK_DOWN);
    });
    hl::Then([] {
        EXPECT_EQ(g_screenState, SCREEN_AREAS);
        EXPECT_EQ(ListSelection(), 1);
        Command(IDM_BACK);
        hl::Advance(1000);
        POINT pt = ListRowPoint(3);
        hl::Tap(pt.x, pt.y);
    });
    hl::Then([] {
        EXPECT_EQ(g_screenState, SCREEN_AREAS) << "the tap was swallowed";
        EXPECT_EQ(g_regionIndex, 3);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

TEST(Shell, BackFromEachScreen) {
    Program p(TestIni());
    hl::Then([] {
        Command(IDM_BACK); // on the region list: shows the list, repaints
        EXPECT_EQ(g_screenState, SCREEN_REGIONS);
        EXPECT_TRUE(IsWindowVisible(Item(ID_LIST)));
        SendMessageW(Item(ID_LIST), LB_SETCURSEL, 1, 0);
        SelectRegion(Main());
        EXPECT_EQ(VisibleButtons(), AllButtons());
        // As if a map were shown: list hidden, a button latched.
        g_screenState = SCREEN_MAP;
        ShowWindow(Item(ID_LIST), SW_HIDE);
        EnableWindow(Item(ID_BTN_CLOUD), FALSE);
        Command(IDM_BACK);
        EXPECT_EQ(g_screenState, SCREEN_AREAS);
        EXPECT_TRUE(IsWindowEnabled(Item(ID_BTN_CLOUD)));
        EXPECT_TRUE(IsWindowVisible(Item(ID_LIST)));
        EXPECT_EQ(GetFocus(), Item(ID_LIST));
        EXPECT_EQ(VisibleButtons(), AllButtons());
        EXPECT_EQ(ListText(0), u"関東一円");
        Command(IDM_BACK);
        EXPECT_EQ(g_screenState, SCREEN_REGIONS);
        EXPECT_EQ(VisibleButtons(), "");
        EXPECT_EQ(ListText(0), u"東北");
        EXPECT_EQ(ListSelection(), 1);
        EXPECT_EQ(GetFocus(), Item(ID_LIST));
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

TEST(Shell, LatchMovesToTheLastPressedButton) {
    Program p(TestIni());
    hl::Then([] {
        SendMessageW(Item(ID_LIST), LB_SETCURSEL, 1, 0);
        SelectRegion(Main());
        // Pressing a button locks it while its request runs; the request
        // fails (the built-in hosts are placeholders that do not resolve)
        // and releases it again.
        int boxes = 0;
        AnswerMessageBox(&boxes);
        Command(ID_BTN_STRIKE);
        EXPECT_EQ(boxes, 1) << "no message for the failed connection";
        EXPECT_EQ(g_screenState, SCREEN_AREAS);
        EXPECT_TRUE(IsWindowEnabled(Item(ID_BTN_STRIKE)));
        EXPECT_TRUE(IsWindowVisible(Item(ID_LIST)));
        EXPECT_EQ(std::u16string(g_areaName), u"関東一円");
        EXPECT_EQ(SendMessageW(Item(ID_BTN_STRIKE), BM_GETSTATE, 0, 0) &
                      BST_PUSHED,
                  0);
        // The latch itself: strike then rain.
        EXPECT_EQ(ReleaseLatchedButton(Main()), 0);
        EnableWindow(Item(ID_BTN_STRIKE), FALSE);
        SendMessageW(Item(ID_BTN_STRIKE), BM_SETSTATE, 1, 0);
        EXPECT_EQ(ReleaseLatchedButton(Main()), ID_BTN_STRIKE);
        EXPECT_TRUE(IsWindowEnabled(Item(ID_BTN_STRIKE)));
        // Two disabled buttons: only the lower id is released.
        EnableWindow(Item(ID_BTN_CLOUD), FALSE);
        EnableWindow(Item(ID_BTN_BOTH), FALSE);
        EXPECT_EQ(ReleaseLatchedButton(Main()), ID_BTN_CLOUD);
        EXPECT_FALSE(IsWindowEnabled(Item(ID_BTN_BOTH)));
        EXPECT_EQ(ReleaseLatchedButton(Main()), ID_BTN_BOTH);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// The ids on either side of the product buttons are no product: a command
// latches nothing and asks for no map, a drawing request draws nothing.
TEST(Shell, IdsBesideTheProductButtonsAreNoProduct) {
    Program p(TestIni());
    hl::Then([] {
        SendMessageW(Item(ID_LIST), LB_SETCURSEL, 1, 0);
        SelectRegion(Main());
        int boxes = 0;
        AnswerMessageBox(&boxes);
        const int live = vd::gdi::LiveObjectCount();
        for (int id : {ID_BTN_RAIN - 1, ID_BTN_RAIN + PRODUCT_COUNT}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(Item(id), nullptr);
            Command(id);
            EXPECT_EQ(boxes, 0) << "a request was made";
            EXPECT_EQ(g_screenState, SCREEN_AREAS);
            EXPECT_EQ(ReleaseLatchedButton(Main()), 0);
            DRAWITEMSTRUCT dis{};
            dis.CtlID = UINT(id);
            dis.itemState = ODS_SELECTED;
            SendMessageW(Main(), WM_DRAWITEM, WPARAM(id), LPARAM(&dis));
            EXPECT_EQ(vd::gdi::LiveObjectCount(), live);
        }
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

TEST(Shell, MenuChecksFlipAndRead) {
    Program p(TestIni());
    hl::Then([] {
        HWND w = Main();
        EXPECT_EQ(IsMenuChecked(w, IDM_LEGEND), 1);
        EXPECT_EQ(IsMenuChecked(w, IDM_ZOOM), 0);
        EXPECT_EQ(ToggleMenuCheck(w, IDM_LEGEND), 0);
        EXPECT_EQ(IsMenuChecked(w, IDM_LEGEND), 0);
        EXPECT_EQ(ToggleMenuCheck(w, IDM_LEGEND), 1);
        EXPECT_EQ(IsMenuChecked(w, IDM_LEGEND), 1);
        EXPECT_EQ(ToggleMenuCheck(w, IDM_ZOOM), 1);
        EXPECT_EQ(ToggleMenuCheck(w, IDM_ZOOM), 0);
        // The zoom command keeps g_zoomFit on the mark.
        Command(IDM_ZOOM);
        EXPECT_EQ(g_zoomFit, 1);
        EXPECT_EQ(IsMenuChecked(w, IDM_ZOOM), 1);
        Command(IDM_ZOOM);
        EXPECT_EQ(g_zoomFit, 0);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

HWND FindDialog() {
    for (HWND h = GetForegroundWindow(); h; h = nullptr)
        if (h != Main())
            return h;
    return nullptr;
}

TEST(Shell, AboutBoxClosesWithOneOnOkAndSixteenOnClose) {
    Program p(TestIni());
    std::vector<INT_PTR> results;
    hl::Then([&] {
        HRSRC r =
            FindResourceW(g_instance, MAKEINTRESOURCE(IDD_ABOUT), RT_DIALOG);
        ASSERT_NE(r, nullptr);
        auto tmpl = static_cast<LPCDLGTEMPLATEW>(LoadResource(g_instance, r));
        hl::Then([] {
            HWND d = FindDialog();
            ASSERT_NE(d, nullptr);
            Shot("shell-about");
            // Other commands leave it open.
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
        });
        results.push_back(
            DialogBoxIndirectParamW(g_instance, tmpl, Main(), AboutDlgProc, 0));
        hl::Then([] {
            HWND d = FindDialog();
            ASSERT_NE(d, nullptr);
            SendMessageW(d, WM_CLOSE, 0, 0);
        });
        results.push_back(
            DialogBoxIndirectParamW(g_instance, tmpl, Main(), AboutDlgProc, 0));
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(results, (std::vector<INT_PTR>{1, 16}));
}

// ---- The navigation bar's title
// ----------------------------------------------

// The navigation bar: 52 pixels high, the ok button's 72 at the right, the
// clock 12 pixels left of it, the title from x = 12 with 12 pixels of space
// before the clock; navy with white text in a DC's default font.
constexpr int kBarHeight = 52;
constexpr int kOkLeft = 480 - 72;
constexpr int kBarMargin = 12;
constexpr uint32_t kBarNavy = 0x1C3464;

int DefaultFontWidth(const std::u16string &text) {
    HDC dc = CreateCompatibleDC(NULL);
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
    DeleteDC(dc);
    return int(size.cx);
}

// A strip of the bar, `width` pixels from the left, with `text` drawn at x
// as the bar draws its texts.
std::vector<uint32_t> BarStrip(int width, int x, const std::u16string &text) {
    HDC screen = GetDC(NULL); // a memory DC alone would give monochrome
    HBITMAP bmp = CreateCompatibleBitmap(screen, width, kBarHeight);
    ReleaseDC(NULL, screen);
    HDC dc = CreateCompatibleDC(NULL);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT all = {0, 0, width, kBarHeight};
    HBRUSH navy = CreateSolidBrush(RGB(0x1C, 0x34, 0x64));
    FillRect(dc, &all, navy);
    DeleteObject(navy);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    ExtTextOutW(dc, x, (kBarHeight - int(tm.tmHeight)) / 2, 0, NULL,
                text.c_str(), UINT(text.size()), NULL);
    std::vector<uint32_t> out;
    int w = 0, h = 0, stride = 0;
    const uint32_t *px = vd::gdi::BitmapPixels(bmp, &w, &h, &stride);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i)
            out.push_back(px[size_t(y) * stride + i] & 0xFFFFFF);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bmp);
    return out;
}

// Whether the screen's bar from x = left to right shows `strip` there.
bool BarShows(const std::vector<uint32_t> &strip, int width, int left,
              int right) {
    for (int y = 0; y < kBarHeight; ++y)
        for (int x = left; x < right; ++x)
            if (hl::Pixel(x, y) != strip[size_t(y) * width + x])
                return false;
    return true;
}

// How many characters of `title` the bar shows before an ellipsis: -1 when
// it shows no cut of the title ending in "…" (a glyph cut in half, or text
// in the margin before the clock).
int TitleCut(const std::u16string &title, int clockX) {
    const int right = clockX; // the title, then the margin, up to the clock
    for (size_t k = 0; k <= title.size(); ++k) {
        std::vector<uint32_t> strip =
            BarStrip(right, kBarMargin, title.substr(0, k) + u"\u2026");
        if (BarShows(strip, right, 0, right))
            return int(k);
    }
    return -1;
}

// The About box's caption is wider than the room left of the clock: the
// bar ends it with an ellipsis after whole characters, the clock and the ok
// button stand clear of it, and the window keeps its whole caption. The
// main window's shorter title is shown whole.
TEST(Shell, NavigationBarTitleEndsBeforeTheClock) {
    Program p(TestIni());
    const std::u16string caption = u"バージョン情報 Veldrun\u3000for WM";
    const char *const clocks[] = {"6:51", "12:00", "23:59"};
    // Where the clock starts left of `right` (the ok button, or the edge).
    auto clockX = [](const char *clock, int right = kOkLeft) {
        std::u16string c(clock, clock + strlen(clock));
        return right - kBarMargin - DefaultFontWidth(c);
    };
    auto clockShown = [&](const char *clock, int right = kOkLeft) {
        std::u16string c(clock, clock + strlen(clock));
        int x = clockX(clock, right);
        std::vector<uint32_t> strip = BarStrip(right, x, c);
        return BarShows(strip, right, x - kBarMargin, right);
    };
    auto okFace = [] {
        int n = 0;
        for (int y = 0; y < kBarHeight; ++y)
            for (int x = kOkLeft; x < 480; ++x)
                n += hl::Pixel(x, y) == 0x2E4E8Au;
        return n;
    };
    hl::Then([&] {
        // The main window's title fits: whole, no ellipsis.
        int x = clockX("12:00", 480);
        std::vector<uint32_t> whole =
            BarStrip(x, kBarMargin, u"Veldrun for WM");
        EXPECT_TRUE(BarShows(whole, x, 0, x));
        EXPECT_TRUE(clockShown("12:00", 480));
        HRSRC r =
            FindResourceW(g_instance, MAKEINTRESOURCE(IDD_ABOUT), RT_DIALOG);
        ASSERT_NE(r, nullptr);
        auto tmpl = static_cast<LPCDLGTEMPLATEW>(LoadResource(g_instance, r));
        size_t next = 0;
        std::function<void()> look = [&] {
            HWND d = FindDialog();
            ASSERT_NE(d, nullptr);
            if (next > 0) {
                const char *clock = clocks[next - 1];
                SCOPED_TRACE(clock);
                int cut = TitleCut(caption, clockX(clock));
                EXPECT_GE(cut, 1) << "the title is not cut with an ellipsis";
                EXPECT_LT(cut, int(caption.size()));
                EXPECT_TRUE(clockShown(clock)) << "the clock is covered";
                EXPECT_GT(okFace(), 500) << "the ok button is covered";
                WCHAR text[64] = {};
                GetWindowTextW(d, text, 64);
                EXPECT_EQ(std::u16string(text), caption);
                if (next == 1)
                    Shot("shell-about-title");
            }
            if (next == std::size(clocks)) {
                SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
                return;
            }
            // The bar looks at the clock when the minute turns.
            setenv("VELDRUN_CLOCK",
                   (std::string("2026-07-01 ") +
                    (strlen(clocks[next]) == 4 ? "0" : "") + clocks[next])
                       .c_str(),
                   1);
            ++next;
            hl::Advance(61000);
            hl::Then(look);
        };
        hl::Then(look);
        DialogBoxIndirectParamW(g_instance, tmpl, Main(), AboutDlgProc, 0);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

// The bar looks at the clock when the minute turns, not in between: the
// time set meanwhile shows from the next turn on (the clock stands at
// 12:00:00 here, so the turn is a minute after the start).
TEST(Shell, NavigationBarClockIsReadWhenTheMinuteTurns) {
    Program p(TestIni());
    auto shows = [](const char *clock) {
        std::u16string c(clock, clock + strlen(clock));
        int x = 480 - kBarMargin - DefaultFontWidth(c);
        return BarShows(BarStrip(480, x, c), 480, x - kBarMargin, 480);
    };
    hl::Then([&] {
        EXPECT_TRUE(shows("12:00"));
        setenv("VELDRUN_CLOCK", "2026-07-01 12:07", 1);
        hl::Advance(59000);
    });
    hl::Then([&] {
        EXPECT_TRUE(shows("12:00")) << "looked at before the minute turned";
        hl::Advance(2000);
    });
    hl::Then([&] {
        EXPECT_TRUE(shows("12:07")) << "not looked at when the minute turned";
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

TEST(Shell, CtrlQGoesBackAndCtrlAOpensTheAboutBox) {
    Program p(TestIni());
    hl::Then([] {
        SendMessageW(Item(ID_LIST), LB_SETCURSEL, 3, 0);
        SelectRegion(Main());
        SetFocus(Main()); // accelerators reach the window with the focus
        hl::Key('Q', true);
    });
    hl::Then([] {
        EXPECT_EQ(g_screenState, SCREEN_REGIONS) << "Ctrl+Q is back";
        EXPECT_TRUE(IsWindow(Main())) << "Ctrl+Q is not exit";
        SetFocus(Main());
        hl::Key('A', true);
    });
    hl::Then([] {
        HWND d = FindDialog();
        ASSERT_NE(d, nullptr) << "no About box";
        SendMessageW(d, WM_CLOSE, 0, 0);
    });
    hl::Then([] { Exit(); });
    EXPECT_EQ(p.Run(), 0);
}

TEST(Shell, ExitReleasesEveryObjectAndEndsWithZero) {
    Program p(TestIni());
    hl::Then([] {
        SendMessageW(Item(ID_LIST), LB_SETCURSEL, 1, 0);
        SelectRegion(Main());
        static int boxes = 0;
        AnswerMessageBox(&boxes);
        Command(ID_BTN_RAIN);
        Command(IDM_EXIT);
    });
    EXPECT_EQ(p.Run(), 0);
    EXPECT_FALSE(IsWindow(g_menuBar));
    for (HBITMAP b : g_buttonBitmaps)
        EXPECT_EQ(b, nullptr);
    // The list font lives as long as the process, by design.
    EXPECT_EQ(vd::gdi::LiveObjectCount(), 1);
}

TEST(Shell, RegionCatalogue) {
    Program p(TestIni());
    struct Row {
        int region;
        std::string buttons;
        bool legendGreyed;
        std::u16string firstArea;
    };
    const Row rows[] = {
        {0, "3", true, u"東北全域"},
        {1, AllButtons(), false, u"関東一円"},
        {2, "3", false, u"中部全域"},
        {3, "23", true, u"近畿"},
        {4, "3", false, u"九州全域"},
        {RegionWithoutSite(), AllButtons(), false, u"予備の地域"},
    };
    hl::Then([&] {
        HMENU popup = FindPopupMenu(Main());
        ASSERT_NE(popup, nullptr);
        for (const Row &r : rows) {
            Command(IDM_BACK); // hides the buttons, back to the regions
            Command(IDM_BACK);
            wcscpy(g_timeText, u"12:34");
            g_legendOffset = 17;
            g_legendInfo.bmWidth = 90;
            g_panX = 5;
            g_panY = 6;
            SendMessageW(Item(ID_LIST), LB_SETCURSEL, r.region, 0);
            SelectRegion(Main());
            SCOPED_TRACE(r.region);
            EXPECT_EQ(g_regionIndex, r.region);
            EXPECT_EQ(g_screenState, SCREEN_AREAS);
            EXPECT_EQ(VisibleButtons(), r.buttons);
            EXPECT_EQ(ListText(0), r.firstArea);
            EXPECT_EQ(ListSelection(), 0);
            EXPECT_EQ(g_timeText[0], 0);
            EXPECT_EQ(g_panX, 0);
            EXPECT_EQ(g_panY, 0);
            MENUITEMINFOW mii{};
            mii.cbSize = sizeof(mii);
            mii.fMask = MIIM_STATE;
            GetMenuItemInfoW(popup, IDM_LEGEND, FALSE, &mii);
            EXPECT_EQ((mii.fState & 3) != 0, r.legendGreyed);
            EXPECT_EQ(g_legendOn, r.legendGreyed ? 0 : 1);
            if (r.region == 3) {
                EXPECT_EQ(g_legendOffset, 0);
                EXPECT_EQ(g_legendInfo.bmWidth, 0);
            } else {
                EXPECT_EQ(g_legendOffset, 17);
                EXPECT_EQ(g_legendInfo.bmWidth, 90);
            }
            std::u16string url(g_baseUrl);
            EXPECT_EQ(url.substr(0, 7), u"http://");
            EXPECT_EQ(url.back(), u'/');
        }
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

TEST(Shell, RegionTwoFollowsTheLegendMarkWithoutChangingIt) {
    Program p(TestIni());
    hl::Then([] {
        HWND w = Main();
        for (int mark = 1; mark >= 0; --mark) {
            if (IsMenuChecked(w, IDM_LEGEND) != mark)
                ToggleMenuCheck(w, IDM_LEGEND);
            Command(IDM_BACK);
            SendMessageW(Item(ID_LIST), LB_SETCURSEL, 2, 0);
            SelectRegion(w);
            EXPECT_EQ(g_legendOn, mark);
            EXPECT_EQ(IsMenuChecked(w, IDM_LEGEND), mark);
        }
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

TEST(Shell, UrlOverrideServesEveryRegion) {
    Program p(TestIni("[URL]\nurl=http://127.0.0.1:8080/sites/\n"));
    hl::Then([] {
        for (int region = 0; region < RegionListRows(); ++region) {
            Command(IDM_BACK);
            SendMessageW(Item(ID_LIST), LB_SETCURSEL, region, 0);
            SelectRegion(Main());
            EXPECT_EQ(std::u16string(g_baseUrl),
                      u"http://127.0.0.1:8080/sites/")
                << region;
        }
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

TEST(Shell, BuiltInBaseUrlsWithoutOverride) {
    Program p(TestIni());
    // The five sites' paths; a further row's URL is its own row's, and the
    // region without a site shows region 1's.
    const std::u16string paths[] = {u"/thep/image/lls/", u"/", u"/kisyo/",
                                    u"/kaminari/tisgazou/",
                                    u"/rakurai/cgi-bin/rakurai/"};
    ASSERT_GE(RegionCount(), (int)std::size(paths));
    hl::Then([&] {
        std::u16string regionOne;
        for (int region = 0; region < RegionListRows(); ++region) {
            Command(IDM_BACK);
            SendMessageW(Item(ID_LIST), LB_SETCURSEL, region, 0);
            SelectRegion(Main());
            std::u16string url(g_baseUrl);
            const int row = region == RegionWithoutSite() ? 1 : region;
            const std::u16string path =
                row < (int)std::size(paths)
                    ? paths[row]
                    : std::u16string(FindRegion(row)->baseUrl);
            EXPECT_GE(url.size(), path.size());
            EXPECT_EQ(url.substr(url.size() - path.size()), path);
            if (region == 1)
                regionOne = url;
            if (region == RegionWithoutSite()) {
                EXPECT_EQ(url, regionOne) << "no site behaves as region 1";
            }
        }
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

TEST(Shell, PopupMenuOpensFromTheRightSoftKey) {
    Program p(TestIni());
    hl::Then([] { hl::SoftKey(2); });
    hl::Then([] {
        Shot("shell-popup");
        hl::Key(VK_ESCAPE);
    });
    hl::Then([] {
        EXPECT_EQ(g_screenState, SCREEN_REGIONS);
        Exit();
    });
    EXPECT_EQ(p.Run(), 0);
}

TEST(Shell, SecondStartBringsTheFirstForwardAndEndsWithZero) {
    Program p(TestIni());
    pid_t second = -1;
    int status = -1;
    int polls = 0;
    std::function<void()> poll = [&] {
        if (waitpid(second, &status, WNOHANG) == second || ++polls > 500) {
            EXPECT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_GE(hl::RaiseCount(), 1);
            Exit();
            return;
        }
        usleep(10000); // the first instance answers between steps
        hl::Then(poll);
    };
    hl::Then([&] {
        std::string path = p.Dir() + "/veldrun";
        second = fork();
        if (second == 0) {
            setenv("VELDRUN_BACKEND", "headless", 1);
            execl(VD_PROGRAM_EXE, VD_PROGRAM_EXE, nullptr);
            _exit(127);
        }
        hl::Then(poll);
    });
    EXPECT_EQ(p.Run(), 0);
}

// Starts at the same moment: whatever the timing, one copy runs and every
// other start brings it forward and ends with 0.
TEST(Shell, StartsAtTheSameMomentLeaveExactlyOneCopy) {
    constexpr int kStarts = 12;
    for (int round = 0; round < 10; ++round) {
        char tmpl[] = "/tmp/veldrun-starts-XXXXXX";
        std::string dir = mkdtemp(tmpl);
        std::string session = dir + "/session";
        mkdir(session.c_str(), 0700);
        std::vector<pid_t> pids;
        for (int i = 0; i < kStarts; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                setenv("VELDRUN_BACKEND", "headless", 1);
                setenv("VELDRUN_SESSION_DIR", session.c_str(), 1);
                setenv("VELDRUN_PROGRAM_PATH", (dir + "/veldrun").c_str(), 1);
                int log = open((dir + "/err" + std::to_string(i)).c_str(),
                               O_WRONLY | O_CREAT, 0600);
                dup2(log, 2);
                execl(VD_PROGRAM_EXE, VD_PROGRAM_EXE, nullptr);
                _exit(127);
            }
            pids.push_back(pid);
        }
        // Every start but one ends, with 0; the one left runs on.
        int ended = 0, badExits = 0;
        for (int waited = 0; ended < kStarts - 1 && waited < 20000;
             waited += 10) {
            for (pid_t &pid : pids) {
                int st = 0;
                if (pid > 0 && waitpid(pid, &st, WNOHANG) == pid) {
                    ++ended;
                    badExits += !(WIFEXITED(st) && WEXITSTATUS(st) == 0);
                    pid = -1;
                }
            }
            usleep(10000);
        }
        usleep(200000);
        int running = 0;
        for (pid_t pid : pids)
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0)
                ++running;
        std::string said;
        for (int i = 0; i < kStarts; ++i)
            said += ReadFile(dir + "/err" + std::to_string(i));
        EXPECT_EQ(running, 1) << "round " << round << ":\n" << said;
        EXPECT_EQ(badExits, 0) << "round " << round;
        for (pid_t pid : pids) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
        std::filesystem::remove_all(dir);
    }
}

} // namespace
