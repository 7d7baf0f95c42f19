// The headless backend: a screen in memory, a virtual clock and injected
// input, for tests of the platform and of the real program.
#ifndef VELDRUN_HEADLESS_H
#define VELDRUN_HEADLESS_H

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "internal/backend.h"

namespace vd::headless {

// Installs the headless backend with a width × height screen and brings up
// the platform. Call once per process, before any window exists.
void Install(int width = 480, int height = 640);

// Queues a step of a script. Whenever the program's message loop would wait
// (nothing queued, nothing to paint, no timer due), the next step runs on
// the program's thread. With no step left the loop may only wait for other
// processes; a loop that would wait for nothing aborts the process with a
// message, so a test never hangs.
void Then(std::function<void()> step);
size_t PendingSteps();

// Queues a step for the time the program's thread is blocked in a network
// call: it runs each time the platform lets the backend read input during
// such a wait (about every 16 ms), until it returns true. Steps run in
// order; input they inject (Close) is seen as the desktop's during the wait.
void WhileBlocked(std::function<bool()> step);

// Input, delivered as the device's messages when the loop next runs.
void PenDown(int x, int y);
void PenMove(int x, int y);
void PenUp(int x, int y);
void Tap(int x, int y); // down and up at one point
void Key(unsigned vk, bool ctrl = false, bool shift = false);
void KeyDown(unsigned vk, bool ctrl = false, bool shift = false);
void KeyUp(unsigned vk);
void SoftKey(int key); // 1 = left, 2 = right
void Close();          // the desktop's close gesture
void Rotate(int width, int height);
// The mouse wheel at a screen point: `delta` in WHEEL_DELTA units (120 a
// notch), positive away from the user.
void Wheel(int x, int y, int delta);

// The virtual clock (ms). Advance moves it on; timers then fall due.
uint64_t Now();
void Advance(uint64_t ms);
// How often the platform asked to bring the program's window forward.
int RaiseCount();

// The screen as the user sees it (framebuffer with the overlay on top).
uint32_t Pixel(int x, int y); // 0x00RRGGBB
int ScreenWidth();
int ScreenHeight();
bool SavePng(const std::string &path);

} // namespace vd::headless

#endif
