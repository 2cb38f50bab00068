// Stage 1 of the Details Enhancer, first form ("Light" smoothing): five pyramid levels, Phi
// the product of the attenuation factors of all of them, enlarged coarse to fine, and the
// level-0 divergence of the attenuated gradients with values beyond +-100 cut to 0, so that
// single extreme pixels cannot dominate the solution. After the gradient-domain compression
// of Fattal, Lischinski and Werman (2002); unlike the paper a flat area (gradient 0) gets the
// factor 0. A small image that allows fewer halvings starts the product at its coarsest
// level: the levels that could not be built count as factor 1.
#include <algorithm>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap_internal.h"

int calc_tm1old(int kind, float* settings, LogLumStats* stats, const float* table,
                const float* curve, ProgressCallback callback, DimParams dim, OptimParams optim,
                uint8_t* source, float* work) {
    lv_tonemap_internal::Tm1Pyramid P;
    int r = lv_tonemap_internal::tm1_prepare(kind, settings, 4, stats, table, curve, dim, optim,
                                             callback, source, work, &P);
    if (r < 0) return r;
    const bool wrap = enhancer_params(settings).wrap;
    const bool tempFile = optim.tempFileMode != 0;
    const int threads = tempFile ? 0 : std::clamp(optim.nbProc, 0, kMaxThreads);
    for (int k = P.built - 2; k >= 0; --k) {
        float* level = work + P.offset[k];
        enhancer_enlarge(P.w[k], P.h[k], wrap, work + P.offset[k + 1], level, level, threads);
    }
    progress(callback, 0.36f);
    r = tempFile ? lv_tonemap_internal::tm1_divergence_file(dim.width, dim.height, optim.tempPath3,
                                                            0, work, true)
                 : tm1_divergence(dim.width, dim.height, reinterpret_cast<const float*>(source),
                                  work, true, threads);
    if (r < 0) return r;
    return dim.width;
}
