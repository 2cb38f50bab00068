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

// ---------------------------------------------------------------------------
// The maps without level 0 (full-size runs)

namespace {

// Rows of level 1 of the base compressed around a zone, made one after the other from a
// ring of three compressed base rows (fused_band's steps, so the same bytes).
class Level1Rows {
  public:
    Level1Rows(const FusedArgs& a, float* ring)
        : a_(a), up_(ring), mid_(ring + a.w), dn_(ring + 2 * int64_t(a.w)) {}

    // Level-1 row r into out; after the first call r goes up by one each time.
    void make(int64_t r, float* out) {
        const int64_t w = a_.w, cy = 2 * r;
        const bool topMiss = r == 0, botMiss = cy + 1 >= a_.h;
        if (next_ != r && r > 0) compress_plane(a_.base + (cy - 1) * w, w, a_.zone, a_.p, up_);
        compress_plane(a_.base + cy * w, w, a_.zone, a_.p, mid_);
        if (!botMiss) compress_plane(a_.base + (cy + 1) * w, w, a_.zone, a_.p, dn_);
        lv_tonemap_internal::co_down_row(topMiss ? mid_ : up_, mid_, botMiss ? mid_ : dn_,
                                         topMiss || botMiss, a_.w, a_.w2, a_.wrap, out);
        std::swap(up_, dn_);
        next_ = r + 1;
    }

  private:
    const FusedArgs& a_;
    float *up_, *mid_, *dn_;
    int64_t next_ = -1;
};

// The level sizes of a compressed pyramid for the upper maps.
struct UpperLayout {
    int levels;
    int64_t offsets[64];
    int widths[64], heights[64];
};

UpperLayout upper_layout(int w, int h, int nLev) {
    UpperLayout l{};
    l.levels = std::min(nLev + 1, 64);
    co_level_layout(w, h, l.levels, l.offsets, l.widths, l.heights);
    return l;
}

// Rows q0 .. q1 - 1 of level 2 (into level2, w2 x h2) from level-1 rows made on the fly.
int level2_band(const FusedArgs& a, int w2, int h1, float* level2, int q0, int q1) {
    const int64_t w1 = a.w2;
    WorkBuffer<float> rows = alloc_work<float>(3 * size_t(a.w) + 3 * size_t(w1));
    if (!rows) return kErrNoMemory;
    Level1Rows l1(a, rows.get());
    float* up = rows.get() + 3 * int64_t(a.w);
    float* mid = up + w1;
    float* dn = mid + w1;
    if (q0 > 0) l1.make(2 * int64_t(q0) - 1, up);
    for (int q = q0; q < q1; ++q) {
        const int64_t cy = 2 * int64_t(q);
        const bool topMiss = q == 0, botMiss = cy + 1 >= h1;
        l1.make(cy, mid);
        if (!botMiss) l1.make(cy + 1, dn);
        lv_tonemap_internal::co_down_row(topMiss ? mid : up, mid, botMiss ? mid : dn,
                                         topMiss || botMiss, a.w2, w2, a.wrap,
                                         level2 + int64_t(q) * w2);
        std::swap(up, dn);
    }
    return q1 - q0;
}

// Rows y0 .. y1 - 1 of level 1's detail map against level 2, level 1 made again row by row.
int level1_detail_band(const FusedArgs& a, int w2, int h2, float scale, const float* level2,
                       int16_t* map1, int y0, int y1) {
    const int64_t w1 = a.w2;
    WorkBuffer<float> rows = alloc_work<float>(3 * size_t(a.w) + size_t(w1));
    if (!rows) return kErrNoMemory;
    Level1Rows l1(a, rows.get());
    float* row = rows.get() + 3 * int64_t(a.w);
    for (int y = y0; y < y1; ++y) {
        l1.make(y, row);
        lv_tonemap_internal::co_diff16_row(y, a.w2, w2, h2, a.wrap, scale, level2, row,
                                           map1 + int64_t(y) * w1);
    }
    return y1 - y0;
}

// body(first, end) over `rows` rows in bands on up to `threads` threads (co_down's rule);
// false when a band's memory cannot be had.
template <typename Body>
bool over_bands(int threads, int rows, Body&& body) {
    const int n = lv_tonemap_internal::co_down_band_count(threads, rows);
    if (n >= 2) {
        const int rc = lv_tonemap_internal::co_row_bands(
            n, rows, [&](const RowBand& b) { return body(b.firstRow, b.firstRow + b.rows); }, 16);
        if (rc >= 0) return true;
        if (rc != kErrThreadStart) return false;
    }
    return body(0, rows) >= 0;
}

}  // namespace

int64_t lv_tonemap_internal::co_upper_scratch_len(int w, int h, int nLev) {
    if (w < 1 || h < 1 || nLev < 1) return 0;
    const UpperLayout l = upper_layout(w, h, nLev);
    if (l.levels < 3) return 0;
    const int last = l.levels - 1;
    return l.offsets[last] + int64_t(l.widths[last]) * l.heights[last] - l.offsets[2];
}

int lv_tonemap_internal::co_precalculate_upper(int w, int h, int nLev, const float* settings,
                                               int threads, float* scratch, float zone,
                                               const float* base, int16_t* map, int part) {
    using namespace lv_tonemap_internal;
    if (w < 1 || h < 1 || nLev < 1) return 0;
    const UpperLayout l = upper_layout(w, h, nLev);
    const int levels = l.levels;
    const int wrap = setting_int(settings, co_slot::kPano360) != 0;
    const float scale = co_detail_scale(settings);
    // scratch level j (j >= 2) and map level j (j >= 1)
    auto level = [&](int j) { return scratch + (l.offsets[j] - l.offsets[2]); };
    auto map_level = [&](int j) { return map + (l.offsets[j] - l.offsets[1]); };
    auto diff_level = [&](int j) {
        co_diff(l.widths[j], l.heights[j], l.widths[j + 1], l.heights[j + 1], 16, wrap, scale, 0,
                level(j + 1), level(j), map_level(j));
    };
    auto down_level = [&](int j) {
        co_down(l.widths[j], l.heights[j], l.widths[j + 1], l.heights[j + 1], wrap,
                l.offsets[j] - l.offsets[2], l.offsets[j + 1] - l.offsets[2], threads, scratch);
    };
    // levels 1 .. last (last <= levels - 2) of the zone compressed with p: level 2 on from
    // level-1 rows made on the fly, level 1's detail from level-1 rows made again
    auto upper = [&](const CoZoneParams& p, int from, int last) {
        if (levels < 3) return true;
        const FusedArgs f{base, w, h, l.widths[1], wrap, zone, p, nullptr};
        const int w2 = l.widths[2], h1 = l.heights[1], h2 = l.heights[2];
        if (!over_bands(threads, h2,
                        [&](int q0, int q1) { return level2_band(f, w2, h1, level(2), q0, q1); }))
            return false;
        for (int j = 2; j <= last; ++j)
            down_level(j);
        if (from <= 1 && !over_bands(threads, h1, [&](int y0, int y1) {
                return level1_detail_band(f, w2, h2, scale, level(2), map_level(1), y0, y1);
            }))
            return false;
        for (int j = std::max(from, 2); j <= last; ++j)
            diff_level(j);
        return true;
    };
    if (setting(settings, co_slot::kLightingEffect) == 0.0f) {
        const CoZoneParams p = co_zone_params(settings, setting(settings, co_slot::kZoneSlope),
                                              setting(settings, co_slot::kZoneCurve));
        if (!upper(p, 1, levels - 2)) return kErrNoMemory;
        return levels - 1;
    }
    const int n = std::min(nLev, levels - 1) - 1;
    for (int i = part < 0 ? 1 : part; i < (part < 0 ? n : std::min(part + 1, n)); ++i) {
        float a = 0.0f, b = 0.0f;
        co_lighting(settings, i, n, &a, &b);
        if (!upper(co_zone_params(settings, a, b), i, i)) return kErrNoMemory;
    }
    return part < 0 ? std::max(n, 0) : 0;
}

lv_tonemap_internal::CoLevel0Maps lv_tonemap_internal::co_level0_maps(int w, int h, int nLev,
                                                                      const float* settings,
                                                                      const float* zones,
                                                                      const float* base) {
    CoLevel0Maps m;
    m.w = w;
    m.h = h;
    m.wrap = setting_int(settings, co_slot::kPano360) != 0;
    m.scale = co_detail_scale(settings);
    m.zones = zones;
    m.base = base;
    const int levels = std::min(nLev + 1, 64);
    if (w < 1 || h < 1 || nLev < 1) return m;
    if (setting(settings, co_slot::kLightingEffect) == 0.0f) {
        m.p = co_zone_params(settings, setting(settings, co_slot::kZoneSlope),
                             setting(settings, co_slot::kZoneCurve));
        m.made = levels >= 2;
        return m;
    }
    const int n = std::min(nLev, levels - 1) - 1;
    float a = 0.0f, b = 0.0f;
    co_lighting(settings, 0, n, &a, &b);
    m.p = co_zone_params(settings, a, b);
    m.made = n >= 1;
    return m;
}

int64_t lv_tonemap_internal::co_level0_map_floats(const CoLevel0Maps& m, int rows) {
    const int64_t w1 = (int64_t(m.w) + 1) / 2;
    return 4 * int64_t(m.w) + (int64_t(rows) / 2 + 3) * w1;
}

void lv_tonemap_internal::co_level0_map_rows(const CoLevel0Maps& m, int z, int y0, int y1,
                                             float* work, int16_t* out) {
    const int64_t w = m.w;
    if (!m.made) {
        std::fill(out, out + int64_t(y1 - y0) * w, int16_t(0));
        return;
    }
    const int w1 = (m.w + 1) / 2, h1 = (m.h + 1) / 2;
    const FusedArgs f{m.base, m.w, m.h, w1, m.wrap, m.zones[z], m.p, nullptr};
    // the level-1 rows under the band (and the one below its last row)
    Level1Rows l1(f, work);
    float* row = work + 3 * w;
    float* coarse = row + w;
    const int c0 = y0 >> 1, c1 = std::min(((y1 - 1) >> 1) + 1, h1 - 1);
    for (int c = c0; c <= c1; ++c)
        l1.make(c, coarse + int64_t(c - c0) * w1);
    for (int64_t i = y0; i < y1; ++i) {
        compress_plane(m.base + i * w, w, f.zone, m.p, row);
        lv_tonemap_internal::co_diff16_row(i - 2 * int64_t(c0), m.w, w1, h1 - c0, m.wrap, m.scale,
                                           coarse, row, out + (i - y0) * w);
    }
}
