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
// Exit 0 when every check holds, 1 when one fails (each failure is printed
// with what was found), 2 for unreadable images or checks that do not parse.
// Pixels outside an image never match.
#include <png.h>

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
        *found = Hex(got);
        return Near(got, want) == (kind == '=');
    }

    std::string head;
    Bound bound;
    if (!SplitBound(rest, &head, &bound))
        return -1;
    size_t matched = 0, total = 0;
    if (kind == '~') {
        Rect r;
        unsigned want;
        if (!ParseRect(where, &r) || !Colour(head, &want))
            return -1;
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x, ++total)
                matched += shot.Inside(x, y) && Near(shot.Pixel(x, y), want);
    } else if (kind == '@') {
        const Image *ref = Named(head);
        if (!Ints(where, &at) || at.size() != 2 || !ref)
            return -1;
        for (int y = 0; y < ref->height; ++y)
            for (int x = 0; x < ref->width; ++x, ++total) {
                const int sx = at[0] + x, sy = at[1] + y;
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
                matched += shot.Inside(x, y) && other->Inside(ox, oy) &&
                           Near(shot.Pixel(x, y), other->Pixel(ox, oy));
            }
    }
    const double share = total ? 100.0 * double(matched) / double(total) : 0;
    char b[48];
    std::snprintf(b, sizeof b, "%.2f %%", share);
    *found = b;
    return bound.Holds(share);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: png_pixel SHOT.png CHECK...\n");
        return 2;
    }
    Image shot;
    if (!Load(argv[1], &shot)) {
        std::fprintf(stderr, "png_pixel: cannot read %s\n", argv[1]);
        return 2;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i) {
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
