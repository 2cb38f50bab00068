// Contrast Optimizer: the rebuilt linear luminance scaled between a black and a white clipping
// point. The clip points come from a 65536-bin histogram of the luminance stretched over its
// range; the running sums of the clip search stay in single precision, as they always have
// been, so that the clip bins of existing renders do not move.
//
// Two degenerate cases are caught here. A flat luminance (a spread of ln values below
// kFlatLogSpread, about 1 %: no picture content) counts as a uniform image, and every pixel
// takes the maximum's value: stretching or clipping it would turn a grey wall into black and
// white speckle. The test is on the logarithms, as the pyramid works on them; the entry
// rebuilds a flat scene flat, since its pyramid comes back uneven by about 0.1 % of ln L. And
// clip points that leave no range (a white bin below 1, or a black bin at or above
// the white one) drop both clips.
#include <algorithm>
#include <cmath>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::setting;

namespace {
constexpr int kBins = 65536;
}  // namespace

int co_map_scaling(const float* settings, const float* luminance, float* map, DimParams dim,
                   OptimParams /*optim*/) {
    const int64_t w = dim.width, h = dim.height;
    if (w <= 0 || h <= 0 || !luminance || !map || !settings) return -102;
    const int64_t count = w * h;
    float lo = 1e9f, hi = -1e9f;
    bool bad = false;
    for (int64_t i = 0; i < count; ++i) {
        const float v = luminance[i];
        bad |= !std::isfinite(v);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (hi < 0.0f) return -102;
    if (bad || lo < 0.0f) return -101;

    WorkBuffer<int64_t> hist = alloc_work<int64_t>(kBins, true);
    if (!hist) return kErrNoMemory;

    const float spread = hi - lo;
    const bool stretch = hi > lo && !flat_log_range(std::log(double(lo)), std::log(double(hi)));
    float m;
    if (stretch)
        m = 65535.0f / spread;
    else if (double(hi) >= 1e-30)
        m = 32767.5f / hi;
    else
        m = 3.27675e8f;
    const float o = stretch ? lo : 0.0f;
    const bool flat = !stretch && double(hi) >= 1e-30;

    for (int64_t i = 0; i < count; ++i) {
        const float u = stretch ? (luminance[i] - o) * m : flat ? hi * m : luminance[i] * m;
        map[i] = u;
        const int b = u > 0.0f ? (u < 65535.0f ? int(u) : 65535) : 0;
        ++hist[b];
    }

    // black point: the bins holding slot 4 per cent of the pixels, from the bottom
    const float nb =
        float(double(setting(settings, co_slot::kBlackClip)) * 0.01 * double(w) * double(h));
    int kb = 0;
    if (nb > 0.0f) {
        float sum = 0.0f;
        kb = 65535;
        for (int b = 0; b < 65535; ++b) {
            sum += float(hist[b]);
            if (sum >= nb) {
                kb = b + 1;
                break;
            }
        }
    }
    // white point: subtract bins from the top until slot 3 per cent are left above
    const float nw = float(double(100.0f - setting(settings, co_slot::kWhiteClip)) * 0.01 *
                           double(w) * double(h));
    float total = float(count);
    int kw = 65535;
    if (total > nw) {
        int b = 65535;
        for (; b >= 1; --b) {
            total -= float(hist[b]);
            if (total <= nw) break;
        }
        kw = std::max(b, 1) - 1;
    }
    if (kw < 1 || kb >= kw) {
        kb = 0;
        kw = 65535;
    }

    const float k = 1.0f / (float(kw) / m);
    const float a = (float(kb) / m) * k;
    const float km = k / m;
    for (int64_t i = 0; i < count; ++i)
        map[i] = std::max(map[i] * km - a, 0.0f);
    return int(h);
}
