// Wakes SDL's event wait for the program's own descriptors. SDL waits on the
// display connection only; a small thread polls the descriptors the loop
// also watches and, once one is readable, pushes one event into SDL's queue,
// which ends SDL_WaitEvent(Timeout) on every video driver. The loop then
// sleeps in one call until input, a descriptor or its next timer.
#ifndef VELDRUN_SDL_WAIT_H
#define VELDRUN_SDL_WAIT_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vd {

class SdlWaker {
  public:
    // Needs SDL's event subsystem; the thread starts on the first Arm.
    SdlWaker();
    ~SdlWaker();
    SdlWaker(const SdlWaker &) = delete;
    SdlWaker &operator=(const SdlWaker &) = delete;

    // Watches `fds` (for reading) until one is readable, hung up or closed,
    // then pushes one wake-up event and watches nothing until armed again:
    // a descriptor that stays readable until the loop reads it costs one
    // event, not a spin. Arming again with the same descriptors while they
    // are watched costs nothing. False when the descriptors cannot be
    // watched (no pipe to stop the thread with, no thread): the caller
    // polls them.
    bool Arm(const std::vector<int> &fds);
    // The type of the events Arm's watch pushes (to be dropped when read).
    uint32_t EventType() const { return eventType_; }

  private:
    void Run();

    uint32_t eventType_;
    int pipe_[2] = {-1, -1}; // interrupts the thread's poll
    std::mutex mutex_;
    std::condition_variable armedChanged_;
    std::vector<int> fds_;
    bool armed_ = false;
    bool stop_ = false;
    bool noThread_ = false;   // the thread could not be made
    uint64_t generation_ = 0; // counts Arm calls that changed the watch
    std::thread thread_;
};

} // namespace vd

#endif
