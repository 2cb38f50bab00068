// Stages of the exposure-fusion blend shared inside lv_fusion: the weights, the reduce and
// expand steps, the Laplacian accumulation and the collapse, and the band runner they use.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <type_traits>

#include "imaging/core/core.h"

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
    explicit BandTeam(int nThreads);
    ~BandTeam();
    BandTeam(const BandTeam&) = delete;
    BandTeam& operator=(const BandTeam&) = delete;

    /// Workers, the caller included.
    int size() const { return 1 + helpers_; }

    using Body = int (*)(void* context, const RowBand& band);
    /// Runs the bands of row_bands' split of `rows` rows into `bands` bands on the workers.
    /// Returns: the first negative band result in band order, else the last band's result.
    int run(int bands, int rows, Body body, void* context);

  private:
    struct State;
    State* state_;
    int helpers_ = 0;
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
/// current team when there is one, else on threads of their own. When a band thread cannot
/// start, the bands that did not run are run on the caller, so the result is as if every band
/// had run (stages that add into their output stay correct).
/// Returns: the first negative band result in band order, else the last band's result.
template <typename Body>
int run_bands(int nThreads, int rows, Body&& body) {
    using Fn = std::remove_reference_t<Body>;
    if (BandTeam* team = current_team()) {
        const int bands = nThreads < 2 ? 1 : std::min(nThreads, kMaxThreads);
        return team->run(
            bands, rows,
            [](void* c, const RowBand& b) -> int { return (*static_cast<Fn*>(c))(b); },
            const_cast<void*>(static_cast<const void*>(&body)));
    }
    std::array<int, kMaxThreads> done{};
    std::array<int, kMaxThreads> results{};
    const int r = row_bands(nThreads, rows, [&](const RowBand& b) {
        const int v = body(b);
        results[size_t(b.index)] = v;
        done[size_t(b.index)] = 1;
        return v;
    });
    if (r != kErrThreadStart) return r;
    const int n = std::min(nThreads, kMaxThreads);
    const int per = rows / n;
    for (int i = 0; i < n; ++i) {
        if (done[size_t(i)]) continue;
        const RowBand band{i, n, i * per, i == n - 1 ? rows - i * per : per};
        try {
            results[size_t(i)] = body(band);
        } catch (const std::bad_alloc&) {
            results[size_t(i)] = kErrNoMemory;
        }
    }
    for (int i = 0; i < n; ++i)
        if (results[size_t(i)] < 0) return results[size_t(i)];
    return results[size_t(n - 1)];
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
                       const void* photos, int64_t* saturated, int32_t* statistic,
                       int32_t* order);

/// Everything one band of the weighting reads and writes.
struct WeightJob {
    int count = 0;                  ///< photos
    int w = 0, h = 0;               ///< full image size
    int spp = 3;                    ///< samples per pixel
    int bpsIn = 8;                  ///< 8 or 16
    const float* curves = nullptr;  ///< count x N exposure curves
    const float* table = nullptr;   ///< 65536 weight-table entries
    const float* factors = nullptr; ///< count photo factors (0 = none)
    const void* photos = nullptr;   ///< the photos, packed
    const int32_t* layers = nullptr;  ///< count ghost-mask layers, -1 = none; null: no ghosts
    const uint8_t* mask = nullptr;  ///< GhostMask (bit k of the whole image)
    uint16_t* weights = nullptr;    ///< count maps of w x h
    float* scratch = nullptr;       ///< (count + 1) x w floats a band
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
            int bpsIn, int weightBits, int out32, const void* photos,
            const int32_t* indexFixedExpo, const void* ghostMask, int32_t* darkest,
            uint16_t* weights);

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
int fusion22et23(int nThreads, int fw, int fh, int cw, int ch, int spp, int weightBits,
                 int wrap, int64_t weightOffset, int64_t fineOffset, int64_t coarseOffset,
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
                 int bpsOut, int64_t rowOut, int bgr, int pyramidBits, int wrap,
                 int64_t fineOffset, int64_t coarseOffset, uint16_t* acc, void* out);

/// The collapse of the accumulator into the output. With levels <= 0 the accumulator's single
/// level is written as it stands.
/// Returns: w x h x spp; -4 no memory; -16 pyramid bits other than 16.
int64_t fusion3_main(int nThreads, const MethodSettings* settings, int levels, int w, int h,
                     int spp, int bpsOut, int pyramidBits, int64_t rowOut, int bgr, int wrap,
                     uint16_t* acc, void* out);

/// A float made safe for conversion to an integer in [lo, hi]: NaN gives 0.
inline float clamp_for_int(float v, float lo, float hi) {
    if (!(v == v)) return 0.0f;
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace lv_fusion_internal
