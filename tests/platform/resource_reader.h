// What the suites that check compiled resource scripts share: the platform
// brought up once, raw resource bytes as the program reaches them, a reader
// for their little-endian fields and readers for the menu and dialog
// templates.
#ifndef VELDRUN_RESOURCE_READER_H
#define VELDRUN_RESOURCE_READER_H

#include <windows.h>

#include "headless/headless.h"
#include "internal/gdi_bridge.h"
#include "internal/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace vdtest {

// The platform comes up once per process (ctest runs each case alone, a
// developer may run them all in one).
inline void EnsurePlatform() {
    static bool up = false;
    if (!up) {
        vd::headless::Install();
        up = true;
    }
}

// Frees the font caches that windows and text filled, so the leak checker
// sees a clean exit.
class ResourceSuite : public ::testing::Test {
  protected:
    void TearDown() override { vd::gdi::Shutdown(); }
};

inline uint16_t Word(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline uint32_t Dword(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Reads little-endian fields in order; a read past the end fails the test
// and gives 0.
class Reader {
  public:
    Reader(const void *data, size_t size)
        : p_(static_cast<const uint8_t *>(data)), size_(size) {}
    uint16_t Word() {
        if (size_ - at_ < 2) {
            ADD_FAILURE() << "read past the resource at " << at_;
            at_ = size_;
            return 0;
        }
        uint16_t v = vdtest::Word(p_ + at_);
        at_ += 2;
        return v;
    }
    uint32_t Dword() {
        uint32_t lo = Word();
        return lo | (uint32_t(Word()) << 16);
    }
    std::u16string String() {
        std::u16string s;
        for (char16_t c = char16_t(Word()); c != 0; c = char16_t(Word())) {
            s.push_back(c);
        }
        return s;
    }
    // A dialog field: 0 = none, 0xFFFF + ordinal ("#" and the ordinal), or
    // a string.
    std::u16string OrdinalOrString() {
        uint16_t first = Word();
        if (first == 0) {
            return u"";
        }
        if (first == 0xFFFF) {
            return u"#" + std::u16string(1, char16_t(Word()));
        }
        at_ -= 2;
        return String();
    }
    // Never past the end, so Remaining() stays true after a short resource.
    void AlignDword() { at_ = std::min(size_, (at_ + 3) & ~size_t(3)); }
    size_t Remaining() const { return size_ - at_; }

  private:
    const uint8_t *p_;
    size_t size_;
    size_t at_ = 0;
};

struct Raw {
    const uint8_t *data = nullptr;
    DWORD size = 0;
};

// The program's way: FindResourceW, LoadResource, LockResource.
inline Raw LoadRaw(LPCWSTR name, LPCWSTR type) {
    HINSTANCE instance = vd::res::ProgramInstance();
    HRSRC found = FindResourceW(instance, name, type);
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = LoadResource(instance, found);
    return {static_cast<const uint8_t *>(LockResource(loaded)),
            SizeofResource(instance, found)};
}

// A resource as its little-endian words; an odd size fails the test.
inline std::vector<uint16_t> Words(const Raw &raw) {
    if (raw.size % 2 != 0) {
        ADD_FAILURE() << "a resource of " << raw.size << " bytes is no words";
    }
    std::vector<uint16_t> words;
    for (DWORD at = 0; at + 2 <= raw.size; at += 2) {
        words.push_back(Word(raw.data + at));
    }
    return words;
}

// The program's soft-key menu bar definition (RCDATA), which
// res/veldrun.rc defines and resources_test.rc copies: its id, the button
// count, then seven words per button (0xFFFE: no image).
inline const std::vector<uint16_t> kProgramMenuBarWords = {
    102,    2,                              //
    0xFFFE, 40000, 4, 0x10, 103, 0, 0xFFFF, //
    0xFFFE, 40001, 4, 0x18, 3,   0, 0,      //
};

// Loads a bitmap the program's way (LoadBitmapW) and checks its size;
// null, and a failure, when there is none.
inline HBITMAP LoadSizedBitmap(LPCWSTR name, int width, int height) {
    HBITMAP bmp = LoadBitmapW(vd::res::ProgramInstance(), name);
    EXPECT_NE(bmp, nullptr);
    if (bmp == nullptr) {
        return nullptr;
    }
    BITMAP bm = {};
    EXPECT_EQ(GetObjectW(bmp, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmWidth, width);
    EXPECT_EQ(bm.bmHeight, height);
    return bmp;
}

// Every pixel of a bitmap, row by row, read through a memory DC with
// GetPixel as a program would.
inline std::vector<COLORREF> PixelsOf(HBITMAP bmp, int width, int height) {
    std::vector<COLORREF> px;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            px.push_back(GetPixel(dc, x, y));
        }
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return px;
}

// ---- Menu and dialog templates ---------------------------------------------

struct MenuItem {
    uint16_t flags = 0;
    uint16_t id = 0;
    std::u16string text;
    bool operator==(const MenuItem &) const = default;
};

// A menu template holding one popup: its flags and caption, then its items
// up to the one flagged MF_END.
struct PopupMenu {
    uint16_t flags = 0;
    std::u16string caption;
    std::vector<MenuItem> items;
    bool operator==(const PopupMenu &) const = default;
};

inline void PrintTo(const MenuItem &m, std::ostream *os) {
    *os << "{" << m.flags << ", " << m.id << ", "
        << ::testing::PrintToString(m.text) << "}";
}

inline void PrintTo(const PopupMenu &m, std::ostream *os) {
    *os << "{" << m.flags << ", " << ::testing::PrintToString(m.caption) << ", "
        << ::testing::PrintToString(m.items) << "}";
}

// Reads the whole template; anything after the last item fails the test.
inline PopupMenu ReadPopupMenu(const Raw &raw) {
    Reader r(raw.data, raw.size);
    EXPECT_EQ(r.Word(), 0); // version
    EXPECT_EQ(r.Word(), 0); // header size
    PopupMenu menu;
    menu.flags = r.Word();
    menu.caption = r.String();
    while (r.Remaining() > 0) {
        MenuItem item;
        item.flags = r.Word();
        item.id = r.Word();
        item.text = r.String();
        menu.items.push_back(item);
        if (item.flags & MF_END) {
            break;
        }
    }
    EXPECT_EQ(r.Remaining(), 0u) << "bytes after the menu's last item";
    return menu;
}

// The program's popup menu, which res/veldrun.rc defines and
// resources_test.rc copies: only the legend item checked.
inline const PopupMenu kProgramMenu = {MF_POPUP | MF_END,
                                       u"メニュー",
                                       {{0, 40002, u"バージョン情報"},
                                        {MF_CHECKED, 32773, u"凡例表示"},
                                        {0, 32776, u"拡大・縮小"},
                                        {MF_END, 32774, u"終了"}}};

// Where a dialog or control stands, in dialog units.
struct Place {
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    bool operator==(const Place &) const = default;
};

inline void PrintTo(const Place &p, std::ostream *os) {
    *os << "(" << p.x << ", " << p.y << ", " << p.cx << ", " << p.cy << ")";
}

inline Place ReadPlace(Reader &r) {
    Place p;
    p.x = int16_t(r.Word());
    p.y = int16_t(r.Word());
    p.cx = int16_t(r.Word());
    p.cy = int16_t(r.Word());
    return p;
}

// A dialog template's header with its menu, class, caption and font
// (DS_SETFONT); a menu or class given by ordinal reads as "#" and the
// ordinal.
struct DialogHead {
    uint32_t style = 0, exStyle = 0;
    uint16_t controls = 0;
    Place place;
    std::u16string menu, windowClass, caption;
    uint16_t pointSize = 0;
    std::u16string face;
    bool operator==(const DialogHead &) const = default;
};

inline void PrintTo(const DialogHead &d, std::ostream *os) {
    *os << std::hex << "{style " << d.style << ", ex " << d.exStyle << std::dec
        << ", " << d.controls << " controls at "
        << ::testing::PrintToString(d.place) << ", menu "
        << ::testing::PrintToString(d.menu) << ", class "
        << ::testing::PrintToString(d.windowClass) << ", caption "
        << ::testing::PrintToString(d.caption) << ", font " << d.pointSize
        << " " << ::testing::PrintToString(d.face) << "}";
}

inline DialogHead ReadDialogHead(Reader &r) {
    DialogHead d;
    d.style = r.Dword();
    d.exStyle = r.Dword();
    d.controls = r.Word();
    d.place = ReadPlace(r);
    d.menu = r.OrdinalOrString();
    d.windowClass = r.OrdinalOrString();
    d.caption = r.String();
    d.pointSize = r.Word();
    d.face = r.String();
    return d;
}

// One control of a dialog template.
struct DialogItem {
    uint32_t style = 0, exStyle = 0;
    Place place;
    uint16_t id = 0;
    std::u16string windowClass, title;
    uint16_t extra = 0; // bytes of creation data
    bool operator==(const DialogItem &) const = default;
};

inline void PrintTo(const DialogItem &d, std::ostream *os) {
    *os << std::hex << "{style " << d.style << ", ex " << d.exStyle << std::dec
        << ", at " << ::testing::PrintToString(d.place) << ", id " << d.id
        << ", class " << ::testing::PrintToString(d.windowClass) << ", title "
        << ::testing::PrintToString(d.title) << ", extra " << d.extra << "}";
}

// Reads the next control, from the DWORD boundary where it starts. The
// static class may be stored as its atom (0x0082) or by name in any case:
// both read as u"Static".
inline DialogItem ReadDialogItem(Reader &r) {
    r.AlignDword();
    DialogItem d;
    d.style = r.Dword();
    d.exStyle = r.Dword();
    d.place = ReadPlace(r);
    d.id = r.Word();
    d.windowClass = r.OrdinalOrString();
    if (d.windowClass == u"#\u0082" ||
        lstrcmpiW(d.windowClass.c_str(), u"Static") == 0) {
        d.windowClass = u"Static";
    }
    d.title = r.OrdinalOrString();
    d.extra = r.Word();
    return d;
}

// The About box both scripts define, with `controls` controls, and its
// first control: the program's icon (101) as a static.
inline DialogHead AboutHead(uint16_t controls) {
    return {.style = 0x80C00040u,   // WS_POPUP | WS_CAPTION | DS_SETFONT
            .exStyle = 0x80000000u, // WS_EX_CAPTIONOKBTN
            .controls = controls,
            .place = {0, 0, 156, 129},
            .caption = u"バージョン情報 Veldrun\u3000for WM",
            .pointSize = 9,
            .face = u"MS UI Gothic"};
}

inline const DialogItem kAboutIcon = {.style = 0x50000803u,
                                      .place = {12, 12, 20, 20},
                                      .id = 201,
                                      .windowClass = u"Static",
                                      .title = u"#\u0065"};

} // namespace vdtest

#endif
