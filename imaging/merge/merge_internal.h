// Helpers shared inside lv_merge.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "imaging/core/core.h"
#include "imaging/merge/merge.h"

// ===========================================================================
// Source noise reduction: per-pixel maths
//
// The per-pixel formulas are templates over the sample type V: float for one
// pixel, V8f or V16f for eight or sixteen neighbouring pixels of a row. All run the same
// operations in the same order, so the vector path gives the scalar path's bits
// (the kernels are built without fused multiply-add).

// The vector helpers are always inlined, so the calling convention of 32-byte
// vectors on targets without AVX never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

using V8f = float __attribute__((vector_size(32)));
using V8i = int32_t __attribute__((vector_size(32)));
using V16f = float __attribute__((vector_size(64)));
using V16i = int32_t __attribute__((vector_size(64)));

template <typename V>
constexpr int kLanes = 1;
template <>
inline constexpr int kLanes<V8f> = 8;
template <>
inline constexpr int kLanes<V16f> = 16;

template <typename V>
[[gnu::always_inline]] inline V nr_load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename V>
[[gnu::always_inline]] inline void nr_store(float* p, V v) {
    std::memcpy(p, &v, sizeof v);
}
template <typename V>
[[gnu::always_inline]] inline V nr_splat(float x) {
    return V{} + x;
}

[[gnu::always_inline]] inline float nr_abs(float x) {
    return std::fabs(x);
}
/// |x| of every lane: the sign bit cleared, as fabs does.
template <typename V>
[[gnu::always_inline]] inline V nr_abs(V x) {
    using Bits = decltype(x < x);
    Bits bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7fffffff;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}
/// c ? a : b per lane; c is a bool for float, a lane mask for vectors.
template <typename V>
[[gnu::always_inline]] inline V nr_select(decltype(V{} < V{}) c, V a, V b) {
    return c ? a : b;
}
template <typename V>
[[gnu::always_inline]] inline V nr_max(V a, V b) {
    return nr_select(a > b, a, b);
}
template <typename V>
[[gnu::always_inline]] inline V nr_min(V a, V b) {
    return nr_select(a < b, a, b);
}

/// 1 / 0.587: G from Y, R and B.
constexpr float kInvLumG = 1.7035775f;

/// One pixel to Y = 0.299 R + 0.587 G + 0.114 B, Cb = B - Y and Cr = R - Y.
template <typename V>
[[gnu::always_inline]] inline void RGBtoYCbCr(V r, V g, V b, V& y, V& cb, V& cr) {
    y = 0.299f * r + 0.587f * g + 0.114f * b;
    cb = b - y;
    cr = r - y;
}

/// Back from Y, Cb and Cr to R, G, B.
template <typename V>
[[gnu::always_inline]] inline void YCbCrToRGB(V y, V cb, V cr, V& r, V& g, V& b) {
    r = y + cr;
    b = y + cb;
    g = (y - 0.299f * r - 0.114f * b) * kInvLumG;
}

/// Sum of the absolute RGB differences of two pixels.
template <typename V>
[[gnu::always_inline]] inline V getDistance(V dr, V dg, V db) {
    return nr_abs(dr) + nr_abs(dg) + nr_abs(db);
}

/// The brightness factor K = 1 - min(s / 765, 1) x reduce of a pixel whose RGB sum
/// is s, applied to two values (the noise bound and the skip bound of the filter).
template <typename V>
[[gnu::always_inline]] inline V noiseTransferFunction(V rgbSum, float reduce, V& v1, V& v2) {
    const V s = nr_max(rgbSum, nr_splat<V>(0.0f));
    const V k = 1.0f - nr_min(s / 765.0f, nr_splat<V>(1.0f)) * reduce;
    v1 = v1 * k;
    v2 = v2 * k;
    return k;
}

/// Running sums of the similarity filter for one pixel.
template <typename V>
struct NRSums {
    V w{}, r{}, g{}, b{};
};

/// One neighbour of the similarity filter: distance 2|dY| + 0.5|dCb| + 0.5|dCr|;
/// beyond `bound` it adds nothing, up to the full-weight bound q it adds the base
/// weight b, in between b falling linearly with slope F.
template <typename V>
[[gnu::always_inline]] inline void rq_NRgetSimilarity(V dY, V dCb, V dCr, V bound, V q, V F,
                                                      float b, V nr, V ng, V nb, NRSums<V>& s) {
    const V d = 2.0f * nr_abs(dY) + 0.5f * nr_abs(dCb) + 0.5f * nr_abs(dCr);
    V wt = nr_select(d > q, b * (1.0f + (q - d) * F), nr_splat<V>(b));
    wt = nr_select(d > bound, nr_splat<V>(0.0f), wt);
    s.w += wt;
    s.r += wt * nr;
    s.g += wt * ng;
    s.b += wt * nb;
}

/// One neighbour's weight in the sharpening: rising with the RGB distance d up to
/// the threshold U (b at U), then falling to 0 at 1.25 U. rU = 1 / U.
template <typename V>
[[gnu::always_inline]] inline V sharpSimilarityFromSimPixel(V d, V U, V rU, float b) {
    const V rising = b * (d * rU);
    const V falling = b * (1.0f + 4.0f * (U - d) * rU);
    return nr_select(d <= U, rising, nr_select(d < 1.25f * U, falling, nr_splat<V>(0.0f)));
}

/// Similarity of two guide pixels at RGB distance d in the upsampling: 1 up to
/// `threshold`, 0 beyond threshold + rolloff, linear in between.
template <typename V>
[[gnu::always_inline]] inline V reconDistanceSimilarity(V d, float threshold, float rolloff) {
    const V ramp = 1.0f - (d - threshold) / rolloff;
    return nr_select(d <= threshold, nr_splat<V>(1.0f),
                     nr_select(d > threshold + rolloff, nr_splat<V>(0.0f), ramp));
}

// ===========================================================================
// Source noise reduction: planes, levels and tiles

/// A planar RGB image of floats: three planes of w x h, rows without padding.
/// Functions write through the pointers of the planes they are given as output.
struct NRPlanes {
    float* c[3];
    int w;
    int h;
};

/// Planes laid one after the other from `base`.
inline NRPlanes nr_planes(float* base, int w, int h) {
    const size_t plane = size_t(w) * size_t(h);
    return NRPlanes{{base, base + plane, base + 2 * plane}, w, h};
}

/// A rectangle of a level: columns left to right and rows top to bottom, right
/// and bottom excluded.
struct NRRect {
    int left, right, top, bottom;
};

/// One pyramid level as the filter sees it: the level A, its luminance and chroma
/// planes E, the filtered copy Q and the per-pixel blend factor, brightness factor
/// and threshold in B (same size each).
struct NRLevelJob {
    NRPlanes A, E, Q, B;
    int level;  ///< 0 to 3
    const NRTuning* t;
};

/// Y, Cb, Cr of A into E for rows and columns 2 to size - 3, the two outer rows
/// and columns copied from the nearest computed pixel.
void nr_luminance_planes(const NRPlanes& A, const NRPlanes& E);

/// The similarity filter over rectangle r: reads A and E, writes Q and B.
void noiseReduce_orig(const NRLevelJob& job, NRRect r);

/// The sharpening over rectangle r: reads Q and B, writes A.
void sharpen_orig(const NRLevelJob& job, NRRect r);

/// noiseReduce_orig and sharpen_orig with rows of a given vector width: 8, or 16
/// where nr_widest_lanes() says the processor has it (the _orig functions use it).
int nr_widest_lanes();
void noiseReduce_rows(const NRLevelJob& job, NRRect r, int lanes);
void sharpen_rows(const NRLevelJob& job, NRRect r, int lanes);

/// The filter and the sharpening of one pixel on the one-pixel path: the oracle of
/// the vector rows.
void noiseReduce_pixel(const NRLevelJob& job, int x, int y);
void sharpen_pixel(const NRLevelJob& job, int x, int y);

/// Band bodies of noiseReduce_set on two or more threads: rows of r split by the
/// row-band runner.
int nr_threaded(const NRLevelJob& job, NRRect r, const RowBand& band);
int sharpen_threaded(const NRLevelJob& job, NRRect r, const RowBand& band);

/// Filters and sharpens rectangle r of one level (E and Q are scratch).
/// nThreads below 2 runs on the caller. Returns: 0, or kErrThreadStart.
int noiseReduce_set(const NRLevelJob& job, NRRect r, int nThreads);

/// The next level: the pixels of even row and even column of `fine`.
void similarityLift(const NRPlanes& fine, const NRPlanes& coarse);

/// Guided upsampling of `coarse` to the size of `guide` into `out`; the first and
/// last row and column are copied from the nearest interpolated pixel. rows: scratch
/// of 6 x guide.w floats.
void similarityReconstruct(const NRPlanes& coarse, const NRPlanes& guide, const NRPlanes& out,
                           const NRTuning& t, float* rows);

/// diff = up - level, and level = up - diff, for every pixel.
void differencePass(const NRPlanes& up, const NRPlanes& level, const NRPlanes& diff);
void unDifferencePass(const NRPlanes& up, const NRPlanes& diff, const NRPlanes& level);

/// Edge measure at (x, y), 1 <= x < w - 1, 1 <= y < h - 1: for one direction (dx,
/// dy) of the 8-ring, the RGB distance of the two opposing ring pixels minus
/// (150 + bias) / 150 times the distances from each of them to its two ring
/// neighbours; positive values count.
float edgeSmoothCompareOpposingPoints(const NRPlanes& img, int x, int y, int dx, int dy,
                                      float bias);
/// The sum of edgeSmoothCompareOpposingPoints over both diagonals, the vertical and
/// the horizontal.
float edgeSmoothInverseSimSum(const NRPlanes& img, int x, int y, float bias);

/// Pyramid length w_0 h_0 + ... + w_k h_k over `halvings` halvings (k = halvings),
/// w_(i+1) = (w_i + 1) / 2.
int64_t len_pyram(int w, int h, int halvings);

/// Tile geometry of a photo for denoise2.
struct DenoiseTileInfo {
    int tw, th;  ///< tile step (output size of all but the last column and row)
    int nx, ny;  ///< tile columns and rows
    int lw, lh;  ///< largest tile image
    int64_t P;   ///< four-level pyramid length of lw x lh
    int pad;     ///< zero pixels beyond the photo's edge
    int margin;  ///< context beyond a tile's output rectangle
};

/// One tile's extent along an axis (columns, or rows): the source range [x0, x1),
/// the zero pads before and after it, where the output range starts inside the
/// tile image and its length. The tile image is image() long.
struct DenoiseTileSpan {
    int x0, x1;
    int padL, padR;
    int left;
    int size;
    int image() const { return x1 - x0 + padL + padR; }
};

/// Tile i of count along an axis of `size` pixels with step t.
DenoiseTileSpan denoise_tile_span(int i, int count, int t, int size, int pad, int margin);

/// Tile geometry for tile size T and n threads (pad 8, margin 32 in denoise2).
/// Returns: 0; -2 for w or h below 1, T below 2 x margin or n below 1.
int getDenoiseTileInfo(int w, int h, int T, int n, int pad, int margin, DenoiseTileInfo* info);

/// The pyramid filter of one tile. A and B hold the image and difference
/// pyramids (level 0 of A is the tile image), Q and E two scratch planes of the
/// tile's size; the result is level 0 of A inside `out`.
void denoise_tile(float* A, float* B, float* Q, float* E, int w, int h, NRRect out,
                  const NRTuning& t);

/// Argument record of the tile pass (DivideWork over tile numbers).
struct Denoise2TileArgs {
    WorkRange range;
    uint8_t* work;
    int64_t sliceBytes;
    int64_t P;
    int lw, lh, nx, ny, tw, th;
    int rowSamples, spp, bps;
    const void* src;
    void* out;
    int w, h;
    int margin, pad;
    float scale16;
    NRTuning tuning;
};

/// Tiles first to end (excluded) in work slice `slice`.
void denoise2_tile(const Denoise2TileArgs& a, int slice, int first, int end);
void denoise2_tile_threaded(void* arg);

/// Argument record of the chroma pass (DivideWork over padded rows pad to h + pad).
struct Denoise2ChromaArgs {
    WorkRange range;
    int pad;
    float chromaMix;
    int pw, ph;
    int rowSamples, bps;
    int offG, offB, stride;
    const void* src;
    void* out;
    float lowThreshold, highThreshold, slope, intercept, below, above;
    float lumaMix;
    int spp;
};

/// Mixes the filtered (out) and unfiltered (src) luminance and colour differences
/// of padded rows first to end.
void denoise2_chroma_tile(const Denoise2ChromaArgs& a, int first, int end);
void denoise2_chroma_tile_threaded(void* arg);

// ===========================================================================
// Source noise reduction: noise estimate

/// Rewrites p from a noise estimate m (mean absolute neighbour difference): r =
/// max(35 m - 15, 15), scaled by 2^(2 (p[0] - 1)) when p[0] lies in 0.5..1.5.
/// Returns: the integer part of r.
int nr_apply_estimate(float m, NRParams* p);

/// A value and its index, sorted by value with the index breaking ties, so that
/// the platform's quicksort keeps equal values in position order.
struct IntIndex {
    int value;
    int index;
};
struct FloatIndex {
    float value;
    int index;
};

/// qsort comparisons of IntIndex and FloatIndex: ascending.
int int_cmp(const void* a, const void* b);
int float_cmp(const void* a, const void* b);

/// Writes into order the indexes that sort values ascending (ties in index order),
/// using pairs as scratch (count entries). Returns: count, or 0 when it is 0 or less.
int iclassement2(const int* values, int count, int* order, IntIndex* pairs);
int fClassementCroissant2(const float* values, int count, int* order, FloatIndex* pairs);

// ===========================================================================
// HDR merge: the thread count is a parameter here so that tests can compare
// 1 and 8 threads; the public functions take it from the machine.

/// lv_hdr_merge on nThreads threads (clamped to 1..kMaxThreads).
int hdr_merge_with_threads(int nThreads, ProgressCallback fn, int mode, int count, int width,
                           int height, int spp, float evStep, int bits, int useGivenGamma,
                           float* curve, float* ev, const void* photos, MergeStats* stats,
                           uint8_t* out);

/// The merge's luma cut-offs: the least exposed photo 64000, the most exposed 60160, the
/// others between them by the log2 of their exposure (all 64000 when every exposure is the
/// same). exposure: count values that are finite and above 0 (checked_exposure).
void merge_cutoffs(int count, const float* exposure, int* cutoff);

/// mediane_images with the histograms made in row bands on nThreads threads.
/// Returns: as mediane_images; kErrNoMemory when the band histograms cannot be had.
int mediane_images_with_threads(int nThreads, int count, int width, int height, int rowLength,
                                int spp, int bits, const void* photos, int* stats);

// ===========================================================================
// Ghost detection and removal: the thread count and the pyramid steps of removal

/// lv_ghost_detect with the difference map in row bands on nThreads threads.
int ghost_detect_with_threads(int nThreads, DeghostParams* params, int count, int width, int height,
                              int spp, int bps, float evStep, int bgrOrder, float* ev,
                              const uint8_t* photos, uint8_t* mask);

/// Rows y0 .. y1 - 1 of deghost21a's output level, and of deghost22b's fine level.
int ghost_reduce_rows(int srcW, int srcH, int dstW, int dstH, int channels, int bits, int wrap,
                      size_t srcOffset, size_t dstOffset, void* base, int y0, int y1);
int ghost_expand_rows(int fineW, int fineH, int coarseW, int coarseH, int wrap,
                      const uint8_t* coarse, uint8_t* fine, int y0, int y1);

/// Lower and upper luma limits (0 to 65280) of a photo from its mediane_images value.
struct GhostLimits {
    int lo, hi;
};
GhostLimits ghost_limits(int median);

/// Sizes and element offsets (per sample) of pyramid levels 0 .. lastLevel.
struct GhostLevel {
    int w, h;
    size_t offset;  ///< pixels before this level
};

/// The level table of a ghost pyramid of levels 0 .. lastLevel; null without memory.
WorkBuffer<GhostLevel> ghost_levels(int width, int height, int lastLevel);

/// The value of fine pixel (y, x) expanded from a coarse level of `channels`
/// samples (sample c) with removal's weights 0.5626, 0.09375, 0.0156 (both even),
/// 0.375, 0.0625 (one odd), quarter sums (both odd), edges clamped or wrapped.
int deghost_expand_at(const uint16_t* coarse, int cw, int ch, int channels, int c, int wrap, int y,
                      int x);

/// The pyramid steps of removal split each level's rows into row bands on nThreads
/// threads; every output sample is computed alone, so the bytes do not depend on it.

/// lv_deghost_with_bracket with its row bands on nThreads threads.
int deghost_with_threads(int nThreads, ProgressCallback callback, DeghostParams* params, int count,
                         int width, int height, int outRowLength, OptimParams optim,
                         int outBgrOrder, int spp, int bpsIn, int bpsOut, int weightBits,
                         int pyramidBits, long pyramidLength, int wrap, const float* baseEv,
                         uint8_t* photos, const uint8_t* masks, float* stats, uint8_t* out,
                         const GhostBracket* bracket = nullptr);

/// 15-bit perceptual value of an HDR value v already normalised by the merged image's
/// extremes: v^(1/2.2) x 32768, rounded, 0 for v not above 0, at most 32767.
inline uint16_t ghost_perceptual(float v) {
    if (!(v > 0.0f)) return 0;
    const float p = float(std::pow(double(v), 0.45454546809196472) * 32768.0);
    const double u = double(p) + 0.5;
    return uint16_t(u >= 32767.0 ? 32767 : int(u));
}

// ---------------------------------------------------------------------------
// The fill of the ghost areas (HDR case). A base photo is linearised with the merge's
// power 2.2, which real photos do not follow, and the merged image averages all photos;
// so each ghost area's fill is brought to the merged image's level by a gain measured on
// a ring of pixels just outside it. Real curves differ from the power by different
// amounts in the shadows and the highlights, so the gain is measured in bands of the
// photo's luma and follows the pixel's luma between them (a gain curve). The areas are
// told apart in blocks of kFillBlock pixels; each block takes the nearest area's curves.

constexpr int kFillBlock = 8;           ///< block side in pixels
constexpr int kFillRingBlocks = 3;      ///< the ring: blocks 1 to 3 blocks from an area
constexpr int kFillMinRing = 64;        ///< fewer usable ring pixels: gain 1
constexpr int kFillMinBand = 64;        ///< fewer in a luma band: its neighbours' gains
constexpr int kGainStepsPerStop = 512;  ///< gain step i: 2^((i - kUnitGainStep) / 512)
constexpr int kUnitGainStep = 2 * kGainStepsPerStop;
constexpr int kGainSteps = 2 * kUnitGainStep + 1;  ///< gains 1/4 to 4
/// Luma (0 to 65280) below which a pixel counts as black: 8-bit level 5, where the merge's
/// weight is under 1 % of its peak.
constexpr int kBlackFloor = 1280;
constexpr float kBlackReach = 8.0f;
constexpr float kOverReach = 0.9f;
/// Photos agree at a pixel when the luminances (exposures divided out) of those that see it
/// well (not over their cut-off, 8-bit luma at least 32, above the toe where real curves part
/// most from the power) lie within this ratio: a real curve against the power 2.2 stays well
/// inside it over a few EV, a mover against its background mostly does not.
constexpr float kAgreeRatio = 1.5f;
constexpr int kAgreeFloor = 32 * 256;

inline float fill_gain(unsigned step) {
    return float(std::exp2(double(int(step) - kUnitGainStep) / kGainStepsPerStop));
}

enum class FirstSeeing { None, Bright, Dark };

/// How one base photo fills its ghost areas: its level-0 values on the 15-bit scale.
/// Where the bracket is known, a pixel over the merge's cut-off or black under its floor
/// is taken from the photo nearest in exposure that sees it, scaled by the exposures and
/// that photo's own gain on the area's ring (the base photo's where the ring shows too
/// little of it); only where every photo is clipped or black does the photo's value stay.
/// For a black pixel the photo must also agree that the place is dark (at most
/// kBlackReach times the floor at the base photo's exposure): a brighter photo that shows
/// something else there sees the moving thing, not the scene behind a dark detail.
/// In an area where a bright thing moved (a photo sees something there that would clip the
/// base photo where the base photo is far from clipped), an over pixel takes only a photo that
/// sees the place bright (at least kOverReach times the cut-off at the base photo's exposure):
/// where the thing moved, a darker photo shows the surround along its edge, which would cut a
/// dark crescent or band into it; without such a photo the pixel keeps the base photo's clipped
/// value. Either way its channels at 255 end no darker than their clip level over the
/// exposure (floor_clipped): neither a gain under 1 nor a photo that sees the thing a little
/// under the clip level may leave a crescent. A light that only the base photo saw is still
/// taken from the others.
struct BaseFill {
    const uint8_t* photo = nullptr;  ///< the base photo, 8-bit RGB
    size_t width = 0, height = 0;
    size_t blocksX = 0;                  ///< blocks a row
    const int32_t* blockArea = nullptr;  ///< nearest ghost area of each block, -1 none
    /// Per area, gain curves of 256 steps by 8-bit luma: the base photo's, then each photo's
    /// of the bracket.
    const uint16_t* areaCurves = nullptr;
    const uint16_t* tables = nullptr;  ///< 256 values per gain step in use
    int cutoff = 64000;                ///< the photo's luma cut-off in the merge
    int basePhoto = -1;                ///< the base photo's place in the bracket

    // Substitutes; none when candidates is 0.
    int candidates = 0;
    const int* overOrder = nullptr;   ///< photos for an over pixel, nearest first, darker on ties
    const int* blackOrder = nullptr;  ///< for a black pixel, brighter on ties
    const uint8_t* photos = nullptr;  ///< the bracket, rows of width x spp samples
    size_t photoSamples = 0;          ///< samples of one photo
    int spp = 3, bps = 8;
    const int* cutoffs = nullptr;      ///< each photo's luma cut-off
    const float* inverseEv = nullptr;  ///< 1 / each photo's exposure
    const float* linear = nullptr;     ///< (s / 2^bps)^2.2 for every sample value s
    float scale = 1.0f;                ///< 1 / (maximum - minimum) of the merged image
    float offset = 0.0f;               ///< taken off every value: the merged image's minimum
    uint16_t clipFloor = 0;            ///< level-0 value of level 255 at the base's exposure
    float baseExposure = 1.0f;         ///< the base photo's exposure
    float blackLimit =
        0.0f;  ///< linear luma at the base's exposure a black's substitute stays under
    /// Per area, non-zero: a bright thing moved there, so the base's clipped channels keep
    /// their clip level at least.
    const uint8_t* keepsOver = nullptr;
    float overLimit = 0.0f;  ///< linear top sample at the base's exposure such a photo reaches

    /// The three level-0 values of pixel (x, y).
    void pixel(size_t x, size_t y, uint16_t v[3]) const {
        const size_t i = y * width + x;
        const uint8_t* s = photo + i * 3;
        const int32_t area = blockArea[(y / kFillBlock) * blocksX + x / kFillBlock];
        const uint16_t* curves =
            area < 0 ? nullptr : areaCurves + size_t(area) * size_t(1 + candidates) * 256;
        const int luma = 54 * s[0] + 183 * s[1] + 19 * s[2];
        if (curves && candidates > 0) {
            const int top = std::max({s[0], s[1], s[2]}) * 256;
            // Where a bright thing moved, or where the base photo itself sees a bright subject
            // round its clipped pixel (a white head's texture clipping here and there), only a
            // photo that sees the place bright stands in for it: one that sees it dark sees what
            // stood there before or after the subject (the stall behind a moving forelock, the
            // opening beside a moving head), not the subject.
            const bool bright =
                (keepsOver && keepsOver[area]) || (top > cutoff && brightAround(x, y));
            if (top > cutoff && substitute(overOrder, i, curves + 256, false, bright, v)) {
                if (bright) floor_clipped(s, v);
                return;
            }
            if (luma < kBlackFloor && substitute(blackOrder, i, curves + 256, true, false, v))
                return;
        }
        const uint16_t* t = tables + size_t(curves ? curves[luma >> 8] : kUnitGainStep) * 256;
        v[0] = t[s[0]];
        v[1] = t[s[1]];
        v[2] = t[s[2]];
        if (curves && keepsOver && keepsOver[area]) floor_clipped(s, v);
    }

    /// Whether one of the base photo's unclipped pixels round (x, y) sees the place at least
    /// overLimit bright.
    bool brightAround(size_t x, size_t y) const {
        for (size_t v = y > 0 ? y - 1 : y; v <= std::min(height - 1, y + 1); ++v)
            for (size_t u = x > 0 ? x - 1 : x; u <= std::min(width - 1, x + 1); ++u) {
                const uint8_t* n = photo + (v * width + u) * 3;
                const int top = std::max({n[0], n[1], n[2]});
                if (top * 256 <= cutoff && linear[size_t(top) << (bps - 8)] >= overLimit)
                    return true;
            }
        return false;
    }

    /// The base photo's clipped channels at their clip level at least.
    void floor_clipped(const uint8_t* s, uint16_t v[3]) const {
        for (int k = 0; k < 3; ++k)
            if (s[k] == 255 && v[k] < clipFloor) v[k] = clipFloor;
    }

    /// Pixel i from the first photo in order that sees it (and, for a black pixel, sees it
    /// dark; with bright, sees it bright), under its gain curve of photoCurves (256 steps a
    /// photo). Returns: false when none does.
    bool substitute(const int* order, size_t i, const uint16_t* photoCurves, bool black,
                    bool bright, uint16_t v[3]) const;
    /// Whether the photos that see pixel i well agree on it (kAgreeRatio); true when fewer
    /// than two do.
    bool photosAgree(size_t i) const;
    /// How the first photo of the over order that sees pixel i at all (neither over its
    /// cut-off nor black) sees it: bright (seesBright) or dark; None when no photo does.
    FirstSeeing firstSeeing(size_t i) const;
    /// Photo q's three samples of pixel i (the first, middle and last of its spp) and their
    /// high bytes.
    void samplesOf(int q, size_t i, uint32_t s[3], int hi[3]) const {
        const size_t c[3] = {0, size_t(spp - 1) / 2, size_t(spp - 1)};
        for (int k = 0; k < 3; ++k) {
            const size_t at = size_t(q) * photoSamples + i * size_t(spp) + c[k];
            s[k] = bps == 16 ? reinterpret_cast<const uint16_t*>(photos)[at] : photos[at];
            hi[k] = int(bps == 16 ? s[k] >> 8 : s[k]);
        }
    }
    /// Whether photo q's samples s see the place at least overLimit bright at the base
    /// photo's exposure.
    bool seesBright(int q, const uint32_t s[3]) const {
        const float top = std::max({linear[s[0]], linear[s[1]], linear[s[2]]});
        return top * inverseEv[q] * baseExposure >= overLimit;
    }
};

/// Work memory and gains of the fills of one removal.
class GhostFills {
  public:
    /// Plans the fills of `bases` base photos of width x height; bracket may be null.
    /// Returns: 0; -2 for a bracket whose fields are out of range; kErrNoMemory.
    int init(int width, int height, int bases, const GhostBracket* bracket, const float* baseEv);

    /// Labels base photo j's ghost areas (mask layer j) and measures their gains against
    /// the merged image's level 0 (15-bit values, 3 a pixel). scale: 1 / (maximum - minimum).
    /// Returns: 0 or kErrNoMemory.
    int measure(int j, const uint8_t* masks, const uint8_t* photo, float scale, float minimum,
                const uint16_t* mergedLevel0);

    /// Base photo j's fill from its 8-bit RGB photo, tables made for its exposure. The view
    /// stays valid until the next call.
    BaseFill fill(int j, const uint8_t* photo, float scale);

  private:
    /// The fill's view without the gains: photos, cut-offs, exposures and limits.
    BaseFill fill_view(int j, const uint8_t* photo, float scale) const;
    /// Base photo j's keepsOver flags of its areas (area and dist: its blocks' nearest area
    /// and distance). Returns: 0 or kErrNoMemory.
    int keep_over(int j, const int32_t* area, const uint8_t* dist, int32_t areas,
                  const uint8_t* photo, uint8_t* keeps) const;

    int width_ = 0, height_ = 0;
    size_t blocksX_ = 0, blocksY_ = 0, blocks_ = 0;
    int photos_ = 0;  ///< photos of the bracket, 0 without one
    const GhostBracket* bracket_ = nullptr;
    const float* baseEv_ = nullptr;
    float offset_ = 0.0f;  ///< BaseFill::offset: the minimum x scale with the bracket, else 0
    WorkBuffer<int32_t> blockArea_;  ///< bases x blocks
    WorkBuffer<uint16_t> curves_;    ///< per base, per area: 1 + photos_ gain curves
    WorkBuffer<size_t> firstCurve_;  ///< where each base photo's curves start in curves_
    WorkBuffer<uint8_t> keepsOver_;  ///< per base, per area: BaseFill::keepsOver
    WorkBuffer<uint16_t> tables_;    ///< kGainSteps x 256
    WorkBuffer<int32_t> order_;      ///< bases x 2 x count: over and black orders
    WorkBuffer<int32_t> cutoffs_;
    WorkBuffer<float> inverseEv_, linear_;
};

/// Removal's photo pyramid step: reduces image over all levels and adds the
/// weighted Laplacian levels and the weighted coarsest level into result.
/// weightPyramid: one-channel weights (weightBits) laid out as `levels`.
/// Returns: spp x size of the coarsest level; 0 when pyramidBits is neither 16 nor
/// 32; -1 without weights.
int deghost22(int nThreads, int nLevels, const GhostLevel* levels, int spp, int pyramidBits,
              int weightBits, int wrap, const void* weightPyramid, uint16_t* image,
              uint16_t* result);

/// One Laplacian level: result_k += weight_k x (image_k - expansion of image_k+1).
/// Returns: 0; -16 when pyramidBits is not 16 (nothing done).
int deghost22et23(int nThreads, const GhostLevel& fine, const GhostLevel& coarse, int spp,
                  int pyramidBits, int weightBits, int wrap, const void* weights,
                  const uint16_t* image, uint16_t* result);

/// One collapse step: level_k = clamp(expansion of level_k+1 + level_k - 32767).
/// Returns: 0; -16 when pyramidBits is not 16.
int deghost31et32(int nThreads, const GhostLevel& fine, const GhostLevel& coarse, int spp,
                  int pyramidBits, int wrap, uint16_t* result);

/// Collapses the result pyramid and writes the output with deghost33.
/// Returns: spp x width x height; 0 when nLevels is below 1 (out untouched);
/// kErrNoMemory without memory for the output table.
int deghost3(int nThreads, const DeghostParams* params, int nLevels, const GhostLevel* levels,
             int spp, int bpsOut, int pyramidBits, int outRowLength, int outBgrOrder, int wrap,
             uint16_t* result, float* stats, uint8_t* out);

/// Writes level 0 of a collapsed pyramid as the output. For 32 bits `power` holds
/// the 65536 linear values of a 15-bit perceptual sample (y / 32768)^2.2.
void deghost33(int nThreads, const DeghostParams* params, int width, int height, int spp,
               int bpsOut, int outRowLength, int outBgrOrder, const float* power,
               const uint16_t* level0, float* stats, uint8_t* out);
