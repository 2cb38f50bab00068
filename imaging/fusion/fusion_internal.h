// Stages of the exposure-fusion blend shared inside lv_fusion: the weights, the reduce and
// expand steps, the Laplacian accumulation and the collapse, and the band runner they use.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "imaging/core/core.h"
#include "imaging/core/work_team.h"

namespace lv_fusion_internal {

/// Arguments that no caller passes (sizes, bits, samples): nothing is allocated or written.
inline constexpr int kFusionBadArgs = -2;

/// The threads of one fusion call: started once and reused by every stage, since a render runs
/// some hundred short stages (every level of every photo) and starting threads for each would
/// cost more than the work at preview sizes. While a team is current on a thread (see
/// TeamScope), run_bands on that thread hands its bands to the team.
class BandTeam {
  public:
    /// Starts up to nThreads - 1 helper threads (the caller is the first worker); a helper that
    /// cannot start leaves the team smaller, which changes no byte of any result.
    explicit BandTeam(int nThreads) : team_(std::clamp(nThreads, 1, kMaxThreads)) {}

    /// Workers, the caller included.
    int size() const { return team_.workers(); }

    using Body = int (*)(void* context, const RowBand& band);
    /// Runs the bands of row_bands' split of `rows` rows into `bands` bands on the workers.
    /// Returns: the first negative band result in band order, else the last band's result.
    int run(int bands, int rows, Body body, void* context) {
        bands = std::clamp(bands, 1, kMaxThreads);
        const int per = rows / bands;
        return team_.run(bands, bands, [&](int i, int) {
            return body(context, RowBand{i, bands, i * per, i == bands - 1 ? rows - i * per : per});
        });
    }

  private:
    WorkTeam team_;
};

/// Makes a team current on the calling thread for its lifetime.
class TeamScope {
  public:
    explicit TeamScope(BandTeam* team);
    ~TeamScope();
    TeamScope(const TeamScope&) = delete;
    TeamScope& operator=(const TeamScope&) = delete;

  private:
    BandTeam* previous_;
};

/// The team current on the calling thread, or null.
BandTeam* current_team();

/// Runs body(const RowBand&) over `rows` rows in row_bands' split on nThreads bands: on the
/// current team when there is one, else through row_bands_or_caller(), so a band whose thread
/// cannot start runs on the caller and the result is as if every band had run (stages that add
/// into their output stay correct).
/// Returns: the first negative band result in band order, else the last band's result.
template <typename Body>
int run_bands(int nThreads, int rows, Body&& body) {
    using Fn = std::remove_reference_t<Body>;
    if (BandTeam* team = current_team()) {
        const int bands = nThreads < 2 ? 1 : std::min(nThreads, kMaxThreads);
        return team->run(
            bands, rows, [](void* c, const RowBand& b) -> int { return (*static_cast<Fn*>(c))(b); },
            const_cast<void*>(static_cast<const void*>(&body)));
    }
    return row_bands_or_caller(nThreads, rows, body);
}

/// Threads worth using for `rows` rows of `rowSamples` samples: at least 16k samples and
/// 4 rows a band, at most nThreads (clamped to 1..kMaxThreads).
inline int band_threads(int nThreads, int rows, int64_t rowSamples) {
    int n = std::clamp(nThreads, 1, kMaxThreads);
    const int64_t bySize = std::max<int64_t>(1, int64_t(rows) * rowSamples / 16384);
    n = int(std::min<int64_t>({int64_t(n), bySize, std::max(1, rows / 4)}));
    return n;
}

/// Sizes and offsets of the levels of one pyramid: level l + 1 measures ceil(w_l / 2) x
/// ceil(h_l / 2); offsets count pixels from the pyramid's start (times the samples a pixel for
/// a multi-sample pyramid).
struct PyramidLevels {
    static constexpr int kMax = 64;
    int count = 0;  ///< levels, reduce steps + 1
    std::array<int, kMax> w{};
    std::array<int, kMax> h{};
    std::array<int64_t, kMax> offset{};
};

/// The levels of a w x h pyramid with `steps` reduce steps (below 0 taken as 0).
PyramidLevels pyramid_levels(int w, int h, int steps);

/// Reduce steps of the blend for a w x h image: (int)(float)(ln((float)min(w, h)) x log2(e)) - 1,
/// so the coarsest level keeps 2 pixels on its shorter side; 0 or less below 4 pixels.
int fusion_levels(int w, int h);

// ---------------------------------------------------------------------------
// Weights

/// Brightness statistics of every photo (256-bin luma histograms on the stack, so they
/// cannot fail): saturated pixel counts, the brightness statistic and the order from the
/// brightest to the darkest (equal statistics by increasing index).
/// Returns: 0.
int stats_order_photos(int nThreads, int count, int w, int h, int spp, int bpsIn,
                       const void* photos, int64_t* saturated, int32_t* statistic, int32_t* order);

/// Everything one band of the weighting reads and writes.
struct WeightJob {
    int count = 0;                    ///< photos
    int w = 0, h = 0;                 ///< full image size
    int spp = 3;                      ///< samples per pixel
    int bpsIn = 8;                    ///< 8 or 16
    const float* curves = nullptr;    ///< count x N exposure curves
    const float* table = nullptr;     ///< 65536 weight-table entries
    const float* factors = nullptr;   ///< count photo factors (0 = none)
    const void* photos = nullptr;     ///< the photos, packed
    const int32_t* layers = nullptr;  ///< count ghost-mask layers, -1 = none; null: no ghosts
    const uint8_t* mask = nullptr;    ///< GhostMask (bit k of the whole image)
    uint16_t* weights = nullptr;      ///< count maps of w x h
    float* scratch = nullptr;         ///< (count + 1) x w floats a band
};

/// Weights rows [firstRow, firstRow + rows) of every photo.
/// @param scratch  (count + 1) x w floats
/// Returns: rows.
int adj1b_orig(const WeightJob& job, int firstRow, int rows, float* scratch);

/// One band's body: adj1b_orig on the band's rows with the band's share of the scratch.
int adj1b_threaded(const WeightJob& job, const RowBand& band);

/// The blend weights of every photo into `weights` (count maps of w x h, 16-bit), and the
/// darkest photo (the last of the brightness order) into *darkest.
/// Returns: the last band's row count; -4 no memory (nothing allocated is kept); -2 bad
/// arguments (bits other than 8/16, weight bits other than 16, a size below 1).
int fusion1(int nThreads, const MethodSettings* settings, int count, int w, int h, int spp,
            int bpsIn, int weightBits, int out32, const void* photos, const int32_t* indexFixedExpo,
            const void* ghostMask, int32_t* darkest, uint16_t* weights);

/// The exposure curve of one photo: N = 256 (8 bits) or 65536 (16 bits) values in 0..1.
/// s2 above 0 shapes it by the photo's saturated fraction K. Writes entries [first, last)
/// (last -1: N), so that bands can share the work.
void exposure_curve(int bpsIn, float s2, float K, float* curve, int first = 0, int last = -1);

/// The photo factors from the brightness order (0 = none when (int)s1 is 0).
void photo_factors(int count, float s1, const int32_t* order, float* factors);

/// The weight table of slot 0: T[i] = ((1 - i / 65536) + 1e-6)^-g.
/// Writes entries [first, last).
void weight_table(float s0, int out32, float* table, int first = 0, int last = 65536);

// ---------------------------------------------------------------------------
// Pyramid blend

/// One 2:1 reduce step of a 16-bit level of n = 1 or 3 samples a pixel, within one buffer.
/// Returns: outH; -1 for another n; -16 for bits other than 16.
int fusion21a(int nThreads, int inW, int inH, int outW, int outH, int n, int bits, int wrap,
              int64_t inOffset, int64_t outOffset, uint16_t* buffer);

/// The expand of a coarse level (cw x ch, n samples) at fine row y of a fine level fw wide:
/// writes fw x n values into J.
void fusion_expand_row(const uint16_t* coarse, int cw, int ch, int n, int wrap, int y, int fw,
                       int32_t* J);

/// Adds the weighted Laplacian level of one photo into the accumulator: fine level fw x fh at
/// fineOffset (samples) of the photo pyramid and the accumulator, coarse level at
/// coarseOffset, weights at weightOffset (pixels) of the weight pyramid.
/// Returns: fh; -4 no memory.
int fusion22et23(int nThreads, int fw, int fh, int cw, int ch, int spp, int weightBits, int wrap,
                 int64_t weightOffset, int64_t fineOffset, int64_t coarseOffset,
                 const uint16_t* weights, const uint16_t* photo, uint16_t* acc);

/// The whole contribution of one photo: builds its pyramid in place from the 15-bit level 0
/// at the start of `photo`, adds its weighted Laplacian levels and its weighted coarsest level.
/// Returns: the coarsest level's sample count; -1 without weights; -16 bits other than 16;
/// -4 no memory.
int fusion22(int nThreads, int levels, int w, int h, int spp, int pyramidBits, int weightBits,
             int wrap, const uint16_t* weights, uint16_t* photo, uint16_t* acc);

/// The gain of the collapse step that rebuilds level u - 1 (slot 8 = hs).
float fusion_detail_gain(float hs, int levels, int u);

/// Collapses level u (already collapsed) into level u - 1 of the accumulator; at u = 1 also
/// writes the output (rows of rowOut samples; 16 bits: 2 x value, 8 bits: value >> 7).
/// Returns: the fine level's row count; -16 pyramid bits other than 16; -4 no memory.
int fusion31et32(int nThreads, int finest, float gain, int fw, int fh, int cw, int ch, int spp,
                 int bpsOut, int64_t rowOut, int bgr, int pyramidBits, int wrap, int64_t fineOffset,
                 int64_t coarseOffset, uint16_t* acc, void* out);

/// The collapse of the accumulator into the output. With levels <= 0 the accumulator's single
/// level is written as it stands.
/// Returns: w x h x spp; -4 no memory; -16 pyramid bits other than 16.
int64_t fusion3_main(int nThreads, const MethodSettings* settings, int levels, int w, int h,
                     int spp, int bpsOut, int pyramidBits, int64_t rowOut, int bgr, int wrap,
                     uint16_t* acc, void* out);

// ---------------------------------------------------------------------------
// Local fusion ("Fusion/Interior"'s second pass over the pair blend, photo)

/// Where red, green and blue lie within a pixel of the pair.
struct LocalChannels {
    int spp = 3;
    int r = 0, g = 1, b = 2;
};

/// Red first, or last when bgr is non-zero; green at (spp - 1) / 2.
inline LocalChannels local_channels(int spp, int bgr) {
    LocalChannels c;
    c.spp = spp;
    c.g = (spp - 1) / 2;
    c.r = bgr ? spp - 1 : 0;
    c.b = bgr ? 0 : spp - 1;
    return c;
}

/// (51 red + 179 green + 25 blue) >> 8 of an 8-bit pixel.
inline int local_luma(const uint8_t* p, const LocalChannels& c) {
    return (51 * p[c.r] + 179 * p[c.g] + 25 * p[c.b]) >> 8;
}

/// What the pair's histograms say.
struct LocalTones {
    int p2 = 0;      ///< first bin where the blend's running count reaches 2 % of the pixels
    int h98 = 0;     ///< the same at 98 %
    int p95 = 0;     ///< first bin where the photo's running count reaches 95 %
    float D = 1.0f;  ///< dark factor of p2
};

/// 1 below 25, 1 - 0.1 (p2 - 25) from 25 to 34, 0 from 35 on.
float local_dark_factor(int p2);

/// The points of two 256-bin luma histograms of `pixels` pixels (thresholds 2, 98 and 95 % of
/// the pixels, rounded down).
LocalTones local_tones_from_histograms(const int64_t* blendHist, const int64_t* photoHist,
                                       int64_t pixels);

/// The luma histograms of the blend and the photo (w x h pixels each) and their points.
LocalTones local_tone_analysis(int nThreads, const LocalChannels& ch, int w, int h,
                               const uint8_t* blend, const uint8_t* photo);

/// The photo's highlight dimming by luma: H[l] = (l / 255)^(2^(0.3 s1 + 4)) x p95 / (h98 - 20)
/// x (p95 - h98 + 20). Returns false (no dimming, H untouched) unless s1 < 0, p95 > h98 and
/// h98 > 20.
bool local_dim_table(float s1, const LocalTones& t, float* H);

/// Subtracts H[luma] from the first three samples of every photo pixel (not below 0).
void local_dim_photo(int nThreads, const LocalChannels& ch, int w, int h, const float* H,
                     uint8_t* photo);

/// The tables of the blend's highlight lift for slot 1 = s1 > 0: lin (sample to linear),
/// enc (the integer sample of a linear index, as floats) and add (the L* added by the luma
/// q = (19 R + 183 G + 54 B) >> 8); the blend's 98 % point counts as at least 1.
void local_lift_tables(float s1, int h98, float* lin, float* enc, float* add);

/// Lifts every blend pixel's L* by add[q] (rgb2Lab and Lab2rgb in table mode).
void local_lift_blend(int nThreads, const LocalChannels& ch, int w, int h, const float* lin,
                      const float* enc, const float* add, uint8_t* blend);

/// The blend's and the photo's tone curves (256 entries each) for slots 1 and 17.
void local_tone_curves(float s1, float s17, float* blendCurve, float* photoCurve);

/// One pixel's weights (0 to 32767) from its curve sums K (blend) and J (photo), slot 14 and
/// the dark factor.
void local_pixel_weights(float K, float J, float s14, float D, uint16_t* blendWeight,
                         uint16_t* photoWeight);

/// The tone weights of every pixel into the two level-0 weight maps.
void local_tone_weights(int nThreads, const LocalChannels& ch, int w, int h, float s14, float D,
                        const float* blendCurve, const float* photoCurve, const uint8_t* blend,
                        const uint8_t* photo, uint16_t* blendWeights, uint16_t* photoWeights);

/// Weights from a one-layer GhostMask: the moving areas, smoothed over 21 x 21 pixels, x 128
/// for the blend, the rest for the photo.
/// Returns: 1; -4 no memory; a negative result of the ghost-weight functions.
int local_ghost_weights(int w, int h, const uint8_t* ghostMask, uint16_t* blendWeights,
                        uint16_t* photoWeights);

/// The usable reference levels (points 0, 85, 170, 255) and their mean weights (-1: not
/// usable) from the photo's pixels near each level: `levelCount` levels of the pyramids are
/// read; a level with fewer than two near pixels at `refLevel` is unusable; the means are those
/// of levels 1 on (0 when none counted). offsets: the sample offset of each level's reference
/// pyramid (usable levels take pyramids 0, 1, ...; others the offset before them).
/// @param work  not needed (the pyramids are read where they lie); may be null
/// Returns: the number of usable levels, 0 to 4.
int fusion_stats(int levelCount, int width, int height, int spp, uint8_t* work,
                 const uint16_t* weightPyramids, const uint8_t* imagePyramids, int refLevel,
                 int32_t* points, int32_t* photoMean, int32_t* blendMean, int64_t* offsets);

/// fusion_stats with each level in row bands on nThreads threads (the same results).
int local_stats(int nThreads, int levelCount, int width, int height, int spp, uint8_t* work,
                const uint16_t* weightPyramids, const uint8_t* imagePyramids, int refLevel,
                int32_t* points, int32_t* photoMean, int32_t* blendMean, int64_t* offsets);

/// Builds the reference pyramid of grey level g: P x spp samples, Laplacian levels 0 to
/// levelCount - 1 and the residual. Runs on the calling thread.
/// Returns: levelCount (0 when not positive; level 0 is still written).
int fusion_precalculate(int levelCount, int wrap, const uint16_t* weightPyramids,
                        const uint8_t* pair, int g, DimParams dim, int32_t photoMean,
                        int32_t blendMean, int16_t* reference);

/// fusion_precalculate with its level 0 and its pyramid steps in row bands on nThreads threads
/// (the same bytes for any count).
int local_precalculate(int nThreads, int levelCount, int wrap, const uint16_t* weightPyramids,
                       const uint8_t* pair, int g, DimParams dim, int32_t photoMean,
                       int32_t blendMean, int16_t* reference);

/// lv_short_downsample and lv_uchar_downsample of one level (in) into the next (out, after in
/// in memory) in row bands on nThreads threads, with the same bytes.
void local_short_downsample(int nThreads, int w, int h, int wl, int hl, int spp, int wrap,
                            int16_t* in, int16_t* out);
void local_uchar_downsample(int nThreads, int w, int h, int wl, int hl, int spp, int wrap,
                            uint8_t* in, uint8_t* out);

/// lv_short_diff (subtract) or lv_short_upsample of a fine level w x h from its coarse level in
/// row bands on nThreads threads, with the same bytes.
/// Returns: the last band's rows; -1 as lv_short_upsample.
int local_short_expand(int nThreads, bool subtract, int w, int h, int wl, int hl, int spp, int wrap,
                       const int16_t* coarse, int16_t* fine);

/// The argument record of one reference-pyramid thread.
struct LocalPrecalcArgs {
    DimParams dim;
    int levelCount = 0;
    int wrap = 0;
    const uint16_t* weightPyramids = nullptr;
    const uint8_t* pair = nullptr;
    int level = 0;  ///< the reference grey level
    int32_t photoMean = 0, blendMean = 0;
    int16_t* reference = nullptr;
    int threads = 1;  ///< workers of its own for the row bands (the threads the round leaves)
    int result = 0;
};

/// A reference-pyramid thread's body: fusion_precalculate of the record (on `threads` workers
/// of its own), result stored there.
void fusion_precalculate_threaded(LocalPrecalcArgs* args);

/// The reference levels lo and hi around a luma and the share t of lo (1 - t of hi): (0, 0)
/// at or below points[0], (3, 3) at or above points[3], else (k - 1, k) for the first k with
/// lum < points[k]; t = (points[hi] - lum) / (points[hi] - points[lo]), 1 when they are equal.
struct LocalBracket {
    int lo = 0, hi = 0;
    float t = 1.0f;
};
LocalBracket local_bracket(int lum, const int32_t* points);

/// The guide image of the level processing: slot 18 cut to an integer, taken as 1 (the photo)
/// outside 0 and 1.
int local_guide_image(const MethodSettings* settings);

/// Threads of one level: t = nbProc (1 with a temporary-file mode); t when height / t >= 100,
/// else t / 2 when t >= 4 and height / (t / 2) >= 100, else 1 (the caller).
int local_level_threads(OptimParams optim, int height);

/// Rows [firstRow, endRow) of one output level (width x height pixels) from the reference
/// pyramids, guided by image local_guide_image() of `work` (both images' level, blend first).
/// Returns: endRow; firstRow when the range is empty.
int fusion_process_sampled_level_orig(int width, int height, int firstRow, int endRow,
                                      const MethodSettings* settings, DimParams dim, int64_t offset,
                                      const uint8_t* work, const int32_t* points,
                                      const int64_t* offsets, const int16_t* references,
                                      int16_t* outLevel);

/// The argument record of one level band thread.
struct LocalLevelArgs {
    DimParams dim;
    int width = 0, height = 0;
    int level = 0;
    const MethodSettings* settings = nullptr;
    int64_t offset = 0;
    const uint8_t* work = nullptr;
    const int32_t* points = nullptr;
    const int64_t* offsets = nullptr;
    const int16_t* references = nullptr;
    int16_t* outLevel = nullptr;
    int threadIndex = 0, threadCount = 1;
    int result = 0;
};

/// A band thread's body: rows j x (height / T) up to the next band (the last to height).
void fusion_process_sampled_threaded(LocalLevelArgs* args);

/// One level of the output pyramid on local_level_threads() threads; when a thread cannot
/// start, the caller runs its rows and those of the threads after it (rows are made once, so
/// the level may replace a reference pyramid's values in place).
/// Returns: the height processed.
int fusion_process_sampled_level(int width, int height, int level, const MethodSettings* settings,
                                 int64_t offset, const uint8_t* work, DimParams dim,
                                 OptimParams optim, const int32_t* points, const int64_t* offsets,
                                 const int16_t* references, int16_t* outLevel);

// ---------------------------------------------------------------------------
// "Fusion/Interior": the pass after the blend

/// The guide gamma of slot 0 (s0): max(0.5, 1.2 + 0.05 s0) up to 0, max(0.5, 1.2 + 0.1 s0)
/// above; NaN gives 0.5, and it is held below 1e6.
float interior_guide_gamma(float s0);

/// The first bin at which the running count of a 256-bin histogram exceeds n99 (255 when none).
int interior_level_p(const int64_t* hist, uint64_t n99);

/// The guide table: entry i = min(255, trunc(float(255 (i x 255 / p / 255)^gamma) + 0.5)),
/// the scale 255 / p taken as 1 for p = 0.
void interior_guide_table(int p, float gamma, uint8_t* table);

/// What the pass after the blend needs from the driver.
struct InteriorPass {
    int nThreads = 0;
    OptimParams optim;
    DimParams dim;  ///< the caller's geometry
    int wrap = 0;
    ProgressCallback progress = nullptr;
    const MethodSettings* settings = nullptr;
    const uint8_t* adjustMap = nullptr;
    uint8_t* photos = nullptr;  ///< the caller's photos; the pair goes over their start
    uint8_t* cache = nullptr;   ///< 2 x w x h x spp bytes, or null
    int darkest = 0;            ///< the darkest photo of the blend's brightness order
    uint64_t n99 = 0;           ///< 99.99 % of the pixels
    float gamma = 1.0f;         ///< the guide gamma
    uint16_t* acc = nullptr;    ///< the accumulator's memory: scratch for the guide photo
    uint64_t accBytes = 0;
    int16_t* pyramid = nullptr;  ///< the local pass's output pyramid, or null (see lv_fusion_local)
    uint64_t spareBytes = 0;     ///< spare area handed to the local pass
    void* spare = nullptr;
    const void* ghostMask = nullptr;
    const int32_t* layers = nullptr;  ///< count reference entries (mask layers), or null
    int count = 0;
    void* out = nullptr;  ///< holds the blend (rows of w x spp, 8 or 16 bits, R first)
};

/// Steps after the blend: the guide photo, the pair over the photos, the local pass into out,
/// the cache, the colour adjustment of method 15. With a ghost mask, the guide photo takes the
/// blend's pixels where the mask marks a moving area, so that the darkest photo brings no copy
/// of a moving thing back.
/// Returns: 1; a negative result of the local pass or of the colour adjustment.
int interior_post_pass(const InteriorPass& pass);

/// A float made safe for conversion to an integer in [lo, hi]: NaN gives 0.
inline float clamp_for_int(float v, float lo, float hi) {
    if (!(v == v)) return 0.0f;
    return v < lo ? lo : (v > hi ? hi : v);
}

/// The two-pass box blur of the combining methods' byte maps (w x h, rows without padding). Only
/// columns and rows 1 to w - 1 and h - 1 are counted; column 0 and row 0 never are. Horizontally
/// each pixel becomes the mean (integer division) of the map's columns x - left to x + right,
/// written into `across`; vertically the mean of rows y - up to y + down of `across`, written
/// back into `map`. A pixel whose window counts nothing (an image one pixel wide or high) keeps
/// its value. left + right and up + down are 0 or more.
void counted_box_blur(uint8_t* map, uint8_t* across, int64_t w, int64_t h, int64_t left,
                      int64_t right, int64_t up, int64_t down);

/// How lv_smoothing cuts an image: tiles of tileWidth x tileHeight, `across` in a row and `down`
/// in a column; the last tile of a row or column also takes what is left over.
struct SmoothingTiles {
    int side = 0;  ///< the side chosen by pixel count
    int across = 1, down = 1;
    int tileWidth = 0, tileHeight = 0;
};

/// The radius lv_smoothing filters with: below 0 as 0, above the larger side as that side.
int smoothing_radius(int radius, int width, int height);

/// Tile side for an image of `pixels` pixels and a (held) radius: 1024 above 4227136 pixels, 512
/// above 1048576, 256 above 262144, max(128, 2 radius) from 65537 on, max(64, 2 radius) from
/// 16385 on, else 64.
int smoothing_tile_side(int64_t pixels, int radius);

/// The tiling of a width x height image (sizes from 1): with two or more threads and at least
/// two tiles in a direction, a remainder of more than a quarter tile there adds a tile.
SmoothingTiles smoothing_tiles(int threads, int radius, int width, int height);

/// Range weights of lv_smoothing laid out by signed distance d = j - v: entry 255 + d (d from
/// -255 to 255, 512 entries with one of padding) is rangeWeights[|d|] for -range <= d < range and
/// 0 otherwise; a weight that is not finite or below 0 counts as 0.
void smoothing_signed_weights(int range, const float* rangeWeights, float* signedWeights);

/// The filtered value of a window: v + 1 + the weighted mean of j - v over its histogram (the
/// mean of j + 1 taken around v, so that a window of one value gives exactly v + 1), at most
/// 255; v when nothing weighs. Bins below lo and from hi on must be empty. Bin j always goes to
/// partial sum j mod 8 (in single precision), so empty bins change nothing and lo and hi do not
/// change the result.
inline uint8_t smoothing_window_value(const int32_t* histogram, int v, int lo, int hi,
                                      const float* signedWeights) {
    // Two 4-lane vectors: lane l of a block of 8 bins holds bin 8 k + l.
    typedef float F4 __attribute__((vector_size(16)));
    typedef int32_t I4 __attribute__((vector_size(16)));
    F4 sumA = {}, sumB = {}, offA = {}, offB = {};
    const float* weight = signedWeights + 255 - v;  // weight[j]: the weight of bin j
    const int first = lo / 8 * 8, end = std::min(256, (hi + 7) / 8 * 8);
    F4 dA = {0.0f, 1.0f, 2.0f, 3.0f};
    dA += float(first - v);
    const F4 four = {4.0f, 4.0f, 4.0f, 4.0f}, eight = four + four;
    for (int j = first; j < end; j += 8) {
        I4 hA, hB;
        F4 wA, wB;
        std::memcpy(&hA, histogram + j, sizeof hA);
        std::memcpy(&hB, histogram + j + 4, sizeof hB);
        std::memcpy(&wA, weight + j, sizeof wA);
        std::memcpy(&wB, weight + j + 4, sizeof wB);
        const F4 tA = __builtin_convertvector(hA, F4) * wA;
        const F4 tB = __builtin_convertvector(hB, F4) * wB;
        sumA += tA;
        sumB += tB;
        offA += tA * dA;
        offB += tB * (dA + four);
        dA += eight;
    }
    const F4 sum = sumA + sumB, off = offA + offB;
    const float total = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    const float shift = (off[0] + off[1]) + (off[2] + off[3]);
    if (!(total > 0.0f)) return uint8_t(v);
    const float mean = float(v + 1) + shift / total;
    if (!(mean >= 0.0f)) return 0;
    return uint8_t(std::min(mean, 255.0f));
}

}  // namespace lv_fusion_internal
