// The start-up baseline: a program that loads the same libraries as the
// viewer at its start and initialises them (fontconfig with one font match
// and the face opened, FreeType), then creates the file the benchmark waits
// for. Any program that shows Japanese text starts at least this much.
// libcurl is not among them: the viewer loads it at its first request.
#include <SDL.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gif_lib.h>
#include <pixman.h>
#include <png.h>

#include <cstdio>

#include <jpeglib.h>

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    // One call into each library, so that each is loaded as in the viewer.
    SDL_version sdl;
    SDL_GetVersion(&sdl);
    jpeg_error_mgr jerr;
    jpeg_std_error(&jerr);
    volatile unsigned sink = static_cast<unsigned>(pixman_version()) +
                             png_access_version_number() + sdl.major +
                             (GifErrorString(0) ? 1u : 0u);
    (void)sink;

    FT_Library ft = nullptr;
    FT_Init_FreeType(&ft);
    FcInit();
    FcPattern *p = FcNameParse(reinterpret_cast<const FcChar8 *>("IPAPGothic"));
    FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8 *>("ja"));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern *m = FcFontMatch(nullptr, p, &result);
    FcChar8 *file = nullptr;
    FT_Face face = nullptr;
    if (m && FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch)
        FT_New_Face(ft, reinterpret_cast<const char *>(file), 0, &face);

    // Ready: the moment the benchmark measures to.
    FILE *f = std::fopen(argv[1], "wb");
    if (f)
        std::fclose(f);

    if (face)
        FT_Done_Face(face);
    if (m)
        FcPatternDestroy(m);
    FcPatternDestroy(p);
    FT_Done_FreeType(ft);
    return face ? 0 : 1;
}
