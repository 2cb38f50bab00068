// Helpers shared by the tone-mapping operators: every settings slot is read through
// setting() or setting_int(), so that a preset with NaN, infinite or huge values (XMP
// presets are not validated) cannot turn into undefined integer conversions.
#pragma once

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

#include "imaging/core/core.h"
#include "imaging/core/work_team.h"
#include "imaging/tonemap/contrast_optimizer.h"
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tone_compressor.h"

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
inline int setting_int(const float* record, int i) {
    return saturate_int(setting(record, i));
}

/// The kelvin of a temperature value t: 6500 - 260 t, formed in double and saturated, so
/// that out-of-range values reach kelvin2XYZ (and its D65 fallback) instead of wrapping.
inline int kelvin_of(double t) {
    return saturate_int(6500.0 - 260.0 * t);
}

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

/// A double as a float; magnitudes beyond the float range become infinities (a plain
/// conversion of those is undefined).
inline float to_float_sat(double v) {
    if (v > double(FLT_MAX)) return INFINITY;
    if (v < -double(FLT_MAX)) return -INFINITY;
    return float(v);
}

// ---------------------------------------------------------------------------
// Contrast Optimizer

/// A work buffer of the Contrast Optimizer's entries: it points into the caller's extra memory
/// or owns an allocation.
template <typename T>
struct CoPiece {
    T* p = nullptr;
    WorkBuffer<T> own;
};

/// Takes `count` values for `piece` from the extra memory after the output area when fromExtra
/// is set and they fit, else allocates them; zero-filled either way. Returns false when the
/// allocation fails.
template <typename T>
bool co_take(CoPiece<T>* piece, WorkCarver* extra, size_t count, bool fromExtra) {
    if (fromExtra) {
        if (T* p = extra->take<T>(count)) {
            std::memset(p, 0, count * sizeof(T));
            piece->p = p;
            return true;
        }
    }
    piece->own = alloc_work<T>(count, true);
    piece->p = piece->own.get();
    return piece->p != nullptr;
}

/// The worker threads of one Contrast Optimizer call: lv_core's team.
using CoTeam = WorkTeam;

/// Makes a team current on the calling thread for its lifetime.
class CoTeamScope {
  public:
    explicit CoTeamScope(CoTeam* team);
    ~CoTeamScope();
    CoTeamScope(const CoTeamScope&) = delete;
    CoTeamScope& operator=(const CoTeamScope&) = delete;

  private:
    CoTeam* previous_;
};

/// The team current on the calling thread, or null.
CoTeam* co_current_team();

/// Row bands of a stage whose rows are computed alone (any split gives the same bytes): on
/// the current team, when there is one, in up to 4 chunks a worker (bands of at least
/// minRows rows), else through row_bands(threads, ...). body is int(const RowBand&).
/// Returns: as row_bands (kErrThreadStart only without a team).
template <typename Body>
int co_row_bands(int threads, int rows, Body&& body, int minRows = 1) {
    CoTeam* team = co_current_team();
    if (!team || threads < 2) return row_bands(threads, rows, body);
    const int workers = std::min(team->workers(), threads);
    const int chunks = std::max(1, std::min(4 * workers, rows / std::max(minRows, 1)));
    const int per = rows / chunks;
    return team->run(chunks, workers, [&](int i, int) {
        return body(RowBand{i, chunks, i * per, i == chunks - 1 ? rows - i * per : per});
    });
}

/// co_process_level of levels first .. last (of n + 1, the lighting factors of each from
/// co_lighting) as one job on the team, the pixels of the deepest level first: the small
/// levels have few pixels, some of whose windows cover the whole image, so level by level
/// most workers would wait for one pixel. Level k reads its local means at pyr + off[k] and
/// writes its detail into details[k - first] (which holds co_diff's detail); scratch is the
/// caller's window scratch (pyram_len2(W, H) floats), or null to allocate it as the other
/// workers' is. The bytes are co_process_level's.
/// Returns false, having written nothing, when it cannot run so (too few workers or memory).
bool co_process_small_levels(CoTeam& team, int threads, int W, int H, const int* ws, const int* hs,
                             int first, int last, int n, const float* settings, int M,
                             const float* zones, const int64_t* offsets, const int16_t* maps,
                             float* scratch, const float* base, const float* pyr,
                             const int64_t* off, float* const* details);

/// The parts of co_precalculate that can run apart: with the lighting effect (slot 2 not 0)
/// each level's map is made from the base on its own, so one part a level (the count);
/// without it the levels are made one from the next (0: the whole only).
int co_precalculate_parts(int w, int h, int nLev, const float* settings);

/// co_precalculate (part -1) or only its part `part` (the map of that level, for
/// 0 <= part < co_precalculate_parts): the parts of a zone write disjoint levels of its map
/// (zero-filled beforehand), each through a scratch of its own, and together give the bytes
/// of the whole. Returns co_precalculate's count for the whole, else 0.
int co_precalculate_part(int w, int h, int nLev, const float* settings, int threads, float* scratch,
                         float zone, const float* base, int16_t* map, int part);

/// Whether the window scratch of `workers` workers for levels up to `last` of a W x H image
/// stays within the budget of the level processing (then all levels may run together).
bool co_levels_together(int W, int H, int last, int workers);

/// Band and slope of the zone compression at one level.
struct CoZoneParams {
    float band;    ///< B: half-width of the kept band around the centre
    float slope;   ///< s in 0..1: slope outside the band
    bool keepAll;  ///< B is not a finite number: every value is kept
};

/// g of the strength slot 0 and hB of the tone-compression slot 1, then B = hB / (a + 1)
/// and s = g / (b + 1) for the lighting factors a and b of a level. A band that is not a
/// finite number keeps every value; a slope below 0 or not a number gives 0, above 1 gives 1.
inline CoZoneParams co_zone_params(const float* settings, float a, float b) {
    const double v0 = setting(settings, co_slot::kStrength),
                 v1 = setting(settings, co_slot::kToneCompression);
    const float g = to_float_sat(v0 < 50.0 ? 0.9 - 0.007 * v0 : 1.1 - 0.011 * v0);
    const float hB = to_float_sat(v1 <= 0.0 ? 0.92 - 0.1 * v1 : 0.92 - 0.05 * v1);
    CoZoneParams p;
    const double band = double(hB) / (double(a) + 1.0);
    p.keepAll = !std::isfinite(band) || std::fabs(band) > double(FLT_MAX);
    p.band = p.keepAll ? 0.0f : float(band);
    const double slope = double(g) / (double(b) + 1.0);
    p.slope = slope > 0.0 ? (slope < 1.0 ? float(slope) : 1.0f) : 0.0f;
    return p;
}

/// v pulled towards the centre x: kept within [x - B, B + x], else s v plus the band edge
/// times (1 - s).
inline float co_compress(float v, float lower, float upper, float slope, float oneMinus) {
    if (lower <= v && v <= upper) return v;
    const float sv = slope * v;
    const double edge = v > upper ? double(upper) : double(lower);
    return float(double(sv) + edge * double(oneMinus));
}

/// co_compress over count values of in into out (branch-free, so that it vectorises); returns
/// how many changed. The band edges' products are formed once: lowerTerm = lower x (1 - s) and
/// upperTerm = upper x (1 - s) in double, as co_compress forms them.
int64_t co_compress_run(const float* in, int64_t count, float lower, float upper, float s,
                        double lowerTerm, double upperTerm, float* out);

/// The lighting factors of level k of n: q = (k / n)^5, a = q x slot 2 x 0.015,
/// b = (2^(slot 2 x 0.04) - 1) x q. n below 1 gives q = 0. A reduced picture that gives in
/// slot 16 the level count N of its full-size rendering counts its levels as that rendering
/// does: q = ((k + N - n) / N)^5, so that each level is lit as the full size lights the
/// same scale. By its own count, a picture 3 halvings down would light its coarse levels
/// about half as much and show a night interior some 5 levels darker than the saved picture.
inline void co_lighting(const float* settings, int k, int n, float* a, float* b) {
    const float l = setting(settings, co_slot::kLightingEffect);
    const int full = setting_int(settings, co_slot::kFullSizeLevels);
    const int finer = full > n && full <= co_slot::kMaxFullSizeLevels ? full - n : 0;
    const float ratio = n > 0 ? float(k + finer) / float(n + finer) : 0.0f;
    const float q = float(std::pow(double(ratio), 5.0));
    *a = to_float_sat(double(q * l) * 0.015);
    *b = to_float_sat((std::pow(2.0, double(l) * 0.04) - 1.0) * double(q));
}

/// The columns either side of column cx of a row of w values for the reduction: cx - 1 and
/// cx + 1, wrapped round in a 360-degree image, else the centre column itself with miss set
/// where a neighbour falls outside the row.
struct CoDownColumns {
    int64_t l, r;
    bool miss;
};
inline CoDownColumns co_down_columns(int64_t cx, int w, int wrap) {
    CoDownColumns c{cx - 1, cx + 1, false};
    if (c.l < 0) {
        if (wrap)
            c.l = w - 1;
        else {
            c.l = cx;
            c.miss = true;
        }
    }
    if (c.r >= w) {
        if (wrap)
            c.r = 0;
        else {
            c.r = cx;
            c.miss = true;
        }
    }
    return c;
}

/// The two zones around a value E with zones[0] <= E <= zones[M - 1] (M zones, ascending):
/// lo and hi, equal at either end, and t, the weight of zone lo: (zones[hi] - E) / span, or 1
/// for an empty span.
struct CoZoneBracket {
    int lo, hi;
    float t;
};
inline CoZoneBracket co_zone_bracket(const float* zones, int M, float E) {
    int lo, hi;
    if (E == zones[0]) {
        lo = hi = 0;
    } else if (E == zones[M - 1]) {
        lo = hi = M - 1;
    } else {
        hi = 1;
        while (hi < M - 1 && !(zones[hi] > E))
            ++hi;
        lo = hi - 1;
    }
    const float span = zones[hi] - zones[lo];
    return {lo, hi, span > 0.0f ? (zones[hi] - E) / span : 1.0f};
}

/// The scale of the 16-bit zone detail maps: 32767 / slot 11 when slot 11 > 0, else 1.
inline float co_detail_scale(const float* settings) {
    const float d = setting(settings, co_slot::kDynamicRange);
    return d > 0.0f ? 32767.0f / d : 1.0f;
}

// A full-size run keeps no level 0 of the zone maps (three quarters of them): the maps hold
// levels 1 and up, and level 0's rows are made band by band while level 0 is processed. The
// scratch of one zone then holds its compressed pyramid from level 2 on only: level 1 is made
// row by row from the base, reduced as its rows come and made again where its detail is
// needed. The bytes are those of co_precalculate.

/// Floats of the scratch of co_precalculate_upper: the levels from 2 on of a w x h pyramid
/// of nLev + 1 levels (0 when it has fewer than 3).
int64_t co_upper_scratch_len(int w, int h, int nLev);

/// co_precalculate's map from level 1 on: `map` holds levels 1 and up (level j at its
/// pyramid offset minus w h). part -1: every level; else only level `part` (1 <= part <
/// co_precalculate_parts). scratch: co_upper_scratch_len floats. Level 0 is not written.
/// Returns: the levels written (as co_precalculate_part); kErrNoMemory when rows of work
/// memory cannot be had.
int co_precalculate_upper(int w, int h, int nLev, const float* settings, int threads,
                          float* scratch, float zone, const float* base, int16_t* map, int part);

/// What level 0 of the zone maps is made from, fixed when the maps are made (the lighting
/// slots of the record change from level to level afterwards).
struct CoLevel0Maps {
    int w = 0, h = 0, wrap = 0;
    bool made = false;  ///< false: level 0 of every map is zero
    float scale = 1.0f;
    CoZoneParams p{};
    const float* zones = nullptr;
    const float* base = nullptr;  ///< w x h log-luminance
};

/// The level-0 map source of a w x h run of nLev levels with the record as it is now.
CoLevel0Maps co_level0_maps(int w, int h, int nLev, const float* settings, const float* zones,
                            const float* base);

/// Floats of work memory for co_level0_map_rows over up to `rows` rows.
int64_t co_level0_map_floats(const CoLevel0Maps& m, int rows);

/// Rows y0 .. y1 - 1 of level 0 of zone z's map into out ((y1 - y0) x w values), through
/// `work` (co_level0_map_floats of y1 - y0).
void co_level0_map_rows(const CoLevel0Maps& m, int z, int y0, int y1, float* work, int16_t* out);

/// co_process_level of level 0 with the zones' level-0 maps made band by band (m), on the
/// current team when there is one: each worker takes bands of rows and makes their map rows
/// in memory of its own. scratch: pyram_len2(W, H) floats, which holds the workers' memory
/// when it fits. Returns: H; kErrNoMemory when the workers' memory cannot be had.
int co_process_level0_streamed(int W, int H, const float* settings, int M, const float* zones,
                               const CoLevel0Maps& m, int threads, float* scratch,
                               const float* base, const float* level, float* detail);

/// Bands of a pyramid reduction: `threads` (at most kMaxThreads) when each gets at least 100
/// output rows, else 1 (the caller's thread).
inline int co_down_band_count(int threads, int h2) {
    const int n = threads < kMaxThreads ? threads : kMaxThreads;
    return (n >= 2 && h2 / n >= 100) ? n : 1;
}

/// The kind (co_down_orig's) of one band of a reduction of a level h rows high.
inline int co_down_band_kind(const RowBand& band, int h) {
    return band.index == 0 ? 0 : (band.index == band.count - 1 && (h & 1) ? 1 : 10);
}

/// An int as a 16-bit log-luminance value: limited to -32767..32767.
inline int16_t co1_sat(int64_t v) {
    return int16_t(v > 32767 ? 32767 : (v < -32767 ? -32767 : v));
}

/// The zone compression of the fixed-point form around x (a zone value or a local mean on the
/// 16-bit scale): band Bs = trunc(B x 5913), B first limited to +-32767 units (a band from
/// settings may lie far beyond the integer range); band limits trunc(x -+ Bs) limited to
/// -32767..32767; slope sQ = trunc(s x 32768) and its complement cQ = trunc((1 - s) x 32768).
struct Co1Band {
    int32_t lower, upper;
    int64_t sQ, cQ;
    bool keepAll;
};

inline Co1Band co1_band(const CoZoneParams& p, float x) {
    Co1Band b{};
    b.keepAll = p.keepAll;
    double B = double(p.band) * 5913.0;
    B = B > 32767.0 ? 32767.0 : (B < -32767.0 ? -32767.0 : B);
    const int32_t Bs = int32_t(B);
    b.lower = co1_sat(saturate_int(double(x) - Bs));
    b.upper = co1_sat(saturate_int(double(x) + Bs));
    b.sQ = int64_t(double(p.slope) * 32768.0);
    b.cQ = int64_t((1.0 - double(p.slope)) * 32768.0);
    return b;
}

/// v kept within the band, else (v sQ + edge cQ) >> 15, limited to -32767..32767.
inline int16_t co1_compress(int16_t v, const Co1Band& b) {
    if (b.keepAll || (b.lower <= v && v <= b.upper)) return v;
    const int64_t edge = v > b.upper ? b.upper : b.lower;
    return co1_sat((int64_t(v) * b.sQ + edge * b.cQ) >> 15);
}

/// One output row of co_down from the input rows up, mid and dn (mid the centre row; up or dn
/// is mid where the row is missing, and vMiss says so).
void co_down_row(const float* up, const float* mid, const float* dn, bool vMiss, int w, int w2,
                 int wrap, float* out);

/// Row i of co_diff's 16-bit form: the fine row (row i of the w-wide level) against the
/// upsampled coarse level (w2 x h2), times scale, into the w values of out.
void co_diff16_row(int64_t i, int w, int w2, int h2, int wrap, float scale, const float* coarse,
                   const float* fine, int16_t* out);

/// Rows y0 .. y1 - 1 of co_up's upsampling of the coarse level (w2 x h2) to width w, into
/// out (rows of w values), or with add added to what out holds (dst += up, as the collapse
/// adds a level's detail to the upsampled next level: the same float sums).
void co_up_add_rows(int w, int w2, int h2, int wrap, const float* coarse, int y0, int y1,
                    float* out, bool add);

/// One window of the direct branch of co_process_level, in level-0 coordinates.
struct CoWindow {
    int64_t x0, x1;  ///< columns x0 .. x1 - 1; with `around` x0 may be negative or x1 beyond W
    int64_t y0, y1;  ///< rows y0 .. y1 - 1
    bool around;     ///< columns outside 0..W-1 are read around the row
    bool wrapped;    ///< the window is columns 0..W of a wrapping image: reduce with wrap
    int64_t px, py;  ///< the pixel's place in the window at level 0
    int64_t width, height;
};

/// The window of pixel (row i, column c) of level k of a W x H image.
CoWindow co_window(int W, int H, int k, int i, int c, int wrap);
// ---------------------------------------------------------------------------
// Details Enhancer stage 1

/// One row of the divergence of the attenuated gradients: gx to the right and gy downwards,
/// each scaled by the row's factor `cur`, the row above's gy scaled by `prev`; Ld or Lu null
/// at the bottom or top row. With `cut`, values outside -100..100 (and NaN) become 0.
inline void tm1_divergence_row(const float* cur, const float* prev, const float* L, const float* Ld,
                               const float* Lu, int w, bool cut, float* out) {
    float gxLeft = 0.0f;
    for (int x = 0; x < w; ++x) {
        const float gx = x < w - 1 ? cur[x] * (L[x + 1] - L[x]) : 0.0f;
        const float gy = Ld ? cur[x] * (Ld[x] - L[x]) : 0.0f;
        const float gyUp = Lu ? prev[x] * (L[x] - Lu[x]) : 0.0f;
        float f = gx - gxLeft + gy - gyUp;
        if (cut && !(f >= -100.0f && f <= 100.0f)) f = 0.0f;
        out[x] = f;
        gxLeft = gx;
    }
}

/// calc_tm0 with the logarithms computed in `threads` row bands (the statistics are summed
/// in raster order afterwards, so the result does not depend on the thread count).
int calc_tm0_bands(int threads, int kind, int spp, int planeWidth, int rowLength, unsigned width,
                   unsigned height, unsigned stride, unsigned rows, LogLumStats* stats,
                   const float* table, const float* curve, const uint8_t* source, float* plane);

/// One PlanarRgbeImage row (R, G, B, E rows of planeWidth bytes) into `width` natural-log
/// luminances; pixels without a luminance get the marker -1e9.
void tm0_rgbe_row(const uint8_t* row, int planeWidth, int width, const float* table, float* out);

/// tm1_divergence in the temporary-file mode: the level's log luminances are read a row at
/// a time from the pyramid file at `path`, from float index levelOffset on (calling thread).
/// Returns: 0; -1 the file cannot be opened ("can not open temporary file") or positioned;
/// -2 a short read (its line with the row number); -4 no memory for the rows.
int tm1_divergence_file(int w, int h, const char* path, int64_t levelOffset, float* phi, bool cut);

/// Most levels a stage-1 pyramid can have: 30 + 3 halvings and level 0.
inline constexpr int kEnhancerMaxPyramid = kEnhancerMaxLevels + 4;

/// The levels of a stage-1 pyramid that were built (a halving that a side below 6 refuses
/// ends the building; the length still counts the sizes that were not built).
struct Tm1Pyramid {
    int built = 0;                    ///< levels built, level 0 included
    int w[kEnhancerMaxPyramid] = {};  ///< sizes of the built levels
    int h[kEnhancerMaxPyramid] = {};
    int64_t offset[kEnhancerMaxPyramid] = {};  ///< first value of each built level
    int64_t length = 0;                        ///< floats of the whole pyramid (length A)
};

/// What both stage-1 forms do before their products: stage 0 into work, `halvings`
/// reductions, the statistics step, the copy of the pyramid into source, progress 0.06,
/// the magnitudes and attenuation of every built level (progress 0.18 and 0.30).
/// In the temporary-file mode (kind 0 only, calling thread) stage 0 is calc_tm0s and the
/// pyramid goes to optim.tempPath3 instead of source.
/// Returns: 0; stage 0's negative result; kErrNoMemory; in the temporary-file mode -1 for
/// another kind or a pyramid file that cannot be opened ("can not open temporary file"), -2
/// for a short write ("could not write to temporary file").
int tm1_prepare(int kind, const float* settings, int halvings, LogLumStats* stats,
                const float* table, const float* curve, DimParams dim, OptimParams optim,
                ProgressCallback callback, uint8_t* source, float* work, Tm1Pyramid* pyramid);

}  // namespace lv_tonemap_internal

// ---------------------------------------------------------------------------
// Details Enhancer relaxation

namespace lv_tonemap_internal {

/// One red-black relaxation update of pixel (x, y): (neighbour sum - s x f) x c, c = 0.25,
/// 0.3333 (applied in double) or 0.5 for 4, 3 or 2 neighbours; sum and s x f in single.
inline float relax_value(float sum, int k, float s, float f) {
    const float d = sum - s * f;
    if (k == 4) return d * 0.25f;
    if (k == 3) return float(double(d) * 0.3333);
    return k == 2 ? d * 0.5f : d / float(k);
}

/// out = L(in) at the grid indexes first .. end - 1 (any place in any row).
void tm20m_range(int w, int h, bool wrap, const float* in, float* out, int64_t first, int64_t end);

/// Runs body(block, first, end) over the kEnhancerDotBlock blocks of a vector of `length`
/// floats on up to `threads` threads (whole blocks each) and returns the blocks' float
/// results added in block order from 0, as tm20d does; without threads or without room for
/// the block results, the blocks run in turn on the caller, to the same float.
template <typename Body>
float enhancer_block_sum(int threads, int64_t length, Body&& body) {
    const int64_t blocks = (length + kEnhancerDotBlock - 1) / kEnhancerDotBlock;
    const int n = int(std::min<int64_t>(threads, blocks));
    WorkBuffer<float> sums = n >= 2 ? alloc_work<float>(size_t(blocks)) : WorkBuffer<float>();
    float sum = 0.0f;
    if (!sums) {
        for (int64_t b = 0; b < blocks; ++b) {
            const int64_t first = b * kEnhancerDotBlock;
            sum += body(first, std::min(length, first + kEnhancerDotBlock));
        }
        return sum;
    }
    float* out = sums.get();
    row_bands_or_caller(n, int(blocks), [&](const RowBand& band) {
        for (int b = band.firstRow; b < band.firstRow + band.rows; ++b) {
            const int64_t first = int64_t(b) * kEnhancerDotBlock;
            out[b] = body(first, std::min(length, first + kEnhancerDotBlock));
        }
        return 1;
    });
    for (int64_t b = 0; b < blocks; ++b)
        sum += out[b];
    return sum;
}

/// count interior updates at c[0], c[2], ... (4 neighbours, rows w apart).
void relax_interior_run(float* c, int w, const float* f, float s, int64_t count);

/// Updates the pixels of row y whose (x + y) has the given parity, left to right; fRow is
/// that row's right-hand side.
inline void relax_row_rhs(float* u, const float* fRow, int w, int h, int y, int parity, bool wrap,
                          float s) {
    const size_t row = size_t(y) * size_t(w);
    int x = ((parity - y) % 2 + 2) % 2;
    auto border = [&](int xx) {
        int k;
        const float sum = enhancer_neighbours<float>(u, w, h, xx, y, wrap, &k);
        u[row + xx] = relax_value(sum, k, s, fRow[xx]);
    };
    if (y == 0 || y == h - 1) {
        for (; x < w; x += 2)
            border(x);
        return;
    }
    if (x == 0) {
        border(0);
        x = 2;
    }
    const int64_t count = (w - 1 - x + 1) / 2;  // x, x + 2, ... below w - 1
    relax_interior_run(u + row + x, w, fRow + x, s, count);
    x += int(2 * count);
    if (x == w - 1) border(w - 1);
}

/// relax_row_rhs with the level's whole right-hand side f.
inline void relax_row(float* u, const float* f, int w, int h, int y, int parity, bool wrap,
                      float s) {
    relax_row_rhs(u, f + size_t(y) * size_t(w), w, h, y, parity, wrap, s);
}

}  // namespace lv_tonemap_internal

namespace lv_tonemap_internal {

// ---------------------------------------------------------------------------
// Method dispatcher test seam

/// What hdr_process hands to the operator of one method id, as a replacement callee sees it.
/// The fields that a method does not use are 0 or null.
struct HdrBranchCall {
    int method;
    float* settings;  ///< the caller's record as the operator sees it (slot 19, slot 9)
    const uint8_t* map;
    LogLumStats* stats;   ///< the dispatcher's statistics copy (methods 1 and 2)
    const float* table;   ///< exponent table (methods 1 and 2)
    const float* curve;   ///< camera curve (method 1)
    int kind;             ///< input kind (method 1)
    int count;            ///< photo count (fusion)
    int sameCore;         ///< method 3: the reuse flag
    int wrap;             ///< fusion: slot 7 truncated
    void* reserved;       ///< fusion: null
    uint64_t spareBytes;  ///< fusion: 0
    uint8_t* cache;
    const uint8_t* source;  ///< method 1: the copy in the cache; method 2: the converted image
    uint8_t* photos;        ///< fusion
    const int32_t* indexFixedExpo;
    const void* ghostMask;
    uint8_t* work;  ///< method 1: the work block
    void* destination;
    DimParams dim;
    OptimParams optim;
};

/// A replacement callee: returns what the operator would.
using HdrBranchFunction = int (*)(void* context, HdrBranchCall& call);

/// Test seam: while alive, hdr_process calls fn instead of the operator of `method` (for
/// method 2 instead of tm_simple; the conversion and measurement still run). Not nestable.
class ScopedHdrBranch {
  public:
    ScopedHdrBranch(int method, HdrBranchFunction fn, void* context);
    ~ScopedHdrBranch();
    ScopedHdrBranch(const ScopedHdrBranch&) = delete;
    ScopedHdrBranch& operator=(const ScopedHdrBranch&) = delete;
};

}  // namespace lv_tonemap_internal
