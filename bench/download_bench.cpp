// A 10 MB map image from a server on 127.0.0.1: the program's own download
// (DownloadImageFile: 127-byte reads, a progress text drawn after each, the
// file written at the end) against libcurl writing the same file directly,
// both in this one run. The program's time is reported as a ratio to
// libcurl's ("x_libcurl"); the bare pull reads without any drawing show how
// much of it the progress texts take.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fetch.h"
#include "headless/headless.h"
#include "loopback_server.h"
#include "scrape.h"

// The host's own fopen for the benchmark's files.
#undef fopen

namespace {

constexpr size_t kImageBytes = 10 * 1000 * 1000;

using Clock = std::chrono::steady_clock;

struct World {
    vdtest::LoopbackServer server;
    std::string dir;
    HWND window = nullptr;
    HINTERNET internet = nullptr;
    double libcurlSeconds = 0; // one download, as measured first

    World() {
        char tmpl[] = "/tmp/veldrun-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("VELDRUN_PROGRAM_PATH", (dir + "/veldrun").c_str(), 1);
        vd::headless::Install();
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"BENCH";
        RegisterClassW(&wc);
        window = CreateWindowExW(0, u"BENCH", u"bench", WS_VISIBLE, 0, 52, 480,
                                 536, nullptr, nullptr, nullptr, nullptr);
        // The status line where the program draws it, above the buttons.
        g_viewRect = RECT{0, 52, 480, 588};
        server.Route("/big.gif",
                     vdtest::Response::Ok(vdtest::PatternBytes(kImageBytes)));
        const std::string base = server.Url("/");
        std::u16string wide(base.begin(), base.end());
        lstrcpyW(g_baseUrl, wide.c_str());
        internet =
            InternetOpenW(u"veldrun browser 1.0", INTERNET_OPEN_TYPE_DIRECT,
                          nullptr, nullptr, 0);
    }
    ~World() {
        InternetCloseHandle(internet);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

World &TheWorld() {
    static World w;
    return w;
}

size_t WriteToFile(char *data, size_t size, size_t count, void *file) {
    return fwrite(data, size, count, static_cast<FILE *>(file));
}

void BM_LibcurlWritesTheFile(benchmark::State &state) {
    World &w = TheWorld();
    const std::string url = w.server.Url("/big.gif");
    const std::string path = w.dir + "/curl.gif";
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "veldrun browser 1.0");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        unlink(path.c_str());
        FILE *file = fopen(path.c_str(), "wb");
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
        const CURLcode rc = curl_easy_perform(curl);
        fclose(file);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        if (rc != CURLE_OK || std::filesystem::file_size(path) != kImageBytes)
            state.SkipWithError("libcurl download failed");
    }
    curl_easy_cleanup(curl);
    w.libcurlSeconds = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kImageBytes));
}

void ReportRatio(benchmark::State &state, double total) {
    const World &w = TheWorld();
    const double each = total / static_cast<double>(state.iterations());
    if (w.libcurlSeconds > 0)
        state.counters["x_libcurl"] = each / w.libcurlSeconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kImageBytes));
}

void BM_ProgramDownloadImageFile(benchmark::State &state) {
    World &w = TheWorld();
    const std::string path = w.dir + "/weather.gif";
    double total = 0;
    for (auto _ : state) {
        WCHAR name[URL_CHARS] = u"big.gif";
        const auto start = Clock::now();
        const int ok = DownloadImageFile(w.window, w.internet, name);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok || std::filesystem::file_size(path) != kImageBytes)
            state.SkipWithError("program download failed");
    }
    ReportRatio(state, total);
}

// The same 127-byte reads into the same receive buffer and one write, with
// no status text: what the download costs without its progress line.
void BM_PullReadsWithoutDrawing(benchmark::State &state) {
    World &w = TheWorld();
    const std::string path = w.dir + "/pull.gif";
    const std::string urlText = w.server.Url("/big.gif");
    const std::u16string url(urlText.begin(), urlText.end());
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        HINTERNET request = InternetOpenUrlW(w.internet, url.c_str(), nullptr,
                                             0, INTERNET_FLAG_RELOAD, 0);
        RECEIVEBUFFER image;
        StartReceiveBuffer(&image);
        char chunk[CHUNK_SIZE];
        DWORD got = 0;
        while (request &&
               InternetReadFile(request, chunk, CHUNK_SIZE - 1, &got) &&
               got > 0)
            AppendReceived(&image, chunk, got);
        InternetCloseHandle(request);
        unlink(path.c_str());
        FILE *file = fopen(path.c_str(), "wb");
        fwrite(image.bytes, image.total, 1, file);
        fclose(file);
        const DWORD received = image.total;
        FreeReceiveBuffer(&image);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        if (received != kImageBytes)
            state.SkipWithError("pull reads failed");
    }
    ReportRatio(state, total);
}

// libcurl first: the others divide by its time.
BENCHMARK(BM_LibcurlWritesTheFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ProgramDownloadImageFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PullReadsWithoutDrawing)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
