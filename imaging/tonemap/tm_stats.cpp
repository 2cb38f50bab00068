// Zone statistics of the Contrast Optimizer's pyramid: every level's histogram on level 0's
// scale (65536 bins from level 0's minimum to its maximum), the number of zones (4 to 8) whose
// window holds more than 85 % of level 0, the start of the fullest window of that width on
// every level, and the zones: equally spaced log-luminance values from the median start. Also
// the dynamic range, level 1's 99.95 % minus 3 % log-luminance, for the final gamma; the float
// form lets it reach 12 where the fixed-point form stops at 8.5.
// Conversions to bins and widths are limited in floating point before they become integers.
#include <algorithm>
#include <cmath>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace {

constexpr int kBins = 65536;

// A float in 0..hi truncated to an integer; not a number gives 0.
inline int64_t clamp_trunc(double v, double hi) {
    if (!(v > 0.0)) return 0;
    return v < hi ? int64_t(v) : int64_t(hi);
}

// The first l (0 <= l < 65536 - f) with the largest C[l + f] - C[l]; the count in *best.
int64_t fullest_window(const int64_t* cum, int64_t f, int64_t* best) {
    int64_t start = 0, most = -1;
    for (int64_t l = 0; l < kBins - f; ++l) {
        const int64_t m = cum[l + f] - cum[l];
        if (m > most) {
            most = m;
            start = l;
        }
    }
    *best = most < 0 ? 0 : most;
    return start;
}

// The statistics of both forms: the zone width is the truncation of c x zoneFactor bins (c
// the bins a level-0 unit), and the zone count is searched from 4 to maxZones (the first
// whose window holds more than 85 % of level 0; with maxZones 4 there is no test). The
// dynamic range is held to 2.5..maxRange.
template <typename T>
int zone_stats(int nLev, int w, int h, float* settings, const T* pyramid, float* stats,
               double zoneFactor, int maxZones, float maxRange) {
    float c = 1.0f, d = 9999999.0f;
    // zone width in bins; 65536 already leaves no zone
    const int64_t e = clamp_trunc(double(float(double(c) * zoneFactor)), 65536.0);
    int M = maxZones;
    if (nLev <= 0) {
        for (int z = 0; z < M; ++z)
            stats[z] = float(int64_t(0) + z * e) / c + d;
        return M;
    }
    WorkBuffer<int64_t> hist = alloc_work<int64_t>(kBins);
    WorkBuffer<int64_t> cum = alloc_work<int64_t>(kBins);
    WorkBuffer<int64_t> starts = alloc_work<int64_t>(size_t(nLev), true);
    if (!hist || !cum || !starts) return kErrNoMemory;

    int64_t ez = e, f = 0;
    int64_t lw = std::max(w, 0), lh = std::max(h, 0), offset = 0;
    for (int i = 0; i < nLev; ++i) {
        const int64_t N = lw * lh;
        const T* v = pyramid + offset;
        if (i == 0) {
            if (N > 0) {
                float lo = float(v[0]), hi = float(v[0]);
                for (int64_t p = 1; p < N; ++p) {
                    lo = std::min(lo, float(v[p]));
                    hi = std::max(hi, float(v[p]));
                }
                d = lo;
                c = hi > lo ? 65535.0f / (hi - lo) : 1.0f;
            }
            ez = clamp_trunc(double(float(double(c) * zoneFactor)), 65536.0);
        }
        std::fill(hist.get(), hist.get() + kBins, 0);
        for (int64_t p = 0; p < N; ++p) {
            const float b = (float(v[p]) - d) * c;
            ++hist[clamp_trunc(double(b), 65535.0)];
        }
        if (i == 1) {
            // percentiles 3 and 99.95 of level 1
            auto value_at = [&](float pct) {
                const float pn = pct * float(N);
                const uint64_t t = uint64_t(std::max(0.0, double(pn) * 0.01));
                uint64_t run = 0;
                int64_t b = 0;
                for (; b < kBins; ++b) {
                    run += uint64_t(hist[b]);
                    if (run > t) break;
                }
                return float(b) / c + d;
            };
            const float range = value_at(99.95f) - value_at(3.0f);
            settings[co_slot::kOneLevelRange] = std::clamp(range, 2.5f, maxRange);
            if (!(range == range)) settings[co_slot::kOneLevelRange] = 2.5f;
        }
        int64_t run = 0;
        for (int b = 0; b < kBins; ++b)
            cum[b] = run += hist[b];
        if (i == 0) {
            for (int k = 4; k <= maxZones; ++k) {
                f = int64_t(k) * ez;
                M = k;
                if (f >= kBins) {
                    f = kBins - 1;
                    M = ez > 0 ? int(65535 / ez) : 0;
                }
                int64_t m = 0;
                starts[0] = fullest_window(cum.get(), f, &m);
                const double share = double(float(m + cum[0])) * 100.0 / double(N);
                if (share > 85.0) break;
            }
        } else {
            int64_t m = 0;
            starts[i] = fullest_window(cum.get(), f, &m);
        }
        offset += N;
        lw = (lw + 1) / 2;
        lh = (lh + 1) / 2;
    }
    // median window start
    std::sort(starts.get(), starts.get() + nLev);
    const int half = nLev / 2;
    const int64_t p0 = half < 1 ? 0 : starts[half - 1];
    M = std::clamp(M, 0, 8);
    for (int z = 0; z < M; ++z)
        stats[z] = float(p0 + z * ez) / c + d;
    return M;
}

}  // namespace

// The dynamic range sets the final gamma (a wider range, a larger gamma and brighter shadows).
// It reaches 12 natural-log units, about 17 stops: a room at night with its lamp in the frame
// spans 11.7 between its 3 % and 99.95 % values, and held to 8.5 (12 stops) its gamma left the
// darkest tenth at 6 to 9 of 255 beneath the bulb's white point. Scenes within 8.5, a room by
// a window among them, keep their gamma. At 12 the gamma is 2.45, and g0 = 1.12 leaves the
// midtone 6.5 units before g0 reaches 1.41, where the gamma falls back to 2.2.
constexpr float kMostRange = 12.0f;

int tm_stats(int nLev, int w, int h, float* settings, const float* pyramid, float* stats) {
    const double code = lv_tonemap_internal::setting(settings, co_slot::kZoneMode);
    return zone_stats(nLev, w, h, settings, pyramid, stats, (code - 5.0) * 0.092 + 0.92, 8,
                      kMostRange);
}

// 4351 bins a zone at 5913 units a natural-log unit: about 0.736, slot 10's middle width
int co1_stats(int nLev, int w, int h, float* settings, const int16_t* pyramid, float* stats) {
    return zone_stats(nLev, w, h, settings, pyramid, stats, 4351.0, 4, 8.5f);
}
