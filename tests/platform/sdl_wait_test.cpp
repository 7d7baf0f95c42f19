// The desktop loop's waker: a readable descriptor ends SDL's event wait with
// one event, a descriptor left readable costs no more until the watch is
// armed again, and the waker ends with its watch still armed. SDL runs its
// event queue only (no display).
#include <gtest/gtest.h>

#include <SDL.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "backend/sdl/sdl_wait.h"

namespace {

struct Events {
    Events() { EXPECT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
    ~Events() { SDL_Quit(); }
};

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fd, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        close(fd[0]);
        close(fd[1]);
    }
    void Put() { ASSERT_EQ(write(fd[1], "x", 1), 1); }
};

// Waits (at most 5 s) for the next event; its type, or 0.
uint32_t NextEvent(int ms = 5000) {
    SDL_Event ev;
    return SDL_WaitEventTimeout(&ev, ms) ? ev.type : 0;
}

int Queued(uint32_t type) {
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, type, type);
}

TEST(SdlWait, AReadableDescriptorEndsTheWaitOncePerArming) {
    Events sdl;
    Pipe a, b;
    vd::SdlWaker waker;
    ASSERT_TRUE(waker.Arm({a.fd[0], b.fd[0]}));
    b.Put();
    EXPECT_EQ(NextEvent(), waker.EventType());
    // Left unread: no further event until armed again.
    SDL_Delay(100);
    EXPECT_EQ(Queued(waker.EventType()), 0);
    ASSERT_TRUE(waker.Arm({a.fd[0], b.fd[0]}));
    EXPECT_EQ(NextEvent(), waker.EventType());
}

TEST(SdlWait, ArmingWithOtherDescriptorsWatchesThose) {
    Events sdl;
    Pipe a, b;
    vd::SdlWaker waker;
    ASSERT_TRUE(waker.Arm({a.fd[0]}));
    ASSERT_TRUE(waker.Arm({b.fd[0]}));
    a.Put(); // no longer watched
    SDL_Delay(100);
    EXPECT_EQ(Queued(waker.EventType()), 0);
    b.Put();
    EXPECT_EQ(NextEvent(), waker.EventType());
}

TEST(SdlWait, AClosedDescriptorEndsTheWait) {
    Events sdl;
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    vd::SdlWaker waker;
    ASSERT_TRUE(waker.Arm({fd[0]}));
    close(fd[1]); // hung up
    EXPECT_EQ(NextEvent(), waker.EventType());
    close(fd[0]);
}

TEST(SdlWait, EndsWhileWatching) {
    Events sdl;
    Pipe a;
    {
        vd::SdlWaker waker;
        ASSERT_TRUE(waker.Arm({a.fd[0]}));
    }
    // It returned at all (a hang would time the test out); nothing pushed.
    SDL_PumpEvents();
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT,
                             SDL_LASTEVENT),
              0);
}

// A process that cannot make the thread (no room for its stack here; the
// process limit does the same): Arm says so, the caller polls, and the
// waker still ends. (Each case runs in a process of its own: an ended
// thread's stack would be kept for the next one.)
TEST(SdlWait, WithoutAThreadTheCallerPolls) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own mappings need the address space";
#else
    Events sdl;
    Pipe a;
    vd::SdlWaker waker;
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    ASSERT_GT(pages, 0);
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &was), 0);
    rlimit tight = was;
    tight.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) +
                     (1 << 20); // less than a thread's stack
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    const bool armed = waker.Arm({a.fd[0]});
    ASSERT_EQ(setrlimit(RLIMIT_AS, &was), 0);
    EXPECT_FALSE(armed);
    // The failure is kept: no thread is tried on every wait.
    EXPECT_FALSE(waker.Arm({a.fd[0]}));
#endif
}

} // namespace
