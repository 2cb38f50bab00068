// Transform records and transform geometry of the aligner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "imaging/core/core.h"

// ---------------------------------------------------------------------------
// Transform records
// ---------------------------------------------------------------------------

/// The alignment's perspective transform, 8 floats T0..T7. A point (x, y) maps to
///   x' = (T0 x + T1 y + T2) / (g x + h y + 1),  y' = (T3 x + T4 y + T5) / (g x + h y + 1)
/// with g = T6 / kPerspectiveScale and h = T7 / kPerspectiveScale: the two perspective
/// terms are stored multiplied by 100000 (every user divides them again, in double).
/// Identity: {1, 0, 0, 0, 1, 0, 0, 0}. Routines that take "T as 8 doubles" use the
/// same layout and the same factor.
using PerspectiveTransform = std::array<float, 8>;

/// The first six values of a PerspectiveTransform alone (T6 = T7 = 0).
using AffineTransform = std::array<float, 6>;

/// Factor of the stored perspective terms T6 and T7.
inline constexpr double kPerspectiveScale = 100000.0;

/// Radians to degrees, as the geometry routines convert their angles.
inline constexpr double kDegreesPerRadian = 57.29577951308232;

/// The points a transform fit works on (handed to the least-squares residual function):
/// four parallel lists of fitted points, the optional starting transform, the photo size
/// and the corner-angle tolerance. The lists are borrowed, never owned.
struct TransformFitData {
    const int32_t* xRef = nullptr;   ///< reference-side x of each point
    const int32_t* yRef = nullptr;   ///< reference-side y
    const int32_t* xCur = nullptr;   ///< current-side x
    const int32_t* yCur = nullptr;   ///< current-side y
    const float* initial = nullptr;  ///< initial PerspectiveTransform (8 floats) or null
    int32_t w = 0;                   ///< photo width in pixels
    int32_t h = 0;                   ///< photo height in pixels
    float angleTolerance = 0;        ///< degrees
};

// ---------------------------------------------------------------------------
// Transform geometry
// ---------------------------------------------------------------------------

/// Maps the four corners of the rectangle (x0, y0)-(x1, y1) through the float transform T.
/// Each numerator is computed in float, the denominator and the quotient in double, the
/// result stored as float.
/// @param T  PerspectiveTransform, 8 floats.
/// @param x0,y0,x1,y1  the rectangle's corners in pixels.
/// @param outX00..outY11  written in corner order: top-left (x0, y0), top-right (x1, y0),
///   bottom-left (x0, y1), bottom-right (x1, y1). A non-finite or degenerate T gives
///   non-finite outputs, never a trap.
void transformRectPerspectF(const float* T, float x0, float y0, float x1, float y1, float* outX00,
                            float* outY00, float* outX10, float* outY10, float* outX01,
                            float* outY01, float* outX11, float* outY11);

/// transformRectPerspectF with T given as 8 doubles; all arithmetic in double, results
/// stored as float.
void transformRectPerspectD(const double* T, float x0, float y0, float x1, float y1, float* outX00,
                            float* outY00, float* outX10, float* outY10, float* outX01,
                            float* outY01, float* outX11, float* outY11);

/// How far T bends the frame (0, 0)-(w, h), measured against ref.
/// @param w,h  frame size in pixels.
/// @param ref  reference PerspectiveTransform (8 floats), or null for the frame itself.
/// @param T    transform as 8 doubles (T6, T7 stored times 100000).
/// @param d00,d10,d01,d11  squared distances (px^2) between the corners of the frame mapped
///   by ref and by T: top-left, top-right, bottom-left, bottom-right.
/// @param aTop,aBottom,aLeft,aRight  absolute differences, in degrees, between the edge
///   directions under ref and under T (each edge measured against the image axis through
///   one of its corners).
/// @param angTL,angTR,angBR,angBL  optional (may be null): the interior angles of the
///   quadrilateral mapped by T, in degrees (90 for a rectangle).
/// Every law-of-cosines angle clamps its cosine to [-1, 1]; a degenerate quadrilateral
/// gives NaN angles, never a trap.
void getPerspectTransformDiff(int w, int h, const float* ref, const double* T, float* d00,
                              float* d10, float* d01, float* d11, float* aTop, float* aBottom,
                              float* aLeft, float* aRight, float* angTL, float* angTR, float* angBR,
                              float* angBL);

/// How far T departs from ref beyond the given limits:
///   sum over the four corners of max(0, d - maxShift^2)
///   + 30000 x sum over the four edges of max(0, a - maxAngle)
/// with d and a as getPerspectTransformDiff gives them.
/// @param ref  PerspectiveTransform (8 floats) or null (the frame itself).
/// @param T    transform as 8 doubles, or (second form) as 8 floats.
/// @param maxShift  pixels; @param maxAngle degrees.
/// Returns: 0 when T stays within the limits, otherwise the amount (> 0); NaN when T is not
/// finite (callers test "== 0", which NaN fails).
float perspectTransformTooDifferentAmount(int w, int h, const float* ref, const double* T,
                                          float maxShift, float maxAngle);
float perspectTransformTooDifferentAmount(int w, int h, const float* ref, const float* T,
                                          float maxShift, float maxAngle);

/// The PerspectiveTransform that maps each source point s_i exactly to d_i, solved in double
/// in closed form through 3 x 3 determinants; T6 and T7 written times 100000.
/// @param T  output, 8 floats.
/// @param s1..s4, d1..d4  points as (x, y) float pairs.
/// Degenerate source points (two coincident, three on a line) divide by a zero determinant and
/// write non-finite values; callers test every solved transform against their range limits.
void calc_transform4(float* T, const float* s1, const float* d1, const float* s2, const float* d2,
                     const float* s3, const float* d3, const float* s4, const float* d4);

/// The AffineTransform through three pairs s_i -> d_i, solved with gauss_elim on the
/// parameter vector (T0, T1, T3, T4, T2, T5).
/// @param T  output, 6 floats, written only on success.
/// Returns: gauss_elim's result: 1 solved, -1 zero pivot (T untouched).
int calc_transform3(float* T, const float* s1, const float* d1, const float* s2, const float* d2,
                    const float* s3, const float* d3);

/// Solves A x = b by Gaussian elimination with partial pivoting (the row of largest |A[r][k]|,
/// the first on ties). A and b are overwritten.
/// @param n  system size (1 or more).
/// @param A  n x n doubles, row-major. @param b n doubles. @param x n doubles, output.
/// Returns: 1 solved; -1 when a pivot of columns 0..n-2 is zero or NaN (x is then not
/// written). The last diagonal element is not tested: a zero there yields non-finite x.
int gauss_elim(int n, double* A, double* b, double* x);

/// Tinv = the inverse of the float transform T: the corners of the square (0, 0)-(1000, 1000)
/// mapped through T, solved back to the square with calc_transform4.
void inverse_transform_perspect(const float* T, float* Tinv);

/// The rigid AffineTransform (rotation about p1, then translation) that maps p1 to q1 and
/// turns the direction p1->p2 toward q1->q2.
/// @param T  output, 6 floats, written only on success. Points are (x, y) float pairs.
/// Returns: 1, or -1 when p1 and p2 share their x or their y coordinate, or when the sine of
/// the angle falls outside [-1, 1] (T untouched).
int trRot(float* T, const float* p1, const float* p2, const float* q1, const float* q2);

/// The angle at (ax, ay) between the points (bx, by) and (cx, cy), in degrees (0..180), by
/// the law of cosines with the cosine clamped to [-1, 1]; NaN when a side has length 0.
float angleBetweenVectors(float ax, float ay, float bx, float by, float cx, float cy);

/// Copies an AffineTransform (6 floats) into a PerspectiveTransform (8), T8[6] = T8[7] = 0.
void convert_trans_6to8(const float* T6, float* T8);

/// Writes the identity: T0 = T4 = 1, T1, T2, T3, T5 = 0, and T6 = T7 = 0 when n = 8.
/// @param n  6 or 8 (any other value writes the first six).
void make_identity(float* T, int n);

/// adj = the adjugate of the 3 x 3 matrix M (9 doubles each, row-major). adj may alias M.
void calcAdj(const double* M, double* adj);

/// out = M v for a 3 x 3 matrix and a 3-vector of doubles. out may alias v.
void MultMatrixVector(const double* M, const double* v, double* out);

/// out = A B for 3 x 3 double matrices, row-major. out may alias A or B.
void MultMatrixMatrix(const double* A, const double* B, double* out);

/// R = A B for n x n float matrices, row-major. R must not alias A or B.
/// Returns: n.
int matrix_mult(int n, const float* A, const float* B, float* R);

/// The bounding box of the first n current-side points (xCur, yCur) of data.
/// With n <= 0 all four outputs are 0.
void getCurPointsBoundingRect(const TransformFitData* data, int n, int* minX, int* minY, int* maxX,
                              int* maxY);

/// out = sum over k < n of (a[offsetA + k] - b[offsetB + k])^2 in float.
/// Returns: n, or 0 (with out = 0) when n <= 0.
int descr_diff5(const float* a, int offsetA, const float* b, int offsetB, int n, float* out);

/// 8-bit luma of interleaved pixels: grey = (54 s0 + 183 s1 + 19 s2) >> 8 with s0 the first
/// sample, s1 the sample (spp - 1) / 2 and s2 the sample spp - 1 of each pixel; 16-bit
/// samples are divided by 256 first.
/// @param w,h  pixels per row and rows; rows of w x spp samples, no padding.
/// @param spp  samples per pixel (1 or more).
/// @param bps  bits per sample: 8 (pixels are uint8_t) or 16 (pixels are uint16_t).
/// @param offset  sample index of the first pixel's first sample.
/// @param grey  output, w x h bytes, rows of w bytes.
/// Returns: h; 0 (nothing written) for other depths, h <= 0 or spp < 1.
int greyscale(int w, int h, int spp, int bps, size_t offset, const void* pixels, uint8_t* grey);
