// The hat weight and the single-precision log2 that lv_hdr_merge and the older merge share.
#pragma once

#include <cmath>

namespace lv_merge_hat {

/// Entries of a hat table: one per 16-bit luma.
inline constexpr int kHatEntries = 65536;

/// Hat weights of one photo over the luma 0..65535: (1 - 4x^2)^2 up to `fullSide`, above it
/// narrowed so that it reaches 0 near the cut-off, and 0 beyond (x = k / 65536 - 0.5).
/// lv_hdr_merge keeps the full side up to 32768, the older merge up to 32769.
inline void fill_hat(int cutoff, int fullSide, float* hat) {
    const float d = 0.5f + float(cutoff) * -1.52590219e-05f;
    const float s = 1.0f / (d * d);
    for (int k = 0; k < kHatEntries; ++k) {
        const float x = float(k) * 0x1p-16f - 0.5f;
        float h = 0.0f;
        if (k <= fullSide) {
            const float t = 1.0f - 4.0f * (x * x);
            h = t * t;
        } else if (k <= cutoff) {
            const float t = 1.0f - s * (x * x);
            h = t * t;
        }
        hat[k] = h;
    }
}

/// log2 through the double log, rounded to float once.
inline float log2_single(float v) {
    return float(std::log(double(v)) * 1.4426950408889634);
}

}  // namespace lv_merge_hat
