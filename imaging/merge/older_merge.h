// The older merge and its helpers: calc_hdr (a merge that can test each pixel for
// consistency across the exposures), calc_courbe (the camera gamma estimated from
// a bracket), the slope table of the consistency test and the median selectors.
// Included by merge.h.
#pragma once

#include <cstdint>

struct MergeStats;

/// Entries of the slope table of rempliPenteExposition.
constexpr int kPenteEntries = 65281;

/// Fills the expected luma gap per stop of exposure at a given luma, in units of
/// 8192 per stop: linear between 0.4 at luma 0, 1.333 at 28160 and 0 from 51200.
/// @param table  at least kPenteEntries floats
/// Returns: 13, the number of linear pieces.
int rempliPenteExposition(float* table);

/// The older merge of a bracketed set into a PlanarRgbeImage.
/// @param a          0: red and blue planes swapped in the output; 2: clipped and black
///                   pixels keep their marks; else they become grey at the brightest and
///                   dimmest counted luminance (as lv_hdr_merge mode 0)
/// @param count      photos, at least 1; width, height: photo size (height 0 merges nothing)
/// @param spp        samples per pixel (red 0, green (spp - 1) / 2, blue spp - 1); bits 8 or 16
/// @param scale      the median exposure becomes 2 x scale
/// @param gammaMode  2: curve (i / levels)^0.45 x 65535; 1: power curve[0] on entry; else 2.2
/// @param curve      out: 2^bits floats
/// @param ev         count exposures (larger = more light), not changed; values not finite
///                   or not above 0 are used as 1e-6
/// @param out        width x height x 4 bytes; its first byte on entry is the consistency
///                   flag: 0 off, 2 threshold 0.8, else threshold 1.0. A pixel whose luma
///                   steps between neighbouring exposures stray from the expected slope
///                   by more than the threshold takes the plain mean of the photos.
/// @param stats      out: minimum, maximum and mean of 0.3 R + 0.6 G + 0.1 B, times 256
/// Returns: height; 0 for height 0; kErrNoMemory (out untouched but for the curve);
/// -2 for a bad size, bits, or null buffer. Runs on the caller's thread.
int calc_hdr(int a, int count, int width, int height, int spp, int bits, float scale, int gammaMode,
             float* curve, const float* ev, const void* photos, MergeStats* stats, uint8_t* out);

/// The camera gamma of a bracket, times 1000 (truncated), from the luma steps between
/// neighbouring photos on a grid of about 50 x 50 positions.
/// @param bits  8 or 16 (16-bit samples read by their high byte); spp as calc_hdr
/// @param ev    count exposures (larger = more light)
/// Returns: the gamma x 1000; 2200 for fewer than two photos or when no pair of photos
/// gives a gamma between 1 and 3.2; -1 with no rows or no usable position; -2 for a
/// null buffer, bits other than 8 and 16 or spp below 1.
int calc_courbe(int count, int width, int height, int bits, int spp, const float* ev,
                const void* photos);

/// The median of n floats, element (n - 1) / 2 of the ascending order, by quickselect
/// (median-of-three pivot, Hoare partition); the array is partly reordered. NaN
/// entries end in no defined place but never stall the search.
/// Returns: the median; 0 for n below 1 (nothing touched).
float fqs(float* values, int n);

/// fqs that applies every exchange to companion (n ints) too.
float fqs2(float* values, int* companion, int n);
