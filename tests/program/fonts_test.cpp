// The real program's first frame with the fonts a machine may have: the
// shipped Japanese gothics, DejaVu alone, or DejaVu with a font that has
// Japanese and no Latin. The navigation bar's title and clock keep the
// height they have with the shipped fonts; the line naming the font to
// install comes only when no font has Japanese.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu";
const char kDroid[] = "/usr/share/fonts/truetype/droid";

constexpr int kBarHeight = 52;
constexpr int kTitleRight = 300; // the title starts at the left, ...
constexpr int kClockLeft = 330;  // ... the clock ends at the right

struct Frame {
    std::vector<unsigned char> rgb;
    int width = 0, height = 0;
    std::string err; // what the program said on stderr

    unsigned Pixel(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return unsigned(rgb[i]) << 16 | unsigned(rgb[i + 1]) << 8 | rgb[i + 2];
    }
};

std::string Slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A fontconfig set-up of its own, work/NAME.conf, that holds only `dirs`.
std::string FontSetup(const std::string &work, const std::string &name,
                      const std::vector<std::string> &dirs) {
    std::string conf =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
        "<fontconfig>";
    for (const std::string &d : dirs)
        conf += "<dir>" + d + "</dir>";
    conf += "<cachedir>" + work + "/fc-cache</cachedir></fontconfig>\n";
    const std::string path = work + "/" + name + ".conf";
    std::ofstream(path) << conf;
    return path;
}

// The real program's first frame on the headless backend, with the
// fontconfig set-up `conf` (the machine's own when empty).
bool FirstFrame(const std::string &work, const std::string &conf, Frame *out) {
    const std::string shot = work + "/first.png", err = work + "/err";
    std::remove(shot.c_str());
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(err.c_str(), "w", stderr))
            _exit(126);
        setenv("VELDRUN_BACKEND", "headless", 1);
        setenv("VELDRUN_HEADLESS_SNAPSHOT", shot.c_str(), 1);
        setenv("VELDRUN_SESSION_DIR", (work + "/session").c_str(), 1);
        setenv("VELDRUN_CLOCK", "2024-06-01 12:00", 1);
        if (!conf.empty())
            setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        alarm(60); // a hang guard
        execl(VD_PROGRAM_EXE, VD_PROGRAM_EXE, nullptr);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return false;
    out->err = Slurp(err);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, shot.c_str()))
        return false;
    img.format = PNG_FORMAT_RGB;
    out->rgb.resize(PNG_IMAGE_SIZE(img));
    out->width = int(img.width);
    out->height = int(img.height);
    return png_image_finish_read(&img, nullptr, out->rgb.data(), 0, nullptr) !=
               0 &&
           out->width >= kClockLeft && out->height >= kBarHeight;
}

// The rows of the bar from x0 to x1 holding anything but the bar's own
// colour: the height of the ink there (0 for none).
int InkHeight(const Frame &f, int x0, int x1) {
    const unsigned bar = f.Pixel(1, 1);
    auto far = [bar](unsigned p) {
        int d = 0;
        for (int shift : {16, 8, 0})
            d +=
                std::abs(int((p >> shift) & 0xff) - int((bar >> shift) & 0xff));
        return d > 96;
    };
    int top = -1, bottom = -1;
    for (int y = 0; y < kBarHeight; ++y)
        for (int x = x0; x < x1; ++x)
            if (far(f.Pixel(x, y))) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
    return top < 0 ? 0 : bottom - top + 1;
}

class Fonts : public ::testing::Test {
  protected:
    void SetUp() override {
        work_ = std::string(VD_TEST_OUTPUT_DIR) + "/fonts-XXXXXX";
        ASSERT_NE(mkdtemp(work_.data()), nullptr);
        mkdir((work_ + "/session").c_str(), 0700);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(work_, ec);
    }
    std::string work_;
};

// Without the shipped fonts the title ("Veldrun for WM") and the clock
// are drawn by what fontconfig has for them, as tall as with the shipped
// fonts: with DejaVu alone (fontconfig's pick, the math face, spans four
// ems: by its own metrics the bar's 28-pixel cell would hold a 6-pixel
// em), and with DejaVu beside a font that has Japanese but no Latin (whose
// box would stand for each Latin character). Only the set-up without
// Japanese says which font to install.
TEST_F(Fonts, TheBarsTextKeepsItsHeightWithWhateverFontsThereAre) {
    if (!std::filesystem::exists(std::string(kDejaVu) + "/DejaVuSans.ttf"))
        GTEST_SKIP() << "no DejaVu fonts in " << kDejaVu;
    Frame shipped;
    ASSERT_TRUE(FirstFrame(work_, "", &shipped));
    EXPECT_EQ(shipped.err, "");
    const int title = InkHeight(shipped, 0, kTitleRight);
    const int clock = InkHeight(shipped, kClockLeft, shipped.width);
    ASSERT_GT(title, 14);
    ASSERT_GT(clock, 14);
    struct Setup {
        const char *name;
        std::vector<std::string> dirs;
        bool told; // the lines naming the font to install
    };
    std::vector<Setup> setups = {{"dejavu", {kDejaVu}, true}};
    if (std::filesystem::exists(std::string(kDroid) +
                                "/DroidSansFallbackFull.ttf"))
        setups.push_back({"dejavu-droid", {kDejaVu, kDroid}, false});
    else
        std::printf("skipped DejaVu with Droid Sans Fallback (no %s)\n",
                    kDroid);
    for (const Setup &s : setups) {
        SCOPED_TRACE(s.name);
        Frame f;
        ASSERT_TRUE(FirstFrame(work_, FontSetup(work_, s.name, s.dirs), &f));
        EXPECT_NEAR(InkHeight(f, 0, kTitleRight), title, 2);
        EXPECT_NEAR(InkHeight(f, kClockLeft, f.width), clock, 2);
        if (s.told) {
            EXPECT_EQ(f.err,
                      "veldrun: no font with Japanese characters was found: "
                      "Japanese texts show as boxes\n"
                      "veldrun: Veldrun needs the IPA Gothic fonts; on Debian "
                      "or Ubuntu: sudo apt-get install fonts-ipafont-gothic\n");
        } else {
            EXPECT_EQ(f.err, "");
        }
    }
}

} // namespace
