// The desktop backend's pacing: at most one present a frame for the frames
// left to it, while a forced present is shown at once and holds nothing
// back. On SDL's offscreen video driver (no display): what a present
// shows is read back from the window surface.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include <vector>

#include "backend/sdl/sdl_backend.h"

namespace {

struct Frame {
    std::vector<uint32_t> pixels;
    explicit Frame(uint32_t colour) : pixels(480 * 640, colour) {}
    vd::Framebuffer fb() {
        return vd::Framebuffer{pixels.data(), 480, 640, 480};
    }
};

// The colour the window shows at its middle, 0xRRGGBB.
uint32_t Shown() {
    for (Uint32 id = 1; id < 16; ++id)
        if (SDL_Window *w = SDL_GetWindowFromID(id)) {
            SDL_Surface *s = SDL_GetWindowSurface(w);
            if (!s || s->format->BytesPerPixel != 4)
                return 0;
            const auto *row = static_cast<const uint8_t *>(s->pixels) +
                              size_t(s->h / 2) * size_t(s->pitch);
            return reinterpret_cast<const uint32_t *>(row)[s->w / 2] & 0xFFFFFF;
        }
    return 0;
}

TEST(SdlPacing, AForcedPresentIsShownAtOnceAndStartsNoSlot) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("VELDRUN_SCALE", "1", 1);
    // A plain software surface: no GL library is loaded for it.
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    std::unique_ptr<vd::Backend> backend = vd::CreateSdlBackend();
    if (!backend)
        GTEST_SKIP() << "no offscreen video driver in this SDL";
    Frame a(0x111111), b(0x222222), c(0x333333), d(0x444444), e(0x555555),
        f(0x666666);
    const auto withinSlot = [](uint64_t since) {
        return SDL_GetTicks64() - since < vd::SdlBackend::kFrameMs;
    };

    backend->Present(a.fb(), nullptr, false); // the first: at once
    ASSERT_EQ(Shown(), 0x111111u);
    SDL_Delay(vd::SdlBackend::kFrameMs + 4);
    const uint64_t slot = SDL_GetTicks64();
    backend->Present(b.fb(), nullptr, false); // its slot has come
    EXPECT_EQ(Shown(), 0x222222u);
    backend->Present(c.fb(), nullptr, false);
    if (withinSlot(slot)) {
        EXPECT_EQ(Shown(), 0x222222u) << "two paced presents in one frame";
    }

    SDL_Delay(vd::SdlBackend::kFrameMs + 4);
    backend->Present(d.fb(), nullptr, true);
    EXPECT_EQ(Shown(), 0x444444u) << "a forced present waited";
    // The last slot has run out, and the forced present started none.
    const uint64_t next = SDL_GetTicks64();
    backend->Present(e.fb(), nullptr, false);
    EXPECT_EQ(Shown(), 0x555555u) << "held back by a forced present";
    backend->Present(f.fb(), nullptr, false);
    if (withinSlot(next)) {
        EXPECT_EQ(Shown(), 0x555555u) << "a paced present started no slot";
    }
    // The frame held back is shown once its slot comes.
    const uint64_t until = SDL_GetTicks64() + 2 * vd::SdlBackend::kFrameMs;
    while (SDL_GetTicks64() < until) {
        std::vector<vd::InputEvent> events;
        backend->Wait(until, {}, events);
    }
    EXPECT_EQ(Shown(), 0x666666u);
}

} // namespace
