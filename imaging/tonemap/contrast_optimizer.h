// The stages of the Contrast Optimizer (method 3) in its float and fixed-point forms, inside
// lv_tonemap and open to its tests and tools; the entries are in tonemap.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/core/core.h"
#include "imaging/tonemap/tonemap.h"

// ---------------------------------------------------------------------------
// Contrast Optimizer (method 3): the stages over its natural-log luminance pyramid
//
// Levels are row-major float images addressed by their offset in one pyramid buffer; level
// k + 1 of a wk x hk level measures ceil(wk / 2) x ceil(hk / 2) and follows level k directly.
// Slot 15 of the record (truncated) makes the left and right borders wrap.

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
    int threads;     ///< threads of its reductions
    float* scratch;  ///< pyram_len2(w, h) floats of its own
    const float* base;
    float zone;
    int16_t* map;
    int result;  ///< written by the thread
};

/// Runs co_precalculate with the record's fields and stores its result in the record.
void co_precalculate_threaded(CoPrecalcRecord* record);

/// co_precalculate on 16-bit values: the compression with the fixed-point band and slope
/// (co1_band), co1_down and co1_diff (no scale). scratch: pyram_len2(w, h) int16.
int co1_precalculate(int w, int h, int nLev, const float* settings, int threads, int16_t* scratch,
                     float zone, const int16_t* base, int16_t* map);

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
                     const float* zones, const int64_t* offsets, const int16_t* maps, int threads,
                     float* scratch, const float* base, int64_t levelOffset, const float* level,
                     float* detail);

/// co_process_level on 16-bit values: the zone maps' interpolation kept without scale (limited
/// to -32767..32767, truncated); the direct branch never wraps (windows clamped to the image,
/// reduced without wrap) and compresses with the fixed-point band and slope around the local
/// mean. scratch: pyram_len2(W, H) int16. Returns as co_process_level.
int co1_process_level(int W, int H, int wk, int hk, int k, const float* settings, int M,
                      const float* zones, const int64_t* offsets, const int16_t* maps, int threads,
                      int16_t* scratch, const int16_t* base, int64_t levelOffset,
                      const int16_t* level, int16_t* detail);

/// co_final for the fixed-point form: one settings block; the 16-bit map (a value below 0
/// counts as 0) gives the brightness min((map / 32767)^(1 / gamma), 1); with a colour
/// temperature the white shift takes that brightness as Y; slot 9 is not read; the colour
/// tables are built when has_color_param (slots 8, 12, 13 cleared) gives 2. Input 8 or 16 bits
/// through a 2.2 table whose entries are at least 1/n; output 8 or 16 bits (rowOut a row).
/// Returns: h; 0 for a missing buffer or a size below 1; -3 (nothing allocated or written) for
/// other bits; -4 without memory or when a colour table cannot be built.
int co1_final(ProgressCallback callback, const float* settings, const uint8_t* src,
              const int16_t* map, void* out, float progressBase, DimParams dim, OptimParams optim);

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
/// counts as a uniform image: every u = 32767.5, the map 0.5); the black bin kb holds slot 4 per
/// cent of the
/// pixels from the bottom, the white bin kw leaves slot 3 per cent above; the map is (u - kb) / kw,
/// limited below at 0. Clip points that leave no range (kw < 1 or kb >= kw) are dropped
/// (kb = 0, kw = 65535). Reads w, h of dim.
/// Returns: h; -102 for an empty image or a largest value below 0; -101 for a smallest value
/// below 0 or a value that is not finite; -4 when the histogram cannot be had (the map is
/// untouched on every failure).
int co_map_scaling(const float* settings, const float* luminance, float* map, DimParams dim,
                   OptimParams optim);

/// The bytes of co_map_scaling: the fixed-point form offers the float stage under this name.
inline int co1_map_scaling(const float* settings, const float* luminance, float* map, DimParams dim,
                           OptimParams optim) {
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
