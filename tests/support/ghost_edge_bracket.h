// A bracket for ghost removal at a hard edge: a bright, hard-lit disc (a head in sunlight) on a
// dark surround moves a few pixels between three photos one EV apart, beside a thin bright
// static rail. The disc clips in the middle and the bright photo and is seen only by the dark
// one, which shows it a few pixels to the left; the rail clips in the middle and bright photos.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lvtest {

struct GhostEdgeBracket {
    int width = 0, height = 0;
    std::vector<double> evs;                   // -1, 0, +1
    std::vector<float> exposures;              // 2^ev: relative exposure times
    std::vector<uint8_t> photos;               // the photos, 8-bit RGB, one after another
    std::vector<double> discX;                 // the disc's centre in each photo (pixels)
    double discY = 0, discRadius = 0;          // pixels
    int railX0 = 0, railX1 = 0;                // the rail's columns [x0, x1)
    float background = 0, disc = 0, rail = 0;  // linear radiance (1 clips at EV 0)

    /// Linear radiance of photo i's scene at pixel (x, y), without clipping (the disc's edge
    /// covered in proportion).
    float radiance(size_t i, int x, int y) const;
};

/// The bracket at width x height (at least 64 x 48), through the sRGB response of real JPEGs.
/// The disc's radius is an eighth of the height; it moves `step` pixels right per photo, and
/// the rail stands two pixels right of its last place.
GhostEdgeBracket make_ghost_edge_bracket(int width, int height, double step = 3.0);

/// The luminance (0.2 R + 0.7 G + 0.1 B, linear) at (x, y) of a merged image w pixels wide, held
/// as rows of planar R, G, B and exponent bytes (the merge's PlanarRgbeImage).
float merged_luminance(const uint8_t* rgbe, int w, int x, int y);

}  // namespace lvtest
