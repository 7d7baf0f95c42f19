// The device screen shown in a desktop window through SDL2. Only this room
// sees SDL's headers; the declarations here name SDL's types without them.
#ifndef VELDRUN_SDL_BACKEND_H
#define VELDRUN_SDL_BACKEND_H

#include <cstdint>
#include <memory>
#include <vector>

#include "internal/backend.h"

struct SDL_Window;
struct SDL_Surface;

namespace vd {

class SdlWaker;

class SdlBackend : public Backend {
  public:
    // Takes over an initialised SDL video subsystem and its window, which
    // shows the screen at `scale` (whole device pixels per screen pixel),
    // turned to landscape when `landscape`.
    SdlBackend(SDL_Window *window, int scale, bool landscape = false);
    ~SdlBackend() override;
    SdlBackend(const SdlBackend &) = delete;
    SdlBackend &operator=(const SdlBackend &) = delete;

    const char *Name() const override { return "sdl"; }
    uint64_t NowMs() override;
    void Wait(uint64_t deadline, const std::vector<int> &fds,
              std::vector<InputEvent> &out) override;
    void Poll(std::vector<InputEvent> &out) override;
    void Present(const Framebuffer &fb, const Overlay *overlay,
                 bool force) override;
    void Raise() override;
    int InitialWidth() const override { return screenWidth_; }
    int InitialHeight() const override { return screenHeight_; }

    // The desktop window's title (UTF-8).
    void SetTitle(const char *utf8);

    static constexpr int kPortraitWidth = 480;
    static constexpr int kPortraitHeight = 640;
    // At most one present per frame of about 60 Hz.
    static constexpr uint64_t kFrameMs = 16;
    // The largest scale asked for or chosen.
    static constexpr int kMaxScale = 8;

  private:
    // Reads the desktop's queued events into `out` without blocking.
    void Drain(std::vector<InputEvent> &out);
    void Translate(const void *sdlEvent, std::vector<InputEvent> &out);
    void ScreenChanged(int clientWidth, int clientHeight,
                       std::vector<InputEvent> &out);
    void PresentIfDue();
    void RecommitAfterConfigure();
    void Show();
    void MapToScreen(int wx, int wy, int *sx, int *sy) const;

    SDL_Window *window_;
    // The scale the user or the desktop asked for; each orientation shows
    // at the largest scale up to it that fits the usable display area.
    int scale_ = 1;
    // The size announced to the platform (the device's orientation).
    int screenWidth_ = kPortraitWidth;
    int screenHeight_ = kPortraitHeight;

    // The latest frame handed to Present: valid until a Resize is delivered.
    Framebuffer fb_;
    bool haveFrame_ = false;
    // The overlay is copied: its pixels need not outlive the Present call.
    std::vector<uint32_t> overlayPixels_;
    Overlay overlay_;
    // A frame waits to be shown (throttled, or the desktop lost the pixels).
    bool dirty_ = false;
    bool shownOnce_ = false;
    uint64_t lastShowMs_ = 0; // the last paced show: its slot's start

    // The overlay's square composed over the frame, when there is one.
    std::vector<uint32_t> composed_;
    // SDL's view of the pixels last blitted from (re-made when they move).
    SDL_Surface *source_ = nullptr;
    const uint32_t *sourcePixels_ = nullptr;
    int sourceWidth_ = 0, sourceHeight_ = 0, sourceStride_ = 0;

    bool penDown_ = false;
    int penX_ = 0, penY_ = 0;

    // On SDL's Wayland driver.
    bool wayland_ = false;

    // Ends SDL's wait when one of the program's descriptors is readable.
    std::unique_ptr<SdlWaker> waker_;
};

// The SDL backend with its desktop window, or nullptr when SDL cannot bring
// up video (no display).
std::unique_ptr<Backend> CreateSdlBackend();

// A scale as the user writes it: a whole number from 1 to kMaxScale in
// decimal, else 0.
int ParseScale(const char *text);

// The scale the desktop window starts with, before the display's limit:
// VELDRUN_SCALE when it is a whole number from 1 to kMaxScale (the
// launcher's --scale sets it), else the desktop's own scale (GDK_SCALE, then
// QT_SCALE_FACTOR, rounded to the nearest whole number), else the display's
// DPI (`dpi`, 0 when unknown) in steps of 96 dpi: 2 from 144 dpi on.
// `from`, when given, is set to what the scale was taken from, in words.
int RequestedScale(const char *veldrunScale, const char *gdkScale,
                   const char *qtScaleFactor, float dpi,
                   const char **from = nullptr);

// How the screen starts: its scale, and whether turned to landscape.
struct StartLayout {
    int scale;
    bool landscape;
};

// The largest whole scale up to `wanted` at which the portrait or the
// landscape screen fits an area of areaW × areaH, portrait when both do.
// An area that holds neither at scale 1 gets portrait at 1; an unknown
// area (0) gets portrait at `wanted`.
StartLayout ChooseStartLayout(int wanted, int areaW, int areaH);

// The largest scale up to `wanted` at which a w × h screen fits an area of
// areaW × areaH, at least 1.
int FittingScale(int wanted, int w, int h, int areaW, int areaH);

} // namespace vd

#endif
