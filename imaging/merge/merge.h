// lv_merge: noise reduction of the source photos, ghost detection and removal,
// and the merge of a bracketed set into an HDR image.
//
// Plain functions over caller-owned buffers returning int codes (negative =
// failure, shared codes in imaging/core/status.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/core/core.h"
#include "imaging/merge/older_merge.h"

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
///                 (each array is taken from it on a 64-byte boundary)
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

// ===========================================================================
// HDR merge
//
// lv_hdr_merge turns a stack of aligned photos of one scene, shot at different
// exposures, into one PlanarRgbeImage: the samples are linearised with a power
// curve, weighted by a hat function of their luma that is cut off earlier for
// the more exposed photos, and averaged after division by their exposures.
// mediane_images and guess_ev estimate exposures when the caller has none;
// average_images gives the brightness statistic that picks step 1's base photo.
//
// Photo stack: count photos one after another, each height rows of width x spp
// interleaved 8- or 16-bit samples (photo p starts p x width x height x spp
// samples in); red is sample 0, green (spp - 1) / 2, blue spp - 1. Luma of a
// pixel: Y = 54 R8 + 183 G8 + 19 B8, 0 to 65280, with X8 the 8-bit sample or the
// high byte of a 16-bit one.

/// Luminance statistics of a merged image, each times 256.
struct MergeStats {
    float minLum;   ///< smallest positive luminance 0.2 R + 0.7 G + 0.1 B
    float maxLum;   ///< largest luminance of a pixel not saturated in every photo
    float meanLum;  ///< mean of those luminances (single-precision sum in pixel order)
};

/// Exposures stand in a denominator and a logarithm: one that is not finite or
/// not above 0 (a broken EXIF value) becomes 1e-6, a very dark photo.
/// Returns: ev when it is finite and above 0, else 1e-6.
float checked_exposure(float ev);

/// Merges a bracketed set into a PlanarRgbeImage.
/// @param fn             progress (may be null): y / height at every row y with
///                       y mod (height / 16) = 50, none below 816 rows; a stop
///                       request is ignored. Called on the caller's thread.
/// @param mode           0: clipped and black pixels become grey at the brightest and
///                       dimmest counted luminance; 2: they keep the marks (four
///                       255 or four 0 bytes)
/// @param count          photos, at least 1
/// @param width, height  photo size; height 0 merges nothing
/// @param spp            samples per pixel, at least 1
/// @param evStep         above -0.5 (with two or more photos): exposures estimated
///                       (0) or fixed steps of evStep stops by brightness (> 0),
///                       written to ev; -0.5 or below: ev is used
/// @param bits           8 or 16
/// @param useGivenGamma  1: curve[0] holds the camera gamma on entry; else 2.2
/// @param curve          out: 2^bits floats, curve[i] = (i / 2^bits)^gamma, curve[0] = curve[1]
/// @param ev             count relative exposures (larger = more light), or null
///                       (exposures 1; estimates then stay in work memory). Values that
///                       are not finite or not above 0 are used as 1e-6 (checked_exposure)
/// @param photos         the photo stack (uint8_t or uint16_t samples by bits)
/// @param stats          out: the MergeStats; when no pixel counts, the brightest value
///                       a photo can give (curve[levels - 1] / smallest exposure) and
///                       the dimmest (curve[1] / largest exposure) stand in
/// @param out            width x height x 4 bytes
/// Returns: height; 0 for height 0 (stats 2.56e11, 0, 0); kErrNoMemory when work memory
/// cannot be had (work memory released; out and stats unspecified); -2 for
/// count, width or spp below 1, a negative height, bits other than 8 and 16 or a
/// null buffer. Threads: row bands on up to hardware_concurrency() threads; the
/// result does not depend on their number.
int lv_hdr_merge(ProgressCallback fn, int mode, int count, int width, int height, int spp,
                 float evStep, int bits, int useGivenGamma, float* curve, float* ev,
                 const void* photos, MergeStats* stats, uint8_t* out);

/// Brightness statistic of each photo from its 256-bin histogram of Y >> 8: the
/// median bin k x 256; for a median bin below 5 the 95 % bin (a small number, so
/// very dark photos rank darkest); above 0xFC00 (median 253 or more) 0x10000 plus
/// the 17 % bin, so that such photos rank brightest.
/// @param rowLength  samples a photo row (at least width x spp); photo p starts
///                   p x height x rowLength samples in
/// @param spp        red is sample 0; blue 0 for spp 2, 2 for spp 4, else spp - 1;
///                   green blue / 2
/// @param bits       8 or 16; other values give statistics of 0
/// @param stats      out: count ints
/// Returns: the truncation of 0.5 x width x height.
int mediane_images(int count, int width, int height, int rowLength, int spp, int bits,
                   const void* photos, int* stats);

/// Turns brightness statistics into exposures. The photos are ranked by
/// statistic (rank 0 the brightest, ties to the lower index). evStep > 0: the
/// photo of rank j gets 2^(evStep x (count / 2 - j)). Otherwise the gap in stops
/// between neighbours is T(mean brightness) x log2 of their brightness ratio, T a
/// piecewise linear slope table (1.1 at 0 to 6.0 at 65280), the middle rank at 1.
/// Statistics are held to 1..65535 first: a photo black in 95 % of its pixels has
/// a statistic of 0 and would otherwise get an exposure of 0 or infinity.
/// @param logOutput  0: out[p] = exposure of photo p; else out[j] = log2 exposure of
///                   rank j
/// @param stats      in: count statistics; out: the ranking (stats[0] the brightest)
/// Returns: count; 0 when count is below 1 (nothing written).
int guess_ev(int logOutput, int count, int* stats, float* out, float evStep);

/// Mean luma of each photo, times 256: the truncation of sum((54 R8 + 183 G8 +
/// 19 B8) >> 8) x 256 / (width x height) + 0.5. For spp 2 and 4 the last sample is
/// alpha and is skipped; the colours are the first c = spp - 1 samples (red 0,
/// green (c - 1) / 2, blue c - 1).
/// @param rowLength  samples a photo row; photo p starts p x height x rowLength in
/// @param bits       8 or 16; others give statistics of 0
/// @param stats      out: count ints
/// Returns: height (at least 1); width when count is below 1.
int average_images(int count, int width, int height, int rowLength, int spp, int bits,
                   const void* photos, int* stats);

/// The tone mapper's camera curve: curve[i] = (i / (n - 1))^p x (n - 1) for i from 1,
/// p = 1 when linear > 0 else 2.2, then curve[0] = curve[1].
/// Returns: n; 0 for n below 2 (nothing written).
int camcurve(int linear, int n, float* curve);

// ===========================================================================
// Ghost detection and ghost removal
//
// lv_ghost_detect marks the areas that moved between the photos of an aligned
// set in a GhostMask; lv_deghost blends a merged image with one or more base
// photos under those masks in a Laplacian pyramid, so that a moving thing shows
// once, from one exposure, without seams.
//
// GhostMask: one bit per pixel of a width x height image in row order; pixel i
// lives in byte i >> 3 under bit 0x80 >> (i & 7), 1 = moving area. Holders
// allocate ghost_mask_bytes() zero-filled bytes, since detection only sets bits.
// Several masks read as one bit string: bit i of layer k is bit i + k x width x
// height.
//
// Ghost pyramids: level 0 is the full image, level k+1 measures
// ghost_level_size(w_k) x ghost_level_size(h_k); the levels lie one after the
// other, rows of interleaved samples, so level k starts at c x (sum of w_j x h_j,
// j < k) elements for c samples a pixel.

/// Bytes of a GhostMask: (width x height >> 3) + 1.
inline size_t ghost_mask_bytes(int width, int height) {
    return ((size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0)) >> 3) + 1;
}

/// Bit i of a mask bit string.
inline bool ghost_mask_bit(const uint8_t* mask, size_t i) {
    return (mask[i >> 3] & (0x80u >> (i & 7))) != 0;
}

/// Sets bit i of a mask bit string.
inline void ghost_mask_set(uint8_t* mask, size_t i) {
    mask[i >> 3] = uint8_t(mask[i >> 3] | (0x80u >> (i & 7)));
}

/// DeghostParams: a block of floats handed by pointer. The merge object passes
/// kDeghostParamCount zero-filled words with the strength set; the step-1
/// controller a one-word record. Word indexes:
using DeghostParams = float;
constexpr int kDeghostParamCount = 60;
constexpr int kDeghostStrength = 0;     ///< difference limit of detection (larger = fewer
                                        ///< ghosts); removal: radius 30 when above 0, else 10
constexpr int kDeghostFewerLevels = 1;  ///< above 0: one pyramid level fewer in removal
constexpr int kDeghostSaturation = 3;   ///< 16-bit output: saturation x (1 + 0.1 x word)
constexpr int kDeghostWhitePoint = 4;   ///< 16-bit output: (1 - word / 100) becomes full scale
constexpr int kDeghostBlackOffset = 5;  ///< 16-bit output: word x 0.01 subtracted
constexpr int kDeghostGamma = 6;        ///< 16-bit output: values raised to 2^(-word / 20)
/// The smoothing radius in pixels of ghost removal's weight layers when word kDeghostStrength
/// is above 0: how far around a mask the base photo's content reaches into the merged image.
constexpr int kDeghostSmoothingRadius = 30;
/// The narrower radius of the same layers when word kDeghostStrength is 0 or below.
constexpr int kDeghostNarrowSmoothingRadius = 10;

/// The size of the next pyramid level along one axis: ceil(n / 2).
inline int ghost_level_size(int n) {
    return (n >> 1) + (n & 1);
}

/// Pixels of a ghost pyramid of levels 0 .. lastLevel: the sum of w_k x h_k.
size_t ghost_pyramid_length(int width, int height, int lastLevel);

/// Marks the moving areas of an aligned set.
/// @param params   word 0: the strength s (truncated); pixels whose colour
///                 difference to the next brighter photo, after scaling by the
///                 exposure ratio, exceeds 2 s count; s of 43 or less marks everything
/// @param count    photos, one after another
/// @param width, height  photo size
/// @param spp      samples per pixel; red 0, green (spp - 1) >> 1, blue spp - 1
/// @param bps      8, or 16 (native byte order; the high byte is compared)
/// @param evStep   above -0.5: the exposures are estimated from the medians
///                 (guess_ev with this step) and written to ev
/// @param bgrOrder non-zero: blue is sample 0
/// @param ev       count relative exposures (larger = more light); values that are
///                 not finite or not above 0 are used as 1e-6 (checked_exposure)
/// @param photos   the photos, rows of width x spp samples
/// @param mask     a zero-filled GhostMask of ghost_mask_bytes(width, height); bits
///                 are only set
/// Returns: width x height rounded up to a multiple of 8 (0 for an empty image);
/// -2 for bps other than 8 and 16, kErrNoMemory without memory for the difference
/// map or the level tables (mask untouched in both). Without memory for the
/// pyramid the unsmoothed map is cut; without memory for the spread it is left
/// out. The difference map is made in row bands on the machine's threads; the
/// mask does not depend on their number.
int lv_ghost_detect(DeghostParams* params, int count, int width, int height, int spp, int bps,
                    float evStep, int bgrOrder, float* ev, const uint8_t* photos, uint8_t* mask);

/// One reduce step inside a pyramid buffer: level srcW x srcH at srcOffset (in
/// elements) to dstW x dstH (ceil halves) at dstOffset, each of `channels`
/// samples filtered alone. Interior 1/4, 1/8, 1/16 kernel; edges 0.333, 0.1667,
/// 0.0833; corners 1/2, 1/4. A level one pixel wide or high takes its missing
/// neighbours from the nearest pixel inside. wrap non-zero: the first and last
/// columns take their missing neighbours from the other end of the row.
/// @param bits  8 (bytes), 16 (uint16_t) or 32 (floats); others write nothing
/// @param unused  not read
/// Returns: dstH; 0 when bits is not supported.
int deghost21a(int srcW, int srcH, int dstW, int dstH, int channels, int bits, int wrap,
               size_t srcOffset, size_t dstOffset, int unused, void* base);

/// One expand step of a one-channel 8-bit pyramid (1 4 6 4 1 binomial in 256ths,
/// coarse coordinates clamped to the level, or wrapped across columns): writes
/// the whole fine level.
/// Returns: fineH.
int deghost22b(int fineW, int fineH, int coarseW, int coarseH, int wrap, const uint8_t* coarse,
               uint8_t* fine);

/// Builds a one-channel reduce pyramid in place, levels 1 .. `levels` from level 0.
/// Returns: levels; 0 when levels is below 1.
int deghost21(int levels, int width, int height, int bits, int wrap, void* pyramid);

/// Removes the ghosts of a merged image: where masks mark a base photo, the
/// result takes its content from it, elsewhere from the merged image, blended in a
/// Laplacian pyramid of 15-bit perceptual values under smoothed weights. The merged
/// image first takes the base photos' content under their full-size weights, so that
/// a masked area smaller than the coarse levels' reach shows the base photo alone
/// and no ghost reaches it, or a ring around it, through those levels. In the HDR
/// case each ghost area's fill is brought to the merged image's level by the gain of
/// lv_deghost_with_bracket, and a mask with no bit set gives the merged image unchanged.
/// @param callback     progress 0.1 (0.3 when pyramidBits is not 32) to 0.95 on
///                     the caller's thread; a stop request is ignored
/// @param params       word 0 > 0: smoothing radius 30, else 10; word 1 > 0: one
///                     level fewer; words 3 to 6: 16-bit output
/// @param count        base photos + 1 (the merged image or photo comes last)
/// @param outRowLength row length in samples of an 8- or 16-bit output
/// @param optim        tempFileMode, sourceFile (the first file), tempPath2 and
///                     tempPath3: spill the photos, the weights and the weight
///                     pyramids to files (same result as in memory)
/// @param outBgrOrder  8- and 16-bit output: non-zero writes blue first
/// @param spp          must be 3
/// @param bpsIn, bpsOut  8, 16 or 32 each, not (16, 8); 32 in: the merged image is
///                     a PlanarRgbeImage and out must be 32 (the HDR case)
/// @param weightBits   8 or 16
/// @param pyramidBits  32 in the HDR case (the pyramids hold 16-bit samples); 16
///                     for the Laplacian steps otherwise
/// @param pyramidLength  elements of one pyramid plane, at least
///                     ghost_pyramid_length() over the levels used
/// @param wrap         passed to the pyramid steps
/// @param baseEv       count - 1 exposures of the base photos (checked_exposure)
/// @param photos       the count - 1 base photos (8-bit, rows of width x spp), then
///                     the merged image
/// @param unused       not read
/// @param masks        count - 1 GhostMask layers as one bit string
/// @param stats        out: MergeStats of the result (three floats)
/// @param out          zero-filled, spp x pyramidLength x pyramidBits / 8 bytes;
///                     holds the result (a PlanarRgbeImage in the HDR case)
/// Returns: spp x width x height; 0 when the shorter side gives no pyramid level
/// (below 4 pixels; out untouched); -2 for spp other than 3, weightBits other than
/// 8 and 16, a pyramidLength too short, bpsIn 32 with bpsOut or pyramidBits other
/// than 32, or a failed temporary-file write; -3 for a failed temporary-file seek
/// or read; kErrNoMemory without memory; -5 (with a line on the standard error
/// stream) for an unsupported pair of bpsIn and bpsOut. A merged image whose
/// minimum is not below its maximum is copied to out unchanged. Runs on the
/// caller's thread except for row bands that change no byte of the result.
int lv_deghost(ProgressCallback callback, DeghostParams* params, int count, int width, int height,
               int outRowLength, OptimParams optim, int outBgrOrder, int spp, int bpsIn, int bpsOut,
               int weightBits, int pyramidBits, long pyramidLength, int wrap, const float* baseEv,
               uint8_t* photos, const int* unused, const uint8_t* masks, float* stats,
               uint8_t* out);

/// The bracket that a merged image was made from, for ghost removal to fill a base
/// photo's clipped or black pixels from the photo nearest in exposure that sees them.
struct GhostBracket {
    int count = 0;                   ///< photos, at least 1
    int spp = 3;                     ///< samples a pixel; red 0, green (spp - 1) / 2, blue spp - 1
    int bps = 8;                     ///< 8, or 16 in native byte order
    const void* photos = nullptr;    ///< the photos one after another, rows of width x spp
    const float* ev = nullptr;       ///< count exposures on the merge's scale (checked_exposure)
    const int* basePhoto = nullptr;  ///< for each base photo of the removal, its index here
};

/// lv_deghost knowing the bracket of the merged image (bracket may be null: lv_deghost).
/// In the HDR case each ghost area's fill is brought to the merged image's level by a gain
/// curve measured on a ring of pixels just outside the area where neither is clipped or
/// black: the median ratio of merged to base-photo luminance in bands of the photo's luma,
/// followed between the bands by the pixel's luma (gain 1 with too few such pixels,
/// limited to 1/4 .. 4). With the bracket, a base-photo pixel over the merge's cut-off, or
/// black, is taken from the photo nearest in exposure that sees it (of two as near, the
/// darker for an over pixel, the brighter for a black one; for a black pixel only one
/// that sees the place dark too), scaled by the exposures and by that photo's own curve
/// on the same ring. A mask with no bit set gives the merged image unchanged, byte for
/// byte.
/// Returns: as lv_deghost; -2 also for a bracket whose count, spp, bps or base photo
/// indexes are out of range or whose pointers are null.
int lv_deghost_with_bracket(ProgressCallback callback, DeghostParams* params, int count, int width,
                            int height, int outRowLength, OptimParams optim, int outBgrOrder,
                            int spp, int bpsIn, int bpsOut, int weightBits, int pyramidBits,
                            long pyramidLength, int wrap, const float* baseEv, uint8_t* photos,
                            const int* unused, const uint8_t* masks, float* stats, uint8_t* out,
                            const GhostBracket* bracket);

/// Weights from mask layers: per pixel, the first layer whose bit is set gets
/// 2^bits - 1, the layers before it 0, the layers after it are not written; no bit
/// set: all layers 0. Layer k starts at element k x width x height.
/// @param bits  8 (bytes) or 16 (uint16_t); others write nothing
/// Returns: height; 0 when height is below 1.
int adj1_32(int width, int height, int bits, int layers, const uint8_t* maskBits, void* weights);

/// Box filter of 2 radius + 1 samples on one layer, over the rectangle of rows and
/// columns radius .. size - radius - 1: along rows from data into scratch, then
/// along columns from scratch back into data. The column pass reads scratch rows
/// outside the rectangle as they are (a zero-filled scratch fades the weights near
/// the top and bottom); data outside the rectangle is kept. scratch may be data:
/// each sum then sees the values already written (rows top to bottom, left to
/// right; then columns left to right, top to bottom).
/// @param bits  8 or 16; others do nothing
/// Returns: width x height; 0 when bits is not supported.
int smooth_nosubsample(int radius, int width, int height, int bits, int unused, void* scratch,
                       void* data);

/// The last of `layers` weight layers becomes (2^bits - 1) - min(2^bits - 1, sum of
/// the others), so that every pixel's weights add up to full scale.
/// @param bits  8 or 16; others do nothing
/// Returns: width x height; 0 when bits is not supported.
int final_poids32(int width, int height, int bits, int layers, void* weights);

// ===========================================================================
// Corrections of a merged HDR image
//
// denoise1 reduces the noise of a PlanarRgbeImage: the chromaticity of its
// darker areas, then (level 100 and up) the logarithm of its luma, each by a
// five-level a trous wavelet with soft-thresholded details. ca_correct reduces
// lateral chromatic aberration: it measures the radial displacement that lays
// the red and the blue edges onto the green ones and resamples those channels
// through it. Both run on the caller's thread and keep no state between calls.

/// Reduces the noise of a PlanarRgbeImage.
/// @param level   50 to 150 (values outside become 100): below 100 the chroma of
///                the dark areas only, from 100 also the luma, above 100 stronger
///                and with the chroma blended into the brighter areas
/// @param width, height  image size, at least 1
/// @param rowLength, spp  not read (width x 4 and 3)
/// @param bits    32 (others make the passes do nothing)
/// @param image   width x height x 4 bytes; overwritten with the chroma result
///                when the luma pass follows
/// @param out     width x height x 4 bytes: the result
/// Returns: height; -3 for a size below 1 or an image without spread (nothing
/// written); kErrNoMemory (the 5 work planes take 20 bytes a pixel).
int denoise1(int level, int width, int height, int rowLength, int spp, int bits, uint8_t* image,
             uint8_t* out);

/// The levels the passes of denoise1 threshold against, from two 65536-bin
/// histograms: stats[0] and [1] the low and high ends (log of the channel sum) of
/// the chroma pass; stats[2] to [4] the low, median and 99 % log luma; stats[5]
/// the luma threshold scale (k x the spread of the log luma x its upper range).
/// The unnamed ints are not read.
/// Returns: 1; -3 for a size below 1 or an image whose log sum or log luma has no
/// spread; kErrNoMemory.
int hdr_stats(int unused, int width, int height, int unused2, int unused3, int unused4, float k,
              const uint8_t* image, float* stats);

/// The chroma pass: chromaticities r/s, g/s, b/s (s = r + g + b) through the
/// wavelet with threshold scale e; pixels with 0 < s < lo take the reduced
/// chromaticities at their own s; mode 1 blends them in up to hi; other pixels are
/// copied. Work: planes of 5 x width x height floats; out serves as a float plane
/// until the rebuild.
/// Returns: height; 0 for no rows or bits other than 32; kErrNoMemory.
int denoise_chroma(int mode, int width, int height, int unused, int unused2, int bits, float e,
                   float lo, float hi, float* planes, const uint8_t* image, uint8_t* out);

/// The luma pass: ln(luma) through the wavelet with threshold scale s5, the
/// threshold falling with the smoothed log luma from s2 (mode 1: to 0.1 x at s3,
/// to 0 at s4); the pixels rebuilt through rgb2ybr/ybr2rgb with the new luma.
/// Returns: height; 0 for no rows; -2 for bits other than 32; kErrNoMemory.
int denoise_lumin(int mode, int width, int height, int unused, int unused2, int bits, float s2,
                  float s3, float s4, float s5, float* planes, const uint8_t* image, uint8_t* out);

/// One line of the a trous filter, unnormalised (1 2 1, sum 4): out[i] = 2 s[i] +
/// s[i - r] + s[i + r], n samples `stride` apart in `in`, out contiguous. Positions
/// outside the line reflect at its ends, without repeating the end sample, as
/// often as needed (a step beyond the line's length still lands inside; a line of
/// one sample mirrors onto itself).
void smooth_line(float* out, const float* in, long stride, int n, int r);

/// Statistics of a 65536-bin histogram of log values between rec[0] and rec[1]
/// (both above 0, rec[0] < rec[1]): rec[2] the median value, rec[3] the ratio of
/// the 99.95 % value to the 0.2 % value (0 when that is 0).
/// Returns: the median bin; -1 for a bad range (rec untouched).
int stats_from_histo32(int width, int height, const int* histogram, float* rec);

/// Corrects the lateral chromatic aberration of an image: red and blue are
/// resampled through the radial displacement that best lays their edges onto the
/// green edges; green is copied unchanged.
/// @param width, height  image size, at least 1
/// @param rowLength  bytes a row for 8 and 16 bits (at least 3 or 6 x width); 32
///                   bits use rows of 4 x width bytes
/// @param bits    8 or 16 (interleaved RGB), 32 (PlanarRgbeImage)
/// @param work    3 x width x height floats of scratch, or null
/// @param image   the image, not changed
/// @param mode    1 (16 bits only): paint the reference points found on green,
///                dark for strong edges, on white, and stop; otherwise correct
/// @param out     the image's layout and size; only the pixels' samples are written
/// An image without reference points (a side below 10 pixels, no edges) is copied
/// unchanged, and so is a channel whose edges nothing measures (all of them in areas too
/// dark for the gradient). For 32 bits red and blue keep each pixel's exponent.
/// Returns: 1; -2 for a size below 1, other bits, a short row length, or mode 1
/// with 8 or 32 bits (nothing written); kErrNoMemory.
int ca_correct(int width, int height, int rowLength, int bits, float* work, const uint8_t* image,
               int mode, short* out);

/// Copies channel 0, 1 or 2 of the image into width x height floats: 8 and 16 bits
/// the samples, 32 bits mantissa x 2^(E - 128 + bias) (0 where E is 0). For 32 bits
/// and channel 1 also minMax[0], [1] = the smallest and largest value.
/// Returns: height; 0 for other bits.
int load_channel(int channel, int width, int height, int rowLength, int bits, int bias,
                 const void* unused, const uint8_t* image, float* minMax, float* values);

/// Writes one channel back: 8 and 16 bits rounded and clamped to the sample's
/// range; 32 bits the mantissa for the exponent already in out, rounded and
/// clamped to 0 .. 255 (0 where the exponent is 0).
void save_channel(int channel, int width, int height, int rowLength, int bits, int bias,
                  const float* values, uint8_t* out);

/// Reference edges of one image: up to kCaMaxPoints points with their gradient
/// value, cell and position inside the cell, on a 9 x 9 cell grid.
struct CaPoints {
    float* values;
    uint8_t* cellX;
    uint8_t* cellY;
    short* inX;
    short* inY;
    int count;
};

/// The largest number of reference points: min(width x height, 500000) - 5.
constexpr int kCaPointLimit = 500000;

/// Grid of displacements: 10 x 10 (dx, dy) pairs; padded 13 x 13 for resampling.
constexpr int kCaGridNodes = 10;
constexpr int kCaPaddedNodes = 13;

/// Measures channel `values` (0 to 2 bits' range, not kept) against green and
/// writes its 10 x 10 displacement grid (200 floats; zeros when there are no
/// points). When ref->count is -1 green (greenValues) goes through the chain first
/// and the reference points are picked (ref->count set). minimum and scale tone
/// 32-bit values (green's). work: width x height floats.
/// Returns: 1; kErrNoMemory; a step's negative result.
int ch_match(int width, int height, int bits, float minimum, float scale, float* greenValues,
             float* values, float* work, CaPoints* ref, double* referenceEnergy, float* grid);

/// Smoothing by three box passes of widths from size (size 4: 3, 3, 3), each along
/// rows then columns with the border samples repeated; the result is normalised by
/// B^4 x d^2 (B = 3 size / 4, d the first width). work: not needed (may be null).
/// Returns: 1; -2 for size below 4; kErrNoMemory.
int FilterImage(const float* in, float* out, float* work, int width, int height, int size);

/// Sobel gradient magnitude at interior pixels whose eight neighbours all exceed 6;
/// 0 elsewhere and on the one-pixel border.
void AbsGradient(const float* in, float* out, int width, int height);

/// Tapers the border: pixels at distance k < band from an edge x k / band (corners
/// the product of both).
void WindowImage(float* image, int width, int height, int band);

/// Picks the reference points from a gradient image (capacity of the stores:
/// min(width x height, kCaPointLimit)). work: not needed (may be null).
/// Returns: the number of points (0 when a side is below 10); kErrNoMemory.
int constructMask(int width, int height, const float* gradient, float* work, float* values,
                  uint8_t* cellX, uint8_t* cellY, short* inX, short* inY);

/// Chooses among radial displacement models in two passes of 39 candidates the one
/// whose displaced reference points meet the strongest channel gradient; writes its
/// 10 x 10 grid, or zeros when no candidate meets any gradient (nothing measured).
/// Returns: 1; kErrNoMemory.
int optimElastic(int width, int height, float* grid, const float* channelGradient,
                 const float* values, const uint8_t* cellX, const uint8_t* cellY, const short* inX,
                 const short* inY, int count);

/// Scores candidatesCount grids (200 floats each): errors[k] = - sum of value x the
/// channel gradient at the displaced point. Returns: 1; kErrNoMemory.
int BicubDiffer(float* errors, const float* channelGradient, const float* values,
                const float* candidates, int width, int height, const uint8_t* cellX,
                const uint8_t* cellY, const short* inX, const short* inY, int count,
                int candidatesCount);

/// Resamples a channel through a 10 x 10 grid (Catmull-Rom), taking the smoothed
/// border ring where a displaced position falls outside. Returns: 1; kErrNoMemory.
int BicubMatcher(const float* channel, float* out, const float* grid, int width, int height);

/// The resampling of BicubMatcher over all pixels, given the padded grid and the
/// smoothed border ring (2 width + 2 height values: top, right, bottom, left).
void BicubMatchInner(const float* channel, float* out, const float* padded, const float* ring,
                     int width, int height);

/// Pads a 10 x 10 grid to 13 x 13 (node indices -1 .. 11) by linear extrapolation.
void PadDeltas(const float* grid, float* padded);

/// Catmull-Rom bicubic value of image at (x, y), 1 <= trunc(x) <= width - 3 and
/// 1 <= trunc(y) <= height - 3.
float pixelBicubInterp(const float* image, int width, float x, float y);

/// One-dimensional Catmull-Rom interpolation between p1 (t = 0) and p2 (t = 1).
float hermite4(float t, float p0, float p1, float p2, float p3);

/// The 2048-bin log histogram of the reference-point picker: bin
/// (int)(ln(|x| + 1) x 64 + 0.5) & 2047.
void UpdateHist(int* bins, float x);
void InitHist(int* bins);
/// Walks the bins from 2047 down until the running count exceeds limit; above =
/// the count without that bin. Returns: exp((bin + 1) / 64) - 1.
float ThrFromHist(const int* bins, int limit, int* above);
