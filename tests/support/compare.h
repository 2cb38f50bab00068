// Image comparison for tests: interleaved buffers of equal size and type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lvtest {

struct DiffStats {
    double maxAbs = 0;   // largest absolute difference of one sample
    double meanAbs = 0;  // mean absolute difference over all samples
    size_t count = 0;    // samples compared
};

DiffStats diff_stats(std::span<const uint8_t> a, std::span<const uint8_t> b);
DiffStats diff_stats(std::span<const uint16_t> a, std::span<const uint16_t> b);
DiffStats diff_stats(std::span<const float> a, std::span<const float> b);

/// Peak signal-to-noise ratio in dB against the given peak (255, 65535, 1.0);
/// +infinity for identical buffers.
double psnr(std::span<const uint8_t> a, std::span<const uint8_t> b, double peak = 255.0);
double psnr(std::span<const uint16_t> a, std::span<const uint16_t> b, double peak = 65535.0);
double psnr(std::span<const float> a, std::span<const float> b, double peak = 1.0);

/// Mean of channel c over an interleaved buffer of `samples` channels.
double channel_mean(std::span<const float> img, int samples, int c);

/// Ratio of the channel means of a over b, channel c (b's mean must be above 0).
double channel_ratio(std::span<const float> a, std::span<const float> b, int samples, int c);

}  // namespace lvtest
