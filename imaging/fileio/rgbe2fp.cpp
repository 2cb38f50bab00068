// A PlanarRgbeImage out to interleaved 32-bit floats or 16-bit halves, optionally normalised
// between the smallest luminance and the 99.5 % point of its log-luminance spread.
//
// floatToHalf is the table-driven conversion published with the OpenEXR half type: the float's
// sign and exponent (its top 9 bits) index _eLut, which holds the half's sign and exponent
// when the value is a normal half; the mantissa is then rounded to nearest even, a carry
// raising the exponent (up to infinity). Subnormal, overflowing and infinite values take the
// slow path.
#include <array>
#include <cmath>
#include <cstring>

#include "imaging/core/core.h"
#include "imaging/fileio/radiance.h"

namespace {

constexpr std::array<uint16_t, 512> make_elut() {
    std::array<uint16_t, 512> t{};
    for (int i = 0; i < 512; ++i) {
        const int e = (i & 255) - (127 - 15);
        t[size_t(i)] = (e <= 0 || e >= 31) ? 0 : uint16_t((i & 256) << 7 | e << 10);
    }
    return t;
}

uint16_t half_slow(uint32_t i) {
    const uint32_t s = (i >> 16) & 0x8000;
    int e = int((i >> 23) & 0xff) - (127 - 15);
    uint32_t m = i & 0x7fffff;
    if (e <= 0) {
        if (e < -10) return uint16_t(s);  // below the smallest subnormal: signed zero
        m |= 0x800000;                    // the hidden bit
        const int t = 14 - e;
        const uint32_t a = (1u << (t - 1)) - 1;
        const uint32_t b = (m >> t) & 1;
        return uint16_t(s | ((m + a + b) >> t));
    }
    if (e == 0xff - (127 - 15)) return uint16_t(s | 0x7c00);  // infinity (NaN is handled first)
    m = m + 0x0fff + ((m >> 13) & 1);
    if (m & 0x800000) {
        m = 0;
        e += 1;
    }
    if (e > 30) return uint16_t(s | 0x7c00);
    return uint16_t(s | uint32_t(e) << 10 | m >> 13);
}

}  // namespace

// External linkage from the declaration in radiance.h.
const std::array<uint16_t, 512> _eLut = make_elut();

uint16_t floatToHalf(float f) {
    uint32_t x;
    std::memcpy(&x, &f, sizeof x);
    if (f == 0.0f || std::isnan(f)) return uint16_t(x >> 16);
    const uint16_t e = _eLut[x >> 23];
    if (e != 0) {
        const uint32_t m = x & 0x7fffff;
        return uint16_t(e + ((m + 0x0fff + ((m >> 13) & 1)) >> 13));
    }
    return half_slow(x);
}

int rgbe2fp(int width, int height, int rowLength, int target, int half, const uint8_t* img,
            void* out) {
    if (height <= 0 || width <= 0 || !img || !out) return 0;
    ExpLut lut;
    exp_lut(lut, -8);
    float lo = 0.0f, scale = 1.0f;
    bool normalise = false;
    if (target > 0) {
        LogLumStats stats{};
        const int r = logMinMaxMoy(width, height, lut, img, &stats);
        if (r < 0) return r;
        lo = std::exp(stats[0]);
        const float hi = std::exp(stats[4]);
        if (hi - lo > 0.0f) {
            normalise = true;
            scale = float(target) / (hi - lo);
        }
    }
    const size_t w = size_t(width), row = size_t(rowLength > 0 ? rowLength : 3 * width);
    for (size_t y = 0; y < size_t(height); ++y) {
        const uint8_t* scan = img + y * 4 * w;
        for (size_t x = 0; x < w; ++x) {
            float v[3] = {0.0f, 0.0f, 0.0f};
            const int e = scan[3 * w + x];
            if (e != 0) {
                for (size_t c = 0; c < 3; ++c) {
                    v[c] = float(scan[c * w + x]) * lut[e];
                    if (normalise) {
                        const float n = (v[c] - lo) * scale;
                        v[c] = n > 0.0f ? n : 0.0f;
                    }
                }
            }
            const size_t at = y * row + 3 * x;
            if (half) {
                uint16_t* o = static_cast<uint16_t*>(out) + at;
                for (size_t c = 0; c < 3; ++c)
                    o[c] = floatToHalf(v[c]);
            } else {
                float* o = static_cast<float*>(out) + at;
                for (size_t c = 0; c < 3; ++c)
                    o[c] = v[c];
            }
        }
    }
    return height;
}
