// A map image from a server on 127.0.0.1: the program's own download
// (DownloadImageFile: 127-byte reads, a progress text drawn after each, the
// file written at the end) against libcurl writing the same file directly,
// alternated round by round (x_libcurl: median ratio, with min and max).
// The bare pull reads without any drawing show how much of it the progress
// texts take. Sizes: 10 MB and 1 MB.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "fetch.h"
#include "headless/headless.h"
#include "loopback_server.h"
#include "rounds.h"
#include "scrape.h"

// The host's own fopen for the benchmark's files.
#undef fopen

namespace {

std::string ImageName(size_t bytes) {
    return "/big" + std::to_string(bytes) + ".gif";
}

struct World {
    vdtest::LoopbackServer server;
    std::string dir;
    HWND window = nullptr;
    HINTERNET internet = nullptr;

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
        for (size_t bytes : {size_t{10'000'000}, size_t{1'000'000}})
            server.Route(ImageName(bytes),
                         vdtest::Response::Ok(vdtest::PatternBytes(bytes)));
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

// libcurl downloading `bytes` into a file of its own, as fast as it goes.
class Libcurl {
  public:
    Libcurl(const World &w, size_t bytes)
        : bytes_(bytes), url_(w.server.Url(ImageName(bytes))),
          path_(w.dir + "/curl.gif"), curl_(curl_easy_init()) {
        curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl_, CURLOPT_PROXY, "");
        curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(curl_, CURLOPT_USERAGENT, "veldrun browser 1.0");
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, WriteToFile);
    }
    ~Libcurl() { curl_easy_cleanup(curl_); }
    Libcurl(const Libcurl &) = delete;
    Libcurl &operator=(const Libcurl &) = delete;

    bool Download() {
        unlink(path_.c_str());
        FILE *file = fopen(path_.c_str(), "wb");
        if (!file)
            return false;
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, file);
        const CURLcode rc = curl_easy_perform(curl_);
        fclose(file);
        return rc == CURLE_OK && std::filesystem::file_size(path_) == bytes_;
    }

  private:
    size_t bytes_;
    std::string url_, path_;
    CURL *curl_;
};

void BM_ProgramDownloadImageFile(benchmark::State &state) {
    World &w = TheWorld();
    const size_t bytes = static_cast<size_t>(state.range(0));
    Libcurl curl(w, bytes);
    const std::string path = w.dir + "/weather.gif";
    const std::string name = ImageName(bytes).substr(1);
    vdbench::Rounds rounds;
    bool ok = true;
    for (auto _ : state)
        rounds.Run([&] { ok = curl.Download() && ok; },
                   [&] {
                       WCHAR file[URL_CHARS] = {};
                       for (size_t i = 0; i < name.size(); ++i)
                           file[i] = static_cast<WCHAR>(name[i]);
                       ok = DownloadImageFile(w.window, w.internet, file) &&
                            std::filesystem::file_size(path) == bytes && ok;
                   });
    if (!ok)
        state.SkipWithError("a download failed");
    rounds.Report(state, "x_libcurl", 1e3);
}

// The same 127-byte reads into the same receive buffer and one write, with
// no status text: what the download costs without its progress line.
void BM_PullReadsWithoutDrawing(benchmark::State &state) {
    World &w = TheWorld();
    const size_t bytes = static_cast<size_t>(state.range(0));
    Libcurl curl(w, bytes);
    const std::string path = w.dir + "/pull.gif";
    const std::string urlText = w.server.Url(ImageName(bytes));
    const std::u16string url(urlText.begin(), urlText.end());
    vdbench::Rounds rounds;
    bool ok = true;
    for (auto _ : state)
        rounds.Run(
            [&] { ok = curl.Download() && ok; },
            [&] {
                HINTERNET request =
                    InternetOpenUrlW(w.internet, url.c_str(), nullptr, 0,
                                     INTERNET_FLAG_RELOAD, 0);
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
                if (file) {
                    fwrite(image.bytes, image.total, 1, file);
                    fclose(file);
                }
                ok = file && image.total == bytes && ok;
                FreeReceiveBuffer(&image);
            });
    if (!ok)
        state.SkipWithError("a download failed");
    rounds.Report(state, "x_libcurl", 1e3);
}

// About twenty rounds of the large download by default.
BENCHMARK(BM_ProgramDownloadImageFile)
    ->Arg(10'000'000)
    ->Arg(1'000'000)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PullReadsWithoutDrawing)
    ->Arg(10'000'000)
    ->Arg(1'000'000)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
