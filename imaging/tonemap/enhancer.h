// The stages of the Details Enhancer (method 1), inside lv_tonemap and open to its tests and
// tools; the entry, its plan and its records are in tonemap.h. A gradient-domain tone mapper:
// stage 0 turns the image into a plane of natural-log luminances; stage 1 builds a pyramid of
// that plane, turns each level's gradient magnitudes into attenuation factors, multiplies the
// factors of several levels into one per pixel and writes the divergence of the attenuated
// gradients, the right-hand side of the Poisson equation that stage 2 solves. Everything lives
// in one caller-owned block of work memory that mem4enhancer plans: the image region (bytes 0
// up to the core offset S) and the stage region (from S).
//
// Settings slots read here: 0 tone compression, 3 white clip, 5 smoothing level, 6 detail
// contrast, 7 micro-smoothing, 15 wrap (360-degree panorama), 16 smoothing mode, 18 level.
// Every slot goes through the non-finite-is-0, saturating reader of tonemap_internal.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "imaging/core/core.h"
#include "imaging/tonemap/tonemap.h"

// ---------------------------------------------------------------------------
// Settings

/// The smoothing mode that the plan, both stage-1 and stage-2 forms and the entry all use:
/// slot 16 at 0.0 (or non-finite) is "Light" (false), any other value "Slider" (true).
bool enhancer_slider_mode(const float* settings);

/// Stage-1 parameters of one record.
struct EnhancerParams {
    double e;     ///< attenuation exponent: ((slot 0 + 10) x 0.6 + 1) as float, x 0.01
    double a;     ///< threshold factor 0.1 x 2^(d > 2 ? (d - 2) / 8 + 0.8 : 0.4 d), d = slot 6
    float noise;  ///< noise factor g <= 11 ? g / 15 : (g - 11) / 10 + 0.7333, g = slot 7
    bool wrap;    ///< slot 15 truncated is not 0: left and right image edges joined
};

/// The stage-1 parameters e, a, N and wrap of slots 0, 6, 7 and 15.
EnhancerParams enhancer_params(const float* settings);

// ---------------------------------------------------------------------------
// Grid enlargement

/// Enlarges a grid to the next size of a halving pyramid with the 3 x 3 expansion kernel
/// (weights 0.5626 / 0.09375 / 0.0156, 0.375 / 0.0625 and 0.25); out of the top and bottom
/// the edge row stands in, out of the left and right the edge column, or with wrap the
/// column at the other end.
/// @param largeW, largeH  size of the large grid (floats, row-major)
/// @param smallW, smallH  ceil(largeW / 2) x ceil(largeH / 2)
/// Returns: largeH; -1 (nothing written) for sizes that do not fit that rule.
int tm1_init(int largeW, int largeH, int smallW, int smallH, int wrap, const float* small,
             float* large);

// ---------------------------------------------------------------------------
// Stage 0 and the statistics

/// The log-luminance plane of an image and its statistics words 0 to 2.
/// @param kind        0 PlanarRgbeImage (rows of 4 x planeWidth bytes), 1 interleaved
///                    native 16-bit samples, 2 interleaved 8-bit samples
/// @param spp         samples per pixel (kinds 1, 2): R, G, B at 0, (spp - 1) / 2, spp - 1
/// @param planeWidth  pixels of a PlanarRgbeImage row
/// @param rowLength   samples from one source row to the next (kinds 1, 2)
/// @param width, height  pixels to read
/// @param stride, rows   the plane's row stride and row count (at least width, height);
///                    extra columns repeat a row's last value, extra rows the last row
/// @param stats       words 0 geometric mean, 1 exp(max) / word 0, 2 exp(min)
/// @param table       exp_lut at bias -8 (kind 0)
/// @param curve       65536 (kind 1) or 256 (kind 2) linear values
/// A RGBE pixel with exponent 0 or no luminance is left out of the statistics and takes the
/// mean; an image without any such pixel gets the plane 0 and words 0 to 2 at 1 (it renders
/// black). 8/16-bit luminances are held at the curve's value of code 1.
/// Returns: height; 1 (nothing done) for a negative kind; 0 for a kind above 2; -1 (nothing
/// written) for a width or height below 10, or (kinds 1, 2) spp below 1 or a row length
/// shorter than width x spp.
int calc_tm0(int kind, int spp, int planeWidth, int unused, int rowLength, unsigned width,
             unsigned height, unsigned stride, unsigned rows, LogLumStats* stats,
             const float* table, const float* curve, const uint8_t* source, float* plane);

/// Stage 0 of the temporary-file mode (kind 0 only): the Radiance file is read into the
/// plane's memory, written to `tempPath` ("wb") and read back a row at a time; each RGBE row
/// becomes the row's log luminances over the same bytes. Statistics words 0 to 2 as calc_tm0;
/// marked pixels take the minimum (not the mean); no pixel with a luminance gives the flat
/// plane 0 with words 0 to 2 at 1, as calc_tm0.
/// Returns: height; -1 a side of 9 or less, or the temporary file cannot be opened; -3 a
/// kind other than 0; -2 a short write or read; -4 no memory for the row buffer; the Radiance
/// reader's negative code when the file is missing, broken or of another size (the plane is
/// then not usable).
int calc_tm0s(int kind, int width, int height, LogLumStats* stats, const float* table,
              const char* radiancePath, const char* tempPath, float* plane);

/// Quantile fit: moves fraction by factors 0.99 (quantile bin above 0.9 bins) or 1.01
/// (below 0.25 bins) until its bin lies between, at most 40 times. The counter is the call's.
/// Returns: the fitted fraction.
float adjust_percentile(int64_t total, int bins, const int* histogram, float fraction);

/// The statistics step of stage 1: words 3 to 6 from a 65536-bin histogram of the plane
/// between ln(word 2) and ln(word 1 x word 0): 3 the value at the fitted fraction f, 4 at
/// f / 2, 5 at (1 + f) / 2, 6 at 1 - whiteClip / 100. Leaves them as they were when the
/// histogram cannot be allocated or the range is empty. The histogram is counted in
/// `threads` bands (the words do not depend on it).
void enhancer_statistics(LogLumStats* stats, const float* plane, int width, int height,
                         float whiteClip, int threads = 1);

// ---------------------------------------------------------------------------
// Stage 1

/// Stage 1: calc_tm1new in the slider mode, calc_tm1old otherwise.
/// @param kind      stage-0 kind (negative: stage 0 skipped, the work already holds the plane)
/// @param levels    the plan's level count L (slider mode only)
/// @param dim       width, height, spp, rowIn
/// @param optim     nbProc (1 and 32 threads give the same bytes); in the temporary-file mode
///                  (kind 0, calling thread) stage 0 reads sourceFile through tempPath1 and
///                  the pyramid goes to tempPath3 instead of source
/// @param source    the input image; receives the log-luminance pyramid (A floats)
/// @param work      the stage region: at least F bytes; receives the right-hand side
/// Progress: 0.06, 0.18, 0.30 and (first form) 0.36.
/// Returns: the width on success; stage 0's negative result; in the temporary-file mode -1
/// (another kind, a file that cannot be opened or positioned) and -2 (a short transfer); -4 when a
/// row buffer or the scratch grid cannot be allocated.
int calc_tm1(int kind, float* settings, int levels, LogLumStats* stats, const float* table,
             const float* curve, DimParams dim, OptimParams optim, ProgressCallback callback,
             uint8_t* source, float* work);

/// First form ("Light"): five levels, Phi the product of all, level-0 divergence with
/// values beyond +-100 (or NaN) set to 0.
int calc_tm1old(int kind, float* settings, LogLumStats* stats, const float* table,
                const float* curve, ProgressCallback callback, DimParams dim, OptimParams optim,
                uint8_t* source, float* work);

/// Multi-level form ("Slider"): L + 3 halvings; for each target level M = 0 .. max(L - 2, 0)
/// the product of levels M .. M + 5 (M + 4 when slot 18 > 0) and M's divergence, not cut.
int calc_tm1new(int kind, float* settings, int levels, LogLumStats* stats, const float* table,
                const float* curve, DimParams dim, OptimParams optim, ProgressCallback callback,
                uint8_t* source, float* work);

/// Attenuates `rows` rows of width magnitudes from start on the calling thread: m becomes
/// ((m + noise) / alpha)^exponent (the power in double) when m > 1e-5, else 0.
/// Returns: rows (0 for rows <= 0).
int tm1b(int width, int rows, int64_t start, float* pyramid, float alpha, float exponent,
         float noise);

/// One attenuation band: rows index x (height / count) on, the last band the rest.
struct Tm1bRecord {
    int width;
    int height;
    int64_t offset;  ///< the level's first value in the pyramid
    float* pyramid;
    float alpha;
    float exponent;  ///< -e
    float noise;
    int index;
    int count;
    int result;  ///< rows done
};

/// The band body: tm1b on the record's band; stores the row count in result.
void tm1b_threaded(Tm1bRecord* record);

// ---------------------------------------------------------------------------
// Stage-1 kernels, shared with stage 2 and open to tests

/// Size of the next pyramid level: ceil halves when both sides are at least minSide, else
/// the same size.
void enhancer_halve(int minSide, int* w, int* h);

/// One pyramid reduction: out (ceil(w/2) x ceil(h/2)) from in (w x h), output (X, Y) centred
/// on input (2X, 2Y). Inside 1/4, 1/8, 1/16 weights; edge rows and columns with the decimal
/// weights 0.33333 / 0.166667 / 0.0833333333, or with wrap the other end of the row; a last
/// row on an odd height mirrors the first row's rule.
void tm1_reduce(int w, int h, bool wrap, const float* in, float* out, int threads);

/// Gradient magnitudes of a level in place: each value becomes sqrt(gx^2 + gy^2) x scale,
/// components beyond +-100 counting as 0. `threads` bands (output independent of it).
/// Returns: the single-precision sum of the magnitudes in raster order; NaN for -4 (no
/// memory for the row copies; the level is then untouched).
float tm1_magnitudes(int w, int h, bool wrap, double scale, int threads, float* level);

/// Attenuates a level (tm1b) in bands on threads when threads >= 2 and the level has at
/// least 1201 pixels; a band whose thread cannot start runs on the caller.
void tm1_attenuate(int w, int h, float alpha, float exponent, float noise, int threads,
                   float* level);

/// Bilinear 2x enlargement of the coarse grid (ceil(w/2) x ceil(h/2)) onto a w x h grid:
/// out[i] = fine[i] x value when fine is given (the factor products), else value (a
/// solution). Rows go in order, so out may end where the coarse grid ends (the coarse
/// values still to be read are never overtaken).
void enhancer_enlarge(int w, int h, bool wrap, const float* coarse, const float* fine, float* out,
                      int threads);

/// Divergence of phi x forward gradients of lum (no wrap), written over phi; with cut,
/// values beyond +-100 and NaN become 0.
/// Returns: 0; -4 when the row copies cannot be allocated (phi untouched).
int tm1_divergence(int w, int h, const float* lum, float* phi, bool cut, int threads);

/// Pixels a band thread gets at least: a thread costs tens of microseconds to start, and on
/// a loaded machine every band waits for the slowest, so small levels take fewer bands and
/// the step-2 preview (half a megapixel) stays on its caller's thread.
inline constexpr int64_t kEnhancerMinBandPixels = 262144;

/// Threads for a pass over a level of `pixels` values (at most one per kEnhancerMinBandPixels).
inline int enhancer_band_threads(int threads, int64_t pixels) {
    const int64_t most = pixels / kEnhancerMinBandPixels;
    return most < 2 ? 1 : int(std::min<int64_t>(threads, most));
}

// ---------------------------------------------------------------------------
// Stage 2: the Poisson solvers
//
// Both solvers integrate stage 1's field f back into a log-luminance u with L(u) = f, L being
// the 5-point operator: the sum of a pixel's neighbours minus their number times the pixel.
// Neighbours are left, right, up and down; with wrap (the 360-degree panorama setting) the
// left and right edges are joined and every top-row pixel also takes the pixel at column w/2
// of row 0 (that pixel counts itself once); the bottom row never gets an extra neighbour.

/// Progress of the running stage 2, per thread: the fraction reported first and the step.
/// Each is written and read only on the thread that runs the stage, so a preview and the
/// preset thumbnails solving at once do not share them.
extern thread_local float _progressInit;
extern thread_local float _progressIncrement;

/// Neighbour sum (summed left, right, up, down in T) and neighbour count of pixel (x, y) of
/// a w x h grid (w, h >= 2).
template <typename T>
inline T enhancer_neighbours(const float* g, int w, int h, int x, int y, bool wrap, int* k) {
    const size_t row = size_t(y) * size_t(w);
    T s = 0;
    int n = 0;
    if (x > 0) {
        s += T(g[row + x - 1]);
        ++n;
    } else if (wrap) {
        s += T(g[row + w - 1]);
        ++n;
    }
    if (x < w - 1) {
        s += T(g[row + x + 1]);
        ++n;
    } else if (wrap) {
        s += T(g[row]);
        ++n;
    }
    if (y > 0) {
        s += T(g[row - w + x]);
        ++n;
    } else if (wrap) {
        s += T(g[w / 2]);
        ++n;
    }
    if (y < h - 1) {
        s += T(g[row + w + x]);
        ++n;
    }
    *k = n;
    return s;
}

/// Floats a dot product or scaled sum hands out as one block: the blocks' sums are added in
/// block order, so the result does not depend on how many threads share them.
inline constexpr int64_t kEnhancerDotBlock = 4096;

/// out = L(in) for a w x h grid (w, h >= 2): rows 0 and h - 1 here, the others by tm20mi.
void tm20m(int threads, int w, int h, int wrap, const float* in, float* out);

/// Rows 1 .. h - 2 of out = L(in) in `threads` row bands (band i from i x (h / n), band 0
/// from row 1, the last band to row h - 2); a band whose thread cannot start runs here.
void tm20mi(int threads, int w, int h, int wrap, const float* in, float* out);

/// Rows 1 .. rows - 2 of L for the grid at `offset` in in and out.
void tm20mi_orig(int w, int rows, int wrap, int64_t offset, const float* in, float* out);

/// grid = L(grid) in place (the level's vectors are in files), keeping a three-row copy:
/// the same values as tm20m. Returns: h (0 for an empty grid); -4 no memory for the copy.
long tm20m_streaming(int w, int h, int wrap, float* grid);

/// Seeks the stream to byte 4 x position and writes (reads) count floats as 4 items of count
/// bytes. Returns: 4; -20 a failed seek; write_strip -22 with "could not write to temporary
/// file in tm20 - - returned %d instead of 4 " when fewer than 4 items went; read_strip -21
/// with "can not read temporary file - returned %d instead of 4 in tm20" for another count.
int write_strip(FILE* stream, int64_t position, int64_t count, const float* source);
int read_strip(FILE* stream, int64_t position, int64_t count, float* destination);

/// out[i] = p[i] x scalar + a[i] in fixed blocks over threads; out may be a or p.
void tm20a(int threads, int64_t length, const float* a, const float* p, float* out, float scalar);
void tm20a_orig(int64_t length, const float* a, const float* p, float* out, float scalar);

/// Single-precision dot product: each block of kEnhancerDotBlock floats summed with eight
/// running partial sums ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)) and then its
/// remaining elements one by one; the block sums added in order from 0. The same float for
/// every thread count.
void tm20d(int threads, int64_t length, const float* a, const float* p, float* result);
float tm20d_orig(int64_t length, const float* a, const float* p);

/// q = L(p) and *pq = p.q in one pass: the same floats as tm20m then tm20d.
void tm20md(int threads, int w, int h, int wrap, const float* p, float* q, float* pq);

/// x = p x alpha + x, r = q x (-alpha) + r and *rr = r.r in one pass: the same floats as
/// tm20a twice and tm20d.
void tm20ad(int threads, int64_t length, float* x, const float* p, float* r, const float* q,
            float alpha, float* rr);

/// Conjugate gradients for L(x) = b from the given x; in memory b is destroyed.
/// @param limit      iteration limit N
/// @param fileMode   0 in memory; 1 and 2 keep the vectors in files: x at path3, the direction
///                   at path4, the residual at path5, the product at path6 (all "wb+"), b
///                   read from path2 ("rb") at float `offset`; b is not read. The x array is
///                   the work memory then: it must hold max(w h, 2 ceil(w h / s)) floats, s =
///                   2 strips in mode 1 and 1 in mode 2. Same floats and count as in memory.
/// @param tolerance  stop when r.r falls below tolerance x the first r.r
/// @param callback   progress 0.45, then 0.45 + (k + 1) x 0.35 / floor(0.3 N) for k < floor(0.3 N)
/// @param offset     the level's place in the pyramid file (file modes)
/// Returns: the iterations done (0 when b - L(x) is 0 or N < 1; the count at which p.q is 0
/// or not a number), -4 when r or q (in memory) or the operator's three-row copy (files)
/// cannot be allocated; in the file modes -20 a file that cannot be opened (with its line
/// and path) or a failed seek, -21 a read of other than 4 items, -22 a write of fewer (with
/// their lines). The five files are closed on every path and left for the caller.
int tm20(int w, int h, int limit, int wrap, int threads, int fileMode, float tolerance,
         ProgressCallback callback, const char* path2, const char* path3, const char* path4,
         const char* path5, const char* path6, int64_t offset, float* b, float* x);

/// Iteration limit of slot 17: trunc(50 x 3^(v x 0.1)), held to 0 .. 1500 (a non-finite slot
/// counts as 0).
int enhancer_cg_limit(const float* settings);

/// Tolerance of slot 18: 0.0003, 0.0001, 0.00001, 0.000001, 0.0000001 for -2 .. 2, else 0.000001.
float enhancer_cg_tolerance(const float* settings);

/// Tolerance factor of a level other than the coarsest: 1, or 20 ln(floor((w + h) / 2) x
/// 0.001) in single precision from w + h = 3202 on.
float enhancer_cg_level_factor(int w, int h);

/// Coarse-to-fine conjugate-gradient solve of the right-hand-side pyramid in data (n levels,
/// each ceil-halved while both sides are at least 4); on success data's first w x h floats
/// hold exp(u). n <= 0: those floats become exp of what they held.
/// In the temporary-file mode the w x h floats of exp(u) are also written to
/// optim.tempPath2 ("wb") for the final stage. With n > 2 the mode solves levels 0 and 1
/// through files (tm20 file mode 1 for tempFileMode 1, else 2; paths 2 to 6): the pyramid is
/// first written to tempPath2, and data is the solution's memory and the strip buffers, so
/// it must hold max(pyramid length, 2 w h) floats. Same floats as in memory.
/// Returns: 1; -4 when memory runs out; -1 in the temporary-file mode when tempPath2 cannot
/// be opened ("can not open temporary file <path>"); -2 a short write there ("could not
/// write to temporary file tempPath1"); a negative result of tm20.
/// @param stats  null, or receives each level's iteration count and time (n at most
///               kEnhancerMaxLevels + 1 for them to be recorded)
int calc_tm2new2(int n, const float* settings, ProgressCallback callback, float* data,
                 DimParams dim, OptimParams optim, EnhancerSolveStats* stats = nullptr);

/// Levels of the relaxation pyramid, shared by the entry (the coarse size and the pyramid
/// length it plans) and calc_tm2old, so that the descent and the ascent meet. With e = 2^L:
/// when e divides w and h, levels halve while both sides are at least 10, at most L times;
/// otherwise level 1 is (e floor(w/e) / 2) x (e floor(h/e) / 2) and further levels halve
/// while both sides exceed 3, L levels at most.
struct EnhancerRelaxLevels {
    int count = 0;  ///< coarser levels reached (0 .. L)
    bool divisible = false;
    int64_t length = 0;  ///< floats of the whole pyramid, level 0 included
    int width[kEnhancerMaxLevels + 1] = {};
    int height[kEnhancerMaxLevels + 1] = {};
    int64_t offset[kEnhancerMaxLevels + 1] = {};
};

/// Returns: 0; -2 for L outside 1 .. kEnhancerMaxLevels, a side below 2, or a level that
/// would be smaller than 2 x 2.
int enhancer_relax_levels(int w, int h, int L, EnhancerRelaxLevels* levels);

/// Taps of one axis of the relaxation's area restriction from level 0 when 2^L does not
/// divide the size (and of the prolongation back onto it).
struct EnhancerAreaTaps {
    int first;        ///< x0 = floor(X t), t = n / m in single; at most n - 3 for a side
                      ///< that 2^L does not divide
    int count;        ///< 2 on a side that 2^L divides, else 3
    float weight[3];  ///< a0 / t, 1 / t, then a2 / t (or 1 - w0 - 1 / t under 0.9)
};

/// The taps of coarse index X along a side of n fine and m coarse pixels.
void enhancer_area_taps(int X, int n, int m, bool divisible, EnhancerAreaTaps* taps);

/// Red-black Gauss-Seidel relaxation of the level at `offset` on the calling thread: each
/// iteration a red pass ((x + y) even) and a black pass, row by row, reporting
/// _progressInit + pass x _progressIncrement after each pass when callback is given.
/// With the temporary-file flag the right-hand side rows are read from `stream` (a FILE*) at
/// the level's float positions instead of from f.
/// Returns: 1; -4 when the row buffer cannot be allocated; in the file form -1 a failed seek,
/// -2 a short read.
int blur1(int w, int h, int iterations, int wrap, ProgressCallback callback, int64_t offset,
          float s, float* u, int tempFile, void* stream, const float* f);

/// blur1 with each pass's interior rows in row bands (blur2i); same bytes as blur1.
int blur2(int threads, int w, int h, int iterations, int wrap, ProgressCallback callback, float s,
          int64_t offset, float* u, const float* f);

/// One pass of one colour (0 red, 1 black) over rows 1 .. h - 2: on the caller when threads
/// < 2 or h / threads < 80, else band i from i x (h / n) (band 0 from row 1, the last to
/// h - 2); a band whose thread cannot start runs here after the others.
void blur2i(int threads, int parity, int w, int h, int wrap, int64_t offset, float s, float* u,
            const float* f);

/// The pass over rows first .. end - 1 of the level.
void blur2i_orig(int w, int h, int first, int end, int parity, int wrap, int64_t offset, float s,
                 float* u, const float* f);

/// 1 for iterations <= 0; else blur1 (threads < 2 or w x h <= 1200) or blur2.
int blur0(int threads, int w, int h, int iterations, int wrap, ProgressCallback callback, float s,
          int64_t offset, float* u, int tempFile, void* stream, const float* f);

/// Multigrid solve of stage 2 in the "Light" mode: `cycles` V-cycles (4; 1 in run modes 1
/// and 100) of 3 relaxation iterations down and 2 up, the residual f - L(u)/s restricted by
/// 2 x 2 averages (area taps from level 0 when 2^L does not divide the size) and the
/// correction prolonged piecewise constant; exp(u) over the level-0 right-hand side.
/// @param coarseW, coarseH, length  the caller's plan (enhancer_relax_levels); a length
///                  shorter than the pyramid needs is refused
/// @param rhsOffset bytes from data to f in run modes 1 and 100 (u then lives in data)
/// In the temporary-file mode the right-hand-side pyramid lives in `stream` (a FILE* holding
/// f at float 0), u in data (cleared, unless run mode 1 or 100), everything on the calling
/// thread with one row of work memory: a level's residual rows go to the third temporary
/// path ("wb", read back "rb") while its u is parked in the fourth ("wb+", read back "rb");
/// in the ascent the level's u waits in the third path ("wb+") and is added back row by
/// row; exp(u) goes over data's first w x h floats and to the start of the stream.
/// Returns: h (1 when h is 1); -2 for a level plan that cannot be built (nothing written);
/// -4 when memory runs out; in the temporary-file mode -1 no stream or a failed seek, -2 a
/// short read or write, or blur1's negative result.
int calc_tm2old(int coarseW, int coarseH, int64_t length, int64_t rhsOffset, int L,
                const float* settings, DimParams dim, OptimParams optim, void* stream,
                ProgressCallback callback, float* data);

// ---------------------------------------------------------------------------
// Final stage

/// The half-step cubic c(x) = a3 x^3 + a2 x^2 + a1 x + a0 with value y0 and slope 0 at x0,
/// value ym at m and slope 0 at 2m - x0 (all four 0 when the system is singular).
void coeffPoly3(float* a3, float* a2, float* a1, float* a0, float x0, float y0, float m, float ym);

/// A smooth step from y0 at x0 to y1 at x1 made of two half-step cubics meeting at the
/// midpoint (x1 may lie below x0); before x0 it holds y0, beyond x1 y1.
struct EnhancerSmoothStep {
    float x0, x1, y0, y1;
    float lo[4];  ///< a0..a3 of the cubic from (x0, y0)
    float hi[4];  ///< a0..a3 of the cubic from (x1, y1), also at the midpoint
};
EnhancerSmoothStep enhancer_smooth_step(float x0, float y0, float x1, float y1);
float enhancer_smooth_value(const EnhancerSmoothStep& s, float x);

/// Places the w x h stage-2 values between the black and white points of their 65536-bin
/// histogram (slots 4 and 3): v becomes max((v - L0) / (L1 - L0), 0). Values above 5 count
/// as 5, values that are not finite as 0.
/// Returns: height; 0 for an empty image; -4 no memory for the histogram; -5 when black is
/// not below white (values then held at 5 and non-finite ones at 0, otherwise untouched);
/// -2 when a thread cannot start. The passes run in nThreads row bands; the result does not
/// depend on the thread count.
int tm30(const float* settings, float* values, DimParams dim, int nThreads = 1);

/// Maps the rows of dim (height = rows of this call, pointers at their first row) into
/// interleaved output samples: columns [c0, c1) of slots 56 and 57 only.
/// @param kind    0 PlanarRgbeImage, 1 16-bit, 2 8-bit (through curve), 10 float samples
/// @param map     AdjustmentMap rows (weight, block; 2 bytes a pixel) or null
/// @param stats   words 0 to 6 of stage 0 and the statistics step
/// @param built, curveOn, shapes, curves  the colour tables of calc_tm3 (block 0 the main)
/// @param values  the normalised stage-2 values, w a row
/// Progress from 0.8 in steps of 0.02 every round(rows / 10) rows when callback is given.
/// In the temporary-file mode (kind 0, the whole image, calling thread) the source rows are
/// read from the file at optim.tempPath1 and `source` and `values` are not read: the values
/// are inside `out`, 2 x h x (output row length - 2w) bytes from its start, and are
/// normalised there with tm30 unless slot 19 is 1.
/// Returns: the rows; -1 for row lengths below w x spp; -3 for another kind or output depth
/// (nothing written); in the temporary-file mode also -1 (another kind, a row length below
/// 2w, or the file cannot be opened), -4 (no row buffer), tm30's negative result, and -312
/// with "tm3 could not read from input file at %zu  - returned  %d  instead of 4" for a
/// short row read.
int tm31(int kind, const float* settings, const uint8_t* map, const LogLumStats* stats,
         const float* table, const float* curve, DimParams dim, OptimParams optim,
         ProgressCallback callback, const int* built, const int* curveOn, const float* shapes,
         const float* curves, const uint8_t* source, const float* values, void* out);

/// What every band of calc_tm3 reads.
struct Tm3Band {
    int kind;
    const float* settings;
    const uint8_t* map;
    const LogLumStats* stats;
    const float* table;
    const float* curve;
    DimParams dim;  ///< the whole image
    OptimParams optim;
    ProgressCallback callback;  ///< band 0 only
    const int* built;
    const int* curveOn;
    const float* shapes;
    const float* curves;
    const uint8_t* source;
    const float* values;
    void* out;
};

/// One band: tm31 on its rows (word 8 of the band's DimParams cleared).
int tm3_threaded(const Tm3Band& a, const RowBand& band);

/// The final stage: colour tables, tm30 unless slot 19 is 1 (then the values are taken as
/// normalised), a copy of the normalised values into keepBuffer when keep is set, tm31 in
/// the nbProc row bands, and the planar rearrangement for layout code 3.
/// Returns: the last band's rows; -4 no memory (tables, histogram, planar scratch) or a
/// colour table that cannot be built; -5 no black and white points; -2 a band thread that
/// cannot start (the others joined); -3 a kind other than 0, 1, 2, 10 or output bits other
/// than 8 and 16; -1 row lengths below w x spp or an empty image. In the temporary-file
/// mode the tables are built and tm31 maps the whole image (its results).
/// Nothing is written for -1, -3, -4 and -5.
int calc_tm3(int kind, const float* settings, const uint8_t* map, const LogLumStats* stats,
             const float* table, const float* curve, DimParams dim, OptimParams optim,
             ProgressCallback callback, int keep, float* keepBuffer, const uint8_t* source,
             float* values, void* out);

// ---------------------------------------------------------------------------
// Entry

struct EnhancerReduction;

/// lv_tm_enhancer in the temporary-file mode, after its checks, plan and (large-image path)
/// reduced solve (kind 0 from optim.sourceFile, the six temporary paths the caller's): stages
/// 0 and 1 at byte 0 of work, the "Light" mode's right-hand side parked in tempPath2 and, on
/// the large-image path, the enlarged reduced solution at byte 0 as the relaxation's start;
/// exp(u) read back from tempPath2 to byte 2 x h x (row length - 2w), the final stage in place.
/// Cache mode 2 leaves the normalised values (the kept core) in tempPath2 and cache mode 1
/// renders from them; `earlier` (cache mode 1 with a column range) is the earlier output,
/// whose columns outside the range the render keeps.
/// @param reduction  the reduction list when `reduced` holds the reduced solution, else null
/// @param reduced    the reduced solution (released once laid out)
/// Every stream it opens is closed on every path; the files stay for the caller to remove.
/// Returns: the final stage's result; a stage's negative result; -150, -151 tempPath2 cannot
/// be opened or written (the right-hand side or the kept core); -201, -202 exp(u) cannot be
/// read back; -305 no memory for the kept core.
int enhancer_temp_file_run(float* settings, const uint8_t* map, LogLumStats* stats,
                           const float* table, const float* curve, DimParams dim, OptimParams optim,
                           ProgressCallback callback, int levels, uint8_t* work,
                           const EnhancerReduction* reduction, WorkBuffer<uint8_t>* reduced,
                           const uint8_t* earlier);

/// The reduction list of the large-image path: (w, h) and k + f + 1 - 1 halvings (rounded
/// up), k counted while the long side (w, or 3/4 of h for a portrait image) stays above
/// 1024 (at most trunc(log2((w + h) / 2)) times), f = 1 in the "Light" mode.
struct EnhancerReduction {
    int halvings = 0;  ///< k
    int extra = 0;     ///< f
    int count = 0;     ///< k + f + 1 sizes
    int width[40] = {};
    int height[40] = {};
    int64_t offset[40] = {};  ///< floats from the list's start, each size after the previous
    int64_t length = 0;       ///< T: floats of all sizes
};

/// Returns: the size count; -1 for a list that would be longer than 40 sizes.
int enhancer_reduction(int w, int h, const float* settings, EnhancerReduction* out);

/// The stage-2 level count of the large-image path: min(k + 2f + 1, L).
int enhancer_start_levels(const EnhancerReduction& reduction, int L);

/// The relaxation's starting solution of the large-image path: the reduced solution (the
/// list's last size, at the start of `reduced`, which is released once copied) put in its
/// slot of the list laid out from `grid`, enlarged slot by slot up to the full size with
/// tm1_init, then the natural logarithm of the first w x h values. `grid` holds
/// reduction.length floats. Returns 0, or -1 without a reduced solution or when an
/// enlargement fails.
int enhancer_start_solution(const EnhancerReduction& reduction, WorkBuffer<uint8_t>* reduced,
                            int wrap, float* grid);
