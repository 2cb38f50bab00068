// lv_combi_intensive ("Fusion/Intensive"): every photo weighted at every pixel by a bell curve of
// its smoothed brightness, so that each area comes from the photos that show it in mid-tones;
// then the method's colour adjustments.
//
// The brightness maps are smoothed by the edge-preserving range filter lv_smoothing, so that the
// weights follow objects rather than texture. With a cache and 8-bit output the result (before
// the colour adjustments) is kept, and a call with slot 19 = 1.0 only adjusts a copy of it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/core/colour.h"
#include "imaging/core/operator_frame.h"
#include "imaging/core/work_memory.h"
#include "imaging/fusion/fusion.h"
#include "imaging/fusion/fusion_internal.h"

using lv_fusion_internal::clamp_for_int;

namespace {

constexpr int kRange = 150;  // brightness steps either side of a value that the smoothing counts

/// Weighted mean of the photos into the output rows: 8- or 16-bit photos (In), 8- or 16-bit
/// samples out (Out); `up` shifts 8-bit photos to 16 bits, `down` 16-bit results to 8 bits.
template <typename In, typename Out>
void weigh_photos(int threads, const In* photos, int count, const uint8_t* maps, const float* curve,
                  const DimParams& dim, int up, int down, Out* out) {
    const size_t w = size_t(dim.width), h = size_t(dim.height), spp = size_t(dim.spp);
    const size_t plane = w * h, photoSamples = plane * spp;
    const size_t mid = (spp - 1) / 2, last = spp - 1;
    const size_t dstFirst = dim.bgrOrder ? last : 0, dstLast = dim.bgrOrder ? 0 : last;
    const float top = float((up || sizeof(In) == 2) ? 65535 : 255);
    // Every pixel on its own: row bands change no value.
    sized_row_bands(threads, int(h), w * size_t(count) * 4, [&](int y0, int y1) {
        for (size_t y = size_t(y0); y < size_t(y1); ++y) {
            Out* row = out + y * size_t(dim.rowOut);
            for (size_t x = 0; x < w; ++x) {
                const size_t p = y * w + x;
                float weights = 0.0f;
                for (int k = 0; k < count; ++k)
                    weights += curve[maps[size_t(k) * plane + p]];
                const size_t src[3] = {p * spp, p * spp + mid, p * spp + last};
                const size_t dst[3] = {x * spp + dstFirst, x * spp + mid, x * spp + dstLast};
                for (int c = 0; c < 3; ++c) {
                    // The weighted mean is taken around the smallest sample: the same value as the
                    // sum of sample x weight over the sum of the weights, but exact where the
                    // photos agree (that quotient in single precision often lands just below the
                    // integer).
                    unsigned least = ~0u;
                    for (int k = 0; k < count; ++k)
                        least =
                            std::min(least, unsigned(photos[size_t(k) * photoSamples + src[c]]));
                    float sum = 0.0f;
                    for (int k = 0; k < count; ++k) {
                        const unsigned s =
                            unsigned(photos[size_t(k) * photoSamples + src[c]]) - least;
                        sum += float(s << up) * curve[maps[size_t(k) * plane + p]];
                    }
                    // The weights are finite (the curve is held to 1e30), so only their sum can
                    // make the mean undefined.
                    const float v = weights > 0.0f ? float(least << up) + sum / weights : 0.0f;
                    row[dst[c]] = Out(unsigned(clamp_for_int(v, 0.0f, top)) >> down);
                }
            }
        }
    });
}

}  // namespace

int lv_combi_intensive(int32_t threads, const MethodSettings* settings, const uint8_t* adjustMap,
                       int32_t count, uint8_t* cache, const uint8_t* photos, DimParams dim,
                       void* output) {
    if (count < 1 || dim.width < 1 || dim.height < 1 || dim.spp < 1 || !sample_bits_ok(dim.bpsIn) ||
        !photos || !output || !settings || int64_t(dim.rowOut) < int64_t(dim.width) * dim.spp)
        return -2;
    const MethodSettings& s = *settings;
    const size_t w = size_t(dim.width), h = size_t(dim.height), spp = size_t(dim.spp);
    const bool out16 = dim.bpsOut == 16;

    // The cached result exists only where a cache was given and filled, for 8-bit output.
    if (s[common_slot::kCacheMode] == 1.0f && cache && dim.bpsOut == 8) {
        std::memcpy(output, cache, h * size_t(dim.rowOut));
        const int adjusted =
            lv_adjust_colors(threads, 0, kMethodFusionIntensive, settings, adjustMap, output, dim);
        return adjusted < 0 ? adjusted : dim.height - 1;
    }

    // exp(-(i / 255 - 0.5)^2 x (0.8 strength + 10)); a NaN strength counts as 0, and entries are
    // held to 1e30 so that any strength gives finite weights and sums.
    const float strength =
        std::isnan(s[fx_slot::kStrength]) ? 0.0f : std::clamp(s[fx_slot::kStrength], -1e30f, 1e30f);
    const double steepness = 0.8 * double(strength) + 10.0;
    float curve[256];
    for (int i = 0; i < 256; ++i) {
        const double q = double(i) / 255.0 - 0.5;
        curve[i] = float(std::clamp(std::exp(-(q * q) * steepness), 0.0, 1e30));
    }
    float rangeWeights[kRange + 1];  // exp(-3 (i / 150)^2)
    for (int i = 0; i <= kRange; ++i) {
        const double q = double(i) / kRange;
        rangeWeights[i] = float(std::exp(-3.0 * q * q));
    }
    const int radius = int(clamp_for_int(s[fx_slot::kRadius], -1e9f, 1e9f));

    const size_t plane = w * h;
    WorkBuffer<uint8_t> own(nullptr, WorkFree{0});
    uint8_t* maps = cache;
    if (!maps) {
        own = alloc_work<uint8_t>(size_t(count) * plane);
        if (!own) return kErrNoMemory;
        maps = own.get();
    }

    // Each photo's brightness goes into the start of the output, then smoothed into its map.
    uint8_t* scratch = static_cast<uint8_t*>(output);
    const size_t mid = (spp - 1) / 2, last = spp - 1;
    const bool wide = dim.bpsIn == 16;
    for (int k = 0; k < count; ++k) {
        if (wide) {
            const auto* p = reinterpret_cast<const uint16_t*>(photos) + size_t(k) * plane * spp;
            for (size_t i = 0; i < plane; ++i) {
                const uint64_t v = (54 * uint64_t(p[i * spp]) + 183 * uint64_t(p[i * spp + mid]) +
                                    19 * uint64_t(p[i * spp + last])) >>
                                   16;
                scratch[i] = uint8_t(std::min<uint64_t>(v, 255));
            }
        } else {
            const uint8_t* p = photos + size_t(k) * plane * spp;
            for (size_t i = 0; i < plane; ++i) {
                const unsigned v = (54 * unsigned(p[i * spp]) + 183 * unsigned(p[i * spp + mid]) +
                                    19 * unsigned(p[i * spp + last])) >>
                                   8;
                scratch[i] = uint8_t(std::min(v, 255u));
            }
        }
        const int smoothed = lv_smoothing(threads, radius, kRange, dim.width, dim.height,
                                          rangeWeights, scratch, maps + size_t(k) * plane);
        if (smoothed < 0) return smoothed;
    }

    // 8-bit photos are shifted to 16 bits for a 16-bit output; 16-bit photos give their high
    // byte to an 8-bit output, which holds no more.
    if (wide) {
        const auto* p16 = reinterpret_cast<const uint16_t*>(photos);
        if (out16)
            weigh_photos(threads, p16, count, maps, curve, dim, 0, 0,
                         static_cast<uint16_t*>(output));
        else
            weigh_photos(threads, p16, count, maps, curve, dim, 0, 8,
                         static_cast<uint8_t*>(output));
    } else {
        if (out16)
            weigh_photos(threads, photos, count, maps, curve, dim, 8, 0,
                         static_cast<uint16_t*>(output));
        else
            weigh_photos(threads, photos, count, maps, curve, dim, 0, 0,
                         static_cast<uint8_t*>(output));
    }

    if (cache && dim.bpsOut == 8) std::memcpy(cache, output, h * size_t(dim.rowOut));
    own.reset();
    const int adjusted =
        lv_adjust_colors(threads, 0, kMethodFusionIntensive, settings, adjustMap, output, dim);
    return adjusted < 0 ? adjusted : dim.height;
}
