// Which of the four reference grey levels 0, 85, 170 and 255 the local fusion can use, and the
// mean blend and photo weights of the photo's pixels near each: a level is usable when a
// thousandth of the pixels of the photo's finest level (and at least two) have a luma within 10
// of it (strictly); its means are
// then those of the coarser levels, averaged level by level. Weights are summed as exact
// integers, so the means do not depend on the order of the pixels.
#include <algorithm>

#include "imaging/fusion/fusion_internal.h"

namespace lv_fusion_internal {

namespace {

// At the reference level a grey level is usable when one pixel in this many lies near it (and
// at least two): a photo of dark and bright areas only gets a few hundred pixels of mid-tone
// where a reduced copy averages an edge, too few to stand for the full-size picture's.
constexpr int64_t kReferencePixelsPerNearPixel = 1000;

}  // namespace

int local_stats(int nThreads, int levelCount, int width, int height, int spp, uint8_t* /*work*/,
                const uint16_t* weightPyramids, const uint8_t* imagePyramids, int refLevel,
                int32_t* points, int32_t* photoMean, int32_t* blendMean, int64_t* offsets) {
    static constexpr int32_t kPoints[4] = {0, 85, 170, 255};
    for (int k = 0; k < 4; ++k) {
        points[k] = kPoints[k];
        photoMean[k] = blendMean[k] = -1;
        offsets[k] = 0;
    }
    if (width < 1 || height < 1 || spp < 1) return 0;
    const int64_t P = pyram_len2(width, height);
    const LocalChannels ch = local_channels(spp, 0);
    const PyramidLevels pl = pyramid_levels(width, height, std::max(levelCount, 0));
    const uint16_t* blendW = weightPyramids;
    const uint16_t* photoW = weightPyramids + P;
    const uint8_t* photo = imagePyramids + P * spp;

    int64_t photoSum[4] = {}, blendSum[4] = {};
    int levelsCounted[4] = {};
    for (int l = 0; l < levelCount && l < pl.count; ++l) {
        const size_t L = size_t(l);
        const uint8_t* img = photo + pl.offset[L] * spp;
        const uint16_t* wb = blendW + pl.offset[L];
        const uint16_t* wp = photoW + pl.offset[L];
        // Per-band counts and integer sums, added afterwards (exact, in any order).
        std::array<std::array<int64_t, 12>, kMaxThreads> parts{};
        const int rows = pl.h[L], rowPixels = pl.w[L];
        run_bands(band_threads(nThreads, rows, int64_t(rowPixels) * spp), rows,
                  [&](const RowBand& b) {
                      int64_t* part = parts[size_t(b.index)].data();
                      const int64_t lo = int64_t(b.firstRow) * rowPixels;
                      const int64_t hi = lo + int64_t(b.rows) * rowPixels;
                      for (int64_t i = lo; i < hi; ++i) {
                          const int lum = local_luma(img + i * spp, ch);
                          // The windows (-10, 10), (75, 95), (160, 180) and (245, 265) do not
                          // overlap.
                          const int k = (lum + 10) / 85;
                          if (k > 3 || lum <= kPoints[k] - 10 || lum >= kPoints[k] + 10) continue;
                          part[k]++;
                          part[4 + k] += wp[i];
                          part[8 + k] += wb[i];
                      }
                      return b.rows;
                  });
        int64_t c[4] = {}, sp[4] = {}, sb[4] = {};
        for (const auto& part : parts)
            for (int k = 0; k < 4; ++k) {
                c[k] += part[size_t(k)];
                sp[k] += part[size_t(4 + k)];
                sb[k] += part[size_t(8 + k)];
            }
        const int64_t levelPixels = int64_t(rows) * rowPixels;
        const int64_t enough =
            l == refLevel ? std::max<int64_t>(2, (levelPixels + kReferencePixelsPerNearPixel - 1) /
                                                     kReferencePixelsPerNearPixel)
                          : 2;
        for (int k = 0; k < 4; ++k) {
            if (c[k] >= enough) {
                const int32_t mp = int32_t(std::min<int64_t>(sp[k] / c[k], 32767));
                const int32_t mb = int32_t(std::min<int64_t>(sb[k] / c[k], 32767));
                if (l == 0) {
                    photoMean[k] = mp;
                    blendMean[k] = mb;
                } else {
                    photoSum[k] += mp;
                    blendSum[k] += mb;
                    levelsCounted[k]++;
                }
            } else if (l == refLevel) {
                photoMean[k] = blendMean[k] = -1;
            }
        }
    }
    int valid = 0;
    int64_t offset = 0;
    for (int k = 0; k < 4; ++k) {
        if (photoMean[k] >= 0) {
            // Level 0 only decides validity; the means come from the coarser levels.
            if (levelsCounted[k] > 0) {
                photoMean[k] = int32_t(float(photoSum[k]) / float(levelsCounted[k]));
                blendMean[k] = int32_t(float(blendSum[k]) / float(levelsCounted[k]));
            } else {
                photoMean[k] = blendMean[k] = 0;
            }
        }
        if (photoMean[k] >= 0 && blendMean[k] >= 0) {
            offset = int64_t(valid) * P * spp;
            ++valid;
        }
        offsets[k] = offset;
    }
    return valid;
}

int fusion_stats(int levelCount, int width, int height, int spp, uint8_t* work,
                 const uint16_t* weightPyramids, const uint8_t* imagePyramids, int refLevel,
                 int32_t* points, int32_t* photoMean, int32_t* blendMean, int64_t* offsets) {
    return local_stats(1, levelCount, width, height, spp, work, weightPyramids, imagePyramids,
                       refLevel, points, photoMean, blendMean, offsets);
}

}  // namespace lv_fusion_internal
