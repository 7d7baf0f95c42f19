// Draws the sites' map images: the area's coast on a latitude-longitude
// grid, the weather of the moment (rain echoes, thunderclouds, strike
// marks), the towns, the area's name and the observation time.
#ifndef VELDRUN_TOOLS_SAMPLE_SITES_MAPS_H
#define VELDRUN_TOOLS_SAMPLE_SITES_MAPS_H

#include "encode.h"

#include <cstdint>
#include <vector>

namespace sites {

enum class Product { Rain = 1, Cloud = 2, Strike = 3, Both = 4 };

// How a site marks a strike (as its legend shows).
enum class Marks {
    Cross,    // ×, coloured by age
    Dot,      // a filled disc, coloured by age
    Polarity, // + for a positive stroke, − for a negative one, by age
};

// The legends' colours for a strike's age, newest first.
inline constexpr uint32_t kNewest = 0xF01414;
inline constexpr uint32_t kRecent = 0xFF8C00;
inline constexpr uint32_t kOlder = 0xFADC00;
inline constexpr uint32_t kOldest = 0x286EF0;

// Strikes up to `upTo` minutes old take `colour`; the last class's `upTo`
// is the oldest strike shown.
struct AgeClass {
    int upTo;
    uint32_t colour;
};

struct Box {
    double lon0, lat0, lon1, lat1; // west, south, east, north
};

struct MapSpec {
    int weatherSeed = 0;         // one weather per site: all its areas agree
    std::vector<Box> stormAreas; // the site's areas: each gets its storms
    Box area{}; // what the map shows (widened to the image's shape)
    const char16_t *areaName = u"";
    Product product = Product::Strike;
    Marks marks = Marks::Cross;
    std::vector<AgeClass> ages;
    int width = 480;
    int height = 400;
};

// Local time of an observation, to the minute.
struct ObsTime {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0;
};

Picture DrawMap(const MapSpec &spec, const ObsTime &when);

// The flat colours of every map, for the GIF palette.
std::vector<uint32_t> MapColours();

} // namespace sites

#endif
