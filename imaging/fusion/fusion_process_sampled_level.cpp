// One level of the local fusion's output pyramid: every coefficient is interpolated between
// the two reference pyramids whose grey levels bracket the guide image's luma there,
//
//     out = ref[lo] x t + ref[hi] x (1 - t),   t = (points[hi] - lum) / (points[hi] - points[lo])
//
// (one reference alone below the first and above the last level). The bracket and t depend
// only on the luma, so they come from a 256-entry table. A level is split into bands of rows
// only when each band gets at least 100 rows.
#include <thread>
#include <vector>

#include "imaging/fusion/fusion_internal.h"

namespace lv_fusion_internal {

LocalBracket local_bracket(int lum, const int32_t* points) {
    LocalBracket b;
    if (lum <= points[0]) {
        b.lo = b.hi = 0;
    } else if (lum >= points[3]) {
        b.lo = b.hi = 3;
    } else {
        int k = 1;
        while (k < 3 && lum >= points[k])
            ++k;
        b.lo = k - 1;
        b.hi = k;
    }
    const int span = points[b.hi] - points[b.lo];
    if (span > 0) b.t = float(points[b.hi] - lum) / float(span);
    return b;
}

int local_guide_image(const MethodSettings* settings) {
    const float v = (*settings)[fi_slot::kGuideImage];
    // Any other index would read past the level buffer's two images.
    return (v > -1.0f && v < 2.0f) ? int(v) : 1;
}

int fusion_process_sampled_level_orig(int width, int height, int firstRow, int endRow,
                                      const MethodSettings* settings, DimParams dim, int64_t offset,
                                      const uint8_t* work, const int32_t* points,
                                      const int64_t* offsets, const int16_t* references,
                                      int16_t* outLevel) {
    if (endRow <= firstRow) return firstRow;
    const int spp = dim.spp;
    const int mid = (spp - 1) / 2, last = spp - 1;
    const size_t levelSamples = size_t(width) * size_t(height) * size_t(spp);
    const uint8_t* guide = work + size_t(local_guide_image(settings)) * levelSamples;
    LocalBracket table[256];
    for (int l = 0; l < 256; ++l)
        table[l] = local_bracket(l, points);
    const size_t lo = size_t(firstRow) * size_t(width), hi = size_t(endRow) * size_t(width);
    for (size_t p = lo; p < hi; ++p) {
        const uint8_t* gp = guide + p * size_t(spp);
        const int lum = (6528 * gp[0] + 22912 * gp[mid] + 3200 * gp[last]) >> 15;
        const LocalBracket& b = table[lum];
        const int16_t* rl = references + offsets[b.lo] + offset;
        const int16_t* rh = references + offsets[b.hi] + offset;
        const double u = double(1.0f - b.t);
        const int idx[3] = {0, mid, last};
        for (int s = 0; s < (spp >= 3 ? 3 : spp); ++s) {
            const size_t i = p * size_t(spp) + size_t(idx[s]);
            const double v = double(float(rl[i]) * b.t) + double(rh[i]) * u;
            outLevel[i] = int16_t(int(v));
        }
    }
    return endRow;
}

void fusion_process_sampled_threaded(LocalLevelArgs* a) {
    const int per = a->height / a->threadCount;
    const int first = a->threadIndex * per;
    const int end = a->threadIndex == a->threadCount - 1 ? a->height : first + per;
    a->result = fusion_process_sampled_level_orig(a->width, a->height, first, end, a->settings,
                                                  a->dim, a->offset, a->work, a->points, a->offsets,
                                                  a->references, a->outLevel);
}

int local_level_threads(OptimParams optim, int height) {
    const int t = optim.tempFileMode != 0 ? 1 : std::clamp(optim.nbProc, 0, kMaxThreads);
    if (t < 2) return 1;
    if (height / t >= 100) return t;
    if (t >= 4 && height / (t / 2) >= 100) return t / 2;
    return 1;
}

int fusion_process_sampled_level(int width, int height, int level, const MethodSettings* settings,
                                 int64_t offset, const uint8_t* work, DimParams dim,
                                 OptimParams optim, const int32_t* points, const int64_t* offsets,
                                 const int16_t* references, int16_t* outLevel) {
    const int T = local_level_threads(optim, height);
    if (T < 2)
        return fusion_process_sampled_level_orig(width, height, 0, height, settings, dim, offset,
                                                 work, points, offsets, references, outLevel);
    std::vector<LocalLevelArgs> args(static_cast<size_t>(T));
    std::vector<std::thread> threads(static_cast<size_t>(T));
    bool started = true;
    int j = 0;
    for (; j < T; ++j) {
        args[size_t(j)] =
            LocalLevelArgs{dim,    width,   height,     level,    settings, offset, work,
                           points, offsets, references, outLevel, j,        T,      0};
        LocalLevelArgs* a = &args[size_t(j)];
        if (!start_helper_thread(threads[size_t(j)], [a] { fusion_process_sampled_threaded(a); })) {
            started = false;
            break;
        }
    }
    for (int k = 0; k < j; ++k)
        threads[size_t(k)].join();
    // The caller does the rows of the threads that did not start; the others' rows are done
    // (and may already have replaced the reference values they were made from).
    if (!started)
        return fusion_process_sampled_level_orig(width, height, j * (height / T), height, settings,
                                                 dim, offset, work, points, offsets, references,
                                                 outLevel);
    return args[size_t(T - 1)].result;
}

}  // namespace lv_fusion_internal
