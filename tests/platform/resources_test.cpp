// The resources compiled from resources_test.rc read back exactly through the
// program's calls, and the .res and DIB readers refuse damaged bytes without
// reading outside them.
#include <windows.h>

#include "headless/headless.h"
#include "internal/gdi_bridge.h"
#include "internal/resources.h"
#include "resource_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using vd::res::ProgramInstance;

// ---- The fixtures' pixel formulas (tools/make_test_fixtures.py) ------------

constexpr int kButtonWidth = 110;
// A width of 110 leaves padding in both depths: 330 bytes pad to 332 at 24 bits and 110 pad to 112
// at 8 bits, so a reader that ignored row padding would shear the image.
constexpr int kButtonHeight = 88;

// Red follows x, green follows y and blue follows both, so swapped axes or swapped channels change
// the colours. Pixel (3, 5) is RGB(6, 11, 24).
COLORREF Rgb24(int x, int y) {
    return RGB((x * 2) & 0xFF, (y * 2 + 1) & 0xFF, ((x + y) * 3) & 0xFF);
}

// The index i runs from 0 to 283 over the button before the mask, so each of the 256 palette
// entries is used and some come round twice. Pixel (10, 5) has index 20 and the colour RGB(20,
// 235, 140).
COLORREF Palette8(int x, int y) {
    int i = (x + 2 * y) & 0xFF;
    return RGB(i, 255 - i, (i * 7) & 0xFF);
}

// The 64 × 64 icon image: a red/green disc; nullopt where transparent.
std::optional<COLORREF> Icon64(int x, int y) {
    // 31.5 is the middle of the columns 0 to 63, between two pixels, which keeps the disc
    // symmetrical.
    double dx = x - 31.5, dy = y - 31.5;
    // Compares squares, so no root is needed. The corner (0, 0) gives 1984.5 against 784 and is
    // transparent; a point exactly on the radius would still be inside.
    if (dx * dx + dy * dy > 28.0 * 28.0) {
        return std::nullopt;
    }
    // The halves meet between rows 31 and 32, so an icon read upside down would show green on top.
    return y < 32 ? RGB(255, 0, 0) : RGB(0, 160, 0);
}

using vdtest::EnsurePlatform;
using vdtest::LoadRaw;
using vdtest::Raw;
using vdtest::Reader;

class Resources : public vdtest::ResourceSuite {};

// ---- Module and raw resources ----------------------------------------------

TEST_F(Resources, ModuleHandleIsTheProgram) {
    EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
    EXPECT_EQ(GetModuleHandleW(nullptr), ProgramInstance());
    // Asking for a named module gives null here, not the program's own handle.
    EXPECT_EQ(GetModuleHandleW(u"coredll.dll"), nullptr);
}

TEST_F(Resources, FindResourceRefusesWhatIsNotThere) {
    // Clears the last error so that the first check below can't pass on a value left by an earlier
    // call.
    SetLastError(0);
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCE(105), RT_DIALOG), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    // The type exists but holds no such name, which is told apart from the next case, where the
    // type itself is absent.
    EXPECT_EQ(FindResourceW(ProgramInstance(), MAKEINTRESOURCE(106), RT_DIALOG),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    // 105 is a real dialog id, so the failure comes from the type 77 alone.
    EXPECT_EQ(FindResourceW(ProgramInstance(), MAKEINTRESOURCE(105),
                            MAKEINTRESOURCE(77)),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
    // A handle that is not a found resource is refused, not followed.
    int junk = 0;
    EXPECT_EQ(LoadResource(ProgramInstance(), reinterpret_cast<HRSRC>(&junk)),
              nullptr);
    // A null resource has size 0, which a caller can't tell from an empty resource by the size
    // alone.
    EXPECT_EQ(SizeofResource(ProgramInstance(), nullptr), 0u);
}

// Each resource is asked for in several spellings that must lead to the same bytes: an integer id,
// a '#' followed by its decimal digits, or a string whose case doesn't matter. The size tells the
// two resources apart, 32 bytes against 2.
TEST_F(Resources, NamesAndTypesMatchByIdHashOrStringInAnyCase) {
    struct Case {
        LPCWSTR name;
        LPCWSTR type;
        DWORD size;
    } cases[] = {
        {MAKEINTRESOURCE(102), RT_RCDATA, 32}, {u"#102", RT_RCDATA, 32},
        {MAKEINTRESOURCE(102), u"#10", 32},    {u"HI_RES_AWARE", u"CEUX", 2},
        {u"hi_res_aware", u"ceux", 2},         {u"Hi_Res_Aware", u"CeUx", 2},
    };
    for (const Case &c : cases) {
        Raw raw = LoadRaw(c.name, c.type);
        ASSERT_NE(raw.data, nullptr);
        EXPECT_EQ(raw.size, c.size);
    }
    // A prefix of a name is no match, and digits followed by other characters are not read as the
    // id in front of them.
    EXPECT_EQ(LoadRaw(u"HI_RES_AWAR", u"CEUX").data, nullptr);
    EXPECT_EQ(LoadRaw(u"#102x", RT_RCDATA).data, nullptr);
}

TEST_F(Resources, HighResolutionFlagHoldsWordOne) {
    // Comparing whole vectors checks the length as well as the value, so a second word would fail
    // the test.
    EXPECT_EQ(vdtest::Words(LoadRaw(u"HI_RES_AWARE", u"CEUX")),
              std::vector<uint16_t>{1});
}

TEST_F(Resources, MenuBarDefinitionWords) {
    // Id 102 names both this RCDATA block and the popup menu tested further down. The type keeps
    // them apart.
    Raw raw = LoadRaw(MAKEINTRESOURCE(102), RT_RCDATA);
    ASSERT_NE(raw.data, nullptr);
    EXPECT_EQ(vdtest::Words(raw), vdtest::kProgramMenuBarWords);
}

TEST_F(Resources, AboutDialogTemplate) {
    Raw raw = LoadRaw(MAKEINTRESOURCE(105), RT_DIALOG);
    ASSERT_NE(raw.data, nullptr);
    // The program hands this pointer straight to DialogBoxIndirectParamW.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(raw.data) % 4, 0u);
    // The reader moves forward as it reads, so the head has to be read before the item. Nothing
    // remaining after one item shows that the template has neither a second item nor trailing
    // bytes.
    Reader r(raw.data, raw.size);
    EXPECT_EQ(vdtest::ReadDialogHead(r), vdtest::AboutHead(1));
    // CONTROL keeps the icon's size; the class given by name.
    EXPECT_EQ(vdtest::ReadDialogItem(r), vdtest::kAboutIcon);
    EXPECT_EQ(r.Remaining(), 0u);
}

TEST_F(Resources, PopupMenuTemplate) {
    Raw raw = LoadRaw(MAKEINTRESOURCE(102), RT_MENU);
    ASSERT_NE(raw.data, nullptr);
    EXPECT_EQ(vdtest::ReadPopupMenu(raw), vdtest::kProgramMenu);
}

// ---- Strings ---------------------------------------------------------------

TEST_F(Resources, StringsReadBackExactly) {
    struct Case {
        UINT id;
        std::u16string text;
    } cases[] = {
        {1, u"Veldrun for WM"},
        {2, u"VELDRUN"},
        {3, u"メニュー"},
        {103, u"地域"},
        {104, u"The string that is longer than the small buffers of the "
              u"test: 地域と雨量"},
    };
    for (const Case &c : cases) {
        WCHAR buf[128];
        // Filled with a visible character so that the NUL which ends the text must come from the
        // call itself.
        std::fill(std::begin(buf), std::end(buf), u'#');
        // The return value counts UTF-16 units without the NUL: string 1 gives 14.
        int n = LoadStringW(ProgramInstance(), c.id, buf, 128);
        EXPECT_EQ(n, int(c.text.size())) << c.id;
        EXPECT_EQ(std::u16string(buf), c.text) << c.id;

        // cchMax 0: a read-only pointer to the text itself.
        const WCHAR *direct = nullptr;
        // With a size of 0 the buffer argument is taken as the address of a pointer, which the
        // call sets. That is why the address of `direct` is passed under a cast.
        n = LoadStringW(ProgramInstance(), c.id,
                        reinterpret_cast<LPWSTR>(&direct), 0);
        ASSERT_EQ(n, int(c.text.size())) << c.id;
        ASSERT_NE(direct, nullptr);
        // Built with an explicit length, because text inside a string table is counted and need
        // not be followed by a NUL.
        EXPECT_EQ(std::u16string(direct, size_t(n)), c.text) << c.id;
    }
}

TEST_F(Resources, StringsTruncateToTheBufferAndAlwaysEndInNul) {
    // `max` counts UTF-16 units including the NUL, so at most max - 1 units of text arrive. String
    // 1 has 14 units: a max of 14 loses its last letter, 15 holds it whole, and a max of 1 leaves
    // room for the NUL alone.
    struct Case {
        UINT id;
        int max;
        std::u16string text;
    } cases[] = {
        {1, 4, u"Vel"},  {1, 14, u"Veldrun for W"}, {1, 15, u"Veldrun for WM"},
        {3, 3, u"メニ"}, {104, 9, u"The stri"},     {2, 1, u""},
    };
    for (const Case &c : cases) {
        WCHAR buf[32];
        std::fill(std::begin(buf), std::end(buf), u'#');
        int n = LoadStringW(ProgramInstance(), c.id, buf, c.max);
        // The result is the number of units copied, not the full length of the string, so a caller
        // can't learn from it how much was cut.
        EXPECT_EQ(n, int(c.text.size())) << c.id << "/" << c.max;
        EXPECT_EQ(std::u16string(buf), c.text) << c.id << "/" << c.max;
        // `max` is at most 15 and the buffer holds 32, so this index is valid and must still hold
        // the fill character.
        EXPECT_EQ(buf[c.max], u'#') << "written past the buffer";
    }
}

TEST_F(Resources, MissingStringsGiveZeroAndAnEmptyBuffer) {
    // 5 shares block 1 with the strings 1 to 3; 200 has no block; a NULL
    // instance is not the program.
    const struct {
        // Ids 0 and 5 fall in a block that exists but have no text there. 0x12345 needs more than
        // 16 bits, so it also covers an id that can't be a resource id as it stands.
        HINSTANCE instance;
        UINT id;
    } cases[] = {{ProgramInstance(), 0},       {ProgramInstance(), 5},
                 {ProgramInstance(), 200},     {ProgramInstance(), 0xFFFF},
                 {ProgramInstance(), 0x12345}, {nullptr, 1}};
    for (const auto &c : cases) {
        // Starts with text in it, so an empty result shows that the call wrote the NUL even though
        // it failed.
        WCHAR buf[8] = {u'x', u'y', 0};
        EXPECT_EQ(LoadStringW(c.instance, c.id, buf, 8), 0) << c.id;
        EXPECT_EQ(buf[0], 0) << c.id;
    }
}

// ---- Accelerators ----------------------------------------------------------

TEST_F(Resources, AcceleratorTableEntries) {
    HACCEL accel = LoadAcceleratorsW(ProgramInstance(), MAKEINTRESOURCE(2));
    ASSERT_NE(accel, nullptr);
    // Loading the same table again gives the same handle, not a second copy.
    EXPECT_EQ(LoadAcceleratorsW(ProgramInstance(), MAKEINTRESOURCE(2)), accel);
    const std::vector<ACCEL> *entries = vd::res::AcceleratorEntries(accel);
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->size(), 2u);
    const BYTE ctrlKey = FVIRTKEY | FNOINVERT | FCONTROL; // 0x0B
    // `key` is a virtual-key code here because FVIRTKEY is set: 0x41 is the A key and 0x51 the Q
    // key, whatever character they would type.
    EXPECT_EQ((*entries)[0].fVirt, ctrlKey);
    EXPECT_EQ((*entries)[0].key, 0x41);
    EXPECT_EQ((*entries)[0].cmd, 40002);
    EXPECT_EQ((*entries)[1].fVirt, ctrlKey);
    EXPECT_EQ((*entries)[1].key, 0x51);
    EXPECT_EQ((*entries)[1].cmd, 40000);

    EXPECT_EQ(LoadAcceleratorsW(ProgramInstance(), MAKEINTRESOURCE(9)),
              nullptr);
    // Table 6 is cut inside its only entry.
    EXPECT_EQ(LoadAcceleratorsW(ProgramInstance(), MAKEINTRESOURCE(6)),
              nullptr);
    // Table 2 exists, as shown above, so the null instance alone causes this refusal.
    EXPECT_EQ(LoadAcceleratorsW(nullptr, MAKEINTRESOURCE(2)), nullptr);
    // A loaded table stays usable after DestroyAcceleratorTable.
    EXPECT_TRUE(DestroyAcceleratorTable(accel));
    // The same vector at the same address, so pointers to the entries taken before the destroy
    // call still hold.
    EXPECT_EQ(vd::res::AcceleratorEntries(accel), entries);
    int junk = 0;
    // The address of a local variable stands for a handle that was not given out by the loader; it
    // has to be recognised as foreign.
    EXPECT_FALSE(DestroyAcceleratorTable(reinterpret_cast<HACCEL>(&junk)));
    EXPECT_FALSE(DestroyAcceleratorTable(nullptr));
}

TEST_F(Resources, AcceleratorTableEndsAtTheEndFlag) {
    HACCEL accel = LoadAcceleratorsW(ProgramInstance(), MAKEINTRESOURCE(4));
    ASSERT_NE(accel, nullptr);
    const std::vector<ACCEL> *entries = vd::res::AcceleratorEntries(accel);
    ASSERT_NE(entries, nullptr);
    // The entry that carries the end flag counts as an entry itself, which makes two and not one.
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].cmd, 400);
    EXPECT_EQ((*entries)[1].fVirt, FVIRTKEY); // the end flag is not kept
    // 0x71 is the virtual key F2.
    EXPECT_EQ((*entries)[1].key, 0x71);
    EXPECT_EQ((*entries)[1].cmd, 401);
}

// A window whose procedure records WM_COMMAND and whether it arrived while
// TranslateAcceleratorW was still running (sent, not posted).
struct CommandLog {
    // `commands` and `lParams` grow together, one element of each per WM_COMMAND, so equal indexes
    // belong to the same message.
    std::vector<WPARAM> commands;
    std::vector<LPARAM> lParams;
    bool inTranslate = false;
    // Starts true and is only ever narrowed: one command that arrives outside Translate turns it
    // false for good.
    bool allSent = true;
};
// Global because the window procedure gets no other context. It outlives the single test, so a
// test that needs an empty list has to clear it.
CommandLog g_log;

// Answers WM_COMMAND itself and leaves the rest to the default procedure. The message's origin is
// judged by the flag that Translate raises, which works because a sent message runs this procedure
// inside the sending call.
LRESULT CALLBACK LogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) {
        g_log.commands.push_back(wParam);
        g_log.lParams.push_back(lParam);
        g_log.allSent = g_log.allSent && g_log.inTranslate;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Creates a window that reports to g_log. The caller owns it and has to destroy it. A failure is
// recorded but not fatal, so the handle can come back null.
HWND MakeLogWindow() {
    // The static initialiser registers the class on the first call only. A second registration
    // under the same name would fail, and two tests call this function.
    static const ATOM atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = LogProc;
        wc.hInstance = ProgramInstance();
        wc.lpszClassName = u"AccelLog";
        return RegisterClassW(&wc);
    }();
    EXPECT_NE(atom, 0);
    HWND hwnd = CreateWindowW(u"AccelLog", u"Accel", WS_VISIBLE, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              nullptr, nullptr, ProgramInstance(), nullptr);
    EXPECT_NE(hwnd, nullptr);
    return hwnd;
}

// Wraps the call in the inTranslate flag. A command that was posted instead would reach LogProc
// from a later DispatchMessageW, when the flag is down again, and would clear allSent.
int Translate(HWND hwnd, HACCEL accel, MSG *msg) {
    g_log.inTranslate = true;
    int r = TranslateAcceleratorW(hwnd, accel, msg);
    g_log.inTranslate = false;
    return r;
}

TEST_F(Resources, AcceleratorKeysSendCommandsWithExactModifiers) {
    EnsurePlatform();
    HWND hwnd = MakeLogWindow();
    HACCEL accel = LoadAcceleratorsW(ProgramInstance(), MAKEINTRESOURCE(2));
    ASSERT_NE(accel, nullptr);

    // Of the five keys only the third and fourth are in table 2, which holds A and Q with Ctrl. A
    // alone, A with a further modifier and Ctrl+B must pass through untranslated.
    vd::headless::Then([] { vd::headless::Key('A'); });
    vd::headless::Then([] { vd::headless::Key('A', true, true); });
    vd::headless::Then([] { vd::headless::Key('A', true); });
    vd::headless::Then([] { vd::headless::Key('Q', true); });
    vd::headless::Then([] { vd::headless::Key('B', true); });
    // Queued last: the quit message makes GetMessageW return 0 and ends the loop after the keys
    // are through.
    vd::headless::Then([] { PostQuitMessage(0); });
    int translated = 0;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        // A translated message must not go on to TranslateMessage and DispatchMessageW, or the
        // window would get the key as well as the command.
        if (Translate(hwnd, accel, &msg)) {
            ++translated;
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(translated, 2);
    // The high word 1 marks a command that comes from an accelerator, so 40002 (0x9C42) arrives as
    // 0x19C42. The order is that of the keys, A and then Q.
    EXPECT_EQ(g_log.commands, (std::vector<WPARAM>{MAKEWPARAM(40002, 1),
                                                   MAKEWPARAM(40000, 1)}));
    // An accelerator has no control behind it, so lParam carries no window handle.
    EXPECT_EQ(g_log.lParams, (std::vector<LPARAM>{0, 0}));
    EXPECT_TRUE(g_log.allSent);
    DestroyWindow(hwnd);
}

TEST_F(Resources, CharacterAcceleratorsMatchTheCharacterOnly) {
    EnsurePlatform();
    HWND hwnd = MakeLogWindow();
    HACCEL accel = LoadAcceleratorsW(ProgramInstance(), MAKEINTRESOURCE(3));
    ASSERT_NE(accel, nullptr);
    struct Case {
        UINT message;
        WPARAM wParam;
        // Empty means that the message must not be translated: the call returns 0 and no command
        // is sent. For instance WM_KEYDOWN with 'R' carries the same number as the matching
        // WM_CHAR but is a key, not a character.
        std::optional<WORD> command;
    } cases[] = {
        {WM_CHAR, 'r', 300},      {WM_CHAR, 'R', 301},
        {WM_CHAR, 'x', {}},       {WM_KEYDOWN, 'R', {}},
        {WM_KEYUP, VK_F1, {}},    {WM_KEYDOWN, VK_F1, {}}, // needs Shift+Alt
        {WM_SYSKEYDOWN, 'r', {}},
    };
    for (const Case &c : cases) {
        // The log keeps what earlier cases sent, so each case starts from an empty list.
        g_log.commands.clear();
        // Built by hand and passed straight to the call, so no message queue takes part and
        // TranslateMessage can't add characters.
        MSG msg = {hwnd, c.message, c.wParam, 0, 0, {0, 0}};
        EXPECT_EQ(Translate(hwnd, accel, &msg), c.command ? 1 : 0)
            << c.message << " " << c.wParam;
        std::vector<WPARAM> expected;
        if (c.command) {
            expected.push_back(MAKEWPARAM(*c.command, 1));
        }
        EXPECT_EQ(g_log.commands, expected) << c.message << " " << c.wParam;
    }
    // This message matched in the first case above, so the zeros below come from the missing
    // window or table, not from the key.
    MSG msg = {hwnd, WM_CHAR, 'r', 0, 0, {0, 0}};
    EXPECT_EQ(TranslateAcceleratorW(nullptr, accel, &msg), 0);
    EXPECT_EQ(TranslateAcceleratorW(hwnd, nullptr, &msg), 0);
    EXPECT_EQ(TranslateAcceleratorW(hwnd, reinterpret_cast<HACCEL>(&msg), &msg),
              0);
    DestroyWindow(hwnd);
}

// ---- Bitmaps ---------------------------------------------------------------

TEST_F(Resources, ButtonBitmapsReadBackPixelForPixel) {
    EnsurePlatform();
    struct Case {
        LPCWSTR name;
        // Gives the colour expected at (x, y), with y counted from the top.
        COLORREF (*pixel)(int, int);
    } cases[] = {
        {MAKEINTRESOURCE(131), Rgb24},
        {MAKEINTRESOURCE(132), Palette8},
        {u"#132", Palette8},
    };
    // Taken before the first load and compared at the end, so a bitmap or helper object left
    // behind in any round shows up as a difference.
    const int before = vd::gdi::LiveObjectCount();
    for (const Case &c : cases) {
        HBITMAP bmp =
            vdtest::LoadSizedBitmap(c.name, kButtonWidth, kButtonHeight);
        ASSERT_NE(bmp, nullptr);

        const std::vector<COLORREF> px =
            vdtest::PixelsOf(bmp, kButtonWidth, kButtonHeight);
        int wrong = 0;
        for (int y = 0; y < kButtonHeight; ++y) {
            for (int x = 0; x < kButtonWidth; ++x) {
                // The pixels are row by row from the top: (5, 2) is element 2 * 110 + 5 = 225.
                COLORREF got = px[size_t(y) * kButtonWidth + x];
                // `wrong` goes up for each pixel that differs, but only the first five are
                // printed. A wholly wrong bitmap would otherwise report 9680 failures.
                if (got != c.pixel(x, y) && wrong++ < 5) {
                    ADD_FAILURE()
                        << "pixel " << x << "," << y << ": " << std::hex << got
                        << " not " << c.pixel(x, y);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(DeleteObject(bmp));
    }
    EXPECT_EQ(vd::gdi::LiveObjectCount(), before);
}

TEST_F(Resources, LoadBitmapRefusesMissingAndOutOfRangeIds) {
    EnsurePlatform();
    EXPECT_EQ(LoadBitmapW(ProgramInstance(), MAKEINTRESOURCE(134)), nullptr);
    // 133 is a bitmap header with too few pixel bytes behind it.
    EXPECT_EQ(LoadBitmapW(ProgramInstance(), MAKEINTRESOURCE(133)), nullptr);
    EXPECT_EQ(LoadBitmapW(ProgramInstance(), MAKEINTRESOURCE(32001)), nullptr);
    // Bitmap 131 loads with the right instance, so the null instance is what is refused.
    EXPECT_EQ(LoadBitmapW(nullptr, MAKEINTRESOURCE(131)), nullptr);
    // Not every resource is a bitmap: the dialog's bytes are no DIB.
    EXPECT_EQ(LoadBitmapW(ProgramInstance(), MAKEINTRESOURCE(105)), nullptr);
}

// ---- Icons -----------------------------------------------------------------

TEST_F(Resources, IconIsSharedAndKeepsItsPixels) {
    EnsurePlatform();
    HICON icon = LoadIconW(ProgramInstance(), MAKEINTRESOURCE(101));
    ASSERT_NE(icon, nullptr);
    // The icon is shared: loading it again, by number or as "#101", gives the same handle.
    EXPECT_EQ(LoadIconW(ProgramInstance(), MAKEINTRESOURCE(101)), icon);
    EXPECT_EQ(LoadIconW(ProgramInstance(), u"#101"), icon);
    // Not a GDI object.
    EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(icon)), 0u);

    const uint32_t *pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(vd::res::IconPixels(icon, &pixels, &w, &h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    // Icon pixels are 0xAARRGGBB, unlike a COLORREF, which has red in its low byte. RGB(255, 0, 0)
    // is 0x000000FF as a COLORREF and 0xFFFF0000 here. A transparent pixel is wholly zero.
    EXPECT_EQ(pixels[0], 0u);                     // transparent corner
    EXPECT_EQ(pixels[10 * 64 + 32], 0xFFFF0000u); // red top half
    EXPECT_EQ(pixels[50 * 64 + 32], 0xFF00A000u); // green bottom half

    // Destroying a shared icon succeeds and keeps it.
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_TRUE(vd::res::IconPixels(icon, &pixels, &w, &h));
    EXPECT_FALSE(DestroyIcon(nullptr));

    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCE(101)), nullptr);
    // 102 exists under other types but not as an icon, so the type takes part in the lookup.
    EXPECT_EQ(LoadIconW(ProgramInstance(), MAKEINTRESOURCE(102)), nullptr);
    EXPECT_FALSE(vd::res::IconPixels(nullptr, &pixels, &w, &h));
    // The address of a local stands for an icon handle that the loader never gave out.
    EXPECT_FALSE(
        vd::res::IconPixels(reinterpret_cast<HICON>(&w), &pixels, &w, &h));
}

// The sizes in the case comments are those the group lists; the size checked is that of the image
// the chosen entry leads to. Group 112 has 48 as the largest entry that fits, and the result of 32
// shows that this entry refers to RT_ICON 1.
TEST_F(Resources, IconGroupsPickTheScreenSizeElseTheLargestThatFits) {
    // RT_ICON 1 is 32 x 32, 2 is 64 x 64 (see resources_test.rc).
    struct Case {
        WORD group;
        int size; // 0: no icon
    } cases[] = {
        {101, 64}, // 32 and 64: the screen's size
        {112, 32}, // 96, 16, 48: the largest not above 64
        {113, 32}, // 128, 96: none fits, the first
        {110, 0},  // a PNG image
        {133, 0},  // no group
    };
    for (const Case &c : cases) {
        HICON icon = LoadIconW(ProgramInstance(), MAKEINTRESOURCE(c.group));
        // Ends the round here, since there is no icon whose pixels could be read.
        if (c.size == 0) {
            EXPECT_EQ(icon, nullptr) << c.group;
            continue;
        }
        const uint32_t *pixels = nullptr;
        int w = 0, h = 0;
        ASSERT_TRUE(vd::res::IconPixels(icon, &pixels, &w, &h)) << c.group;
        EXPECT_EQ(w, c.size) << c.group;
        EXPECT_EQ(h, c.size) << c.group;
    }
}

TEST_F(Resources, DrawIconCompositesOverTheTarget) {
    EnsurePlatform();
    HICON icon = LoadIconW(ProgramInstance(), MAKEINTRESOURCE(101));
    ASSERT_NE(icon, nullptr);
    constexpr int kSize = 100, kAt = 10;
    const COLORREF background = RGB(255, 255, 255);
    // White is the same in any channel order, so the background checks don't depend on how the
    // bitmap stores its colours.
    std::vector<uint32_t> white(kSize * kSize, 0xFFFFFF);
    HBITMAP target =
        vd::gdi::CreateBitmapFromPixels(kSize, kSize, white.data(), kSize);
    ASSERT_NE(target, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    // The previous bitmap is kept because it must go back into the DC before `target` can be
    // deleted.
    HGDIOBJ old = SelectObject(dc, target);
    EXPECT_TRUE(DrawIcon(dc, kAt, kAt, icon));
    // The refused call must leave the target alone; the pixel check below covers both calls.
    EXPECT_FALSE(DrawIcon(dc, kAt, kAt, nullptr));
    int wrong = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            COLORREF want = background;
            // The icon covers 10 to 73 in both directions. Pixels outside that square must still
            // be white, which catches drawing at the wrong place or size.
            if (x >= kAt && y >= kAt && x < kAt + 64 && y < kAt + 64) {
                // Where the icon is transparent the background has to show through, so (10, 10),
                // the icon's own corner, is white.
                want = Icon64(x - kAt, y - kAt).value_or(background);
            }
            COLORREF got = GetPixel(dc, x, y);
            if (got != want && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex
                              << got << " not " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // A bitmap can't be deleted while it is selected into a DC, so the order is restore, delete
    // the DC, delete the bitmap.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(target);
}

// ---- The .res reader on arbitrary bytes ------------------------------------

// Builds .res images record by record, remembering where each one ends.
class ResWriter {
  public:
    // A resource type or name. The id is used when it is set; otherwise the text is. {10} is the
    // id 10 and {{}, u"CEUX"} is a string.
    struct Name {
        std::optional<uint16_t> id;
        std::u16string text;
    };
    ResWriter() { Add({0}, {0}, 0, {}); } // the leading empty record
    // Appends one record: the two sizes, the padded names, the fixed fields, the data and its
    // padding. `header` is built first because its length has to be written in front of it. It
    // leaves out the eight bytes of the two sizes, hence the + 8 wherever its length counts.
    void Add(const Name &type, const Name &name, uint16_t language,
             const std::vector<uint8_t> &data) {
        std::vector<uint8_t> header;
        PutName(header, type);
        PutName(header, name);
        // The fixed fields start on a multiple of 4. A type id (4 bytes) and "ODDS" (10) make 22
        // with the two sizes, so two zero bytes follow.
        while ((header.size() + 8) % 4 != 0) {
            header.push_back(0);
        }
        Put32(header, 0);        // DataVersion
        Put16(header, 0x1030);   // MemoryFlags
        Put16(header, language); // LanguageId
        Put32(header, 0);        // Version
        Put32(header, 0);        // Characteristics
        Put32(bytes, uint32_t(data.size()));
        // HeaderSize includes the two size fields themselves. With two ids it is 8 + 8 + 16 = 32.
        Put32(bytes, uint32_t(header.size() + 8));
        bytes.insert(bytes.end(), header.begin(), header.end());
        bytes.insert(bytes.end(), data.begin(), data.end());
        // Noted before the padding, so it marks where the data itself ends.
        dataEnds.push_back(bytes.size());
        // The next record has to start on a multiple of 4, so three data bytes are followed by one
        // zero. DataSize doesn't count it.
        while (bytes.size() % 4 != 0) {
            bytes.push_back(0);
        }
    }
    // Low byte first, as the format wants on any host: 0x1030 becomes 30 10. Public because the
    // DIB builder below writes its fields with it too.
    static void Put16(std::vector<uint8_t> &v, uint16_t x) {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    }
    static void Put32(std::vector<uint8_t> &v, uint32_t x) {
        Put16(v, uint16_t(x));
        Put16(v, uint16_t(x >> 16));
    }
    std::vector<uint8_t> bytes;
    std::vector<size_t> dataEnds; // including the empty record's

  private:
    // An id is written as 0xFFFF and then the number, which is how a reader tells it from text. A
    // string is its UTF-16 units and a NUL.
    static void PutName(std::vector<uint8_t> &v, const Name &n) {
        if (n.id) {
            Put16(v, 0xFFFF);
            Put16(v, *n.id);
            return;
        }
        for (char16_t c : n.text) {
            Put16(v, c);
        }
        Put16(v, 0);
    }
};

// Exactly `size` bytes on the heap, so a read past them is caught by ASan.
struct ExactBytes {
    // Copies n bytes out of a longer vector, so that what was cut off doesn't lie readable behind
    // the copy. For n == 0 one byte is allocated and none copied.
    ExactBytes(const uint8_t *from, size_t n)
        : data(new uint8_t[n == 0 ? 1 : n]), size(n) {
        std::memcpy(data.get(), from, n);
    }
    std::unique_ptr<uint8_t[]> data;
    size_t size;
};

TEST(ResourcesBlob, ParsesIdsStringsLanguagesAndData) {
    ResWriter w;
    w.Add({10}, {7}, 0x411, {1, 2, 3});
    w.Add({{}, u"CEUX"}, {{}, u"HI_RES_AWARE"}, 0x409, {1, 0});
    // Type id + "ODDS" leave the header two bytes short of a DWORD.
    w.Add({6}, {{}, u"ODDS"}, 0x809, {});
    ExactBytes blob(w.bytes.data(), w.bytes.size());
    std::vector<vd::res::ResourceEntry> entries;
    ASSERT_TRUE(
        vd::res::ParseResourceBlob(blob.data.get(), blob.size, &entries));
    // Four records went in, but the leading empty one is not an entry.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries[0].type.isString);
    EXPECT_EQ(entries[0].type.id, 10);
    EXPECT_EQ(entries[0].name.id, 7);
    EXPECT_EQ(entries[0].language, 0x411);
    // The size is 3 although the record takes 4 bytes with its padding.
    ASSERT_EQ(entries[0].size, 3u);
    EXPECT_EQ(std::vector<uint8_t>(entries[0].data, entries[0].data + 3),
              (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(entries[1].type.isString);
    EXPECT_EQ(entries[1].type.text, u"CEUX");
    EXPECT_EQ(entries[1].name.text, u"HI_RES_AWARE");
    EXPECT_EQ(entries[1].language, 0x409);
    ASSERT_EQ(entries[1].size, 2u);
    EXPECT_EQ(entries[1].data[0], 1);
    EXPECT_EQ(entries[2].name.text, u"ODDS");
    EXPECT_EQ(entries[2].language, 0x809);
    EXPECT_EQ(entries[2].size, 0u);

    entries.clear();
    // Null with size 0 is an empty blob, not an error.
    EXPECT_TRUE(vd::res::ParseResourceBlob(nullptr, 0, &entries));
    EXPECT_TRUE(entries.empty());
}

TEST(ResourcesBlob, EveryTruncationKeepsOnlyWholeRecords) {
    ResWriter w;
    w.Add({10}, {7}, 0x411, {1, 2, 3});
    w.Add({{}, u"CEUX"}, {{}, u"HI_RES_AWARE"}, 0x411, {1, 0});
    w.Add({2}, {131}, 0x411, std::vector<uint8_t>(41, 0xAB));
    // Runs up to and including the full size, so the complete blob is checked by the same rule.
    // The data ends are 32, 67, 130 and 205, and the blob has 208 bytes.
    for (size_t n = 0; n <= w.bytes.size(); ++n) {
        ExactBytes blob(w.bytes.data(), n);
        std::vector<vd::res::ResourceEntry> entries;
        bool ok = vd::res::ParseResourceBlob(blob.data.get(), n, &entries);
        // A record counts once its data is complete; the padding after the
        // last one may be missing. A cut anywhere else is an error.
        size_t whole = 0;
        // A blob of no bytes parses well, even without the leading empty record.
        bool clean = n == 0;
        for (size_t k = 0; k < w.dataEnds.size(); ++k) {
            if (w.dataEnds[k] <= n) {
                whole += k > 0 ? 1 : 0; // the empty record is no entry
                // Rounds the data end up to a multiple of 4. For the first entry that is 67 to 68,
                // so cuts at 67 and 68 are accepted with one entry. A cut at 69 begins another
                // record and fails, still with one entry.
                clean = clean || n <= ((w.dataEnds[k] + 3) & ~size_t(3));
            }
        }
        EXPECT_EQ(ok, clean) << n;
        // Records read before the cut are kept when the parse fails, so the count is checked
        // whatever `ok` says.
        EXPECT_EQ(entries.size(), whole) << n;
        for (const auto &e : entries) {
            // Entries point into the blob instead of owning a copy, so the blob has to outlive
            // them, and no entry may reach past its end.
            EXPECT_LE(e.data + e.size, blob.data.get() + n) << n;
        }
    }
}

TEST(ResourcesBlob, DamagedHeadersStopTheParse) {
    // The damaged record: a 26-letter type name, name id 5, 4 data bytes:
    // header 8 + 54 + 4 = 66, aligned to 68, + 16 = 84 bytes.
    const std::u16string longType = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    struct Case {
        const char *what;
        // The offset of the damaged field inside the record. One field changes per case and the
        // other keeps its right value.
        size_t field; // 0: DataSize, 4: HeaderSize
        uint32_t value;
    } cases[] = {
        {"DataSize one past the end", 0, 5},
        {"DataSize 0xFFFFFFFF", 0, 0xFFFFFFFF},
        {"HeaderSize below the fixed fields", 4, 16},
        {"HeaderSize past the end", 4, 0x100054},
        {"HeaderSize 0xFFFFFFFF", 4, 0xFFFFFFFF},
        {"header ends inside the type name", 4, 40},
        {"type name without NUL inside the header", 4, 8 + 52},
        {"name id cut after its 0xFFFF", 4, 8 + 54 + 2},
        {"fixed fields cut", 4, 84 - 4},
    };
    for (const Case &c : cases) {
        ResWriter w;
        w.Add({10}, {7}, 0x411, {1, 2, 3, 4});
        // Where the second record begins, after the empty record and a whole one.
        size_t at = w.bytes.size();
        w.Add({{}, longType}, {5}, 0x411, {9, 9, 9, 9});
        // The HeaderSize values above are worked out from a header of 84 bytes, so a change to the
        // record's names would make those cases test something else. This stops the test first.
        ASSERT_EQ(w.bytes.size() - at, 84u + 4u);
        for (int i = 0; i < 4; ++i) {
            // Overwrites the field low byte first: 0x100054 becomes 54 00 10 00.
            w.bytes[at + c.field + i] = uint8_t(c.value >> (8 * i));
        }
        ExactBytes blob(w.bytes.data(), w.bytes.size());
        std::vector<vd::res::ResourceEntry> entries;
        EXPECT_FALSE(
            vd::res::ParseResourceBlob(blob.data.get(), blob.size, &entries))
            << c.what;
        // The record in front of the damaged one must survive the failure, and nothing of the
        // damaged one may be added.
        ASSERT_EQ(entries.size(), 1u) << c.what;
        EXPECT_EQ(entries[0].name.id, 7) << c.what;
    }
}

// ---- The DIB reader on arbitrary bytes -------------------------------------

struct Dib {
    // 40 is the plain BITMAPINFOHEADER. The cases below also use 108 (V4) and 124 (V5).
    uint32_t headerSize = 40;
    int32_t width = 0;
    // Positive means rows stored from the bottom up, negative from the top down.
    int32_t height = 0; // doubled for icons
    uint16_t planes = 1;
    uint16_t bpp = 8;
    uint32_t compression = 0;
    // 0 means the full palette for the depth, such as 2 entries at 1 bit.
    uint32_t coloursUsed = 0;
    std::vector<uint32_t> masks;   // BI_BITFIELDS r, g, b (, a)
    std::vector<uint32_t> palette; // 0x00RRGGBB
    std::vector<uint8_t> bits;     // rows as stored, padded
    std::vector<uint8_t> andMask;  // icons

    // Writes the fields as they are, without checking that they agree, so that the refusal tests
    // can make headers that contradict their contents. The order is header, masks, palette, colour
    // rows and AND mask.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> b;
        ResWriter::Put32(b, headerSize);
        ResWriter::Put32(b, uint32_t(width));
        ResWriter::Put32(b, uint32_t(height));
        ResWriter::Put16(b, planes);
        ResWriter::Put16(b, bpp);
        ResWriter::Put32(b, compression);
        // The image size counts the colour rows alone, not the AND mask of an icon.
        ResWriter::Put32(b, uint32_t(bits.size()));
        ResWriter::Put32(b, 2835);
        ResWriter::Put32(b, 2835);
        ResWriter::Put32(b, coloursUsed);
        ResWriter::Put32(b, 0);
        if (headerSize > 40) {
            // Masks live inside the larger headers.
            for (size_t i = 0; i < 4; ++i) {
                ResWriter::Put32(b, i < masks.size() ? masks[i] : 0);
            }
            // Fills the header up to its stated size with zeros: 40 + 16 = 56 bytes grow to 108 or
            // 124. For the odd size 44 it cuts instead, so the pixel bytes still follow directly.
            b.resize(headerSize, 0);
        } else {
            for (uint32_t m : masks) {
                ResWriter::Put32(b, m);
            }
        }
        for (uint32_t c : palette) {
            // Palette entries are stored blue, green, red, zero: 0x102030 becomes 30 20 10 00.
            b.push_back(uint8_t(c));
            b.push_back(uint8_t(c >> 8));
            b.push_back(uint8_t(c >> 16));
            b.push_back(0);
        }
        b.insert(b.end(), bits.begin(), bits.end());
        b.insert(b.end(), andMask.begin(), andMask.end());
        return b;
    }
};

// Turns 32-bit pixels into their stored bytes: 0x80112233 becomes 33 22 11 80.
std::vector<uint8_t> Le32(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> b;
    for (uint32_t v : values) {
        ResWriter::Put32(b, v);
    }
    return b;
}

struct DibCase {
    const char *what;
    Dib dib;
    bool icon;
    // The size of the decoded image: half the header's height for icons, and without its sign for
    // top-down bitmaps.
    int width, height;
    // 0xAARRGGBB, with the colours multiplied by alpha.
    std::vector<uint32_t> pixels; // top-down
};

// These cases serve two tests: they must decode as given, and must fail when even one byte is cut
// from the end. A new case therefore can't have spare bytes after its last row.
std::vector<DibCase> GoodDibs() {
    std::vector<DibCase> cases;
    {
        // Rows are stored bottom-up: the first stored row is the lowest.
        Dib d;
        d.width = 3, d.height = 2, d.bpp = 1;
        d.palette = {0x102030, 0xA0B0C0};
        // One bit per pixel from the high bit down, in rows of 4 bytes. 0x60 is 0, 1, 1 for the
        // lower row, and 0xA0 is 1, 0, 1 for the upper one, which comes first in the expected
        // pixels.
        d.bits = {0x60, 0, 0, 0, 0xA0, 0, 0, 0};
        cases.push_back({"1 bit, bottom-up",
                         d,
                         false,
                         3,
                         2,
                         {0xFFA0B0C0, 0xFF102030, 0xFFA0B0C0, //
                          0xFF102030, 0xFFA0B0C0, 0xFFA0B0C0}});
    }
    {
        Dib d;
        d.width = 3, d.height = 1, d.bpp = 4, d.coloursUsed = 2;
        d.palette = {0x111111, 0x222222};
        // The high half of a byte is the left pixel, so the indexes are 1, 0 and 5. The palette
        // has two entries, and 5 gives opaque black.
        d.bits = {0x10, 0x50, 0, 0};
        cases.push_back({"4 bits, short palette, index past it",
                         d,
                         false,
                         3,
                         1,
                         {0xFF222222, 0xFF111111, 0xFF000000}});
    }
    {
        Dib d;
        // The negative height makes the first stored row, indexes 0 and 1, the top one.
        d.width = 2, d.height = -2, d.bpp = 8, d.coloursUsed = 3;
        d.palette = {0x0000FF, 0x00FF00, 0xFF0000};
        d.bits = {0, 1, 0, 0, 2, 0, 0, 0};
        cases.push_back({"8 bits, top-down",
                         d,
                         false,
                         2,
                         2,
                         {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF0000FF}});
    }
    {
        Dib d;
        d.headerSize = 124, d.width = 2, d.height = 2, d.bpp = 24;
        // Stored blue, green, red: 01 02 03 is 0x030201. Six bytes of pixels and two of padding
        // make a row, and the first row is the lower one.
        d.bits = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0, 0,
                  0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0, 0};
        cases.push_back({"24 bits, V5 header",
                         d,
                         false,
                         2,
                         2,
                         {0xFF131211, 0xFF161514, 0xFF030201, 0xFF060504}});
    }
    {
        Dib d;
        d.width = 3, d.height = 1, d.bpp = 16;
        // The words are 0x7C00, 0x001F and 0x4210: full red, full blue, and 16 in each channel.
        // Five bits have to widen over the whole range: 31 becomes 0xFF, and 16 becomes (16 << 3)
        // | (16 >> 2) = 0x84, not 0x80.
        d.bits = {0x00, 0x7C, 0x1F, 0x00, 0x10, 0x42, 0, 0};
        cases.push_back({"16 bits 5-5-5",
                         d,
                         false,
                         3,
                         1,
                         {0xFFFF0000, 0xFF0000FF, 0xFF848484}});
    }
    {
        Dib d;
        d.width = 1, d.height = 1, d.bpp = 32, d.compression = 3;
        // Red sits in the low byte here, the reverse of the usual order. The pixel 0x00332211
        // therefore has red 0x11, and a reader that ignored the masks would give 0xFF332211.
        d.masks = {0x000000FF, 0x0000FF00, 0x00FF0000};
        d.bits = Le32({0x00332211});
        cases.push_back({"32 bits, bit fields after the header",
                         d,
                         false,
                         1,
                         1,
                         {0xFF112233}});
    }
    {
        Dib d;
        d.headerSize = 108, d.width = 1, d.height = 1, d.bpp = 32;
        // The top byte 0x80 is not taken as alpha in a plain bitmap, so the pixel comes out
        // opaque.
        d.bits = Le32({0x80112233});
        cases.push_back({"32 bits, V4 header, alpha ignored",
                         d,
                         false,
                         1,
                         1,
                         {0xFF112233}});
    }
    {
        Dib d;
        // The header's height covers the colour rows and the AND mask, so 4 means an image 2 high.
        d.width = 2, d.height = 4, d.bpp = 8, d.coloursUsed = 2;
        d.palette = {0x000000, 0xFF0000};
        // The upper left pixel has index 1, which is red, but the mask hides it. It must come out
        // as plain zero, with no colour left under the zero alpha.
        d.bits = {1, 1, 0, 0, 1, 0, 0, 0};
        // AND mask rows (bottom-up): top row's left pixel transparent.
        d.andMask = {0x00, 0, 0, 0, 0x80, 0, 0, 0};
        cases.push_back({"8-bit icon with AND mask",
                         d,
                         true,
                         2,
                         2,
                         {0x00000000, 0xFF000000, 0xFFFF0000, 0xFFFF0000}});
    }
    {
        Dib d;
        d.width = 2, d.height = 2, d.bpp = 32;
        // With alpha 0x80 the red 0xFF becomes 0xFF * 0x80 / 0xFF = 0x80, hence 0x80800000. The
        // second pixel has full alpha and keeps its colour.
        d.bits = Le32({0x80FF0000, 0xFF00FF00});
        d.andMask = {0, 0, 0, 0};
        cases.push_back({"32-bit icon, premultiplied alpha",
                         d,
                         true,
                         2,
                         1,
                         {0x80800000, 0xFF00FF00}});
    }
    {
        Dib d;
        d.width = 2, d.height = 2, d.bpp = 32;
        // Alpha is zero throughout, which read literally would make the whole icon invisible. The
        // mask decides instead: 0x40 has its second bit set, so the first pixel is opaque and the
        // second transparent.
        d.bits = Le32({0x00112233, 0x00445566});
        d.andMask = {0x40, 0, 0, 0};
        cases.push_back({"32-bit icon without alpha uses the mask",
                         d,
                         true,
                         2,
                         1,
                         {0xFF112233, 0x00000000}});
    }
    return cases;
}

TEST(ResourcesDib, DecodesEveryDepthAndLayout) {
    for (const DibCase &c : GoodDibs()) {
        std::vector<uint8_t> bytes = c.dib.Bytes();
        ExactBytes exact(bytes.data(), bytes.size());
        std::vector<uint32_t> pixels;
        int w = 0, h = 0;
        // ASSERT, because the size and pixels mean nothing after a failed decode.
        ASSERT_TRUE(vd::res::DecodeDib(exact.data.get(), exact.size, c.icon,
                                       &pixels, &w, &h))
            << c.what;
        EXPECT_EQ(w, c.width) << c.what;
        EXPECT_EQ(h, c.height) << c.what;
        EXPECT_EQ(pixels, c.pixels) << c.what;
    }
}

TEST(ResourcesDib, EveryTruncationIsRefused) {
    for (const DibCase &c : GoodDibs()) {
        std::vector<uint8_t> bytes = c.dib.Bytes();
        // Stops one short of the full size, which is the one length that decodes. Cuts fall inside
        // the header, the masks, the palette, the rows and the AND mask in turn.
        for (size_t n = 0; n < bytes.size(); ++n) {
            ExactBytes exact(bytes.data(), n);
            std::vector<uint32_t> pixels;
            int w = 0, h = 0;
            EXPECT_FALSE(vd::res::DecodeDib(exact.data.get(), n, c.icon,
                                            &pixels, &w, &h))
                << c.what << " cut to " << n;
        }
    }
}

TEST(ResourcesDib, UnsupportedHeadersAreRefused) {
    // A consistent 2 × 2 bitmap at 24 bits: 6 bytes of pixels pad to 8 per row, 16 in all. Each
    // case departs from it in the one point it names.
    Dib base;
    base.width = 2, base.height = 2, base.bpp = 24;
    base.bits.assign(16, 0x55);
    // The large values are chosen where 32-bit arithmetic goes wrong: 0x40000000 palette entries
    // of 4 bytes wrap to 0, and the height 0x80000000 has no positive counterpart. An icon height
    // of 1 halves to 0 rows.
    struct Case {
        const char *what;
        void (*change)(Dib &);
        bool icon;
    } cases[] = {
        {"core header", [](Dib &d) { d.headerSize = 12; }, false},
        {"odd header size", [](Dib &d) { d.headerSize = 44; }, false},
        {"two planes", [](Dib &d) { d.planes = 2; }, false},
        {"2 bits", [](Dib &d) { d.bpp = 2; }, false},
        {"RLE", [](Dib &d) { d.compression = 1; }, false},
        {"bit fields at 24 bits",
         [](Dib &d) {
             d.compression = 3;
             // The masks are really there, so the refusal is for bit fields at this depth and not
             // for missing bytes.
             d.masks = {0xFF0000, 0xFF00, 0xFF};
         },
         false},
        {"zero width", [](Dib &d) { d.width = 0; }, false},
        {"negative width", [](Dib &d) { d.width = -2; }, false},
        {"zero height", [](Dib &d) { d.height = 0; }, false},
        {"huge width", [](Dib &d) { d.width = 0x40000000; }, false},
        {"huge height", [](Dib &d) { d.height = int32_t(0x80000000); }, false},
        {"palette larger than the depth",
         [](Dib &d) {
             d.bpp = 1;
             // One bit can index two colours. The third entry is supplied below, so the count
             // itself is refused, not a short palette.
             d.coloursUsed = 3;
             d.palette = {0, 0, 0};
         },
         false},
        {"palette count past the end",
         [](Dib &d) { d.coloursUsed = 0x40000000; }, false},
        {"top-down icon", [](Dib &d) { d.height = -4; }, true},
        {"icon one row high", [](Dib &d) { d.height = 1; }, true},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, so that changes don't add up.
        Dib d = base;
        c.change(d);
        std::vector<uint8_t> bytes = d.Bytes();
        ExactBytes exact(bytes.data(), bytes.size());
        std::vector<uint32_t> pixels;
        int w = 0, h = 0;
        EXPECT_FALSE(vd::res::DecodeDib(exact.data.get(), exact.size, c.icon,
                                        &pixels, &w, &h))
            << c.what;
    }
}

} // namespace
