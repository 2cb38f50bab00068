// Work plan of the Details Enhancer: one block holds the image region (the input copy, then
// the log-luminance pyramid, then the output from byte 0) and the stage region from the core
// offset S (stage-1 fields, the solution, the output under construction, the kept core).
// S is the largest of the input bytes, the stage fields F and the output bytes O, rounded up
// to the 64-byte boundary of carved work memory; the output is measured with its own row
// length and depth: sized by the input row it could overrun the block, and below O the core
// kept at S would overwrite the output's tail.
#include <algorithm>
#include <cmath>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::saturate_int;
using lv_tonemap_internal::setting;

namespace {

// The imaging code's base-2 logarithm: truncated, in double, so 64 counts 5.
int log2_trunc(double x) {
    return saturate_int(std::log(x) * 1.4426950408889634);
}

// Sum of the level sizes after `steps` halvings with the given minimum side.
int64_t pyramid_length(int w, int h, int steps, int minSide) {
    int64_t len = int64_t(w) * h;
    for (int i = 0; i < steps; ++i) {
        enhancer_halve(minSide, &w, &h);
        len += int64_t(w) * h;
    }
    return len;
}

}  // namespace

void enhancer_halve(int minSide, int* w, int* h) {
    if (*w >= minSide && *h >= minSide) {
        *w = (*w + 1) / 2;
        *h = (*h + 1) / 2;
    }
}

int mem4enhancer(int kind, const float* settings, int64_t out[2], size_t* total, DimParams dim) {
    const int w = dim.width, h = dim.height;
    if (w < 1 || h < 1) {
        if (out) out[0] = out[1] = 0;
        if (total) *total = 0;
        return 1;
    }
    const bool slider = enhancer_slider_mode(settings);

    size_t I;
    if (kind == 0 && dim.layout2 == 0) {
        I = size_t(4) * size_t(w) * size_t(h);
    } else {
        const size_t e = (kind == 0 && dim.layout2 == kLayoutFloatInput) ? 4 : kind == 1 ? 2 : 1;
        I = size_t(std::max(dim.rowIn, 0)) * size_t(h) * e;
    }

    const int64_t offset =
        slider ? 0 : 2 - int64_t(saturate_int(setting(settings, de_slot::kSmoothingLevel)));
    const int a = saturate_int(std::log(double(w) * 0.03125) * 1.4426950408889634 + 0.5);
    const int b = saturate_int(std::log(double(h) * 0.03125) * 1.4426950408889634 + 0.5);
    const int n = int(std::clamp<int64_t>((int64_t(a) + b) / 2 + offset, 1, kEnhancerMaxLevels));

    const int64_t A = pyramid_length(w, h, slider ? n + 3 : 4, 6);
    const int64_t B = pyramid_length(w, h, n, 10);
    const size_t F = size_t(4) * size_t(std::max(A, B));
    const size_t O =
        size_t(std::max(dim.bpsOut, 0) / 8) * size_t(std::max(dim.rowOut, 0)) * size_t(h);
    // On the boundary of carved work memory: a 16-bit output of an odd pixel count ends on a
    // half float, and the stage region's floats start at S.
    const size_t S = work_align_up(std::max({I, F, O}));
    if (out) {
        out[0] = int64_t(S);
        out[1] = B;
    }
    if (total) *total = S + std::max(F, O);
    return std::max(1, std::min({n, log2_trunc(w) - 1, log2_trunc(h) - 1}));
}
