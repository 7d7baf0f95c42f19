// The three image formats the sites publish, written into memory.
#ifndef VELDRUN_TOOLS_SAMPLE_SITES_ENCODE_H
#define VELDRUN_TOOLS_SAMPLE_SITES_ENCODE_H

#include <cstdint>
#include <string>
#include <vector>

namespace sites {

// x8r8g8b8 pixels, top row first, no padding between rows.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> px;
};

// Each gives the file's bytes, or an empty string when the encoder fails.
std::string EncodeJpeg(const Picture &pic, int quality = 85);
std::string EncodePng(const Picture &pic);
// GIF holds at most 256 colours: every pixel takes the nearest colour of a
// palette made of `keyColours` (the map's flat colours, so they stay exact;
// at most 40 are used) and a colour cube for what lies between them.
std::string EncodeGif(const Picture &pic,
                      const std::vector<uint32_t> &keyColours);

} // namespace sites

#endif
