// Feature matching and transform fitting, with the least-squares adapter over cminpack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "ImagingLibs/reglib/features.h"
#include "ImagingLibs/reglib/transform.h"
#include "imaging/core/core.h"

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
