// Brightness order of a bracketed set: the sum of every pixel's 8-bit luma, largest first.
// The sort is stable, so photos of equal brightness keep their index order and the order (and
// with it the whole alignment) is the same on every platform.
#include <algorithm>
#include <iterator>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

int classementCompareSums(const void* a, const void* b) {
    const uint64_t sa = static_cast<const uint64_t*>(a)[1];
    const uint64_t sb = static_cast<const uint64_t*>(b)[1];
    return sa > sb ? -1 : (sa < sb ? 1 : 0);
}

namespace {

template <typename S>
uint64_t luma_sum(const S* p, size_t pixels, size_t spp) {
    const size_t mid = (spp - 1) >> 1, last = spp - 1;
    constexpr int shift = sizeof(S) == 1 ? 0 : 8;
    uint64_t sum = 0;
    for (size_t i = 0; i < pixels; ++i, p += spp) {
        const uint32_t s0 = p[0] >> shift, sm = p[mid] >> shift, sl = p[last] >> shift;
        sum += (54 * s0 + 183 * sm + 19 * sl) >> 8;
    }
    return sum;
}

}  // namespace

namespace reglib {

int classement_images_threaded(int nThreads, int count, int w, int h, int spp, int bps,
                               const uint8_t* photos, float* meanLuma, int* order) {
    if (count <= 0) return count;
    const size_t pixels = size_t(w > 0 ? w : 0) * size_t(h > 0 ? h : 0);
    const size_t samples = pixels * size_t(spp > 0 ? spp : 0);
    const size_t rowSamples = size_t(w > 0 ? w : 0) * size_t(spp > 0 ? spp : 0);
    std::vector<uint64_t> pairs(static_cast<size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        // Integer sums: the bands add up to the same total on any number of threads.
        uint64_t bandSums[kMaxThreads] = {};
        const auto body = [&](const RowBand& b) {
            const size_t first = size_t(i) * samples + size_t(b.firstRow) * rowSamples;
            const size_t n = size_t(b.rows > 0 ? b.rows : 0) * size_t(w > 0 ? w : 0);
            if (spp >= 1 && bps == 8)
                bandSums[b.index] = luma_sum(photos + first, n, size_t(spp));
            else if (spp >= 1 && bps == 16)
                bandSums[b.index] =
                    luma_sum(reinterpret_cast<const uint16_t*>(photos) + first, n, size_t(spp));
            return 0;
        };
        const int bands = std::clamp(std::min(nThreads, h), 1, kMaxThreads);
        if (row_bands(bands, h > 0 ? h : 0, body) == kErrThreadStart) {
            std::fill(std::begin(bandSums), std::end(bandSums), 0);
            row_bands(1, h > 0 ? h : 0, body);
        }
        uint64_t sum = 0;
        for (uint64_t s : bandSums)
            sum += s;
        pairs[2 * size_t(i)] = uint64_t(i);
        pairs[2 * size_t(i) + 1] = sum;
        meanLuma[i] = pixels ? static_cast<float>(static_cast<double>(sum) / double(pixels)) : 0;
    }
    std::vector<int> idx(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        idx[size_t(i)] = i;
    std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) {
        return classementCompareSums(&pairs[2 * size_t(a)], &pairs[2 * size_t(b)]) < 0;
    });
    std::copy(idx.begin(), idx.end(), order);
    return count;
}

}  // namespace reglib

int classementImages(int count, int w, int h, int spp, int bps, const uint8_t* photos,
                     float* meanLuma, int* order) {
    return reglib::classement_images_threaded(1, count, w, h, spp, bps, photos, meanLuma, order);
}
