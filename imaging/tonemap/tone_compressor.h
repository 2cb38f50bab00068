// The stages of the Tone Compressor (method 2), inside lv_tonemap and open to its tests: the
// render's constants, the row-band body of tm_simple, the planar rearrangement and the
// log-luminance measure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/core/core.h"
#include "imaging/tonemap/tonemap.h"

/// The global constants of one render, from the main record and the statistics.
struct ToneCompressorConstants {
    float key;          ///< k: where the median luminance lands
    float scale;        ///< A = k / exp(median): exposure scale of every pixel
    float adaptation;   ///< Lav = exp(median) x A
    float lightAdapt;   ///< c in 0..1 (slots 1, 2)
    float globalTerm;   ///< Lg = (1 - c) x Lav
    float scaledMin;    ///< Imin = exp(min + ln A)
    float scaledMax;    ///< Imax = exp(max + ln A)
    float exponent;     ///< m (statistics and slot 1)
    float brightnessG;  ///< g of slot 0
    float intensity;    ///< f = exp(-(slot 0 x g))
    int temperature;    ///< t = slot 12 truncated; 0 = no white-point shift
    float whiteX;       ///< X gain of the white of 6500 - 260 t kelvin (1 when t is 0)
    float whiteZ;       ///< Z gain
    int flat;           ///< the statistics describe a flat scene (flat_log_range)
    double hi;          ///< response of the brightest pixel, 0..M; of a flat scene twice
                        ///< the response of its median at Brightness 0
    double lo;          ///< response of the darkest pixel; 0 for a flat scene
    float top;          ///< hi less the white clip (slot 3)
    float bottom;       ///< lo plus the black clip (slot 4)
    float inv;          ///< 1 / (top - bottom)
    float saturation;   ///< 1 + 0.1 x slot 13
    int saturationOn;   ///< slot 13 truncated is not 0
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
