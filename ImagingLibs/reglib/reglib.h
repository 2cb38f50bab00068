// Feature alignment: transform geometry, the feature detector and its descriptor, feature
// matching and transform fitting, the least-squares adapter, and the aligner with its warp
// and crop.
//
// Plain functions over caller-owned buffers. Nothing here keeps state between calls (the
// fitters' match cap and random draws live in a per-alignment AlignmentContext), so every
// function may run on several threads at once on distinct data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "ImagingLibs/reglib/shift_align.h"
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

// ---------------------------------------------------------------------------
// Least squares: lmmin over cminpack's lmdif (Levenberg-Marquardt, forward-difference Jacobian)
// ---------------------------------------------------------------------------

/// Control values of lmmin.
struct lm_control_struct {
    double ftol;       ///< relative error desired in the sum of squares
    double xtol;       ///< relative error between two consecutive iterates
    double gtol;       ///< orthogonality desired between residuals and Jacobian columns
    double epsilon;    ///< step used for the forward-difference Jacobian (lmdif's epsfcn)
    double stepbound;  ///< initial step bound (lmdif's factor)
    int maxcall;       ///< evaluations allowed per parameter plus one: maxfev = maxcall (n + 1)
    int scale_diag;    ///< 1: scale the variables internally (lmdif mode 1); 0: unscaled
    int printflags;    ///< 0: silent
};

/// What one lmmin run reached.
struct lm_status_struct {
    double fnorm;  ///< Euclidean norm of the final residual vector
    int nfev;      ///< residual evaluations made
    int info;      ///< lmdif's code: 0 bad input, 1-4 converged, 5 call limit, 6-8 tolerances too
                   ///< small, negative: stopped by the residual function
};

/// The base control record: ftol, xtol, gtol and epsilon 30 x DBL_EPSILON, stepbound 100,
/// maxcall 100, scale_diag 1, printflags 0.
extern const lm_control_struct lm_control_double;

/// Residual function: writes m_dat residuals of the parameters par to fvec; setting *info
/// negative stops the search.
using lm_evaluate_fn = void (*)(const double* par, int m_dat, const void* data, double* fvec,
                                int* info);

/// Progress printout: called after each evaluation when printflags is not 0.
using lm_printout_fn = void (*)(int n_par, const double* par, int m_dat, const void* data,
                                const double* fvec, int printflags, int iflag, int iter, int nfev);

/// The standard printout: the parameters and the residual norm to stdout; silent at
/// printflags 0.
void lm_printout_std(int n_par, const double* par, int m_dat, const void* data, const double* fvec,
                     int printflags, int iflag, int iter, int nfev);

/// Minimises the sum of the squared residuals of `evaluate` over the n_par parameters in par
/// (in place) with lmdif: maxfev = maxcall x (n_par + 1), mode 1 when scale_diag is set (else
/// mode 2 with all scales 1), factor = stepbound, epsfcn = epsilon. Work memory per call.
/// @param n_par  parameters (1 or more). @param par  n_par doubles, start in, result out.
/// @param m_dat  residuals (at least n_par). @param data  handed to evaluate untouched.
/// @param control  null: lm_control_double. @param status  may be null.
/// @param printout  may be null.
/// m_dat < n_par, n_par < 1 or a failed allocation leave par untouched (status info 0).
/// Thread-safe: no state outside the call.
void lmmin(int n_par, double* par, int m_dat, const void* data, lm_evaluate_fn evaluate,
           const lm_control_struct* control, lm_status_struct* status, lm_printout_fn printout);

// ---------------------------------------------------------------------------
// Feature matching and transform fitting
// ---------------------------------------------------------------------------

/// The default cap on the ranked pairs of one fit (a fresh AlignmentContext's maxMatches).
inline constexpr int32_t MAX_MATCHES_OPTIMIZED = 60;

/// Most pairs find_paires holds before it stops matching.
inline constexpr int32_t kMaxHeldPairs = 100000;

/// The per-alignment state of the fitters: the cap on the ranked pairs of one fit and the
/// random draws of the consensus search. The aligner makes one per alignment and hands it to
/// every fit of that alignment, so an alignment is repeatable and alignments on different
/// threads do not disturb each other.
class AlignmentContext {
  public:
    /// @param maxMatches  cap on the ranked pairs of one fit (1 or more).
    explicit AlignmentContext(int32_t maxMatches = MAX_MATCHES_OPTIMIZED)
        : maxMatches(maxMatches) {}

    /// The aligner's cap for a w x h photo: (w + h) >> 4, at least 20.
    static int32_t match_cap_for(int w, int h);

    /// The next draw in [0, 1]: a 31-bit integer from the top of a std::mt19937 seeded 0,
    /// times 2^-31, rounded to float (so it may reach 1 exactly).
    float draw();

    /// Draws made so far.
    uint64_t draws() const { return draws_; }

    int32_t maxMatches;

  private:
    std::mt19937 engine_{0u};
    uint64_t draws_ = 0;
};

/// One photo's pair lists: five parallel lists of equal length.
struct PairList {
    std::vector<int32_t> xRef, yRef, xCur, yCur;
    std::vector<float> dist;  ///< squared descriptor distance, 0..4
};

/// The per-position fit record of the aligner (position 0 is the reference photo and stays
/// empty). Zero-filled when made.
struct PhotoFitRecord {
    int32_t pairCount = 0;
    std::optional<PairList> kept;  ///< pairs kept for a later attempt ("pending")
    PerspectiveTransform transform{};
    float fitError = 0;  ///< -1: no usable fit; else mean squared residual, px^2
    int32_t base = 0;    ///< position whose transform seeded the last adopted retry
};

/// Pairs the features of a reference list with those of a current list. For each reference
/// feature the current features are scanned in list order: a scale code outside code +- 50 is
/// skipped (codes are in no order); y below y - tolY is skipped and above y + tolY stops the
/// scan (lists come row by row); x outside x +- tolX is skipped. The candidate of smallest
/// squared descriptor distance is accepted when it is alone or best / second <= 0.4 (in
/// double). Pairs are one to one on the current side (a strictly smaller distance takes a
/// current feature over).
/// @param maxPairs  most pairs written. @param tolX,tolY  window half-sizes in pixels.
/// @param nRef,xRef,yRef,codeRef,descRef  reference features (descriptors 64 floats each).
/// @param nCur,...  current features, the same way.
/// @param outXRef..outDist  receive the K pairs of smallest distance, ascending (earlier held
///   first on ties); each must hold maxPairs entries.
/// Returns: K (0..maxPairs), or -4 when work memory cannot be allocated (nothing written).
int find_paires(int maxPairs, int tolX, int tolY, int nRef, const int32_t* xRef,
                const int32_t* yRef, const int32_t* codeRef, const float* descRef, int nCur,
                const int32_t* xCur, const int32_t* yCur, const int32_t* codeCur,
                const float* descCur, int32_t* outXRef, int32_t* outYRef, int32_t* outXCur,
                int32_t* outYCur, float* outDist);

/// Fits the PerspectiveTransform that carries reference-side points of the pairs to the
/// current side: a randomised consensus search around the best-ranked pairs, refinement with
/// lmmin, removal of pairs while that lowers the residual enough, and a judgement; a fit that
/// passes is refitted on all the pairs it carries within 3, 2, 1.5 and then 1 px, affine unless
/// the perspective terms clearly lower those pairs' residual (the returned residual stays that
/// of the judged fit).
/// @param w,h  photo size. @param n,x1,y1,x2,y2,dist  the pairs (x1, y1 reference side;
///   x2, y2 current side), never modified. @param meanLuma  the current photo's mean luma, 0..255.
/// @param T  output, 8 floats: the identity from entry on, the fit on success.
/// @param reserved  not read. @param records,position,photoCount  the aligner's fit records
///   (photoCount of them, may be null), this photo's position.
/// @param finalPass  1 in the aligner's final pass. @param initialT  starting transform or null.
/// @param doubtful  output: 1 when the fit is doubtful.
/// @param ctx  the alignment's context; null: a fresh one (seed 0, cap 60).
/// Returns: the mean squared residual per fitted pair (px^2, 0 or more), -1 when the fit gives
/// up (T identity), -4 when work memory cannot be allocated. Writes diagnostic lines to stderr.
float find_at9(int w, int h, int n, const int32_t* x1, const int32_t* y1, const int32_t* x2,
               float meanLuma, const int32_t* y2, const float* dist, float* T, int reserved,
               const PhotoFitRecord* records, int position, int photoCount, int finalPass,
               const float* initialT, int32_t* doubtful, AlignmentContext* ctx = nullptr);

/// find_at9's residuals (lmmin form): for each point k of the TransformFitData,
/// fvec[2k] = (xCur - x') x 0.001, fvec[2k + 1] = (yCur - y') x 0.001 with (x', y') the
/// parameters applied to the reference point. With an initial transform and
/// A = perspectTransformTooDifferentAmount(w, h, initial, par, 200, 1) > 0 every residual is
/// multiplied by 1 + 0.01 A; when an interior corner angle of the frame deviates from 90 by
/// more than the angle tolerance, by 10 + the sum of the four deviations. info is not used.
void evaluate_transform(const double* par, int m_dat, const void* data, double* fvec, int* info);

/// The same residuals without the factor 0.001 and without penalties.
void evaluate_single_transform8(const double* par, int m_dat, const void* data, double* fvec);

/// Chooses among the photos already aligned the one whose transform best predicts the given
/// pairs: the mean of the five smallest squared errors (all of them under 5 pairs); ties keep
/// the earlier photo. Records with a fit error of -1 or a kept pair list are skipped.
/// @param photoCount  records. @param self  position of the photo whose pairs are given.
/// @param n,xRef,yRef,xCur,yCur  its pairs.
/// Returns: the chosen position, or -1 (photoCount < 2, n < 1 or no record qualifies).
/// Writes one diagnostic line per record examined to stderr.
int mostSuitableTransform(int photoCount, const PhotoFitRecord* records, int self, int n,
                          const int32_t* xRef, const int32_t* yRef, const int32_t* xCur,
                          const int32_t* yCur);

/// A pair index with its error, as the fitters sort them.
struct ErrorRec {
    int32_t index;
    float error;
};

/// qsort comparison of ErrorRec: descending error, NaN before every number (a strict weak
/// ordering). Returns < 0 when a goes first, > 0 when b does, 0 when equal.
int compareErrorRec(const void* a, const void* b);

/// qsort comparison of int32 values in descending order.
int compareIntRev(const void* a, const void* b);

/// Mersenne-Twister state: word 0 is the byte position of the next word, words 1..624 the state.
inline constexpr int kMtStateWords = 625;

/// Sets the position to 2496 (empty) and words 1..624 to 0..623; no seed is applied.
void mt_init(uint32_t* state);

/// The next word: when the position is 2496 (or invalid) the 624 words are regenerated with the
/// MT19937 recurrence and the position reset to 0; the word at the position is returned
/// untempered and the position advances by 4.
uint32_t mt_random(uint32_t* state);

// ---------------------------------------------------------------------------
// Affine transform fitting and simplex refinement
// ---------------------------------------------------------------------------

/// Fits an AffineTransform to the pairs: one three-pair trial per ranked anchor, the anchors
/// of strong consensus seed a downhill simplex (find_affine) on the sum of absolute errors,
/// refitted by least squares on all the pairs it carries within 3, 2, 1.5 and then 1 px.
/// @param w,h  photo size. @param n,x1,y1,x2,y2,dist  the pairs (not modified).
/// @param T  output, 6 floats: the fit or the identity.
/// @param ctx  the alignment's context; null: a fresh one (seed 0, cap 60).
/// Returns: the number of anchor positions (0 when there is none), or -4 when work memory
/// cannot be allocated (T untouched).
int find_at7(int w, int h, int n, const int32_t* x1, const int32_t* y1, const int32_t* x2,
             const int32_t* y2, const float* dist, float* T, AlignmentContext* ctx = nullptr);

/// Downhill simplex on the affine cost (calc_diff4trans) of the p points, at most 15 iterations.
/// @param n  parameters (6 or more; the cost reads the first 6).
/// @param start  n + 1 vertices of n floats. @param result  n floats, the best vertex found.
/// Returns: 1; -1 for n < 6 or p < 0; -4 when work memory cannot be allocated (result untouched).
int find_affine(int n, int p, const int32_t* x1, const int32_t* y1, const int32_t* x2,
                const int32_t* y2, const float* start, float* result);

/// The same search on the perspective cost (calc_diff8trans), at most 150000 iterations.
/// Returns: 1; -1 for n < 8 or p < 0; -4 when work memory cannot be allocated.
int find_transform(int n, int p, const int32_t* x1, const int32_t* y1, const int32_t* x2,
                   const int32_t* y2, const float* start, float* result);

/// Sum over the p points of |x2 - x'| + |y2 - y'| in float with (x', y') the perspective
/// transform params[offset..offset + 7] applied to (x1, y1), truncated to int (a non-finite or
/// too large sum gives INT_MAX). 0 when p <= 0. reserved is not read.
int calc_diff8trans(int reserved, int p, const float* params, int offset, const int32_t* x1,
                    const int32_t* y1, const int32_t* x2, const int32_t* y2);

/// The same with the affine transform params[offset..offset + 5].
int calc_diff4trans(int reserved, int p, const float* params, int offset, const int32_t* x1,
                    const int32_t* y1, const int32_t* x2, const int32_t* y2);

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
