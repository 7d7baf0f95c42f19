// The control classes on the headless backend: the list box's messages,
// notifications, keys, integral height and scroll bar; the button's drawing
// requests and clicks; the static control's icon and text.
#include <gtest/gtest.h>

#include "test_support.h"

#include <filesystem>
#include <string>
#include <vector>

#include "headless/headless.h"
#include "internal/gdi_bridge.h"
#include "internal/resources.h"

namespace hl = vd::headless;

namespace {

// The ids show up as text in the log: "cmd 10000 1" is the list reporting LBN_SELCHANGE, "cmd
// 10100 0" the button reporting BN_CLICKED.
constexpr int kListId = 10000;
constexpr int kButtonId = 10100;
// The parent fills the work area, whose top is the navigation bar's bottom.
constexpr int kParentTop = 52;

// What reached the parent, one string per message in order of arrival. Tests clear it before a
// step and mostly compare the whole list afterwards, so an extra or misplaced message fails just
// as a lost one does.
std::vector<std::string> g_log;
// The parent's answer to WM_VKEYTOITEM: -1 lets the list take its default action, -2 says the
// owner has dealt with the key, and 0 or more names the item to select.
LRESULT g_vkeyResult = -1;
DRAWITEMSTRUCT g_lastDraw{};

LRESULT CALLBACK ParentProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case WM_COMMAND: {
        int id = LOWORD(wp);
        // A notification carries its control's window handle in lParam. If that isn't the child
        // with the given id, the entry gains " !hwnd" and no longer equals the string a test
        // expects.
        bool sender = reinterpret_cast<HWND>(lp) == GetDlgItem(h, id);
        g_log.push_back("cmd " + std::to_string(id) + " " +
                        std::to_string(HIWORD(wp)) + (sender ? "" : " !hwnd"));
        return 0;
    }
    case WM_MOUSEWHEEL:
        // The macro reads the high word as signed, so a notch towards the user logs as "wheel
        // -120" and not as 65416.
        g_log.push_back("wheel " + std::to_string(GET_WHEEL_DELTA_WPARAM(wp)));
        return 0;
    case WM_VKEYTOITEM:
        // The low word is the key and the high word the caret's item, so the down arrow (40) with
        // the caret on item 2 logs "vkey 40 2".
        g_log.push_back("vkey " + std::to_string(LOWORD(wp)) + " " +
                        std::to_string(HIWORD(wp)));
        return g_vkeyResult;
    case WM_DRAWITEM: {
        const auto *di = reinterpret_cast<const DRAWITEMSTRUCT *>(lp);
        // The structure belongs to the sender and need not outlive the message, so the tests look
        // at a copy. Its hDC is good for a null check afterwards, not for drawing.
        g_lastDraw = *di;
        // Actions are 1 for the whole control, 2 for a selection change and 4 for a focus change.
        // The state adds up 1 for selected, 4 for disabled and 16 for focus, so "draw 2 17" is a
        // highlight change on a button now selected and focused.
        g_log.push_back("draw " + std::to_string(di->itemAction) + " " +
                        std::to_string(di->itemState));
        return TRUE;
    }
    default:
        return DefWindowProcW(h, m, wp, lp);
    }
}

using vdtest::Drain;

// The program's list font: "ＭＳ ゴシック", a 42-pixel cell, fixed pitch.
HFONT ListFont() {
    LOGFONTW lf{};
    // A positive height asks for the cell height, internal leading included; a negative one would
    // ask for the character height and give taller rows.
    lf.lfHeight = 42;
    lf.lfCharSet = SHIFTJIS_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    lstrcpynW(lf.lfFaceName, u"ＭＳ ゴシック", LF_FACESIZE);
    return CreateFontIndirectW(&lf);
}

RECT WindowRect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

// The client area narrows when the vertical scroll bar appears, which is how the tests tell
// whether the bar is there.
int ClientWidth(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    return static_cast<int>(r.right);
}

LRESULT Send(HWND h, UINT m, WPARAM wp = 0, LPARAM lp = 0) {
    return SendMessageW(h, m, wp, lp);
}

class Controls : public ::testing::Test {
  protected:
    void SetUp() override {
        hl::Install();
        // Once per process: a developer may run every case in one.
        static bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = ParentProc;
            wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
            wc.lpszClassName = u"PARENT";
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        parent_ = CreateWindowExW(0, u"PARENT", u"p", WS_VISIBLE, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        // The log and the key answer are globals that outlive a case when several run in one
        // process, so each case starts with an empty log and default key handling.
        g_log.clear();
        g_vkeyResult = -1;
    }
    void TearDown() override {
        // The parent goes first and takes its children with it, so no list still uses the font
        // when it is deleted. The fixture owns the font, since WM_SETFONT doesn't hand over
        // ownership. The GDI shutdown follows both.
        DestroyWindow(parent_);
        if (font_)
            DeleteObject(font_);
        vd::gdi::Shutdown();
    }

    // The program's list box: made 1 × 1, given the font, then moved to
    // its place, 478 × 446 at (1, 1).
    HWND List(DWORD extraStyle = 0) {
        HWND l = CreateWindowExW(
            0, u"LISTBOX", nullptr,
            WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL |
                LBS_WANTKEYBOARDINPUT | LBS_NOTIFY | extraStyle,
            1, 1, 1, 1, parent_, reinterpret_cast<HMENU>(intptr_t(kListId)),
            nullptr, nullptr);
        // Made once per fixture object: overwriting font_ on a second call would lose the handle
        // that TearDown deletes.
        if (!font_)
            font_ = ListFont();
        Send(l, WM_SETFONT, reinterpret_cast<WPARAM>(font_), 1);
        // The move has to follow the font. WM_SETFONT changes the row height but not the box; it
        // is the move that rounds the height down to whole rows. Of the 446 pixels, 2 are border,
        // and the remaining 444 hold nine rows of this font.
        MoveWindow(l, 1, 1, 478, 446, TRUE);
        return l;
    }

    void Fill(HWND l, int n) {
        for (int i = 0; i < n; ++i) {
            // The letters start again at A after 26 items and on each call, so texts can repeat;
            // tests that fill a list this way tell items apart by index.
            std::u16string s = u"地域 " + std::u16string(1, u'A' + i % 26);
            Send(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
        }
    }

    // The screen point in the middle of a visible row of the list.
    static POINT RowPoint(HWND l, int row) {
        // The row counts from the top visible one, not from item 0. The client area starts at (2,
        // 54) on the screen: position 1, border 1 and the parent's top of 52. With 46-pixel rows,
        // row 2 has its middle at client y 2 * 46 + 23 = 115, which is screen y 169.
        int ih = static_cast<int>(Send(l, LB_GETITEMHEIGHT));
        POINT p{100, row * ih + ih / 2};
        ClientToScreen(l, &p);
        return p;
    }

    void TapRow(HWND l, int row) {
        POINT p = RowPoint(l, row);
        hl::Tap(p.x, p.y);
        Drain();
    }

    HWND Button(DWORD style = BS_OWNERDRAW, LPCWSTR text = u"雨量") {
        // The button covers x 5 to 114 and y 400 to 486 of the parent, so the point (60,
        // kParentTop + 440) used by the tests lies well inside it.
        return CreateWindowExW(
            0, u"BUTTON", text, WS_CHILD | WS_VISIBLE | style, 5, 400, 110, 87,
            parent_, reinterpret_cast<HMENU>(intptr_t(kButtonId)), nullptr,
            nullptr);
    }

    HWND parent_ = nullptr;
    HFONT font_ = nullptr;
};

// ---- List box ---------------------------------------------------------------

TEST_F(Controls, ListKeysAskTheOwnerFirst) {
    struct Case {
        LRESULT answer; // the owner's WM_VKEYTOITEM result
        unsigned vk;
        int selected; // afterwards; 2 before
        bool notified;
    };
    // Each case starts on item 2 of 20. By default a page up stops at 0 and a page down reaches 2
    // + 8 = 10. An answer of 5 selects item 5 whatever the key was; 2 is already selected, so
    // nothing is reported; 20 is one past the last index, 19.
    const Case cases[] = {
        {-1, VK_DOWN, 3, true},  {-1, VK_UP, 1, true},
        {-1, VK_HOME, 0, true},  {-1, VK_END, 19, true},
        {-1, VK_PRIOR, 0, true}, {-1, VK_NEXT, 10, true},
        {-1, 'A', 2, false},     {-1, VK_RETURN, 2, false},
        {-2, VK_DOWN, 2, false}, {-2, VK_RETURN, 2, false},
        {5, 'A', 5, true},       {2, VK_DOWN, 2, false},
        {20, VK_DOWN, 2, false}, // past the end: nothing
    };
    HWND l = List();
    Fill(l, 20);
    SetFocus(l);
    Drain();
    int rows = 0;
    {
        RECT c;
        GetClientRect(l, &c);
        rows = static_cast<int>(c.bottom / Send(l, LB_GETITEMHEIGHT));
    }
    ASSERT_EQ(rows, 9) << "a page moves rows - 1 = 8 items";
    for (const Case &c : cases) {
        SCOPED_TRACE("answer " + std::to_string(c.answer) + ", key " +
                     std::to_string(c.vk));
        Send(l, LB_SETCURSEL, 2);
        g_vkeyResult = c.answer;
        g_log.clear();
        hl::Key(c.vk);
        Drain();
        // The owner is asked while the caret is still on item 2, and the LBN_SELCHANGE comes after
        // that, so the order of the two entries matters as well as their number.
        std::vector<std::string> want{"vkey " + std::to_string(c.vk) + " 2"};
        if (c.notified)
            want.push_back("cmd 10000 1");
        EXPECT_EQ(g_log, want);
        EXPECT_EQ(Send(l, LB_GETCURSEL), c.selected);
    }
    EXPECT_EQ(Send(l, WM_GETDLGCODE), DLGC_WANTARROWS | DLGC_WANTCHARS);
}

TEST_F(Controls, ListSetCurSelNeverNotifies) {
    HWND l = List();
    Fill(l, 5);
    Drain();
    g_log.clear();
    EXPECT_EQ(Send(l, LB_GETCURSEL), LB_ERR);
    EXPECT_EQ(Send(l, LB_SETCURSEL, 3), 3);
    EXPECT_EQ(Send(l, LB_GETCURSEL), 3);
    // LB_ERR is -1, so clearing the selection returns LB_ERR even though it worked. The index past
    // the end further down returns the same and clears the selection too.
    EXPECT_EQ(Send(l, LB_SETCURSEL, static_cast<WPARAM>(-1)), LB_ERR);
    EXPECT_EQ(Send(l, LB_GETCURSEL), LB_ERR);
    Send(l, LB_SETCURSEL, 1);
    EXPECT_EQ(Send(l, LB_SETCURSEL, 5), LB_ERR) << "past the end";
    EXPECT_EQ(Send(l, LB_GETCURSEL), LB_ERR);
    Drain();
    EXPECT_TRUE(g_log.empty());
    // The caret of a cleared selection is where it last was.
    g_vkeyResult = -2;
    Send(l, LB_SETCURSEL, 4);
    Send(l, LB_SETCURSEL, static_cast<WPARAM>(-1));
    SetFocus(l);
    hl::Key(VK_DOWN);
    Drain();
    // The answer -2 keeps the key from moving anything, so the log shows just the caret: still 4,
    // although LB_SETCURSEL with -1 has removed the selection.
    EXPECT_EQ(g_log, (std::vector<std::string>{"vkey 40 4"}));
}

// A tap chooses: the pen lifted over an item notifies, whether or not the
// selection changed; while the pen is down the selection follows it
// silently.
TEST_F(Controls, ListTapNotifiesWhenThePenIsLifted) {
    HWND l = List();
    Fill(l, 5);
    Send(l, LB_SETCURSEL, 0);
    Drain();
    g_log.clear();
    TapRow(l, 2);
    EXPECT_EQ(g_log, (std::vector<std::string>{"cmd 10000 1"}));
    EXPECT_EQ(Send(l, LB_GETCURSEL), 2);
    EXPECT_EQ(GetFocus(), l);
    EXPECT_EQ(GetCapture(), nullptr);
    // The row already selected: the tap still notifies.
    g_log.clear();
    hl::Advance(1000); // not a double tap
    TapRow(l, 2);
    EXPECT_EQ(g_log, (std::vector<std::string>{"cmd 10000 1"}));
    // Below the last item nothing is chosen.
    g_log.clear();
    hl::Advance(1000);
    // Five items fill rows 0 to 4, so row 7 is blank space inside the nine-row list.
    TapRow(l, 7);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(Send(l, LB_GETCURSEL), 2);
    // Dragging moves the selection without a word until the pen is lifted.
    hl::Advance(1000);
    POINT a = RowPoint(l, 0), b = RowPoint(l, 1), c = RowPoint(l, 3);
    hl::PenDown(a.x, a.y);
    hl::PenMove(b.x, b.y + 3);
    hl::PenMove(b.x, b.y);
    hl::PenMove(c.x, c.y);
    Drain();
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(Send(l, LB_GETCURSEL), 3);
    hl::PenUp(c.x, c.y);
    Drain();
    EXPECT_EQ(g_log, (std::vector<std::string>{"cmd 10000 1"}));
    EXPECT_EQ(Send(l, LB_GETCURSEL), 3);
    // A drag that moved the selection and ends below the items still
    // reports the change it made.
    g_log.clear();
    hl::Advance(1000);
    POINT below = RowPoint(l, 7);
    hl::PenDown(c.x, c.y);
    hl::PenMove(below.x, below.y);
    hl::PenUp(below.x, below.y);
    Drain();
    EXPECT_EQ(g_log, (std::vector<std::string>{"cmd 10000 1"}));
    // The press starts on item 3 and the drag ends in blank space, where the selection settles on
    // the last item, 4. The lift reports it although no item is under the pen, unlike the tap on
    // row 7 above, which changed nothing.
    EXPECT_EQ(Send(l, LB_GETCURSEL), 4);
    // A press the system cancels chooses nothing.
    g_log.clear();
    hl::Advance(1000);
    hl::PenDown(a.x, a.y);
    Drain();
    // The list holds the capture from press to lift. WM_CANCELMODE gives it up and ends the press,
    // so the pen-up that follows has nothing to complete and sends no notification.
    EXPECT_EQ(GetCapture(), l);
    Send(l, WM_CANCELMODE);
    EXPECT_EQ(GetCapture(), nullptr);
    hl::PenUp(a.x, a.y);
    Drain();
    EXPECT_TRUE(g_log.empty());
    // LB_SETCURSEL stays silent.
    Send(l, LB_SETCURSEL, 1);
    Drain();
    EXPECT_TRUE(g_log.empty());
}

TEST_F(Controls, ListDoubleTapSelectsThenReportsTheDoubleTap) {
    HWND l = List();
    Fill(l, 5);
    Send(l, LB_SETCURSEL, 0);
    Drain();
    g_log.clear();
    TapRow(l, 3);
    hl::Advance(100);
    TapRow(l, 3);
    // Code 1 is LBN_SELCHANGE and 2 is LBN_DBLCLK. The first lift, the double tap and the second
    // lift each send one, in that order; the 100 ms between the taps is short enough to pair them.
    const std::vector<std::string> twoTaps{"cmd 10000 1", "cmd 10000 2",
                                           "cmd 10000 1"};
    EXPECT_EQ(g_log, twoTaps);
    EXPECT_EQ(Send(l, LB_GETCURSEL), 3);
    // On the selected item: the same, each lift and the double tap.
    g_log.clear();
    hl::Advance(1000);
    TapRow(l, 3);
    hl::Advance(100);
    TapRow(l, 3);
    EXPECT_EQ(g_log, twoTaps);
}

TEST_F(Controls, ListWithoutNotifyStaysSilent) {
    HWND l = CreateWindowExW(
        0, u"LISTBOX", nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, 1, 1, 300,
        300, parent_, reinterpret_cast<HMENU>(intptr_t(kListId)), nullptr,
        nullptr);
    Fill(l, 5);
    Drain();
    g_log.clear();
    TapRow(l, 1);
    SetFocus(l);
    hl::Key(VK_DOWN);
    Drain();
    EXPECT_TRUE(g_log.empty()) << "no WM_VKEYTOITEM, no LBN_SELCHANGE";
    // The tap chose item 1 and the down arrow moved on to 2, so the list did its work and the
    // empty log isn't due to lost input.
    EXPECT_EQ(Send(l, LB_GETCURSEL), 2);
}

TEST_F(Controls, ListHeightIsAWholeNumberOfRows) {
    HWND l = CreateWindowExW(
        0, u"LISTBOX", nullptr,
        WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 1, 1, 478,
        446, parent_, nullptr, nullptr, nullptr);
    int small = static_cast<int>(Send(l, LB_GETITEMHEIGHT));
    RECT r = WindowRect(l);
    // The 2 is the border, one line at the top and one at the bottom, which isn't part of any row.
    // The two bounds below say that the height is the largest that fits: at most 446 and less than
    // one row short of it.
    EXPECT_EQ((r.bottom - r.top - 2) % small, 0);
    EXPECT_LE(r.bottom - r.top, 446);
    EXPECT_GT(r.bottom - r.top, 446 - small);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, kParentTop + 1);
    // A new font changes the rows but not the box.
    font_ = ListFont();
    Send(l, WM_SETFONT, reinterpret_cast<WPARAM>(font_), 1);
    EXPECT_EQ(Send(l, WM_GETFONT), reinterpret_cast<LRESULT>(font_));
    int ih = static_cast<int>(Send(l, LB_GETITEMHEIGHT));
    HDC dc = GetDC(l);
    // The metrics describe whichever font is selected into the DC, so the list's font goes in
    // first. The old one goes back before the DC is released, leaving font_ free to be deleted
    // later.
    HGDIOBJ old = SelectObject(dc, font_);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(l, dc);
    EXPECT_GE(ih, tm.tmHeight) << "a row holds the font's cell";
    EXPECT_NE(ih, small);
    RECT after = WindowRect(l);
    EXPECT_EQ(after.bottom - after.top, r.bottom - r.top);
    // The program's layout: moved to R = 446 high, read back, centred.
    MoveWindow(l, 1, 1, 478, 446, FALSE);
    r = WindowRect(l);
    int height = static_cast<int>(r.bottom - r.top);
    EXPECT_EQ((height - 2) % ih, 0);
    EXPECT_LE(height, 446);
    EXPECT_GT(height, 446 - ih);
    EXPECT_EQ(r.right - r.left, 478);
    // The height read back is already whole rows plus the border, so moving with it must not
    // shrink the box again. With 47-pixel rows it would be 9 * 47 + 2 = 425, and the centred top
    // (446 - 425) / 2 + 1 = 11.
    MoveWindow(l, 1, (446 - height) / 2 + 1, 478, height, TRUE);
    r = WindowRect(l);
    EXPECT_EQ(r.bottom - r.top, height);
    EXPECT_EQ(r.top, kParentTop + (446 - height) / 2 + 1);
    // Even a box lower than a row shows one row.
    MoveWindow(l, 1, 1, 478, 5, FALSE);
    r = WindowRect(l);
    // Of the 5 pixels asked for, 3 are left inside the border, less than a row. Rounding down
    // would leave no rows, so one row is the lower limit.
    EXPECT_EQ(r.bottom - r.top, ih + 2);
    // LBS_NOINTEGRALHEIGHT keeps the height asked for.
    HWND exact = CreateWindowExW(
        0, u"LISTBOX", nullptr,
        WS_CHILD | WS_VISIBLE | WS_BORDER | LBS_NOINTEGRALHEIGHT, 1, 1, 478,
        446, parent_, nullptr, nullptr, nullptr);
    r = WindowRect(exact);
    EXPECT_EQ(r.bottom - r.top, 446);
}

TEST_F(Controls, ListScrollBarOnlyWhenItemsOverflow) {
    HWND l = List();
    RECT c;
    GetClientRect(l, &c);
    int rows = static_cast<int>(c.bottom / Send(l, LB_GETITEMHEIGHT));
    Fill(l, rows);
    Drain();
    EXPECT_EQ(ClientWidth(l), 476) << "no bar while every row fits";
    RECT wr = WindowRect(l);
    // The bar takes 476 - 452 = 24 pixels just inside the one-pixel border, so 12 left of the
    // window's right edge is close to its middle.
    int barX = static_cast<int>(wr.right) - 12;
    int midY = static_cast<int>(wr.top + wr.bottom) / 2;
    EXPECT_EQ(hl::Pixel(barX, midY), 0xFFFFFFu);
    Fill(l, rows);
    Drain();
    EXPECT_EQ(ClientWidth(l), 452);
    EXPECT_NE(hl::Pixel(barX, midY), 0xFFFFFFu) << "the bar is drawn";
    // The selection scrolls into view, drawn highlighted on the last row.
    g_log.clear();
    // Nine visible rows and 18 items make 17 the last index. Selecting it moves the top to 9, the
    // smallest scroll that brings it into view on the bottom row.
    EXPECT_EQ(Send(l, LB_SETCURSEL, 2 * rows - 1), 2 * rows - 1);
    EXPECT_EQ(Send(l, LB_GETTOPINDEX), rows);
    Drain();
    POINT last = RowPoint(l, rows - 1);
    // At x = 400 the point is to the right of the short text and to the left of the bar, so it
    // shows the row's fill and not a glyph.
    EXPECT_EQ(hl::Pixel(400, last.y), 0x1C3464u);
    EXPECT_EQ(Send(l, LB_SETCURSEL, 0), 0);
    EXPECT_EQ(Send(l, LB_GETTOPINDEX), 0);
    Drain();
    // A tap on the track below the thumb pages down without selecting.
    hl::Tap(barX, static_cast<int>(wr.bottom) - 10);
    Drain();
    EXPECT_EQ(Send(l, LB_GETTOPINDEX), rows);
    EXPECT_EQ(Send(l, LB_GETCURSEL), 0);
    // Dragging the thumb to the top scrolls back.
    hl::Advance(1000);
    // The list now stands on its last page with the thumb at the bottom, so the point that hit the
    // track before hits the thumb this time. Ending 20 pixels above the window checks that the
    // drag goes on outside it and stops at 0.
    hl::PenDown(barX, static_cast<int>(wr.bottom) - 10);
    Drain(); // the pen is routed when it moves, after the press took it
    hl::PenMove(barX, static_cast<int>(wr.top) - 20);
    hl::PenUp(barX, static_cast<int>(wr.top) - 20);
    Drain();
    EXPECT_EQ(Send(l, LB_GETTOPINDEX), 0);
    EXPECT_TRUE(g_log.empty());
    // LB_SETTOPINDEX stops at the last page.
    EXPECT_EQ(Send(l, LB_SETTOPINDEX, 2 * rows - 1), LB_OKAY);
    EXPECT_EQ(Send(l, LB_GETTOPINDEX), rows);
    EXPECT_EQ(Send(l, LB_SETTOPINDEX, 2 * rows), LB_ERR);
    // Back to one page: the bar goes and the top returns to 0.
    for (int i = 0; i < rows; ++i)
        Send(l, LB_DELETESTRING, 0);
    Drain();
    EXPECT_EQ(ClientWidth(l), 476);
    EXPECT_EQ(Send(l, LB_GETTOPINDEX), 0);
    EXPECT_EQ(hl::Pixel(barX, midY), 0xFFFFFFu);
}

TEST_F(Controls, ListItemsKeepTheirTextAndOrder) {
    HWND l = List();
    const char16_t *names[] = {u"北海道", u"東北", u"関東甲信", u"沖縄"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Send(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(names[i])),
                  i);
    EXPECT_EQ(Send(l, LB_GETCOUNT), 4);
    for (int i = 0; i < 4; ++i) {
        int len = static_cast<int>(Send(l, LB_GETTEXTLEN, i));
        ASSERT_EQ(len, lstrlenW(names[i]));
        // One extra unit is for the NUL and one is a guard. For the first name, 3 units long, the
        // buffer has 5: the NUL goes to index 3 and the '#' at index 4 must survive.
        std::vector<WCHAR> buf(static_cast<size_t>(len) + 2, u'#');
        EXPECT_EQ(Send(l, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buf.data())),
                  len);
        EXPECT_EQ(std::u16string(buf.data()), names[i]);
        EXPECT_EQ(buf[static_cast<size_t>(len) + 1], u'#') << "past the NUL";
    }
    WCHAR buf[8] = u"keep";
    EXPECT_EQ(Send(l, LB_GETTEXT, 4, reinterpret_cast<LPARAM>(buf)), LB_ERR);
    EXPECT_EQ(Send(l, LB_GETTEXT, static_cast<WPARAM>(-1),
                   reinterpret_cast<LPARAM>(buf)),
              LB_ERR);
    // The failed reads must not touch the caller's buffer, not even to write an empty string.
    EXPECT_EQ(std::u16string(buf), u"keep");
    EXPECT_EQ(Send(l, LB_GETTEXTLEN, 4), LB_ERR);
    EXPECT_EQ(Send(l, LB_ADDSTRING, 0, 0), LB_ERR);
    // Inserting before the selection and deleting it move and drop it.
    Send(l, LB_SETCURSEL, 2);
    EXPECT_EQ(Send(l, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(u"九州")),
              0);
    // The new item at 0 pushes the selected one from 2 to 3, so the selection stays with the item
    // and not with the index.
    EXPECT_EQ(Send(l, LB_GETCURSEL), 3);
    // An index of -1 appends. There are five items by now, so the new one gets index 5 and the
    // count becomes 6. Index 7 is then refused, being past 6, the next free position.
    EXPECT_EQ(Send(l, LB_INSERTSTRING, static_cast<WPARAM>(-1),
                   reinterpret_cast<LPARAM>(u"末尾")),
              5);
    EXPECT_EQ(Send(l, LB_INSERTSTRING, 7, reinterpret_cast<LPARAM>(u"x")),
              LB_ERR);
    // The result is the number of items left, 6 - 1 = 5. Deleting the selected item leaves no
    // selection; it doesn't pass to a neighbour.
    EXPECT_EQ(Send(l, LB_DELETESTRING, 3), 5);
    EXPECT_EQ(Send(l, LB_GETCURSEL), LB_ERR);
    EXPECT_EQ(Send(l, LB_DELETESTRING, 5), LB_ERR);
    EXPECT_EQ(Send(l, LB_RESETCONTENT), 1);
    EXPECT_EQ(Send(l, LB_GETCOUNT), 0);
    EXPECT_EQ(Send(l, LB_GETCURSEL), LB_ERR);
    // A sorted list puts each new item in order.
    HWND sorted = CreateWindowExW(0, u"LISTBOX", nullptr,
                                  WS_CHILD | WS_VISIBLE | LBS_SORT, 1, 1, 100,
                                  100, parent_, nullptr, nullptr, nullptr);
    // The items arrive out of order so that each has to find its place: "Apple" goes in front of
    // "pear", then "fig" to index 1 between them, then "banana" to index 1 in front of "fig".
    for (const char16_t *s : {u"pear", u"Apple", u"fig", u"banana"})
        Send(sorted, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    std::vector<std::u16string> got;
    for (int i = 0; i < 4; ++i) {
        WCHAR t[16];
        Send(sorted, LB_GETTEXT, i, reinterpret_cast<LPARAM>(t));
        got.emplace_back(t);
    }
    EXPECT_EQ(got, (std::vector<std::u16string>{u"Apple", u"banana", u"fig",
                                                u"pear"}));
}

TEST_F(Controls, ListShowsJapaneseItemsReadably) {
    HWND l = List();
    const char16_t *names[] = {u"北海道",   u"東北",     u"関東甲信", u"北陸",
                               u"東海",     u"近畿",     u"中国",     u"四国",
                               u"九州北部", u"九州南部", u"沖縄"};
    for (const char16_t *s : names)
        Send(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    Send(l, LB_SETCURSEL, 2);
    SetFocus(l);
    Drain();
    // The saved picture is for a person to look at; the checks below read the pixels straight from
    // the screen.
    std::filesystem::create_directories(VD_TEST_OUTPUT_DIR);
    EXPECT_TRUE(
        hl::SavePng(std::string(VD_TEST_OUTPUT_DIR) + "/controls_list.png"));
    // Each row shows dark glyphs on white; the selected one white on blue.
    int ih = static_cast<int>(Send(l, LB_GETITEMHEIGHT));
    for (int row = 0; row < 4; ++row) {
        POINT p = RowPoint(l, row);
        int ink = 0, highlight = 0;
        for (int y = p.y - ih / 2; y < p.y + ih / 2; ++y)
            for (int x = 2; x < 200; ++x) {
                uint32_t px = hl::Pixel(x, y);
                if (row == 2) {
                    // The highlight fill has outer bytes 0x1C and 0x64, both under 0xC0, so the
                    // second test counts nearly white glyph pixels and none of the fill. On the
                    // other rows the white ground has a low byte of 0xFF, and dark glyph pixels
                    // are those below 0x40.
                    highlight += px == 0x1C3464u;
                    ink += (px & 0xFF) > 0xC0 && ((px >> 16) & 0xFF) > 0xC0;
                } else {
                    ink += (px & 0xFF) < 0x40;
                }
            }
        EXPECT_GT(ink, 100) << "row " << row;
        if (row == 2) {
            // Nine-row lists have rows of at least 45 pixels, so the scan covers at least 198 * 44
            // = 8712 pixels; 2000 leaves ample room for the glyphs and their smoothed edges.
            EXPECT_GT(highlight, 2000);
        }
    }
}

// The wheel over a list scrolls its rows, three a notch (fewer when fewer
// show), parts of a notch add up, and the selection and the owner are left
// alone; over anything else it reaches the top-level window and goes no
// further.
TEST_F(Controls, ListWheelScrollsRowsAndKeepsTheSelection) {
    HWND l = List();
    Fill(l, 30);
    Send(l, LB_SETCURSEL, 4);
    SetFocus(l);
    Drain();
    g_log.clear();
    const int rows = 446 / static_cast<int>(Send(l, LB_GETITEMHEIGHT));
    ASSERT_GT(rows, 3);
    const int maxTop = 30 - rows;
    struct Case {
        int delta;
        int top;
    } cases[] = {
        {-120, 3},           {-240, 9},      {120, 6},      {-60, 6}, {-60, 9},
        {-120 * 50, maxTop}, {-120, maxTop}, {120 * 50, 0}, {120, 0},
    };
    POINT p = RowPoint(l, 1);
    // Each case goes on from the one before. The first half notch leaves the top at 6 and the
    // second completes three rows, giving 9. Fifty notches would be 150 rows, but the top stops at
    // maxTop, which is 21 for nine rows.
    for (const Case &c : cases) {
        hl::Wheel(p.x, p.y, c.delta);
        Drain();
        EXPECT_EQ(Send(l, LB_GETTOPINDEX), c.top) << "after " << c.delta;
    }
    EXPECT_EQ(Send(l, LB_GETCURSEL), 4);
    EXPECT_EQ(GetFocus(), l);
    // gtest evaluates the streamed message when the check fails, so front() isn't called on an
    // empty log.
    EXPECT_TRUE(g_log.empty()) << g_log.front();

    // On the scroll bar too.
    RECT wr = WindowRect(l);
    hl::Wheel(static_cast<int>(wr.right) - 5, p.y, -120);
    Drain();
    EXPECT_EQ(Send(l, LB_GETTOPINDEX), 3);

    // A list two rows high moves two rows a notch.
    MoveWindow(l, 1, 1, 478,
               2 * static_cast<int>(Send(l, LB_GETITEMHEIGHT)) + 2, TRUE);
    Send(l, LB_SETTOPINDEX, 0);
    Drain();
    // The step is capped at the rows in view, so no row is skipped unseen: the top goes to 2 where
    // a taller list would go to 3. The point p still falls on the second row.
    hl::Wheel(p.x, p.y, -120);
    Drain();
    EXPECT_EQ(Send(l, LB_GETTOPINDEX), 2);

    // Beside the list: the parent hears of it; nothing scrolls.
    g_log.clear();
    // The list is two rows high by now and ends far above y 500, so the parent itself is under the
    // pointer.
    hl::Wheel(240, 500, -120);
    Drain();
    EXPECT_EQ(g_log, (std::vector<std::string>{"wheel -120"}));
    EXPECT_EQ(Send(l, LB_GETTOPINDEX), 2);
    EXPECT_EQ(Send(l, LB_GETCURSEL), 4);
}

TEST_F(Controls, WheelOverAChildThatDoesNotScrollReachesItsParent) {
    HWND l = List();
    Fill(l, 30);
    HWND b = Button();
    MoveWindow(b, 5, 300, 110, 87, TRUE);
    Drain();
    g_log.clear();
    RECT r = WindowRect(b);
    // Two notches in a single message: the parent must get the delta whole, as 240 and not as two
    // entries of 120.
    hl::Wheel(static_cast<int>(r.left) + 10, static_cast<int>(r.top) + 10, 240);
    Drain();
    // The button lies over the list: the list does not scroll.
    EXPECT_EQ(g_log, (std::vector<std::string>{"wheel 240"}));
    EXPECT_EQ(Send(l, LB_GETTOPINDEX), 0);
    // The pen's capture takes the wheel (an open menu keeps it).
    SetCapture(b);
    POINT p = RowPoint(l, 1);
    // The point lies over the list, but the capture decides who gets the wheel. The button doesn't
    // use it and the message passes up to the parent.
    hl::Wheel(p.x, p.y, -120);
    Drain();
    ReleaseCapture();
    EXPECT_EQ(Send(l, LB_GETTOPINDEX), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"wheel 240", "wheel -120"}));
}

// ---- Buttons ----------------------------------------------------------------

TEST_F(Controls, OwnerDrawnButtonIsDrawnByItsOwner) {
    HWND b = Button();
    Drain();
    ASSERT_EQ(g_log, (std::vector<std::string>{"draw 1 0"}));
    EXPECT_EQ(g_lastDraw.CtlType, static_cast<UINT>(ODT_BUTTON));
    EXPECT_EQ(g_lastDraw.CtlID, static_cast<UINT>(kButtonId));
    EXPECT_EQ(g_lastDraw.itemID, 0u);
    EXPECT_EQ(g_lastDraw.hwndItem, b);
    EXPECT_NE(g_lastDraw.hDC, nullptr);
    EXPECT_EQ(g_lastDraw.rcItem.right, 110);
    EXPECT_EQ(g_lastDraw.rcItem.bottom, 87);
    EXPECT_EQ(g_lastDraw.itemData, 0u);
    // Press: focus, then the highlight; release: highlight off, the click.
    g_log.clear();
    hl::PenDown(60, kParentTop + 440);
    Drain();
    // The focus change is drawn first with state 16, and the highlight follows with 16 + 1 = 17,
    // so the second drawing already knows about the focus.
    EXPECT_EQ(g_log, (std::vector<std::string>{"draw 4 16", "draw 2 17"}));
    EXPECT_EQ(Send(b, BM_GETSTATE), BST_PUSHED | BST_FOCUS);
    g_log.clear();
    hl::PenUp(60, kParentTop + 440);
    Drain();
    EXPECT_EQ(g_log, (std::vector<std::string>{"draw 2 16", "cmd 10100 0"}));
    EXPECT_EQ(Send(b, BM_GETSTATE), BST_FOCUS);
    g_log.clear();
    SetFocus(parent_);
    // There is no Drain in between, so the redraw has to happen inside SetFocus and not wait for a
    // paint message.
    EXPECT_EQ(g_log, (std::vector<std::string>{"draw 4 0"}));
    // The program's latch: disabled, then highlighted; a repaint keeps it.
    g_log.clear();
    EnableWindow(b, FALSE);
    EXPECT_EQ(Send(b, BM_SETSTATE, 1), 0);
    InvalidateRect(b, nullptr, FALSE);
    Drain();
    // "draw 1 4" ahead of "draw 2 5" shows that disabling redraws at once; left to a paint message
    // it would come after the highlight. The last entry is the invalidated repaint, still with
    // selected and disabled, 1 + 4 = 5.
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"draw 1 4", "draw 2 5", "draw 1 5"}));
    g_log.clear();
    EnableWindow(b, TRUE);
    Send(b, BM_SETSTATE, 0);
    // Enabling removes the 4 but not the highlight, so the first redraw still has state 1.
    // BM_SETSTATE with 0 is what ends it.
    EXPECT_EQ(g_log, (std::vector<std::string>{"draw 1 1", "draw 2 0"}));
}

TEST_F(Controls, ButtonSetStateDrawsOnlyOnChange) {
    HWND b = Button();
    Drain();
    g_log.clear();
    EXPECT_EQ(Send(b, BM_SETSTATE, 1), 0);
    EXPECT_EQ(Send(b, BM_SETSTATE, 1), 0);
    EXPECT_EQ(Send(b, BM_GETSTATE), BST_PUSHED);
    EXPECT_EQ(Send(b, BM_SETSTATE, 0), 0);
    EXPECT_EQ(Send(b, BM_SETSTATE, 0), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"draw 2 1", "draw 2 0"}))
        << "no click either";
    // A hidden button draws when it is shown again.
    ShowWindow(b, SW_HIDE);
    g_log.clear();
    // The highlight is remembered while the button is hidden, without a request to the owner. The
    // paint after SW_SHOW then carries it as state 1.
    Send(b, BM_SETSTATE, 1);
    EXPECT_TRUE(g_log.empty());
    ShowWindow(b, SW_SHOW);
    Drain();
    EXPECT_EQ(g_log, (std::vector<std::string>{"draw 1 1"}));
}

TEST_F(Controls, ButtonClicksOnlyWhenReleasedInside) {
    enum Op { Down, Move, Up, Disable, StealCapture };
    struct Step {
        Op op;
        bool inside;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        bool clicked;
    };
    const Case cases[] = {
        {"tap", {{Down, true}, {Up, true}}, true},
        {"dragged off", {{Down, true}, {Move, false}, {Up, false}}, false},
        {"dragged off and back",
         {{Down, true}, {Move, false}, {Move, true}, {Up, true}},
         true},
        {"disabled", {{Disable, true}, {Down, true}, {Up, true}}, false},
        {"disabled while held",
         {{Down, true}, {Disable, true}, {Up, true}},
         false},
        {"capture taken",
         {{Down, true}, {StealCapture, true}, {Up, true}},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HWND b = Button();
        Drain();
        g_log.clear();
        bool disabled = false;
        for (const Step &s : c.steps) {
            // The inside point is on the button; the outside one, (300, kParentTop + 200), is over
            // the bare parent.
            int x = s.inside ? 60 : 300,
                y = kParentTop + (s.inside ? 440 : 200);
            switch (s.op) {
            case Down:
                hl::PenDown(x, y);
                break;
            case Move:
                hl::PenMove(x, y);
                break;
            case Up:
                hl::PenUp(x, y);
                break;
            case Disable:
                EnableWindow(b, FALSE);
                disabled = true;
                break;
            case StealCapture:
                // The pen-up that follows goes to the parent. The button has to end the press when
                // it loses the capture, or its highlight would stay on.
                SetCapture(parent_);
                break;
            }
            // Each step arrives on its own, as the pen moves in real time.
            Drain();
        }
        int clicks = 0;
        // rfind with position 0 tests for a prefix, so this counts the click notifications and
        // passes over the drawing entries.
        for (const std::string &e : g_log)
            clicks += e.rfind("cmd 10100 0", 0) == 0;
        EXPECT_EQ(clicks, c.clicked ? 1 : 0);
        EXPECT_EQ(Send(b, BM_GETSTATE) & BST_PUSHED, 0)
            << "the highlight goes with the pen";
        // Two cases set the flag, so the first step is checked as well: a button disabled while
        // held has already logged its focus and highlight.
        if (disabled && c.steps.front().op == Disable) {
            EXPECT_EQ(g_log, (std::vector<std::string>{"draw 1 4"}))
                << "a disabled button takes no input";
        }
        if (c.name == std::string("dragged off")) {
            // The highlight goes out as the pen leaves the button, not at the lift, so the lift
            // outside adds no fourth entry.
            EXPECT_EQ(g_log, (std::vector<std::string>{"draw 4 16", "draw 2 17",
                                                       "draw 2 16"}));
        }
        // The "capture taken" case leaves the parent holding the capture, which would take the pen
        // away from the next case's button.
        ReleaseCapture();
        DestroyWindow(b);
        // The cases press the same spot, so the clock moves on far enough that the next press
        // doesn't pair with the last one as a double tap.
        hl::Advance(1000);
    }
}

TEST_F(Controls, ButtonClickMessageAndDoubleTap) {
    HWND b = Button();
    Drain();
    g_log.clear();
    EXPECT_EQ(Send(b, BM_CLICK), 0);
    // The last entry alone is compared, which leaves room for drawing requests ahead of the click.
    EXPECT_EQ(g_log.back(), "cmd 10100 0");
    // An owner-drawn button reports the second tap as a double tap.
    g_log.clear();
    hl::Advance(1000);
    hl::Tap(60, kParentTop + 440);
    hl::Advance(100);
    hl::Tap(60, kParentTop + 440);
    Drain();
    std::vector<std::string> cmds;
    for (const std::string &e : g_log)
        if (e.rfind("cmd", 0) == 0)
            cmds.push_back(e);
    // Code 5 is BN_DOUBLECLICKED. It takes the place of the second click, so two quick taps give
    // one 0 and one 5, where a list would send three notifications.
    EXPECT_EQ(cmds, (std::vector<std::string>{"cmd 10100 0", "cmd 10100 5"}));
    EnableWindow(b, FALSE);
    // Disabling the button asks for a redraw of its own, so the log is cleared after it; what
    // remains would come from BM_CLICK.
    g_log.clear();
    Send(b, BM_CLICK);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(Controls, PushButtonDrawsItselfPressedWhileHeld) {
    HWND b = Button(BS_PUSHBUTTON, u"OK");
    Drain();
    EXPECT_TRUE(g_log.empty()) << "no owner drawing";
    // This point is 15 pixels inside the left frame and short of the caption area that ink()
    // scans, so it shows the plain face colour.
    auto face = [] { return hl::Pixel(20, kParentTop + 410); };
    auto ink = [] {
        int n = 0;
        for (int y = kParentTop + 420; y < kParentTop + 467; ++y)
            for (int x = 30; x < 90; ++x)
                n += (hl::Pixel(x, y) & 0xFF) < 0x40;
        return n;
    };
    uint32_t up = face();
    EXPECT_NE(up, 0xFFFFFFu);
    EXPECT_GT(ink(), 20) << "the caption";
    EXPECT_EQ(hl::Pixel(5, kParentTop + 440), 0u) << "the frame";
    hl::PenDown(60, kParentTop + 440);
    Drain();
    EXPECT_NE(face(), up);
    EXPECT_EQ(Send(b, BM_GETSTATE), BST_PUSHED | BST_FOCUS);
    hl::PenUp(60, kParentTop + 440);
    Drain();
    EXPECT_EQ(face(), up);
    EXPECT_EQ(g_log, (std::vector<std::string>{"cmd 10100 0"}));
}

// ---- Static controls --------------------------------------------------------

TEST_F(Controls, IconStaticShowsTheIcon) {
    // The text a dialog template gives: "#101", or the ordinal form.
    const std::u16string texts[] = {u"#101", std::u16string{0xFFFF, 101}};
    int x = 12;
    std::vector<HWND> icons;
    for (const std::u16string &t : texts) {
        HWND s = CreateWindowExW(0, u"STATIC", t.c_str(),
                                 WS_CHILD | WS_VISIBLE | SS_ICON | 0x800, x, 12,
                                 20, 20, parent_, nullptr, nullptr, nullptr);
        ASSERT_NE(s, nullptr);
        icons.push_back(s);
        // The step of 100 keeps the icons apart once they have grown to 64 pixels: the first
        // covers x 12 to 75, the second 112 to 175.
        x += 100;
    }
    Drain();
    for (size_t i = 0; i < icons.size(); ++i) {
        SCOPED_TRACE(i);
        RECT r = WindowRect(icons[i]);
        // The control was asked for at 20 × 20 and has taken the icon's own size.
        EXPECT_EQ(r.right - r.left, 64);
        EXPECT_EQ(r.bottom - r.top, 64);
        int left = static_cast<int>(r.left), top = static_cast<int>(r.top);
        // The upper and lower samples differ in colour, so an icon drawn upside down fails. The
        // corner sample is a transparent part, where the white ground shows through.
        EXPECT_EQ(hl::Pixel(left + 32, top + 16), 0xFF0000u);
        EXPECT_EQ(hl::Pixel(left + 32, top + 48), 0x00A000u);
        EXPECT_EQ(hl::Pixel(left + 1, top + 1), 0xFFFFFFu);
    }
    // STM_SETIMAGE on an empty icon static; SS_CENTERIMAGE keeps the size.
    HWND c = CreateWindowExW(
        0, u"STATIC", u"", WS_CHILD | WS_VISIBLE | SS_ICON | SS_CENTERIMAGE, 12,
        200, 100, 100, parent_, nullptr, nullptr, nullptr);
    HICON icon = LoadIconW(vd::res::ProgramInstance(), MAKEINTRESOURCE(101));
    ASSERT_NE(icon, nullptr);
    // The result is the image that was set before: none the first time, and the icon itself when
    // it is set again.
    EXPECT_EQ(Send(c, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)),
              0);
    EXPECT_EQ(Send(c, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)),
              reinterpret_cast<LRESULT>(icon));
    EXPECT_EQ(Send(c, STM_SETIMAGE, 0, 0), 0) << "only icons";
    Drain();
    RECT r = WindowRect(c);
    EXPECT_EQ(r.right - r.left, 100);
    // The 64-pixel icon is centred in 100, so it starts (100 - 64) / 2 = 18 pixels in. The point
    // is the icon's (32, 16), the same spot as in the loop above: 18 + 32 = 50 across and 18 + 16
    // down.
    EXPECT_EQ(hl::Pixel(static_cast<int>(r.left) + 50,
                        static_cast<int>(r.top) + 18 + 16),
              0xFF0000u);
    EXPECT_EQ(
        hl::Pixel(static_cast<int>(r.left) + 5, static_cast<int>(r.top) + 50),
        0xFFFFFFu);
}

TEST_F(Controls, TextStaticShowsItsText) {
    HWND s =
        CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE | SS_LEFT, 10,
                        10, 200, 80, parent_, nullptr, nullptr, nullptr);
    Drain();
    auto ink = [] {
        int n = 0;
        for (int y = kParentTop + 10; y < kParentTop + 90; ++y)
            for (int x = 10; x < 210; ++x)
                n += (hl::Pixel(x, y) & 0xFF) < 0x40;
        return n;
    };
    // An empty static draws no dark pixels, so the ink counted after SetWindowTextW belongs to the
    // text.
    EXPECT_EQ(ink(), 0);
    SetWindowTextW(s, u"バージョン情報 Veldrun　for WM");
    Drain();
    int wrapped = ink();
    EXPECT_GT(wrapped, 100);
    // The text wraps inside the control: some ink on the second line.
    int second = 0;
    // The scan starts 30 pixels below the top of the 80-pixel control, past the first line, so
    // text cut off at the right edge instead of wrapped would leave too little ink here.
    for (int y = kParentTop + 10 + 30; y < kParentTop + 90; ++y)
        for (int x = 10; x < 210; ++x)
            second += (hl::Pixel(x, y) & 0xFF) < 0x40;
    EXPECT_GT(second, 20);
}

} // namespace
