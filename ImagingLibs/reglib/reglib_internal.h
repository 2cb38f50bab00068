// Helpers shared inside lv_reglib: point mapping, the law-of-cosines angle, integral-image
// box sums, the Hessian response rows of the detector, and the fitters' guarded conversions
// and ranking.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "imaging/core/core.h"
#include "imaging/core/work_team.h"

namespace reglib {

/// Maps (x, y) through the float PerspectiveTransform T: numerators in float, denominator and
/// quotient in double, results stored as float.
inline void map_point_f(const float* T, float x, float y, float* ox, float* oy) {
    const float nx = T[0] * x + T[1] * y + T[2];
    const float ny = T[3] * x + T[4] * y + T[5];
    const double den =
        static_cast<double>(T[6]) / 100000.0 * x + static_cast<double>(T[7]) / 100000.0 * y + 1.0;
    *ox = static_cast<float>(nx / den);
    *oy = static_cast<float>(ny / den);
}

/// Maps (x, y) through T given as 8 doubles, all in double.
inline void map_point_d(const double* T, double x, double y, double* ox, double* oy) {
    const double den = T[6] / 100000.0 * x + T[7] / 100000.0 * y + 1.0;
    *ox = (T[0] * x + T[1] * y + T[2]) / den;
    *oy = (T[3] * x + T[4] * y + T[5]) / den;
}

/// The angle at V between N and R by the law of cosines: side lengths in float, acos in
/// double, times `degreesPerRadian`. The cosine is clamped to [-1, 1] so that a rounding to
/// 1 + 1e-7 gives 0 degrees rather than NaN; a zero-length side still gives NaN.
inline float cosine_law_angle(float vx, float vy, float nx, float ny, float rx, float ry,
                              double degreesPerRadian) {
    const float vn2 = (nx - vx) * (nx - vx) + (ny - vy) * (ny - vy);
    const float vr2 = (rx - vx) * (rx - vx) + (ry - vy) * (ry - vy);
    const float nr2 = (rx - nx) * (rx - nx) + (ry - ny) * (ry - ny);
    const float c = (vn2 + vr2 - nr2) / (2.0f * std::sqrt(vn2) * std::sqrt(vr2));
    // std::clamp would pass NaN through unchanged, which is what we want for a degenerate side.
    const double cc = c > 1.0f ? 1.0 : (c < -1.0f ? -1.0 : static_cast<double>(c));
    return static_cast<float>(std::acos(cc) * degreesPerRadian);
}

// ---------------------------------------------------------------------------
// Integral image. Stored as int32 but summed and differenced modulo 2^32: a box sum is exact
// whatever the running total (a bright 3000 x 3000 tile passes 2^31), and no signed overflow
// can occur.
// ---------------------------------------------------------------------------

/// ii(x, y) = sum of grey over x' <= x, y' <= y, for a w x h tile (w, h >= 1).
void build_integral_image(const uint8_t* grey, int w, int h, int32_t* ii);

/// lvdetect with the integral image in the caller's block of w x h int32 (overwritten), so
/// that the tiles of an alignment reuse memory already in use. Returns: as lvdetect.
int lvdetect_in(int32_t* integralImage, int octaves, int w, int h, int maxIndex, int colOffset,
                int rowOffset, const uint8_t* grey, int* x, int* y, int* scaleCode,
                float* descriptors);

/// Sum of the inclusive box x0..x1, y0..y1; needs x0 >= 1 and y0 >= 1.
inline int32_t box_sum(const int32_t* ii, size_t stride, int x0, int y0, int x1, int y1) {
    const uint32_t* u = reinterpret_cast<const uint32_t*>(ii);
    const size_t top = static_cast<size_t>(y0 - 1) * stride;
    const size_t bot = static_cast<size_t>(y1) * stride;
    const uint32_t s = u[bot + x1] - u[bot + x0 - 1] - u[top + x1] + u[top + x0 - 1];
    return static_cast<int32_t>(s);
}

/// Filter sizes of the three response layers (3 l for l = 3, 5, 7) and their normalisation.
inline constexpr double kResponseScale15 = 0.1295336787564767;    // 1 / 7.72
inline constexpr double kResponseScale21 = 0.033738191632928474;  // 1 / 29.64

/// Hessian responses Dxx Dyy - 0.81 Dxy^2 of row y at filter sizes 9, 15 and 21 for columns
/// xBegin <= x < xEnd, written to r9[x], r15[x], r21[x]. Needs 11 rows and columns of tile
/// before and 10 after every computed pixel (xBegin >= 11, y >= 11, xEnd <= w - 10,
/// y <= h - 11).
void hessian_response_row(const int32_t* ii, int w, int y, int xBegin, int xEnd, float* r9,
                          float* r15, float* r21);

// ---------------------------------------------------------------------------
// Fitters
// ---------------------------------------------------------------------------

/// Truncation toward zero with the value clamped in floating point first: NaN and values at or
/// above 2^31 give INT_MAX, values at or below -2^31 give INT_MIN (a plain cast of those is
/// undefined behaviour).
inline int32_t clamp_trunc(double v) {
    if (!(v < 2147483647.0)) return INT32_MAX;  // NaN too
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

/// True when the first n values are all finite.
inline bool all_finite(const float* T, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(T[i])) return false;
    return true;
}

/// The positions of a fit's ranked list: positions 0..nSel-2 by repeated minimum selection of
/// key(i) over the n pairs (the earlier pair on equal keys), position nSel-1 the first pair.
/// Minimum selection with ties to the earlier pair is a partial sort by (key, index).
template <typename Key>
std::vector<int32_t> rank_pairs(int n, int nSel, Key key) {
    std::vector<int32_t> ranked(static_cast<size_t>(nSel > 0 ? nSel : 0), 0);
    if (nSel < 2) return ranked;
    std::vector<int32_t> idx(static_cast<size_t>(n));
    std::iota(idx.begin(), idx.end(), 0);
    const auto less = [&](int32_t a, int32_t b) {
        const auto ka = key(a), kb = key(b);
        return ka < kb || (!(kb < ka) && a < b);
    };
    std::partial_sort(idx.begin(), idx.begin() + (nSel - 1), idx.end(), less);
    std::copy(idx.begin(), idx.begin() + (nSel - 1), ranked.begin());
    return ranked;
}

/// The interior angles (degrees, factor 57.2958) of the frame (0, 0)-(w, h) mapped by the float
/// transform T, at its top-left, top-right, bottom-right and bottom-left corners, each by the
/// law of cosines between the two neighbouring mapped corners.
inline void mapped_frame_angles(const float* T, int w, int h, float* ang) {
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    float x[4], y[4];  // TL, TR, BL, BR
    map_point_f(T, 0.0f, 0.0f, &x[0], &y[0]);
    map_point_f(T, fw, 0.0f, &x[1], &y[1]);
    map_point_f(T, 0.0f, fh, &x[2], &y[2]);
    map_point_f(T, fw, fh, &x[3], &y[3]);
    constexpr double k = 57.2958;
    ang[0] = cosine_law_angle(x[0], y[0], x[1], y[1], x[2], y[2], k);
    ang[1] = cosine_law_angle(x[1], y[1], x[0], y[0], x[3], y[3], k);
    ang[2] = cosine_law_angle(x[3], y[3], x[1], y[1], x[2], y[2], k);
    ang[3] = cosine_law_angle(x[2], y[2], x[0], y[0], x[3], y[3], k);
}

/// The least-squares AffineTransform (6 values, double) that carries the reference points of
/// the listed pairs to their current points. Returns: false when the pairs do not fix one
/// (fewer than three, or all on a line).
bool affine_least_squares(const int32_t* x1, const int32_t* y1, const int32_t* x2,
                          const int32_t* y2, const std::vector<int32_t>& which, double* T);

/// Refits the AffineTransform T (6 floats) on every one of the n pairs that it carries within
/// 3, then 2, 1.5 and 1 px of its current point; stops, keeping the last refit, when fewer than
/// 8 pairs are that close or a refit is not finite.
void refit_affine_on_close_pairs(int n, const int32_t* x1, const int32_t* y1, const int32_t* x2,
                                 const int32_t* y2, float* T);

// ---------------------------------------------------------------------------
// Stages of rt_align
// ---------------------------------------------------------------------------

/// classementImages with each photo's luma sum split into row bands on nThreads threads (the
/// integer sums make the result the same on any number).
int classement_images_threaded(int nThreads, int count, int w, int h, int spp, int bps,
                               const uint8_t* photos, float* meanLuma, int* order);

/// Feature lists of every tile, each with room for `cap` features.
struct TileFeatures {
    int tiles = 0, cap = 0;
    WorkBuffer<int32_t> count;  ///< per tile
    WorkBuffer<int32_t> x, y, code;
    WorkBuffer<float> desc;

    /// Returns: 0, or kErrNoMemory.
    int allocate(int tileCount, int capacity);
    int32_t* xs(int j) const { return x.get() + size_t(j) * size_t(cap); }
    int32_t* ys(int j) const { return y.get() + size_t(j) * size_t(cap); }
    int32_t* codes(int j) const { return code.get() + size_t(j) * size_t(cap); }
    float* descs(int j) const { return desc.get() + size_t(j) * size_t(cap) * kDescriptorLength; }
};

/// A pair list in work memory: five parallel arrays with room for `cap` pairs.
struct PairBuffer {
    int cap = 0;
    WorkBuffer<int32_t> xRef, yRef, xCur, yCur;
    WorkBuffer<float> dist;

    /// Returns: 0, or kErrNoMemory.
    int allocate(int capacity);
};

/// Detection and matching of rt_align, tile by tile. The tile stores and border features of
/// the reference side carry over from one position to the next.
class TileMatcher {
  public:
    TileMatcher(int nThreads, int w, int h, int spp, int bps, int maxShiftX, int maxShiftY,
                const uint8_t* photos, const AlignmentTileGrid& grid);

    /// Allocates the tile stores and pair lists. Returns: 0, or kErrNoMemory.
    int allocate();

    /// Detects the features of the photo of index `photo` in every tile window into the
    /// reference side (reference = true) or the current side. Returns: 0, or the detector's -4.
    int detect(int photo, bool reference);

    /// Both sides at once: refPhoto into the reference side, curPhoto into the current side.
    /// Returns: 0, or the detector's -4.
    int detect_both(int refPhoto, int curPhoto);

    /// Matches every tile (with the neighbour fallbacks) into the tile pair lists.
    /// Returns: 0, or find_paires' -4.
    int match();

    /// Pairs found in tile j by the last match().
    int tile_pairs(int j) const { return tilePairCount_[size_t(j)]; }

    /// Appends tile j's pairs to `into` at index `at`. Returns: the new count.
    int append_tile(int j, PairBuffer& into, int at) const;

    /// The current side becomes the reference side of the next position.
    void advance();

    int tiles() const { return tiles_; }

  private:
    int detect_tile(int photo, int j, int worker, TileFeatures& into);
    int match_tile(int j);

    int nThreads_, w_, h_, spp_, bps_, maxShiftX_, maxShiftY_;
    const uint8_t* photos_;
    const AlignmentTileGrid& grid_;
    int tiles_;
    std::vector<int> x0_, y0_, tw_, th_;  // tile windows
    // Tiles go to whichever worker is free (a core the system holds back delays only the tile
    // it has), and each worker keeps its grey window and integral image for every tile.
    WorkTeam team_;
    std::vector<WorkBuffer<uint8_t>> grey_;
    std::vector<WorkBuffer<int32_t>> integral_;
    TileFeatures ref_, cur_, border_;
    PairBuffer tilePairs_;  // grid.budget pairs a tile
    std::vector<int> tilePairCount_;
};

/// The fits of rt_align: one record per position, the retry passes, the final pass and the
/// settled transforms.
class PhotoFitter {
  public:
    PhotoFitter(int w, int h, int count, int perspective, AlignmentContext* ctx);

    /// Fits position i (1..count - 1) to its pairs (step "after the last tile").
    /// Returns: 0, or kErrNoMemory when a fit ran out of memory.
    int fit(int i, const PairBuffer& pairs, int n, float meanLuma);

    /// Retry passes until one changes nothing, then the final pass.
    /// meanLumaAt: per position. Returns: 0, or kErrNoMemory.
    int repair(const std::vector<float>& meanLumaAt);

    /// Writes the settled transforms into the store (per photo index, through order).
    void settle(const std::vector<int>& order, std::vector<float>& transforms) const;

    const std::vector<PhotoFitRecord>& records() const { return records_; }

  private:
    float fit9(int i, int n, const int32_t* xr, const int32_t* yr, const int32_t* xc,
               const int32_t* yc, const float* d, float meanLuma, int finalPass,
               const float* initialT, float* T, int32_t* doubtful);

    int w_, h_, count_, perspective_;
    AlignmentContext* ctx_;
    std::vector<PhotoFitRecord> records_;
};

}  // namespace reglib
