// Helpers shared by the tone-mapping operators: every settings slot is read through
// setting() or setting_int(), so that a preset with NaN, infinite or huge values (XMP
// presets are not validated) cannot turn into undefined integer conversions.
#pragma once

#include <climits>
#include <cmath>

#include "imaging/core/core.h"
#include "imaging/tonemap/enhancer.h"

namespace lv_tonemap_internal {

/// A float as an int, truncated toward zero and saturated to the int range; NaN gives 0.
inline int saturate_int(double v) {
    if (!(v == v)) return 0;
    if (v >= double(INT_MAX)) return INT_MAX;
    if (v <= double(INT_MIN)) return INT_MIN;
    return int(v);
}

/// Slot i of a record; a non-finite value counts as 0.
inline float setting(const float* record, int i) {
    const float v = record[i];
    return std::isfinite(v) ? v : 0.0f;
}

/// Slot i truncated toward zero, saturated to the int range.
inline int setting_int(const float* record, int i) { return saturate_int(setting(record, i)); }

/// The kelvin of a temperature value t: 6500 - 260 t, formed in double and saturated, so
/// that out-of-range values reach kelvin2XYZ (and its D65 fallback) instead of wrapping.
inline int kelvin_of(double t) { return saturate_int(6500.0 - 260.0 * t); }

/// A copy of a record with every non-finite slot replaced by 0.
inline MethodSettings sanitized(const float* record) {
    MethodSettings s;
    for (int i = 0; i < kMethodSettingsSlots; ++i)
        s[i] = setting(record, i);
    return s;
}

/// A float in 0..hi as a sample, truncated; NaN gives 0.
inline int to_sample(float v, float hi) {
    if (!(v > 0.0f)) return 0;
    return v < hi ? int(v) : int(hi);
}

// ---------------------------------------------------------------------------
// Details Enhancer stage 1

/// calc_tm0 with the logarithms computed in `threads` row bands (the statistics are summed
/// in raster order afterwards, so the result does not depend on the thread count).
int calc_tm0_bands(int threads, int kind, int spp, int planeWidth, int rowLength,
                   unsigned width, unsigned height, unsigned stride, unsigned rows,
                   LogLumStats* stats, const float* table, const float* curve,
                   const uint8_t* source, float* plane);

/// Most levels a stage-1 pyramid can have: 30 + 3 halvings and level 0.
inline constexpr int kEnhancerMaxPyramid = kEnhancerMaxLevels + 4;

/// The levels of a stage-1 pyramid that were built (a halving that a side below 6 refuses
/// ends the building; the length still counts the sizes that were not built).
struct Tm1Pyramid {
    int built = 0;                       ///< levels built, level 0 included
    int w[kEnhancerMaxPyramid] = {};     ///< sizes of the built levels
    int h[kEnhancerMaxPyramid] = {};
    int64_t offset[kEnhancerMaxPyramid] = {};  ///< first value of each built level
    int64_t length = 0;                  ///< floats of the whole pyramid (length A)
};

/// What both stage-1 forms do before their products: stage 0 into work, `halvings`
/// reductions, the statistics step, the copy of the pyramid into source, progress 0.06,
/// the magnitudes and attenuation of every built level (progress 0.18 and 0.30).
/// Returns: 0; stage 0's negative result; -1 in the temporary-file mode; kErrNoMemory.
int tm1_prepare(int kind, const float* settings, int halvings, LogLumStats* stats,
                const float* table, const float* curve, DimParams dim, OptimParams optim,
                ProgressCallback callback, uint8_t* source, float* work, Tm1Pyramid* pyramid);

}  // namespace lv_tonemap_internal
