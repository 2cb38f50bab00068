// Feature alignment of a bracketed set, and its warp and crop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "ImagingLibs/reglib/features.h"
#include "ImagingLibs/reglib/fitting.h"
#include "ImagingLibs/reglib/transform.h"
#include "imaging/core/core.h"

// ---------------------------------------------------------------------------
// Feature alignment of a bracketed set, warp and crop
// ---------------------------------------------------------------------------

/// Aligns `count` photos in place: orders them by brightness, detects features tile by tile,
/// matches each photo against the one before it in that order, fits one PerspectiveTransform
/// per pair (AffineTransform when perspective is 0), repairs failed or poor fits, finds the
/// rectangle that every aligned photo covers and resamples every photo into it.
/// @param nThreads  threads for detection, matching and the warp; clamped to 0..32 (below 2:
///   the caller's thread only). The result does not depend on it.
/// @param maxShiftX,maxShiftY  largest shift searched, pixels (callers pass 0.1 w, 0.1 h).
/// @param perspective  1: perspective model; 0: affine model.
/// @param count  photos in the buffer. @param w,h  photo size in pixels.
/// @param spp  samples per pixel (1 or more). @param bps  8 or 16.
/// @param alignedSize  in: word 0 = 1 keeps the full frame w x h (moved by the crop origin),
///   any other value crops to the common area; out: the aligned width and height.
/// @param photos  count photos of w x h x spp samples one after another, rows unpadded; on
///   success the aligned photos, packed from the start of the buffer in input order (affine:
///   photo k in slot k at the aligned size).
/// @param cb  progress callback or null; a stop is honoured during detection and the warp.
/// Returns: the crop extent (maxX - minX) + (maxY - minY) truncated, 0 or more; -1 for a width
/// or height below 1, spp below 1 or a depth other than 8 or 16 (photos untouched); -4 when
/// memory runs out anywhere, before any photo is rewritten; -1000 when cb asked to stop (during
/// detection: photos untouched; during the warp: the photos warped so far are rewritten).
/// One photo: 0, bytes unchanged. Writes "rt_align: ..." to stderr on success; the fitters
/// write their own diagnostic lines. Two calls may run at once on distinct buffers.
int rt_align(int nThreads, int maxShiftX, int maxShiftY, int perspective, int count, int w, int h,
             int spp, int bps, int* alignedSize, uint8_t* photos, ProgressCallback cb);

/// What rt_align decided before it warps: the brightness order, the settled transforms and the
/// output rectangle.
struct AlignmentPlan {
    std::vector<int> order;         ///< photo indices, brightest first (position 0: reference)
    std::vector<float> meanLuma;    ///< per photo index, 0..255
    std::vector<float> transforms;  ///< per photo index, 8 floats (perspective) or 6 (affine):
                                    ///< perspective: the step from position k - 1 to k;
                                    ///< affine: already composed from the reference
    int perspective = 1;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;  ///< crop bounds (all 0 when given up)
    int outW = 0, outH = 0;                        ///< aligned size
    bool gaveUp = false;  ///< the common area was implausible: identity transforms, full size
    int result = 0;       ///< trunc((maxX - minX) + (maxY - minY))
};

/// Steps 1 to 13 of rt_align (everything but the warp): the photos are only read.
/// Arguments as rt_align; fullFrame is rt_align's alignedSize word 0 == 1.
/// Returns: 0 with *plan filled, or rt_align's failure codes (-1, -4, -1000; plan unspecified).
int rt_align_plan(int nThreads, int maxShiftX, int maxShiftY, int perspective, int count, int w,
                  int h, int spp, int bps, bool fullFrame, const uint8_t* photos,
                  ProgressCallback cb, AlignmentPlan* plan);

/// Maps (x, y) of the photo at position 0 through the chain of position k of a plan:
/// perspective: the transforms of order[1], ..., order[k] in turn (k = 0: order[0]'s);
/// affine: the composed transform of photo order[k] alone.
void plan_map_point(const AlignmentPlan& plan, int k, float x, float y, float* xOut, float* yOut);

/// The detection tiles of a w x h photo.
struct AlignmentTileGrid {
    int tileW = 0, tileH = 0;  ///< min(w, 1024), min(h, 1024)
    int nx0 = 0, ny0 = 0;      ///< whole tiles across and down
    int nx = 0, ny = 0;        ///< with the extra column or row for a leftover above 256
    int budget = 0;            ///< pairs a tile may give: matchCap / (nx0 ny0)
    std::vector<int> x, y;     ///< each tile's top-left corner, row by row
};

/// Lays out the tile grid: tiles of tileW x tileH from (0, 0); a leftover row strip moves the
/// grid down by all of it; a leftover column strip of 16 pixels or more (and no extra column)
/// centres the grid horizontally.
/// Returns: 0, or -1 for a width or height below 1 (grid untouched).
int alignment_tile_grid(int w, int h, int matchCap, AlignmentTileGrid* grid);

/// Orders the photos by brightness: the luma (54 s0 + 183 sm + 19 sl) >> 8 of every pixel (s0
/// the first sample, sm the sample (spp - 1) >> 1, sl the last; 16-bit samples shifted right by
/// 8 first) summed in 64 bits. Photos of another depth sum to 0.
/// @param photos  count photos of w x h x spp samples, rows unpadded.
/// @param meanLuma  out, count floats: sum / (w h). @param order  out, count photo indices,
///   largest sum first, equal sums in index order.
/// Returns: count.
int classementImages(int count, int w, int h, int spp, int bps, const uint8_t* photos,
                     float* meanLuma, int* order);

/// qsort comparison of (photo index, luma sum) pairs of uint64: larger sums first; equal sums
/// compare equal (classementImages sorts stably, so ties keep index order).
int classementCompareSums(const void* a, const void* b);

/// One perspective step of the chain: numerators in float, the denominator
/// T7 x 0.00001 x y + T6 x 0.00001 x x + 1 and the divisions in double, stored as float.
void transform_point_perspect(const float* T, float x, float y, float* xOut, float* yOut);

/// Maps (x, y) through the chain of position k: k = 0 applies the transform of order[0];
/// k >= 1 those of order[1], ..., order[k] in turn. transforms: 8 floats per photo index.
void multi_transform_point_perspect(int k, const float* transforms, const int* order, float* xOut,
                                    float* yOut, float x, float y);

/// Resamples one photo into output rows rowStart..rowEnd - 1, bilinearly. Output pixel (i, r)
/// samples the source at the chain's image (x', y') of (i - offX, r - offY). A point with
/// -1 < x' < w and -1 < y' < h is covered (x' or y' in (-1, 0) extrapolate from columns or
/// rows 0 and 1; at the last column or row the right or lower neighbour is that column or row
/// itself); any other point, non-finite ones included, sets samples 0, (spp - 1) / 2 and
/// spp - 1 to the maximum (white) and keeps the others. Values below 0 become 0; 8-bit rounds,
/// 16-bit truncates, both clamp at the maximum.
/// @param w,h  source size. @param rowLength  source row length in samples.
/// @param outW  output width. @param spp,bps  samples per pixel and 8 or 16.
/// @param perspective  1: the chain of position k (8 floats per photo index, through order);
///   0: the 6-float affine transform of photo index k, no division.
/// @param sourceOffset  sample index of the photo's first sample in photos.
/// @param out  points at output row rowStart; rows of outW x spp samples.
/// Returns: rowEnd; rowStart when rowStart >= rowEnd; 0 (nothing written) for other depths.
int align_with_transf_orig(int w, int h, int rowLength, int outW, int rowStart, int rowEnd, int spp,
                           int bps, int offX, int offY, int perspective, const int* order,
                           const float* transforms, int k, int64_t sourceOffset,
                           const uint8_t* photos, void* out);

/// The arguments of one warp, shared by its bands.
struct AlignWarpArgs {
    int w, h, rowLength, outW, outH, spp, bps, offX, offY, perspective;
    const int* order;
    const float* transforms;
    int k;
    int64_t sourceOffset;
    const uint8_t* photos;
    void* out;  ///< output row 0
};

/// One band of a warp: align_with_transf_orig over the band's rows, its output pointer advanced
/// to the band's first row. Returns align_with_transf_orig's result.
int align_with_transf_threaded(const AlignWarpArgs& args, const RowBand& band);

/// Warps the whole output rectangle of args on nThreads row bands (below 2: on the caller).
/// When a band's thread cannot start, the caller warps the whole rectangle itself once the
/// started bands are joined.
/// Returns: the row-band result (outH for 8 and 16 bits, 0 for other depths).
int align_with_transf_rows(int nThreads, const AlignWarpArgs& args);

/// Stand-alone splitter: align_with_transf_orig on nThreads bands of rows rowStart..rowEnd - 1
/// (out points at output row rowStart), with the same fallback as align_with_transf_rows.
/// Returns: the last band's result (rowEnd), or the first negative one.
int align_with_transf(int nThreads, int w, int h, int rowLength, int outW, int rowStart, int rowEnd,
                      int spp, int bps, int offX, int offY, int perspective, const int* order,
                      const float* transforms, int k, int64_t sourceOffset, const uint8_t* photos,
                      void* out);

/// What evaluate_resize reads.
struct ResizeData {
    int w, h, count;
    const float* transforms;  ///< 8 floats per photo index
    const int* order;
};

/// lmmin residual of the crop rectangle p = (x0, y0, W, H), whose corners in the reference are
/// (-x0, -y0), (W - x0, -y0), (-x0, H - y0), (W - x0, H - y0): residual 4 k + c is how far
/// corner c, mapped through the chain of position k, lies outside photo k (L1, px); the last
/// (index 4 count) is T + w h x 0.00001 when their sum T is 0.01 or more, else
/// (w h - W H) x 0.00001. So a rectangle that leaves a photo costs more than any inside, and
/// among those inside the larger costs less. data: a ResizeData; residualCount 4 count + 1;
/// info is not touched.
void evaluate_resize(const double* p, int residualCount, const void* data, double* residuals,
                     int* info);
