// Contrast Optimizer entry of the fixed-point form: the float entry's stages in its order on
// 16-bit log-luminance. The statistics always run (slot 10 cleared) and the clip slots 3 and 4
// are cleared, so the map is stretched over the whole 0..32767. A given work buffer serves as
// the pyramid and keeps the scaled map at its start for a same-core rerun.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "imaging/tonemap/co_driver_internal.h"
#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::co1_sat;
using lv_tonemap_internal::co_report;
using lv_tonemap_internal::CoRun;
using lv_tonemap_internal::setting;
using lv_tonemap_internal::setting_int;

namespace {

// The fixed-point form's steps of the shared skeleton (co_driver_internal.h).
struct FixedForm {
    using Value = int16_t;

    static void down(CoRun<int16_t>& r, int k) {
        co1_down(r.ws[k], r.hs[k], r.ws[k + 1], r.hs[k + 1], r.wrap, r.off[k], r.off[k + 1], r.T,
                 r.pyr);
    }

    static void diff(CoRun<int16_t>& r, int k) {
        co1_diff(r.ws[k], r.hs[k], r.ws[k + 1], r.hs[k + 1], r.wrap, 0, 0, r.pyr + r.off[k + 1],
                 r.pyr + r.off[k], r.level.p);
    }

    static float peak(const int16_t* detail, int64_t count) {
        int D = 0;
        for (int64_t i = 0; i < count; ++i)
            D = std::max(D, std::abs(int(detail[i])));
        return float(D);
    }

    // Zone maps: threads in batches, each with a pyramid scratch of its own.
    static int zone_maps(CoRun<int16_t>& r) {
        const int T = r.T, M = r.M, w = r.w, h = r.h, nLev = r.nLev;
        const size_t P = r.P;
        r.maps = alloc_work<int16_t>(size_t(M) * P, true);
        if (!r.maps) return kErrNoMemory;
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
                    rec[i] = Co1PrecalcRecord{w,
                                              h,
                                              nLev,
                                              r.settings,
                                              std::max(T - (M - S), 0),
                                              i == 0 ? r.pyr2 : scratch.get() + size_t(i - 1) * P,
                                              r.base,
                                              r.zones[S + i],
                                              r.maps.get() + size_t(S + i) * P,
                                              0};
                    Co1PrecalcRecord* rp = &rec[i];
                    if (!start_helper_thread(th[i], [rp] { co1_precalculate_threaded(rp); })) {
                        r.settings[co_slot::kZoneMode] = -1.0f;
                        break;
                    }
                    ++started;
                }
                for (int i = 0; i < started; ++i)
                    th[i].join();
                r.fraction += r.precalcShare / float(batches);
                co_report(r.callback, r.fraction);
                if (started == 0) break;
                S += started;
            }
        } else {
            for (int z = 0; z < M; ++z) {
                co1_precalculate(w, h, nLev, r.settings, T, r.pyr2, r.zones[z], r.base,
                                 r.maps.get() + size_t(z) * P);
                r.fraction += r.precalcShare / float(M);
                co_report(r.callback, r.fraction);
            }
        }
        return 0;
    }

    static bool levels_together(CoRun<int16_t>&, int, int64_t) { return false; }

    static int process_level(CoRun<int16_t>& r, int k) {
        return co1_process_level(r.w, r.h, r.ws[k], r.hs[k], k, r.settings, r.M, r.zones, r.offsets,
                                 r.maps.get(), r.T, r.pyr2, r.base, r.off[k], r.pyr + r.off[k],
                                 r.level.p);
    }
};

// Collapse: each sum in 32 bits, limited to the 16-bit range (a bright edge on a dark ground
// must not wrap into a dark value).
void collapse(CoRun<int16_t>& r) {
    for (int k = r.n; k >= 0; --k) {
        co1_up(r.ws[k], r.hs[k], r.ws[k + 1], r.hs[k + 1], r.wrap, r.pyr + r.off[k + 1], r.level.p);
        int16_t* dst = r.pyr + r.off[k];
        const int64_t cnt = int64_t(r.ws[k]) * r.hs[k];
        for (int64_t i = 0; i < cnt; ++i)
            dst[i] = co1_sat(int32_t(dst[i]) + r.level.p[i]);
    }
}

// Level 0 made linear (0..255 as integers), then stretched over 0..32767.
void stretch_linear(CoRun<int16_t>& r) {
    int16_t* pyr = r.pyr;
    const size_t wh = r.wh;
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
    const double blk = double(setting(r.settings, co_slot::kBlackClip)) * 32767.0 * 0.01;
    const double wht = double(setting(r.settings, co_slot::kWhiteClip)) * -655.34 + 32767.0;
    const double s2 = wht > blk ? 32767.0 / (wht - blk) : 1.0;
    const double s1 = hi > lo ? 32767.0 / double(hi - lo) : 1.0;
    for (size_t i = 0; i < wh; ++i) {
        const double v = (double(pyr[i]) - lo) * s1 * s2 + blk * s2;
        pyr[i] = int16_t(std::clamp(v, 0.0, 32767.0));
    }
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
    CoRun<int16_t> r;
    r.callback = callback;
    r.settings = settings;
    r.w = w, r.h = h;
    r.wrap = setting_int(settings, co_slot::kPano360);
    r.T = optim.tempFileMode == 0 ? std::clamp(optim.nbProc, 0, kMaxThreads) : 0;
    optim.nbProc = r.T;
    r.dim = dim;
    r.optim = optim;
    r.wh = size_t(w) * size_t(h);
    r.P = size_t(pyram_len2(w, h));

    // same core: render a copy of the map kept at the start of the caller's buffer
    if (sameCore && work) {
        WorkBuffer<int16_t> copy = alloc_work<int16_t>(r.wh);
        if (!copy) return kErrNoMemory;
        std::memcpy(copy.get(), work, r.wh * sizeof(int16_t));
        return co1_final(callback, settings, src, copy.get(), out, 0.0f, dim, optim);
    }

    const size_t outArea =
        std::max(2 * r.wh, size_t(h) * size_t(dim.rowOut) * size_t(dim.bpsOut / 8));
    // the pieces start on the carver's boundaries: 8-bit rows of odd length and height end
    // the output area on an odd byte
    WorkCarver extraMem(static_cast<uint8_t*>(out) + outArea, extra);
    if (const int rc = lv_tonemap_internal::co_take_pyramids(r, &extraMem, work, extra)) return rc;

    r.n = co_level_count(w, h), r.nLev = r.n + 1;
    const bool lighting = setting(settings, co_slot::kLightingEffect) > 0.0f;
    const float first = 0.05f;
    r.precalcShare = lighting ? 0.5f : 0.2f;
    r.levelShare = lighting ? 0.3f : 0.4f;

    const int acq = co1_acquistion(src, r.pyr, dim);
    if (acq < 0) return acq;
    // the base copy of level 0 at the start of the output area
    lv_tonemap_internal::co_build_pyramid<FixedForm>(r, out);

    r.M = co1_stats(r.nLev, w, h, settings, r.pyr, r.zones);
    if (r.M < 0) return r.M;
    if (r.M < 1) {
        settings[co_slot::kZoneMode] = -1.0f;
        r.statsOn = false;
    }
    r.fraction = first;
    co_report(callback, r.fraction);

    if (const int rc = lv_tonemap_internal::co_compress_levels<FixedForm>(r)) return rc;
    collapse(r);
    stretch_linear(r);
    r.pyr2Piece.own.reset();
    return co1_final(callback, settings, src, r.pyr, out, std::min(r.fraction, 1.0f), dim, optim);
}
