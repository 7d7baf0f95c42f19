// The desktop window's scale: what the user or the desktop asks for, and the
// largest whole scale up to it at which the screen fits the display in
// portrait or in landscape.
#include <gtest/gtest.h>

#include "backend/sdl/sdl_backend.h"

namespace {

using vd::ChooseStartLayout;
using vd::FittingScale;
using vd::ParseScale;
using vd::RequestedScale;
using vd::StartLayout;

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

TEST(SdlScale, TheLargestWholeScaleWinsInEitherOrientation) {
    struct Case {
        int wanted, areaW, areaH;
        int scale;
        bool landscape;
    } cases[] = {
        // At scale 1, landscape only where portrait does not fit.
        {1, 1024, 768, 1, false}, // portrait fits
        {1, 480, 640, 1, false},  // exactly
        {1, 1024, 600, 1, true},  // a netbook: 640 lines do not fit, 480 do
        {1, 640, 480, 1, true},   //
        {1, 800, 479, 1, false},  // neither fits: portrait at scale 1
        {1, 479, 2000, 1, false}, //
        {1, 0, 0, 1, false},      // unknown
        // A 1080-line HiDPI laptop: portrait × 2 is 1280 high, landscape
        // × 2 (1280 × 960) fits.
        {2, 1920, 1080, 2, true},
        {3, 1920, 1080, 2, true}, // 3 fits neither way: the largest that does
        {8, 1920, 1080, 2, true}, //
        {2, 1920, 1200, 2, true}, //
        // Both fit at the scale: portrait.
        {2, 2000, 1600, 2, false},
        {2, 2048, 1536, 2, false},
        {2, 1280, 1280, 2, false},
        {3, 2000, 1600, 3, true},  // 1920 × 1440 fits, 1440 × 1920 does not
        {3, 2048, 1536, 3, true},  //
        {3, 1440, 1920, 3, false}, // a display turned upright
        {3, 1920, 1440, 3, true},  // exactly
        {3, 1919, 1440, 2, false}, // one short: both fit at 2
        {4, 3840, 2160, 4, true},  // 2560 × 1920
        {3, 3840, 2160, 3, false}, // 1440 × 1920 fits
        {2, 1366, 768, 1, false},  // neither at 2; portrait at 1
        {2, 1024, 600, 1, true},   // only landscape, and only at 1
        {2, 600, 400, 1, false},   // nothing fits
        {2, 0, 0, 2, false},       // unknown: as asked
        {0, 2000, 1600, 1, false}, // out of range: held to 1 to 8
        {99, 100000, 100000, 8, false},
    };
    for (const Case &c : cases) {
        const StartLayout got = ChooseStartLayout(c.wanted, c.areaW, c.areaH);
        EXPECT_EQ(got.scale, c.scale)
            << c.wanted << " in " << c.areaW << "x" << c.areaH;
        EXPECT_EQ(got.landscape, c.landscape)
            << c.wanted << " in " << c.areaW << "x" << c.areaH;
    }
}

TEST(SdlScale, RequestedScaleNamesWhereItCameFrom) {
    struct Case {
        const char *veldrun, *gdk, *qt;
        float dpi;
        const char *from;
    } cases[] = {
        {"3", "2", "2", 96, "--scale or VELDRUN_SCALE"},
        {nullptr, "2", "3", 96, "GDK_SCALE"},
        {"x", "x", "1.5", 96, "QT_SCALE_FACTOR"},
        {nullptr, nullptr, nullptr, 168, "the display's DPI"},
        {nullptr, nullptr, nullptr, 0, "the display's DPI"},
    };
    for (const Case &c : cases) {
        const char *from = nullptr;
        RequestedScale(c.veldrun, c.gdk, c.qt, c.dpi, &from);
        ASSERT_NE(from, nullptr);
        EXPECT_STREQ(from, c.from);
    }
}

} // namespace
