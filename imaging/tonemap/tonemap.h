// lv_tonemap: the tone-mapping operators. Each renders an HDR image (a PlanarRgbeImage, or
// interleaved floats) with one method's MethodSettings into interleaved 8-bit or 16-bit
// samples in a buffer that the caller owns. Plain functions, no Qt; row-band operators come
// as the splitter, its `_threaded` band body and its `_orig` work on a range of rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/core/core.h"
#include "imaging/tonemap/enhancer.h"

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

/// The global constants of one render, from the main record and the statistics.
struct ToneCompressorConstants {
    float key;            ///< k: where the median luminance lands
    float scale;          ///< A = k / exp(median): exposure scale of every pixel
    float adaptation;     ///< Lav = exp(median) x A
    float lightAdapt;     ///< c in 0..1 (slots 1, 2)
    float globalTerm;     ///< Lg = (1 - c) x Lav
    float scaledMin;      ///< Imin = exp(min + ln A)
    float scaledMax;      ///< Imax = exp(max + ln A)
    float exponent;       ///< m (statistics and slot 1)
    float brightnessG;    ///< g of slot 0
    float intensity;      ///< f = exp(-(slot 0 x g))
    int temperature;      ///< t = slot 12 truncated; 0 = no white-point shift
    float whiteX;         ///< X gain of the white of 6500 - 260 t kelvin (1 when t is 0)
    float whiteZ;         ///< Z gain
    int flat;             ///< the statistics describe a flat scene (flat_log_range)
    double hi;            ///< response of the brightest pixel, 0..M; of a flat scene twice
                          ///< the response of its median at Brightness 0
    double lo;            ///< response of the darkest pixel; 0 for a flat scene
    float top;            ///< hi less the white clip (slot 3)
    float bottom;         ///< lo plus the black clip (slot 4)
    float inv;            ///< 1 / (top - bottom)
    float saturation;     ///< 1 + 0.1 x slot 13
    int saturationOn;     ///< slot 13 truncated is not 0
};

/// Computes the constants of a render.
/// @param settings  the main record (60 floats; non-finite slots count as 0)
/// @param stats     words 0, 1, 3, 4 of logMinMaxMoy
/// @param maxOut    M: 65535 for 16-bit output, 255 otherwise
/// @param out       receives the constants (also on failure, as far as computed)
/// Returns: 1; kErrNoRange when stats word 0 is not below word 1 and the scene is not flat,
/// or top - bottom is not a positive finite number.
int tone_compressor_constants(const float* settings, const LogLumStats& stats, int maxOut,
                              ToneCompressorConstants* out);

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

/// Renders the rows that dim describes (height = the band's rows; source, map and
/// destination already at the band's first row), always interleaved.
/// @param built         n + 1 flags: record b's colour tables are filled
/// @param brightFlags   n + 1 flags: record b's brightness table is in use
/// @param shapeTables   (n + 1) x 3 x kColorTableSize floats
/// @param brightTables  (n + 1) x kColorTableSize floats
/// Returns: the rows rendered; 0 for no rows or settings without an output range
/// (nothing written).
int tm_simple_orig(const float* settings, const uint8_t* map, const LogLumStats* stats,
                   const float* table, const int* built, const int* brightFlags, DimParams dim,
                   const float* shapeTables, const float* brightTables, const void* source,
                   void* destination);

/// What every band of tm_simple reads: the whole image and the call's tables.
struct TmSimpleArgs {
    const float* settings;
    const uint8_t* map;
    const LogLumStats* stats;
    const float* table;
    const int* built;
    const int* brightFlags;
    const float* shapeTables;
    const float* brightTables;
    const void* source;
    void* destination;
    DimParams dim;  ///< the whole image, interleaved output
};

/// One band of tm_simple: tm_simple_orig on the band's rows.
int tm_simple_threaded(const TmSimpleArgs& a, const RowBand& band);

/// Rewrites an interleaved 8-bit or 16-bit image as three planes: R, G and B of every pixel
/// into planes of width x height samples starting at samples 0, width x height and
/// 2 x width x height of the image (R is sample 0 and B sample spp - 1 when bgrOrder is 0,
/// swapped otherwise; G is sample (spp - 1) / 2).
/// @param scratch  height x max(rowOut, width x spp) samples of bpsOut bits, the caller's;
///                 receives a copy of the image. Must not overlap the image.
/// @param image    rows of max(rowOut, width x spp) samples, rewritten in place
/// @param dim      width, height, spp, bpsOut, rowOut, bgrOrder
/// Returns: the height; 0 (image unchanged) for a size or spp below 1, bits other than 8
/// and 16, or an image that cannot hold three planes (rows shorter than 3 x width).
int rgb_interleaved2color_planes(uint8_t* scratch, void* image, DimParams dim);

/// Natural log-luminance of every pixel of an interleaved image.
/// @param kind       0 floats, 1 16-bit samples, 2 8-bit samples (both through table)
/// @param rowLength  samples from one row to the next, at least width x spp
/// @param result     [0] the geometric mean, [1] exp(maximum) / [0], [2] exp(minimum);
///                   written only when a pixel has L > 0
/// @param table      65536 (kind 1) or 256 (kind 2) linear values; unused for kind 0
/// @param lnValues   width x height floats: ln L of each pixel; a pixel with L <= 0 gets
///                   the smallest ln L of the image (1e9, the minimum's start value, when
///                   no pixel has L > 0)
/// L = 0.2126 R + 0.7152 G + 0.0722 B, R sample 0, G sample (spp - 1) / 2, B sample spp - 1.
/// Returns: the number of pixels with L > 0; 0 (nothing written) for a size or spp below
/// 1, a short row length, another kind or a missing table.
int get_log_lum(int kind, int width, int height, int spp, int rowLength, float result[3],
                const float* table, const void* source, float* lnValues);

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

/// One engine call as the test hook sees it.
using TmBalancerEngineFunction = int (*)(void* context, int outColorSpace, float* settings,
                                         const void* source, uint16_t* destination,
                                         DimParams dim, OptimParams optim);

/// Test hook: while alive, lv_tm_balancer calls fn instead of the engine. Not nestable.
class ScopedTmBalancerEngine {
  public:
    ScopedTmBalancerEngine(TmBalancerEngineFunction fn, void* context);
    ~ScopedTmBalancerEngine();
    ScopedTmBalancerEngine(const ScopedTmBalancerEngine&) = delete;
    ScopedTmBalancerEngine& operator=(const ScopedTmBalancerEngine&) = delete;
};

// ---------------------------------------------------------------------------
// Contrast Optimizer (method 3): the stages over its natural-log luminance pyramid
//
// Levels are row-major float images addressed by their offset in one pyramid buffer; level
// k + 1 of a wk x hk level measures ceil(wk / 2) x ceil(hk / 2) and follows level k directly.
// Slot 15 of the record (truncated) makes the left and right borders wrap.

/// The level count n of a w x h image: the truncation of ln(min(w, h)) x log2(e), the
/// product rounded to single precision (so a side of 64 gives 6). The run processes levels
/// 0 to n; its pyramid holds n + 2 levels. 0 for a side below 1.
int co_level_count(int w, int h);

/// Offset of each of the `levels` levels of a w x h pyramid, and their sizes (any of the
/// three outputs may be null). Returns the total length in floats.
int64_t co_level_layout(int w, int h, int levels, int64_t* offsets, int* widths, int* heights);

/// Natural-log luminance of a source into level 0.
/// @param expTable  exp_lut at bias -8 (256 floats); read for 32-bit input only
/// @param src       bpsIn 32: a PlanarRgbeImage of width x height; 8 or 16: interleaved
///                  samples, rowIn samples a row, spp a pixel, red first unless bgrOrder
/// @param dst       width x height floats; a pixel with Y <= 0 keeps the value found there
/// @param dim       width, height, spp, bpsIn, rowIn, bgrOrder
/// @param threads   row bands (the result does not depend on it); 0 or 1: the caller's thread
/// Y = 0.2126 R + 0.7152 G + 0.0722 B (8 and 16 bits through the 2.2 table).
/// Returns: height; 0 (nothing written) for bits other than 8, 16 and 32 or a size below 1;
/// -4 (nothing written) when the 2.2 table cannot be allocated.
int co_acquistion(const float* expTable, const uint8_t* src, float* dst, DimParams dim,
                  int threads = 0);

/// Reduces the w x h level at srcOffset of buffer into the w2 x h2 level (w2 = ceil(w / 2),
/// h2 = ceil(h / 2)) at dstOffset: weighted 3 x 3 sums over output pixel (x, y)'s centre
/// (2x, 2y); the borders renormalise, and a level one pixel high or wide reads its own row
/// or column for the missing one. Bands of h2 / threads rows on `threads` threads when each
/// gets at least 100 rows, else (or when a thread cannot start) on the calling thread; the
/// bytes do not depend on it. Returns h2.
int co_down(int w, int h, int w2, int h2, int wrap, int64_t srcOffset, int64_t dstOffset,
            int threads, float* buffer);

/// Reduces `rows` output rows starting at the output row at dstOffset (input rows from
/// srcOffset, the centre row of the first output row). kind 2: the whole level; 0: the first
/// band (top border); 10: a middle band; 1: the last band of a level of odd height (bottom
/// border). h is the level's height. Returns rows.
int co_down_orig(int w, int h, int w2, int rows, int kind, int wrap, int64_t srcOffset,
                 int64_t dstOffset, float* buffer);

/// What every band of co_down reads and writes.
struct CoDownArgs {
    int w, h, w2, wrap;
    int64_t srcOffset, dstOffset;
    float* buffer;
};

/// One band of co_down: co_down_orig on the band's rows with the band's kind.
int co_down_threaded(const CoDownArgs& a, const RowBand& band);

/// out (w x h) = the 1:2 upsampling of the w2 x h2 coarse level: pixel (i, j) averages the
/// coarse pixel (i/2, j/2) with its right, lower and diagonal neighbours as i and j are odd
/// (at the right border the first column with wrap, the pixel itself without; at the bottom
/// the pixel's own row). Returns h.
int co_up(int w, int h, int w2, int h2, int wrap, const float* coarse, float* out);

/// The w x h fine level against the upsampling of the w2 x h2 coarse level.
/// mode 32: out = w x h floats fine - up; mode 16: out = w x h int16 of (fine - up) x scale,
/// limited to -32767..32767 and truncated toward zero (not a number: 0); mode -1: out[0] =
/// fine - up at pixel `index` (y w + x) only. Other modes write nothing.
/// Returns: the rows gone through (1 for mode -1, 0 for another mode).
int co_diff(int w, int h, int w2, int h2, int mode, int wrap, float scale, int64_t index,
            const float* coarse, const float* fine, void* out);

// ---------------------------------------------------------------------------
// Contrast Optimizer, fixed-point form: the same stages on signed 16-bit log-luminance,
// the truncation of ln(Y) x 5913 + 0.5 limited to -32767..32767 (5913 ~ 32767 / ln 255).
// Levels lie in one int16 buffer with the float pyramid's layout.

/// Log-luminance units per natural-log unit.
inline constexpr float kCo1Scale = 5913.0f;

/// 16-bit log-luminance of an 8-bit interleaved source into level 0 (dim as co_acquistion):
/// Y through a 2.2 table whose entries are at least 1/255, so that no pixel is black and every
/// pixel is written. 16-bit input writes zeros (luminance 1). Returns: height; 0 (nothing
/// written) for other bits or a size below 1; -4 when the table cannot be allocated.
int co1_acquistion(const uint8_t* src, int16_t* dst, DimParams dim);

/// co_down on 16-bit levels: interior c/4 + sides/8 + corners/16 as arithmetic shifts (floor),
/// one border c/3 + sides/6 + corners/12 and the corner (4 c + 2 sides + diagonal) / 9 as
/// divisions truncated toward zero; each result limited to -32767..32767. Returns h2.
int co1_down(int w, int h, int w2, int h2, int wrap, int64_t srcOffset, int64_t dstOffset,
             int threads, int16_t* buffer);

/// co_down_orig on 16-bit levels (the same kinds).
int co1_down_orig(int w, int h, int w2, int rows, int kind, int wrap, int64_t srcOffset,
                  int64_t dstOffset, int16_t* buffer);

/// What every band of co1_down reads and writes.
struct Co1DownArgs {
    int w, h, w2, wrap;
    int64_t srcOffset, dstOffset;
    int16_t* buffer;
};

/// One band of co1_down.
int co1_down_threaded(const Co1DownArgs& a, const RowBand& band);

/// co_up on 16-bit levels: (c + R) >> 1, (c + B) >> 1 and (c + R + B + D) >> 2. Returns h.
int co1_up(int w, int h, int w2, int h2, int wrap, const int16_t* coarse, int16_t* out);

/// fine - up on 16-bit levels, formed in 32 bits and limited to -32767..32767 (no scale).
/// single 0: the whole w x h image into out; else out[0] = the value at pixel `index` only.
/// Returns: the rows gone through (1 for one pixel; 0 for a bad size or index).
int co1_diff(int w, int h, int w2, int h2, int wrap, int single, int64_t index,
             const int16_t* coarse, const int16_t* fine, int16_t* out);

/// Zone statistics of the pyramid's nLev levels (level 0 of w x h first): 65536-bin
/// histograms on level 0's scale, the zone count (4 to 8; fewer when the zones are wide) and
/// window that holds more than 85 % of level 0, the window start of every level, and up to 8
/// equally spaced zone values from the median start. Reads slot 10 (zone width code 4, 2 or
/// 0); writes slot 18 (level 1's 99.95 % minus 3 % log-luminance, 2.5..8.5) when nLev >= 2.
/// @param stats  receives M zone values (room for 8)
/// Returns: M (0 when a zone is wider than the whole histogram); -4 (nothing written) when
/// the histograms cannot be allocated.
int tm_stats(int nLev, int w, int h, float* settings, const float* pyramid, float* stats);

/// tm_stats on a 16-bit pyramid: zones of trunc(c x 4351) bins (slot 10 not read) and 4 of
/// them (fewer when 4 zones are wider than the histogram; no 85 % test); slot 18 from level 1
/// on the 16-bit scale, so 8.5 whenever that spread exceeds 8.5 units. Returns as tm_stats.
int co1_stats(int nLev, int w, int h, float* settings, const int16_t* pyramid, float* stats);

/// Fills the 16-bit detail map of one zone value: the base log-luminance compressed around
/// `zone`, reduced level by level, each level's detail against the next at the detail scale
/// 32767 / slot 11. With slot 2 (lighting effect) 0 one compression serves every level (slots
/// 5 and 7 as they are); otherwise level i of the nLev - 1 first levels gets its own band and
/// slope from (i / (nLev - 1))^5 and map level nLev - 1 stays as it was (zero).
/// @param scratch  pyram_len2(w, h) floats, overwritten; its first w x h floats (level 0)
///                 only when a few rows of work memory cannot be had, so that a fresh
///                 allocation's pages there are normally never touched
/// @param base     w x h log-luminance (level 0 of the pyramid)
/// @param map      pyram_len2(w, h) int16, laid out like the pyramid
/// @param threads  threads of the reductions (co_down's rule)
/// Returns: the levels written.
int co_precalculate(int w, int h, int nLev, const float* settings, int threads, float* scratch,
                    float zone, const float* base, int16_t* map);

/// The record of one precalculation thread.
struct CoPrecalcRecord {
    int w, h, nLev;
    const float* settings;
    int threads;       ///< threads of its reductions
    float* scratch;    ///< pyram_len2(w, h) floats of its own
    const float* base;
    float zone;
    int16_t* map;
    int result;        ///< written by the thread
};

/// Runs co_precalculate with the record's fields and stores its result in the record.
void co_precalculate_threaded(CoPrecalcRecord* record);

/// co_precalculate on 16-bit values: the compression with the fixed-point band and slope
/// (co1_band), co1_down and co1_diff (no scale). scratch: pyram_len2(w, h) int16.
int co1_precalculate(int w, int h, int nLev, const float* settings, int threads,
                     int16_t* scratch, float zone, const int16_t* base, int16_t* map);

/// The record of one fixed-point precalculation thread.
struct Co1PrecalcRecord {
    int w, h, nLev;
    const float* settings;
    int threads;
    int16_t* scratch;  ///< pyram_len2(w, h) values of its own
    const int16_t* base;
    float zone;
    int16_t* map;
    int result;
};

/// Runs co1_precalculate with the record's fields and stores its result in the record.
void co1_precalculate_threaded(Co1PrecalcRecord* record);

/// Replaces the detail of level k (wk x hk, at levelOffset of the pyramid) by its compressed
/// detail. A pixel whose local mean E (level[D]) lies within the M zones (slot 10 >= 0)
/// interpolates the two bracketing zone maps (offsets[z] is zone z's map start in maps);
/// any other pixel compresses a window of the base around E, reduces it k + 1 times and
/// takes the detail at its place there.
/// @param W, H       level 0's size
/// @param scratch    pyram_len2(W, H) floats, overwritten
/// @param base       W x H log-luminance
/// @param level      level k of the log-luminance pyramid
/// @param detail     wk x hk: the level's detail on entry, the compressed detail on return
/// @param threads    rows of the level on up to that many threads (each with a window
///                   scratch of its own when one can be had; the bytes do not depend on it)
/// Returns: hk; 0 when hk < 1.
int co_process_level(int W, int H, int wk, int hk, int k, const float* settings, int M,
                     const float* zones, const int64_t* offsets, const int16_t* maps,
                     int threads, float* scratch, const float* base, int64_t levelOffset,
                     const float* level, float* detail);

/// co_process_level on 16-bit values: the zone maps' interpolation kept without scale (limited
/// to -32767..32767, truncated); the direct branch never wraps (windows clamped to the image,
/// reduced without wrap) and compresses with the fixed-point band and slope around the local
/// mean. scratch: pyram_len2(W, H) int16. Returns as co_process_level.
int co1_process_level(int W, int H, int wk, int hk, int k, const float* settings, int M,
                      const float* zones, const int64_t* offsets, const int16_t* maps,
                      int threads, int16_t* scratch, const int16_t* base, int64_t levelOffset,
                      const int16_t* level, int16_t* detail);

/// co_final for the fixed-point form: one settings block; the 16-bit map (a value below 0
/// counts as 0) gives the brightness min((map / 32767)^(1 / gamma), 1); with a colour
/// temperature the white shift takes that brightness as Y; slot 9 is not read; the colour
/// tables are built when has_color_param (slots 8, 12, 13 cleared) gives 2. Input 8 or 16 bits
/// through a 2.2 table whose entries are at least 1/n; output 8 or 16 bits (rowOut a row).
/// Returns: h; 0 for a missing buffer or a size below 1; -3 (nothing allocated or written) for
/// other bits; -4 without memory or when a colour table cannot be built.
int co1_final(ProgressCallback callback, const float* settings, const uint8_t* src,
              const int16_t* map, void* out, float progressBase, DimParams dim,
              OptimParams optim);

/// co1_final's rendering of every row on the calling thread with the call's colour tables.
int co1_final_orig(ProgressCallback callback, const float* settings, const int* flag,
                   const int* result, const float* shape, const float* bright, float progressBase,
                   DimParams dim, const uint8_t* src, const int16_t* map, void* out);

/// One band of co1_final.
struct Co1FinalBand {
    ProgressCallback progress;  ///< used by band 0 only
    const float* settings;
    int flag, result;
    const float* shape;
    const float* bright;
    const uint8_t* src;
    const int16_t* map;
    void* out;
    float progressBase;
    DimParams dim;  ///< the whole image
    int index, firstRow, rows;
};

int co1_final_threaded(const Co1FinalBand& band);

/// Another finishing of the fixed-point form: each source colour (divided by 2^bits - 1) in
/// HSL keeps its hue and saturation and takes the lightness min((map / 32767)^2.2, 1) (a map
/// value below 0 counts as 0). Input and output 8 or 16 bits. Progress as co_final.
/// Returns: h; 0 for a missing buffer or a size below 1; -3 for other bits (nothing
/// allocated); -4 when its tables cannot be had.
int co1_end(ProgressCallback callback, const float* settings, const uint8_t* src,
            const int16_t* map, float progressBase, DimParams dim, void* out);

/// Scales the rebuilt linear luminance between its clipping points: u = (v - o) x m stretches
/// the range over 65536 histogram bins (a range whose logarithms lie within kFlatLogSpread
/// counts as a uniform image: every u = 32767.5, the map 0.5); the black bin kb holds slot 4 per cent of the pixels from
/// the bottom, the white bin kw leaves slot 3 per cent above; the map is (u - kb) / kw,
/// limited below at 0. Clip points that leave no range (kw < 1 or kb >= kw) are dropped
/// (kb = 0, kw = 65535). Reads w, h of dim.
/// Returns: h; -102 for an empty image or a largest value below 0; -101 for a smallest value
/// below 0 or a value that is not finite; -4 when the histogram cannot be had (the map is
/// untouched on every failure).
int co_map_scaling(const float* settings, const float* luminance, float* map, DimParams dim,
                   OptimParams optim);

/// The bytes of co_map_scaling: the fixed-point form offers the float stage under this name.
inline int co1_map_scaling(const float* settings, const float* luminance, float* map,
                           DimParams dim, OptimParams optim) {
    return co_map_scaling(settings, luminance, map, dim, optim);
}

/// Renders the Contrast Optimizer's output from the source colours and the scaled luminance
/// map: brightness map^(1 / gamma) with the gamma of slots 8 and 18, colour ratios raised to
/// (slot 13 + 10) x 0.05, white point of slot 12, luminance boost of slot 9 and the colour
/// lists of slots 21 to 48 (per block with an AdjustmentMap: slot 55 extra records follow);
/// columns slot 56 .. slot 57 - 1 when they give a range. A source pixel without light
/// renders black; a map value that is negative or not a number renders as 0.
/// @param src    PlanarRgbeImage (bpsIn 32) or interleaved 8/16-bit samples (rowIn a row)
/// @param out    rows of rowOut samples of bpsOut bits (8 or 16; other depths: nothing
///               written); with layout1 kLayoutPlanar three planes of w x h samples
/// @param optim  row bands on nbProc threads (tempFileMode 0); the bytes do not depend on it
/// Progress from band 0: progressBase up to about 1, never above it.
/// Returns: h; 0 for a missing buffer or a size below 1; -4 when the tables cannot be had or
/// a colour table cannot be built (the output is then incomplete).
int co_final(ProgressCallback callback, const float* settings, const uint8_t* adjMap,
             const uint8_t* src, const float* map, void* out, float progressBase, DimParams dim,
             OptimParams optim);

/// co_final's rendering of all rows of dim on the calling thread, with the call's tables
/// ((B + 1) flags, builder results, 3 x kColorTableSize colour and kColorTableSize
/// brightness floats per block). Returns h; 0 when h <= 0; -4 without memory.
int co_final_orig(ProgressCallback callback, const float* settings, const uint8_t* adjMap,
                  const int* flags, const int* results, const float* shapes, float progressBase,
                  DimParams dim, OptimParams optim, const float* brights, const uint8_t* src,
                  const float* map, void* out);

/// One band of co_final: rows firstRow .. firstRow + rows - 1 of the whole image of dim.
struct CoFinalBand {
    ProgressCallback progress;  ///< used by band 0 only
    const float* settings;
    const uint8_t* adjMap;
    int blocks;
    const int* flags;
    const int* results;
    const float* shapes;
    const float* brights;
    const uint8_t* src;
    const float* map;
    void* out;
    float progressBase;
    DimParams dim;
    int index, firstRow, rows;
};

/// Renders one band. Returns its rows; -4 without memory.
int co_final_threaded(const CoFinalBand& band);

/// The Contrast Optimizer (method 3): log-luminance pyramid, zone statistics and detail maps,
/// level processing, collapse, map scaling and final rendering.
/// @param settings  the method's record; the run-time slots 5, 7, 10, 11 and 18 are written
///                  into it. Slot 10 below 0 on entry turns the zone statistics off; slot 19 = 2
///                  copies the scaled map into the start of `work` (when given).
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
int lv_tm_optimizer(ProgressCallback callback, float* settings, const uint8_t* adjMap,
                    int sameCore, float* work, const uint8_t* src, DimParams dim,
                    OptimParams optim, size_t extra, void* out);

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
