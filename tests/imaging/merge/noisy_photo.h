// Seeded noisy RGB photos for the noise-reduction tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/bracket.h"

namespace lvtest_merge {

/// One seeded noisy photo of the synthetic interior (window, floor, sofa, chart) at
/// EV 0, 8 or 16 bits, row length 3 x w; `noise` scales the sensor noise.
inline lvtest::Photo noisy_scene(int w, int h, double noise = 1.0, int bits = 8,
                                 uint64_t seed = 7) {
    lvtest::BracketOptions o;
    o.evs = {0};
    o.bits = bits;
    o.noise = lvtest::NoiseModel{0.004 * noise, 0.004 * noise, seed};
    return lvtest::make_bracket(w, h, o).photos[0];
}

/// An 8-bit interleaved RGB photo (row length 3 x w): a soft gradient with a few
/// hard-edged squares, plus Gaussian noise of `sigma`, from a fixed seed.
inline std::vector<uint8_t> noisy_photo(int w, int h, float sigma, uint32_t seed = 1234) {
    std::vector<uint8_t> img(size_t(w) * size_t(h) * 3);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float base[3] = {60.0f + 80.0f * float(x) / float(w),
                             70.0f + 40.0f * float(y) / float(h), 90.0f};
            if (((x / 48) + (y / 48)) % 3 == 0) {
                base[0] += 50.0f;
                base[2] -= 30.0f;
            }
            uint8_t* px = &img[(size_t(y) * size_t(w) + size_t(x)) * 3];
            for (int c = 0; c < 3; ++c)
                px[c] = uint8_t(std::clamp(base[c] + sigma * noise(rng), 0.0f, 255.0f));
        }
    }
    return img;
}

/// A flat grey photo of `level` with Gaussian noise of `sigma` on every channel.
inline std::vector<uint8_t> noisy_flat(int w, int h, float level, float sigma, uint32_t seed = 99) {
    std::vector<uint8_t> img(size_t(w) * size_t(h) * 3);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (uint8_t& v : img)
        v = uint8_t(std::clamp(level + sigma * noise(rng), 0.0f, 255.0f));
    return img;
}

/// Standard deviation of channel c over the rectangle [x0, x1) x [y0, y1).
template <typename T>
double channel_stddev(const std::vector<T>& img, int w, int c, int x0, int x1, int y0, int y1) {
    double sum = 0, sq = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const double v = img[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)];
            sum += v;
            sq += v * v;
            ++n;
        }
    }
    const double mean = sum / n;
    return std::sqrt(std::max(sq / n - mean * mean, 0.0));
}

}  // namespace lvtest_merge
