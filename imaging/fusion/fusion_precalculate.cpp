// One reference pyramid of the local fusion: the pair blended with the pixels' own weights,
// except where the photo lies near the reference grey level g (its three samples differ from g
// by 306 or less in total), where the level's mean weights are used, so that every near pixel
// gets the same mix; then the Laplacian pyramid of that image (reduce, then subtract the
// expansion, level by level; the coarsest level keeps its image).
#include <cstdlib>

#include "imaging/fusion/fusion_internal.h"

namespace lv_fusion_internal {

int local_precalculate(int nThreads, int levelCount, int wrap, const uint16_t* weightPyramids,
                       const uint8_t* pair, int g, DimParams dim, int32_t photoMean,
                       int32_t blendMean, int16_t* reference) {
    const int w = dim.width, h = dim.height, spp = dim.spp;
    if (w < 1 || h < 1 || spp < 1 || !reference) return 0;
    const int64_t P = pyram_len2(w, h);
    const size_t pixels = size_t(w) * size_t(h);
    const uint8_t* blend = pair;
    const uint8_t* photo = pair + pixels * size_t(spp);
    const uint16_t* wb = weightPyramids;
    const uint16_t* wp = weightPyramids + P;
    const int gs = 128 * g;
    const int mid = (spp - 1) / 2, last = spp - 1;
    run_bands(band_threads(nThreads, h, int64_t(w) * spp * 4), h, [&](const RowBand& b) {
        const size_t lo = size_t(b.firstRow) * size_t(w), hi = lo + size_t(b.rows) * size_t(w);
        for (size_t i = lo; i < hi; ++i) {
            const uint8_t* B = blend + i * size_t(spp);
            const uint8_t* F = photo + i * size_t(spp);
            const int dist = std::abs(F[0] * 128 - gs) + std::abs(F[mid] * 128 - gs) +
                             std::abs(F[last] * 128 - gs);
            uint32_t bw, pw;
            if (dist < 39169) {
                bw = uint32_t(blendMean);
                pw = uint32_t(photoMean);
            } else {
                bw = wb[i];
                pw = wp[i];
            }
            int16_t* o = reference + i * size_t(spp);
            for (int s = 0; s < spp; ++s) {
                const uint32_t v = (uint32_t(B[s]) * 128 * bw + uint32_t(F[s]) * 128 * pw) >> 15;
                o[s] = int16_t(std::min<uint32_t>(v, 32767));
            }
        }
        return b.rows;
    });
    if (levelCount <= 0) return 0;
    const PyramidLevels pl = pyramid_levels(w, h, levelCount);
    for (int l = 0; l < levelCount && l + 1 < pl.count; ++l) {
        const size_t L = size_t(l);
        int16_t* fine = reference + pl.offset[L] * spp;
        int16_t* coarse = reference + pl.offset[L + 1] * spp;
        local_short_downsample(nThreads, pl.w[L], pl.h[L], pl.w[L + 1], pl.h[L + 1], spp, wrap,
                               fine, coarse);
        local_short_expand(nThreads, true, pl.w[L], pl.h[L], pl.w[L + 1], pl.h[L + 1], spp, wrap,
                           coarse, fine);
    }
    return levelCount;
}

int fusion_precalculate(int levelCount, int wrap, const uint16_t* weightPyramids,
                        const uint8_t* pair, int g, DimParams dim, int32_t photoMean,
                        int32_t blendMean, int16_t* reference) {
    return local_precalculate(1, levelCount, wrap, weightPyramids, pair, g, dim, photoMean,
                              blendMean, reference);
}

void fusion_precalculate_threaded(LocalPrecalcArgs* a) {
    auto run = [a](int n) {
        return local_precalculate(n, a->levelCount, a->wrap, a->weightPyramids, a->pair, a->level,
                                  a->dim, a->photoMean, a->blendMean, a->reference);
    };
    if (a->threads < 2) {
        a->result = run(1);
        return;
    }
    // Workers of its own, since the band runner of the calling pass belongs to another thread.
    BandTeam team(a->threads);
    TeamScope scope(&team);
    a->result = run(team.size());
}

}  // namespace lv_fusion_internal
