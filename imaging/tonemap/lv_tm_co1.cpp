// Contrast Optimizer entry of the fixed-point form: the float entry's stages in its order on
// 16-bit log-luminance. The statistics always run (slot 10 cleared) and the clip slots 3 and 4
// are cleared, so the map is stretched over the whole 0..32767. A given work buffer serves as
// the pyramid and keeps the scaled map at its start for a same-core rerun.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::co1_sat;
using lv_tonemap_internal::co_lighting;
using lv_tonemap_internal::co_take;
using lv_tonemap_internal::CoPiece;
using lv_tonemap_internal::setting;
using lv_tonemap_internal::setting_int;

namespace {

inline void report(ProgressCallback cb, float fraction) {
    if (cb) progress(cb, std::min(fraction, 1.0f));
}

}  // namespace

int mem4co1(int /*threads*/, size_t* bytes, DimParams dim) {
    if (!bytes) return 1;
    if (dim.width < 1 || dim.height < 1) {
        *bytes = 0;
        return 1;
    }
    const size_t wh = size_t(dim.width) * size_t(dim.height);
    const size_t P = size_t(pyram_len2(dim.width, dim.height));
    *bytes = carve_bytes({2 * wh, 2 * P, 2 * P});
    return 1;
}

int lv_tm_co1(ProgressCallback callback, float* settings, int sameCore, int16_t* work,
              const uint8_t* src, size_t extra, DimParams dim, OptimParams optim, void* out) {
    const int w = dim.width, h = dim.height;
    if (!settings || !src || !out) return -1;
    if (w < 2 || h < 2 || dim.spp < 1) return -1;
    if (!sample_bits_ok(dim.bpsIn)) return -3;
    if (!sample_bits_ok(dim.bpsOut)) return -3;
    const int64_t rowPixels = int64_t(w) * dim.spp;
    if (dim.rowOut < rowPixels || dim.rowIn < rowPixels) return -1;

    settings[co_slot::kZoneMode] = 0.0f;
    settings[co_slot::kWhiteClip] = 0.0f;
    settings[co_slot::kBlackClip] = 0.0f;
    const int wrap = setting_int(settings, co_slot::kPano360);
    const int T = optim.tempFileMode == 0 ? std::clamp(optim.nbProc, 0, kMaxThreads) : 0;
    optim.nbProc = T;
    const size_t wh = size_t(w) * size_t(h);
    const size_t P = size_t(pyram_len2(w, h));

    // same core: render a copy of the map kept at the start of the caller's buffer
    if (sameCore && work) {
        WorkBuffer<int16_t> copy = alloc_work<int16_t>(wh);
        if (!copy) return kErrNoMemory;
        std::memcpy(copy.get(), work, wh * sizeof(int16_t));
        return co1_final(callback, settings, src, copy.get(), out, 0.0f, dim, optim);
    }

    const size_t outArea =
        std::max(2 * wh, size_t(h) * size_t(dim.rowOut) * size_t(dim.bpsOut / 8));
    // the pieces start on the carver's boundaries: 8-bit rows of odd length and height end
    // the output area on an odd byte
    WorkCarver extraMem(static_cast<uint8_t*>(out) + outArea, extra);
    const bool fromExtra = extra >= 4 * wh;
    CoPiece<int16_t> level, pyrPiece, pyr2Piece;
    if (!co_take(&level, &extraMem, wh, fromExtra)) return kErrNoMemory;
    int16_t* pyr = work;
    if (work) {
        std::memset(work, 0, P * sizeof(int16_t));
    } else {
        if (!co_take(&pyrPiece, &extraMem, P, fromExtra)) return kErrNoMemory;
        pyr = pyrPiece.p;
    }
    if (!co_take(&pyr2Piece, &extraMem, P, fromExtra)) return kErrNoMemory;
    int16_t* pyr2 = pyr2Piece.p;

    const int n = co_level_count(w, h), nLev = n + 1;
    bool statsOn = true;
    const float first = 0.05f;
    const float precalcShare = setting(settings, co_slot::kLightingEffect) > 0.0f ? 0.5f : 0.2f;
    const float levelShare = setting(settings, co_slot::kLightingEffect) > 0.0f ? 0.3f : 0.4f;

    const int acq = co1_acquistion(src, pyr, dim);
    if (acq < 0) return acq;
    // the base copy of level 0 at the start of the output area
    int16_t* base = static_cast<int16_t*>(out);
    std::memcpy(base, pyr, wh * sizeof(int16_t));

    std::vector<int64_t> off(size_t(nLev) + 1);
    std::vector<int> ws(off.size()), hs(off.size());
    co_level_layout(w, h, nLev + 1, off.data(), ws.data(), hs.data());
    for (int k = 0; k < nLev; ++k)
        co1_down(ws[k], hs[k], ws[k + 1], hs[k + 1], wrap, off[k], off[k + 1], T, pyr);

    float zones[8] = {};
    int M = co1_stats(nLev, w, h, settings, pyr, zones);
    if (M < 0) return M;
    if (M < 1) {
        settings[co_slot::kZoneMode] = -1.0f;
        statsOn = false;
    }
    float fraction = first;
    report(callback, fraction);

    int64_t offsets[8] = {};
    for (int z = 0; z < 8; ++z)
        offsets[z] = int64_t(z) * int64_t(P);
    WorkBuffer<int16_t> maps;
    for (int k = 0; k <= n; ++k) {
        const int64_t count = int64_t(ws[k]) * hs[k];
        co1_diff(ws[k], hs[k], ws[k + 1], hs[k + 1], wrap, 0, 0, pyr + off[k + 1], pyr + off[k],
                 level.p);
        int D = 0;
        for (int64_t i = 0; i < count; ++i)
            D = std::max(D, std::abs(int(level.p[i])));
        if (k == 0 && statsOn) {
            settings[co_slot::kDynamicRange] = float(D);
            maps = alloc_work<int16_t>(size_t(M) * P, true);
            if (!maps) return kErrNoMemory;
            // zone maps: threads in batches, each with a pyramid scratch of its own
            WorkBuffer<int16_t> scratch;
            if (T >= 2) scratch = alloc_work<int16_t>(size_t(std::min(T, M) - 1) * P);
            if (T >= 2 && scratch) {
                const int batches = (M + T - 1) / T;
                int S = 0;
                while (S < M) {
                    const int count2 = std::min(T, M - S);
                    Co1PrecalcRecord rec[kMaxThreads];
                    std::thread th[kMaxThreads];
                    int started = 0;
                    for (int i = 0; i < count2; ++i) {
                        rec[i] = Co1PrecalcRecord{
                            w,    h,    nLev, settings, std::max(T - (M - S), 0),
                            i == 0 ? pyr2 : scratch.get() + size_t(i - 1) * P,
                            base, zones[S + i], maps.get() + size_t(S + i) * P, 0};
                        Co1PrecalcRecord* r = &rec[i];
                        if (!start_helper_thread(th[i], [r] { co1_precalculate_threaded(r); })) {
                            settings[co_slot::kZoneMode] = -1.0f;
                            break;
                        }
                        ++started;
                    }
                    for (int i = 0; i < started; ++i)
                        th[i].join();
                    fraction += precalcShare / float(batches);
                    report(callback, fraction);
                    if (started == 0) break;
                    S += started;
                }
            } else {
                for (int z = 0; z < M; ++z) {
                    co1_precalculate(w, h, nLev, settings, T, pyr2, zones[z], base,
                                     maps.get() + size_t(z) * P);
                    fraction += precalcShare / float(M);
                    report(callback, fraction);
                }
            }
        }
        float a, b;
        co_lighting(settings, k, n, &a, &b);
        settings[co_slot::kZoneSlope] = a;
        settings[co_slot::kZoneCurve] = b;
        co1_process_level(w, h, ws[k], hs[k], k, settings, M, zones, offsets, maps.get(), T, pyr2,
                          base, off[k], pyr + off[k], level.p);
        fraction += levelShare / float(nLev);
        report(callback, fraction);
        std::memcpy(pyr + off[k], level.p, size_t(count) * sizeof(int16_t));
    }
    maps.reset();

    // collapse: each sum in 32 bits, limited to the 16-bit range (a bright edge on a dark
    // ground must not wrap into a dark value)
    for (int k = n; k >= 0; --k) {
        co1_up(ws[k], hs[k], ws[k + 1], hs[k + 1], wrap, pyr + off[k + 1], level.p);
        int16_t* dst = pyr + off[k];
        const int64_t cnt = int64_t(ws[k]) * hs[k];
        for (int64_t i = 0; i < cnt; ++i)
            dst[i] = co1_sat(int32_t(dst[i]) + level.p[i]);
    }

    // level 0 made linear (0..255 as integers), then stretched over 0..32767
    int lo = 32767, hi = 0;
    for (size_t i = 0; i < wh; ++i) {
        const double e = std::exp(double(pyr[i]) * 0.00016911889058007779);
        const int v = int(std::min(e, 32767.0));
        pyr[i] = int16_t(v);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    lo = std::max(lo, 0);
    hi = std::min(hi, 32767);
    const double blk = double(setting(settings, co_slot::kBlackClip)) * 32767.0 * 0.01;
    const double wht = double(setting(settings, co_slot::kWhiteClip)) * -655.34 + 32767.0;
    const double s2 = wht > blk ? 32767.0 / (wht - blk) : 1.0;
    const double s1 = hi > lo ? 32767.0 / double(hi - lo) : 1.0;
    for (size_t i = 0; i < wh; ++i) {
        const double v = (double(pyr[i]) - lo) * s1 * s2 + blk * s2;
        pyr[i] = int16_t(std::clamp(v, 0.0, 32767.0));
    }
    pyr2Piece.own.reset();
    return co1_final(callback, settings, src, pyr, out, std::min(fraction, 1.0f), dim, optim);
}
