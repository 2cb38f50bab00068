// Fixtures of the fixed-point Contrast Optimizer tests: 8-bit sources and their 16-bit and
// float log-luminance, so that each stage can be fed the same values in both forms.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/tonemap/contrast_optimizer.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/bracket.h"
#include "tests/support/records.h"

namespace co1test {

struct Image8 {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;  // interleaved, red first, no padding
};

/// The interior through the bracket maker's EV 0 photo.
inline Image8 interior(int w, int h) {
    lvtest::BracketOptions o;
    o.evs = {0};
    const lvtest::Bracket b = lvtest::make_bracket(w, h, o);
    return {w, h, b.photos[0].data8};
}

/// A horizontal grey ramp 0..255.
inline Image8 ramp(int w, int h) {
    Image8 im{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                im.rgb[(size_t(y) * w + x) * 3 + c] = uint8_t(w > 1 ? x * 255 / (w - 1) : 128);
    return im;
}

inline Image8 uniform(int w, int h, uint8_t v) {
    return {w, h, std::vector<uint8_t>(size_t(w) * h * 3, v)};
}

/// A white pixel at (x, y) on black.
inline Image8 lone_white(int w, int h, int x, int y) {
    Image8 im = uniform(w, h, 0);
    for (int c = 0; c < 3; ++c)
        im.rgb[(size_t(y) * w + x) * 3 + c] = 255;
    return im;
}

inline std::vector<int16_t> log16(const Image8& im) {
    std::vector<int16_t> v(size_t(im.w) * im.h, 0);
    co1_acquistion(im.rgb.data(), v.data(), lvtest::dims(im.w, im.h));
    return v;
}

/// Values as floats on the same (16-bit) scale.
inline std::vector<float> as_float(const std::vector<int16_t>& v) {
    return std::vector<float>(v.begin(), v.end());
}

/// Largest magnitude in the 3 x 3 neighbourhood of (x, y) of a w x h level.
inline double neighbourhood_max(const std::vector<int16_t>& v, int w, int h, int x, int y) {
    double m = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx >= 0 && xx < w && yy >= 0 && yy < h)
                m = std::max(m, std::fabs(double(v[size_t(yy) * w + xx])));
        }
    return m;
}

/// A 16-bit pyramid of level 0, reduced as the entry reduces it.
struct Pyr16 {
    int w = 0, h = 0, nLev = 0;
    std::vector<int16_t> data;
    std::vector<int64_t> off;
    std::vector<int> ws, hs;
};

inline Pyr16 pyramid16(const std::vector<int16_t>& level0, int w, int h) {
    Pyr16 p;
    p.w = w;
    p.h = h;
    p.nLev = co_level_count(w, h) + 1;
    p.data.assign(size_t(pyram_len2(w, h)), 0);
    p.off.resize(size_t(p.nLev) + 1);
    p.ws.resize(p.off.size());
    p.hs.resize(p.off.size());
    co_level_layout(w, h, p.nLev + 1, p.off.data(), p.ws.data(), p.hs.data());
    std::copy(level0.begin(), level0.end(), p.data.begin());
    for (int k = 0; k < p.nLev; ++k)
        co1_down(p.ws[k], p.hs[k], p.ws[k + 1], p.hs[k + 1], 0, p.off[k], p.off[k + 1], 1,
                 p.data.data());
    return p;
}

/// Largest magnitude of level k.
inline double level_max(const Pyr16& p, int k) {
    double m = 0;
    for (int64_t i = 0; i < int64_t(p.ws[size_t(k)]) * p.hs[size_t(k)]; ++i)
        m = std::max(m, std::fabs(double(p.data[size_t(p.off[size_t(k)] + i)])));
    return m;
}

}  // namespace co1test
