// The user's wait for a map: from the click on region 0's first product
// button to the first frame that shows the map, a fresh process per round,
// against a minimal pipeline with the libraries, rounds alternated (median
// ratio x_pipeline with min and max; program_ms and base_ms, the medians of
// each side; rss_MB and base_rss_MB, the medians of each side's peak memory).
//
// On the real window (BM_PressToMapOnXvfb, a private Xvfb): the installed
// binary on its SDL backend, its map served by a server on 127.0.0.1 in this
// process. Its window's first frame is awaited, the area list opened with a
// tap, and the product button clicked `press` seconds after the first frame
// (down, then up 40 ms later: the button acts on the up, where the clock
// starts), as the pen reaches the window through XTEST. The pipeline is a
// process of this bench with one SDL window on the same server: its window
// shown with a first frame, then, told to start through a pipe the same
// time after, libcurl writes the file, it is read back in one allocation,
// decoded by libpng, giflib or libjpeg-turbo, copied 1:1 into the copy kept
// for showing and its 480 x 446 band copied into the window surface, one
// present. For both the end is the first drawing into the window (X's DAMAGE
// extension) after which a read-back of the window (XGetImage) shows the
// map's probe block at its place.
//
// Headless (BM_PressToMapHeadless): the real program (WinMain) on the
// headless backend in a process of this bench, timed by itself from the tap
// to the frame the loop presents once the map is shown, against the same
// pipeline with its frame copied into memory; neither has a window, so the
// figure leaves out what showing costs.
//
// Bodies: a typical map (a GIF and a PNG of 50-300 KB, a JPEG), 1 MB and
// 10 MB of noise (an incompressible PNG: the transfer dominates), 1 MP and
// 16 MP photo-like JPEGs, and (BM_LargeMapOnXvfb, pressed 3 s after start)
// 16 MP and 32 MP maps, plain PNGs of stripes whose decode and copies
// dominate: ms_per_MP compares them.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <gif_lib.h>
#include <png.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "encode.h"
#include "globals.h"
#include "headless/headless.h"
#include "internal/backend.h"
#include "internal/inet_bridge.h"
#include "internal/resources.h"
#include "loopback_server.h"
#include "resource.h"
#include "rounds.h"
#include "xvfb.h"

#undef fopen

namespace {

namespace hl = vd::headless;

double Now() {
    return std::chrono::duration<double>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- Where the map shows ----------------------------------------------------

// Every body holds a block of this colour at map pixels 32..95 x 32..95; the
// map band starts at the screen's y = 52, the map at natural size at its
// top left, so the block's middle is at the screen's (64, 116).
constexpr uint8_t kProbe[3] = {0x20, 0xC0, 0x60};
constexpr int kProbeX = 64, kProbeY = 52 + 64;
constexpr int kBandTop = 52, kBandHeight = 446;

bool InProbeBlock(int x, int y) {
    return x >= 32 && x < 96 && y >= 32 && y < 96;
}

bool ShowsProbe(uint32_t rgb) {
    // JPEG moves a colour a little.
    const int c[3] = {int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF,
                      int(rgb) & 0xFF};
    for (int i = 0; i < 3; ++i)
        if (std::abs(c[i] - kProbe[i]) > 24)
            return false;
    return true;
}

// ---- The pipeline's steps ---------------------------------------------------

size_t WriteToFile(char *data, size_t size, size_t count, void *file) {
    return fwrite(data, size, count, static_cast<FILE *>(file));
}

struct Map {
    std::unique_ptr<uint32_t[]> pixels; // x8r8g8b8
    int w = 0, h = 0;
};

// libcurl writes the file; it is read back in one allocation and decoded by
// its own library. False on any failure.
bool DownloadAndDecode(const std::string &url, const std::string &dir,
                       Map *map) {
    const std::string path = dir + "/pipeline.img";
    unlink(path.c_str());
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (fclose(file) != 0 || rc != CURLE_OK)
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 8)
        return false;
    const size_t size = static_cast<size_t>(st.st_size);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    for (size_t got = 0; got < size;) {
        const ssize_t n = read(fd, bytes.get() + got, size - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    close(fd);
    const uint8_t *b = bytes.get();
    if (b[0] == 0x89 && b[1] == 'P') {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, b, size))
            return false;
        image.format = PNG_FORMAT_BGRA;
        map->w = static_cast<int>(image.width);
        map->h = static_cast<int>(image.height);
        map->pixels.reset(new uint32_t[size_t(map->w) * map->h]);
        return png_image_finish_read(&image, nullptr, map->pixels.get(), 0,
                                     nullptr) != 0;
    }
    if (b[0] == 0xFF && b[1] == 0xD8) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr jerr{};
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, b, static_cast<unsigned long>(size));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&cinfo);
        map->w = static_cast<int>(cinfo.output_width);
        map->h = static_cast<int>(cinfo.output_height);
        map->pixels.reset(new uint32_t[size_t(map->w) * map->h]);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = reinterpret_cast<JSAMPROW>(
                map->pixels.get() + size_t(cinfo.output_scanline) * map->w);
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    if (b[0] == 'G' && b[1] == 'I') {
        struct Source {
            const uint8_t *p;
            size_t left;
        } src{b, size};
        int error = 0;
        GifFileType *gif = DGifOpen(
            &src,
            [](GifFileType *g, GifByteType *out, int n) {
                auto *s = static_cast<Source *>(g->UserData);
                const size_t take = std::min(s->left, size_t(n));
                std::memcpy(out, s->p, take);
                s->p += take;
                s->left -= take;
                return static_cast<int>(take);
            },
            &error);
        if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
            DGifCloseFile(gif, &error);
            return false;
        }
        const SavedImage &frame = gif->SavedImages[0];
        const ColorMapObject *cmap = frame.ImageDesc.ColorMap
                                         ? frame.ImageDesc.ColorMap
                                         : gif->SColorMap;
        map->w = gif->SWidth;
        map->h = gif->SHeight;
        map->pixels.reset(new uint32_t[size_t(map->w) * map->h]);
        uint32_t palette[256] = {};
        for (int i = 0; cmap && i < cmap->ColorCount; ++i)
            palette[i] = uint32_t(cmap->Colors[i].Red) << 16 |
                         uint32_t(cmap->Colors[i].Green) << 8 |
                         cmap->Colors[i].Blue;
        const size_t n = size_t(map->w) * map->h;
        for (size_t i = 0; i < n; ++i)
            map->pixels[i] = palette[frame.RasterBits[i]];
        DGifCloseFile(gif, &error);
        return true;
    }
    return false;
}

// The copy kept for showing (1:1, as the program keeps its map at natural
// size), and the band of the screen drawn from it into `frame`.
std::unique_ptr<uint32_t[]> KeepAndDraw(const Map &map, uint32_t *frame,
                                        int frameStride) {
    std::unique_ptr<uint32_t[]> kept(new uint32_t[size_t(map.w) * map.h]);
    std::memcpy(kept.get(), map.pixels.get(), size_t(map.w) * map.h * 4);
    for (int y = 0; y < std::min(map.h, kBandHeight); ++y)
        std::memcpy(frame + size_t(y + kBandTop) * frameStride,
                    &kept[size_t(y) * map.w], size_t(std::min(map.w, 480)) * 4);
    return kept;
}

// ---- The headless sides, each in a process of its own ---------------------

std::string PeakKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::to_string(std::atol(line.c_str() + 6));
    return "0";
}

// The program: region 0, first area, the map button; prints the seconds
// from the press to the first frame after it.
int ProgramSide(const std::string &dir) {
    setenv("VELDRUN_PROGRAM_PATH", (dir + "/veldrun").c_str(), 1);
    hl::Install();
    double pressed = 0, shown = 0;
    bool map = false;
    hl::Then([] { hl::Tap(60, 92); }); // region 0: its areas
    hl::Then([&] {
        // A user's press comes long after the load that the first idle
        // started has ended, as the pipeline's curl_global_init is before
        // its clock starts.
        vd::inet::FinishPreload();
        pressed = Now();
        hl::Tap(300, 540); // region 0's map button
    });
    hl::Then([&] {
        shown = Now();
        map = g_screenState == SCREEN_MAP &&
              ShowsProbe(hl::Pixel(kProbeX, kProbeY));
        SendMessageW(FindWindowW(u"VELDRUN", nullptr), WM_COMMAND,
                     MAKEWPARAM(IDM_EXIT, 0), 0);
    });
    WCHAR cmd[1] = {0};
    // As the program's entry does: libcurl loads once the first frame is out.
    vd::AtFirstIdle(&vd::inet::PreloadCurl);
    WinMain(vd::res::ProgramInstance(), nullptr, cmd, SW_SHOW);
    vd::inet::FinishPreload();
    std::printf("%.9f %s\n", shown - pressed, PeakKb().c_str());
    return map && pressed > 0 && shown > pressed ? 0 : 1;
}

// The pipeline without a window: its frame is a copy in memory.
int PipelineSide(const std::string &url, const std::string &dir) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const double t0 = Now();
    Map map;
    if (!DownloadAndDecode(url, dir, &map))
        return 1;
    std::vector<uint32_t> frame(480 * 640, 0xFFFFFFu);
    auto kept = KeepAndDraw(map, frame.data(), 480);
    map.pixels.reset();
    benchmark::DoNotOptimize(frame.data());
    const double seconds = Now() - t0;
    if (!ShowsProbe(frame[size_t(kProbeY) * 480 + kProbeX]))
        return 1;
    std::printf("%.9f %s\n", seconds, PeakKb().c_str());
    return 0;
}

// The pipeline with one SDL window: shows a first frame, then waits for a
// byte on its standard input (the press) and shows the map in one present.
// It stays until its input ends.
int WindowPipelineSide(const std::string &url, const std::string &dir) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The window surface as a plain copy, as the program presents (no GL).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return 1;
    SDL_Window *w = SDL_CreateWindow("pipeline", SDL_WINDOWPOS_UNDEFINED,
                                     SDL_WINDOWPOS_UNDEFINED, 480, 640, 0);
    SDL_Surface *s = w ? SDL_GetWindowSurface(w) : nullptr;
    if (!s || s->format->BytesPerPixel != 4 || SDL_MUSTLOCK(s))
        return 1;
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0xFF, 0xFF, 0xFF));
    SDL_UpdateWindowSurface(w);
    char c = 0;
    for (;;) {
        SDL_PumpEvents();
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, 10) > 0)
            break;
    }
    if (read(0, &c, 1) != 1)
        return 1;
    Map map;
    if (!DownloadAndDecode(url, dir, &map))
        return 1;
    auto kept =
        KeepAndDraw(map, static_cast<uint32_t *>(s->pixels), s->pitch / 4);
    map.pixels.reset();
    SDL_UpdateWindowSurface(w);
    while (read(0, &c, 1) > 0) {
    }
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}

// ---- The bodies -------------------------------------------------------------

// w x h pixels of RGB, each from `rgb(x, y, out)`, the probe block over it.
template <class F> std::vector<uint8_t> Pixels(int w, int h, F &&rgb) {
    std::vector<uint8_t> out(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &out[(size_t(y) * w + x) * 3];
            if (InProbeBlock(x, y))
                std::memcpy(p, kProbe, 3);
            else
                rgb(x, y, p);
        }
    return out;
}

std::string EncodePng(int w, int h, const std::vector<uint8_t> &rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t n = 0;
    png_image_write_to_memory(&image, nullptr, &n, 0, rgb.data(), 0, nullptr);
    std::string out(n, '\0');
    png_image_write_to_memory(&image, out.data(), &n, 0, rgb.data(), 0,
                              nullptr);
    out.resize(n);
    return out;
}

// A radar map's look: a few flat colours in patches, speckled at their
// edges (`speckle` in 256ths), on a palette that holds the probe colour.
std::string EncodeGif(int w, int h, int speckle) {
    static const uint8_t kColours[16][3] = {
        {0xFF, 0xFF, 0xFF}, {0xC8, 0xC8, 0xC8},
        {0x99, 0xCC, 0xFF}, {0x33, 0x99, 0xFF},
        {0x00, 0x33, 0xFF}, {0x00, 0xFF, 0x00},
        {0xFF, 0xFF, 0x00}, {0xFF, 0x99, 0x00},
        {0xFF, 0x00, 0x00}, {0xCC, 0x00, 0xCC},
        {0x60, 0x60, 0x60}, {0x00, 0x00, 0x00},
        {0x99, 0x66, 0x33}, {0x66, 0x99, 0x33},
        {0x33, 0x66, 0x99}, {kProbe[0], kProbe[1], kProbe[2]}};
    GifColorType colours[16];
    for (int i = 0; i < 16; ++i)
        colours[i] =
            GifColorType{kColours[i][0], kColours[i][1], kColours[i][2]};
    std::vector<uint8_t> index(size_t(w) * h);
    uint32_t s = 99;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            int v = ((x / 37 + y / 23) * 7 + (x * y / 4096)) % 15;
            if (int(s >> 24) < speckle)
                v = int(s >> 8) % 15;
            index[size_t(y) * w + x] =
                static_cast<uint8_t>(InProbeBlock(x, y) ? 15 : v);
        }
    std::string out;
    int error = 0;
    GifFileType *gif = EGifOpen(
        &out,
        [](GifFileType *g, const GifByteType *data, int n) {
            static_cast<std::string *>(g->UserData)
                ->append(reinterpret_cast<const char *>(data), size_t(n));
            return n;
        },
        &error);
    ColorMapObject *cmap = GifMakeMapObject(16, colours);
    EGifPutScreenDesc(gif, w, h, 8, 0, cmap);
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    for (int y = 0; y < h; ++y)
        EGifPutLine(gif, &index[size_t(y) * w], w);
    GifFreeMapObject(cmap);
    EGifCloseFile(gif, &error);
    return out;
}

// Incompressible noise.
std::string NoisePng(int w, int h) {
    uint32_t s = 12345;
    return EncodePng(w, h, Pixels(w, h, [&](int, int, uint8_t *p) {
                         for (int i = 0; i < 3; ++i) {
                             s = s * 1664525u + 1013904223u;
                             p[i] = static_cast<uint8_t>(s >> 24);
                         }
                     }));
}

// A map of flat land and sea with some cells of noise.
std::string MapPng(int w, int h) {
    uint32_t s = 777;
    return EncodePng(w, h, Pixels(w, h, [&](int x, int y, uint8_t *p) {
                         s = s * 1664525u + 1013904223u;
                         const bool land = ((x / 40) ^ (y / 40)) & 1;
                         const bool rain = (x / 16 + y / 16) % 5 == 0;
                         p[0] = land ? 0xE0 : 0xB0;
                         p[1] = land ? 0xD8 : 0xC8;
                         p[2] = land ? 0xC0 : 0xF0;
                         if (rain)
                             p[2] = static_cast<uint8_t>(s >> 24);
                     }));
}

// Horizontal stripes: the decode and the copies dominate, not the bytes.
std::string StripesPng(int w, int h) {
    return EncodePng(w, h, Pixels(w, h, [](int, int y, uint8_t *p) {
                         p[0] = p[1] = p[2] = static_cast<uint8_t>(y / 8 * 37);
                     }));
}

// A photo's look: smooth shading with fine grain, written as the sample
// sites write their JPEG maps.
std::string PhotoJpeg(int w, int h, int quality) {
    uint32_t s = 4242;
    const std::vector<uint8_t> rgb =
        Pixels(w, h, [&](int x, int y, uint8_t *p) {
            const double fx = double(x) / w, fy = double(y) / h;
            for (int i = 0; i < 3; ++i) {
                s = s * 1664525u + 1013904223u;
                const double v =
                    128 +
                    90 * std::sin(6.0 * fx + 2.0 * i) * std::cos(5.0 * fy - i) +
                    double(int(s >> 27) - 16);
                p[i] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        });
    sites::Picture pic{w, h, std::vector<uint32_t>(size_t(w) * h)};
    for (size_t i = 0; i < pic.px.size(); ++i)
        pic.px[i] = uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 |
                    rgb[i * 3 + 2];
    return sites::EncodeJpeg(pic, quality);
}

// ---- The world
// ----------------------------------------------------------------

// Region 0's first area: the name its map is fetched by.
const char kMapPath[] = "/tohoku-zen.jpg";

struct World {
    vdtest::LoopbackServer server;
    vdbench::ScratchDir scratch{"veldrun-request"};
    const std::string &dir = scratch.dir;
    World() {
        std::ifstream shipped(VD_SOURCE_DIR "/settings/veldrun.ini",
                              std::ios::binary);
        std::ofstream ini(dir + "/veldrun.ini", std::ios::binary);
        ini << shipped.rdbuf() << "[URL]\r\nurl=" << server.Url("/") << "\r\n";
        // The legends, as an installed program directory holds them.
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(
                 VD_SOURCE_DIR "/view/legends", ec))
            if (e.path().extension() == ".gif")
                std::filesystem::copy_file(
                    e.path(), dir + "/" + e.path().filename().string(), ec);
    }
    std::string MapUrl() { return server.Url(kMapPath); }
};

World &TheWorld() {
    static World w;
    return w;
}

vdbench::Xvfb &TheX() {
    static vdbench::Xvfb x;
    return x;
}

// The program measured: this build's, or another build's named by
// VELDRUN_BENCH_PROGRAM (to compare two builds with one bench).
const char *ProgramExe() {
    const char *other = std::getenv("VELDRUN_BENCH_PROGRAM");
    return other && *other ? other : VD_PROGRAM_EXE;
}

// Waits for `seconds` past t0 while reading the server's events.
void SleepUntil(vdbench::Clock::time_point t0, double seconds) {
    TheX().Watch(t0, seconds, 480, 640, [](double) { return false; });
}

// Waits for a drawing that shows the map; the seconds from `t0` (0: none
// within 20 s).
double UntilMap(vdbench::Clock::time_point t0) {
    vdbench::Xvfb &x = TheX();
    double shown = 0;
    x.Watch(t0, 20, 480, 640, [&](double t) {
        if (!ShowsProbe(x.Pixel(kProbeX, kProbeY)))
            return false;
        shown = t;
        return true;
    });
    return shown;
}

// One start of the program on the real window: the seconds from the click
// to the map (0 on failure); its peak memory into *rss.
double ProgramOnWindow(double pressAfter, double *rss) {
    World &w = TheWorld();
    vdbench::Xvfb &x = TheX();
    x.Forget();
    std::vector<std::string> env = x.Env();
    env.push_back("VELDRUN_PROGRAM_PATH=" + w.dir + "/veldrun");
    env.push_back("VELDRUN_SESSION_DIR=" + w.dir + "/session");
    env.push_back("VELDRUN_SCALE=1");
    env.push_back("VELDRUN_BACKEND");
    const auto start = vdbench::Clock::now();
    pid_t pid = 0;
    if (!vdbench::Spawn(ProgramExe(), {}, env, &pid))
        return 0;
    double first = 0;
    x.Watch(start, 10, 480, 640, [&](double t) { return (first = t) > 0; });
    double shown = 0;
    if (first > 0) {
        SleepUntil(start, first + 0.2);
        x.Click(60, 92, 40, [] {}); // region 0: its areas
        SleepUntil(start, first + pressAfter - 0.04);
        vdbench::Clock::time_point pressed;
        x.Click(300, 540, 40, [&] { pressed = vdbench::Clock::now(); });
        shown = UntilMap(pressed);
    }
    *rss = vdbench::PeakMb(pid);
    vdbench::End(pid);
    return shown;
}

// One start of the pipeline with its window, the same way.
double PipelineOnWindow(double pressAfter, double *rss) {
    World &w = TheWorld();
    vdbench::Xvfb &x = TheX();
    x.Forget();
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0)
        return 0;
    static const std::string self =
        std::filesystem::read_symlink("/proc/self/exe");
    const auto start = vdbench::Clock::now();
    pid_t pid = 0;
    const bool spawned =
        vdbench::Spawn(self.c_str(), {"--window-pipeline", w.MapUrl(), w.dir},
                       x.Env(), &pid, go[0]);
    close(go[0]);
    double first = 0, shown = 0;
    if (spawned) {
        x.Watch(start, 10, 480, 640, [&](double t) { return (first = t) > 0; });
        if (first > 0) {
            SleepUntil(start, first + pressAfter);
            const auto pressed = vdbench::Clock::now();
            if (write(go[1], "g", 1) == 1)
                shown = UntilMap(pressed);
        }
        *rss = vdbench::PeakMb(pid);
    }
    close(go[1]);
    if (spawned)
        waitpid(pid, nullptr, 0);
    return shown;
}

// Runs this executable as one headless side; its printed seconds (0 on
// failure) and its peak memory in MB.
double RunSide(const std::vector<std::string> &args, double *rssMb) {
    std::vector<std::string> a = args;
    std::vector<char *> argv;
    static std::string self = std::filesystem::read_symlink("/proc/self/exe");
    argv.push_back(self.data());
    for (std::string &s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    pid_t pid = 0;
    const int rc =
        posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return 0;
    }
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    double seconds = 0, kb = 0;
    if (std::sscanf(text.c_str(), "%lf %lf", &seconds, &kb) != 2)
        return 0;
    *rssMb = kb / 1024.0;
    return seconds;
}

// ---- The benchmarks
// -----------------------------------------------------------

enum Body : int64_t {
    kMapGif,
    kMapPng,
    kMapJpeg,
    kNoise1MB,
    kNoise10MB,
    kPhoto1MP,
    kPhoto16MP,
    kMap16MP,
    kMap32MP,
};

std::string MakeBody(Body b) {
    switch (b) {
    case kMapGif:
        return EncodeGif(640, 640, 12);
    case kMapPng:
        return MapPng(640, 640);
    case kMapJpeg:
        return PhotoJpeg(640, 640, 85);
    case kNoise1MB:
        return NoisePng(578, 578);
    case kNoise10MB:
        return NoisePng(1826, 1826);
    case kPhoto1MP:
        return PhotoJpeg(1000, 1000, 90);
    case kPhoto16MP:
        return PhotoJpeg(4096, 4096, 90);
    case kMap16MP:
        return StripesPng(8192, 2048);
    case kMap32MP:
        return StripesPng(8192, 4096);
    }
    return {};
}

double MegaPixels(Body b) {
    switch (b) {
    case kMap16MP:
        return 8192.0 * 2048 / 1e6;
    case kMap32MP:
        return 8192.0 * 4096 / 1e6;
    default:
        return 0;
    }
}

// Alternated rounds of two sides, each returning its seconds and peak memory.
template <class Base, class Program>
void Alternate(benchmark::State &state, const std::string &body, Base &&base,
               Program &&program) {
    TheWorld().server.Route(kMapPath, vdtest::Response::Ok(body));
    std::vector<double> baseRss, programRss;
    vdbench::Rounds rounds;
    bool ok = true;
    for (auto _ : state) {
        double br = 0, pr = 0;
        rounds.RunTimed(
            [&] {
                const double s = base(&br);
                ok = ok && s > 0;
                return s;
            },
            [&] {
                const double s = program(&pr);
                ok = ok && s > 0;
                return s;
            });
        baseRss.push_back(br);
        programRss.push_back(pr);
    }
    if (!ok)
        state.SkipWithError("a round failed (no map shown)");
    rounds.Report(state, "x_pipeline", 1e3);
    state.counters["body_KB"] = static_cast<double>(body.size()) / 1e3;
    state.counters["rss_MB"] = vdbench::Median(programRss);
    state.counters["base_rss_MB"] = vdbench::Median(baseRss);
}

void OnWindow(benchmark::State &state, double pressAfter) {
    if (!TheX().ok()) {
        state.SkipWithError("no Xvfb with DAMAGE and XTEST");
        return;
    }
    const Body b = static_cast<Body>(state.range(0));
    Alternate(
        state, MakeBody(b),
        [&](double *rss) { return PipelineOnWindow(pressAfter, rss); },
        [&](double *rss) { return ProgramOnWindow(pressAfter, rss); });
    if (const double mp = MegaPixels(b);
        mp > 0 && state.counters.count("program_ms"))
        state.counters["ms_per_MP"] = state.counters["program_ms"] / mp;
}

void BM_PressToMapOnXvfb(benchmark::State &state) {
    OnWindow(state, 1.0);
}

void BM_LargeMapOnXvfb(benchmark::State &state) {
    OnWindow(state, 3.0);
}

void BM_PressToMapHeadless(benchmark::State &state) {
    World &w = TheWorld();
    Alternate(
        state, MakeBody(static_cast<Body>(state.range(0))),
        [&](double *rss) {
            return RunSide({"--pipeline", w.MapUrl(), w.dir}, rss);
        },
        [&](double *rss) {
            return RunSide({"--program", w.dir}, rss);
        });
}

void TypicalBodies(benchmark::internal::Benchmark *b) {
    b->ArgName("body");
    for (Body body : {kMapGif, kMapPng, kMapJpeg, kNoise1MB, kNoise10MB,
                      kPhoto1MP, kPhoto16MP})
        b->Arg(body);
}

// Bodies by number: 0 GIF map, 1 PNG map, 2 JPEG map, 3 1 MB, 4 10 MB,
// 5 1 MP photo, 6 16 MP photo, 7 16 MP map, 8 32 MP map.
BENCHMARK(BM_PressToMapOnXvfb)
    ->Apply(TypicalBodies)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LargeMapOnXvfb)
    ->ArgName("body")
    ->Arg(kMap16MP)
    ->Arg(kMap32MP)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PressToMapHeadless)
    ->Apply(TypicalBodies)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--program") == 0)
        return ProgramSide(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--pipeline") == 0)
        return PipelineSide(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--window-pipeline") == 0)
        return WindowPipelineSide(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
