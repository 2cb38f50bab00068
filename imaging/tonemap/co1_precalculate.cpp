// Zone detail maps of the fixed-point form: co_precalculate's steps on 16-bit values, with the
// band and slope in fixed point and the details kept without scale.
#include <algorithm>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace {

void compress_plane(const int16_t* base, int64_t count, const lv_tonemap_internal::Co1Band& b,
                    int16_t* out) {
    for (int64_t i = 0; i < count; ++i)
        out[i] = lv_tonemap_internal::co1_compress(base[i], b);
}

}  // namespace

// Compresses the base into scratch level 0, reduces it level by level, and writes each level's
// difference with the next into map at the same offsets.
int co1_precalculate(int w, int h, int nLev, const float* settings, int threads, int16_t* scratch,
                     float zone, const int16_t* base, int16_t* map) {
    using namespace lv_tonemap_internal;
    if (w < 1 || h < 1 || nLev < 1) return 0;
    const int wrap = setting_int(settings, co_slot::kPano360) != 0;
    int64_t offsets[64];
    int widths[64], heights[64];
    // Capped at 64 to fit the arrays; nLev + 1 levels are laid out so that nLev differences can be
    // formed.
    const int levels = std::min(nLev + 1, 64);
    co_level_layout(w, h, levels, offsets, widths, heights);
    const int64_t count = int64_t(w) * h;
    auto diff_level = [&](int j) {
        co1_diff(widths[j], heights[j], widths[j + 1], heights[j + 1], wrap, 0, 0,
                 scratch + offsets[j + 1], scratch + offsets[j], map + offsets[j]);
    };
    auto down_level = [&](int j) {
        co1_down(widths[j], heights[j], widths[j + 1], heights[j + 1], wrap, offsets[j],
                 offsets[j + 1], threads, scratch);
    };
    // Without a lighting effect one compression serves every level, and levels - 1 maps are made,
    // e.g. 5 for nLev 5.
    if (setting(settings, co_slot::kLightingEffect) == 0.0f) {
        const CoZoneParams p = co_zone_params(settings, setting(settings, co_slot::kZoneSlope),
                                              setting(settings, co_slot::kZoneCurve));
        compress_plane(base, count, co1_band(p, zone), scratch);
        for (int j = 0; j < levels - 1; ++j) {
            down_level(j);
            diff_level(j);
        }
        return levels - 1;
    }
    // With a lighting effect each map i takes its own slope and curve from co_lighting; e.g. nLev
    // 5 gives 4 maps.
    const int n = std::min(nLev, levels - 1) - 1;
    for (int i = 0; i < n; ++i) {
        float a = 0.0f, b = 0.0f;
        co_lighting(settings, i, n, &a, &b);
        // The new compression changes level 0, so levels 1 up to i + 1, which diff_level(i) needs,
        // are rebuilt from it.
        compress_plane(base, count, co1_band(co_zone_params(settings, a, b), zone), scratch);
        for (int j = 0; j <= i; ++j)
            down_level(j);
        diff_level(i);
    }
    return std::max(n, 0);
}

void co1_precalculate_threaded(Co1PrecalcRecord* r) {
    // Thread entry: the map count is left in the record's result.
    r->result = co1_precalculate(r->w, r->h, r->nLev, r->settings, r->threads, r->scratch, r->zone,
                                 r->base, r->map);
}
