// The feature detector and its descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "ImagingLibs/reglib/transform.h"
#include "imaging/core/core.h"

// ---------------------------------------------------------------------------
// Feature detector and descriptor
// ---------------------------------------------------------------------------

/// Most features one lvdetect call returns in the aligner (maxIndex + 1).
inline constexpr int kMaxFeaturesPerTile = 1310;

/// Floats of one feature descriptor.
inline constexpr int kDescriptorLength = 64;

/// Finds blob-like features in an 8-bit grey tile and describes them.
/// Box-filter Hessian responses at filter sizes 9, 15 and 21 over the interior; strict
/// 3x3x3 extrema of the size-15 layer with |response| >= 10000; sub-pixel refinement whose
/// accepted offsets follow a window that adapts to the share of the tile scanned; the scan
/// stops at the feature of index maxIndex. Features come in row-major scan order.
/// @param octaves  must be 1 (only the full-size tile is scanned).
/// @param w,h  tile size; a tile under 43 pixels in either side yields 0 features.
/// @param maxIndex  index of the last feature the outputs have room for (1309 in the aligner).
/// @param colOffset,rowOffset  move the first response column and row to offset + 20 (0 in
///   the aligner; negative values count as 0).
/// @param grey  w x h bytes, rows of w bytes. @param unused  not read.
/// @param x,y  output feature positions in tile pixels (rounded).
/// @param scaleCode  output: trunc(100 x scale offset), the offset counted toward the size-21
///   layer, with the sign of the Laplacian at size 15 (negative for a dark blob).
/// @param descriptors  output: 64 floats per feature, unit length (see lvdescriptor).
/// Returns: the number of features (0..maxIndex + 1), or -4 when the work memory cannot be
/// allocated (nothing written). A refinement system that cannot be solved writes
/// "<row>  <col> rejete - resolution impossible" to stderr and drops the candidate.
/// Runs on the caller's thread; allocates one w x h int32 integral image.
int lvdetect(int octaves, int w, int h, int maxIndex, int colOffset, int rowOffset,
             const uint8_t* grey, const void* unused, int* x, int* y, int* scaleCode,
             float* descriptors);

/// Upright descriptors of `count` features at integer positions: a 32 x 32 window split into
/// 4 x 4 cells of 8 x 8 pixels; per cell the sums of the Haar differences dx and dy of its
/// four 4 x 4 sub-squares and of their absolute values (value j*16 + c*4 + t for cell row j,
/// column c, t = sum dx, sum |dx|, sum dy, sum |dy|), scaled to unit length when not all 0.
/// Also gives each scale code the sign of Dxx + Dyy at filter size 15 (code -|c| when it is
/// negative, else |c|).
/// @param w  tile width (the integral image's stride).
/// @param x,y  positions; each needs 17 pixels of tile to its left and above, 16 to its right
///   and below (lvdetect's features always have them).
/// @param integralImage  w x h int32, as lvdetect builds it (summed modulo 2^32).
/// Returns: count.
int lvdescriptor(int count, int w, const int* x, const int* y, int* scaleCode,
                 const int* integralImage, float* descriptors);

/// Sum of the pixels x0 <= x <= x1, y0 <= y <= y1 from an integral image of row stride
/// `stride` that starts at index `offset`. A box touching row or column 0 counts the missing
/// row or column before it as 0. Summed modulo 2^32, so any box of under 2^31 total is exact.
int lvsubcalc(int x0, int y0, int x1, int y1, int offset, int stride, const int* integralImage);
