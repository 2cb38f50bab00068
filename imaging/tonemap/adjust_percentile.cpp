// The Details Enhancer's quantile fit and the statistics step of stage 1. The fit moves a
// fraction until its quantile falls between a quarter and nine tenths of the histogram's
// range, so that words 3 to 5 describe the bulk of the image rather than its extremes. The
// adjustment counter belongs to one fit: two runs on two threads never share it.
// log_histo places v in bin (bins - 1) / (high - low) x (v - low) while the words map a bin
// back with (high - low) / bins; both divisors are kept as they are.
#include <algorithm>
#include <cmath>

#include "imaging/tonemap/enhancer.h"

namespace {

constexpr int kBins = 65536;
constexpr int kMaxAdjustments = 40;

}  // namespace

float adjust_percentile(int64_t total, int bins, const int* histogram, float fraction) {
    const int upper = int(0.9 * bins), lower = int(0.25 * bins);
    int counter = 0;
    for (;;) {
        const int i = percentile(total, bins, histogram, fraction);
        if (counter >= kMaxAdjustments) break;
        ++counter;
        if (i > upper) {
            fraction *= 0.99f;
        } else if (i >= lower) {
            break;
        } else {
            fraction *= 1.01f;
        }
    }
    return fraction;
}

void enhancer_statistics(LogLumStats* stats, const float* plane, int width, int height,
                         float whiteClip, int threads) {
    WorkBuffer<int> histogram = alloc_work<int>(kBins, true);
    if (!histogram) return;
    LogLumStats& s = *stats;
    const float top = s[1] * s[0];
    const float low = float(std::log(double(s[2])));
    const float high = float(std::log(double(top)));
    const int64_t total = int64_t(width) * height;
    if (log_histo(0, kBins, plane, histogram.get(), low, high) < 0) return;  // empty range

    // Counts do not depend on the order of the values: one histogram per band, then added.
    const int bands = std::min(enhancer_band_threads(threads, total), kMaxThreads);
    WorkBuffer<int> partial = bands >= 2 ? alloc_work<int>(size_t(bands) * kBins, true)
                                         : WorkBuffer<int>(nullptr, WorkFree{});
    if (partial) {
        row_bands_or_caller(bands, height, [&](const RowBand& b) {
            return log_histo(int64_t(b.rows) * width, kBins,
                             plane + size_t(b.firstRow) * size_t(width),
                             partial.get() + size_t(b.index) * kBins, low, high);
        });
        for (int b = 0; b < bands; ++b) {
            const int* part = partial.get() + size_t(b) * kBins;
            for (int i = 0; i < kBins; ++i)
                histogram[size_t(i)] += part[i];
        }
    } else {
        log_histo(total, kBins, plane, histogram.get(), low, high);
    }

    const float f = adjust_percentile(total, kBins, histogram.get(), 0.5f);
    const float d = float((std::log(double(top)) - std::log(double(s[2]))) / kBins);
    auto value_at = [&](float q) {
        const float b = float(percentile(total, kBins, histogram.get(), q));
        return float(double(low) + double(b * d));
    };
    s[4] = value_at(0.5f * f);
    s[5] = value_at(float((double(f) - 1.0) * 0.5 + 1.0));
    s[3] = value_at(f);
    s[6] = value_at(float((100.0 - double(whiteClip)) * 0.01));
}
