// Helpers of the HDR merge tests: decoding a PlanarRgbeImage pixel and running a
// merge into fresh buffers.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"

namespace lvtest_merge {

/// Pixel x of row y of a PlanarRgbeImage as stored values, and its exponent byte.
struct Decoded {
    float rgb[3];
    int e;
};

inline Decoded decode_pixel(const std::vector<uint8_t>& img, int width, int x, int y) {
    const size_t w = size_t(width);
    const uint8_t* scan = img.data() + size_t(y) * 4 * w;
    Decoded d{};
    d.e = scan[3 * w + size_t(x)];
    for (int c = 0; c < 3; ++c)
        d.rgb[c] = d.e ? float(std::ldexp(double(scan[size_t(c) * w + size_t(x)]), d.e - 136)) : 0;
    return d;
}

struct MergeRun {
    int rc = 0;
    std::vector<uint8_t> img;
    std::vector<float> curve;
    std::vector<float> ev;
    MergeStats stats{};
};

/// Merges `count` photos of width x height x spp samples (uint8_t or uint16_t by bits).
/// An empty ev passes null.
inline MergeRun run_merge(int threads, const void* photos, int count, int width, int height,
                          int spp, int bits, std::vector<float> ev, float evStep, int mode = 0,
                          ProgressCallback fn = nullptr) {
    MergeRun r;
    r.img.assign(size_t(width) * size_t(height) * 4, 0xEE);
    r.curve.assign(size_t(1) << bits, 0.0f);
    r.ev = std::move(ev);
    r.rc = hdr_merge_with_threads(threads, fn, mode, count, width, height, spp, evStep, bits, 0,
                                  r.curve.data(), r.ev.empty() ? nullptr : r.ev.data(), photos,
                                  &r.stats, r.img.data());
    return r;
}

}  // namespace lvtest_merge
