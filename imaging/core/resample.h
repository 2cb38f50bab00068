// Resampling, pyramids and adjustment maps of lv_core.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Resampling
//
// Type codes: 8 and 16 interleaved unsigned samples, 32 PlanarRgbeImage (rows of
// 4 x width bytes, row lengths not read), 323 interleaved floats in, 3232 floats in
// and out, 1 a bit mask. Interleaved paths handle three channels (first, middle,
// last) as the image operations do. All run on the caller's thread.

/// Bilinear reduction without prefilter; output pixel 0 samples input pixel 0 and the
/// source position of output (k, i) is (k x inW / outW, i x inH / outH), single
/// precision, sums in a fixed order (results compare byte for byte). The last output
/// column and row are copies of the ones before them (an output width of 1 is
/// computed). Types 32 and 323 encode by the PlanarRgbeImage rule with mantissas and
/// exponent clamped to 0..255; a largest value not above 1e-32 gives four 0 bytes.
/// Outputs larger than the input are outside the contract (reads are kept inside).
/// inRow/outRow: row lengths in samples (types 8, 16, 3232; inRow for 323).
/// Returns: outH - 1; 0 (nothing written) for another type code, an output height
/// below 2 or a size below 1; kErrNoMemory (nothing written) when the small work
/// memory (column taps, the type-32 exponent table) cannot be had. 0 is a failure:
/// test the result for being above 0.
int lv_downsample(int inW, int inH, int inRow, int outW, int outH, int outRow, int spp, int type,
                  const void* src, void* dst);

/// Nearest-sample reduction: output (k, i) takes source (trunc(k x inW / outW),
/// trunc(i x inH / outH)). Type 8 copies three channels (each side its own spp; row
/// lengths at least spp x width); type 16 stores the high byte of each sample, so the
/// output is 8-bit; type 1 sets the output bit when the source bit is set (clear the
/// destination first). unused is not read.
/// Returns: outH (0 when it or any other size is below 1, or spp is below 1 for
/// types 8/16); -1 for another type code.
int downsample_decimate(int inW, int inH, int outW, int outH, int inSpp, int outSpp, int type,
                        int unused, int inRow, int outRow, const void* src, void* dst);

/// Number of halvings (each side rounded up, only while both sides are at least 4)
/// that bring the long side of width x height nearest to target from above: one
/// short of the first size at or below target, and one more when the size before it
/// is nearer. Writes the size after that many halvings to *outW, *outH.
/// Returns: the number of halvings (0 with the own size when the long side is at
/// most target).
int levelForTargetDim(int target, int width, int height, int* outW, int* outH);

/// Separable Gaussian smoothing of one 8-bit plane, weights exp(-2 ((t - r) / r)^2)
/// for t = 0 .. 2r (standard deviation r / 2), the kernel cut at the borders and
/// renormalised. src and dst are distinct width x height planes; unused is not read.
/// Returns: height; kErrNoMemory for work memory; -2 when bits is not 8, pixelStep is
/// not 1, radius is below 1 or a size is below 1 (nothing written).
int lv_downtower(int radius, int width, int height, int pixelStep, int bits, int unused,
                 const uint8_t* src, uint8_t* dst);

/// Doubles an interleaved float image (rows of inW x spp in, outW x spp out) with the
/// pyramid expansion kernel; out of the edges the centre row or column stands in, or
/// with wrap the pixel at the other end of the row. outW/outH at most 2 x inW/inH.
/// Returns: outH; -2 for a type other than 323 or sizes that do not fit.
int lv_upsample(int outW, int outH, int inW, int inH, int spp, int type, int wrap, const float* src,
                float* dst);

// ---------------------------------------------------------------------------
// Image pyramids and adjustment maps
//
// The levels of a pyramid lie one after another in one buffer, level 0 first; a
// level of w x h pixels is followed by one of wl x hl = ceil(w / 2) x ceil(h / 2),
// pixels interleaved with spp samples, rows of w x spp samples without padding.
// 16-bit levels hold signed samples (images 0 to 32767, band-pass levels signed
// differences); 8-bit levels hold bytes. With wrap set (a 360-degree panorama)
// the left and right edges of every row are neighbours. All run on the caller's
// thread and keep no state.
//
// A band-pass pyramid is built level by level: reduce the level into the next,
// then take the level's difference from the expanded next level; the coarsest
// level keeps its image. Expanding and adding collapses it again (mod 65536).

/// 2:1 reduction of a 16-bit level with the 3 x 3 binomial kernel (4 centre, 2
/// edges, 1 corners, out of 16) centred on input (2x, 2y), each sample of spp
/// separately: (centre >> 2) + (edges >> 3) + (corners >> 4), limited to 32767.
/// Positions outside the level are clamped; with wrap the columns wrap, and the
/// first output row (and the last when h is odd) is renormalised over its two
/// input rows (0.333, 0.1667, 1/12 in double, truncated).
/// @param inOffset, outOffset  level offsets from base, in samples
/// Returns: hl - 1 when h is odd, else hl; at least 1. wl x hl pixels are written.
int lv_short_downsample(int w, int h, int wl, int hl, int spp, int wrap, size_t inOffset,
                        size_t outOffset, int16_t* base);

/// lv_short_downsample for 8-bit levels: s = 4 centre + 2 edges + corners gives
/// s / 16, plus 1 when s mod 16 is above 8; wrap border rows round the weighted
/// sum (single precision) half up. Limited to 255. Offsets in bytes.
int lv_uchar_downsample(int w, int h, int wl, int hl, int spp, int wrap, size_t inOffset,
                        size_t outOffset, uint8_t* base);

/// 2:1 expansion of a coarse 16-bit level into a fine one: fine (x, y) from coarse
/// P = (x / 2, y / 2), its right neighbour R, the pixel below D and DR: P, (P + R) >> 1,
/// (P + D) >> 1 or (P + R + D + DR) >> 2 by the parities of x and y (arithmetic
/// shifts), limited to 32767. In the last coarse column R is P (with wrap the first
/// pixel of the row, DR likewise); in the last coarse row D is P and DR is R.
/// Returns: h (0 when h is below 1, nothing written); -1 for spp other than 1 or
/// 3, or a coarse level smaller than ceil(w / 2) x ceil(h / 2) (nothing written).
int lv_short_upsample(int w, int h, int wl, int hl, int spp, int wrap, const int16_t* coarse,
                      int16_t* fine);

/// lv_short_upsample for 8-bit levels (no limit is needed).
int lv_uchar_upsample(int w, int h, int wl, int hl, int spp, int wrap, const uint8_t* coarse,
                      uint8_t* fine);

/// Turns a fine 16-bit level into its band-pass level: each sample minus the
/// expansion of the coarse level, wrapping modulo 65536. Returns: as lv_short_upsample.
int lv_short_diff(int w, int h, int wl, int hl, int spp, int wrap, const int16_t* coarse,
                  int16_t* fine);

/// As lv_short_diff for an 8-bit pyramid kept at the 16-bit scale: each fine
/// sample minus 128 x the 8-bit expansion of the coarse level, modulo 65536.
int lv_uchar_diff(int w, int h, int wl, int hl, int spp, int wrap, const uint8_t* coarse,
                  int16_t* fine);

/// Samples per channel that the pyramid work buffers of a width x height image
/// take: trunc(float(width x height) x 1.5 + 0.5), or the exact length of the
/// deepest pyramid (sides halved, rounded up, until both are 1) when that is
/// larger (narrow images). 0 for a side below 1.
int64_t pyram_len2(int width, int height);

/// Exact samples per channel of a pyramid of n + 1 levels, n = trunc(log2(the
/// smaller side)) - 1 (single precision): width x height plus each halved level
/// (sides rounded up). width x height for n below 1; 0 for a side below 1.
int64_t pyram_len(int width, int height);

/// Resizes an AdjustmentMap (2 bytes a pixel: weight 0 to 255, region label,
/// 255 = none; rows of 2 x width bytes) without mixing the weights of different
/// labels. Only when both sides shrink or both grow; equal sizes copy. With k the
/// number of whole halvings (doublings) that fit into both sides: reduction
/// resamples the input to 2^k times the output (unless it is exactly that) and
/// halves k times; enlargement doubles k times and resamples to the output
/// unless 2^k times the input is exactly the output.
/// Returns: the result of the last one-level step (the output height; a copy
/// gives outH); 0 (nothing written) when one side grows and the other shrinks
/// or a size is below 1; -4 (nothing written) when work memory cannot be had.
int rescale_adjustment_map(int inW, int inH, int outW, int outH, int wrap, const uint8_t* in,
                           uint8_t* out);

/// One reduction step of an AdjustmentMap. halving non-zero: output (x, y) takes the
/// label of input (2x, 2y) and the 4-2-1 binomial sum of its 3 x 3 neighbourhood
/// (clamped at the edges; neighbours of another label count with the centre's
/// weight), rounded as lv_uchar_downsample. halving 0: bilinear resampling from
/// (x inW / outW, y inH / outH); the label is that of the heaviest of the four
/// neighbours (ties to top-left, top-right, bottom-left, bottom-right), neighbours
/// of another label count with its weight, and the sum is truncated after each term.
/// Returns: outH (0 when a size is below 1, nothing written).
int downsample_map_one_level(int halving, int inW, int inH, int outW, int outH, const uint8_t* in,
                             uint8_t* out);

/// One enlargement step of an AdjustmentMap. doubling non-zero: the expansion
/// kernel of lv_upsample around input (x / 2, y / 2), whose label the output takes;
/// neighbours of another label count with the centre's weight; rows are replicated
/// at the top and bottom, columns clamped or, with wrap, wrapped; truncated and
/// limited to 255. doubling 0: the resampling of downsample_map_one_level with the
/// sum truncated once.
/// Returns: outH, or 1 when it is below 2 (0 when a size is below 1, nothing written).
int upsample_map_one_level(int doubling, int inW, int inH, int outW, int outH, int wrap,
                           const uint8_t* in, uint8_t* out);
