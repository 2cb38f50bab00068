// Helpers shared by the tone-mapping operators: every settings slot is read through
// setting() or setting_int(), so that a preset with NaN, infinite or huge values (XMP
// presets are not validated) cannot turn into undefined integer conversions.
#pragma once

#include <climits>
#include <cmath>

#include "imaging/core/core.h"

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

}  // namespace lv_tonemap_internal
