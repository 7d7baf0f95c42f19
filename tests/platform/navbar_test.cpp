// The navigation bar's title on the headless backend: a title wider than the
// room left of the clock ends in an ellipsis after whole characters (spaces
// before the cut dropped, never half a surrogate pair), however long it is;
// a title that fits is drawn whole; the window's text stays whole.
#include <gtest/gtest.h>

#include "test_support.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "headless/headless.h"
#include "internal/gdi_bridge.h"

namespace hl = vd::headless;

namespace {

// The bar: 52 pixels high, navy, white text in a DC's default font, the
// title from x = 12, the clock 12 pixels from the right edge (no ok button
// for these windows) and 12 pixels of space before it.
constexpr int kBarHeight = 52;
constexpr int kMargin = 12;

int TextWidth(const std::u16string &text) {
    HDC dc = CreateCompatibleDC(nullptr);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()),
                          &size);
    DeleteDC(dc);
    return static_cast<int>(size.cx);
}

// A strip of the bar `width` pixels wide with `text` drawn at x as the bar
// draws its texts.
std::vector<uint32_t> BarStrip(int width, int x, const std::u16string &text) {
    HDC screen = GetDC(nullptr); // a memory DC alone would give monochrome
    HBITMAP bmp = CreateCompatibleBitmap(screen, width, kBarHeight);
    ReleaseDC(nullptr, screen);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT all{0, 0, width, kBarHeight};
    HBRUSH navy = CreateSolidBrush(RGB(0x1C, 0x34, 0x64));
    FillRect(dc, &all, navy);
    DeleteObject(navy);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    ExtTextOutW(dc, x, (kBarHeight - static_cast<int>(tm.tmHeight)) / 2, 0,
                nullptr, text.c_str(), static_cast<UINT>(text.size()), nullptr);
    std::vector<uint32_t> out;
    int w = 0, h = 0, stride = 0;
    const uint32_t *px = vd::gdi::BitmapPixels(bmp, &w, &h, &stride);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i)
            out.push_back(px[static_cast<size_t>(y) * stride + i] & 0xFFFFFFu);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bmp);
    return out;
}

// Whether the screen's bar, from the left edge to `width`, shows `strip`.
bool BarShows(const std::vector<uint32_t> &strip, int width) {
    for (int y = 0; y < kBarHeight; ++y)
        for (int x = 0; x < width; ++x)
            if (hl::Pixel(x, y) != strip[static_cast<size_t>(y) * width + x])
                return false;
    return true;
}

class NavBar : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VELDRUN_CLOCK", "2026-07-01 12:00", 1);
        hl::Install();
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = u"TITLED";
        ASSERT_NE(RegisterClassW(&wc), 0);
        // From x = 12 to 12 pixels before the clock.
        room_ = (480 - kMargin - TextWidth(u"12:00")) - 2 * kMargin;
    }
    void TearDown() override {
        if (window_)
            DestroyWindow(window_);
        vd::gdi::Shutdown();
    }
    void Show(const std::u16string &title) {
        if (window_)
            DestroyWindow(window_);
        window_ =
            CreateWindowExW(0, u"TITLED", title.c_str(), WS_VISIBLE,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        vdtest::Drain();
    }
    // The number of characters of `title` the bar shows before "…", trying
    // cuts at multiples of `unit` up to `most`; -1 when none matches.
    int ShownCut(const std::u16string &title, size_t unit, size_t most) {
        int right = room_ + kMargin;
        for (size_t k = 0; k <= title.size() && k <= most; k += unit)
            if (BarShows(BarStrip(right, kMargin, title.substr(0, k) + u"…"),
                         right))
                return static_cast<int>(k);
        return -1;
    }

    HWND window_ = nullptr;
    int room_ = 0;
};

TEST_F(NavBar, ATitleThatFitsIsDrawnWhole) {
    const std::u16string title = u"Veldrun for WM";
    ASSERT_LE(TextWidth(title), room_);
    Show(title);
    int right = room_ + kMargin;
    EXPECT_TRUE(BarShows(BarStrip(right, kMargin, title), right));
}

TEST_F(NavBar, LongTitlesEndInAnEllipsisAfterWholeCharacters) {
    struct Case {
        const char *what;
        std::u16string title;
        size_t unit; // the cut falls on a multiple of it
        int cut;     // the characters kept, or -1: any that fits
    };
    std::u16string latin;
    for (int i = 0; i < 10; ++i)
        latin += u"abcdefghij";
    std::u16string pairs;
    for (int i = 0; i < 60; ++i)
        pairs += u"\U00020B9F";
    const Case cases[] = {
        {"latin letters", latin, 1, -1},
        {"surrogate pairs", pairs, 2, -1},
        {"spaces before the cut",
         u"Veldrun" + std::u16string(40, u'\u3000') + u"end", 1, 7},
        {"a title of 100000 characters", std::u16string(100000, u'x'), 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(TextWidth(c.title), room_);
        Show(c.title);
        int cut = ShownCut(c.title, c.unit, 400);
        EXPECT_GT(cut, 0) << "no whole cut ending in an ellipsis";
        if (c.cut >= 0) {
            EXPECT_EQ(cut, c.cut);
        }
        // The room is used: one more unit would not fit.
        if (cut > 0 && c.cut < 0) {
            EXPECT_LE(TextWidth(c.title.substr(0, size_t(cut)) + u"…"), room_);
            EXPECT_GT(TextWidth(c.title.substr(0, size_t(cut) + c.unit) + u"…"),
                      room_);
        }
        EXPECT_EQ(GetWindowTextLengthW(window_),
                  static_cast<int>(c.title.size()));
    }
}

} // namespace
