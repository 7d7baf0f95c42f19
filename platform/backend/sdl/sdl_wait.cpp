#include "sdl_wait.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace vd {

SdlWaker::SdlWaker() {
    const Uint32 type = SDL_RegisterEvents(1);
    eventType_ = type == static_cast<Uint32>(-1) ? Uint32{SDL_USEREVENT} : type;
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        pipe_[0] = pipe_[1] = -1;
}

SdlWaker::~SdlWaker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // The thread may be idle or blocked in poll, so both are signalled; the join comes before the
    // pipe closes because Run still uses it.
    armedChanged_.notify_one();
    if (pipe_[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] ssize_t n = write(pipe_[1], &c, 1);
    }
    if (thread_.joinable())
        thread_.join();
    for (int fd : pipe_)
        if (fd >= 0)
            close(fd);
}

bool SdlWaker::Arm(const std::vector<int> &fds) {
    bool polling = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pipe_[0] < 0 || noThread_)
            return false;
        if (armed_ && fds == fds_)
            return true;
        polling = armed_;
        fds_ = fds;
        armed_ = true;
        ++generation_;
        if (!thread_.joinable()) {
            // Signals stay with the program's thread: its handlers and the
            // calls they interrupt are there.
            sigset_t all, old;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &old);
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (const std::exception &) {
                // No thread (the process limit, no room for its stack): the
                // caller polls from now on.
                noThread_ = true;
            }
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            return !noThread_;
        }
    }
    if (polling) {
        const char c = 0;
        [[maybe_unused]] ssize_t n = write(pipe_[1], &c, 1);
    } else {
        armedChanged_.notify_one();
    }
    return true;
}

void SdlWaker::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<pollfd> pfds;
    for (;;) {
        armedChanged_.wait(lock, [this] { return stop_ || armed_; });
        if (stop_)
            return;
        const uint64_t generation = generation_;
        pfds.assign(1, pollfd{pipe_[0], POLLIN, 0});
        for (int fd : fds_)
            pfds.push_back(pollfd{fd, POLLIN, 0});
        lock.unlock();
        const int ready = poll(pfds.data(), pfds.size(), -1);
        if (pfds[0].revents) {
            char buf[64];
            // Left-over bytes would make the next poll return at once; the pipe is non-blocking,
            // so the last read fails instead of hanging.
            while (read(pipe_[0], buf, sizeof buf) > 0) {
            }
        }
        bool fired = false;
        for (size_t i = 1; ready > 0 && i < pfds.size(); ++i)
            fired = fired || pfds[i].revents != 0;
        lock.lock();
        if (stop_)
            return;
        // Re-armed meanwhile with other descriptors: watch those instead.
        if (!fired || generation != generation_)
            continue;
        // Cleared before the push, so a loop woken by the event can arm the same descriptors
        // again.
        armed_ = false;
        lock.unlock();
        SDL_Event ev{};
        ev.type = eventType_;
        SDL_PushEvent(&ev);
        lock.lock();
    }
}

} // namespace vd
