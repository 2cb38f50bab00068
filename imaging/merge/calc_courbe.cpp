// Camera gamma from a bracket. On a grid of about 50 x 50 positions that are
// neither black nor clipped in any photo, neighbouring photos (by brightness)
// are compared: with luma = (exposure x radiance)^(1 / gamma), the gamma is
// ln(exposure ratio) / ln(luma ratio). The pairs' gammas are averaged with
// more weight for pairs whose photos sit near mid-grey, where a camera's curve
// is closest to a power. Photos of equal mean brightness are ordered by index
// so that every photo takes part once.
#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"

namespace {

constexpr int kMaxPositions = 2500;

template <typename Sample>
struct PositionReader {
    const Sample* photos;
    size_t photoSamples, rowSamples, spp;

    // The channel values on the 8-bit scale: 16-bit samples by their high byte.
    void channels(int p, size_t x, size_t y, float c[3]) const {
        constexpr int kShift = sizeof(Sample) == 1 ? 0 : 8;
        const Sample* px = photos + size_t(p) * photoSamples + y * rowSamples + x * spp;
        c[0] = float(px[0] >> kShift);
        c[1] = float(px[(spp - 1) / 2] >> kShift);
        c[2] = float(px[spp - 1] >> kShift);
    }
    float luma(int p, size_t x, size_t y) const {
        float c[3];
        channels(p, x, y, c);
        return 0.6f * c[1] + 0.1f * c[0] + 0.3f * c[2];
    }
};

template <typename Sample>
int estimate(int count, int width, int height, int spp, const float* ev, const Sample* photos) {
    const PositionReader<Sample> in{photos, size_t(width) * size_t(height) * size_t(spp),
                                    size_t(width) * size_t(spp), size_t(spp)};
    std::vector<uint32_t> xs, ys;
    std::vector<float> lumas;  // count a position
    xs.reserve(kMaxPositions);
    ys.reserve(kMaxPositions);
    lumas.reserve(size_t(kMaxPositions) * size_t(count));
    const int stepY = height / 50 + 1, stepX = width / 50 + 1;
    std::vector<float> l(static_cast<size_t>(count));
    for (int y = 0; y < height && int(xs.size()) < kMaxPositions; y += stepY) {
        for (int x = 0; x < width && int(xs.size()) < kMaxPositions; x += stepX) {
            bool usable = true;
            for (int p = 0; p < count && usable; ++p) {
                l[size_t(p)] = in.luma(p, size_t(x), size_t(y));
                usable = l[size_t(p)] >= 1.0f && l[size_t(p)] <= 254.0f;
            }
            if (!usable) continue;
            xs.push_back(uint32_t(x));
            ys.push_back(uint32_t(y));
            lumas.insert(lumas.end(), l.begin(), l.end());
        }
    }
    if (xs.size() <= 1) return -1;
    const size_t positions = xs.size() - 1;  // the last kept position is left out

    std::vector<double> mean(static_cast<size_t>(count), 0.0);
    for (int p = 0; p < count; ++p) {
        double s = 0.0;
        for (size_t i = 0; i < positions; ++i) {
            float c[3];
            in.channels(p, xs[i], ys[i], c);
            s += double(c[0]) + double(c[1]) + double(c[2]);
        }
        mean[size_t(p)] = s / (3.0 * double(positions));
    }
    // Brightest first; each step takes the largest mean not yet taken, equal means in
    // photo order.
    std::vector<int> order;
    std::vector<bool> taken(static_cast<size_t>(count), false);
    for (int k = 0; k < count; ++k) {
        int best = -1;
        for (int p = 0; p < count; ++p)
            if (!taken[size_t(p)] && (best < 0 || mean[size_t(p)] > mean[size_t(best)])) best = p;
        taken[size_t(best)] = true;
        order.push_back(best);
    }

    double weighted = 0.0, weights = 0.0;
    for (int k = 1; k < count; ++k) {
        const int o = order[size_t(k - 1)], m = order[size_t(k)];
        if (ev[m] == 0.0f) continue;
        double inverse = 0.0;
        int n = 0;
        for (size_t i = 0; i < positions; ++i) {
            const float lo = lumas[i * size_t(count) + size_t(o)];
            const float lm = lumas[i * size_t(count) + size_t(m)];
            if (lo < 65.0f || lo > 191.0f || lm < 65.0f || lm > 191.0f) continue;
            const double r = std::log(double(lo) / double(lm));
            if (r == 0.0) continue;
            inverse += 1.0 / r;
            ++n;
        }
        if (n == 0) continue;
        const double gamma = std::log(double(ev[o]) / double(ev[m])) * (inverse / n);
        if (!(gamma > 1.0 && gamma < 3.2)) continue;
        auto distance = [](double b) { return b <= 128.0 ? b : 255.0 - b; };
        const double w = 0.5 * (distance(mean[size_t(o)]) + distance(mean[size_t(m)]));
        weighted += gamma * w;
        weights += w;
    }
    const double gamma = weights > 0.0 ? weighted / weights : 2.2;
    return int(gamma * 1000.0);
}

}  // namespace

int calc_courbe(int count, int width, int height, int bits, int spp, const float* ev,
                const void* photos) {
    if (count < 2) return 2200;
    if (!ev || !photos || spp < 1 || (bits != 8 && bits != 16)) return -2;
    if (width < 1 || height < 1) return -1;
    try {
        return bits == 8
                   ? estimate(count, width, height, spp, ev, static_cast<const uint8_t*>(photos))
                   : estimate(count, width, height, spp, ev, static_cast<const uint16_t*>(photos));
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}
