// Checks the pixels of a screenshot at known places. Each check is one
// argument; colours are RRGGBB and match within ±40 per channel (the
// screenshots of JPEG maps are not exact), percentages are 0 to 100 (with
// decimals).
//
//   png_pixel SHOT.png CHECK...
//     X,Y                            prints the pixel's colour (no check)
//     X,Y=RRGGBB                     the pixel is that colour
//     X,Y!RRGGBB                     the pixel is not that colour
//     X0,Y0,X1,Y1~RRGGBB>=P          at least P % of the rectangle (X1, Y1
//     X0,Y0,X1,Y1~RRGGBB<=P          excluded) is that colour; or at most
//     X,Y@REF.png>=P                 REF placed with its top-left at X,Y:
//     X,Y@REF.png<=P                 share of its pixels the shot matches
//     X0,Y0,X1,Y1^OTHER.png:DX,DY>=P share of the rectangle where the shot
//                                    matches OTHER at (x + DX, y + DY)
//
//   png_pixel --digest SHOT.png CHECK...
//                                    the same, after a first line "digest
//                                    HEX" naming the shot's pixels (equal
//                                    pixels, equal digest)
//
// Exit 0 when every check holds, 1 when one fails, 2 for unreadable images
// or checks that do not parse. Each failure is a line "failed: CHECK (found
// WHAT)", WHAT in words: the colour found at a point ("white", "nearly
// white (F2F2F2)", "7F3A10"), or for a share the share found against the
// one wanted and the colour most of the place holds. Pixels outside an
// image never match.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kTolerance = 40;

struct Image {
    std::vector<unsigned char> rgb;
    int width = 0, height = 0;

    bool Inside(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height;
    }
    unsigned Pixel(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return unsigned(rgb[i]) << 16 | unsigned(rgb[i + 1]) << 8 | rgb[i + 2];
    }
};

bool Load(const std::string &path, Image *out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    // Transparent pixels (a legend's key colour) are composed onto white,
    // as the map view's white band shows them.
    img.format = PNG_FORMAT_RGB;
    png_color white{255, 255, 255};
    out->rgb.resize(PNG_IMAGE_SIZE(img));
    out->width = int(img.width);
    out->height = int(img.height);
    return png_image_finish_read(&img, &white, out->rgb.data(), 0, nullptr) !=
           0;
}

// Images named by checks, each read once.
const Image *Named(const std::string &path) {
    static std::map<std::string, Image> cache;
    auto it = cache.find(path);
    if (it != cache.end())
        return &it->second;
    Image img;
    if (!Load(path, &img))
        return nullptr;
    return &cache.emplace(path, std::move(img)).first->second;
}

bool Near(unsigned a, unsigned b) {
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (std::abs(d) > kTolerance)
            return false;
    }
    return true;
}

// Whole text as integers separated by commas; false for anything else.
bool Ints(const std::string &s, std::vector<int> *out) {
    out->clear();
    const char *p = s.c_str();
    while (*p) {
        char *end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p || v < -100000 || v > 100000)
            return false;
        out->push_back(int(v));
        p = end;
        if (*p == ',')
            ++p;
        else if (*p)
            return false;
    }
    return !out->empty();
}

bool Colour(const std::string &s, unsigned *out) {
    if (s.size() != 6 ||
        s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    *out = unsigned(std::strtoul(s.c_str(), nullptr, 16));
    return true;
}

// A share against its bound: "...>=P" or "...<=P".
struct Bound {
    bool atLeast = true;
    double percent = 0;
    bool Holds(double share) const {
        return atLeast ? share >= percent : share <= percent;
    }
};

bool SplitBound(const std::string &s, std::string *head, Bound *b) {
    const size_t ge = s.rfind(">="), le = s.rfind("<=");
    if (ge == std::string::npos && le == std::string::npos)
        return false;
    b->atLeast =
        le == std::string::npos || (ge != std::string::npos && ge > le);
    const size_t at = b->atLeast ? ge : le;
    const std::string number = s.substr(at + 2);
    char *end = nullptr;
    const double p = std::strtod(number.c_str(), &end);
    if (number.empty() || *end || !(p >= 0 && p <= 100))
        return false;
    b->percent = p;
    *head = s.substr(0, at);
    return true;
}

struct Rect {
    int x0, y0, x1, y1;
};

bool ParseRect(const std::string &s, Rect *r) {
    std::vector<int> v;
    if (!Ints(s, &v) || v.size() != 4 || v[2] <= v[0] || v[3] <= v[1])
        return false;
    *r = Rect{v[0], v[1], v[2], v[3]};
    return true;
}

std::string Hex(unsigned c) {
    char b[8];
    std::snprintf(b, sizeof b, "%06X", c & 0xFFFFFF);
    return b;
}

// The colours the screens are made of, by name.
struct NamedColour {
    const char *name;
    unsigned rgb;
};
constexpr NamedColour kNames[] = {
    {"white", 0xFFFFFF},         {"black", 0x000000}, {"grey", 0x909090},
    {"light grey", 0xC8C8C8},    {"navy", 0x1C3464},  {"dark blue", 0x143374},
    {"soft-key blue", 0x2E4E8A}, {"blue", 0x2B6AC9},  {"pale blue", 0x91C4F4},
    {"red", 0xFF0000},           {"green", 0x00FF00}, {"yellow", 0xFFFF00},
};

int Distance(unsigned a, unsigned b) {
    int d = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        d = std::max(
            d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return d;
}

// The nearest named colour within the tolerance; nullptr for none.
const NamedColour *NameOf(unsigned c) {
    const NamedColour *best = nullptr;
    int bestDistance = kTolerance + 1;
    for (const NamedColour &n : kNames) {
        const int d = Distance(c, n.rgb);
        if (d < bestDistance) {
            best = &n;
            bestDistance = d;
        }
    }
    return best;
}

// A colour in words: its name when exact, "nearly NAME (HEX)" when close to
// one, else its hex.
std::string Words(unsigned c) {
    const NamedColour *n = NameOf(c);
    if (!n)
        return Hex(c);
    if (n->rgb == (c & 0xFFFFFF))
        return n->name;
    return std::string("nearly ") + n->name + " (" + Hex(c) + ")";
}

// What most of the pixels at the places counted hold: the named colour (or
// "other colours") with its share.
class Tally {
  public:
    void Add(unsigned c) {
        const NamedColour *n = NameOf(c);
        ++counts_[n ? n->name : "other colours"];
        ++total_;
    }
    std::string Most() const {
        const char *most = nullptr;
        size_t count = 0;
        for (const auto &[name, n] : counts_)
            if (n > count) {
                most = name;
                count = n;
            }
        if (!most)
            return "nothing inside the shot";
        char b[64];
        std::snprintf(b, sizeof b, "mostly %s (%.0f %%)", most,
                      100.0 * double(count) / double(total_));
        return b;
    }

  private:
    std::map<const char *, size_t> counts_;
    size_t total_ = 0;
};

// A share found against its bound, and what the place mostly holds.
std::string ShareWords(double share, const Bound &bound, const Tally &tally) {
    char b[96];
    std::snprintf(b, sizeof b, "%.2f %% where %s %g %% was wanted; ", share,
                  bound.atLeast ? "at least" : "at most", bound.percent);
    return b + tally.Most();
}

// 64-bit FNV-1a of the pixels and the size.
std::string Digest(const Image &img) {
    unsigned long long h = 14695981039346656037ull;
    auto mix = [&h](unsigned char byte) {
        h ^= byte;
        h *= 1099511628211ull;
    };
    for (int v : {img.width, img.height})
        for (int i = 0; i < 4; ++i)
            mix((unsigned char)(unsigned(v) >> (8 * i)));
    for (unsigned char byte : img.rgb)
        mix(byte);
    char b[24];
    std::snprintf(b, sizeof b, "%016llX", h);
    return b;
}

// 1 when the check holds, 0 when it fails (with `found` saying what was
// there), -1 when it does not parse or names an unreadable image.
int Check(const Image &shot, const std::string &check, std::string *found) {
    const size_t op = check.find_first_of("=!~@^");
    std::vector<int> at;
    if (op == std::string::npos) {
        if (!Ints(check, &at) || at.size() != 2)
            return -1;
        *found = shot.Inside(at[0], at[1]) ? Hex(shot.Pixel(at[0], at[1]))
                                           : "outside";
        std::printf("%s %s\n", check.c_str(), found->c_str());
        return 1;
    }
    const std::string where = check.substr(0, op);
    const char kind = check[op];
    const std::string rest = check.substr(op + 1);

    if (kind == '=' || kind == '!') {
        unsigned want;
        if (!Ints(where, &at) || at.size() != 2 || !Colour(rest, &want))
            return -1;
        if (!shot.Inside(at[0], at[1])) {
            *found = "outside the shot";
            return 0;
        }
        const unsigned got = shot.Pixel(at[0], at[1]);
        *found = Words(got);
        return Near(got, want) == (kind == '=');
    }

    std::string head;
    Bound bound;
    if (!SplitBound(rest, &head, &bound))
        return -1;
    size_t matched = 0, total = 0;
    Tally tally;
    // Counts a pixel of the shot, when inside it, into what the place holds.
    auto seen = [&shot, &tally](int x, int y) {
        if (shot.Inside(x, y))
            tally.Add(shot.Pixel(x, y));
    };
    if (kind == '~') {
        Rect r;
        unsigned want;
        if (!ParseRect(where, &r) || !Colour(head, &want))
            return -1;
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x, ++total) {
                seen(x, y);
                matched += shot.Inside(x, y) && Near(shot.Pixel(x, y), want);
            }
    } else if (kind == '@') {
        const Image *ref = Named(head);
        if (!Ints(where, &at) || at.size() != 2 || !ref)
            return -1;
        for (int y = 0; y < ref->height; ++y)
            for (int x = 0; x < ref->width; ++x, ++total) {
                const int sx = at[0] + x, sy = at[1] + y;
                seen(sx, sy);
                matched += shot.Inside(sx, sy) &&
                           Near(shot.Pixel(sx, sy), ref->Pixel(x, y));
            }
    } else {
        Rect r;
        const size_t colon = head.rfind(':');
        std::vector<int> d;
        if (!ParseRect(where, &r) || colon == std::string::npos ||
            !Ints(head.substr(colon + 1), &d) || d.size() != 2)
            return -1;
        const Image *other = Named(head.substr(0, colon));
        if (!other)
            return -1;
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x, ++total) {
                const int ox = x + d[0], oy = y + d[1];
                seen(x, y);
                matched += shot.Inside(x, y) && other->Inside(ox, oy) &&
                           Near(shot.Pixel(x, y), other->Pixel(ox, oy));
            }
    }
    const double share = total ? 100.0 * double(matched) / double(total) : 0;
    *found = ShareWords(share, bound, tally);
    return bound.Holds(share);
}

} // namespace

int main(int argc, char **argv) {
    const bool digest = argc > 1 && std::strcmp(argv[1], "--digest") == 0;
    const int first = digest ? 2 : 1;
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: png_pixel [--digest] SHOT.png CHECK...\n");
        return 2;
    }
    Image shot;
    if (!Load(argv[first], &shot)) {
        std::fprintf(stderr, "png_pixel: cannot read %s\n", argv[first]);
        return 2;
    }
    if (digest)
        std::printf("digest %s\n", Digest(shot).c_str());
    int status = 0;
    for (int i = first + 1; i < argc; ++i) {
        std::string found;
        const int r = Check(shot, argv[i], &found);
        if (r < 0) {
            std::fprintf(stderr, "png_pixel: cannot use the check %s\n",
                         argv[i]);
            return 2;
        }
        if (r == 0) {
            std::printf("failed: %s (found %s)\n", argv[i], found.c_str());
            status = 1;
        }
    }
    return status;
}
