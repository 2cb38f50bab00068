// The ghost-edge bracket: each pixel supersampled 4 x 4 for the disc's coverage, so that its
// edge is hard but not stair-stepped, then clipped and encoded through the sRGB response.
#include "tests/support/ghost_edge_bracket.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tests/support/response.h"

namespace lvtest {

float GhostEdgeBracket::radiance(size_t i, int x, int y) const {
    if (x >= railX0 && x < railX1) return rail;
    int inside = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
            const double dx = x + (sx + 0.5) / 4.0 - 0.5 - discX[i];
            const double dy = y + (sy + 0.5) / 4.0 - 0.5 - discY;
            inside += dx * dx + dy * dy <= discRadius * discRadius;
        }
    // A faint gradient keeps the surround from being one flat level.
    const float surround = background * (1.0f + 0.5f * float(y) / float(std::max(1, height)));
    return surround + (disc - surround) * float(inside) / 16.0f;
}

GhostEdgeBracket make_ghost_edge_bracket(int width, int height, double step) {
    if (width < 64 || height < 48)
        throw std::invalid_argument("make_ghost_edge_bracket: at least 64 x 48");
    GhostEdgeBracket b;
    b.width = width;
    b.height = height;
    b.evs = {-1.0, 0.0, 1.0};
    b.background = 0.02f;
    b.disc = 1.6f;  // seen by the EV -1 photo only
    b.rail = 1.3f;  // clips in the EV 0 and +1 photos
    b.discRadius = height / 8.0;
    b.discY = height / 2.0;
    const double x0 = width * 0.4;
    for (size_t i = 0; i < b.evs.size(); ++i) {
        b.exposures.push_back(float(std::exp2(b.evs[i])));
        b.discX.push_back(x0 + step * double(i));
    }
    b.railX0 = int(std::ceil(b.discX.back() + b.discRadius)) + 2;
    b.railX1 = b.railX0 + 2;
    const ResponseCodec codec(CameraResponse::srgb(), 8);
    const size_t plane = size_t(width) * size_t(height) * 3;
    b.photos.assign(plane * b.evs.size(), 0);
    for (size_t i = 0; i < b.evs.size(); ++i)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t v =
                    uint8_t(codec.encode(double(b.radiance(i, x, y)) * double(b.exposures[i])));
                uint8_t* px = &b.photos[i * plane + (size_t(y) * size_t(width) + size_t(x)) * 3];
                px[0] = px[1] = px[2] = v;
            }
    return b;
}

float merged_luminance(const uint8_t* rgbe, int w, int x, int y) {
    const uint8_t* scan = rgbe + size_t(y) * 4 * size_t(w);
    const int e = scan[3 * size_t(w) + size_t(x)];
    if (!e) return 0.0f;
    float v[3];
    for (size_t c = 0; c < 3; ++c)
        v[c] = float(std::ldexp(double(scan[c * size_t(w) + size_t(x)]), e - 136));
    return 0.2f * v[0] + 0.7f * v[1] + 0.1f * v[2];
}

}  // namespace lvtest
