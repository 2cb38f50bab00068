// lv_merge: noise reduction of the source photos, ghost detection and removal,
// and the merge of a bracketed set into an HDR image.
//
// Plain functions over caller-owned buffers returning int codes (negative =
// failure, shared codes in imaging/core/status.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/core/core.h"

// ===========================================================================
// Source noise reduction
//
// denoise2 estimates a photo's noise from the photo itself, derives the tuning
// values from the estimate and filters the photo in two passes: an
// edge-preserving similarity filter with mild sharpening on four pyramid levels
// of overlapping tiles, then a per-pixel mix of the filtered and unfiltered
// luminance and colour differences.

/// Number of floats in NRParams.
constexpr int kNRParamCount = 21;

/// The settings of one photo's noise reduction; nr_def writes the defaults and
/// the noise estimate of denoise2 rewrites words 0, 7, 17 and 18.
///   0  noise scale (estimated; on input 0.5 to 1.5 multiplies the estimate)
///   1  high-noise reduction (how much brighter pixels are spared)
///   2-5  noise level factor of pyramid levels 0 to 3
///   6  luminance amount          7  chroma amount (0 or negative)
///   8-11  filter strength of levels 0 to 3
///   12 sharpening amount         13-16  sharpening factor of levels 0 to 3
///   17 highlight threshold and 18 highlight range (8-bit luminance)
///   19 chroma sharpening amount  20 not read
struct NRParams {
    float v[kNRParamCount];
    float& operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
};

/// The tuning values that the filter passes read, derived from NRParams by
/// calcParams. One record per call, so that two photos can be reduced at once.
struct NRTuning {
    float NRsimilarityRolloff;        ///< R = 1.5 x p[0] (1.5e-5 when p[0] <= 1e-5)
    float highnoiseLevelReduce;       ///< 1 - p[1] limited to 0..0.99
    float highlightNRlowThreshold;    ///< p[17]
    float highlightNRhighThreshold;   ///< p[17] + p[18]
    float highlightNRslope;           ///< -1 / p[18]
    float highlightNRintercept;       ///< 1 - slope x p[17]
    float highlightNRbelowThreshold;  ///< 1
    float highlightNRaboveThreshold;  ///< 0
    float lumaMix;                    ///< 1 - p[6]
    float chromaMix;                  ///< 1 - p[7]
    float levelNR[4];                 ///< level0NR..level3NR: p[8..11]
    float levelNoiseLevel[4];         ///< level0noiseLevel..: p[2..5] x R x 1, 1/2, 1/4, 1/8
    float sharpeningAmount;           ///< p[12] x 0.125
    float levelSharpAmount[4];        ///< level0SharpAmount..level3SharpAmount
    float chromaSharpeningAmount;     ///< p[19] x 0.125
    float levelChromaSharpAmount[4];  ///< as levelSharpAmount from chromaSharpeningAmount
    float reconSimilarityThreshold;   ///< 10: full similarity of the upsampling up to here
    float reconSimilarityRolloff;     ///< 50: falls to 0 over this distance
};

/// Writes the default settings into p. Returns: 1.
int nr_def(NRParams* p);

/// Writes the tuning values derived from p into t.
void calcParams(const NRParams* p, NRTuning* t);

/// Reduces the noise of one interleaved RGB photo into out.
/// @param w, h        photo size in pixels, at least 1
/// @param spp         samples per pixel; must be 3 (R first)
/// @param rowSamples  row length in samples of src and out, at least 3 x w
/// @param bps         bits per sample, 8 or 16 (16-bit works on the 8-bit scale)
/// @param T           tile size, at least 64 (the application passes 1024, or 512
///                    on more than 4 cores)
/// @param n           threads, clamped to 1..32; the tile geometry depends on
///                    whether n is at least 2
/// @param p           settings in, rewritten by the noise estimate (the defaults,
///                    with p[0] scaled, when the photo gives no estimate)
/// @param work        mem4denoise(w, h, T, clamped n) bytes of work memory aligned
///                    for floats, or null (then denoise2 allocates it)
/// @param src         the photo, h rows of rowSamples samples; not changed
/// @param out         a buffer of the photo's size and layout
/// Returns: 1; -2 for spp other than 3, bps other than 8 and 16, or a bad size,
/// row length or tile size (nothing done); -4 when no work memory can be had
/// (p and out untouched).
int denoise2(int w, int h, int spp, int rowSamples, int bps, int T, int n, NRParams* p, void* work,
             const void* src, void* out);

/// Work memory of denoise2 in bytes: n slices of 24 x (P + lw x lh) bytes, with
/// lw x lh the largest tile image and P its four-level pyramid length.
/// Returns: the byte count; -2 for a size below 1, T below 64 or n below 1.
int64_t mem4denoise(int w, int h, int T, int n);

/// Estimates the noise of an 8-bit interleaved RGB photo from its 32 x 32 blocks
/// and rewrites p[0] (noise scale), p[7], p[17] and p[18].
/// @param scratch  at least 48 bytes per 32 x 32 block plus 1280 bytes, any alignment
/// Returns: the integer part of the new p[0] (15 or more); -2 when the photo has
/// no 32 x 32 block or no usable one, -3 when the blocks do not split into darker
/// and brighter ones (p untouched on failure).
int auto_profile(int w, int h, int rowSamples, NRParams* p, void* scratch, const uint8_t* img);

/// Deviation of one s x s block of an 8-bit RGB photo starting at `block`:
/// 6 (s - 1)^2 x the mean absolute difference of the pairs across columns and rows
/// s/4 - 1|s/4, s/2 - 1|s/2 and 3s/4 - 1|3s/4, pairs with a value of 254 or more or
/// 1 or less left out.
/// Returns: the deviation, or -1 when no pair counts.
float recalcDeviations(int rowSamples, int s, const uint8_t* block);

// ===========================================================================
