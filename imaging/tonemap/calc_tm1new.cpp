// Stage 1 of the Details Enhancer, multi-level form ("Slider" smoothing): a pyramid of L + 3
// halvings, and for each target level M = 0 .. max(L - 2, 0) the product of the factors of
// levels M .. M + 5 (M + 4 when slot 18 is above 0) and M's divergence, not cut: the
// right-hand sides that the coarse-to-fine solver of stage 2 solves level by level. The
// products of the levels above M go through one scratch grid of level 1's size, each placed
// at its end with the next finer one written ahead of it; only M's product goes into the work.
#include <algorithm>
#include <cstring>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::setting;

int calc_tm1new(int kind, float* settings, int levels, LogLumStats* stats, const float* table,
                const float* curve, DimParams dim, OptimParams optim, ProgressCallback callback,
                uint8_t* source, float* work) {
    levels = std::clamp(levels, 1, kEnhancerMaxLevels);
    lv_tonemap_internal::Tm1Pyramid P;
    int r = lv_tonemap_internal::tm1_prepare(kind, settings, levels + 3, stats, table, curve, dim,
                                             optim, callback, source, work, &P);
    if (r < 0) return r;
    const bool wrap = enhancer_params(settings).wrap;
    const bool tempFile = optim.tempFileMode != 0;
    const int threads = tempFile ? 0 : std::clamp(optim.nbProc, 0, kMaxThreads);
    const int last = P.built - 1;
    const size_t scratchSize = last >= 1 ? size_t(P.w[1]) * size_t(P.h[1]) : 1;
    WorkBuffer<float> scratch = alloc_work<float>(scratchSize);
    if (!scratch) return kErrNoMemory;
    float* const end = scratch.get() + scratchSize;
    auto size_of = [&](int k) { return size_t(P.w[k]) * size_t(P.h[k]); };

    const int span = setting(settings, de_slot::kSolverPrecision) > 0.0f ? 4 : 5;
    const int targets = std::min(levels >= 2 ? levels - 2 : 0, last);
    const float* lum = reinterpret_cast<const float*>(source);
    for (int M = 0; M <= targets; ++M) {
        // Levels that could not be built count as factor 1.
        const int K = std::min(M + span, last);
        float* level = work + P.offset[M];
        if (K > M) {
            float* coarse = end - size_of(K);
            std::memcpy(coarse, work + P.offset[K], size_of(K) * sizeof(float));
            for (int k = K - 1; k > M; --k) {
                float* out = end - size_of(k);
                enhancer_enlarge(P.w[k], P.h[k], wrap, coarse, work + P.offset[k], out, 1);
                coarse = out;
            }
            enhancer_enlarge(P.w[M], P.h[M], wrap, coarse, level, level, threads);
        }
        r = tempFile ? lv_tonemap_internal::tm1_divergence_file(P.w[M], P.h[M], optim.tempPath3,
                                                                P.offset[M], level, false)
                     : tm1_divergence(P.w[M], P.h[M], lum + P.offset[M], level, false, threads);
        if (r < 0) return r;
    }
    return dim.width;
}
