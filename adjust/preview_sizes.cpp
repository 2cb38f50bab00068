// The preview sizes of step 2, which step 1 also uses to size the preview buffers. A zoom level
// scales the base preview by powers of 1.2, each step rounded to single precision, so that both
// steps get the same pixels from a level. The "Contrast Optimizer" size is one of the photos' own
// halvings (rounding up), so that the preview's pyramid levels sample the scene where those of
// the full-size rendering do.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "adjust/vexo_misc_utils.h"

namespace {

// The integer part of v, clamped to the int range (NaN gives 0).
int cut(double v) {
    if (!(v == v)) return 0;
    if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(v);
}

}  // namespace

QSizeF VexoMiscUtils::previewDimForSizeLevel(int level, double origW, double origH) {
    // The scale divides by a side: a photo without a pixel has no preview.
    if (!(origW >= 1 && origH >= 1) || std::isinf(origW) || std::isinf(origH)) return {0, 0};
    const bool landscape = origW > origH;
    float s = landscape ? float(880.0 / origW) : float(685.0 / origH);
    s = std::min(s, 1.0f);
    // Past 1 the cap below gives 1 whatever follows, and a scale the next step leaves as it is
    // (0, or the smallest float, which rounds back to itself) stays: the loops stop there, so
    // that any level costs a few hundred steps at most.
    for (int i = 0; i < level && s <= 1.0f && s != 0.0f; ++i)
        s = float(double(s) * 1.2);
    for (int i = 0; i > level; --i) {
        const float next = float(double(s) * 0.8333333333333334);
        if (next == s) break;
        s = next;
    }
    if (landscape && s < float(545.0 / origW)) s = float(545.0 / origW);
    if (s > 1.0f) s = 1.0f;
    return {origW * double(s), origH * double(s)};
}

QSizeF VexoMiscUtils::tm3BasePreviewSize(const QSizeF& previewSize, const QSizeF& origDim) {
    const int pw = cut(previewSize.width()), ph = cut(previewSize.height());
    const int ow = cut(origDim.width()), oh = cut(origDim.height());
    // A side below 2 pixels leaves no two pyramid levels to compare.
    if (std::min({pw, ph, ow, oh}) < 2) return previewSize;

    // The pyramid's reduction takes pixel 2x of a level to pixel x of the next, so the samples
    // of level k lie 2^k pixels of level 0 apart from its first pixel. Halving the photos until
    // the next halving would fall below the preview gives a size whose samples lie where the
    // full-size pyramid's lie, level for level from there: its coarse levels, and the residual
    // that sets the rendering's brightness, average the same parts of the scene. Any other size
    // (one that only ends in the same coarsest sizes) averages other parts, and a room lit by a
    // lamp would show some 5 levels darker in the preview than saved.
    // Both sides are held at or above the preview's: the rendering is reduced to the preview,
    // never enlarged (the cut preview side can exceed the photos' halving along the shorter
    // side by a pixel).
    int64_t w = ow, h = oh;
    while (true) {
        const int64_t nw = (w + 1) / 2, nh = (h + 1) / 2;
        if (nw < pw || nh < ph || std::min(nw, nh) < 2) break;
        w = nw;
        h = nh;
    }
    if (w == pw && h == ph) return previewSize;
    return QSizeF(double(w), double(h));
}

QSizeF VexoMiscUtils::renderedHalvingSize(const QSizeF& previewSize, const QSizeF& origDim) {
    const QSizeF above = tm3BasePreviewSize(previewSize, origDim);
    if (above == previewSize) return previewSize;
    // The halving below the preview samples the scene as well, at a quarter of the pixels:
    // taken when it is the nearer in scale, so that a preview is never rendered at more than
    // twice its pixels (the halving above a 1056-wide preview of 3872 x 2592 photos has 3.4
    // times its pixels, the one below 0.84) nor shown enlarged more than 1.41 times.
    const bool portrait = cut(origDim.height()) > cut(origDim.width());
    const int64_t p = portrait ? cut(previewSize.height()) : cut(previewSize.width());
    const int64_t w = cut(above.width()), h = cut(above.height());
    const int64_t bw = (w + 1) / 2, bh = (h + 1) / 2;
    if (std::min(bw, bh) < 2) return above;
    const int64_t a = portrait ? h : w, b = portrait ? bh : bw;
    return p * p < a * b ? QSizeF(double(bw), double(bh)) : above;
}
