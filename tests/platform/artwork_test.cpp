// The program's own resource script (res/veldrun.rc, embedded through
// artwork_test.rc) reads back through the platform exactly as the program
// relies on it, and its artwork files have the sizes and depths it needs.
#include <windows.h>

#include "headless/headless.h"
#include "internal/gdi_bridge.h"
#include "internal/resources.h"

#include "globals.h"
#include "resource_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// The linked blob has no stored length here; its size is the distance between these two symbols.
extern "C" const unsigned char vd_resource_blob_begin[];
extern "C" const unsigned char vd_resource_blob_end[];

namespace {

using vd::res::ProgramInstance;

constexpr int kButtonWidth = BUTTON_FACE_WIDTH;
constexpr int kButtonHeight = BUTTON_BITMAP_HEIGHT;
constexpr int kShownRows = BUTTON_FACE_HEIGHT;
const std::string kResDir = VD_TEST_DATA_DIR "/../../../res/";

using vdtest::Dword;
using vdtest::EnsurePlatform;
using vdtest::LoadRaw;
using vdtest::Raw;
using vdtest::ReadDialogHead;
using vdtest::ReadDialogItem;
using vdtest::Reader;
using vdtest::ReadPopupMenu;
using vdtest::Word;

class Artwork : public vdtest::ResourceSuite {};

// A file that cannot be opened gives an empty vector, which the caller's minimum-size check turns
// into a failure.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f),
            std::istreambuf_iterator<char>()};
}

// UTF-8 for a failure's words: the Japanese texts readable as they are.
std::string Utf8(const std::u16string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() &&
            s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A resource's type and name in words, such as "bitmap 131" or
// "CEUX HI_RES_AWARE".
std::string ResourceWords(const vd::res::ResourceName &type,
                          const vd::res::ResourceName &name) {
    static const char *const kTypes[] = {
        nullptr,  "cursor",       "bitmap", "icon",  "menu",
        "dialog", "string block", nullptr,  nullptr, "accelerators",
        "data",   nullptr,        nullptr,  nullptr, "icon group",
    };
    std::string words;
    if (type.isString) {
        words = Utf8(type.text);
    } else if (type.id < std::size(kTypes) && kTypes[type.id] != nullptr) {
        words = kTypes[type.id];
    } else {
        words = "type " + std::to_string(type.id);
    }
    return words + " " +
           (name.isString ? Utf8(name.text) : std::to_string(name.id));
}

// ---- The script as a whole -------------------------------------------------

TEST_F(Artwork, ScriptHoldsExactlyTheProgramsResourcesInJapanese) {
    std::vector<vd::res::ResourceEntry> entries;
    ASSERT_TRUE(vd::res::ParseResourceBlob(
        vd_resource_blob_begin,
        size_t(vd_resource_blob_end - vd_resource_blob_begin), &entries));
    std::set<std::string> got;
    for (const auto &e : entries) {
        const std::string words = ResourceWords(e.type, e.name);
        EXPECT_EQ(e.language, 0x411)
            << words << " is not in Japanese (language " << e.language << ")";
        EXPECT_TRUE(got.insert(words).second)
            << "the script holds " << words << " twice";
    }
    // Strings 1 to 3 share block 1; 103 is in block 7. Icons 1 and 2 are
    // the images of group 101.
    std::set<std::string> expected = {
        "string block 1", "string block 7",    "menu 102", "data 102",
        "accelerators 2", "dialog 105",        "icon 1",   "icon 2",
        "icon group 101", "CEUX HI_RES_AWARE",
    };
    // Two faces per product, numbered from 131 on.
    for (int face = 0; face < PRODUCT_COUNT * 2; ++face)
        expected.insert("bitmap " + std::to_string(IDB_RAIN_UP + face));
    for (const std::string &words : expected) {
        EXPECT_TRUE(got.count(words)) << "the script lacks " << words;
    }
    for (const std::string &words : got) {
        EXPECT_TRUE(expected.count(words)) << "the script holds " << words
                                           << ", which the program never loads";
    }
}

// ---- Strings, menus, accelerators, dialog ----------------------------------

TEST_F(Artwork, StringsReadBackExactly) {
    struct Case {
        UINT id;
        std::u16string text;
    } cases[] = {
        {IDS_TITLE, u"Veldrun for WM"},
        {IDS_CLASS, u"VELDRUN"},
        {IDS_MENU, u"メニュー"},
        {IDS_REGION, u"地域"},
    };
    for (const Case &c : cases) {
        WCHAR buf[64];
        std::fill(std::begin(buf), std::end(buf), u'#');
        EXPECT_EQ(LoadStringW(ProgramInstance(), c.id, buf, 64),
                  int(c.text.size()))
            << "the length of string " << c.id;
        EXPECT_EQ(Utf8(buf), Utf8(c.text)) << "string " << c.id;
    }
}

TEST_F(Artwork, MenuBarDefinitionWords) {
    // The number 102 names both this definition and the popup menu; only the resource type tells
    // them apart.
    Raw raw = LoadRaw(MAKEINTRESOURCE(IDR_MENUBAR), RT_RCDATA);
    ASSERT_NE(raw.data, nullptr);
    EXPECT_EQ(vdtest::Words(raw), vdtest::kProgramMenuBarWords);
}

TEST_F(Artwork, PopupMenuItemsInOrderWithOnlyTheLegendChecked) {
    Raw raw = LoadRaw(MAKEINTRESOURCE(IDR_MENUBAR), RT_MENU);
    ASSERT_NE(raw.data, nullptr);
    EXPECT_EQ(ReadPopupMenu(raw), vdtest::kProgramMenu);
}

TEST_F(Artwork, AcceleratorBytesAndTable) {
    Raw raw = LoadRaw(MAKEINTRESOURCE(IDA_MAIN), RT_ACCELERATOR);
    ASSERT_NE(raw.data, nullptr);
    // Two entries of eight bytes each; the loop below reads exactly this much.
    ASSERT_EQ(raw.size, 16u);
    // Per entry: flags, key, command, padding. Ctrl virtual keys (0x0B), the
    // last with the end-of-table flag.
    const uint16_t expected[][4] = {{0x0B, 0x41, 40002, 0},
                                    {0x8B, 0x51, 40000, 0}};
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Field j of entry i lies at byte 8 * i + 2 * j, so the second entry's command is at
            // byte 12.
            EXPECT_EQ(Word(raw.data + 8 * i + 2 * j), expected[i][j])
                << "entry " << i << " field " << j;
        }
    }
    HACCEL accel = LoadAcceleratorsW(ProgramInstance(), MAKEINTRESOURCE(2));
    const std::vector<ACCEL> *entries = vd::res::AcceleratorEntries(accel);
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->size(), 2u);
    // The end-of-table bit 0x80 belongs to the stored form only: 0x8B in the bytes becomes 0x0B in
    // the loaded entry.
    EXPECT_EQ((*entries)[1].fVirt, FVIRTKEY | FNOINVERT | FCONTROL);
    EXPECT_EQ((*entries)[1].cmd, IDM_BACK); // Ctrl+Q is back, not exit
}

TEST_F(Artwork, AboutDialogTemplate) {
    Raw raw = LoadRaw(MAKEINTRESOURCE(IDD_ABOUT), RT_DIALOG);
    ASSERT_NE(raw.data, nullptr);
    // The reader moves forward with each call, so the head, the icon and the text must be read in
    // the template's order.
    Reader r(raw.data, raw.size);
    // The icon and the version text.
    EXPECT_EQ(ReadDialogHead(r), vdtest::AboutHead(2));
    EXPECT_EQ(ReadDialogItem(r), vdtest::kAboutIcon);
    // The version text: a plain visible static, its place the About box's
    // own.
    const vdtest::DialogItem text = ReadDialogItem(r);
    // WS_CHILD (0x40000000) and WS_VISIBLE (0x10000000), with no static style bits.
    EXPECT_EQ(text.style, 0x50000000u);
    EXPECT_EQ(text.exStyle, 0u);
    EXPECT_EQ(text.id, 202);
    EXPECT_EQ(text.windowClass, u"Static");
    // Only required to be present, so a new version text does not break the test.
    EXPECT_FALSE(text.title.empty());
    EXPECT_EQ(text.extra, 0); // no creation data
    // Nothing may follow the second item, which also rules out a third control.
    EXPECT_EQ(r.Remaining(), 0u);
}

TEST_F(Artwork, HighResolutionFlagHoldsWordOne) {
    EXPECT_EQ(vdtest::Words(LoadRaw(u"HI_RES_AWARE", u"CEUX")),
              std::vector<uint16_t>{1});
}

// ---- Button faces ----------------------------------------------------------

struct Face {
    int id;
    std::string file;
    // Bits per pixel; decides whether a palette is expected and how long a row is.
    int bits;
};

// The faces as the script names their files, in the order of their numbers
// (IDB_RAIN_UP onwards); the first product's up face has 24 bits, the
// others 8.
std::vector<Face> ScriptFaces() {
    std::ifstream script(kResDir + "veldrun.rc");
    const std::string marker = " BITMAP VD_ART_DIR \"";
    std::vector<Face> faces;
    for (std::string line; std::getline(script, line);) {
        const size_t at = line.find(marker);
        const size_t end = line.rfind('"');
        if (line.rfind("IDB_", 0) != 0 || at == std::string::npos ||
            end <= at + marker.size())
            continue;
        faces.push_back(
            {IDB_RAIN_UP + int(faces.size()),
             line.substr(at + marker.size(), end - at - marker.size()),
             faces.empty() ? 24 : 8});
    }
    return faces;
}

TEST_F(Artwork, FaceFilesAreBottomUpRgbAtTheirDepths) {
    const std::vector<Face> faces = ScriptFaces();
    EXPECT_EQ(faces.size(), size_t(PRODUCT_COUNT * 2));
    for (const Face &f : faces) {
        SCOPED_TRACE(f.file);
        std::vector<uint8_t> file = ReadFile(kResDir + f.file);
        ASSERT_GE(file.size(), 54u);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(Dword(&file[2]), file.size());
        const uint8_t *info = &file[14];
        EXPECT_EQ(Dword(info), 40u); // BITMAPINFOHEADER
        EXPECT_EQ(int32_t(Dword(info + 4)), kButtonWidth);
        EXPECT_EQ(int32_t(Dword(info + 8)), kButtonHeight); // bottom-up
        EXPECT_EQ(Word(info + 12), 1);
        EXPECT_EQ(Word(info + 14), f.bits);
        EXPECT_EQ(Dword(info + 16), 0u); // BI_RGB
        const uint32_t colours = Dword(info + 32);
        const uint32_t paletteBytes = f.bits == 8 ? 256 * 4 : 0;
        if (f.bits == 8) {
            EXPECT_TRUE(colours == 0 || colours == 256) << colours;
        }
        const uint32_t rowBytes = (kButtonWidth * f.bits + 31) / 32 * 4;
        EXPECT_EQ(Dword(&file[10]), 14 + 40 + paletteBytes);
        EXPECT_EQ(file.size(),
                  14 + 40 + paletteBytes + rowBytes * kButtonHeight);

        // The script embeds this file: the resource is the same DIB.
        Raw raw = LoadRaw(MAKEINTRESOURCE(f.id), RT_BITMAP);
        ASSERT_NE(raw.data, nullptr);
        ASSERT_EQ(raw.size, file.size() - 14);
        EXPECT_EQ(std::memcmp(raw.data, &file[14], raw.size), 0);
    }
}

// A colour as the artwork's files write it, #RRGGBB.
std::string Hex(COLORREF c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", GetRValue(c),
                  GetGValue(c), GetBValue(c));
    return text;
}

struct Look {
    double meanLuma = 0;
    int white = 0; // pixels brighter than 245 in every channel
};

// Loads a face the program's way and looks at its pixels.
Look LoadFace(int id) {
    Look look;
    HBITMAP bmp = vdtest::LoadSizedBitmap(MAKEINTRESOURCE(id), kButtonWidth,
                                          kButtonHeight);
    if (bmp == nullptr) {
        ADD_FAILURE() << "bitmap " << id << " does not load at " << kButtonWidth
                      << " x " << kButtonHeight;
        return look;
    }
    const std::vector<COLORREF> px =
        vdtest::PixelsOf(bmp, kButtonWidth, kButtonHeight);
    auto at = [&px](int x, int y) { return px[size_t(y) * kButtonWidth + x]; };
    double sum = 0;
    for (int y = 0; y < kShownRows; ++y) {
        for (int x = 0; x < kButtonWidth; ++x) {
            COLORREF c = at(x, y);
            int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
            sum += 0.299 * r + 0.587 * g + 0.114 * b;
            look.white += r > 245 && g > 245 && b > 245;
        }
    }
    look.meanLuma = sum / (kButtonWidth * kShownRows);
    // The row the control never shows carries no content.
    for (int x = 1; x < kButtonWidth; ++x) {
        if (at(x, kShownRows) != at(0, kShownRows)) {
            ADD_FAILURE() << "pixel (" << x << "," << kShownRows
                          << ") of bitmap " << id
                          << ", in the row never shown, is "
                          << Hex(at(x, kShownRows)) << ", not the row's "
                          << Hex(at(0, kShownRows)) << " as at (0,"
                          << kShownRows << ")";
            break;
        }
    }
    DeleteObject(bmp);
    return look;
}

TEST_F(Artwork, FacesLoadAtButtonSizeWithWhiteUpAndDarkerDown) {
    EnsurePlatform();
    const int before = vd::gdi::LiveObjectCount();
    const std::vector<Face> faces = ScriptFaces();
    ASSERT_EQ(faces.size(), size_t(PRODUCT_COUNT * 2));
    for (int up = IDB_RAIN_UP; up < IDB_RAIN_UP + PRODUCT_COUNT * 2; up += 2) {
        const char *upFile = faces[up - IDB_RAIN_UP].file.c_str();
        const char *downFile = faces[up + 1 - IDB_RAIN_UP].file.c_str();
        Look u = LoadFace(up);
        Look d = LoadFace(up + 1);
        // White letters on the up face; grey ones on the darker down face.
        EXPECT_GT(u.white, 200) << upFile << " (bitmap " << up << ") has "
                                << u.white << " white pixels, not its letters";
        EXPECT_EQ(d.white, 0) << downFile << " (bitmap " << up + 1 << ") has "
                              << d.white << " white pixels";
        EXPECT_LT(d.meanLuma + 20, u.meanLuma)
            << downFile << " (mean luma " << d.meanLuma
            << ") is not darker by 20 than " << upFile << " (" << u.meanLuma
            << ")";
    }
    EXPECT_EQ(vd::gdi::LiveObjectCount(), before);
}

// ---- Icon ------------------------------------------------------------------

TEST_F(Artwork, IconGroupHoldsA64AndA32ImageAt8Bits) {
    Raw group = LoadRaw(MAKEINTRESOURCE(IDI_VELDRUN), RT_GROUP_ICON);
    ASSERT_NE(group.data, nullptr);
    Reader r(group.data, group.size);
    EXPECT_EQ(r.Word(), 0); // reserved
    EXPECT_EQ(r.Word(), 1); // icons
    const uint16_t count = r.Word();
    ASSERT_EQ(count, 2);
    // A 6-byte header and 14 bytes per entry, 34 in all, so the entry offsets below stay inside
    // the data.
    ASSERT_EQ(group.size, 6u + 14u * count);
    std::set<int> sizes;
    for (int i = 0; i < count; ++i) {
        const uint8_t *e = group.data + 6 + 14 * i;
        const int size = e[0];
        SCOPED_TRACE(size);
        sizes.insert(size);
        EXPECT_EQ(e[1], size);
        EXPECT_EQ(Word(e + 4), 1); // planes
        EXPECT_EQ(Word(e + 6), 8); // bits per pixel
        // The entry holds the number of its RT_ICON resource at byte 12 and that image's byte
        // count at byte 8, which must agree with the resource found.
        Raw image = LoadRaw(MAKEINTRESOURCE(Word(e + 12)), RT_ICON);
        ASSERT_NE(image.data, nullptr);
        EXPECT_EQ(image.size, Dword(e + 8));
        ASSERT_GE(image.size, 40u);
        EXPECT_EQ(int32_t(Dword(image.data + 4)), size);
        EXPECT_EQ(int32_t(Dword(image.data + 8)), 2 * size); // with the mask
        EXPECT_EQ(Word(image.data + 14), 8);

        // A rounded square: clear corners, an opaque middle.
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        ASSERT_TRUE(
            vd::res::DecodeDib(image.data, image.size, true, &px, &w, &h));
        // The decoded height is the icon's own, although the DIB header states twice that.
        ASSERT_EQ(w, size);
        ASSERT_EQ(h, size);
        // The first and last pixels are opposite corners; 0 means no alpha and no colour left
        // behind.
        EXPECT_EQ(px[0], 0u);
        EXPECT_EQ(px[size_t(size) * size - 1], 0u);
        // The top byte is alpha. For size 32 the middle is index 16 * 32 + 16 = 528.
        EXPECT_EQ(px[size_t(size / 2) * size + size / 2] >> 24, 0xFFu);
    }
    // Two images of the same size would collapse into one set element and fail here, though the
    // count above was 2.
    EXPECT_EQ(sizes, (std::set<int>{32, 64}));

    EnsurePlatform();
    HICON icon = LoadIconW(ProgramInstance(), MAKEINTRESOURCE(IDI_VELDRUN));
    const uint32_t *pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(vd::res::IconPixels(icon, &pixels, &w, &h));
    // Of the group's two images, loading by number must pick the larger.
    EXPECT_EQ(w, 64); // the screen's icon size
    EXPECT_EQ(h, 64);
}

} // namespace
