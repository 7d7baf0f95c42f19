// Peak memory while the program shows a large map at its natural size: run
// under `/usr/bin/time -v` and read "Maximum resident set size".
//   map_memory --write FILE.gif   writes an 8192 x 4096 GIF (once, apart)
//   map_memory FILE.gif           loads it as the program does (LoadMapImage:
//                                 decode, natural size, the scaled copy) and
//                                 paints the map view once
// The map and its scaled copy are 128 MiB each; everything else should stay
// within a few tens of MB.
#include <gif_lib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "globals.h"
#include "headless/headless.h"
#include "view.h"

namespace {

constexpr int kWidth = 8192, kHeight = 4096;

int WriteGif(const char *path) {
    int error = 0;
    GifFileType *gif = EGifOpenFileName(path, false, &error);
    if (!gif)
        return 1;
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = GifColorType{GifByteType(i), GifByteType(255 - i),
                                  GifByteType(i * 7)};
    ColorMapObject *map = GifMakeMapObject(256, colours);
    EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr);
    std::vector<GifPixelType> line(kWidth);
    for (int y = 0; y < kHeight; ++y) {
        // Bands with detail, as radar echoes over a map.
        for (int x = 0; x < kWidth; ++x)
            line[size_t(x)] =
                GifPixelType(((x / 64) + (y / 64)) % 16 * 16 + ((x ^ y) & 7));
        EGifPutLine(gif, line.data(), kWidth);
    }
    const int ok = EGifCloseFile(gif, &error) == GIF_OK;
    GifFreeMapObject(map);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0)
        return WriteGif(argv[2]);
    if (argc != 2)
        return 2;
    // LoadMapImage deletes the file it showed: it reads a copy.
    const std::string copy = std::string(argv[1]) + ".shown.gif";
    if (std::system(
            ("cp '" + std::string(argv[1]) + "' '" + copy + "'").c_str()) != 0)
        return 1;
    vd::headless::Install();
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"MAPMEMORY";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, u"MAPMEMORY", u"map", WS_VISIBLE, 0, 52,
                                  480, 536, nullptr, nullptr, nullptr, nullptr);
    g_viewRect = RECT{0, 52, 480, 588};
    g_mapAreaHeight = 588 - 52 - 90;
    g_zoomFit = 0;
    g_screenState = SCREEN_MAP;
    std::u16string device;
    for (char c : copy)
        device +=
            c == '/' ? u'\\' : static_cast<char16_t>(static_cast<uint8_t>(c));
    LoadMapImage(window, device.c_str());
    if (g_mapInfo.bmWidth != kWidth || g_mapInfo.bmHeight != kHeight) {
        std::fprintf(stderr, "map_memory: the map did not load\n");
        return 1;
    }
    PaintMapView(window);
    ReleaseScaledMap();
    ReleaseMapImage();
    return 0;
}
