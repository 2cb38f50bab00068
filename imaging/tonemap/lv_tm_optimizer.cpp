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
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::co_lighting;
using lv_tonemap_internal::co_process_small_levels;
using lv_tonemap_internal::co_take;
using lv_tonemap_internal::CoPiece;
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

inline void report(ProgressCallback cb, float fraction) {
    if (cb) progress(cb, std::min(fraction, 1.0f));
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

    const int wrap = setting_int(settings, co_slot::kPano360);
    const float cacheMode = setting(settings, common_slot::kCacheMode);
    bool statsOn = !(settings[co_slot::kZoneMode] < 0.0f);
    const int T = optim.tempFileMode == 0 ? std::clamp(optim.nbProc, 0, kMaxThreads) : 0;
    optim.nbProc = T;
    const size_t wh = size_t(w) * size_t(h);
    const size_t P = size_t(pyram_len2(w, h));
    const size_t outArea =
        std::max(4 * wh, size_t(h) * size_t(dim.rowOut) * size_t(dim.bpsOut / 8));
    // the extra memory starts where the image's bytes end: an odd pixel count of a 16-bit
    // image leaves it 2 bytes off a float, so its pieces start on the carver's boundaries
    WorkCarver extraMem(static_cast<uint8_t*>(out) + outArea, extra);

    // same core: render from the map kept in the caller's buffer
    if (sameCore && work)
        return co_final(callback, settings, adjMap, src, work, out, 0.0f, dim, optim);

    // the helper threads of every stage, started once for the call
    std::optional<CoTeam> team;
    if (T >= 2) team.emplace(T);
    const CoTeamScope teamScope(team ? &*team : nullptr);

    const bool fromExtra = extra >= 4 * wh;
    CoPiece<float> level, pyrPiece, pyr2Piece;
    if (!co_take(&level, &extraMem, wh, fromExtra)) return kErrNoMemory;
    float* pyr = work;
    if (work) {
        std::memset(work, 0, P * sizeof(float));
    } else {
        if (!co_take(&pyrPiece, &extraMem, P, fromExtra)) return kErrNoMemory;
        pyr = pyrPiece.p;
    }
    if (!co_take(&pyr2Piece, &extraMem, P, fromExtra)) return kErrNoMemory;
    float* pyr2 = pyr2Piece.p;

    float table[256];
    exp_lut(table, -8);
    const int n = co_level_count(w, h), nLev = n + 1;
    const float s1 = setting(settings, co_slot::kToneCompression);
    settings[co_slot::kZoneMode] = s1 < 0.0f ? 4.0f : (s1 >= 2.0f ? 0.0f : 2.0f);

    const float first = statsOn ? 0.05f : 0.03f;
    const float precalcShare =
        statsOn ? (setting(settings, co_slot::kLightingEffect) > 0.0f ? 0.5f : 0.2f) : 0.0f;
    const float levelShare =
        statsOn ? (setting(settings, co_slot::kLightingEffect) > 0.0f ? 0.3f : 0.4f) : 0.8f;

    // acquisition; the base copy of level 0 goes to the start of the output area
    const int acq = co_acquistion(table, src, pyr, dim, T);
    if (acq < 0) return acq;
    float* base = static_cast<float*>(out);
    std::memcpy(base, pyr, wh * sizeof(float));

    std::vector<int64_t> off(size_t(nLev) + 1);
    std::vector<int> ws(off.size()), hs(off.size());
    co_level_layout(w, h, nLev + 1, off.data(), ws.data(), hs.data());
    for (int k = 0; k < nLev; ++k)
        co_down(ws[k], hs[k], ws[k + 1], hs[k + 1], wrap, off[k], off[k + 1], T, pyr);

    float zones[8] = {};
    int M = 0;
    if (statsOn) {
        M = tm_stats(nLev, w, h, settings, pyr, zones);
        if (M < 0) return M;
        if (M < 1) {
            settings[co_slot::kZoneMode] = -1.0f;
            statsOn = false;
        }
    }
    float fraction = first;
    report(callback, fraction);

    int64_t offsets[8] = {};
    for (int z = 0; z < 8; ++z)
        offsets[z] = int64_t(z) * int64_t(P);
    WorkBuffer<int16_t> maps;
    for (int k = 0; k <= n; ++k) {
        const int64_t count = int64_t(ws[k]) * hs[k];
        co_diff(ws[k], hs[k], ws[k + 1], hs[k + 1], 32, wrap, 1.0f, 0, pyr + off[k + 1],
                pyr + off[k], level.p);
        float D = count > 0 ? 0.0f : -999999.0f;
        for (int64_t i = 0; i < count; ++i)
            D = std::max(D, std::fabs(level.p[i]));
        if (k == 0 && statsOn) {
            settings[co_slot::kDynamicRange] = D;
            if (M > 0) {
                // each zone's map is zero-filled by the thread that fills it: the fresh
                // pages of all maps (576 MB at 24 MP) are faulted in on every thread at once
                maps = alloc_work<int16_t>(size_t(M) * P);
                if (!maps) return kErrNoMemory;
                // zone detail maps: threads in batches, each with a pyramid scratch of its own
                // (not zero-filled: only its levels from 1 on are touched, a third of it)
                WorkBuffer<float> scratch;
                if (T >= 2) scratch = alloc_work<float>(size_t(std::min(T, M) - 1) * P);
                if (T >= 2 && scratch) {
                    // on the team, each worker with a scratch of its own; a team short of
                    // helpers (a thread that could not start) shares the same pieces among the
                    // workers it has, which gives the same bytes
                    const int need = std::min(T, M);
                    const int inner = std::max(T - M, 0);
                    // the maps zero-filled first, then every zone's parts (one a level with the
                    // lighting effect, level 0's the largest first) as workers come free
                    team->run(M, need, [&](int z, int) {
                        std::memset(maps.get() + size_t(z) * P, 0, P * sizeof(int16_t));
                        return 0;
                    });
                    const int parts =
                        lv_tonemap_internal::co_precalculate_parts(w, h, nLev, settings);
                    const int pieces = M * std::max(parts, 1);
                    team->run(pieces, need, [&](int c, int worker) {
                        // a zone's own bands start threads of their own, on every worker
                        const CoTeamScope noTeam(nullptr);
                        const int z = c % M, part = parts > 0 ? c / M : -1;
                        lv_tonemap_internal::co_precalculate_part(
                            w, h, nLev, settings, inner,
                            worker == 0 ? pyr2 : scratch.get() + size_t(worker - 1) * P, zones[z],
                            base, maps.get() + size_t(z) * P, part);
                        return 0;
                    });
                    const int batches = (M + T - 1) / T;
                    for (int b = 0; b < batches; ++b) {
                        fraction += precalcShare / float(batches);
                        report(callback, fraction);
                    }
                } else {
                    for (int z = 0; z < M; ++z) {
                        std::memset(maps.get() + size_t(z) * P, 0, P * sizeof(int16_t));
                        co_precalculate(w, h, nLev, settings, T, pyr2, zones[z], base,
                                        maps.get() + size_t(z) * P);
                        fraction += precalcShare / float(M);
                        report(callback, fraction);
                    }
                }
            }
        }
        // on the team the small levels at once (see co_process_small_levels), and all of them
        // when every worker's window scratch fits (previews): their details then go to pyr2,
        // free after the zone maps
        const bool together =
            k == 0 && team &&
            lv_tonemap_internal::co_levels_together(w, h, n, std::min(T, team->workers()));
        if (team && (together ||
                     (k > 0 && hs[k] <= kSmallLevelRows && off[n + 1] - off[k] <= int64_t(wh)))) {
            std::vector<float*> details;
            try {
                details.resize(size_t(n - k + 1));
            } catch (const std::bad_alloc&) {
                details.clear();
            }
            if (!details.empty()) {
                float* at = together ? pyr2 : level.p;
                if (together) std::memcpy(pyr2, level.p, size_t(count) * sizeof(float));
                for (int j = k; j <= n; ++j) {
                    details[size_t(j - k)] = at + (off[j] - off[k]);
                    if (j > k)
                        co_diff(ws[j], hs[j], ws[j + 1], hs[j + 1], 32, wrap, 1.0f, 0,
                                pyr + off[j + 1], pyr + off[j], details[size_t(j - k)]);
                }
            }
            if (!details.empty() &&
                co_process_small_levels(*team, T, w, h, ws.data(), hs.data(), k, n, n, settings, M,
                                        zones, offsets, maps.get(), together ? nullptr : pyr2, base,
                                        pyr, off.data(), details.data())) {
                for (int j = k; j <= n; ++j) {
                    float a, b;
                    co_lighting(settings, j, n, &a, &b);
                    settings[co_slot::kZoneSlope] = a;
                    settings[co_slot::kZoneCurve] = b;
                    fraction += levelShare / float(nLev);
                    report(callback, fraction);
                    std::memcpy(pyr + off[j], details[size_t(j - k)],
                                size_t(ws[j]) * size_t(hs[j]) * sizeof(float));
                }
                break;
            }
        }
        float a, b;
        co_lighting(settings, k, n, &a, &b);
        settings[co_slot::kZoneSlope] = a;
        settings[co_slot::kZoneCurve] = b;
        co_process_level(w, h, ws[k], hs[k], k, settings, M, zones, offsets, maps.get(), T, pyr2,
                         base, off[k], pyr + off[k], level.p);
        fraction += levelShare / float(nLev);
        report(callback, fraction);
        std::memcpy(pyr + off[k], level.p, size_t(count) * sizeof(float));
    }
    maps.reset();
    pyr2Piece.own.reset();

    // collapse into the compressed log-luminance of level 0, then back to linear
    // (each level's detail plus the upsampled next level, row band by row band)
    for (int k = n; k >= 0; --k) {
        float* dst = pyr + off[k];
        over_rows(T, hs[k], [&](int y0, int y1) {
            lv_tonemap_internal::co_up_add_rows(ws[k], ws[k + 1], hs[k + 1], wrap, pyr + off[k + 1],
                                                y0, y1, dst, true);
        });
    }
    over_rows(T, h, [&](int y0, int y1) {
        for (int64_t i = int64_t(y0) * w; i < int64_t(y1) * w; ++i)
            pyr[i] = float(std::exp(double(pyr[i])));
    });

    const int scaled = co_map_scaling(settings, pyr, level.p, dim, optim);
    if (scaled < 0) return scaled;
    if (cacheMode == 2.0f && work) std::memcpy(work, level.p, wh * sizeof(float));

    return co_final(callback, settings, adjMap, src, level.p, out, std::min(fraction, 1.0f), dim,
                    optim);
}
