// The user's wait for a map: a fresh process per round, timed from the
// product button's press to the map's first frame. The program side is the
// real program (WinMain) on the headless backend, region 0's first area,
// its map served as a PNG by a server on 127.0.0.1 in this process; the
// first frame is the frame the loop presents once the map is shown (the
// next idle moment after the press). The baseline is a minimal pipeline
// with the libraries directly: libcurl writes the file, it is read back in
// one allocation and decoded with libpng, copied 1:1 into a second buffer
// (natural size) or scaled to the screen's width with pixman (fitted) where
// the program keeps its scaled copy, and one 480 x 446 frame is copied out.
// Both are started the same way and time themselves (the start-up is not
// in the figure, nor is libcurl's start: the program loads it once its
// first frame is out, as its entry does, and the pipeline initialises it
// before its clock starts); rounds alternate (x_pipeline: median ratio, min,
// max). rss_MB / base_rss_MB: the median peak memory of each side's process.
//
// Bodies: 1 MB, 10 MB and just under 16 MiB of noise (an incompressible PNG:
// the transfer dominates), and 1 MP and 32 MP maps (a plain PNG of stripes: the
// decode and the copies dominate), at natural size and fitted.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <pixman.h>
#include <png.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "globals.h"
#include "headless/headless.h"
#include "internal/backend.h"
#include "internal/inet_bridge.h"
#include "internal/resources.h"
#include "loopback_server.h"
#include "resource.h"
#include "rounds.h"

#undef fopen

extern char **environ;

namespace {

namespace hl = vd::headless;

double Now() {
    return std::chrono::duration<double>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- The two sides, each in a process of its own ----------------------------

// The process's peak resident memory in kB (VmHWM: its own image's, unlike
// the rusage of a spawned child, which also counts the parent's).
std::string PeakKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::to_string(std::atol(line.c_str() + 6));
    return "0";
}

// The program: region 0, first area, the map button; prints the seconds
// from the press to the first frame after it.
int ProgramSide(const std::string &dir, bool fit) {
    setenv("VELDRUN_PROGRAM_PATH", (dir + "/veldrun").c_str(), 1);
    hl::Install();
    double pressed = 0, shown = 0;
    bool map = false;
    hl::Then([] { hl::Tap(60, 92); }); // region 0: its areas
    hl::Then([&] {
        g_zoomFit = fit ? 1 : 0;
        // A user's press comes long after the load that the first idle
        // started has ended, as the pipeline's curl_global_init is before
        // its clock starts.
        vd::inet::FinishPreload();
        pressed = Now();
        hl::Tap(300, 540); // region 0's map button
    });
    hl::Then([&] {
        shown = Now();
        map = g_screenState == SCREEN_MAP; // not an error's message box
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

size_t WriteToFile(char *data, size_t size, size_t count, void *file) {
    return fwrite(data, size, count, static_cast<FILE *>(file));
}

// The pipeline: the same steps with the libraries directly.
int PipelineSide(const std::string &url, const std::string &dir, bool fit) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const double t0 = Now();
    const std::string path = dir + "/pipeline.png";
    unlink(path.c_str());
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return 1;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (fclose(file) != 0 || rc != CURLE_OK)
        return 1;
    // Read back in one allocation.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0)
        return 1;
    const size_t size = static_cast<size_t>(st.st_size);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    for (size_t got = 0; got < size;) {
        const ssize_t n = read(fd, bytes.get() + got, size - got);
        if (n <= 0)
            return 1;
        got += static_cast<size_t>(n);
    }
    close(fd);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.get(), size))
        return 1;
    image.format = PNG_FORMAT_BGRA;
    const int w = static_cast<int>(image.width);
    const int h = static_cast<int>(image.height);
    std::unique_ptr<uint32_t[]> map(new uint32_t[size_t(w) * h]);
    if (!png_image_finish_read(&image, nullptr, map.get(), 0, nullptr))
        return 1;
    bytes.reset();
    // The copy kept for showing: 1:1, or scaled to the width.
    const int sw = fit ? 480 : w;
    const int sh = fit ? static_cast<int>(int64_t{h} * 480 / w) : h;
    std::unique_ptr<uint32_t[]> kept(new uint32_t[size_t(sw) * sh]);
    if (!fit) {
        std::memcpy(kept.get(), map.get(), size_t(w) * h * 4);
    } else {
        pixman_image_t *src =
            pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, map.get(), w * 4);
        pixman_image_t *dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, sw, sh,
                                                       kept.get(), sw * 4);
        pixman_transform_t t;
        pixman_transform_init_scale(&t, pixman_double_to_fixed(double(w) / sw),
                                    pixman_double_to_fixed(double(h) / sh));
        pixman_image_set_transform(src, &t);
        pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0,
                                 0, 0, sw, sh);
        pixman_image_unref(src);
        pixman_image_unref(dst);
    }
    // One frame of the map band.
    std::vector<uint32_t> frame(480 * 640, 0xFFFFFFu);
    for (int y = 0; y < std::min(sh, 446); ++y)
        std::memcpy(&frame[size_t(y + 52) * 480], &kept[size_t(y) * sw],
                    size_t(std::min(sw, 480)) * 4);
    benchmark::DoNotOptimize(frame.data());
    std::printf("%.9f %s\n", Now() - t0, PeakKb().c_str());
    return 0;
}

// ---- The bodies
// ---------------------------------------------------------------

// A PNG of w x h: noise (incompressible) or horizontal stripes.
std::string Png(int w, int h, bool noise) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    uint32_t s = 12345;
    for (size_t i = 0; i < rgb.size(); ++i) {
        if (noise) {
            s = s * 1664525u + 1013904223u;
            rgb[i] = static_cast<uint8_t>(s >> 24);
        } else {
            rgb[i] = static_cast<uint8_t>((i / (size_t(w) * 3 * 8)) * 37);
        }
    }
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

struct World {
    vdtest::LoopbackServer server;
    vdbench::ScratchDir scratch{"veldrun-request"};
    const std::string &dir = scratch.dir;
    World() {
        std::ifstream shipped(VD_SOURCE_DIR "/settings/veldrun.ini",
                              std::ios::binary);
        std::ofstream ini(dir + "/veldrun.ini", std::ios::binary);
        ini << shipped.rdbuf() << "[URL]\r\nurl=" << server.Url("/") << "\r\n";
    }
};

World &TheWorld() {
    static World w;
    return w;
}

// Runs this executable as one side; its printed seconds (0 on failure) and
// its peak memory in MB.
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

// args: width, height, noise, fit.
void BM_PressToFirstFrame(benchmark::State &state) {
    World &w = TheWorld();
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool noise = state.range(2) != 0, fit = state.range(3) != 0;
    const std::string body = Png(width, height, noise);
    // Region 0's first area.
    w.server.Route("/tohoku-zen.jpg", vdtest::Response::Ok(body));
    const std::string fitArg = fit ? "1" : "0";
    std::vector<double> baseRss, programRss;
    vdbench::Rounds rounds;
    bool ok = true;
    for (auto _ : state) {
        double b = 0, p = 0, br = 0, pr = 0;
        rounds.RunTimed(
            [&] {
                return b = RunSide({"--pipeline",
                                    w.server.Url("/tohoku-zen.jpg"), w.dir,
                                    fitArg},
                                   &br);
            },
            [&] {
                return p = RunSide({"--program", w.dir, fitArg}, &pr);
            });
        ok = ok && b > 0 && p > 0;
        baseRss.push_back(br);
        programRss.push_back(pr);
    }
    if (!ok)
        state.SkipWithError("a round failed");
    rounds.Report(state, "x_pipeline", 1e3);
    state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
    state.counters["rss_MB"] = vdbench::Median(programRss);
    state.counters["base_rss_MB"] = vdbench::Median(baseRss);
}

// At least 15 rounds each.
BENCHMARK(BM_PressToFirstFrame)
    ->ArgNames({"w", "h", "noise", "fit"})
    ->Args({578, 578, 1, 0})   // a 1 MB body
    ->Args({1826, 1826, 1, 0}) // a 10 MB body
    ->Args({2362, 2362, 1, 0}) // just under 16 MiB (the body cap): peak memory
    ->Args({1000, 1000, 0, 0}) // a 1 MP map, natural size
    ->Args({1000, 1000, 0, 1}) //   fitted
    ->Args({8192, 4096, 0, 0}) // a 32 MP map, natural size
    ->Args({8192, 4096, 0, 1}) //   fitted
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--program") == 0)
        return ProgramSide(argv[2], std::strcmp(argv[3], "1") == 0);
    if (argc == 5 && std::strcmp(argv[1], "--pipeline") == 0)
        return PipelineSide(argv[2], argv[3], std::strcmp(argv[4], "1") == 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
