// The desktop window's scale: what the user or the desktop asks for, and the
// largest whole scale up to it that fits the display.
#include <gtest/gtest.h>

#include "backend/sdl/sdl_backend.h"

namespace {

using vd::FittingScale;
using vd::ParseScale;
using vd::RequestedScale;
using vd::StartsInLandscape;

TEST(SdlScale, RequestedFromTheUserTheDesktopOrTheDpi) {
    struct Case {
        const char *veldrun, *gdk, *qt;
        float dpi;
        int want;
    } cases[] = {
        {nullptr, nullptr, nullptr, 0, 1},    // nothing known
        {nullptr, nullptr, nullptr, 96, 1},   // an ordinary screen
        {nullptr, nullptr, nullptr, 143, 1},  // not yet HiDPI
        {nullptr, nullptr, nullptr, 144, 2},  // 1.5 × 96: doubled
        {nullptr, nullptr, nullptr, 192, 2},  //
        {nullptr, nullptr, nullptr, 288, 3},  //
        {nullptr, nullptr, nullptr, 1e6f, 1}, // nonsense
        {nullptr, "2", nullptr, 96, 2},       // the desktop's scale wins
        {nullptr, "1", nullptr, 192, 1},      //   over the DPI
        {nullptr, nullptr, "1.5", 96, 2},     // rounded to the nearest
        {nullptr, nullptr, "1.25", 192, 1},   //
        {nullptr, "2", "3", 96, 2},           // GDK_SCALE before Qt's
        {nullptr, "x", "3", 96, 3},           // an unreadable one is skipped
        {nullptr, "0", nullptr, 192, 2},      //
        {"3", "2", "2", 96, 3},               // the user's choice first
        {"1", "2", nullptr, 192, 1},          //
        {"8", nullptr, nullptr, 96, 8},       // the largest there is
        {"9", "2", nullptr, 96, 2},           // out of range: ignored
        {"0", nullptr, nullptr, 192, 2},      //
        {"2.5", nullptr, nullptr, 96, 1},     // whole numbers only
        {"", "2", nullptr, 96, 2},            //
        {"-2", nullptr, nullptr, 96, 1},      //
    };
    for (const Case &c : cases)
        EXPECT_EQ(RequestedScale(c.veldrun, c.gdk, c.qt, c.dpi), c.want)
            << (c.veldrun ? c.veldrun : "-") << " " << (c.gdk ? c.gdk : "-")
            << " " << (c.qt ? c.qt : "-") << " " << c.dpi;
}

TEST(SdlScale, NeverLargerThanTheUsableArea) {
    struct Case {
        int wanted, w, h, areaW, areaH, want;
    } cases[] = {
        {2, 480, 640, 2000, 1600, 2}, // 960 × 1280 fits
        {2, 480, 640, 1920, 1080, 1}, // 1280 high does not
        {2, 640, 480, 1920, 1080, 2}, // landscape does: 1280 × 960
        {3, 480, 640, 3840, 2160, 3}, //
        {4, 480, 640, 3840, 2160, 3}, // the largest that fits
        {2, 480, 640, 400, 300, 1},   // not even 1:1 fits: 1
        {2, 480, 640, 0, 0, 2},       // area unknown: as asked
        {0, 480, 640, 2000, 1600, 1}, //
        {99, 480, 640, 100000, 100000, 8},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FittingScale(c.wanted, c.w, c.h, c.areaW, c.areaH), c.want)
            << c.wanted << " " << c.w << "x" << c.h << " in " << c.areaW << "x"
            << c.areaH;
}

TEST(SdlScale, TheUsersScaleIsAWholeNumberFromOneToEight) {
    struct Case {
        const char *text;
        int want;
    } cases[] = {
        {"1", 1},           {"8", 8},     {"3", 3},  {"0", 0},  {"9", 0},
        {"abc", 0},         {"", 0},      {"2x", 0}, {"-1", 0}, {"2.0", 0},
        {"99999999999", 0}, {nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseScale(c.text), c.want) << (c.text ? c.text : "null");
}

TEST(SdlScale, LandscapeOnlyWhenPortraitDoesNotFitAndLandscapeDoes) {
    struct Case {
        int areaW, areaH;
        bool want;
    } cases[] = {
        {1024, 768, false}, // portrait fits
        {480, 640, false},  // exactly
        {1024, 600, true},  // a netbook: 640 lines do not fit, 480 do
        {640, 480, true},   //
        {800, 479, false},  // neither fits: portrait at scale 1
        {479, 2000, false}, //
        {0, 0, false},      // unknown
    };
    for (const Case &c : cases)
        EXPECT_EQ(StartsInLandscape(c.areaW, c.areaH), c.want)
            << c.areaW << "x" << c.areaH;
}

} // namespace
