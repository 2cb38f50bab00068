// The common first half of both stage-1 forms of the Details Enhancer: stage 0 into the
// stage-1 work, the log-luminance pyramid, the statistics step, the copy of the pyramid into
// the image region, and the attenuation factors of every level that was built. The level
// scale is 0.5 at level 0 and halves per level; alpha = a x the level's mean magnitude, the
// noise offset N x that mean. Stage 0's failure ends the stage at once: going on would run
// on whatever the work memory held.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <cstdio>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/enhancer_tempfile.h"
#include "imaging/tonemap/tonemap_internal.h"

int lv_tonemap_internal::tm1_prepare(int kind, const float* settings, int halvings,
                                     LogLumStats* stats, const float* table, const float* curve,
                                     DimParams dim, OptimParams optim, ProgressCallback callback,
                                     uint8_t* source, float* work, Tm1Pyramid* pyramid) {
    // The temporary-file mode works on the calling thread, from a Radiance file only.
    const bool tempFile = optim.tempFileMode != 0;
    if (tempFile && kind != 0) return -1;
    const EnhancerParams p = enhancer_params(settings);
    const int w = dim.width, h = dim.height;
    const int threads = tempFile ? 0 : std::clamp(optim.nbProc, 0, kMaxThreads);
    // The source's own row length: the output row length may differ from it.
    const int r =
        tempFile ? calc_tm0s(kind, w, h, stats, table, optim.sourceFile, optim.tempPath1, work)
                 : calc_tm0_bands(threads, kind, dim.spp, w, dim.rowIn, unsigned(std::max(w, 0)),
                                  unsigned(std::max(h, 0)), unsigned(std::max(w, 0)),
                                  unsigned(std::max(h, 0)), stats, table, curve, source, work);
    if (r < 0) return r;

    halvings = std::clamp(halvings, 0, kEnhancerMaxPyramid - 1);
    Tm1Pyramid& P = *pyramid;
    P = Tm1Pyramid{};
    P.w[0] = w;
    P.h[0] = h;
    P.built = 1;
    P.length = int64_t(w) * h;
    bool building = true;
    int sw = w, sh = h;
    for (int k = 1; k <= halvings; ++k) {
        const int pw = sw, ph = sh;
        enhancer_halve(6, &sw, &sh);
        if (sw == pw && sh == ph) building = false;
        if (building) {
            P.w[k] = sw;
            P.h[k] = sh;
            P.offset[k] = P.length;
            tm1_reduce(pw, ph, p.wrap, work + P.offset[k - 1], work + P.offset[k], threads);
            P.built = k + 1;
        }
        P.length += int64_t(sw) * sh;
    }

    enhancer_statistics(stats, work, w, h, setting(settings, de_slot::kWhiteClip), threads);

    const int top = P.built - 1;
    const int64_t builtLength = P.offset[top] + int64_t(P.w[top]) * P.h[top];
    // The copy in bands too (128 MB at 24 MP); a value costs far less to copy than to
    // compute, so a band takes eight times the usual minimum.
    const int64_t chunkRows = (builtLength + w - 1) / w;
    if (tempFile) {
        // The pyramid goes to the third temporary path: the image region holds the plane.
        EnhancerTempFile out(enhancer_tf_open(optim.tempPath3, "wb"));
        if (!out) {
            std::printf("can not open temporary file\n");
            return -1;
        }
        if (enhancer_tf_write(work, size_t(builtLength), out.get()) != 4) {
            std::printf("could not write to temporary file\n");
            return -2;
        }
    } else
        row_bands_or_caller(
            enhancer_band_threads(threads, builtLength / 8), int(chunkRows), [&](const RowBand& b) {
                const int64_t first = int64_t(b.firstRow) * w;
                const int64_t end = std::min(builtLength, first + int64_t(b.rows) * w);
                std::memcpy(reinterpret_cast<float*>(source) + first, work + first,
                            size_t(end - first) * sizeof(float));
                return 1;
            });
    progress(callback, 0.06f);

    double scale = 0.5;
    for (int k = 0; k < P.built; ++k) {
        const int lw = P.w[k], lh = P.h[k];
        float* level = work + P.offset[k];
        const float sum = tm1_magnitudes(lw, lh, p.wrap, scale, threads, level);
        if (std::isnan(sum)) return kErrNoMemory;
        if (k == 0) progress(callback, 0.18f);
        const float average = sum / float(int64_t(lw) * lh);
        const double alpha = double(average) * p.a;
        if (alpha > 0.0)
            tm1_attenuate(lw, lh, float(alpha), -float(p.e), average * p.noise, threads, level);
        if (k == 0) progress(callback, 0.30f);
        scale *= 0.5;
    }
    return 0;
}
