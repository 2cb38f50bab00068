// Contrast Optimizer entry: the stages in order over one pyramid of natural-log luminance.
// Acquisition and reduction build the pyramid; the zone statistics find up to eight luminance
// zones and a 16-bit detail map per zone is precalculated (threads in batches); each level's
// detail is compressed; the pyramid is collapsed into the compressed linear luminance, scaled
// between the clip points and rendered with the source colours.
//
// Work memory: a full-size caller adds mem4contrast_optimizer's bytes after the output area,
// and the level buffer and both pyramids come from there, each on a 64-byte boundary; a preview
// gives its own work buffer as the pyramid, which ends up holding the scaled map when the cache
// mode asks for it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "imaging/tonemap/co_driver_internal.h"
#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::co_lighting;
using lv_tonemap_internal::co_process_small_levels;
using lv_tonemap_internal::co_report;
using lv_tonemap_internal::CoRun;
using lv_tonemap_internal::CoTeam;
using lv_tonemap_internal::CoTeamScope;
using lv_tonemap_internal::setting;
using lv_tonemap_internal::setting_int;

namespace {

// Runs body(first, end) over the rows 0..h-1 in bands (on the call's team); the serial form
// when threads cannot be had. The bodies write disjoint rows, so the bytes do not depend on it.
template <typename Body>
void over_rows(int threads, int h, Body&& body) {
    const int n = std::min(threads, h);
    if (n >= 2 &&
        lv_tonemap_internal::co_row_bands(
            n, h, [&](const RowBand& b) { return body(b.firstRow, b.firstRow + b.rows), 1; }, 16) >=
            0)
        return;
    body(0, h);
}

// Levels of at most this many rows are processed together (co_process_small_levels).
constexpr int kSmallLevelRows = 64;

// Whether a plane of ln L is a flat scene (flat_log_range). A picture gives itself away in its
// first row; a flat scene is read once (15 ms at 24 MP).
bool flat_scene(const float* logLum, int64_t w, int64_t h) {
    float lo = logLum[0], hi = logLum[0];
    for (int64_t y = 0; y < h; ++y) {
        const float* row = logLum + y * w;
        for (int64_t x = 0; x < w; ++x) {
            lo = std::min(lo, row[x]);
            hi = std::max(hi, row[x]);
        }
        if (!flat_log_range(lo, hi)) return false;
    }
    return true;
}

// The float form's steps of the shared skeleton (co_driver_internal.h).
struct FloatForm {
    using Value = float;

    static void down(CoRun<float>& r, int k) {
        co_down(r.ws[k], r.hs[k], r.ws[k + 1], r.hs[k + 1], r.wrap, r.off[k], r.off[k + 1], r.T,
                r.pyr);
    }

    static void diff(CoRun<float>& r, int k) {
        co_diff(r.ws[k], r.hs[k], r.ws[k + 1], r.hs[k + 1], 32, r.wrap, 1.0f, 0,
                r.pyr + r.off[k + 1], r.pyr + r.off[k], r.level.p);
    }

    static float peak(const float* detail, int64_t count) {
        float D = count > 0 ? 0.0f : -999999.0f;
        for (int64_t i = 0; i < count; ++i)
            D = std::max(D, std::fabs(detail[i]));
        return D;
    }

    // The zone maps' share of the progress when the team made them: one report a batch of T.
    static void report_map_batches(CoRun<float>& r) {
        const int batches = (r.M + r.T - 1) / r.T;
        for (int b = 0; b < batches; ++b) {
            r.fraction += r.precalcShare / float(batches);
            co_report(r.callback, r.fraction);
        }
    }

    // Zone detail maps: threads in batches, each with a pyramid scratch of its own (not
    // zero-filled: only its levels from 1 on are touched, a third of it).
    static int zone_maps(CoRun<float>& r) {
        if (r.M <= 0) return 0;
        // a run whose levels are all processed together reads every level of the maps at once
        if (!(r.team && lv_tonemap_internal::co_levels_together(r.w, r.h, r.n,
                                                                std::min(r.T, r.team->workers()))))
            return upper_zone_maps(r);
        const int T = r.T, M = r.M, w = r.w, h = r.h, nLev = r.nLev;
        const size_t P = r.P;
        // each zone's map is zero-filled by the thread that fills it: the fresh pages of all
        // maps (576 MB at 24 MP) are faulted in on every thread at once
        r.maps = alloc_work<int16_t>(size_t(M) * P);
        if (!r.maps) return kErrNoMemory;
        WorkBuffer<float> scratch;
        if (T >= 2) scratch = alloc_work<float>(size_t(std::min(T, M) - 1) * P);
        if (T >= 2 && scratch) {
            // on the team, each worker with a scratch of its own; a team short of helpers (a
            // thread that could not start) shares the same pieces among the workers it has,
            // which gives the same bytes
            const int need = std::min(T, M);
            const int inner = std::max(T - M, 0);
            // the maps zero-filled first, then every zone's parts (one a level with the
            // lighting effect, level 0's the largest first) as workers come free
            r.team->run(M, need, [&](int z, int) {
                std::memset(r.maps.get() + size_t(z) * P, 0, P * sizeof(int16_t));
                return 0;
            });
            const int parts = lv_tonemap_internal::co_precalculate_parts(w, h, nLev, r.settings);
            const int pieces = M * std::max(parts, 1);
            r.team->run(pieces, need, [&](int c, int worker) {
                // a zone's own bands start threads of their own, on every worker
                const CoTeamScope noTeam(nullptr);
                const int z = c % M, part = parts > 0 ? c / M : -1;
                lv_tonemap_internal::co_precalculate_part(
                    w, h, nLev, r.settings, inner,
                    worker == 0 ? r.pyr2 : scratch.get() + size_t(worker - 1) * P, r.zones[z],
                    r.base, r.maps.get() + size_t(z) * P, part);
                return 0;
            });
            report_map_batches(r);
        } else {
            for (int z = 0; z < M; ++z) {
                std::memset(r.maps.get() + size_t(z) * P, 0, P * sizeof(int16_t));
                co_precalculate(w, h, nLev, r.settings, T, r.pyr2, r.zones[z], r.base,
                                r.maps.get() + size_t(z) * P);
                r.fraction += r.precalcShare / float(M);
                co_report(r.callback, r.fraction);
            }
        }
        return 0;
    }

    // The zone maps from level 1 on (a quarter of the whole maps); level 0's rows are made as
    // level 0 is processed. Every worker's scratch (the levels from 2 on, a sixteenth of the
    // image) is taken from the scratch pyramid, free until the levels are processed, as far
    // as it goes.
    static int upper_zone_maps(CoRun<float>& r) {
        const int T = r.T, M = r.M, w = r.w, h = r.h, nLev = r.nLev;
        const size_t U = r.P - r.wh;  // a map from level 1 on
        r.maps = alloc_work<int16_t>(size_t(M) * U);
        if (!r.maps) return kErrNoMemory;
        for (int z = 0; z < M; ++z)
            r.offsets[z] = int64_t(z) * int64_t(U) - int64_t(r.wh);
        r.level0Streamed = true;
        r.level0 = lv_tonemap_internal::co_level0_maps(w, h, nLev, r.settings, r.zones, r.base);
        int16_t* maps = r.maps.get();
        const size_t S = size_t(std::max<int64_t>(
            (lv_tonemap_internal::co_upper_scratch_len(w, h, nLev) + 15) / 16 * 16, 16));
        const size_t inPyr2 = r.P / S;
        WorkBuffer<float> more;
        const int need = T >= 2 ? std::min(T, M) : 1;
        if (size_t(need) > inPyr2) more = alloc_work<float>((size_t(need) - inPyr2) * S);
        const auto scratch_of = [&](int worker) {
            return size_t(worker) < inPyr2 ? r.pyr2 + size_t(worker) * S
                                           : more.get() + (size_t(worker) - inPyr2) * S;
        };
        if (T >= 2 && (inPyr2 >= size_t(need) || more)) {
            const int inner = std::max(T - M, 0);
            r.team->run(M, need, [&](int z, int) {
                std::memset(maps + size_t(z) * U, 0, U * sizeof(int16_t));
                return 0;
            });
            const int parts = lv_tonemap_internal::co_precalculate_parts(w, h, nLev, r.settings);
            // level 0's part is made later: the parts from 1 on, or the whole from level 1
            const int upper = parts > 0 ? parts - 1 : 1;
            std::atomic<int> failed{0};
            r.team->run(M * upper, need, [&](int c, int worker) {
                const CoTeamScope noTeam(nullptr);
                const int z = c % M, part = parts > 0 ? 1 + c / M : -1;
                if (lv_tonemap_internal::co_precalculate_upper(
                        w, h, nLev, r.settings, inner, scratch_of(worker), r.zones[z], r.base,
                        maps + size_t(z) * U, part) < 0)
                    failed = 1;
                return 0;
            });
            if (failed) return kErrNoMemory;
            report_map_batches(r);
        } else {
            for (int z = 0; z < M; ++z) {
                std::memset(maps + size_t(z) * U, 0, U * sizeof(int16_t));
                if (lv_tonemap_internal::co_precalculate_upper(w, h, nLev, r.settings, T, r.pyr2,
                                                               r.zones[z], r.base,
                                                               maps + size_t(z) * U, -1) < 0)
                    return kErrNoMemory;
                r.fraction += r.precalcShare / float(M);
                co_report(r.callback, r.fraction);
            }
        }
        return 0;
    }

    // On the team the small levels at once (see co_process_small_levels), and all of them when
    // every worker's window scratch fits (previews): their details then go to pyr2, free after
    // the zone maps. Returns true when levels k .. n are done.
    static bool levels_together(CoRun<float>& r, int k, int64_t count) {
        const int n = r.n;
        const bool together =
            k == 0 && r.team &&
            lv_tonemap_internal::co_levels_together(r.w, r.h, n, std::min(r.T, r.team->workers()));
        if (!r.team || !(together || (k > 0 && r.hs[k] <= kSmallLevelRows &&
                                      r.off[size_t(n) + 1] - r.off[k] <= int64_t(r.wh))))
            return false;
        std::vector<float*> details;
        try {
            details.resize(size_t(n - k + 1));
        } catch (const std::bad_alloc&) {
            return false;
        }
        float* at = together ? r.pyr2 : r.level.p;
        if (together) std::memcpy(r.pyr2, r.level.p, size_t(count) * sizeof(float));
        for (int j = k; j <= n; ++j) {
            details[size_t(j - k)] = at + (r.off[j] - r.off[k]);
            if (j > k)
                co_diff(r.ws[j], r.hs[j], r.ws[j + 1], r.hs[j + 1], 32, r.wrap, 1.0f, 0,
                        r.pyr + r.off[j + 1], r.pyr + r.off[j], details[size_t(j - k)]);
        }
        if (!co_process_small_levels(*r.team, r.T, r.w, r.h, r.ws.data(), r.hs.data(), k, n, n,
                                     r.settings, r.M, r.zones, r.offsets, r.maps.get(),
                                     together ? nullptr : r.pyr2, r.base, r.pyr, r.off.data(),
                                     details.data()))
            return false;
        for (int j = k; j <= n; ++j) {
            float a, b;
            co_lighting(r.settings, j, n, &a, &b);
            r.settings[co_slot::kZoneSlope] = a;
            r.settings[co_slot::kZoneCurve] = b;
            r.fraction += r.levelShare / float(r.nLev);
            co_report(r.callback, r.fraction);
            std::memcpy(r.pyr + r.off[j], details[size_t(j - k)],
                        size_t(r.ws[j]) * size_t(r.hs[j]) * sizeof(float));
        }
        return true;
    }

    static int process_level(CoRun<float>& r, int k) {
        if (k == 0 && r.level0Streamed)
            return lv_tonemap_internal::co_process_level0_streamed(r.w, r.h, r.settings, r.M,
                                                                   r.zones, r.level0, r.T, r.pyr2,
                                                                   r.base, r.pyr, r.level.p);
        return co_process_level(r.w, r.h, r.ws[k], r.hs[k], k, r.settings, r.M, r.zones, r.offsets,
                                r.maps.get(), r.T, r.pyr2, r.base, r.off[k], r.pyr + r.off[k],
                                r.level.p);
    }
};

// Zone statistics of the pyramid; a run without zones goes on without the statistics.
int zone_statistics(CoRun<float>& r) {
    if (r.statsOn) {
        r.M = tm_stats(r.nLev, r.w, r.h, r.settings, r.pyr, r.zones);
        if (r.M < 0) return r.M;
        if (r.M < 1) {
            r.settings[co_slot::kZoneMode] = -1.0f;
            r.statsOn = false;
        }
    }
    return 0;
}

// Collapse into the compressed log-luminance of level 0, then back to linear (each level's
// detail plus the upsampled next level, row band by row band).
void collapse(CoRun<float>& r) {
    const int T = r.T, w = r.w;
    float* pyr = r.pyr;
    for (int k = r.n; k >= 0; --k) {
        float* dst = pyr + r.off[k];
        over_rows(T, r.hs[k], [&](int y0, int y1) {
            lv_tonemap_internal::co_up_add_rows(r.ws[k], r.ws[k + 1], r.hs[k + 1], r.wrap,
                                                pyr + r.off[k + 1], y0, y1, dst, true);
        });
    }
    over_rows(T, r.h, [&](int y0, int y1) {
        for (int64_t i = int64_t(y0) * w; i < int64_t(y1) * w; ++i)
            pyr[i] = float(std::exp(double(pyr[i])));
    });
}

}  // namespace

int mem4contrast_optimizer(int /*threads*/, size_t* bytes, DimParams dim) {
    if (!bytes) return 1;
    if (dim.width < 1 || dim.height < 1) {
        *bytes = 0;
        return 1;
    }
    const size_t wh = size_t(dim.width) * size_t(dim.height);
    const size_t P = size_t(pyram_len2(dim.width, dim.height));
    *bytes = carve_bytes({4 * wh, 4 * P, 4 * P});
    return 1;
}

int lv_tm_optimizer(ProgressCallback callback, float* settings, const uint8_t* adjMap, int sameCore,
                    float* work, const uint8_t* src, DimParams dim, OptimParams optim, size_t extra,
                    void* out) {
    const int w = dim.width, h = dim.height;
    if (!settings || !src || !out) return -1;
    if (w < 2 || h < 2 || dim.spp < 1) return -1;
    if (!sample_bits_ok(dim.bpsIn) && dim.bpsIn != 32) return -3;
    if (!sample_bits_ok(dim.bpsOut)) return -3;
    const int64_t rowPixels = int64_t(w) * dim.spp;
    if (dim.rowOut < rowPixels) return -1;
    if (dim.bpsIn != 32 && dim.rowIn < rowPixels) return -1;

    CoRun<float> r;
    r.callback = callback;
    r.settings = settings;
    r.w = w, r.h = h;
    r.wrap = setting_int(settings, co_slot::kPano360);
    const float cacheMode = setting(settings, common_slot::kCacheMode);
    r.statsOn = !(settings[co_slot::kZoneMode] < 0.0f);
    r.T = optim.tempFileMode == 0 ? std::clamp(optim.nbProc, 0, kMaxThreads) : 0;
    optim.nbProc = r.T;
    r.dim = dim;
    r.optim = optim;
    r.wh = size_t(w) * size_t(h);
    r.P = size_t(pyram_len2(w, h));
    const size_t outArea =
        std::max(4 * r.wh, size_t(h) * size_t(dim.rowOut) * size_t(dim.bpsOut / 8));
    // the extra memory starts where the image's bytes end: an odd pixel count of a 16-bit
    // image leaves it 2 bytes off a float, so its pieces start on the carver's boundaries
    WorkCarver extraMem(static_cast<uint8_t*>(out) + outArea, extra);

    // same core: render from the map kept in the caller's buffer
    if (sameCore && work)
        return co_final(callback, settings, adjMap, src, work, out, 0.0f, dim, optim);

    // the helper threads of every stage, started once for the call
    std::optional<CoTeam> team;
    if (r.T >= 2) team.emplace(r.T);
    const CoTeamScope teamScope(team ? &*team : nullptr);
    r.team = team ? &*team : nullptr;

    if (const int rc = lv_tonemap_internal::co_take_pyramids(r, &extraMem, work, extra)) return rc;

    float table[256];
    exp_lut(table, -8);
    r.n = co_level_count(w, h), r.nLev = r.n + 1;
    const float s1 = setting(settings, co_slot::kToneCompression);
    settings[co_slot::kZoneMode] = s1 < 0.0f ? 4.0f : (s1 >= 2.0f ? 0.0f : 2.0f);

    const bool lighting = setting(settings, co_slot::kLightingEffect) > 0.0f;
    const float first = r.statsOn ? 0.05f : 0.03f;
    r.precalcShare = r.statsOn ? (lighting ? 0.5f : 0.2f) : 0.0f;
    r.levelShare = r.statsOn ? (lighting ? 0.3f : 0.4f) : 0.8f;

    // acquisition; the base copy of level 0 goes to the start of the output area
    const int acq = co_acquistion(table, src, r.pyr, dim, r.T);
    if (acq < 0) return acq;
    const bool flat = flat_scene(r.pyr, w, h);
    lv_tonemap_internal::co_build_pyramid<FloatForm>(r, out);
    if (const int rc = zone_statistics(r)) return rc;
    r.fraction = first;
    co_report(callback, r.fraction);

    if (const int rc = lv_tonemap_internal::co_compress_levels<FloatForm>(r)) return rc;
    r.pyr2Piece.own.reset();
    collapse(r);
    // The pyramid's weights do not sum to exactly 1, so a flat scene comes back uneven by
    // about 0.1 % of ln L, more than its own spread far from 1: it is rebuilt flat, and
    // renders the even grey of a uniform luminance.
    if (flat) std::fill(r.pyr, r.pyr + r.wh, 1.0f);

    const int scaled = co_map_scaling(settings, r.pyr, r.level.p, dim, optim);
    if (scaled < 0) return scaled;
    if (cacheMode == 2.0f && work) std::memcpy(work, r.level.p, r.wh * sizeof(float));

    return co_final(callback, settings, adjMap, src, r.level.p, out, std::min(r.fraction, 1.0f),
                    dim, optim);
}
