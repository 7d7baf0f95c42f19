// Fonts and text: the device's face names mapped onto installed Japanese
// fonts (fontconfig), glyphs from FreeType composited with pixman.
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <signal.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include "gdi_internal.h"
#include "internal/utf8.h"

#include "internal/out_of_memory.h"

namespace vd::gdi::detail {

struct FontInstance;

struct GlyphInfo {
    FT_UInt index = 0;
    // The instance whose face draws it when the font's own face lacks the
    // character; null: the font's own.
    FontInstance *from = nullptr;
    int advance = 0;
    bool empty = false; // renders no pixels (spaces)
    // The mask's box relative to the pen on the baseline, known once the
    // glyph has been rendered (or found to draw nothing).
    bool measured = false;
    int inkX = 0;
    int inkY = 0;
    int inkW = 0;
    int inkH = 0;
};

struct FontInstance {
    FT_Face face = nullptr;
    FT_Size size = nullptr;
    int ppem = 0;
    int ascent = 0;
    int descent = 0;
    bool mono = false;
    bool bold = false;
    bool italic = false;
    bool standIn = false; // sized by the mapped families' cell
    FT_Int32 loadFlags = 0;
    int underlineOffset = 1; // below the baseline
    int lineThickness = 1;
    int maxAdvance = 0;
    std::unordered_map<uint32_t, GlyphInfo> glyphs; // by code point
    // The last glyph looked up for each low byte of the code point: a
    // status line repeats the same few characters many times a second.
    struct Recent {
        uint32_t cp = UINT32_MAX;
        GlyphInfo *glyph = nullptr;
    };
    std::array<Recent, 256> recent;
    // Whether the ten digits share one advance (0: not known yet, 1: they
    // do, -1: not), and the box of their ink relative to the pen on the
    // baseline.
    int digits = 0;
    bool digitInk = false;
    int digitX1 = 0, digitY1 = 0, digitX2 = 0, digitY2 = 0;
    int Cell() const { return ascent + descent; }
};

namespace {

constexpr int kDefaultCell = 28; // the system font's cell height
constexpr int kMaxPixelSize = 2048;
constexpr UINT kMaxChars = 1u << 20;

struct Match {
    std::string file;
    int index = 0;
    bool family = false;   // the requested family itself
    bool japanese = false; // covers Japanese
};

// Grey text's glyphs: hinted lightly (for TrueType, by FreeType's own
// hinter), outlines only.
constexpr FT_Int32 kGreyLoad = FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP;

// The families the device's face names map onto (ResolveFace): looked up
// before the first text asks for them (StartFonts).
constexpr const char *kMappedFamilies[] = {"IPAPGothic", "IPAGothic"};

// A face name resolved: its face, and whether that face stands in for the
// family named (and is then sized as the mapped families are).
struct Resolved {
    FT_Face face = nullptr;
    bool standIn = false;
};

// The fonts that draw the characters a face lacks: fontconfig's fonts for
// the family the face was found for, best first, sorted when the face
// first lacks one.
struct Fallbacks {
    std::string family;
    bool sorted = false;
    FcFontSet *set = nullptr;
};

struct Fonts {
    FT_Library lib = nullptr;
    bool fontconfig = false;
    pixman_glyph_cache_t *cache = nullptr;
    std::map<std::pair<std::string, int>, FT_Face> files;
    std::map<std::string, Resolved> requests; // resolved face names
    std::map<FT_Face, Fallbacks> fallbacks;   // by the face lacking
    std::vector<std::unique_ptr<FontInstance>> instances;
    // kMappedFamilies' matches, when looked up ahead.
    struct Ahead {
        bool looked = false;
        bool found = false;
        Match m;
        FT_Face face = nullptr; // opened from m, not yet in `files`
    };
    std::array<Ahead, std::size(kMappedFamilies)> ahead;
};

// FreeType, fontconfig (its start costs milliseconds) and the glyph cache;
// false when FreeType cannot start.
bool StartLibraries(Fonts &f) {
    if (FT_Init_FreeType(&f.lib) != 0) {
        f.lib = nullptr;
        return false;
    }
    f.fontconfig = FcInit() == FcTrue;
    f.cache = pixman_glyph_cache_create();
    return true;
}

Fonts *MakeFonts() {
    auto f = std::make_unique<Fonts>();
    return StartLibraries(*f) ? f.release() : nullptr;
}

// Created on first text use, or ahead by StartFonts, and freed by
// Shutdown; never by a static destructor.
Fonts *g_fonts = nullptr;
bool g_failed = false;

// Takes over the fonts StartFonts makes, once they are ready; false when
// it made none.
bool TakeMade();

Fonts *GetFonts() {
    if (g_fonts)
        return g_fonts;
    if (g_failed)
        return nullptr;
    if (TakeMade())
        return g_fonts;
    g_fonts = MakeFonts();
    g_failed = !g_fonts;
    return g_fonts;
}

bool SameName(const std::u16string &a, const char16_t *b) {
    size_t n = std::char_traits<char16_t>::length(b);
    if (a.size() != n)
        return false;
    auto fold = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    };
    for (size_t i = 0; i < n; ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

bool SameFamily(const char *a, const std::string &b) {
    if (std::strlen(a) != b.size())
        return false;
    for (size_t i = 0; i < b.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// What fontconfig is asked for a face name's `family` (may be empty):
// that family, preferring Japanese; null when out of memory.
FcPattern *RequestPattern(const std::string &family) {
    FcPattern *p = FcPatternCreate();
    if (!p)
        return nullptr;
    if (!family.empty())
        FcPatternAddString(p, FC_FAMILY,
                           reinterpret_cast<const FcChar8 *>(family.c_str()));
    FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8 *>("ja"));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    return p;
}

// fontconfig's best font for `family` (may be empty) preferring Japanese.
bool FcLookup(const std::string &family, Match &out) {
    FcPattern *p = RequestPattern(family);
    if (!p)
        return false;
    FcResult result;
    FcPattern *m = FcFontMatch(nullptr, p, &result);
    FcPatternDestroy(p);
    if (!m)
        return false;
    FcChar8 *file = nullptr;
    bool ok = FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch;
    if (ok) {
        out.file = reinterpret_cast<const char *>(file);
        out.index = 0;
        FcPatternGetInteger(m, FC_INDEX, 0, &out.index);
        out.family = false;
        FcChar8 *fam = nullptr;
        for (int i = 0;
             !family.empty() &&
             FcPatternGetString(m, FC_FAMILY, i, &fam) == FcResultMatch;
             ++i)
            if (SameFamily(reinterpret_cast<const char *>(fam), family))
                out.family = true;
        FcLangSet *langs = nullptr;
        out.japanese =
            FcPatternGetLangSet(m, FC_LANG, 0, &langs) == FcResultMatch &&
            FcLangSetHasLang(langs, reinterpret_cast<const FcChar8 *>("ja")) !=
                FcLangDifferentLang;
    }
    FcPatternDestroy(m);
    return ok;
}

FT_Face OpenFace(Fonts &f, const Match &m) {
    auto key = std::make_pair(m.file, m.index);
    if (auto it = f.files.find(key); it != f.files.end())
        return it->second;
    FT_Face face = nullptr;
    if (FT_New_Face(f.lib, m.file.c_str(), m.index, &face) != 0)
        face = nullptr;
    if (face)
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    f.files.emplace(key, face);
    return face;
}

// The font for a face name's `family`: the family itself; for an unknown
// fixed-pitch name (not `mapped`) without a font of its own, the
// fixed-pitch gothic; else any font with Japanese coverage. False when
// fontconfig has none at all.
bool FindFamily(const std::string &family, bool mapped, bool fixedPitch,
                Match &m) {
    bool found = FcLookup(family, m);
    if (found && !m.family && !mapped && fixedPitch) {
        // An unknown fixed-pitch face: the fixed-pitch gothic.
        Match g;
        if (FcLookup("IPAGothic", g) && g.family)
            m = g;
    }
    if (!found || (!m.family && !m.japanese)) {
        // Any font with Japanese coverage.
        Match j;
        if (FcLookup("", j) && (j.japanese || !found)) {
            m = j;
            found = true;
        }
    }
    return found;
}

// Grey text's hinting keeps tables per face, made by the first glyph of
// each script drawn in it (which characters each script covers, its blue
// zones and stem widths: a millisecond for a Japanese font): made here
// for Latin and the CJK script. They are read from the outlines' design
// units, so the size they are made at does not matter.
void PrepareHinting(FT_Face face) {
    if (!FT_IS_SCALABLE(face) || FT_Set_Pixel_Sizes(face, 0, 16) != 0)
        return;
    for (FT_ULong cp : {FT_ULong{'x'}, FT_ULong{0x65e5}}) // x, 日
        if (FT_UInt index = FT_Get_Char_Index(face, cp))
            FT_Load_Glyph(face, index, kGreyLoad);
}

// One of kMappedFamilies looked up and its face opened and prepared, on a
// thread of StartFonts: fontconfig's lookups may run at once on several
// threads, FreeType's faces of one library be opened one at a time.
void LookAhead(Fonts &f, const char *family, Fonts::Ahead &a,
               std::mutex &opening) {
    try {
        a.found = FindFamily(family, true, false, a.m);
        a.looked = true;
    } catch (const std::bad_alloc &) {
        return; // looked up again when asked for
    }
    if (!a.found)
        return;
    {
        std::lock_guard<std::mutex> lock(opening);
        if (FT_New_Face(f.lib, a.m.file.c_str(), a.m.index, &a.face) != 0)
            a.face = nullptr;
    }
    if (!a.face)
        return;
    FT_Select_Charmap(a.face, FT_ENCODING_UNICODE);
    PrepareHinting(a.face);
}

// The fonts made since StartFonts, in steps: the start (FreeType,
// fontconfig, the glyph cache), then each of kMappedFamilies looked up,
// opened and prepared. Each step is done by the thread that takes it
// first: StartFonts' own, or the program's once its first text needs the
// fonts (it takes them from the end). The thread is joined by Shutdown,
// at the latest by the exit handlers (a process ended by exit()).
constexpr size_t kSteps = 1 + std::size(kMappedFamilies);

struct Making {
    std::thread thread;
    Fonts *fonts = nullptr;
    std::array<std::atomic<bool>, kSteps> taken{};
    std::mutex lock;
    std::condition_variable stepDone;
    std::array<bool, kSteps> done{}; // guarded by `lock`
    std::mutex opening;              // FreeType opens one face at a time
    ~Making() {
        if (thread.joinable())
            thread.join();
    }
} g_making;

void WaitForStep(size_t i) {
    std::unique_lock<std::mutex> lock(g_making.lock);
    g_making.stepDone.wait(lock, [i] { return g_making.done[i]; });
}

// Step i, unless another thread has taken it.
void RunStep(size_t i) {
    Making &mk = g_making;
    if (mk.taken[i].exchange(true))
        return;
    Fonts &f = *mk.fonts;
    if (i == 0) {
        StartLibraries(f);
    } else {
        WaitForStep(0);
        if (f.lib && f.fontconfig)
            LookAhead(f, kMappedFamilies[i - 1], f.ahead[i - 1], mk.opening);
    }
    {
        std::lock_guard<std::mutex> lock(mk.lock);
        mk.done[i] = true;
    }
    mk.stepDone.notify_all();
}

// Ends StartFonts' thread, for the fonts to be made again.
void EndMaking() {
    Making &mk = g_making;
    if (mk.thread.joinable())
        mk.thread.join();
    for (size_t i = 0; i < kSteps; ++i) {
        mk.taken[i] = false;
        mk.done[i] = false;
    }
}

bool TakeMade() {
    Making &mk = g_making;
    if (!mk.fonts)
        return false;
    for (size_t i = 0; i < kSteps; ++i)
        RunStep(i == 0 ? 0 : kSteps - i);
    // (The thread may go on with the start's other work.)
    for (size_t i = 0; i < kSteps; ++i)
        WaitForStep(i);
    Fonts *f = std::exchange(mk.fonts, nullptr);
    // The faces join the opened files (two names may give one file).
    for (Fonts::Ahead &a : f->ahead) {
        FT_Face face = std::exchange(a.face, nullptr);
        if (!face)
            continue;
        bool kept = false;
        try {
            kept = f->files.emplace(std::make_pair(a.m.file, a.m.index), face)
                       .second;
        } catch (const std::bad_alloc &) {
        }
        if (!kept)
            FT_Done_Face(face); // opened again when asked for
    }
    if (!f->lib) {
        delete f; // made again, and refused again, by GetFonts
        return false;
    }
    g_fonts = f;
    return true;
}

// The device's face names have no fontconfig aliases here: fixed-pitch MS
// faces become IPAGothic, proportional ones IPAPGothic.
const char16_t *const kFixedFaces[] = {
    u"\uFF2D\uFF33 \u30B4\u30B7\u30C3\u30AF", // ＭＳ ゴシック
    u"MS Gothic",
    u"\uFF2D\uFF33 \u660E\u671D", // ＭＳ 明朝
    u"MS Mincho",
};
const char16_t *const kProportionalFaces[] = {
    u"MS UI Gothic",
    u"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF", // ＭＳ Ｐゴシック
    u"MS PGothic",
    u"\uFF2D\uFF33 \uFF30\u660E\u671D", // ＭＳ Ｐ明朝
    u"MS PMincho",
};

Resolved ResolveFace(Fonts &f, const LOGFONTW &lf) {
    size_t n = 0;
    while (n < LF_FACESIZE && lf.lfFaceName[n])
        ++n;
    std::u16string name(lf.lfFaceName, n);
    bool fixedPitch = (lf.lfPitchAndFamily & 3) == FIXED_PITCH;
    std::string key =
        vd::kernel::WideToUtf8(name) + (fixedPitch ? "\1f" : "\1p");
    if (auto it = f.requests.find(key); it != f.requests.end())
        return it->second;

    std::string family;
    bool mapped = true;
    for (const char16_t *face : kFixedFaces)
        if (SameName(name, face))
            family = "IPAGothic";
    for (const char16_t *face : kProportionalFaces)
        if (SameName(name, face))
            family = "IPAPGothic";
    if (family.empty() && name.empty())
        family = fixedPitch ? "IPAGothic" : "IPAPGothic";
    if (family.empty()) {
        family = vd::kernel::WideToUtf8(name);
        mapped = false;
    }

    FT_Face face = nullptr;
    bool japanese = false;
    bool standIn = false;
    if (f.fontconfig) {
        Match m;
        bool found = false;
        const Fonts::Ahead *ahead = nullptr;
        for (size_t i = 0; mapped && i < f.ahead.size(); ++i)
            if (f.ahead[i].looked && family == kMappedFamilies[i])
                ahead = &f.ahead[i];
        if (ahead) {
            found = ahead->found;
            m = ahead->m;
        } else {
            found = FindFamily(family, mapped, fixedPitch, m);
        }
        if (found)
            face = OpenFace(f, m);
        japanese = face && m.japanese;
        standIn = !m.family;
        // What it lacks is looked for among the fonts for the same family.
        if (face) {
            auto [it, added] = f.fallbacks.try_emplace(face);
            if (added)
                it->second.family = family;
        }
    }
    // Said once, on the first text drawn: the program's texts are Japanese.
    // The matched font's own language set tells, so it costs no lookup.
    static bool told = false;
    if ((mapped || !face) && !japanese && !told) {
        told = true;
        std::fputs(face ? "veldrun: no font with Japanese characters was "
                          "found: Japanese texts show as boxes\n"
                        : "veldrun: no font was found: texts are not drawn\n",
                   stderr);
        std::fputs("veldrun: Veldrun needs the IPA Gothic fonts; on Debian "
                   "or Ubuntu: sudo apt-get install fonts-ipafont-gothic\n",
                   stderr);
    }
    const Resolved r{face, standIn};
    f.requests.emplace(key, r);
    return r;
}

struct Vertical {
    int64_t ascent;  // font units
    int64_t descent; // font units
    int64_t upem;
};

// The mapped families' cell (IPA Gothic's and IPA PGothic's Windows ascent
// and descent): a face standing in for the family asked for is sized and
// placed by it, whatever its own metrics say (a math font's span four ems,
// and would leave a 28-pixel cell a 6-pixel em), so that its text takes
// the size and the cell the program's layout is made for. Its glyphs, and
// those of the faces drawing what it lacks, sit on that cell's baseline.
constexpr Vertical kMappedCell{1802, 401, 2048};

Vertical VerticalMetrics(FT_Face face) {
    // The cell is the Windows ascent and descent (internal leading included).
    auto *os2 = static_cast<TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const int64_t upem = face->units_per_EM > 0 ? face->units_per_EM : 1;
    if (os2 && os2->version != 0xffff &&
        os2->usWinAscent + os2->usWinDescent > 0)
        return {os2->usWinAscent, os2->usWinDescent, upem};
    if (face->ascender - face->descender > 0)
        return {face->ascender, -face->descender, upem};
    return {upem * 88 / 100, upem * 12 / 100, upem};
}

Vertical CellMetrics(FT_Face face, bool standIn) {
    return standIn ? kMappedCell : VerticalMetrics(face);
}

int Scaled(int64_t units, int ppem, int64_t upem) {
    return static_cast<int>(std::lround(static_cast<double>(units) * ppem /
                                        static_cast<double>(upem)));
}

// The pixel size whose cell (`v`) is the largest not exceeding the request.
int ChoosePixelSize(const Vertical &v, LONG lfHeight) {
    int64_t h = lfHeight;
    if (h < 0)
        return static_cast<int>(std::clamp<int64_t>(-h, 1, kMaxPixelSize));
    int cell = h == 0 ? kDefaultCell
                      : static_cast<int>(std::min<int64_t>(h, kMaxPixelSize));
    const int64_t upem = v.upem;
    auto cellAt = [&](int ppem) {
        return Scaled(v.ascent, ppem, upem) + Scaled(v.descent, ppem, upem);
    };
    int ppem = static_cast<int>(std::clamp<int64_t>(
        cell * upem / (v.ascent + v.descent), 1, kMaxPixelSize));
    while (ppem > 1 && cellAt(ppem) > cell)
        --ppem;
    while (ppem < kMaxPixelSize && cellAt(ppem + 1) <= cell)
        ++ppem;
    return ppem;
}

const void *RenderLoaded(Fonts &f, FontInstance &fi, GlyphInfo &g);
FontInstance *NewInstance(Fonts &f, FT_Face face, int ppem, bool mono,
                          bool bold, bool italic, bool standIn);
inline GlyphInfo &Glyph(FontInstance &fi, uint32_t cp);

// The instance, at the size and in the style of `fi`, of the first of
// fontconfig's fonts for fi's family that has `cp` (fi's own face lacks
// it); null when none has it. Fonts drawn only from bitmaps take no size
// and are passed over.
FontInstance *FallbackFor(Fonts &f, FontInstance &fi, uint32_t cp) {
    auto it = f.fallbacks.find(fi.face);
    if (!f.fontconfig || it == f.fallbacks.end())
        return nullptr;
    Fallbacks &fb = it->second;
    if (!fb.sorted) {
        fb.sorted = true;
        if (FcPattern *p = RequestPattern(fb.family)) {
            FcResult result;
            fb.set = FcFontSort(nullptr, p, FcTrue, nullptr, &result);
            FcPatternDestroy(p);
        }
    }
    for (int i = 0; fb.set && i < fb.set->nfont; ++i) {
        FcPattern *font = fb.set->fonts[i];
        FcCharSet *chars = nullptr;
        FcBool outline = FcFalse;
        FcChar8 *file = nullptr;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch ||
            !FcCharSetHasChar(chars, cp) ||
            FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch ||
            !outline ||
            FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
            continue;
        Match m;
        m.file = reinterpret_cast<const char *>(file);
        FcPatternGetInteger(font, FC_INDEX, 0, &m.index);
        FT_Face face = OpenFace(f, m);
        if (!face || face == fi.face || FT_Get_Char_Index(face, cp) == 0)
            continue;
        return NewInstance(f, face, fi.ppem, fi.mono, fi.bold, fi.italic,
                           false);
    }
    return nullptr;
}

GlyphInfo &LookUpGlyph(FontInstance &fi, uint32_t cp) {
    FontInstance::Recent &recent = fi.recent[cp & 0xff];
    GlyphInfo *found;
    if (auto it = fi.glyphs.find(cp); it != fi.glyphs.end()) {
        found = &it->second;
    } else {
        GlyphInfo g;
        g.index = FT_Get_Char_Index(fi.face, cp);
        Fonts &f = *GetFonts();
        if (FontInstance *other =
                g.index == 0 ? FallbackFor(f, fi, cp) : nullptr) {
            // Drawn by another face, on this font's baseline.
            g = Glyph(*other, cp);
            g.from = other;
        } else {
            // Characters no face has take the face's .notdef glyph.
            FT_Activate_Size(fi.size);
            if (FT_Load_Glyph(fi.face, g.index, fi.loadFlags) == 0) {
                if (fi.bold)
                    FT_GlyphSlot_Embolden(fi.face->glyph);
                g.advance =
                    static_cast<int>((fi.face->glyph->advance.x + 32) >> 6);
                // The same load gives its mask and box: most glyphs
                // measured are drawn, and loading one costs more than
                // rendering it.
                pixman_glyph_cache_freeze(f.cache);
                RenderLoaded(f, fi, g);
                pixman_glyph_cache_thaw(f.cache);
            }
        }
        found = &fi.glyphs.emplace(cp, g).first->second;
    }
    // The map's elements stay where they are when it grows.
    recent.cp = cp;
    recent.glyph = found;
    return *found;
}

inline GlyphInfo &Glyph(FontInstance &fi, uint32_t cp) {
    const FontInstance::Recent &recent = fi.recent[cp & 0xff];
    if (recent.cp == cp)
        return *recent.glyph;
    return LookUpGlyph(fi, cp);
}

FontInstance *NewInstance(Fonts &f, FT_Face face, int ppem, bool mono,
                          bool bold, bool italic, bool standIn) {
    for (auto &i : f.instances)
        if (i->face == face && i->ppem == ppem && i->mono == mono &&
            i->bold == bold && i->italic == italic && i->standIn == standIn)
            return i.get();
    auto fi = std::make_unique<FontInstance>();
    if (FT_New_Size(face, &fi->size) != 0)
        return nullptr;
    FT_Activate_Size(fi->size);
    if (FT_IS_SCALABLE(face)) {
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem));
    } else if (face->num_fixed_sizes > 0) {
        // Bitmap-only faces: the largest strike not above the size.
        int best = 0;
        for (int i = 0; i < face->num_fixed_sizes; ++i)
            if (face->available_sizes[i].height <= ppem &&
                face->available_sizes[i].height >
                    face->available_sizes[best].height)
                best = i;
        FT_Select_Size(face, best);
    }
    fi->face = face;
    fi->ppem = ppem;
    fi->mono = mono;
    fi->bold = bold;
    fi->italic = italic;
    fi->standIn = standIn;
    fi->loadFlags = mono ? FT_LOAD_TARGET_MONO : kGreyLoad;
    if (FT_IS_SCALABLE(face) && face->units_per_EM > 0) {
        const Vertical v = CellMetrics(face, standIn);
        fi->ascent = Scaled(v.ascent, ppem, v.upem);
        fi->descent = Scaled(v.descent, ppem, v.upem);
        fi->underlineOffset = std::max(
            1, Scaled(-face->underline_position, ppem, face->units_per_EM));
        fi->lineThickness = std::max(
            1, Scaled(face->underline_thickness, ppem, face->units_per_EM));
        fi->maxAdvance = static_cast<int>(
            (int64_t{face->max_advance_width} * ppem + face->units_per_EM - 1) /
            face->units_per_EM);
    } else {
        fi->ascent = static_cast<int>(fi->size->metrics.ascender >> 6);
        fi->descent = static_cast<int>(-fi->size->metrics.descender >> 6);
        fi->maxAdvance = static_cast<int>(fi->size->metrics.max_advance >> 6);
    }
    fi->descent = std::max(fi->descent, 0);
    fi->ascent = std::max(fi->ascent, 1);
    f.instances.push_back(std::move(fi));
    return f.instances.back().get();
}

// The realised font of a DC; `two-level` for monochrome targets.
// `selected`, when given, is set to the DC's own font object (null when
// the stock font stands in for it).
FontInstance *DcFont(DcObj &dc, bool monoTarget, FontObj **selected = nullptr) {
    FontObj *fo = FindFont(reinterpret_cast<void *>(dc.font));
    if (selected)
        *selected = fo;
    if (!fo)
        fo = FindFont(GetStockObject(SYSTEM_FONT));
    if (!fo)
        return nullptr;
    bool mono = monoTarget || fo->lf.lfQuality == NONANTIALIASED_QUALITY;
    int slot = mono && fo->lf.lfQuality != NONANTIALIASED_QUALITY ? 1 : 0;
    if (fo->instance[slot])
        return fo->instance[slot];
    Fonts *f = GetFonts();
    if (!f)
        return nullptr;
    const Resolved r = ResolveFace(*f, fo->lf);
    if (!r.face)
        return nullptr;
    // Weights from semibold up are emboldened.
    FontInstance *fi = NewInstance(
        *f, r.face,
        ChoosePixelSize(CellMetrics(r.face, r.standIn), fo->lf.lfHeight), mono,
        fo->lf.lfWeight >= 600, fo->lf.lfItalic != 0, r.standIn);
    fo->instance[slot] = fi;
    return fi;
}

struct Placed {
    GlyphInfo *glyph;
    int x; // pen position relative to the start
};

// Glyphs and pen positions; surrogate pairs are one glyph, and `dx`
// (one advance per UTF-16 unit) replaces the font's advances.
int Layout(FontInstance &fi, const WCHAR *text, UINT count, const int *dx,
           std::vector<Placed> *out) {
    int64_t pen = 0;
    for (UINT i = 0; i < count; ++i) {
        uint32_t c = text[i];
        int64_t adv;
        bool pair = c >= 0xd800 && c < 0xdc00 && i + 1 < count &&
                    text[i + 1] >= 0xdc00 && text[i + 1] < 0xe000;
        if (pair)
            c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
        GlyphInfo &g = Glyph(fi, c);
        if (dx)
            adv = int64_t{dx[i]} + (pair ? dx[i + 1] : 0);
        else
            adv = g.advance;
        if (out)
            out->push_back(Placed{&g, static_cast<int>(pen)});
        pen = std::clamp<int64_t>(pen + adv, -(int64_t{1} << 28),
                                  int64_t{1} << 28);
        if (pair)
            ++i;
    }
    return static_cast<int>(pen);
}

void CopyBitmap(const FT_Bitmap &bm, pixman_image_t *img) {
    auto *data = reinterpret_cast<uint8_t *>(pixman_image_get_data(img));
    int stride = pixman_image_get_stride(img);
    for (unsigned y = 0; y < bm.rows; ++y) {
        // An upward flow keeps its bottom row first in memory.
        const uint8_t *row =
            bm.pitch >= 0 ? bm.buffer + static_cast<size_t>(y) * bm.pitch
                          : bm.buffer + static_cast<size_t>(bm.rows - 1 - y) *
                                            static_cast<size_t>(-bm.pitch);
        uint8_t *o = data + static_cast<size_t>(y) * stride;
        if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
            for (unsigned x = 0; x < bm.width; ++x)
                o[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0xff : 0;
        } else {
            std::memcpy(o, row, bm.width);
        }
    }
}

void *GlyphKey(const GlyphInfo &g) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(g.index) + 1);
}

// Renders the glyph just loaded (and emboldened) into the face's slot:
// learns its box and puts its mask in pixman's cache (call between freeze
// and thaw). The mask, or nullptr when it draws nothing.
const void *RenderLoaded(Fonts &f, FontInstance &fi, GlyphInfo &g) {
    FT_GlyphSlot slot = fi.face->glyph;
    void *key = GlyphKey(g);
    if (fi.italic)
        FT_GlyphSlot_Oblique(slot);
    if (FT_Render_Glyph(slot, fi.mono ? FT_RENDER_MODE_MONO
                                      : FT_RENDER_MODE_NORMAL) != 0 ||
        slot->bitmap.width == 0 || slot->bitmap.rows == 0 ||
        (slot->bitmap.pixel_mode != FT_PIXEL_MODE_MONO &&
         slot->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)) {
        g.empty = g.measured = true;
        return nullptr;
    }
    // pixman places the mask at the pen minus the origin given below.
    g.inkX = slot->bitmap_left;
    g.inkY = -slot->bitmap_top;
    g.inkW = static_cast<int>(slot->bitmap.width);
    g.inkH = static_cast<int>(slot->bitmap.rows);
    g.measured = true;
    if (const void *p = pixman_glyph_cache_lookup(f.cache, &fi, key))
        return p;
    pixman_image_t *img = pixman_image_create_bits(
        PIXMAN_a8, static_cast<int>(slot->bitmap.width),
        static_cast<int>(slot->bitmap.rows), nullptr, 0);
    if (!img)
        return nullptr;
    CopyBitmap(slot->bitmap, img);
    const void *p = pixman_glyph_cache_insert(
        f.cache, &fi, key, -slot->bitmap_left, slot->bitmap_top, img);
    pixman_image_unref(img);
    return p;
}

// The glyph's mask in pixman's cache (call between freeze and thaw), or
// nullptr when it draws nothing.
const void *GlyphMask(Fonts &f, FontInstance &font, GlyphInfo &g) {
    if (g.empty)
        return nullptr;
    FontInstance &fi = g.from ? *g.from : font;
    // Another character with the same glyph may have cached it; this one
    // still renders it once to learn its box.
    if (g.measured)
        if (const void *p =
                pixman_glyph_cache_lookup(f.cache, &fi, GlyphKey(g)))
            return p;
    FT_Activate_Size(fi.size);
    if (FT_Load_Glyph(fi.face, g.index, fi.loadFlags) != 0) {
        g.empty = g.measured = true;
        return nullptr;
    }
    if (fi.bold)
        FT_GlyphSlot_Embolden(fi.face->glyph);
    return RenderLoaded(f, fi, g);
}

pixman_color_t PixmanColor(uint32_t px) {
    auto ch = [&](int shift) {
        return static_cast<uint16_t>(((px >> shift) & 0xff) * 257);
    };
    return pixman_color_t{ch(16), ch(8), ch(0), 0xffff};
}

constexpr int64_t kPenLimit = int64_t{1} << 28;

// One ExtTextOutW as it was called, with everything it needs to draw the
// same later, whatever happens meanwhile to the DC, its font or its
// attributes. Recording one does no layout: the glyphs are placed when it
// is rendered, and only what reaches the pixels is ever rendered.
struct TextOp {
    uint32_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0; // pixels
    bool mono = false;
    int ox = 0; // logical -> target offset
    int oy = 0;
    Rgn clip;              // target pixels, ETO_CLIPPED applied
    bool narrowed = false; // by ETO_CLIPPED
    int x = 0;
    int y = 0;
    uint32_t bk = 0;
    uint32_t ink = 0;
    COLORREF bkColor = 0; // as the DC gave them
    COLORREF textColor = 0;
    bool fillRect = false; // ETO_OPAQUE
    pixman_box32_t rectBox{0, 0, 0, 0};
    std::u16string text;
    bool hasDx = false;
    std::vector<int> dx;
    uintptr_t fontHandle = 0;   // the DC's font (handles are never reused)
    FontInstance *fi = nullptr; // null: no text, at most the rectangle
    bool fillCells = false;     // OPAQUE background mode
    bool underline = false;
    bool strikeOut = false;

    // Where it draws, known without placing a glyph (target pixels).
    // pens[i]: the pen before UTF-16 unit i, relative to the start;
    // pens[count] is the text's width.
    std::vector<int64_t> pens;
    // Bounds the glyphs' ink, relative to (start x, cell top): exact when
    // measured glyph by glyph, wider when taken from the text before.
    bool exact = false;
    bool inkAny = false;
    int64_t inkX1 = 0, inkY1 = 0, inkX2 = 0, inkY2 = 0;
    pixman_box32_t cellBox{0, 0, 0, 0};
    pixman_box32_t underlineBox{0, 0, 0, 0};
    pixman_box32_t strikeOutBox{0, 0, 0, 0};
    // Bounds every pixel it writes, within the clip.
    pixman_box32_t touched{0, 0, 0, 0};

    // Placed when rendered.
    std::vector<Placed> placed;
    int64_t baseX = 0; // the pen's start on the baseline, target pixels
    int64_t baseY = 0;

    Canvas Target() const {
        Canvas c;
        c.pixels = pixels;
        c.width = width;
        c.height = height;
        c.stride = stride;
        c.mono = mono;
        c.ox = ox;
        c.oy = oy;
        c.clip = clip.get();
        return c;
    }
    bool SameTarget(const TextOp &o) const {
        return pixels == o.pixels && width == o.width && height == o.height &&
               stride == o.stride;
    }
    // The pen position of a glyph; false beyond the coordinates kept.
    bool Pen(const Placed &p, int &gx, int &gy) const {
        int64_t px = baseX + p.x;
        if (px < -kPenLimit || px > kPenLimit || baseY < -kPenLimit ||
            baseY > kPenLimit)
            return false;
        gx = static_cast<int>(px);
        gy = static_cast<int>(baseY);
        return true;
    }
};

// Takes down the call: the DC's state and the text, copied.
void Record(const Canvas &c, int x, int y, UINT options, const RECT *rect,
            LPCWSTR text, UINT count, const int *dx, TextOp &op) {
    DcObj &dc = *c.dc;
    op.pixels = c.pixels;
    op.width = c.width;
    op.height = c.height;
    op.stride = c.stride;
    op.mono = c.mono;
    op.ox = c.ox;
    op.oy = c.oy;
    pixman_region32_copy(op.clip.get(),
                         const_cast<pixman_region32_t *>(c.clip));
    // ETO_CLIPPED narrows the DC's clip to the rectangle.
    op.narrowed = (options & ETO_CLIPPED) && rect;
    if (op.narrowed) {
        Rgn box;
        box.SetBox(
            ToTarget(c, rect->left, rect->top, rect->right, rect->bottom));
        pixman_region32_intersect(op.clip.get(), op.clip.get(), box.get());
    }
    op.x = x;
    op.y = y;
    op.bkColor = dc.bkColor;
    op.textColor = dc.textColor;
    op.bk = ToPixel(dc.bkColor, c.mono);
    op.ink = ToPixel(dc.textColor, c.mono);
    op.fillRect = (options & ETO_OPAQUE) && rect;
    if (op.fillRect)
        op.rectBox =
            ToTarget(c, rect->left, rect->top, rect->right, rect->bottom);
    op.text.assign(text ? text : u"", count);
    op.hasDx = dx && count > 0;
    if (op.hasDx)
        op.dx.assign(dx, dx + count);
    FontObj *fo = nullptr;
    op.fontHandle = dc.font;
    op.fi = count > 0 ? DcFont(dc, c.mono, &fo) : nullptr;
    // OPAQUE fills exactly the character cells.
    op.fillCells = op.fi && dc.bkMode == OPAQUE;
    op.underline = op.fi && fo && fo->lf.lfUnderline;
    op.strikeOut = op.fi && fo && fo->lf.lfStrikeOut;
}

// The advance of the glyph starting at unit i (a surrogate pair is one
// glyph: its second unit advances nothing); 'pair' set when it is one.
int64_t Advance(const TextOp &op, GlyphInfo &g, size_t i, bool pair) {
    if (op.hasDx)
        return int64_t{op.dx[i]} + (pair ? op.dx[i + 1] : 0);
    return g.advance;
}

// The glyph at unit i, and whether it is a surrogate pair.
GlyphInfo &GlyphAt(FontInstance &fi, const std::u16string &t, size_t i,
                   bool *pair) {
    uint32_t c = t[i];
    *pair = c >= 0xd800 && c < 0xdc00 && i + 1 < t.size() &&
            t[i + 1] >= 0xdc00 && t[i + 1] < 0xe000;
    if (*pair)
        c = 0x10000 + ((c - 0xd800) << 10) + (t[i + 1] - 0xdc00);
    return Glyph(fi, c);
}

int64_t ClampPen(int64_t pen) {
    return std::clamp<int64_t>(pen, -kPenLimit, kPenLimit);
}

// Adds the ink of the glyph whose pen is `pen` to the op's ink bounds;
// false when its box cannot be known (no mask could be made).
bool AddInk(Fonts &f, TextOp &op, GlyphInfo &g, int64_t pen, bool &frozen) {
    if (!g.measured) {
        if (!frozen)
            pixman_glyph_cache_freeze(f.cache);
        frozen = true;
        GlyphMask(f, *op.fi, g);
        if (!g.measured)
            return false;
    }
    if (g.empty)
        return true;
    const int64_t x1 = pen + g.inkX, x2 = x1 + g.inkW;
    const int64_t y1 = int64_t{op.fi->ascent} + g.inkY, y2 = y1 + g.inkH;
    if (!op.inkAny) {
        op.inkX1 = x1;
        op.inkY1 = y1;
        op.inkX2 = x2;
        op.inkY2 = y2;
        op.inkAny = true;
        return true;
    }
    op.inkX1 = std::min(op.inkX1, x1);
    op.inkY1 = std::min(op.inkY1, y1);
    op.inkX2 = std::max(op.inkX2, x2);
    op.inkY2 = std::max(op.inkY2, y2);
    return true;
}

// Pens and ink bounds of units [from, to), the pen at `from` given.
bool MeasureUnits(Fonts &f, TextOp &op, size_t from, size_t to, bool &frozen) {
    int64_t pen = op.pens[from];
    for (size_t i = from; i < to; ++i) {
        bool pair = false;
        GlyphInfo &g = GlyphAt(*op.fi, op.text, i, &pair);
        if (!AddInk(f, op, g, pen, frozen))
            return false;
        pen = ClampPen(pen + Advance(op, g, i, pair));
        if (pair && i + 1 < to)
            op.pens[++i] = pen; // the pair's second unit: no glyph of its own
        op.pens[i + 1] = pen;
    }
    return true;
}

// Units the two texts share at their start and at their end, never
// splitting a surrogate pair.
void SharedEnds(std::u16string_view a, std::u16string_view b, size_t *head,
                size_t *tail) {
    const size_t n = std::min(a.size(), b.size());
    size_t h = 0;
    // Four units at a time while they match.
    for (uint64_t wa, wb; h + 4 <= n; h += 4) {
        std::memcpy(&wa, a.data() + h, 8);
        std::memcpy(&wb, b.data() + h, 8);
        if (wa != wb)
            break;
    }
    while (h < n && a[h] == b[h])
        ++h;
    // A high surrogate may pair with what follows it in one text only.
    if (h > 0 && a[h - 1] >= 0xd800 && a[h - 1] < 0xdc00)
        --h;
    size_t t = 0;
    for (uint64_t wa, wb; t + 4 <= n - h; t += 4) {
        std::memcpy(&wa, a.data() + a.size() - t - 4, 8);
        std::memcpy(&wb, b.data() + b.size() - t - 4, 8);
        if (wa != wb)
            break;
    }
    while (t < n - h && a[a.size() - 1 - t] == b[b.size() - 1 - t])
        ++t;
    while (t > 0 && a[a.size() - t] >= 0xdc00 && a[a.size() - t] < 0xe000)
        --t;
    *head = h;
    *tail = t;
}

// For two texts of one length: [head, end) spans the units between what
// they share at their start and at their end (SharedEnds, so empty when
// they are equal). True when every unit in it is a digit in both; a span
// widened over a surrogate pair holds no digit there and gives false.
bool ChangedDigits(std::u16string_view a, std::u16string_view b, size_t *head,
                   size_t *end) {
    size_t h = 0, t = 0;
    SharedEnds(a, b, &h, &t);
    const size_t e = a.size() - t;
    for (size_t i = h; i < e; ++i)
        if (static_cast<char16_t>(a[i] - u'0') > 9 ||
            static_cast<char16_t>(b[i] - u'0') > 9)
            return false;
    *head = h;
    *end = e;
    return true;
}

// Texts measured from a similar one are short: their pens never reach the
// limit, so moving the shared end along gives the pens that placing the
// glyphs one by one gives.
constexpr size_t kAlike = 4096;

// The pens and ink bounds: from `like` (an earlier text in the same font)
// where the two texts share their start and end, so that a progress line
// whose number changes measures only the changed digits; from scratch
// otherwise. False when a glyph's box cannot be known.
bool MeasureText(TextOp &op, const TextOp *like) {
    op.inkAny = false;
    op.exact = true;
    const size_t n = op.text.size();
    op.pens.resize(n + 1);
    op.pens[0] = 0;
    if (!op.fi)
        return true;
    Fonts &f = *GetFonts();
    bool frozen = false;
    bool ok;
    if (like && like->fi == op.fi && !like->hasDx && !op.hasDx &&
        like->pens.size() == like->text.size() + 1 && n <= kAlike &&
        like->text.size() <= kAlike) {
        op.exact = false;
        const std::u16string &old = like->text;
        size_t head = 0, tail = 0;
        SharedEnds(old, op.text, &head, &tail);
        std::copy_n(like->pens.begin(), head + 1, op.pens.begin());
        // The shared start draws what it drew; the changed middle is
        // measured; the shared end draws what it drew, moved along.
        if (head > 0 && like->inkAny) {
            op.inkAny = true;
            op.inkX1 = like->inkX1;
            op.inkY1 = like->inkY1;
            op.inkX2 = like->inkX2;
            op.inkY2 = like->inkY2;
        }
        ok = MeasureUnits(f, op, head, n - tail, frozen);
        if (ok && tail > 0) {
            const int64_t shift =
                op.pens[n - tail] - like->pens[old.size() - tail];
            // (No pen of a short text comes near the limit.)
            const int64_t *from = like->pens.data() + (old.size() - tail);
            int64_t *to = op.pens.data() + (n - tail);
            for (size_t j = 1; j <= tail; ++j)
                to[j] = from[j] + shift;
            if (like->inkAny) {
                const int64_t x1 = like->inkX1 + shift,
                              x2 = like->inkX2 + shift;
                if (!op.inkAny) {
                    op.inkAny = true;
                    op.inkX1 = x1;
                    op.inkY1 = like->inkY1;
                    op.inkX2 = x2;
                    op.inkY2 = like->inkY2;
                } else {
                    op.inkX1 = std::min(op.inkX1, x1);
                    op.inkY1 = std::min(op.inkY1, like->inkY1);
                    op.inkX2 = std::max(op.inkX2, x2);
                    op.inkY2 = std::max(op.inkY2, like->inkY2);
                }
            }
        }
    } else {
        ok = MeasureUnits(f, op, 0, n, frozen);
    }
    if (frozen)
        pixman_glyph_cache_thaw(f.cache);
    return ok;
}

int32_t Clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The boxes it fills and the bounds of all it writes, from its pens and
// ink bounds.
void PlaceBoxes(TextOp &op, int64_t width) {
    const Canvas c = op.Target();
    const pixman_box32_t clip =
        *pixman_region32_extents(const_cast<pixman_region32_t *>(c.clip));
    Damage d;
    auto add = [&](const pixman_box32_t &b) {
        pixman_box32_t in = BoxIntersect(b, clip);
        if (!BoxEmpty(in))
            d.Add(in);
    };
    if (op.fillRect)
        add(op.rectBox);
    if (op.fi) {
        const FontInstance &fi = *op.fi;
        const int64_t left = op.x, top = op.y;
        op.cellBox = ToTarget(c, left, top, left + width, top + fi.Cell());
        if (op.fillCells)
            add(op.cellBox);
        if (op.inkAny) {
            const int64_t sx = left + op.ox, sy = top + op.oy;
            add(pixman_box32_t{Clamp32(sx + op.inkX1), Clamp32(sy + op.inkY1),
                               Clamp32(sx + op.inkX2), Clamp32(sy + op.inkY2)});
        }
        if (op.underline) {
            int64_t uy = top + fi.ascent + fi.underlineOffset;
            op.underlineBox =
                ToTarget(c, left, uy, left + width, uy + fi.lineThickness);
            add(op.underlineBox);
        }
        if (op.strikeOut) {
            int64_t sy = top + fi.ascent - fi.ascent / 3;
            op.strikeOutBox =
                ToTarget(c, left, sy, left + width, sy + fi.lineThickness);
            add(op.strikeOutBox);
        }
    }
    op.touched = d.any ? d.box : pixman_box32_t{0, 0, 0, 0};
}

// Places the glyphs, just before rendering, and the boxes from the
// width they take.
void Layout(TextOp &op) {
    op.placed.clear();
    int64_t width = 0;
    if (op.fi) {
        op.placed.reserve(op.text.size());
        width =
            Layout(*op.fi, op.text.data(), static_cast<UINT>(op.text.size()),
                   op.hasDx ? op.dx.data() : nullptr, &op.placed);
        op.baseX = int64_t{op.x} + op.ox;
        op.baseY = int64_t{op.y} + op.oy + op.fi->ascent;
    }
    PlaceBoxes(op, width);
}

void Render(TextOp &op) {
    Layout(op);
    Canvas cc = op.Target();
    Damage unused;
    if (op.fillRect)
        FillBox(cc, op.rectBox, op.bk, unused);
    if (!op.fi)
        return;
    FontInstance &fi = *op.fi;
    Fonts &f = *GetFonts();
    if (op.fillCells)
        FillBox(cc, op.cellBox, op.bk, unused);
    std::vector<pixman_glyph_t> glyphs;
    glyphs.reserve(op.placed.size());
    pixman_glyph_cache_freeze(f.cache);
    for (const Placed &p : op.placed) {
        int gx, gy;
        if (!op.Pen(p, gx, gy))
            continue;
        if (const void *mask = GlyphMask(f, fi, *p.glyph))
            glyphs.push_back(pixman_glyph_t{gx, gy, mask});
    }
    pixman_image_t *dst = nullptr;
    if (!glyphs.empty() && op.pixels && pixman_region32_not_empty(cc.clip))
        dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, op.width, op.height,
                                       op.pixels, op.stride * 4);
    if (dst) {
        pixman_image_set_clip_region32(dst, op.clip.get());
        pixman_color_t color = PixmanColor(op.ink);
        pixman_image_t *src = pixman_image_create_solid_fill(&color);
        if (src) {
            pixman_composite_glyphs_no_mask(
                PIXMAN_OP_OVER, src, dst, 0, 0, 0, 0, f.cache,
                static_cast<int>(glyphs.size()), glyphs.data());
            pixman_image_unref(src);
        }
        pixman_image_unref(dst);
    }
    pixman_glyph_cache_thaw(f.cache);
    if (op.underline)
        FillBox(cc, op.underlineBox, op.ink, unused);
    if (op.strikeOut)
        FillBox(cc, op.strikeOutBox, op.ink, unused);
}

bool Inside(const pixman_box32_t &a, const pixman_box32_t &b) {
    return a.x1 >= b.x1 && a.y1 >= b.y1 && a.x2 <= b.x2 && a.y2 <= b.y2;
}

void AddBox(Rgn &r, const pixman_box32_t &b) {
    if (!BoxEmpty(b))
        pixman_region32_union_rect(r.get(), r.get(), b.x1, b.y1,
                                   static_cast<unsigned>(b.x2 - b.x1),
                                   static_cast<unsigned>(b.y2 - b.y1));
}

// Whether `later` fills every pixel that `earlier` writes with its own
// background before drawing on it: the result there depends on `later`
// alone, and `earlier` need not be drawn at all. Drawings in between
// cannot tell, as outside those fills `earlier` wrote nothing.
bool PaintsOver(TextOp &later, TextOp &earlier) {
    bool cells = later.fi && later.fillCells;
    if (!cells && !later.fillRect)
        return false;
    if (pixman_region32_equal(later.clip.get(), earlier.clip.get()) &&
        ((cells && Inside(earlier.touched, later.cellBox)) ||
         (later.fillRect && Inside(earlier.touched, later.rectBox))))
        return true;
    // Apart: kept without the region arithmetic (keeping is always right).
    Damage reach;
    if (cells)
        reach.Add(later.cellBox);
    if (later.fillRect)
        reach.Add(later.rectBox);
    if (!reach.any || BoxEmpty(BoxIntersect(reach.box, earlier.touched)))
        return false;
    Rgn written, filled;
    AddBox(written, earlier.touched);
    pixman_region32_intersect(written.get(), written.get(), earlier.clip.get());
    if (cells)
        AddBox(filled, later.cellBox);
    if (later.fillRect)
        AddBox(filled, later.rectBox);
    pixman_region32_intersect(filled.get(), filled.get(), later.clip.get());
    pixman_region32_subtract(written.get(), written.get(), filled.get());
    return !pixman_region32_not_empty(written.get());
}

// A screenful of separate texts; more are rendered to keep memory bounded.
constexpr size_t kMaxDeferred = 64;

// Text recorded on surfaces, in drawing order, and finished records kept
// for reuse (their strings and lists keep their room).
struct Deferred {
    std::vector<std::unique_ptr<TextOp>> ops;
    std::vector<std::unique_ptr<TextOp>> spare;
    TextOp scratch; // a replacing text, measured
};

Deferred &D() {
    static Deferred d;
    return d;
}

std::unique_ptr<TextOp> TakeOp() {
    Deferred &d = D();
    if (d.spare.empty())
        return std::make_unique<TextOp>();
    std::unique_ptr<TextOp> op = std::move(d.spare.back());
    d.spare.pop_back();
    return op;
}

void Recycle(std::unique_ptr<TextOp> op) {
    Deferred &d = D();
    if (d.spare.size() < 4)
        d.spare.push_back(std::move(op));
}

// pixman_region32_equal, with the usual case of two single rectangles
// decided here.
bool SameRegion(const pixman_region32_t *a, const pixman_region32_t *b) {
    if (!a->data && !b->data)
        return a->extents.x1 == b->extents.x1 &&
               a->extents.y1 == b->extents.y1 &&
               a->extents.x2 == b->extents.x2 && a->extents.y2 == b->extents.y2;
    return pixman_region32_equal(const_cast<pixman_region32_t *>(a),
                                 const_cast<pixman_region32_t *>(b));
}

// Whether the ten digits share one advance; learns their ink box once.
bool DigitsAlike(FontInstance &fi) {
    if (fi.digits != 0)
        return fi.digits > 0;
    Fonts &f = *GetFonts();
    fi.digits = -1;
    const int advance = Glyph(fi, '0').advance;
    bool frozen = false, alike = true;
    for (uint32_t cp = '0'; cp <= '9' && alike; ++cp) {
        GlyphInfo &g = Glyph(fi, cp);
        if (g.advance != advance) {
            alike = false;
            break;
        }
        if (!g.measured) {
            if (!frozen)
                pixman_glyph_cache_freeze(f.cache);
            frozen = true;
            GlyphMask(f, fi, g);
            if (!g.measured) {
                alike = false;
                break;
            }
        }
        if (g.empty)
            continue;
        if (!fi.digitInk) {
            fi.digitInk = true;
            fi.digitX1 = g.inkX;
            fi.digitY1 = g.inkY;
            fi.digitX2 = g.inkX + g.inkW;
            fi.digitY2 = g.inkY + g.inkH;
        }
        fi.digitX1 = std::min(fi.digitX1, g.inkX);
        fi.digitY1 = std::min(fi.digitY1, g.inkY);
        fi.digitX2 = std::max(fi.digitX2, g.inkX + g.inkW);
        fi.digitY2 = std::max(fi.digitY2, g.inkY + g.inkH);
    }
    if (frozen)
        pixman_glyph_cache_thaw(f.cache);
    if (alike)
        fi.digits = 1;
    return alike;
}

// A progress line's common case: the same DC state, place and font as the
// text recorded last, only its characters changed, and its cells cover all
// the last one wrote. That record then becomes this text, in place; false
// when the case does not apply.
bool ReplaceLast(const Canvas &c, int x, int y, UINT options, const RECT *rect,
                 LPCWSTR text, UINT count, const int *dx) {
    Deferred &d = D();
    if (d.ops.empty() || count == 0 || count > kAlike || dx ||
        (rect && (options & (ETO_OPAQUE | ETO_CLIPPED))))
        return false;
    TextOp &last = *d.ops.back();
    const DcObj &dc = *c.dc;
    if (!last.fi || !last.fillCells || last.fillRect || last.hasDx ||
        last.narrowed || dc.bkMode != OPAQUE || dc.font != last.fontHandle ||
        last.x != x || last.y != y || last.pixels != c.pixels ||
        last.width != c.width || last.height != c.height ||
        last.stride != c.stride || last.mono != c.mono || last.ox != c.ox ||
        last.oy != c.oy || last.bkColor != dc.bkColor ||
        last.textColor != dc.textColor ||
        last.pens.size() != last.text.size() + 1 ||
        !SameRegion(last.clip.get(), c.clip))
        return false;
    const FontInstance &fi = *last.fi;
    // What it writes: its cells and its ink, within the clip (as PlaceBoxes
    // gives for this case); then it is the record.
    auto commit = [&](int64_t width) {
        last.cellBox =
            ToTarget(c, x, y, int64_t{x} + width, int64_t{y} + fi.Cell());
        pixman_box32_t touched = last.cellBox;
        if (last.inkAny) {
            const int64_t sx = int64_t{x} + c.ox, sy = int64_t{y} + c.oy;
            touched.x1 = std::min(touched.x1, Clamp32(sx + last.inkX1));
            touched.y1 = std::min(touched.y1, Clamp32(sy + last.inkY1));
            touched.x2 = std::max(touched.x2, Clamp32(sx + last.inkX2));
            touched.y2 = std::max(touched.y2, Clamp32(sy + last.inkY2));
        }
        last.touched = BoxIntersect(
            touched,
            *pixman_region32_extents(const_cast<pixman_region32_t *>(c.clip)));
        if (last.underline || last.strikeOut)
            PlaceBoxes(last, width);
        Damage damage;
        damage.Add(last.touched);
        Report(c, damage);
    };
    const std::u16string_view now(text, count);
    const int64_t lastWidth = last.pens.back();
    // Only digits changed, in a font whose digits share one advance: the
    // pens stay, and the new digits' ink is within the digits' box. Its
    // cells are those it was placed in (same place, origin, font, width).
    size_t head = 0, end = 0;
    if (count == last.text.size() && Inside(last.touched, last.cellBox) &&
        ChangedDigits(last.text, now, &head, &end) &&
        (head == end || fi.digits > 0 || DigitsAlike(*last.fi))) {
        // Whether its ink bounds grew; while they do not, what it writes
        // stays `touched`, which already holds that ink within the clip.
        bool grown = false;
        if (head < end && fi.digitInk) {
            const int64_t x1 = last.pens[head] + fi.digitX1;
            const int64_t x2 = last.pens[end - 1] + fi.digitX2;
            const int64_t y1 = int64_t{fi.ascent} + fi.digitY1;
            const int64_t y2 = int64_t{fi.ascent} + fi.digitY2;
            if (!last.inkAny) {
                last.inkAny = true;
                last.inkX1 = x1;
                last.inkY1 = y1;
                last.inkX2 = x2;
                last.inkY2 = y2;
                grown = true;
            } else if (x1 < last.inkX1 || y1 < last.inkY1 || x2 > last.inkX2 ||
                       y2 > last.inkY2) {
                last.inkX1 = std::min(last.inkX1, x1);
                last.inkY1 = std::min(last.inkY1, y1);
                last.inkX2 = std::max(last.inkX2, x2);
                last.inkY2 = std::max(last.inkY2, y2);
                grown = true;
            }
            last.exact = false;
        }
        // A few digits: a plain loop beats a call to memcpy.
        for (size_t i = head; i < end; ++i)
            last.text[i] = now[i];
        if (last.underline || last.strikeOut) {
            commit(lastWidth);
            return true;
        }
        // The same cells; what it writes grows by the digits' ink.
        pixman_box32_t touched = last.touched;
        if (grown) {
            const int64_t sx = int64_t{x} + c.ox, sy = int64_t{y} + c.oy;
            const pixman_box32_t ink =
                BoxIntersect(pixman_box32_t{Clamp32(sx + last.inkX1),
                                            Clamp32(sy + last.inkY1),
                                            Clamp32(sx + last.inkX2),
                                            Clamp32(sy + last.inkY2)},
                             *pixman_region32_extents(
                                 const_cast<pixman_region32_t *>(c.clip)));
            if (!BoxEmpty(ink)) {
                touched.x1 = std::min(touched.x1, ink.x1);
                touched.y1 = std::min(touched.y1, ink.y1);
                touched.x2 = std::max(touched.x2, ink.x2);
                touched.y2 = std::max(touched.y2, ink.y2);
            }
            last.touched = touched;
        }
        Damage damage;
        damage.Add(touched);
        Report(c, damage);
        return true;
    }
    TextOp &next = d.scratch;
    next.fi = last.fi;
    next.hasDx = false;
    next.text.assign(text, count);
    if (!MeasureText(next, &last))
        return false;
    const int64_t width = next.pens.back();
    const pixman_box32_t cells =
        ToTarget(c, x, y, int64_t{x} + width, int64_t{y} + fi.Cell());
    if (!Inside(last.touched, cells)) {
        if (last.exact)
            return false;
        // Its ink bounds came from the texts before it: measured exactly
        // now, so that a chain of like texts never stops replacing.
        if (!MeasureText(last, nullptr)) {
            last.pens.clear(); // nothing is measured from it any more
            return false;
        }
        PlaceBoxes(last, last.pens.back());
        if (!Inside(last.touched, cells))
            return false;
    }
    last.text.swap(next.text);
    last.pens.swap(next.pens);
    last.exact = next.exact;
    last.inkAny = next.inkAny;
    last.inkX1 = next.inkX1;
    last.inkY1 = next.inkY1;
    last.inkX2 = next.inkX2;
    last.inkY2 = next.inkY2;
    commit(width);
    return true;
}

} // namespace

void ForgetFonts() {
    // Recorded text holds realised fonts: it is rendered before they go.
    vd::gdi::FlushDeferred();
    D().spare.clear();
    ForEachFont([](FontObj &f) { f.instance[0] = f.instance[1] = nullptr; });
    if (!g_fonts)
        TakeMade();
    EndMaking();
    Fonts *f = g_fonts;
    g_fonts = nullptr;
    g_failed = false;
    if (!f)
        return;
    if (f->cache)
        pixman_glyph_cache_destroy(f->cache);
    for (auto &[face, fb] : f->fallbacks)
        if (fb.set)
            FcFontSetDestroy(fb.set);
    for (auto &i : f->instances)
        FT_Done_Size(i->size);
    f->instances.clear();
    for (auto &[key, face] : f->files)
        if (face)
            FT_Done_Face(face);
    FT_Done_FreeType(f->lib);
    // fontconfig is not finished (FcFini): its state is the process's, and
    // other libraries here hold its caches (on Wayland the window's
    // decorations draw their title through it), which FcFini would free
    // under them.
    delete f;
}

} // namespace vd::gdi::detail

using namespace vd::gdi::detail;

HFONT CreateFontIndirectW(const LOGFONTW *logFont) try {
    if (!logFont)
        return NULL;
    // The face is looked up when the font first draws or measures.
    auto f = std::make_unique<FontObj>();
    f->lf = *logFont;
    return reinterpret_cast<HFONT>(Insert(std::move(f), true));
} catch (...) {
    return vd::OutOfMemory<HFONT>(nullptr);
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT *rect,
                 LPCWSTR text, UINT count, const int *dx) try {
    Canvas c;
    if (!GetCanvas(hdc, c) || (count > 0 && !text) || count > kMaxChars)
        return FALSE;
    if (!c.dc->surface) {
        BeforeTouching(c);
        static TextOp op; // its string and lists keep their room
        Record(c, x, y, options, rect, text, count, dx, op);
        Render(op);
        return TRUE;
    }
    // On a surface the text is recorded and rendered before the screen is
    // next shown or touched otherwise: a progress line redrawn after every
    // network read then costs one rendering per frame. Nothing is laid
    // out here: its boxes come from its advances, and for a text like the
    // one recorded last only its changed characters are looked at.
    if (!pixman_region32_not_empty(const_cast<pixman_region32_t *>(c.clip)))
        return TRUE;
    if (ReplaceLast(c, x, y, options, rect, text, count, dx))
        return TRUE;
    std::unique_ptr<TextOp> op = TakeOp();
    Record(c, x, y, options, rect, text, count, dx, *op);
    auto &ops = D().ops;
    const TextOp *like = ops.empty() ? nullptr : ops.back().get();
    if (!MeasureText(*op, like)) {
        // A glyph without a known box: drawn now, after what came before.
        vd::gdi::FlushDeferred();
        op->inkAny = false;
        Render(*op);
        // What it wrote is within its fills and the clip.
        Damage drawn;
        drawn.Add(*pixman_region32_extents(op->clip.get()));
        Report(c, drawn);
        Recycle(std::move(op));
        return TRUE;
    }
    PlaceBoxes(*op, op->pens.back());
    if (BoxEmpty(op->touched)) {
        Recycle(std::move(op));
        return TRUE;
    }
    // Earlier texts on the same pixels that this one paints over are
    // dropped; the look stops at a drawing on other pixels.
    for (size_t i = ops.size(); i-- > 0;) {
        if (!ops[i]->SameTarget(*op))
            break;
        if (PaintsOver(*op, *ops[i])) {
            Recycle(std::move(ops[i]));
            ops.erase(ops.begin() + static_cast<ptrdiff_t>(i));
        }
    }
    if (ops.size() >= kMaxDeferred)
        vd::gdi::FlushDeferred();
    Damage damage;
    damage.Add(op->touched);
    ops.push_back(std::move(op));
    Report(c, damage);
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size) try {
    DcObj *dc = FindDc(hdc);
    if (!dc || !size || count < 0 || (count > 0 && !text) ||
        static_cast<UINT>(count) > kMaxChars)
        return FALSE;
    Canvas c;
    GetCanvas(hdc, c);
    FontInstance *fi = DcFont(*dc, c.mono);
    if (!fi)
        return FALSE;
    size->cx = Layout(*fi, text, static_cast<UINT>(count), nullptr, nullptr);
    size->cy = fi->Cell();
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) try {
    DcObj *dc = FindDc(hdc);
    if (!dc || !tm)
        return FALSE;
    Canvas c;
    GetCanvas(hdc, c);
    FontInstance *fi = DcFont(*dc, c.mono);
    FontObj *fo = FindFont(reinterpret_cast<void *>(dc->font));
    if (!fi || !fo)
        return FALSE;
    *tm = TEXTMETRICW{};
    tm->tmHeight = fi->Cell();
    tm->tmAscent = fi->ascent;
    tm->tmDescent = fi->descent;
    tm->tmInternalLeading = std::max(0, fi->Cell() - fi->ppem);
    tm->tmExternalLeading = 0;
    int xWidth = Glyph(*fi, 'x').advance;
    tm->tmAveCharWidth = xWidth;
    tm->tmMaxCharWidth = std::max(fi->maxAdvance, xWidth);
    tm->tmWeight = fo->lf.lfWeight ? fo->lf.lfWeight : FW_NORMAL;
    tm->tmOverhang = 0;
    tm->tmDigitizedAspectX = 192;
    tm->tmDigitizedAspectY = 192;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xfffc;
    tm->tmDefaultChar = 0x30fb;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = fo->lf.lfItalic;
    tm->tmUnderlined = fo->lf.lfUnderline;
    tm->tmStruckOut = fo->lf.lfStrikeOut;
    bool fixed = Glyph(*fi, 'i').advance == Glyph(*fi, 'W').advance;
    // The low bit set means variable pitch (the documented inverted sense);
    // 0x06 = TrueType outline font.
    tm->tmPitchAndFamily = static_cast<BYTE>((fixed ? 0 : 1) | 0x06 |
                                             (fixed ? FF_MODERN : FF_SWISS));
    tm->tmCharSet = SHIFTJIS_CHARSET;
    return TRUE;
} catch (...) {
    return vd::OutOfMemory<BOOL>(FALSE);
}

int DrawTextW(HDC hdc, LPCWSTR text, int count, LPRECT rect, UINT format) try {
    if (!FindDc(hdc) || !rect || (!text && count != 0))
        return 0;
    if (count < 0) {
        count = 0;
        while (text[count] && static_cast<UINT>(count) < kMaxChars)
            ++count;
    }
    if (static_cast<UINT>(count) > kMaxChars)
        return 0;
    std::u16string s;
    s.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        char16_t ch = text[i];
        // '&' marks a mnemonic (not underlined here); "&&" is one '&'.
        if (ch == u'&' && !(format & DT_NOPREFIX)) {
            if (i + 1 < count && text[i + 1] == u'&') {
                s += u'&';
                ++i;
            }
            continue;
        }
        s += ch;
    }
    std::vector<std::u16string> lines;
    if (format & DT_SINGLELINE) {
        std::u16string one;
        for (char16_t ch : s)
            if (ch != u'\r' && ch != u'\n')
                one += ch;
        lines.push_back(one);
    } else {
        std::u16string cur;
        for (char16_t ch : s) {
            if (ch == u'\n') {
                lines.push_back(cur);
                cur.clear();
            } else if (ch != u'\r') {
                cur += ch;
            }
        }
        lines.push_back(cur);
    }
    SIZE probe{};
    if (!GetTextExtentPoint32W(hdc, u"", 0, &probe))
        return 0;
    int cell = probe.cy;
    int64_t top = rect->top;
    if ((format & DT_SINGLELINE) && (format & DT_VCENTER))
        top = rect->top + (int64_t{rect->bottom} - rect->top - cell) / 2;
    int64_t yy = top;
    for (const std::u16string &line : lines) {
        SIZE ext{};
        GetTextExtentPoint32W(hdc, line.data(), static_cast<int>(line.size()),
                              &ext);
        int64_t xx = rect->left;
        int64_t room = int64_t{rect->right} - rect->left;
        if (format & DT_CENTER)
            xx = rect->left + (room - ext.cx) / 2;
        else if (format & DT_RIGHT)
            xx = int64_t{rect->right} - ext.cx;
        xx = std::clamp<int64_t>(xx, INT_MIN, INT_MAX);
        int64_t ly = std::clamp<int64_t>(yy, INT_MIN, INT_MAX);
        ExtTextOutW(hdc, static_cast<int>(xx), static_cast<int>(ly),
                    ETO_CLIPPED, rect, line.data(),
                    static_cast<UINT>(line.size()), nullptr);
        yy += cell;
    }
    int64_t height = yy - rect->top;
    return static_cast<int>(std::clamp<int64_t>(height, 0, INT_MAX));
} catch (...) {
    return vd::OutOfMemory<int>(0);
}

namespace vd::gdi {

void StartFonts(void (*alongside)()) {
    Making &mk = g_making;
    if (g_fonts || g_failed || mk.fonts)
        return;
    EndMaking();
    try {
        mk.fonts = new Fonts;
    } catch (const std::bad_alloc &) {
        return; // made when first needed
    }
    // Signals stay with the program's thread: the thread starts with all
    // of them blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        mk.thread = std::thread([alongside] {
            for (size_t i = 0; i < kSteps; ++i)
                RunStep(i);
            if (alongside)
                alongside();
        });
    } catch (const std::exception &) {
        // No thread: the first text makes them.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void FlushDeferred() {
    Deferred &d = D();
    if (d.ops.empty())
        return;
    std::vector<std::unique_ptr<TextOp>> ops;
    ops.swap(d.ops);
    for (std::unique_ptr<TextOp> &op : ops) {
        Render(*op);
        Recycle(std::move(op));
    }
    ops.clear();
    if (d.ops.empty())
        d.ops.swap(ops); // keeps the list's room
}

size_t DeferredTextCount() {
    return D().ops.size();
}

} // namespace vd::gdi
