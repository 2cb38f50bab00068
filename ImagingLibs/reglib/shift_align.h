// Shift alignment: a bracketed set aligned by translation alone, with
// median-threshold bitmaps searched coarse to fine. Included by reglib.h.
#pragma once

#include <cstdint>

/// Aligns `count` photos in place by whole-pixel shifts. Each photo is thresholded at a
/// percentile of its grey histogram (the median, or the 17 % / 90 % point for very bright
/// or very dark photos) into a pyramid of bitmaps; the photos are chained by brightness
/// and each one's shift against the previous is searched from the coarsest level down.
/// @param count  photos in the buffer, at least 1. @param w,h  photo size in pixels.
/// @param spp  samples per pixel, 1 or more (grey from samples 0, (spp - 1) / 2, spp - 1).
/// @param bps  8 or 16.
/// @param alignedSize  in: word 0 = 1 keeps the full frame w x h (moved by the smallest
///   shifts, white where no source pixel lies); any other value crops to the area that
///   every photo covers. Out: the aligned width and height.
/// @param maxShift  largest shift searched as a fraction of the width (callers pass 0.08);
///   the pyramid has trunc(log2(w x maxShift / 2)) levels, fewer when a side would fall
///   below one pixel; none (no search) below 1.
/// @param photos  count photos of w x h x spp samples one after another, rows unpadded; on
///   success the aligned photos packed from the start in input order, at the aligned size.
/// Returns: the crop extent (dx range + dy range) in pixels, 0 or more; -2 for bps other than
/// 8 and 16, a size, count or spp below 1 or a null buffer; -4 when memory runs out (both
/// with the photos untouched). When the chained shifts would leave no common area, the
/// photos stay unshifted at full size and the result is 0. Runs on the caller's thread.
int tr_align(int count, int w, int h, int spp, int bps, int* alignedSize, float maxShift,
             void* photos);

/// One photo's grey image, histogram and bitmap pyramid.
/// @param sourceOffset  the photo's first sample in photos.
/// @param histogram  out: 256 bins of the grey values.
/// @param grey, work  w x h bytes each; grey ends holding the coarsest level's grey image.
/// @param bitmaps  the levels one after another, level 0 first, rows of ceil(width / 8)
///   bytes, the first pixel of a byte in bit 0x80; 1 where grey is above the threshold.
/// @param levels  1 or more; each further level halves width and height (integer division).
/// @param count  the percentile count: the threshold is the first grey value at which the
///   running histogram sum exceeds it.
/// Returns: the threshold (256 when the sum never exceeds count).
int remplPyram(int w, int h, int spp, int bps, int64_t sourceOffset, int* histogram, uint8_t* grey,
               uint8_t* work, const void* photos, uint8_t* bitmaps, int levels, int count);

/// The percentile correction: while the photo's percentile bin lies above 235 the count
/// shrinks by 5 %, while below 15 it grows by 5 %, at most 40 - tries times.
/// @param histograms  256 bins a photo, photo after photo.
/// Returns: the corrected count.
int verifPercentile2(const int* histograms, int photo, int tries, int count);
