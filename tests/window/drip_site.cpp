// A site on 127.0.0.1 whose map image comes one byte a second, for the
// real-window checks of a program held by a slow site. Prints its base URL,
// then every request target as it arrives; runs until it is ended.
#include <unistd.h>

#include <cstdio>

#include "loopback_server.h"

int main() {
    vdtest::LoopbackServer server;
    vdtest::Response drip =
        vdtest::Response::Ok(vdtest::PatternBytes(600, 21), "image/gif");
    drip.fault = vdtest::Response::Fault::Trickle;
    drip.trickleBytes = 1;
    drip.trickleMs = 1000;
    server.Route("/C_JKYO00.gif", drip);
    printf("drip site on %s\n", server.Url("/").c_str());
    fflush(stdout);
    size_t seen = 0;
    for (;;) {
        std::vector<vdtest::Request> r = server.Requests();
        for (; seen < r.size(); ++seen)
            printf("%s\n", r[seen].target.c_str());
        fflush(stdout);
        usleep(20000);
    }
}
