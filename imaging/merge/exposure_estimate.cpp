// Exposure estimation for the HDR merge: per-photo brightness statistics (the
// median of a luma histogram, or the mean luma) and their conversion into
// relative exposures. Neighbouring photos in brightness order are taken to be
// T(b) x log2(brightness ratio) stops apart, where the slope table T grows with
// the mean brightness b because a camera curve compresses the highlights: a
// stop moves a bright pixel less than a mid-tone one.
//
// The histograms are counted in row bands and summed, so that the statistics do
// not depend on the thread count. Rows are addressed with the caller's row
// length, padding skipped; the mean luma is summed in integers, since a float sum
// over a large photo stops growing long before the last row.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>

#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"

namespace {

constexpr int kBins = 256;

// Sample positions of the three colours in a pixel of spp samples.
struct ColourPositions {
    size_t r, g, b;
};

ColourPositions median_positions(int spp) {
    const size_t blue = spp == 2 ? 0 : spp == 4 ? 2 : size_t(spp - 1);
    return {0, blue / 2, blue};
}

// Bins Y >> 8 of one row, a loop that vectorises.
template <typename Sample, int kSpp>
[[gnu::always_inline]] inline void row_bins(const Sample* __restrict row, size_t width,
                                            size_t sppIn, ColourPositions c,
                                            uint8_t* __restrict bins) {
    constexpr int kShift = sizeof(Sample) == 1 ? 0 : 8;
    const size_t step = kSpp ? size_t(kSpp) : sppIn;
    for (size_t x = 0; x < width; ++x) {
        const Sample* p = row + x * step;
        const unsigned luma = 54u * unsigned(p[c.r] >> kShift) + 183u * unsigned(p[c.g] >> kShift) +
                              19u * unsigned(p[c.b] >> kShift);
        bins[x] = uint8_t(luma >> 8);
    }
}

[[gnu::target_clones("avx2", "default")]] void row_bins8_rgb(const uint8_t* row, size_t width,
                                                             uint8_t* bins) {
    row_bins<uint8_t, 3>(row, width, 3, ColourPositions{0, 1, 2}, bins);
}

template <typename Sample>
void luma_histogram(const Sample* photo, int width, int firstRow, int rows, size_t rowLength,
                    int spp, uint64_t* hist) {
    const ColourPositions c = median_positions(spp);
    const size_t w = size_t(width);
    constexpr size_t kChunk = 1024;
    uint8_t bins[kChunk];
    // Four sub-histograms: runs of equal luma (a clipped sky, a black floor) would
    // otherwise wait on the previous increment of the same counter.
    uint32_t sub[4][kBins] = {};
    const int rowsPerFlush = std::max(1, (1 << 30) / width);
    for (int y = firstRow; y < firstRow + rows; ++y) {
        const Sample* row = photo + size_t(y) * rowLength;
        for (size_t x0 = 0; x0 < w; x0 += kChunk) {
            const size_t n = std::min(kChunk, w - x0);
            const Sample* px = row + x0 * size_t(spp);
            if (sizeof(Sample) == 1 && spp == 3 && c.g == 1)
                row_bins8_rgb(reinterpret_cast<const uint8_t*>(px), n, bins);
            else
                row_bins<Sample, 0>(px, n, size_t(spp), c, bins);
            size_t i = 0;
            for (; i + 4 <= n; i += 4) {
                ++sub[0][bins[i]];
                ++sub[1][bins[i + 1]];
                ++sub[2][bins[i + 2]];
                ++sub[3][bins[i + 3]];
            }
            for (; i < n; ++i)
                ++sub[0][bins[i]];
        }
        // Flush before a counter could wrap.
        if ((y - firstRow) % rowsPerFlush == rowsPerFlush - 1 || y == firstRow + rows - 1) {
            for (int k = 0; k < kBins; ++k) {
                hist[k] += uint64_t(sub[0][k]) + sub[1][k] + sub[2][k] + sub[3][k];
                sub[0][k] = sub[1][k] = sub[2][k] = sub[3][k] = 0;
            }
        }
    }
}

// First bin at which the running count exceeds limit; kBins when none does.
int bin_above(const uint64_t* hist, uint64_t limit) {
    uint64_t run = 0;
    for (int k = 0; k < kBins; ++k) {
        run += hist[k];
        if (run > limit) return k;
    }
    return kBins;
}

int median_statistic(const uint64_t* hist, int width, int height) {
    const float n = float(width) * float(height);
    const uint64_t half = uint64_t(0.5 * double(n));
    const uint64_t p17 = uint64_t(0.17 * double(n));
    const uint64_t p95 = uint64_t(0.95 * double(n));
    const int k = bin_above(hist, half);
    int stat = k < 5 ? bin_above(hist, p95) : k * 256;
    if (stat > 0xFC00) stat = 0x10000 + bin_above(hist, p17);
    return stat;
}

// Slope table T at brightness k: linear between the knots, 6.0 at 65280 and 0 above.
float slope_at(int k) {
    static constexpr float kB[] = {0, 2048, 3584, 15360, 23040, 32000, 40960, 48640, 65280};
    static constexpr float kR[] = {1.1f, 1.2f, 1.3f, 1.5f, 1.8f, 2.3f, 3.3f, 4.7f, 6.0f};
    if (k == 65280) return 6.0f;
    if (k > 65280 || k < 0) return 0.0f;
    int i = 1;
    while (float(k) >= kB[i])
        ++i;
    const float m = (kR[i] - kR[i - 1]) / (kB[i] - kB[i - 1]);
    return (kR[i - 1] - m * kB[i - 1]) + m * float(k);
}

// Exposure gap term from rank a to its neighbour b: T(mean) x -log2e x ln(B[a] / B[b]).
double gap(float ba, float bb) {
    const float t = slope_at(int((ba + bb) * 0.5f)) * -1.44269502f;
    return double(t) * std::log(double(ba / bb));
}

}  // namespace

float checked_exposure(float ev) {
    return std::isfinite(ev) && ev > 0.0f ? ev : 1e-6f;
}

int mediane_images_with_threads(int nThreads, int count, int width, int height, int rowLength,
                                int spp, int bits, const void* photos, int* stats) {
    const int result = int(0.5 * double(width) * double(height));
    if (count < 1) return result;
    if ((bits != 8 && bits != 16) || width < 1 || height < 1 || spp < 1 ||
        int64_t(rowLength) < int64_t(width) * spp) {
        std::fill(stats, stats + count, 0);
        return result;
    }
    const int n = sized_band_count(nThreads, height, size_t(width));
    const size_t perBand = size_t(count) * kBins;
    WorkBuffer<uint64_t> hist = alloc_work<uint64_t>(size_t(n) * perBand);
    if (!hist) return kErrNoMemory;
    const size_t photoSamples = size_t(height) * size_t(rowLength);
    auto body = [&](const RowBand& b) {
        // Cleared here, since a band rerun on the caller starts over.
        uint64_t* h = hist.get() + size_t(b.index) * perBand;
        std::fill(h, h + perBand, 0);
        for (int p = 0; p < count; ++p) {
            if (bits == 8)
                luma_histogram(static_cast<const uint8_t*>(photos) + size_t(p) * photoSamples,
                               width, b.firstRow, b.rows, size_t(rowLength), spp, h + p * kBins);
            else
                luma_histogram(static_cast<const uint16_t*>(photos) + size_t(p) * photoSamples,
                               width, b.firstRow, b.rows, size_t(rowLength), spp, h + p * kBins);
        }
        return 0;
    };
    const int used = sized_row_bands(n, height, size_t(width), body);
    for (int i = 1; i < used; ++i)
        for (size_t k = 0; k < perBand; ++k)
            hist[k] += hist[size_t(i) * perBand + k];
    for (int p = 0; p < count; ++p)
        stats[p] = median_statistic(hist.get() + size_t(p) * kBins, width, height);
    return result;
}

int mediane_images(int count, int width, int height, int rowLength, int spp, int bits,
                   const void* photos, int* stats) {
    const int r = mediane_images_with_threads(merge_thread_count(), count, width, height, rowLength,
                                              spp, bits, photos, stats);
    if (r != kErrNoMemory) return r;
    // Without memory for band histograms, one on the stack serves each photo in turn.
    const size_t photoSamples = size_t(height) * size_t(rowLength);
    for (int p = 0; p < count; ++p) {
        uint64_t hist[kBins] = {};
        if (bits == 8)
            luma_histogram(static_cast<const uint8_t*>(photos) + size_t(p) * photoSamples, width, 0,
                           height, size_t(rowLength), spp, hist);
        else
            luma_histogram(static_cast<const uint16_t*>(photos) + size_t(p) * photoSamples, width,
                           0, height, size_t(rowLength), spp, hist);
        stats[p] = median_statistic(hist, width, height);
    }
    return int(0.5 * double(width) * double(height));
}

int guess_ev(int logOutput, int count, int* stats, float* out, float evStep) {
    if (count < 1) return 0;
    // Ranking by repeated maximum search: taken entries become -999999, and values
    // below -999998 never qualify; a place where nothing qualifies repeats the
    // previous index and is filled afterwards with the missing indexes.
    constexpr int kTaken = -999999;
    std::unique_ptr<int[]> rank(new (std::nothrow) int[size_t(count)]);
    std::unique_ptr<int[]> left(new (std::nothrow) int[size_t(count)]);
    std::unique_ptr<float[]> B(new (std::nothrow) float[size_t(count)]);
    std::unique_ptr<float[]> L(new (std::nothrow) float[size_t(count)]);
    if (!rank || !left || !B || !L) return 0;
    std::copy(stats, stats + count, left.get());
    for (int j = 0; j < count; ++j) {
        int best = -1;
        for (int i = 0; i < count; ++i)
            if (left[i] >= -999998 && (best < 0 || left[i] > left[best])) best = i;
        if (best < 0) {
            rank[j] = j > 0 ? rank[j - 1] : 0;
            continue;
        }
        rank[j] = best;
        left[best] = kTaken;
    }
    // A repeat is a place equal to the place before it in the picked list; the
    // missing indexes fill the repeats in ascending order.
    for (int j = count - 1; j >= 1; --j)
        left[j] = rank[j] == rank[j - 1] ? 1 : 0;
    left[0] = 0;
    int missing = 0;
    for (int j = 1; j < count; ++j) {
        if (!left[j]) continue;
        while (std::find(rank.get(), rank.get() + count, missing) != rank.get() + count)
            ++missing;
        rank[j] = missing++;
    }

    const int mid = count / 2;
    if (evStep > 0.0f) {
        for (int j = 0; j < count; ++j) {
            const double stops = double(evStep) * double(mid - j);
            if (logOutput)
                out[j] = float(stops);
            else
                out[rank[j]] = float(std::exp2(stops));
        }
    } else {
        for (int j = 0; j < count; ++j) {
            float b = float(stats[rank[j]]);
            // A statistic of 0 (black in 95 % of the pixels) would make ln(B[j] / B[j+1])
            // infinite; 1 keeps it the darkest photo with a finite exposure.
            B[j] = std::clamp(b, 1.0f, 65535.0f);
        }
        L[mid] = 0.0f;
        for (int j = mid; j <= count - 2; ++j)
            L[j + 1] = float(double(L[j]) + gap(B[j], B[j + 1]));
        for (int j = mid; j >= 1; --j)
            L[j - 1] = float(double(L[j]) + gap(B[j], B[j - 1]));
        for (int j = 0; j < count; ++j) {
            if (logOutput)
                out[j] = L[j];
            else
                out[rank[j]] = float(std::exp2(double(L[j])));
        }
    }
    std::copy(rank.get(), rank.get() + count, stats);
    return count;
}

int average_images(int count, int width, int height, int rowLength, int spp, int bits,
                   const void* photos, int* stats) {
    if (count < 1) return width;
    const bool valid = (bits == 8 || bits == 16) && width >= 1 && height >= 1 && spp >= 1 &&
                       int64_t(rowLength) >= int64_t(width) * spp;
    const size_t colours = size_t(spp == 2 || spp == 4 ? spp - 1 : spp);
    const size_t ir = 0, ig = (colours - 1) / 2, ib = colours - 1, step = size_t(spp);
    const size_t photoSamples = valid ? size_t(height) * size_t(rowLength) : 0;
    for (int p = 0; p < count; ++p) {
        if (!valid) {
            stats[p] = 0;
            continue;
        }
        uint64_t sum = 0;
        auto add = [&](auto* photo, int shift) {
            for (size_t y = 0; y < size_t(height); ++y) {
                const auto* row = photo + y * size_t(rowLength);
                for (size_t x = 0; x < size_t(width); ++x) {
                    const auto* px = row + x * step;
                    sum += unsigned(54 * (px[ir] >> shift) + 183 * (px[ig] >> shift) +
                                    19 * (px[ib] >> shift)) >>
                           8;
                }
            }
        };
        if (bits == 8)
            add(static_cast<const uint8_t*>(photos) + size_t(p) * photoSamples, 0);
        else
            add(static_cast<const uint16_t*>(photos) + size_t(p) * photoSamples, 8);
        const float mean = float(double(sum) * 256.0 / (double(width) * double(height)));
        stats[p] = int(mean + 0.5f);
    }
    return std::max(height, 1);
}
