// Small anti-aliased shapes for the platform's own artwork (the menu's check
// mark, the message box's icon), as premultiplied a8r8g8b8 pixels for
// vd::gdi::DrawPixels.
#ifndef VELDRUN_USER_SHAPES_H
#define VELDRUN_USER_SHAPES_H

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vd::user {

struct Segment {
    double x0, y0, x1, y1;
};

// A width × height picture (stride = width) covered where a point lies
// within `halfWidth` of one of the segments, or (radius > 0) inside the
// disc of that radius around the centre; 4 × 4 samples per pixel.
inline std::vector<uint32_t> ShapePixels(int width, int height,
                                         const std::vector<Segment> &segments,
                                         double halfWidth, double radius,
                                         COLORREF color) {
    std::vector<uint32_t> px(static_cast<size_t>(width) * height, 0);
    auto inside = [&](double x, double y) {
        if (radius > 0) {
            double dx = x - width / 2.0, dy = y - height / 2.0;
            if (dx * dx + dy * dy <= radius * radius)
                return true;
        }
        for (const Segment &s : segments) {
            double vx = s.x1 - s.x0, vy = s.y1 - s.y0;
            double len2 = vx * vx + vy * vy;
            double t =
                len2 > 0 ? ((x - s.x0) * vx + (y - s.y0) * vy) / len2 : 0;
            t = std::clamp(t, 0.0, 1.0);
            double dx = x - (s.x0 + t * vx), dy = y - (s.y0 + t * vy);
            if (dx * dx + dy * dy <= halfWidth * halfWidth)
                return true;
        }
        return false;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
            if (!hits)
                continue;
            uint32_t a = static_cast<uint32_t>(hits * 255 / 16);
            auto ch = [&](uint32_t c) { return (c * a + 127) / 255; };
            px[static_cast<size_t>(y) * width + x] =
                (a << 24) | (ch(GetRValue(color)) << 16) |
                (ch(GetGValue(color)) << 8) | ch(GetBValue(color));
        }
    return px;
}

} // namespace vd::user

#endif
