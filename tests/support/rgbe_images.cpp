// HDR fixtures: float RGB images of known content and their PlanarRgbeImage encoding.
#include "tests/support/rgbe_images.h"

#include <cmath>
#include <stdexcept>

#include "imaging/core/core.h"
#include "tests/support/scene.h"

namespace lvtest {

// Throws unless both sides are at least 1 and rgb holds at least width x height x 3 samples. Any
// samples after that are ignored. Each output row is width x 4 bytes, and rgbe_store places pixel
// x within it.
std::vector<uint8_t> to_planar_rgbe(const std::vector<float>& rgb, int width, int height) {
    if (width < 1 || height < 1 || rgb.size() < size_t(width) * size_t(height) * 3)
        throw std::invalid_argument("to_planar_rgbe: size and pixels disagree");
    const size_t w = size_t(width);
    std::vector<uint8_t> out(w * size_t(height) * 4);
    for (size_t y = 0; y < size_t(height); ++y)
        for (size_t x = 0; x < w; ++x) {
            const float* p = &rgb[(y * w + x) * 3];
            rgbe_store(&out[y * w * 4], w, x, rgbe_encode(p[0], p[1], p[2]));
        }
    return out;
}

// threads is handed to make_scene unchanged.
std::vector<uint8_t> make_scene_rgbe(int width, int height, int threads) {
    return to_planar_rgbe(make_scene(width, height, threads), width, height);
}

std::vector<float> make_uniform(int width, int height, float value) {
    return std::vector<float>(size_t(width) * size_t(height) * 3, value);
}

std::vector<uint8_t> make_black_rgbe(int width, int height) {
    return std::vector<uint8_t>(size_t(width) * size_t(height) * 4, 0);
}

std::vector<float> make_log_ramp(int width, int height, bool horizontal, double decades) {
    std::vector<float> rgb(size_t(width) * size_t(height) * 3);
    // steps is the index of the last column (or row). With a single column or row it is 0, so t is
    // 0.5 and every pixel is 1. For example, with width 7 and 6 decades: x = 0 gives 10^-3, x = 3
    // gives 1, and x = 6 gives 10^3, one decade per column.
    const int steps = (horizontal ? width : height) - 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int i = horizontal ? x : y;
            const double t = steps > 0 ? double(i) / steps : 0.5;
            const float v = float(std::pow(10.0, decades * (t - 0.5)));
            float* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            p[0] = p[1] = p[2] = v;
        }
    return rgb;
}

std::vector<float> make_step_edge(int width, int height, float left, float right) {
    std::vector<float> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            // width / 2 truncates, so for width 5 columns 0 and 1 get left and columns 2 to 4 get
            // right.
            p[0] = p[1] = p[2] = x < width / 2 ? left : right;
        }
    return rgb;
}

}  // namespace lvtest
