// The map view's two costs against their floors, each alternated with its
// baseline round by round (median ratio, with min and max): PaintMapView
// (back buffer, white fill, map, caption, legend, copy out) for a 480 x 588
// view against one plain copy of that frame (x_copy), and BuildScaledMap
// fitting 1000 x 1000 and 600 x 450 maps to the width against pixman's own
// bilinear scale of the same images (x_pixman).
#include <benchmark/benchmark.h>

#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "globals.h"
#include "headless/headless.h"
#include "internal/gdi_bridge.h"
#include "rounds.h"
#include "view.h"

namespace {

namespace hl = vd::headless;

constexpr int kViewWidth = 480;
constexpr int kViewBottom = 588;

// A map with detail everywhere, so that no step meets a flat colour.
std::vector<uint32_t> MapPixels(int w, int h) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[size_t(y) * w + x] = 0xFF000000u | uint32_t(x * 7 & 255) << 16 |
                                    uint32_t(y * 5 & 255) << 8 |
                                    uint32_t((x ^ y) & 255);
    return px;
}

struct World {
    HWND window = nullptr;

    World() {
        hl::Install();
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"VIEWBENCH";
        RegisterClassW(&wc);
        window = CreateWindowExW(
            0, u"VIEWBENCH", u"bench", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        // The map screen's geometry with the menu bar shown.
        g_viewRect = RECT{0, 52, kViewWidth, kViewBottom};
        g_mapAreaHeight = kViewBottom - 52 - 90;
    }
};

World &TheWorld() {
    static World w;
    return w;
}

// Gives the program a decoded map of w x h, as LoadMapImage would.
void SetMap(int w, int h, int zoomFit) {
    World &world = TheWorld();
    ReleaseMapImage();
    ReleaseScaledMap();
    std::vector<uint32_t> px = MapPixels(w, h);
    g_mapBitmap = vd::gdi::CreateBitmapFromPixels(w, h, px.data(), w);
    GetObjectW(g_mapBitmap, sizeof(BITMAP), &g_mapInfo);
    g_zoomFit = zoomFit;
    ComputeDisplaySize();
    BuildScaledMap(world.window);
}

void SetLegend(int w, int h) {
    ReleaseLegend();
    std::vector<uint32_t> px(size_t(w) * h, 0xFFC00096u);
    g_legendBitmap = vd::gdi::CreateBitmapFromPixels(w, h, px.data(), w);
    GetObjectW(g_legendBitmap, sizeof(BITMAP), &g_legendInfo);
    g_legendDC = CreateCompatibleDC(nullptr);
    g_legendOldBitmap = SelectObject(g_legendDC, g_legendBitmap);
}

// ---- The program against its floor, round by round -------------------------

// PaintMapView against one plain copy of its frame.
void BM_PaintMapView(benchmark::State &state) {
    World &world = TheWorld();
    SetMap(480, 640, 0);
    SetLegend(100, 200);
    g_legendOffset = 0;
    g_screenState = SCREEN_MAP;
    lstrcpyW(g_areaName, u"関東一円");
    lstrcpyW(g_timeText, u"2026/07/01 12:00");
    g_panX = 0;
    g_panY = -40;
    const size_t bytes = size_t(kViewWidth) * kViewBottom * 4;
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    vdbench::Rounds rounds;
    for (auto _ : state)
        rounds.Run(
            [&] {
                std::memcpy(to.data(), from.data(), bytes);
                benchmark::DoNotOptimize(to.data());
                benchmark::ClobberMemory();
            },
            [&] { PaintMapView(world.window); });
    rounds.Report(state, "x_copy", 1e6);
    g_screenState = SCREEN_REGIONS;
}

// BuildScaledMap fitting a w x h map to the view's width against pixman's
// bilinear scale of the same image into a destination made once.
void BM_BuildScaledMapFit(benchmark::State &state) {
    World &world = TheWorld();
    const int w = int(state.range(0)), h = int(state.range(1));
    SetMap(w, h, 1);
    const int dw = kViewWidth;
    const int dh = int(float(h) / (float(w) / float(dw)));
    std::vector<uint32_t> src = MapPixels(w, h);
    std::vector<uint32_t> dst(size_t(dw) * dh);
    pixman_image_t *s =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, src.data(), w * 4);
    pixman_image_t *d =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, dw, dh, dst.data(), dw * 4);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(double(w) / dw),
                                pixman_double_to_fixed(double(h) / dh));
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
    vdbench::Rounds rounds;
    for (auto _ : state)
        rounds.Run(
            [&] {
                pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0,
                                         0, 0, 0, dw, dh);
                benchmark::DoNotOptimize(dst.data());
            },
            [&] { BuildScaledMap(world.window); });
    pixman_image_unref(s);
    pixman_image_unref(d);
    rounds.Report(state, "x_pixman", 1e6);
}

BENCHMARK(BM_PaintMapView)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BuildScaledMapFit)
    ->Args({1000, 1000})
    ->Args({600, 450})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
