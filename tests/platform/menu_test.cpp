// Menus and the soft-key menu bar on the headless backend: the bar built from
// the program's definition, its popup found the program's way, check marks
// and greying, the soft keys and taps, and damaged resources.
#include <aygshell.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include "test_support.h"

#include <functional>
#include <string>
#include <vector>

#include "headless/headless.h"
#include "user/templates.h"

namespace hl = vd::headless;

namespace {

// Messages OwnerProc has seen, in arrival order, as short strings. Tests compare the whole list,
// so an extra, missing or reordered message fails them. Anything left from an earlier step must be
// cleared before a new script runs.
std::vector<std::string> g_log;
// The menu handle carried by the last WM_INITMENUPOPUP, kept apart from the log because its value
// differs between runs.
HMENU g_initMenu = nullptr;
// Hands the bar from WM_CREATE to SetUp, which reads it once CreateWindowExW has returned. Null
// means that the bar could not be made.
HWND g_menuBar = nullptr;

// Window procedure for the owners in these tests. It logs commands, popup openings and left button
// messages, and swallows them, so nothing logged here reaches DefWindowProcW.
LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case WM_CREATE:
        // As the program makes its menu bar: inside WM_CREATE, before the
        // window shows, with the record's device size.
        if (reinterpret_cast<CREATESTRUCTW *>(lp)->lpCreateParams) {
            SHMENUBARINFO mb{};
            mb.cbSize = 36;
            mb.hwndParent = h;
            mb.nToolBarId = 102;
            mb.hInstRes = GetModuleHandleW(nullptr);
            g_menuBar = SHCreateMenuBar(&mb) ? mb.hwndMB : nullptr;
        }
        return 0;
    case WM_COMMAND:
        // The format is id, notification code, lParam. A menu command has zero in the last two, so
        // choosing item 32773 logs "cmd:32773:0:0"; a control's notification would show up as a
        // different string.
        g_log.push_back("cmd:" + std::to_string(LOWORD(wp)) + ":" +
                        std::to_string(HIWORD(wp)) + ":" + std::to_string(lp));
        return 0;
    case WM_INITMENUPOPUP:
        g_initMenu = reinterpret_cast<HMENU>(wp);
        // The lParam tells how the popup was opened: a popup of the soft key bar gives 40001, the
        // key's command id, while one opened through TrackPopupMenuEx gives 0.
        g_log.push_back("init:" + std::to_string(lp));
        return 0;
    case WM_LBUTTONDOWN:
        g_log.push_back("down");
        return 0;
    case WM_LBUTTONUP:
        g_log.push_back("up");
        return 0;
    default:
        return DefWindowProcW(h, m, wp, lp);
    }
}

using vdtest::Drain;

// Runs the thread's loop until a step posts the quit request.
void RunScript() {
    // The quit step goes in last, behind the steps the test has already queued. A test must
    // therefore queue its whole script before calling RunScript; a step added later would come
    // after the quit.
    hl::Then([] { PostQuitMessage(0); });
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Filters the log down to its command entries, in order, for tests that do not care how many
// popups were announced.
std::vector<std::string> Commands() {
    std::vector<std::string> out;
    for (const std::string &s : g_log)
        if (s.rfind("cmd:", 0) == 0)
            out.push_back(s);
    return out;
}

// Reads an item's label by position. A failed lookup gives "?", so a comparison with the expected
// label fails with a readable value instead of an empty string.
std::u16string ItemText(HMENU menu, UINT pos) {
    WCHAR buf[64] = {};
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_TYPE;
    mii.dwTypeData = buf;
    mii.cch = 64;
    if (!GetMenuItemInfoW(menu, pos, TRUE, &mii))
        return u"?";
    return buf;
}

// The item state the program reads: MIIM_STATE with the device's 44-byte
// record size.
UINT StateOf(HMENU menu, UINT id) {
    MENUITEMINFOW mii{};
    mii.cbSize = 44;
    mii.fMask = MIIM_STATE;
    // A value no test expects. If the call succeeded without writing the state, the comparison
    // would fail instead of passing on a leftover zero.
    mii.fState = 0xDEAD;
    EXPECT_TRUE(GetMenuItemInfoW(menu, id, FALSE, &mii)) << id;
    return mii.fState;
}

// The open popup lies right-aligned above the bar: its black frame crosses
// column 478, which the owner paints white. 0 when no popup shows there.
int PopupTop() {
    // The scan runs upwards from row 586, just inside the frame's bottom line at 587, so the first
    // black pixel it meets is the top line. Starting one row lower would report the bottom line
    // instead.
    for (int y = 586; y > 52; --y)
        if (hl::Pixel(478, y) == 0)
            return y;
    return 0;
}

// Screen y of the middle of item `k` of an open popup of `count` equal items.
int ItemY(int k, int count) {
    // Valid only while a popup is open, so scripts call it inside a step that follows the opening
    // one. With the top line at 466 and four items, each is (587 - 466 - 1) / 4 = 30 rows high,
    // and item 1 has its middle at 467 + 30 + 15 = 512.
    int top = PopupTop();
    int itemHeight = (587 - top - 1) / count;
    return top + 1 + k * itemHeight + itemHeight / 2;
}

// Counts the pixels that differ from a snapshot taken by AboveTheBar. The area is the right half
// of the screen, 240 columns wide, from row 300 down to the bar at 588. The index maps (240, 300)
// to 0 and (479, 587) to 287 * 240 + 239 = 69119, the last of 69120 entries.
int ChangedAboveTheBar(const std::vector<uint32_t> &before) {
    int n = 0;
    for (int y = 300; y < 588; ++y)
        for (int x = 240; x < 480; ++x)
            n += hl::Pixel(x, y) != before[(y - 300) * 240 + (x - 240)];
    return n;
}

// Takes the snapshot row by row. The bounds and the order must stay the same as in
// ChangedAboveTheBar, which indexes the result by them.
std::vector<uint32_t> AboveTheBar() {
    std::vector<uint32_t> px;
    for (int y = 300; y < 588; ++y)
        for (int x = 240; x < 480; ++x)
            px.push_back(hl::Pixel(x, y));
    return px;
}

// Gives each test a fresh backend with one visible owner window and its menu bar, made from
// definition 102, and starts it with an empty log.
class Menu : public ::testing::Test {
  protected:
    void SetUp() override {
        hl::Install();
        WNDCLASSW wc{};
        wc.lpfnWndProc = OwnerProc;
        // PopupTop depends on this brush: it takes black in column 478 as the popup's frame, which
        // works only over an owner painted in a light colour.
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = u"OWNER";
        ASSERT_NE(RegisterClassW(&wc), 0);
        // Only the address matters: a non-null create parameter tells OwnerProc to make a bar.
        // Tests that create further owners pass null, so those windows get no bar in WM_CREATE and
        // g_menuBar stays as it is.
        static int makeBar = 1;
        owner_ =
            CreateWindowExW(0, u"OWNER", u"Owner", WS_VISIBLE, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            nullptr, nullptr, Instance(), &makeBar);
        ASSERT_NE(owner_, nullptr);
        bar_ = g_menuBar;
        ASSERT_NE(bar_, nullptr);
        // Creation messages are handled first and the log is cleared after that. The other way
        // round, late ones would land in the test's own log.
        Drain();
        g_log.clear();
        g_initMenu = nullptr;
    }
    static HINSTANCE Instance() { return GetModuleHandleW(nullptr); }
    // The program's lookup: the right soft key's lParam by index.
    HMENU Popup() {
        TBBUTTONINFOW bi{};
        bi.cbSize = 32;
        bi.dwMask = TBIF_BYINDEX | TBIF_LPARAM;
        // TB_GETBUTTONINFOW returns the button's index, or -1 on failure, so success for the right
        // key is 1 and not merely non-zero.
        EXPECT_EQ(SendMessageW(bar_, TB_GETBUTTONINFOW, 1,
                               reinterpret_cast<LPARAM>(&bi)),
                  1);
        return reinterpret_cast<HMENU>(bi.lParam);
    }
    HWND owner_ = nullptr;
    HWND bar_ = nullptr;
};

TEST_F(Menu, BarLiesAlongTheBottomAndTheOwnerShrinksToIt) {
    RECT m;
    ASSERT_TRUE(GetWindowRect(bar_, &m));
    EXPECT_EQ(m.left, 0);
    EXPECT_EQ(m.top, 588);
    EXPECT_EQ(m.right, 480);
    EXPECT_EQ(m.bottom, 640);
    EXPECT_TRUE(IsWindowVisible(bar_));
    // The bar is a top-level window, so its rectangle is in screen coordinates and it can lie
    // below the owner instead of inside it.
    EXPECT_EQ(GetWindowLongW(bar_, GWL_STYLE) & WS_CHILD, 0) << "a child bar";
    EXPECT_EQ(SHFindMenuBar(owner_), bar_);
    EXPECT_EQ(SHFindMenuBar(bar_), nullptr);
    // What the program does after creating its window.
    RECT r;
    GetWindowRect(owner_, &r);
    // The bar is 640 - 588 = 52 rows high. Taking that off the owner's bottom edge of 640 leaves
    // 588, so the two windows meet without overlapping.
    r.bottom -= m.bottom - m.top;
    MoveWindow(owner_, r.left, r.top, r.right - r.left, r.bottom - r.top,
               FALSE);
    Drain();
    GetWindowRect(owner_, &r);
    EXPECT_EQ(r.bottom, 588);
    EXPECT_EQ(r.top, 52);
    // The dark bar with white labels at both ends.
    EXPECT_EQ(hl::Pixel(200, 630), 0x1C3464u);
    // Counts bright pixels in a column range of the bar by the lowest colour byte. The bar's own
    // 0x1C3464 has 0x64 there, well under the 0xC0 limit, so label pixels count and the background
    // does not.
    auto whiteIn = [](int x0, int x1) {
        int n = 0;
        for (int y = 588; y < 640; ++y)
            for (int x = x0; x < x1; ++x)
                n += (hl::Pixel(x, y) & 0xFF) > 0xC0;
        return n;
    };
    EXPECT_GT(whiteIn(0, 120), 30) << "no left label";
    EXPECT_GT(whiteIn(340, 480), 30) << "no right label";
    // The gap between the labels must be empty, which catches a label that is centred or runs too
    // long.
    EXPECT_EQ(whiteIn(140, 220), 0);
}

TEST_F(Menu, RightSoftKeysPopupHoldsTheFourCommands) {
    HMENU popup = Popup();
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(GetMenuItemCount(popup), 4);
    const struct {
        UINT id;
        std::u16string text;
    } items[] = {{40002, u"バージョン情報"},
                 {32773, u"凡例表示"},
                 {32776, u"拡大・縮小"},
                 {32774, u"終了"}};
    for (UINT i = 0; i < 4; ++i) {
        MENUITEMINFOW mii{};
        mii.cbSize = sizeof mii;
        mii.fMask = MIIM_ID | MIIM_SUBMENU;
        ASSERT_TRUE(GetMenuItemInfoW(popup, i, TRUE, &mii));
        EXPECT_EQ(mii.wID, items[i].id);
        EXPECT_EQ(mii.hSubMenu, nullptr);
        EXPECT_EQ(ItemText(popup, i), items[i].text);
    }
    // The shell message looks the popup up by the key's command id and must give the very handle
    // the toolbar query gave, not a copy.
    EXPECT_EQ(reinterpret_cast<HMENU>(
                  SendMessageW(bar_, SHCMBM_GETSUBMENU, 0, 40001)),
              popup);
    // The left key: a plain command without popup; by command id as well.
    WCHAR label[16] = {};
    TBBUTTONINFOW bi{};
    bi.cbSize = 32;
    bi.dwMask = TBIF_COMMAND | TBIF_STATE | TBIF_STYLE | TBIF_LPARAM |
                TBIF_TEXT | TBIF_BYINDEX;
    bi.pszText = label;
    bi.cchText = 16;
    // Success is 0 here, the index of the left button, so this result must not be tested for
    // truth.
    EXPECT_EQ(
        SendMessageW(bar_, TB_GETBUTTONINFOW, 0, reinterpret_cast<LPARAM>(&bi)),
        0);
    EXPECT_EQ(bi.idCommand, 40000);
    EXPECT_EQ(bi.fsState, TBSTATE_ENABLED);
    EXPECT_EQ(bi.fsStyle, TBSTYLE_AUTOSIZE);
    EXPECT_EQ(bi.lParam, 0u);
    EXPECT_EQ(std::u16string(label), u"地域");
    // Without TBIF_BYINDEX the wParam is taken as a command id. The return value is still the
    // button's index, 1 for id 40001.
    bi.dwMask = TBIF_LPARAM;
    EXPECT_EQ(SendMessageW(bar_, TB_GETBUTTONINFOW, 40001,
                           reinterpret_cast<LPARAM>(&bi)),
              1);
    EXPECT_EQ(reinterpret_cast<HMENU>(bi.lParam), popup);
    // The bar has two buttons, so index 2 is the first one out of range.
    bi.dwMask = TBIF_BYINDEX | TBIF_LPARAM;
    EXPECT_EQ(
        SendMessageW(bar_, TB_GETBUTTONINFOW, 2, reinterpret_cast<LPARAM>(&bi)),
        -1);
    // The index is valid again, so this refusal can come only from the record size of zero.
    bi.cbSize = 0;
    EXPECT_EQ(
        SendMessageW(bar_, TB_GETBUTTONINFOW, 1, reinterpret_cast<LPARAM>(&bi)),
        -1);
}

TEST_F(Menu, CheckMarksReadExactlyAsTheProgramTestsThem) {
    HMENU popup = Popup();
    EXPECT_EQ(StateOf(popup, 40002), 0u);
    // Nothing in the test has touched this item yet: its check mark comes from the menu as loaded.
    EXPECT_EQ(StateOf(popup, 32773), UINT(MF_CHECKED));
    EXPECT_EQ(StateOf(popup, 32776), 0u);
    EXPECT_EQ(StateOf(popup, 32774), 0u);
    // CheckMenuItem gives the state before.
    EXPECT_EQ(CheckMenuItem(popup, 32773, MF_BYCOMMAND | MF_UNCHECKED),
              DWORD(MF_CHECKED));
    EXPECT_EQ(StateOf(popup, 32773), 0u);
    // Unchecking twice is harmless, and the second call reports the state the first one left.
    EXPECT_EQ(CheckMenuItem(popup, 32773, MF_UNCHECKED), DWORD(MF_UNCHECKED));
    EXPECT_EQ(CheckMenuItem(popup, 32776, MF_CHECKED), DWORD(MF_UNCHECKED));
    EXPECT_EQ(StateOf(popup, 32776), UINT(MF_CHECKED));
    // Position 2 is item 32776, checked just above, so the previous state is MF_CHECKED even
    // though the item is addressed differently.
    EXPECT_EQ(CheckMenuItem(popup, 2, MF_BYPOSITION | MF_UNCHECKED),
              DWORD(MF_CHECKED));
    EXPECT_EQ(CheckMenuItem(popup, 12345, MF_CHECKED), 0xFFFFFFFFu);
    // Four items take positions 0 to 3, so 4 is just past the end and gives the same failure value
    // as an unknown id.
    EXPECT_EQ(CheckMenuItem(popup, 4, MF_BYPOSITION | MF_CHECKED), 0xFFFFFFFFu);
    // By command, the whole menu bar's menu is searched, submenus included.
    HMENU top = LoadMenuW(Instance(), MAKEINTRESOURCEW(102));
    ASSERT_NE(top, nullptr);
    // The item sits one level down, in the first submenu. The next line reads it there to show
    // that the mark reached the real item.
    EXPECT_EQ(CheckMenuItem(top, 32774, MF_CHECKED), DWORD(MF_UNCHECKED));
    EXPECT_EQ(StateOf(GetSubMenu(top, 0), 32774), UINT(MF_CHECKED));
    // This menu was loaded by the test and belongs to no window, so the test has to destroy it.
    EXPECT_TRUE(DestroyMenu(top));
    EXPECT_TRUE(DrawMenuBar(owner_));
    EXPECT_FALSE(DrawMenuBar(nullptr));
    // A record the program did not size is refused.
    MENUITEMINFOW mii{};
    mii.fMask = MIIM_STATE;
    EXPECT_FALSE(GetMenuItemInfoW(popup, 32773, FALSE, &mii));
}

TEST_F(Menu, EnableMenuItemGreysAndGivesThePreviousState) {
    HMENU popup = Popup();
    // The return value is the state before the call, so greying the same item twice gives
    // MF_ENABLED first and MF_GRAYED second.
    EXPECT_EQ(EnableMenuItem(popup, 32773, MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(EnableMenuItem(popup, 32773, MF_GRAYED), MF_GRAYED);
    // Greyed and checked: the check bit and MFS_GRAYED, so not exactly 8.
    EXPECT_EQ(StateOf(popup, 32773), UINT(MF_CHECKED | MFS_GRAYED));
    // Enabling must clear the grey bits alone; the check mark set before has to survive the round
    // trip.
    EXPECT_EQ(EnableMenuItem(popup, 32773, MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(StateOf(popup, 32773), UINT(MF_CHECKED));
    EXPECT_EQ(EnableMenuItem(popup, 32776, MF_DISABLED), MF_ENABLED);
    EXPECT_EQ(StateOf(popup, 32776), UINT(MFS_DISABLED));
    // The failure value comes back as a signed -1, hence the cast before comparing it with
    // 0xFFFFFFFF.
    EXPECT_EQ(static_cast<DWORD>(EnableMenuItem(popup, 999, MF_GRAYED)),
              0xFFFFFFFFu);
}

TEST_F(Menu, SoftKeyTwoOpensThePopupAndATapSendsTheItemOnce) {
    // Taken before any step runs, as the picture of the owner without a popup. It is compared
    // twice: with the popup open, and after it has closed.
    std::vector<uint32_t> before = AboveTheBar();
    hl::Then([] { hl::SoftKey(2); });
    hl::Then([&] {
        EXPECT_GT(ChangedAboveTheBar(before), 2000) << "no popup above the bar";
        // A fatal failure inside a step leaves only that step, so the tap is skipped while the
        // rest of the script still runs to its quit.
        ASSERT_GT(PopupTop(), 300);
        hl::SavePng(VD_TEST_OUTPUT_DIR "/menu_popup.png");
        hl::Tap(400, ItemY(1, 4)); // 凡例表示
    });
    RunScript();
    EXPECT_EQ(g_initMenu, Popup());
    // The whole log is compared, so the opening must be announced once and the tap must give one
    // command and no button messages to the owner.
    EXPECT_EQ(g_log, (std::vector<std::string>{"init:40001", "cmd:32773:0:0"}))
        << "the soft key's own id, or the item twice";
    EXPECT_EQ(PopupTop(), 0) << "the popup stayed";
    // Not one pixel may differ: the area under the popup has to be restored in full.
    EXPECT_EQ(ChangedAboveTheBar(before), 0);
}

TEST_F(Menu, KeysMoveOverGreyedItemsAndEnterChooses) {
    // No item is selected at first, so the first Down lands on 40002 and the second on 32773. With
    // 32773 greyed the second Down passes over it and lands on 32776.
    const struct {
        bool greyLegend;
        std::string expected;
    } cases[] = {{false, "cmd:32773:0:0"}, {true, "cmd:32776:0:0"}};
    for (const auto &c : cases) {
        g_log.clear();
        // Both cases set the state outright, so neither depends on what the other left behind.
        EnableMenuItem(Popup(), 32773, c.greyLegend ? MF_GRAYED : MF_ENABLED);
        hl::Then([] { hl::SoftKey(2); });
        // The keys are a separate step, so the popup is already open when they arrive.
        hl::Then([] {
            hl::Key(VK_DOWN);
            hl::Key(VK_DOWN);
            hl::Key(VK_RETURN);
        });
        RunScript();
        EXPECT_EQ(Commands(), (std::vector<std::string>{c.expected}))
            << "greyed " << c.greyLegend;
    }
}

TEST_F(Menu, GreyedItemCannotBeTapped) {
    EnableMenuItem(Popup(), 32773, MF_GRAYED);
    hl::Then([] { hl::SoftKey(2); });
    hl::Then([] { hl::Tap(400, ItemY(1, 4)); });
    hl::Then([] {
        EXPECT_GT(PopupTop(), 300) << "a tap on a greyed item closed the menu";
        // The greyed item leaves the popup open, so the script closes it itself before the quit
        // step.
        hl::Key(VK_ESCAPE);
    });
    RunScript();
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(PopupTop(), 0);
}

TEST_F(Menu, PopupClosesWithoutACommand) {
    const struct {
        const char *how;
        std::function<void()> close;
    } cases[] = {
        {"the same soft key", [] { hl::SoftKey(2); }},
        {"the other soft key", [] { hl::SoftKey(1); }},
        {"escape", [] { hl::Key(VK_ESCAPE); }},
        {"a tap outside", [] { hl::Tap(100, 200); }},
        {"a tap on the bar", [] { hl::Tap(400, 614); }},
    };
    for (const auto &c : cases) {
        g_log.clear();
        // Row 614 is the middle of the bar, which spans 588 to 640, and column 400 is in its right
        // half.
        hl::Then([] { hl::Tap(400, 614); }); // the right half opens it too
        hl::Then([&] {
            // Proves that the popup was open before the closing action; without this, the later
            // check for no popup could pass for nothing.
            EXPECT_GT(PopupTop(), 300) << c.how;
            c.close();
        });
        hl::Then([&] { EXPECT_EQ(PopupTop(), 0) << c.how; });
        RunScript();
        // The other soft key has a command of its own, 40000. While the popup is open that key
        // only closes it, and the command must not be sent.
        EXPECT_TRUE(Commands().empty()) << c.how;
        // The closing tap is the menu's: the owner sees nothing of it.
        EXPECT_EQ(g_log, (std::vector<std::string>{"init:40001"})) << c.how;
    }
}

TEST_F(Menu, LeftSoftKeySendsItsCommand) {
    const struct {
        const char *how;
        std::function<void()> press;
    } cases[] = {
        {"F1", [] { hl::SoftKey(1); }},
        {"a tap on the left half", [] { hl::Tap(60, 614); }},
    };
    for (const auto &c : cases) {
        g_log.clear();
        hl::Then(c.press);
        RunScript();
        // The left key has no popup, so an "init" entry here would be as wrong as a missing
        // command.
        EXPECT_EQ(g_log, (std::vector<std::string>{"cmd:40000:0:0"})) << c.how;
    }
}

TEST_F(Menu, SubmenuItemsOpenTheirMenuAndSendNothing) {
    HMENU top = LoadMenuW(Instance(), MAKEINTRESOURCEW(120));
    ASSERT_NE(top, nullptr);
    HMENU menu = GetSubMenu(top, 0);
    ASSERT_EQ(GetMenuItemCount(menu), 4);
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_TYPE | MIIM_SUBMENU | MIIM_STATE;
    ASSERT_TRUE(GetMenuItemInfoW(menu, 1, TRUE, &mii));
    EXPECT_EQ(mii.fType, UINT(MFT_SEPARATOR));
    ASSERT_TRUE(GetMenuItemInfoW(menu, 2, TRUE, &mii));
    HMENU more = mii.hSubMenu;
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(ItemText(more, 0), u"Deep");
    // The separator and the greyed item are checked before the script, since its key presses count
    // on which items can be selected.
    EXPECT_EQ(StateOf(menu, 102), UINT(MFS_GRAYED));
    // Down skips the separator; Enter on "More" opens it, then "Deep".
    for (bool returnCmd : {true, false}) {
        g_log.clear();
        // Both steps are queued before TrackPopupMenuEx, which handles messages itself until the
        // menu closes. Queued after the call, they would come too late to drive it.
        hl::Then([] {
            hl::Key(VK_DOWN);
            hl::Key(VK_DOWN);
            hl::Key(VK_RETURN);
        });
        hl::Then([] {
            hl::SavePng(VD_TEST_OUTPUT_DIR "/menu_cascade.png");
            hl::Key(VK_DOWN);
            hl::Key(VK_RETURN);
        });
        BOOL r = TrackPopupMenuEx(menu, returnCmd ? TPM_RETURNCMD : 0, 100, 200,
                                  owner_, nullptr);
        // With TPM_RETURNCMD the result is the chosen id, 101 for "Deep"; without it, the result
        // only says that the call worked.
        EXPECT_EQ(r, returnCmd ? 101 : TRUE);
        // One entry for the menu and one for its submenu. No command is in the log yet even
        // without TPM_RETURNCMD, because it is posted: it arrives in the Drain below.
        EXPECT_EQ(g_log, (std::vector<std::string>{"init:0", "init:0"}));
        Drain();
        EXPECT_EQ(Commands(), returnCmd
                                  ? std::vector<std::string>{}
                                  : std::vector<std::string>{"cmd:101:0:0"});
    }
    // A menu needs an owner window to receive its messages, so a null owner is refused before
    // anything opens.
    EXPECT_EQ(TrackPopupMenuEx(menu, 0, 0, 0, nullptr, nullptr), FALSE);
    EXPECT_TRUE(DestroyMenu(top));
    // Destroying the top menu destroys those below it. The count of -1 is how a dead handle shows
    // itself.
    EXPECT_EQ(GetMenuItemCount(more), -1) << "the submenu outlived its menu";
    EXPECT_EQ(TrackPopupMenuEx(menu, 0, 0, 0, owner_, nullptr), FALSE);
}

TEST_F(Menu, BuiltMenusNestOnceAndGoTogether) {
    HMENU a = CreatePopupMenu(), b = CreatePopupMenu(), c = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuW(b, MF_STRING, 7, u"seven"));
    ASSERT_TRUE(AppendMenuW(a, MF_POPUP, reinterpret_cast<UINT_PTR>(b), u"b"));
    ASSERT_TRUE(AppendMenuW(a, MF_SEPARATOR, 0, nullptr));
    // Here b already hangs in a, so this would close a loop, and a recursive search or destroy
    // would never end.
    EXPECT_FALSE(AppendMenuW(b, MF_POPUP, reinterpret_cast<UINT_PTR>(a), u"a"))
        << "a menu that opens itself";
    // A menu has one parent at most. With two, destroying either would leave the other holding a
    // dead handle.
    EXPECT_FALSE(AppendMenuW(c, MF_POPUP, reinterpret_cast<UINT_PTR>(b), u"b"))
        << "a submenu in two menus";
    EXPECT_EQ(GetMenuItemCount(a), 2);
    EXPECT_EQ(GetSubMenu(a, 0), b);
    EXPECT_EQ(GetSubMenu(a, 1), nullptr);
    // Item 7 is in b, so finding it through a shows that the search by command also enters
    // submenus attached with AppendMenuW.
    EXPECT_EQ(CheckMenuItem(a, 7, MF_CHECKED), DWORD(MF_UNCHECKED));
    EXPECT_TRUE(DestroyMenu(a));
    EXPECT_EQ(GetMenuItemCount(b), -1);
    EXPECT_FALSE(DestroyMenu(b));
    // Both refused appends left c on its own, so it outlives a and needs its own DestroyMenu.
    EXPECT_TRUE(DestroyMenu(c));
    EXPECT_FALSE(AppendMenuW(c, MF_STRING, 1, u"x"));
}

TEST_F(Menu, BarGoesWithItsOwnerAndTakesItsMenu) {
    // The bar can go in two ways: along with its owner, or by itself while the owner lives on.
    // Both must free the menu and the link from owner to bar.
    for (bool destroyOwner : {true, false}) {
        HWND owner =
            CreateWindowExW(0, u"OWNER", u"Other", WS_VISIBLE, 0, 52, 480, 536,
                            nullptr, nullptr, Instance(), nullptr);
        SHMENUBARINFO mb{};
        mb.cbSize = sizeof mb;
        mb.hwndParent = owner;
        mb.nToolBarId = 102;
        mb.hInstRes = Instance();
        ASSERT_TRUE(SHCreateMenuBar(&mb));
        TBBUTTONINFOW bi{};
        bi.cbSize = sizeof bi;
        bi.dwMask = TBIF_BYINDEX | TBIF_LPARAM;
        SendMessageW(mb.hwndMB, TB_GETBUTTONINFOW, 1,
                     reinterpret_cast<LPARAM>(&bi));
        auto popup = reinterpret_cast<HMENU>(bi.lParam);
        // Shows that the handle is alive beforehand, so the -1 further down really means that the
        // menu was destroyed.
        ASSERT_EQ(GetMenuItemCount(popup), 4);
        ASSERT_TRUE(DestroyWindow(destroyOwner ? owner : mb.hwndMB));
        EXPECT_FALSE(IsWindow(mb.hwndMB));
        EXPECT_EQ(GetMenuItemCount(popup), -1) << "the bar's menu leaked";
        EXPECT_EQ(SHFindMenuBar(owner), nullptr);
        // Needed for the pass that destroyed only the bar. In the other pass the owner is already
        // gone and the call simply fails.
        DestroyWindow(owner);
    }
    EXPECT_TRUE(IsWindow(bar_)) << "another window's bar went too";
}

TEST_F(Menu, OnlyTheBarOfTheWindowInFrontShows) {
    HWND other = CreateWindowExW(
        0, u"OWNER", u"Other", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, Instance(), nullptr);
    // The bar's visibility is read after the pending messages of the new window's activation have
    // been handled.
    Drain();
    EXPECT_FALSE(IsWindowVisible(bar_));
    hl::Then([] { hl::SoftKey(1); });
    RunScript();
    EXPECT_TRUE(Commands().empty()) << "a hidden bar took a soft key";
    // With the front window gone, the first owner becomes active again and its bar has to come
    // back without being made anew.
    DestroyWindow(other);
    Drain();
    EXPECT_TRUE(IsWindowVisible(bar_));
    EXPECT_EQ(GetActiveWindow(), owner_);
}

TEST_F(Menu, RotationMovesTheBarToTheNewBottom) {
    hl::Rotate(640, 480);
    Drain();
    RECT m;
    GetWindowRect(bar_, &m);
    EXPECT_EQ(m.left, 0);
    // The bar keeps its height of 52 rows: 480 - 52 = 428. Its width follows the new screen width
    // of 640.
    EXPECT_EQ(m.top, 428);
    EXPECT_EQ(m.right, 640);
    EXPECT_EQ(m.bottom, 480);
    EXPECT_EQ(hl::Pixel(300, 470), 0x1C3464u);
}

TEST_F(Menu, DamagedMenuBarDefinitionsAreRefused) {
    const struct {
        UINT id;
        const char *what;
    } cases[] = {{110, "a popup the menu does not have"},
                 {111, "fewer buttons than counted"},
                 {112, "a menu that does not exist"},
                 {113, "a header cut short"},
                 {999, "no such definition"}};
    for (const auto &c : cases) {
        SHMENUBARINFO mb{};
        mb.cbSize = sizeof mb;
        mb.hwndParent = owner_;
        mb.nToolBarId = c.id;
        mb.hInstRes = Instance();
        // A non-null filler, never used as a window. Finding null afterwards proves that the
        // failed call cleared the field instead of leaving it alone.
        mb.hwndMB = reinterpret_cast<HWND>(uintptr_t{0x10});
        EXPECT_FALSE(SHCreateMenuBar(&mb)) << c.what;
        EXPECT_EQ(mb.hwndMB, nullptr) << c.what;
    }
    // The definition is a good one this time, so the missing parent window is the sole reason for
    // refusal.
    SHMENUBARINFO mb{};
    mb.cbSize = sizeof mb;
    mb.nToolBarId = 102;
    mb.hInstRes = Instance();
    EXPECT_FALSE(SHCreateMenuBar(&mb)) << "no owner";
    EXPECT_FALSE(SHCreateMenuBar(nullptr));
    // None of the failed attempts may replace or detach the bar that the owner already had.
    EXPECT_EQ(SHFindMenuBar(owner_), bar_);
}

TEST_F(Menu, DamagedMenusAreRefusedWithinTheirBytes) {
    for (UINT id : {130u, 131u, 132u, 999u})
        EXPECT_EQ(LoadMenuW(Instance(), MAKEINTRESOURCEW(id)), nullptr) << id;
    // The id exists, but without a module there is nowhere to look for it.
    EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCEW(102)), nullptr);
    // Every cut of the real menu, each in a buffer of exactly its length.
    HRSRC found = FindResourceW(Instance(), MAKEINTRESOURCEW(102), RT_MENU);
    ASSERT_NE(found, nullptr);
    const auto *bytes = static_cast<const uint8_t *>(
        LockResource(LoadResource(Instance(), found)));
    size_t size = SizeofResource(Instance(), found);
    // Runs from the empty buffer to one byte short of the full size. Since each copy has no spare
    // bytes, a memory checker can catch a read past the cut, which reading the resource in place
    // could hide.
    for (size_t n = 0; n < size; ++n) {
        std::vector<uint8_t> cut(bytes, bytes + n);
        EXPECT_EQ(vd::user::MenuFromTemplate(cut.data(), cut.size()), nullptr)
            << n << " of " << size << " bytes";
    }
    std::vector<uint8_t> whole(bytes, bytes + size);
    // The control case: the same bytes at full length must load, so the refusals above come from
    // the cutting and not from the copying.
    HMENU m = vd::user::MenuFromTemplate(whole.data(), whole.size());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(m, 0)), 4);
    DestroyMenu(m);
}

} // namespace
