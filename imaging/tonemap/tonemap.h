// lv_tonemap: the tone-mapping operators. Each renders an HDR image (a PlanarRgbeImage, or
// interleaved floats) with one method's MethodSettings into interleaved 8-bit or 16-bit
// samples in a buffer that the caller owns. Plain functions, no Qt. This header holds what
// callers outside the library use: the dispatcher, the operator entries, their memory plans
// and the records they take. The stages of each operator have headers of their own inside
// the library (enhancer.h, tone_compressor.h, contrast_optimizer.h), open to tests and tools.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/core/core.h"

/// A source without luminance range: the statistics minimum is not below the maximum,
/// or the settings leave no output range.
inline constexpr int kErrNoRange = -5;

/// DimParams layout codes: layout1 kLayoutPlanar asks for three planes instead of
/// interleaved output; layout2 kLayoutFloatInput reads interleaved floats instead of a
/// PlanarRgbeImage.
inline constexpr int kLayoutPlanar = 3;
inline constexpr int kLayoutFloatInput = 10;

/// Extra settings records that an AdjustmentMap can name: its label byte is at most 254
/// (255 = none), so record 255 is the last one a pixel can reach.
inline constexpr int kMaxExtraBlocks = 255;

// ---------------------------------------------------------------------------
// Tone Compressor (method 2)
//
// A global photoreceptor-style operator: each channel value x of a pixel maps to
// M x / (x + (f Ia)^m), with the adaptation level Ia blended between the pixel's own
// luminance and the image's median (light adaptation c), then the output range between
// the darkest and brightest responses is stretched to 0..M and clipped. The constants come
// from the log-luminance statistics (logMinMaxMoy) and slots 0 to 4, 12 and 13 of the
// record; slots 21 to 48 add the per-colour tables.

/// Renders a whole HDR image with the Tone Compressor.
/// @param settings     the main record; with a map and slot 55 above 0, n = slot 55
///                     (at most kMaxExtraBlocks) further records follow it
/// @param map          AdjustmentMap (2 bytes a pixel: weight, block, 255 = none) or null
/// @param stats        logMinMaxMoy's statistics of the source
/// @param table        exp_lut at bias -8
/// @param source       width x height x 4 bytes of PlanarRgbeImage; with layout2
///                     kLayoutFloatInput width x height x spp floats (red first, blue
///                     last, whatever bgrOrder says)
/// @param destination  height x rowOut samples of bpsOut bits (8 or 16; other depths
///                     write nothing); only columns slot 56 .. slot 57 - 1 are written
///                     when they give a range (0 = the whole width); with layout1
///                     kLayoutPlanar three planes of width x height samples follow
/// @param dim          width, height, spp (output), bpsOut, rowOut (at least width x
///                     spp), bgrOrder, layout1, layout2
/// @param optim        nbProc: row bands of height / n rows on n threads (the last takes
///                     the rest); below 2 everything runs on the caller's thread
/// The output bytes do not depend on the thread count. Reports no progress.
/// Returns: the last band's row count (the height on one thread; the planar conversion's
/// result with layout1 kLayoutPlanar); 0 (nothing written) for a size or spp below 1 or a
/// row length below a row; kErrNoRange (nothing written) when the statistics or settings
/// leave no output range (a flat scene of one pixel included); -4 (nothing written) when the
/// tables or the planar scratch buffer cannot be allocated, or a colour table cannot be
/// built; -2 when a band thread cannot start (started bands are joined and may have written
/// their rows).
int tm_simple(const float* settings, const uint8_t* map, const LogLumStats* stats,
              const float* table, const void* source, void* destination, DimParams dim,
              OptimParams optim);

// ---------------------------------------------------------------------------
// Tone Balancer (method 4)
//
// Rendered by the TmEngine library (cpp_tm_balancer): a two-scale tone mapping of the log
// luminance with black and white points from a clipped histogram, then the method's colour
// settings (lv_adjust_colors, method 4). Images longer than 2048 pixels have their points
// measured on a copy whose longer side is 1024 first.

/// The measuring copy's size for an image longer than 2048 pixels: the longer side 1024, the
/// shorter trunc(1024 / (longer / shorter)) in double precision (4000 x 3000 gives 1024 x
/// 768). Returns false (sizes untouched) for an image of at most 2048 pixels on its longer
/// side or a size below 1.
bool tm_balancer_measure_size(int width, int height, int* measureWidth, int* measureHeight);

/// Renders an image with the Tone Balancer.
/// @param outColorSpace  0 sRGB (every caller), 1 Adobe RGB (1998), 2 ProPhoto RGB
/// @param settings       method 4's record; slots 17 and 18 receive the measured black and
///                       white points; slot 19 (non-finite counts as 0): 1 = reuse the cache,
///                       2 = keep the render (before the colour settings) in it
/// @param map            AdjustmentMap for the colour step, or null
/// @param cache          height x rowOut bytes of a kept 8-bit render, or null; a reuse with
///                       16-bit output renders instead
/// @param source         PlanarRgbeImage (bpsIn 32) or interleaved 8/16-bit samples
/// @param destination    height rows of rowOut samples of bpsOut bits
/// @param dim, optim     as cpp_tm_balancer; optim.runMode 0 (measure and render), 1 (render
///                       with slots 17 and 18), 9 (measure only)
/// A measuring pass that yields no points (a copy side below 2, no memory for the copy, a
/// downsampling or engine failure) is replaced by one full render in run mode 0.
/// Returns: 1 rendered (or reused); 9 measured only (destination and colours untouched); the
/// engine's -1, -2 or -4; the colour step's negative result (-4, -2).
int lv_tm_balancer(int outColorSpace, float* settings, const uint8_t* map, uint8_t* cache,
                   const uint8_t* source, void* destination, DimParams dim, OptimParams optim);

// ---------------------------------------------------------------------------
// Contrast Optimizer (method 3)
//
// Local contrast over a natural-log luminance pyramid, in a float form and a 16-bit
// fixed-point form (stages in contrast_optimizer.h).

/// The Contrast Optimizer's level count n of a w x h image: the truncation of ln(min(w, h)) x
/// log2(e), the product rounded to single precision (so a side of 64 gives 6). The run
/// processes levels 0 to n; its pyramid holds n + 2 levels. 0 for a side below 1.
int co_level_count(int w, int h);

/// The Contrast Optimizer (method 3): log-luminance pyramid, zone statistics and detail maps,
/// level processing, collapse, map scaling and final rendering.
/// @param settings  the method's record; the run-time slots 5, 7, 10, 11 and 18 are written
///                  into it. Slot 10 below 0 on entry turns the zone statistics off; slot 19 = 2
///                  copies the scaled map into the start of `work` (when given). Slot 16
///                  above the image's level count (co_level_count) is the level count of the
///                  full-size rendering that a reduced picture stands for: the lighting effect
///                  then grades each level as that rendering grades the same scale.
/// @param sameCore  non-zero with `work`: render straight from the scaled map in `work`
/// @param work      pyram_len2(w, h) floats used as the pyramid (zero-filled first), or null
/// @param src       PlanarRgbeImage (bpsIn 32) or interleaved 8/16-bit samples, rowIn a row
/// @param extra     bytes of work memory after the output area, max(4 w h, h x rowOut x
///                  bpsOut / 8) bytes into out, each piece taken from it on a 64-byte
///                  boundary (WorkCarver); mem4contrast_optimizer gives enough for all
/// @param out       the output area followed by the extra memory
/// Returns: h; -1 for a side below 2, spp below 1 or a short row length; -3 for input bits
/// other than 8, 16, 32 or output bits other than 8, 16 (nothing touched); the first negative
/// stage result (-4 without memory, map scaling's -101/-102).
int lv_tm_optimizer(ProgressCallback callback, float* settings, const uint8_t* adjMap, int sameCore,
                    float* work, const uint8_t* src, DimParams dim, OptimParams optim, size_t extra,
                    void* out);

/// The extra work memory of a full-size lv_tm_optimizer run: its pieces of 4 w h, 4 P and 4 P
/// bytes (P = pyram_len2(w, h)) with the padding that starts each on a 64-byte boundary
/// (carve_bytes; 0 for a side below 1). Returns 1.
int mem4contrast_optimizer(int threads, size_t* bytes, DimParams dim);

/// The extra work memory of a full-size lv_tm_co1 run: the level buffer (2 w h bytes) and two
/// 16-bit pyramids (2 pyram_len2(w, h) bytes each) with the padding that starts each on a
/// 64-byte boundary (carve_bytes). threads is not read. Returns 1 (0 bytes for a size below 1).
int mem4co1(int threads, size_t* bytes, DimParams dim);

/// The Contrast Optimizer on 16-bit fixed-point log-luminance, for 8-bit interleaved input
/// (16-bit input gives a flat picture): the stages of lv_tm_optimizer in its order, with slots
/// 3, 4 and 10 of the record set to 0 on entry (the statistics always run, the clips are not
/// used), no cache mode and, in place of map scaling, level 0 made linear (trunc(e^(v / 5913)),
/// so at most 256 levels) and stretched over 0..32767.
/// @param work    pyram_len2(w, h) int16 used as the pyramid, or null; after a run its first
///                w h values are the scaled map, which a sameCore run renders (from a copy)
/// @param extra   bytes of work memory after the output area (out + max(h rowOut bpsOut / 8,
///                2 w h)); a piece is taken from there, on a 64-byte boundary, only when it
///                fits, else allocated
/// Returns: co1_final's result (h); -1 for a missing buffer, a side below 2 or a short row;
/// -3 for bits other than 8 or 16 (nothing allocated); -4 when memory runs out.
int lv_tm_co1(ProgressCallback callback, float* settings, int sameCore, int16_t* work,
              const uint8_t* src, size_t extra, DimParams dim, OptimParams optim, void* out);

// ---------------------------------------------------------------------------
// Details Enhancer (method 1)
//
// A gradient-domain tone mapper: the log luminance's gradients are attenuated where they are
// large, the attenuated field is integrated back by a Poisson solve, and the result is mapped
// between black and white points with the source colours (stages in enhancer.h).

/// Largest smoothing-level count the plan accepts: slot 5 far out of its -2..2 range (an
/// edited preset) would otherwise make the relaxation pyramid's loop and the block unbounded.
inline constexpr int kEnhancerMaxLevels = 30;

/// Plans the work memory of one Details Enhancer run. Pure.
/// @param kind      0 PlanarRgbeImage, 1 16-bit, 2 8-bit interleaved samples
/// @param settings  the method-1 record (slots 5 and 16)
/// @param out       null, or receives [0] the core offset S in bytes and [1] the length B
///                  (floats) of the relaxation pyramid
/// @param total     null, or receives the block's size in bytes: S + max(F, O)
/// @param dim       width, height, bpsOut, rowIn, rowOut (samples), layout2
/// With I the input bytes, A the log-luminance pyramid (n + 3 halvings in the slider mode,
/// 4 otherwise, while both sides are at least 6), F = 4 max(A, B) and O = bpsOut / 8 x
/// rowOut x height: S = max(I, F, O) rounded up to a multiple of 64 (work_align_up), so the
/// output at byte 0 and the core kept at S never overlap whatever the output depth or row
/// length, and the stage region starts on the boundary of carved work memory.
/// Returns: the level count L = max(1, min(n, log2(w) - 1, log2(h) - 1)), n = 1..30 from
/// the size and slot 5; 1 with everything 0 for a size below 1.
int mem4enhancer(int kind, const float* settings, int64_t out[2], size_t* total, DimParams dim);

/// What calc_tm2new2 did at each level (finest first), for tools and benchmarks.
struct EnhancerSolveStats {
    int iterations[kEnhancerMaxLevels + 1] = {};
    double seconds[kEnhancerMaxLevels + 1] = {};  ///< the level's solve and enlargement
};

/// Where one run of lv_tm_enhancer spent its time, for tools and benchmarks: seconds and the
/// process's minor page faults of each step (faults of every thread, counted while the step ran).
struct EnhancerRunTimes {
    enum Step {
        kPlan,
        kReduced,
        kInputCopy,
        kStages01,
        kStart,
        kStage2,
        kCopies,
        kFinal,
        kMove,
        kSteps
    };
    double seconds[kSteps] = {};
    long faults[kSteps] = {};
    bool largeImagePath = false;  ///< the reduced solution started the relaxation
    bool slider = false;          ///< stage 2 by conjugate gradients (else the relaxation)
    int levels = 0;               ///< levels handed to the stage-2 solver
    EnhancerSolveStats solve;     ///< the conjugate gradients' iterations by level
};

/// The Details Enhancer (method 1).
/// @param kind      0 PlanarRgbeImage, 1 16-bit, 2 8-bit interleaved samples (10 through
///                  layout code 10: float RGB samples)
/// @param settings  the method-1 record (extra blocks after it with a map and slot 55);
///                  slot 19 the cache mode: 0 full run, 2 full run that keeps the core at the
///                  core offset, 1 render from a kept core (column range of slots 56/57:
///                  only those columns change)
/// @param stats     written by stages 0 and 1, read by the final stage
/// @param table     exp_lut at bias -8; @param curve 65536 (kind 1) or 256 (kind 2) values
/// @param optim     nbProc; runMode 1 the large-image path ("Light" mode, long side above
///                  512), 9 only report the reduced size (written as two int32 at work)
/// @param source    the input image, or null for the Radiance file optim.sourceFile
/// @param work      a zero-filled block of mem4enhancer's total
/// @param times     null, or receives where the run spent its time
/// On success the output (rowOut x h samples of bpsOut bits) starts at byte 0 of work.
/// Returns: the final stage's result (after the output moved, failures included); run
/// mode 9: the size count. -10 no source and no file; -11 a file not named .hdr/.HDR;
/// -400 null work; -12 a file source on the large-image path in a block below twice the
/// input; r - 100 a Radiance reader failure r; -4 no memory for the reduced block or the
/// column copy; -304, -305 no core copy or keep buffer; -1 a side below 10, row lengths
/// below w x spp, or in the temporary-file mode a kind or layout other than 0 or a row
/// below 2w; -150, -151, -201, -202, -305 the temporary-file mode's own (see
/// enhancer_temp_file_run); -3 an input kind other than 0, 1,
/// 2 (layout code 0) or output bits other than 8 and 16; a stage's negative result.
int lv_tm_enhancer(int kind, float* settings, const uint8_t* map, LogLumStats* stats,
                   const float* table, const float* curve, DimParams dim, OptimParams optim,
                   ProgressCallback callback, const uint8_t* source, uint8_t* work,
                   EnhancerRunTimes* times = nullptr);

// ---------------------------------------------------------------------------
// Method dispatcher

/// Renders one method over caller-owned buffers: the tone-mapping methods 1 to 4 on an HDR
/// image, the fusion methods 10 and 15 and the combining methods 11 to 14 (lv_combi_intensive,
/// hsauto, lv_combi_2images, moyenne) on a set of aligned photos. Sets the cache mode (slot
/// 19: 2 for methods 1, 3 and 4 with keepCore, else 1 for methods other than 3 with reuseCore,
/// else 0) for the call and puts 0 back before it returns.
/// @param threads        thread count, clamped to 0..32
/// @param count          photos (fusion)
/// @param width, height  pixels, at least 1
/// @param spp            samples per pixel of the source photos and the output, at least 1
/// @param rowOut         samples per output row
/// @param bitsIn         8, 16 or 32 (a PlanarRgbeImage) for methods 1 to 4; 8 or 16 for fusion
/// @param bitsOut        8 or 16
/// @param method         MethodId
/// @param settings       the method's record (60 floats, then slot 55 records with a map);
///                       methods 3 and 4 write their run-time slots into it; fusion gets it
///                       back as it was
/// @param map            AdjustmentMap or null
/// @param stats          in: the statistics of a method-1 reuse or a method-2 run with
///                       statsGiven; out: the run's record (zeros for methods 3 and 4); may be
///                       null
/// @param reuseCore      reuse what the cache holds (method 3: its same-core flag)
/// @param keepCore       leave the call's core or render in the cache
/// @param statsGiven     method 2 renders with *stats instead of measuring
/// @param usePoints      method 4 renders with slots 17 and 18 (run mode 1) when slot 18 is
///                       above 0 and above slot 17
/// @param cache          method 1: max(6 w h, source bytes) bytes (required); method 3:
///                       pyram_len2(w, h) floats or null; method 4: h x rowOut bytes or null;
///                       fusion: as lv_fusion5; methods 11 and 12: as lv_combi_intensive and
///                       hsauto, or null
/// @param indexFixedExpo fusion: one entry per photo, or null
/// @param ghostMask      fusion: GhostMask or null
/// @param source         the HDR image or the photos (fusion may write over the photos)
/// @param destination    the output (methods 3, 10, 15: as their operators need)
/// Returns: the operator's result (> 0 success; method 1: 0 or more); -1 (nothing written,
/// slot 19 at 0) for a method without a branch, a size, spp or bit depth outside the above,
/// a null record or method 1 without a cache; -4 when the dispatcher's own tables or buffers
/// cannot be allocated.
int hdr_process(int32_t threads, int32_t count, int32_t width, int32_t height, int32_t spp,
                int32_t rowOut, int32_t bitsIn, int32_t bitsOut, int32_t method, float* settings,
                uint8_t* map, LogLumStats* stats, int32_t reuseCore, int32_t keepCore,
                int32_t statsGiven, int32_t usePoints, uint8_t* cache, int32_t* indexFixedExpo,
                uint8_t* ghostMask, uint8_t* source, void* destination);

// ---------------------------------------------------------------------------
// Two-photo blend

/// Blends a second 8-bit photo into the first where the first is bright: e = 0.5 x
/// exp(-10 x ((255 - v) / 255)^2) for v the first photo's first sample, and each of the
/// pixel's first three samples becomes trunc(first x (1 - e) + second x e). Writes the
/// weight table's diagnostic lines to the standard error stream. Has no caller.
/// Unused parameters: u1, u5, u7 to u18 and u21 are not read.
/// @param width      pixels a row
/// @param height     rows
/// @param rowBytes   bytes from one row start to the next (photos and output alike)
/// @param stepBytes  bytes from one pixel to the next
/// Returns: the height; 0 for a height of 0 or less. A width, row length or pixel step below
/// 1 writes nothing (and still returns the height).
int lv_fusionrq2(int32_t u1, int32_t width, int32_t height, int32_t rowBytes, int32_t u5,
                 int32_t stepBytes, int32_t u7, int32_t u8, int32_t u9, int32_t u10, int32_t u11,
                 int32_t u12, int32_t u13, int32_t u14, int32_t u15, int32_t u16, int32_t u17,
                 int32_t u18, const uint8_t* first, const uint8_t* second, const void* u21,
                 uint8_t* out);
