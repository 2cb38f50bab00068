// The preview sizes of step 2, which step 1 also uses to size the preview buffers. A zoom level
// scales the base preview by powers of 1.2, each step rounded to single precision, so that both
// steps get the same pixels from a level. The "Contrast Optimizer" size is the one whose
// pyramid, halved level by level with rounding up, ends in the same two coarsest sizes as the
// pyramid of the photos themselves, so that the preview's coarse levels match those of the
// full-size rendering.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "adjust/vexo_misc_utils.h"

namespace {

// The integer part of v, clamped to the int range (NaN gives 0).
int cut(double v) {
    if (!(v == v)) return 0;
    if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(v);
}

// Levels of a pyramid whose shorter side is side: the integer part of log2(side) + 1, the
// logarithm taken in double precision of the side in single precision.
int levelCount(int side) {
    return int(std::log(double(float(side))) * 1.4426950408889634 + 1);
}

}  // namespace

QSizeF VexoMiscUtils::previewDimForSizeLevel(int level, double origW, double origH) {
    // The scale divides by a side: a photo without a pixel has no preview.
    if (!(origW >= 1 && origH >= 1) || std::isinf(origW) || std::isinf(origH)) return {0, 0};
    const bool landscape = origW > origH;
    float s = landscape ? float(880.0 / origW) : float(685.0 / origH);
    s = std::min(s, 1.0f);
    // Past 1 the cap below gives 1 whatever follows, and 0 stays 0: the loops stop there, so
    // that any level costs a few hundred steps at most.
    for (int i = 0; i < level && s <= 1.0f && s != 0.0f; ++i)
        s = float(double(s) * 1.2);
    for (int i = 0; i > level && s != 0.0f; --i)
        s = float(double(s) * 0.8333333333333334);
    if (landscape && s < float(545.0 / origW)) s = float(545.0 / origW);
    if (s > 1.0f) s = 1.0f;
    return {origW * double(s), origH * double(s)};
}

QSizeF VexoMiscUtils::tm3BasePreviewSize(const QSizeF& previewSize, const QSizeF& origDim) {
    const int pw = cut(previewSize.width()), ph = cut(previewSize.height());
    const int ow = cut(origDim.width()), oh = cut(origDim.height());
    // Each chain needs two levels or more; a side below 2 pixels gives one level, or a
    // logarithm of 0, and nothing to compare.
    if (std::min({pw, ph, ow, oh}) < 2) return previewSize;

    const bool portrait = oh > ow;
    const int longer = portrait ? oh : ow, shorter = portrait ? ow : oh;
    const int p = portrait ? ph : pw, q = portrait ? pw : ph;

    // 64 bits: a side below 2^31 gives at most 32 levels, and the rebuilt chain stays below
    // 2^31 times 2^(levels of B - levels of A).
    const auto halvings = [](int64_t first, int count) {
        std::vector<int64_t> chain(static_cast<size_t>(count));
        chain[0] = first;
        for (int i = 1; i < count; ++i)
            chain[size_t(i)] = (chain[size_t(i - 1)] + 1) / 2;
        return chain;
    };
    const int l1 = levelCount(shorter), l2 = levelCount(q);
    const std::vector<int64_t> a = halvings(longer, l1);
    std::vector<int64_t> b = halvings(p, l2);
    if (a[size_t(l1 - 1)] == b[size_t(l2 - 1)] && a[size_t(l1 - 2)] == b[size_t(l2 - 2)])
        return previewSize;

    b[size_t(l2 - 2)] = a[size_t(l1 - 2)];
    for (int k = l2 - 3; k >= 0; --k)
        b[size_t(k)] = 2 * b[size_t(k + 1)] - 1;
    if (b[0] < p) b[0] = 2 * b[0] - 1;
    const int64_t n = b[0];

    // The other side in single precision, as the renderer's sizes have always been computed.
    const float other =
        portrait ? float(ow) * float(n) / float(oh) : float(oh) * float(n) / float(ow);
    return portrait ? QSizeF(cut(other), double(n)) : QSizeF(double(n), cut(other));
}
