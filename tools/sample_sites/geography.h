// A coarse outline of Japan's main islands, some smaller islands and the
// larger lakes, and the towns the maps name. Longitude and latitude in
// degrees; each ring runs once round its shape. Good enough for a map that
// must read as "this area" at a glance, not for navigation.
#ifndef VELDRUN_TOOLS_SAMPLE_SITES_GEOGRAPHY_H
#define VELDRUN_TOOLS_SAMPLE_SITES_GEOGRAPHY_H

#include <span>

namespace sites {

struct LonLat {
    double lon, lat;
};

// Every ring, land and lake alike: they are filled together even-odd, so a
// lake inside the land comes out as water.
std::span<const std::span<const LonLat>> Rings();

struct Town {
    const char16_t *name;
    LonLat at;
};

std::span<const Town> Towns();

} // namespace sites

#endif
