// Tiles for the alignment tests and benchmarks, made in code: a textured scene (value noise
// over three scales, like plaster, fabric and wood grain seen at photo scale) and Gaussian
// blobs at known places. Deterministic for a given seed on every platform (raw mt19937
// output, no library distributions).
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace reglibtest {

/// A smooth random field: bilinear interpolation of a lattice of random values, `cell`
/// pixels apart, over a w x h area; values in [0, 1).
inline std::vector<float> value_noise(int w, int h, int cell, uint32_t seed) {
    const int gw = w / cell + 2, gh = h / cell + 2;
    std::mt19937 rng(seed);
    std::vector<float> lattice(static_cast<size_t>(gw) * gh);
    for (float& v : lattice)
        v = static_cast<float>(rng() >> 8) / 16777216.0f;
    std::vector<float> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const int gy = y / cell;
        const float fy = static_cast<float>(y % cell) / cell;
        for (int x = 0; x < w; ++x) {
            const int gx = x / cell;
            const float fx = static_cast<float>(x % cell) / cell;
            const float* r0 = &lattice[static_cast<size_t>(gy) * gw + gx];
            const float* r1 = r0 + gw;
            const float top = r0[0] + (r0[1] - r0[0]) * fx;
            const float bot = r1[0] + (r1[1] - r1[0]) * fx;
            out[static_cast<size_t>(y) * w + x] = top + (bot - top) * fy;
        }
    }
    return out;
}

/// The textured scene as 8-bit grey, w x h: coarse shading, mid-size texture and fine grain.
inline std::vector<uint8_t> textured_tile(int w, int h, uint32_t seed = 1) {
    const auto coarse = value_noise(w, h, 64, seed);
    const auto mid = value_noise(w, h, 9, seed + 1);
    const auto fine = value_noise(w, h, 4, seed + 2);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < out.size(); ++i) {
        const float v = 40.0f + 80.0f * coarse[i] + 110.0f * mid[i] + 25.0f * fine[i];
        out[i] = static_cast<uint8_t>(v > 255.0f ? 255.0f : v);
    }
    return out;
}

/// The textured scene as an interleaved 8-bit RGB photo (slightly different channels, so the
/// grey conversion has work to do).
inline std::vector<uint8_t> textured_rgb(int w, int h, uint32_t seed = 1) {
    const auto grey = textured_tile(w, h, seed);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < grey.size(); ++i) {
        const int g = grey[i];
        out[3 * i] = static_cast<uint8_t>(g * 15 / 16 + 10);
        out[3 * i + 1] = static_cast<uint8_t>(g);
        out[3 * i + 2] = static_cast<uint8_t>(g * 7 / 8);
    }
    return out;
}

struct Blob {
    double x, y;       ///< centre in pixels
    double sigma;      ///< Gaussian radius in pixels
    double amplitude;  ///< added grey value at the centre (negative: dark blob)
};

/// A flat tile of `background` grey with Gaussian blobs added, rounded and clipped.
inline std::vector<uint8_t> blob_tile(int w, int h, double background,
                                      const std::vector<Blob>& blobs) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double v = background;
            for (const Blob& b : blobs) {
                const double dx = x - b.x, dy = y - b.y;
                v += b.amplitude * std::exp(-(dx * dx + dy * dy) / (2.0 * b.sigma * b.sigma));
            }
            v = std::round(v);
            out[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>(v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v));
        }
    }
    return out;
}

/// The w x h window of a larger grey image at (x0, y0).
inline std::vector<uint8_t> crop(const std::vector<uint8_t>& src, int srcW, int x0, int y0, int w,
                                 int h) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[static_cast<size_t>(y) * w + x] = src[static_cast<size_t>(y0 + y) * srcW + x0 + x];
    return out;
}

}  // namespace reglibtest
