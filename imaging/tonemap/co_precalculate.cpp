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
    const double oneMinus = double(1.0f - p.slope);
    lv_tonemap_internal::co_compress_run(base, count, lower, upper, p.slope,
                                         double(lower) * oneMinus, double(upper) * oneMinus, out);
}

struct FusedArgs {
    const float* base;
    int w, h, w2, wrap;
    float zone;
    CoZoneParams p;
    float* out;  // level 1
};

// Output rows of level 1 straight from the base: each base row is compressed once into a
// ring of three rows and reduced from there, so the compressed level 0 is never stored.
// The bytes are those of compress_plane followed by co_down.
int fused_band(const FusedArgs& a, const RowBand& b) {
    WorkBuffer<float> ring = alloc_work<float>(3 * size_t(a.w));
    if (!ring) return kErrNoMemory;
    float* up = ring.get();
    float* mid = up + a.w;
    float* dn = mid + a.w;
    const int64_t w = a.w;
    auto compress_row = [&](int64_t y, float* dst) {
        compress_plane(a.base + y * w, w, a.zone, a.p, dst);
    };
    if (b.firstRow > 0) compress_row(2 * int64_t(b.firstRow) - 1, up);
    for (int r = b.firstRow; r < b.firstRow + b.rows; ++r) {
        const int64_t cy = 2 * int64_t(r);
        const bool topMiss = r == 0, botMiss = cy + 1 >= a.h;
        compress_row(cy, mid);
        if (!botMiss) compress_row(cy + 1, dn);
        lv_tonemap_internal::co_down_row(topMiss ? mid : up, mid, botMiss ? mid : dn,
                                         topMiss || botMiss, a.w, a.w2, a.wrap,
                                         a.out + int64_t(r) * a.w2);
        std::swap(up, dn);
    }
    return b.rows;
}

// Level 1 of the base compressed around zone; false when the ring rows cannot be had.
bool compress_down(const FusedArgs& a, int h2, int threads) {
    const int n = std::min(threads, kMaxThreads);
    if (n >= 2 && h2 / n >= 100) {
        if (lv_tonemap_internal::co_row_bands(
                n, h2, [&](const RowBand& b) { return fused_band(a, b); }, 16) >= 0)
            return true;
    }
    return fused_band(a, RowBand{0, 1, 0, h2}) >= 0;
}

// Level 0's detail map with each compressed base row made on the fly from the base, against
// level 1 of the scratch: the compressed level 0 is never stored. The bytes are those of
// compress_plane followed by co_diff; false when the row cannot be had.
bool diff_level0_direct(const float* base, int w, int h, int w2, int h2, int wrap, float scale,
                        float zone, const CoZoneParams& p, const float* level1, int16_t* map) {
    WorkBuffer<float> row = alloc_work<float>(size_t(w));
    if (!row) return false;
    const int64_t w64 = w;
    for (int64_t i = 0; i < h; ++i) {
        compress_plane(base + i * w64, w64, zone, p, row.get());
        lv_tonemap_internal::co_diff16_row(i, w, w2, h2, wrap, scale, level1, row.get(),
                                           map + i * w64);
    }
    return true;
}

}  // namespace

int co_precalculate(int w, int h, int nLev, const float* settings, int threads, float* scratch,
                    float zone, const float* base, int16_t* map) {
    return lv_tonemap_internal::co_precalculate_part(w, h, nLev, settings, threads, scratch, zone,
                                                     base, map, -1);
}

int lv_tonemap_internal::co_precalculate_parts(int w, int h, int nLev, const float* settings) {
    if (w < 1 || h < 1 || nLev < 1 || setting(settings, co_slot::kLightingEffect) == 0.0f) return 0;
    const int levels = std::min(nLev + 1, 64);
    return std::max(std::min(nLev, levels - 1) - 1, 0);
}

int lv_tonemap_internal::co_precalculate_part(int w, int h, int nLev, const float* settings,
                                              int threads, float* scratch, float zone,
                                              const float* base, int16_t* map, int part) {
    using namespace lv_tonemap_internal;
    if (w < 1 || h < 1 || nLev < 1) return 0;
    const int wrap = setting_int(settings, co_slot::kPano360) != 0;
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
    // Level 1 straight from the base and level 0's detail from base rows compressed on the
    // fly: level 0 of the scratch is only written when the rows for that cannot be had, so
    // its pages are never touched otherwise.
    auto direct_levels01 = [&](const CoZoneParams& p, bool withDetail) {
        const FusedArgs f{base, w, h, widths[1], wrap, zone, p, scratch + offsets[1]};
        if (!compress_down(f, heights[1], threads)) return false;
        return !withDetail || diff_level0_direct(base, w, h, widths[1], heights[1], wrap, scale,
                                                 zone, p, scratch + offsets[1], map);
    };
    if (setting(settings, co_slot::kLightingEffect) == 0.0f) {
        const CoZoneParams p = co_zone_params(settings, setting(settings, co_slot::kZoneSlope),
                                              setting(settings, co_slot::kZoneCurve));
        int j0 = 0;
        if (levels >= 2 && direct_levels01(p, true)) {
            j0 = 1;
        } else {
            compress_plane(base, count, zone, p, scratch);
        }
        for (int j = j0; j < levels - 1; ++j) {
            down_level(j);
            diff_level(j);
        }
        return levels - 1;
    }
    const int n = std::min(nLev, levels - 1) - 1;
    for (int i = part < 0 ? 0 : part; i < (part < 0 ? n : std::min(part + 1, n)); ++i) {
        float a = 0.0f, b = 0.0f;
        co_lighting(settings, i, n, &a, &b);
        const CoZoneParams p = co_zone_params(settings, a, b);
        // from level 1 on the compressed level 0 is only reduced: build level 1 directly
        if (direct_levels01(p, i == 0)) {
            for (int j = 1; j <= i; ++j)
                down_level(j);
            if (i > 0) diff_level(i);
        } else {
            compress_plane(base, count, zone, p, scratch);
            for (int j = 0; j <= i; ++j)
                down_level(j);
            diff_level(i);
        }
    }
    return part < 0 ? std::max(n, 0) : 0;
}

void co_precalculate_threaded(CoPrecalcRecord* r) {
    r->result = co_precalculate(r->w, r->h, r->nLev, r->settings, r->threads, r->scratch, r->zone,
                                r->base, r->map);
}
