/*
 * Implements the comparison helpers for uint8, uint16 and float buffers. Each public overload
 * forwards to one template, which widens samples to double before subtracting, so unsigned
 * differences never wrap. diff_stats and psnr throw std::invalid_argument when the sizes differ.
 * channel_mean walks an interleaved buffer with a stride, and channel_ratio divides two such
 * means.
 */
#include "tests/support/compare.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace lvtest {
namespace {

template <typename T>
DiffStats diff_stats_of(std::span<const T> a, std::span<const T> b) {
    if (a.size() != b.size()) throw std::invalid_argument("diff_stats: sizes differ");
    DiffStats s;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Widening first matters: uint8 10 - 12 would otherwise wrap instead of giving 2.
        const double d = std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
        if (d > s.maxAbs) s.maxAbs = d;
        sum += d;
    }
    s.count = a.size();
    // Empty buffers give count 0 and both statistics 0.
    s.meanAbs = a.empty() ? 0.0 : sum / static_cast<double>(a.size());
    return s;
}

template <typename T>
double psnr_of(std::span<const T> a, std::span<const T> b, double peak) {
    if (a.size() != b.size()) throw std::invalid_argument("psnr: sizes differ");
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        se += d * d;
    }
    // With no error the ratio below would divide by zero, so identical or empty buffers return
    // +infinity directly.
    if (se == 0 || a.empty()) return std::numeric_limits<double>::infinity();
    const double mse = se / static_cast<double>(a.size());
    // For example, peak 255 and MSE 5 give 10 log10(65025 / 5) = 10 log10(13005), about 41.14 dB.
    return 10.0 * std::log10(peak * peak / mse);
}

}  // namespace

DiffStats diff_stats(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return diff_stats_of(a, b);
}
DiffStats diff_stats(std::span<const uint16_t> a, std::span<const uint16_t> b) {
    return diff_stats_of(a, b);
}
DiffStats diff_stats(std::span<const float> a, std::span<const float> b) {
    return diff_stats_of(a, b);
}

double psnr(std::span<const uint8_t> a, std::span<const uint8_t> b, double peak) {
    return psnr_of(a, b, peak);
}
double psnr(std::span<const uint16_t> a, std::span<const uint16_t> b, double peak) {
    return psnr_of(a, b, peak);
}
double psnr(std::span<const float> a, std::span<const float> b, double peak) {
    return psnr_of(a, b, peak);
}

double channel_mean(std::span<const float> img, int samples, int c) {
    if (samples <= 0 || c < 0 || c >= samples)
        throw std::invalid_argument("channel_mean: bad channel");
    double sum = 0;
    size_t n = 0;
    // The walk starts at c and steps by samples: with 3 channels, c = 2 reads 2, 5, 8 and so on. A
    // trailing partial pixel is included whenever index c of it exists.
    for (size_t i = static_cast<size_t>(c); i < img.size(); i += static_cast<size_t>(samples)) {
        sum += img[i];
        ++n;
    }
    // An empty buffer yields 0 rather than NaN.
    return n ? sum / static_cast<double>(n) : 0.0;
}

double channel_ratio(std::span<const float> a, std::span<const float> b, int samples, int c) {
    const double mb = channel_mean(b, samples, c);
    // The negated test also rejects a NaN mean, which compares false with everything.
    if (!(mb > 0)) throw std::invalid_argument("channel_ratio: reference mean is not above 0");
    return channel_mean(a, samples, c) / mb;
}

}  // namespace lvtest
