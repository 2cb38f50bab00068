// lv_tonemap: the tone-mapping operators. Each renders an HDR image (a PlanarRgbeImage, or
// interleaved floats) with one method's MethodSettings into interleaved 8-bit or 16-bit
// samples in a buffer that the caller owns. Plain functions, no Qt; row-band operators come
// as the splitter, its `_threaded` band body and its `_orig` work on a range of rows.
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
    double hi;            ///< response of the brightest pixel, 0..M
    double lo;            ///< response of the darkest pixel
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
/// Returns: 1; kErrNoRange when stats word 0 is not below word 1 or top - bottom is not
/// a positive finite number.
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
/// leave no output range; -4 (nothing written) when the tables or the planar scratch
/// buffer cannot be allocated, or a colour table cannot be built; -2 when a band thread
/// cannot start (started bands are joined and may have written their rows).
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
