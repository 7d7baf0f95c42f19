// Draws the README's screenshots: the real program on the headless backend
// against the sample sites, each screen saved as a PNG. Run by
// tools/screenshots.sh, which starts the sample sites at CLOCK and passes
// their URL.
//   screenshots SITE_URL CLOCK OUT_DIR
#include "program_harness.h"

#include <stdio.h>

#include <filesystem>
#include <string>

#include "app.h"

using namespace vdtest;

namespace {

std::string g_site, g_clock, g_out;

void Save(const char *name) {
    const std::string path = g_out + "/" + name + ".png";
    if (!hl::SavePng(path))
        ADD_FAILURE() << "cannot write " << path;
}

// The region list; region 1's areas; its rain map with the legend; the
// popup menu over it; the About box.
TEST(Screenshots, EveryScreenOfTheReadme) {
    Program p(ReadFile(VD_SOURCE_DIR "/settings/veldrun.ini") +
                  "[URL]\r\nurl=" + g_site + "\r\n",
              g_clock.c_str());
    for (const auto &f :
         std::filesystem::directory_iterator(VD_SOURCE_DIR "/view/legends"))
        std::filesystem::copy_file(f.path(), p.Dir() + "/" +
                                                 f.path().filename().string());
    hl::Then([] {
        Save("regions");
        POINT pt = ListRowPoint(1);
        hl::Tap(pt.x, pt.y);
    });
    hl::Then([] {
        ASSERT_EQ(g_screenState, SCREEN_AREAS);
        Save("areas");
        Command(ID_BTN_RAIN);
    });
    hl::Then([] {
        ASSERT_EQ(g_screenState, SCREEN_MAP) << "the sample sites' map";
        Save("map");
        hl::SoftKey(2);
    });
    hl::Then([] {
        Save("menu");
        hl::Key(VK_ESCAPE);
    });
    hl::Then([] { Command(IDM_ABOUT); });
    hl::Then([] {
        Save("about");
        HWND box = GetForegroundWindow();
        if (box && box != Main())
            SendMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
    });
    hl::Then([] { Exit(); });
    EXPECT_EQ(p.Run(), 0);
}

} // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 4) {
        fprintf(stderr, "usage: screenshots SITE_URL CLOCK OUT_DIR\n");
        return 2;
    }
    g_site = argv[1];
    g_clock = argv[2];
    g_out = argv[3];
    return RUN_ALL_TESTS();
}
