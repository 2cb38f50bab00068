// The synthetic interior as a merged HDR image (PlanarRgbeImage), optionally with seeded
// noise, for the tests and benchmarks of the operators that work on merged images.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/core/core.h"
#include "tests/support/scene.h"

namespace lvtest {

/// Interleaved linear RGB (width x height x 3) encoded as a PlanarRgbeImage, values in the
/// unit of the stored value (mantissa x 2^(E - 136)).
inline std::vector<uint8_t> encode_planar_rgbe(const std::vector<float>& rgb, int width,
                                               int height) {
    const size_t w = size_t(width);
    std::vector<uint8_t> img(w * size_t(height) * 4, 0);
    for (size_t y = 0; y < size_t(height); ++y)
        for (size_t x = 0; x < w; ++x) {
            const float* p = &rgb[(y * w + x) * 3];
            rgbe_store(img.data() + y * 4 * w, w, x, rgbe_encode_floored(p[0], p[1], p[2]));
        }
    return img;
}

/// A PlanarRgbeImage back to interleaved linear RGB.
inline std::vector<float> decode_planar_rgbe(const std::vector<uint8_t>& img, int width,
                                             int height) {
    const size_t w = size_t(width);
    std::vector<float> rgb(w * size_t(height) * 3);
    for (size_t y = 0; y < size_t(height); ++y) {
        const uint8_t* scan = img.data() + y * 4 * w;
        for (size_t x = 0; x < w; ++x) {
            const int e = scan[3 * w + x];
            for (size_t c = 0; c < 3; ++c)
                rgb[(y * w + x) * 3 + c] =
                    e ? float(std::ldexp(double(scan[c * w + x]), e - 136)) : 0.0f;
        }
    }
    return rgb;
}

/// Adds noise to every sample independently: a normal deviate of sigma = relative x
/// sqrt(v x level), shot noise of a photo whose exposure puts `level` at its midtones, so
/// that the shadows are the noisiest relative to their value. Negative results become 0.
inline void add_seeded_noise(std::vector<float>& rgb, double relative, double level,
                             uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (float& v : rgb) {
        const double s = relative * std::sqrt(double(v) * level);
        const double n = double(v) + s * normal(gen);
        v = n > 0 ? float(n) : 0.0f;
    }
}

/// The interior at width x height as a PlanarRgbeImage, with noise when relative > 0.
inline std::vector<uint8_t> scene_rgbe(int width, int height, double relative = 0,
                                       uint64_t seed = 1) {
    std::vector<float> rgb = make_scene(width, height);
    if (relative > 0) add_seeded_noise(rgb, relative, 1.0, seed);
    return encode_planar_rgbe(rgb, width, height);
}

}  // namespace lvtest
