// The pixel formulas of the decoder's test images: make_image_fixtures.cpp
// writes tests/platform/data/image_* from them, and
// tests/platform/image_test.cpp expects the decoded pixels to follow them.
#ifndef VELDRUN_TOOLS_IMAGE_FIXTURES_H
#define VELDRUN_TOOLS_IMAGE_FIXTURES_H

#include <cstdint>

namespace image_fixtures {

struct Rgb {
    uint8_t r, g, b;
};

inline Rgb Pattern(int x, int y) {
    return {uint8_t(x * 37 + 11), uint8_t(y * 53 + 3),
            uint8_t(x * 11 + y * 17)};
}
inline uint8_t PatternAlpha(int x, int y) {
    return uint8_t(x * 29 + y * 3);
}
inline uint16_t Gray16(int x, int y) {
    return uint16_t(x * 1931 + y * 2713);
}
inline Rgb Palette16(int i) {
    return {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 67)};
}
inline int Index16(int x, int y) {
    return (x + 3 * y) % 16;
}
// Blocks of 16 x 16 in three columns and two rows, for the lossy format.
inline Rgb BlockColour(int x, int y) {
    static const Rgb kColours[6] = {{220, 40, 40},  {40, 200, 60},
                                    {50, 60, 210},  {240, 220, 50},
                                    {30, 200, 210}, {250, 250, 250}};
    return kColours[(y / 16) * 3 + (x / 16) % 3];
}
inline uint8_t BlockGray(int x, int y) {
    static const uint8_t kGrays[6] = {30, 90, 150, 200, 240, 10};
    return kGrays[(y / 16) * 3 + (x / 16) % 3];
}

} // namespace image_fixtures

#endif
