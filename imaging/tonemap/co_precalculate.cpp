// Zone detail maps of the Contrast Optimizer: for one zone value x, the base log-luminance is
// compressed around x (values beyond the band x +- B pulled in with slope s), reduced level by
// level, and each level's detail against the next is kept as 16-bit values at the scale
// 32767 / (largest detail of level 0). With a lighting effect (slot 2) every level i but the
// last gets its own band and slope from (i / n)^5, so the base is compressed again for each;
// the last level's map stays zero.
#include <algorithm>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace {

using lv_tonemap_internal::CoZoneParams;

void compress_plane(const float* base, int64_t count, float zone, const CoZoneParams& p,
                    float* out) {
    if (p.keepAll) {
        std::copy(base, base + count, out);
        return;
    }
    const float lower = zone - p.band, upper = p.band + zone;
    const float s = p.slope, oneMinus = 1.0f - p.slope;
    for (int64_t i = 0; i < count; ++i)
        out[i] = lv_tonemap_internal::co_compress(base[i], lower, upper, s, oneMinus);
}

}  // namespace

int co_precalculate(int w, int h, int nLev, const float* settings, int threads, float* scratch,
                    float zone, const float* base, int16_t* map) {
    using namespace lv_tonemap_internal;
    if (w < 1 || h < 1 || nLev < 1) return 0;
    const int wrap = setting_int(settings, 15) != 0;
    const float scale = co_detail_scale(settings);
    int64_t offsets[64];
    int widths[64], heights[64];
    const int levels = std::min(nLev + 1, 64);
    co_level_layout(w, h, levels, offsets, widths, heights);
    const int64_t count = int64_t(w) * h;
    auto diff_level = [&](int j) {
        co_diff(widths[j], heights[j], widths[j + 1], heights[j + 1], 16, wrap, scale, 0,
                scratch + offsets[j + 1], scratch + offsets[j], map + offsets[j]);
    };
    auto down_level = [&](int j) {
        co_down(widths[j], heights[j], widths[j + 1], heights[j + 1], wrap, offsets[j],
                offsets[j + 1], threads, scratch);
    };
    if (setting(settings, 2) == 0.0f) {
        const CoZoneParams p = co_zone_params(settings, setting(settings, 5), setting(settings, 7));
        compress_plane(base, count, zone, p, scratch);
        for (int j = 0; j < levels - 1; ++j) {
            down_level(j);
            diff_level(j);
        }
        return levels - 1;
    }
    const int n = std::min(nLev, levels - 1) - 1;
    for (int i = 0; i < n; ++i) {
        float a = 0.0f, b = 0.0f;
        co_lighting(settings, i, n, &a, &b);
        compress_plane(base, count, zone, co_zone_params(settings, a, b), scratch);
        for (int j = 0; j <= i; ++j) down_level(j);
        diff_level(i);
    }
    return std::max(n, 0);
}

void co_precalculate_threaded(CoPrecalcRecord* r) {
    r->result = co_precalculate(r->w, r->h, r->nLev, r->settings, r->threads, r->scratch, r->zone,
                                r->base, r->map);
}
