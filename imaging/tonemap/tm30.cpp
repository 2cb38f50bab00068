// Details Enhancer final stage, normalisation: the stage-2 values are placed between a black
// and a white point read from their histogram, so that the clip settings take a fixed share
// of the pixels whatever the image.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::setting;

namespace {

struct Range {
    float mn = INFINITY, mx = -INFINITY;
};

}  // namespace

int tm30(const float* settings, float* values, DimParams dim, int nThreads) {
    if (dim.width <= 0 || dim.height <= 0) return 0;
    const size_t w = size_t(dim.width), h = size_t(dim.height), n = w * h;
    const int bands = std::clamp(nThreads, 1, std::min(kMaxThreads, dim.height));

    // Values above 5 are held at 5; a value that is not a number (an extreme setting can
    // make the solution overflow) counts as 0, so that no histogram bin comes from it.
    // Minimum and maximum do not depend on the order, so the bands' ranges combine exactly.
    Range ranges[kMaxThreads];
    int rc = row_bands(bands, dim.height, [&](const RowBand& b) {
        float mx = -INFINITY, mn = INFINITY;
        float* v0 = values + size_t(b.firstRow) * w;
        const size_t m = size_t(b.rows) * w;
        for (size_t i = 0; i < m; ++i) {
            float v = v0[i];
            if (!std::isfinite(v)) v = v > 5.0f ? 5.0f : 0.0f;
            if (v > 5.0f) v = 5.0f;
            v0[i] = v;
            if (v > mx) mx = v;
            if (v < mn) mn = v;
        }
        ranges[b.index] = Range{mn, mx};
        return 0;
    });
    if (rc < 0) return rc;
    float mx = -INFINITY, mn = INFINITY;
    for (int i = 0; i < bands; ++i) {
        if (ranges[i].mx > mx) mx = ranges[i].mx;
        if (ranges[i].mn < mn) mn = ranges[i].mn;
    }
    float k;
    if (mx > mn) {
        k = 65535.0f / (mx - mn);
    } else {
        mn = 0.0f;
        k = mx >= 1e-30f ? 32767.5f / mx : 3.27675e8f;
    }

    // One histogram a band, summed in band order: counts are integers, so the sum is the
    // single-pass histogram.
    WorkBuffer<int64_t> hists = alloc_work<int64_t>(size_t(bands) * 65536, true);
    if (!hists) return kErrNoMemory;
    rc = row_bands(bands, dim.height, [&](const RowBand& b) {
        int64_t* hb = hists.get() + size_t(b.index) * 65536;
        const float* v0 = values + size_t(b.firstRow) * w;
        const size_t m = size_t(b.rows) * w;
        for (size_t i = 0; i < m; ++i) {
            const double x = double((v0[i] - mn) * k) + 0.5;
            const int bin = x > 0.0 ? (x < 65535.0 ? int(x) : 65535) : 0;
            ++hb[bin];
        }
        return 0;
    });
    if (rc < 0) return rc;
    int64_t* hist = hists.get();
    for (int bnd = 1; bnd < bands; ++bnd) {
        const int64_t* hb = hists.get() + size_t(bnd) * 65536;
        for (int i = 0; i < 65536; ++i)
            hist[i] += hb[i];
    }

    const float black = std::max(setting(settings, de_slot::kBlackClip), 0.0f);
    const float bf = black > 10.0f ? 0.05f : black * 0.005f;
    const int64_t bTarget = int64_t((bf * float(w)) * float(h));
    int o = 65536;
    int64_t run = 0;
    for (int i = 0; i < 65536; ++i) {
        run += hist[i];
        if (run >= bTarget) {
            o = i;
            break;
        }
    }

    const float white = std::max(setting(settings, de_slot::kWhiteClip), 0.0f);
    const float wf = white > 10.0f ? 0.899999f : (99.9999f - white) * 0.01f;
    const int64_t r = int64_t(float(h) * (float(w) * wf));
    int64_t remaining = int64_t(n);
    int t = 65534;
    if (remaining > r) {
        t = -1;
        for (int i = 65534; i >= 1; --i) {
            remaining -= hist[i];
            if (remaining <= r) {
                t = i - 1;
                break;
            }
        }
    }

    const float l0 = float(o) / k + mn, l1 = float(t) / k + mn;
    if (!(l0 < l1)) return -5;
    const float scale = 1.0f / (float(t - o) / k);
    rc = row_bands(bands, dim.height, [&](const RowBand& b) {
        float* v0 = values + size_t(b.firstRow) * w;
        const size_t m = size_t(b.rows) * w;
        for (size_t i = 0; i < m; ++i) {
            const float v = (v0[i] - l0) * scale;
            v0[i] = v > 0.0f ? v : 0.0f;
        }
        return 0;
    });
    if (rc < 0) return rc;
    return dim.height;
}
