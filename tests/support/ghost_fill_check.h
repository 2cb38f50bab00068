// How well a ghost area's fill matches its surroundings: the median luminance ratio of a
// result to a reference (the same scene without the moving thing) inside the masked part
// of a region, and over a ring of unmasked pixels just outside the mask around it. A fill
// brought to the merged image's level gives the same ratio in both; a darker or brighter
// fill shows as a ring around the moved thing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/scene.h"

namespace lvtest {

struct FillLevel {
    double inside = 0;  ///< median result / reference inside the mask within the region
    double ring = 0;    ///< the same over the unmasked pixels 1 to ringWidth from the mask
    size_t insideCount = 0, ringCount = 0;
    double ratio() const { return ring > 0 ? inside / ring : 0; }
};

inline double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

/// result, reference: width x height luminances; mask: one byte a pixel, non-zero = masked.
/// The ring is looked for within the region grown by its own larger side.
inline FillLevel fill_level(int width, int height, const std::vector<float>& result,
                            const std::vector<float>& reference, const std::vector<uint8_t>& mask,
                            const PixelRect& region, int ringWidth = 24) {
    const int grow = std::max(region.x1 - region.x0, region.y1 - region.y0);
    const int x0 = std::max(0, region.x0 - grow), x1 = std::min(width, region.x1 + grow);
    const int y0 = std::max(0, region.y0 - grow), y1 = std::min(height, region.y1 + grow);
    const int ww = x1 - x0, wh = y1 - y0;
    // Chessboard distance to the mask inside the window, grown one step at a time.
    std::vector<int> dist(size_t(ww) * size_t(wh), ringWidth + 1);
    for (int y = 0; y < wh; ++y)
        for (int x = 0; x < ww; ++x)
            if (mask[size_t(y + y0) * size_t(width) + size_t(x + x0)]) dist[size_t(y) * ww + x] = 0;
    for (int d = 1; d <= ringWidth; ++d)
        for (int y = 0; y < wh; ++y)
            for (int x = 0; x < ww; ++x) {
                int& v = dist[size_t(y) * ww + x];
                if (v <= d) continue;
                for (int dy = -1; dy <= 1 && v > d; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < ww && ny < wh &&
                            dist[size_t(ny) * ww + nx] == d - 1) {
                            v = d;
                            break;
                        }
                    }
            }
    std::vector<double> in, ring;
    for (int y = 0; y < wh; ++y)
        for (int x = 0; x < ww; ++x) {
            const size_t i = size_t(y + y0) * size_t(width) + size_t(x + x0);
            if (!(reference[i] > 0) || !(result[i] > 0)) continue;
            const double r = double(result[i]) / double(reference[i]);
            const int d = dist[size_t(y) * ww + x];
            if (d == 0 && region.contains(x + x0, y + y0)) in.push_back(r);
            if (d >= 1 && d <= ringWidth) ring.push_back(r);
        }
    FillLevel f;
    f.insideCount = in.size();
    f.ringCount = ring.size();
    f.inside = median_of(std::move(in));
    f.ring = median_of(std::move(ring));
    return f;
}

}  // namespace lvtest
