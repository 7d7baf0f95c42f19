// The desktop baseline: a bare SDL2 program that opens a 480 x 640 window and
// presents one frame into its surface, then creates the file named by its
// argument (the moment of the first frame). With --stay it then waits for
// events until the window is closed, as an idle program at its least.
#include <SDL.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    // The window surface as a plain copy, as the program presents (no GL).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return 1;
    SDL_Window *w = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED,
                                     SDL_WINDOWPOS_UNDEFINED, 480, 640, 0);
    SDL_Surface *s = w ? SDL_GetWindowSurface(w) : nullptr;
    if (!s)
        return 1;
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0x1C, 0x34, 0x64));
    SDL_UpdateWindowSurface(w);
    if (argc > 1 && std::strcmp(argv[1], "--stay") != 0) {
        if (FILE *f = std::fopen(argv[1], "wb"))
            std::fclose(f);
    }
    bool stay = argc > 1 && std::strcmp(argv[argc - 1], "--stay") == 0;
    SDL_Event ev;
    while (stay && SDL_WaitEvent(&ev))
        if (ev.type == SDL_QUIT)
            break;
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}
