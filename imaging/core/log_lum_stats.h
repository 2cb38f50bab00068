// Log-luminance statistics of an HDR image, shared by the tone-mapping operators and the
// HDR conversions.
#pragma once

#include <cmath>
#include <cstdint>

// ---------------------------------------------------------------------------
// Log-luminance statistics
//
// Shared by the tone-mapping operators and the HDR conversions: the spread of
// ln L over an HDR image, L = 0.2125 R + 0.7154 G + 0.0721 B in linear units.

/// Ten words of log-luminance statistics. logMinMaxMoy writes words 0 to 5:
/// 0 minimum of ln L, 1 maximum, 2 mean, 3 median, 4 the 99.5 % point, 5 the 33.3 %
/// point. Other writers give the words their own meaning.
struct LogLumStats {
    float word[10];

    float& operator[](int i) { return word[i]; }
    const float& operator[](int i) const { return word[i]; }
};
static_assert(sizeof(LogLumStats) == 40, "LogLumStats travels as 10 floats");

/// Words 0 and 1 of an image without a lit pixel: no ln L comes near it.
inline constexpr float kLogLumNone = 1e11f;

/// The largest spread of ln L that counts as a flat scene: luminances within about 1 % of
/// each other (0.014 EV), a uniform image or one that differs by no more than noise.
/// Stretching such a spread over the output range would turn that noise into black and
/// white, so every tone-mapping method renders a flat scene as an even mid grey instead.
inline constexpr float kFlatLogSpread = 0.01f;

/// Whether lit pixels whose ln L runs from lo to hi make a flat scene: both finite, hi not
/// below lo and less than kFlatLogSpread above it.
inline bool flat_log_range(double lo, double hi) {
    return std::isfinite(lo) && hi < double(kLogLumNone) && hi >= lo &&
           hi - lo < double(kFlatLogSpread);
}

/// Samples that logMinMaxMoy keeps for its percentiles, whatever the image size.
inline constexpr int kLogLumSamples = 40000;

/// Fills words 0 to 5 of the statistics of an HDR image.
/// @param width, height  image size in pixels
/// @param table          exp_lut at bias -8 (entry E = 2^(E - 136)); PlanarRgbeImage only
/// @param source         a PlanarRgbeImage; or, when stats word 0 is 32 and word 1 is 1 or 3
///                       on entry, interleaved floats with that many samples a pixel
///                       (one sample: R = G = B), rows of width x spp floats
/// @param stats          in: the mode words; out: words 0 to 5 (6 to 9 untouched)
/// @param nThreads       threads that compute the logarithms (1: the caller's thread
///                       alone); the record does not depend on it, since the mean is
///                       summed in raster order on the caller's thread either way
/// Pixels with E = 0 or L not above 0 do not count. Words 0 and 1 are the smallest and
/// largest ln L of the counted pixels (the minimum no lower than kLogLumNone), both
/// kLogLumNone when none counts; the percentiles come from at most kLogLumSamples values
/// (every s-th pixel in raster order, s = width x height / kLogLumSamples + 1) in a
/// 65536-bin histogram between minimum and maximum; with no range (minimum not
/// below maximum) words 3 and 4 keep the mean and the maximum and word 5 its value.
/// Returns: the height (0 for a height of 0 or less); -4 (record untouched) when the
/// sample buffer or the row buffers cannot be allocated.
int logMinMaxMoy(int width, int height, const float* table, const uint8_t* source,
                 LogLumStats* stats, int nThreads = 1);
