// Details Enhancer (method 1): a gradient-domain tone mapper. Stage 0 turns the image into a
// plane of natural-log luminances; stage 1 builds a pyramid of that plane, turns each level's
// gradient magnitudes into attenuation factors, multiplies the factors of several levels into
// one per pixel and writes the divergence of the attenuated gradients, the right-hand side of
// the Poisson equation that stage 2 solves. Everything lives in one caller-owned block of work
// memory that mem4enhancer plans: the image region (bytes 0 up to the core offset S) and the
// stage region (from S).
//
// Settings slots read here: 0 tone compression, 3 white clip, 5 smoothing level, 6 detail
// contrast, 7 micro-smoothing, 15 wrap (360-degree panorama), 16 smoothing mode, 18 level.
// Every slot goes through the non-finite-is-0, saturating reader of tonemap_internal.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>

#include "imaging/core/core.h"

// ---------------------------------------------------------------------------
// Settings

/// The smoothing mode that the plan, both stage-1 and stage-2 forms and the entry all use:
/// slot 16 at 0.0 (or non-finite) is "Light" (false), any other value "Slider" (true).
bool enhancer_slider_mode(const float* settings);

/// Stage-1 parameters of one record.
struct EnhancerParams {
    double e;     ///< attenuation exponent: ((slot 0 + 10) x 0.6 + 1) as float, x 0.01
    double a;     ///< threshold factor 0.1 x 2^(d > 2 ? (d - 2) / 8 + 0.8 : 0.4 d), d = slot 6
    float noise;  ///< noise factor g <= 11 ? g / 15 : (g - 11) / 10 + 0.7333, g = slot 7
    bool wrap;    ///< slot 15 truncated is not 0: left and right image edges joined
};

/// The stage-1 parameters e, a, N and wrap of slots 0, 6, 7 and 15.
EnhancerParams enhancer_params(const float* settings);

// ---------------------------------------------------------------------------
// Work plan and grid enlargement

/// Largest smoothing-level count the plan accepts: slot 5 far out of its -2..2 range (an
/// edited preset) would otherwise make the relaxation pyramid's loop and the block unbounded.
inline constexpr int kEnhancerMaxLevels = 30;

/// Plans the work memory of one Details Enhancer run. Pure.
/// @param kind      0 PlanarRgbeImage, 1 16-bit, 2 8-bit interleaved samples
/// @param settings  the method-1 record (slots 5 and 16)
/// @param out       null, or receives [0] the core offset S in bytes and [1] the length B
///                  (floats) of the relaxation pyramid
/// @param total     null, or receives the block's size in bytes: S + max(F, O)
/// @param dim       width, height, bpsOut, rowIn, rowOut (samples), layout2
/// With I the input bytes, A the log-luminance pyramid (n + 3 halvings in the slider mode,
/// 4 otherwise, while both sides are at least 6), F = 4 max(A, B) and O = bpsOut / 8 x
/// rowOut x height: S = max(I, F, O), so the output at byte 0 and the core kept at S never
/// overlap whatever the output depth or row length.
/// Returns: the level count L = max(1, min(n, log2(w) - 1, log2(h) - 1)), n = 1..30 from
/// the size and slot 5; 1 with everything 0 for a size below 1.
int mem4enhancer(int kind, const float* settings, int64_t out[2], size_t* total, DimParams dim);

/// Enlarges a grid to the next size of a halving pyramid with the 3 x 3 expansion kernel
/// (weights 0.5626 / 0.09375 / 0.0156, 0.375 / 0.0625 and 0.25); out of the top and bottom
/// the edge row stands in, out of the left and right the edge column, or with wrap the
/// column at the other end.
/// @param largeW, largeH  size of the large grid (floats, row-major)
/// @param smallW, smallH  ceil(largeW / 2) x ceil(largeH / 2)
/// Returns: largeH; -1 (nothing written) for sizes that do not fit that rule.
int tm1_init(int largeW, int largeH, int smallW, int smallH, int wrap, const float* small,
             float* large);

// ---------------------------------------------------------------------------
// Stage 0 and the statistics

/// The log-luminance plane of an image and its statistics words 0 to 2.
/// @param kind        0 PlanarRgbeImage (rows of 4 x planeWidth bytes), 1 interleaved
///                    native 16-bit samples, 2 interleaved 8-bit samples
/// @param spp         samples per pixel (kinds 1, 2): R, G, B at 0, (spp - 1) / 2, spp - 1
/// @param planeWidth  pixels of a PlanarRgbeImage row
/// @param rowLength   samples from one source row to the next (kinds 1, 2)
/// @param width, height  pixels to read
/// @param stride, rows   the plane's row stride and row count (at least width, height);
///                    extra columns repeat a row's last value, extra rows the last row
/// @param stats       words 0 geometric mean, 1 exp(max) / word 0, 2 exp(min)
/// @param table       exp_lut at bias -8 (kind 0)
/// @param curve       65536 (kind 1) or 256 (kind 2) linear values
/// A RGBE pixel with exponent 0 or no luminance is left out of the statistics and takes the
/// mean; an image without any such pixel gets the plane 0 and words 0 to 2 at 1 (it renders
/// black). 8/16-bit luminances are held at the curve's value of code 1.
/// Returns: height; 1 (nothing done) for a negative kind; 0 for a kind above 2; -1 (nothing
/// written) for a width or height below 10, or (kinds 1, 2) spp below 1 or a row length
/// shorter than width x spp.
int calc_tm0(int kind, int spp, int planeWidth, int unused, int rowLength, unsigned width,
             unsigned height, unsigned stride, unsigned rows, LogLumStats* stats,
             const float* table, const float* curve, const uint8_t* source, float* plane);

/// Quantile fit: moves fraction by factors 0.99 (quantile bin above 0.9 bins) or 1.01
/// (below 0.25 bins) until its bin lies between, at most 40 times. The counter is the call's.
/// Returns: the fitted fraction.
float adjust_percentile(int64_t total, int bins, const int* histogram, float fraction);

/// The statistics step of stage 1: words 3 to 6 from a 65536-bin histogram of the plane
/// between ln(word 2) and ln(word 1 x word 0): 3 the value at the fitted fraction f, 4 at
/// f / 2, 5 at (1 + f) / 2, 6 at 1 - whiteClip / 100. Leaves them as they were when the
/// histogram cannot be allocated or the range is empty. The histogram is counted in
/// `threads` bands (the words do not depend on it).
void enhancer_statistics(LogLumStats* stats, const float* plane, int width, int height,
                         float whiteClip, int threads = 1);

// ---------------------------------------------------------------------------
// Stage 1

/// Stage 1: calc_tm1new in the slider mode, calc_tm1old otherwise.
/// @param kind      stage-0 kind (negative: stage 0 skipped, the work already holds the plane)
/// @param levels    the plan's level count L (slider mode only)
/// @param dim       width, height, spp, rowIn
/// @param optim     nbProc (1 and 32 threads give the same bytes); tempFileMode must be 0
/// @param source    the input image; receives the log-luminance pyramid (A floats)
/// @param work      the stage region: at least F bytes; receives the right-hand side
/// Progress: 0.06, 0.18, 0.30 and (first form) 0.36.
/// Returns: the width on success; stage 0's negative result; -1 in the temporary-file mode
/// (not built); -4 when a row buffer or the scratch grid cannot be allocated.
int calc_tm1(int kind, float* settings, int levels, LogLumStats* stats, const float* table,
             const float* curve, DimParams dim, OptimParams optim, ProgressCallback callback,
             uint8_t* source, float* work);

/// First form ("Light"): five levels, Phi the product of all, level-0 divergence with
/// values beyond +-100 (or NaN) set to 0.
int calc_tm1old(int kind, float* settings, LogLumStats* stats, const float* table,
                const float* curve, ProgressCallback callback, DimParams dim, OptimParams optim,
                uint8_t* source, float* work);

/// Multi-level form ("Slider"): L + 3 halvings; for each target level M = 0 .. max(L - 2, 0)
/// the product of levels M .. M + 5 (M + 4 when slot 18 > 0) and M's divergence, not cut.
int calc_tm1new(int kind, float* settings, int levels, LogLumStats* stats, const float* table,
                const float* curve, DimParams dim, OptimParams optim, ProgressCallback callback,
                uint8_t* source, float* work);

/// Attenuates `rows` rows of width magnitudes from start on the calling thread: m becomes
/// ((m + noise) / alpha)^exponent (the power in double) when m > 1e-5, else 0.
/// Returns: rows (0 for rows <= 0).
int tm1b(int width, int rows, int64_t start, float* pyramid, float alpha, float exponent,
         float noise);

/// One attenuation band: rows index x (height / count) on, the last band the rest.
struct Tm1bRecord {
    int width;
    int height;
    int64_t offset;  ///< the level's first value in the pyramid
    float* pyramid;
    float alpha;
    float exponent;  ///< -e
    float noise;
    int index;
    int count;
    int result;  ///< rows done
};

/// The band body: tm1b on the record's band; stores the row count in result.
void tm1b_threaded(Tm1bRecord* record);

// ---------------------------------------------------------------------------
// Stage-1 kernels, shared with stage 2 and open to tests

/// Size of the next pyramid level: ceil halves when both sides are at least minSide, else
/// the same size.
void enhancer_halve(int minSide, int* w, int* h);

/// One pyramid reduction: out (ceil(w/2) x ceil(h/2)) from in (w x h), output (X, Y) centred
/// on input (2X, 2Y). Inside 1/4, 1/8, 1/16 weights; edge rows and columns with the decimal
/// weights 0.33333 / 0.166667 / 0.0833333333, or with wrap the other end of the row; a last
/// row on an odd height mirrors the first row's rule.
void tm1_reduce(int w, int h, bool wrap, const float* in, float* out, int threads);

/// Gradient magnitudes of a level in place: each value becomes sqrt(gx^2 + gy^2) x scale,
/// components beyond +-100 counting as 0. `threads` bands (output independent of it).
/// Returns: the single-precision sum of the magnitudes in raster order; NaN for -4 (no
/// memory for the row copies; the level is then untouched).
float tm1_magnitudes(int w, int h, bool wrap, double scale, int threads, float* level);

/// Attenuates a level (tm1b) in bands on threads when threads >= 2 and the level has at
/// least 1201 pixels; a band whose thread cannot start runs on the caller.
void tm1_attenuate(int w, int h, float alpha, float exponent, float noise, int threads,
                   float* level);

/// Bilinear 2x enlargement of the coarse grid (ceil(w/2) x ceil(h/2)) onto a w x h grid:
/// out[i] = fine[i] x value when fine is given (the factor products), else value (a
/// solution). Rows go in order, so out may end where the coarse grid ends (the coarse
/// values still to be read are never overtaken).
void enhancer_enlarge(int w, int h, bool wrap, const float* coarse, const float* fine,
                      float* out, int threads);

/// Divergence of phi x forward gradients of lum (no wrap), written over phi; with cut,
/// values beyond +-100 and NaN become 0.
/// Returns: 0; -4 when the row copies cannot be allocated (phi untouched).
int tm1_divergence(int w, int h, const float* lum, float* phi, bool cut, int threads);

/// Pixels a band thread gets at least: a thread costs tens of microseconds to start, and on
/// a loaded machine every band waits for the slowest, so small levels take fewer bands and
/// the step-2 preview (half a megapixel) stays on its caller's thread.
inline constexpr int64_t kEnhancerMinBandPixels = 262144;

/// Threads for a pass over a level of `pixels` values (at most one per kEnhancerMinBandPixels).
inline int enhancer_band_threads(int threads, int64_t pixels) {
    const int64_t most = pixels / kEnhancerMinBandPixels;
    return most < 2 ? 1 : int(std::min<int64_t>(threads, most));
}
