// Colour of lv_core: conversions, the colour settings of a record as hue tables, and
// the colour adjustment of a rendered image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/core/color_convert.h"
#include "imaging/core/operator_frame.h"
#include "imaging/core/settings.h"

// ---------------------------------------------------------------------------
// Colour conversions and colour adjustments
//
// The one-pixel conversions (HSL, HSV, luma, Lab, the RGB-XYZ matrices) and the
// per-pixel adjustment steps rgb_color_adjust and rgb_temperature_adjust are
// inline in color_convert.h. The colour settings of a record (global
// saturation, brightness and temperature, and the eight-colour lists of slots
// 21-28 saturation, 31-38 hue shift, 41-48 brightness) become hue-indexed
// tables once per call; lv_adjust_colors applies them to a rendered image.

/// Entries of the hue tables every caller builds (entry i stands for hue i / 4095).
inline constexpr int kColorTableSize = 4096;

/// Values per colour list: red, orange, yellow, green, aqua, blue, purple, magenta.
inline constexpr int kColorListLength = 8;

/// The white of a colour temperature on the daylight locus: X, Y = 1, Z.
/// @param kelvin  colour temperature in kelvin
/// @param xyz     receives three floats; the D65 white (0.950456, 1, 1.088754)
///                when kelvin <= 0 or the locus gives no finite white
void kelvin2XYZ(int kelvin, float* xyz);

/// The gains a colour temperature puts on X and Z in the white shift of an output colour:
/// the white of `kelvin` (kelvin2XYZ) over the D65 white, formed in double precision.
/// @param kelvin  colour temperature in kelvin (6500 - 260 t for a temperature setting t)
/// @param gainX   receives the gain of X
/// @param gainZ   receives the gain of Z
void white_shift_gains(int kelvin, float* gainX, float* gainZ);

/// The white shift of a linear RGB colour (sRGB primaries): X and Z scaled by the gains of
/// white_shift_gains, Y replaced by `y` (the luminance the caller keeps), back to RGB.
/// A channel below 0 (or NaN) becomes 0.
inline void shift_white(float gainX, float gainZ, float y, const float in[3], float out[3]) {
    const float x = (0.4124f * in[0] + 0.3576f * in[1] + 0.1805f * in[2]) * gainX;
    const float z = (0.0193f * in[0] + 0.1192f * in[1] + 0.9505f * in[2]) * gainZ;
    const float r = 3.2406f * x - 1.5372f * y - 0.4986f * z;
    const float g = -0.9689f * x + 1.8758f * y + 0.0415f * z;
    const float b = 0.0557f * x - 0.204f * y + 1.057f * z;
    out[0] = r > 0.0f ? r : 0.0f;
    out[1] = g > 0.0f ? g : 0.0f;
    out[2] = b > 0.0f ? b : 0.0f;
}

/// Reads the colour settings of a record without building tables.
/// @param method          method id (ids without colour slots read slots 13 and 6)
/// @param s               the record
/// @param saturation      receives the global saturation x 0.1 (the Tone
///                        Balancer's neutral 5/3 gives 0)
/// @param temperature     receives slot 12, -10 to 10 (6500 - 260 v kelvin)
/// @param brightness      receives the brightness slot
/// @param saturationList  receives slots 21-28 as ints, -10 to 10
/// @param hueList         receives slots 31-38 as ints, -10 to 10
/// @param brightnessList  receives slots 41-48 as ints, -10 to 10
/// A non-finite setting counts as 0; the temperature and the lists are held to -10..10.
/// Returns: 9.
int get_color_param(int method, const MethodSettings* s, float* saturation, float* temperature,
                    float* brightness, int* saturationList, int* hueList, int* brightnessList);

/// Builds the smooth periodic curve through the eight values of a colour list
/// at the hues 0, 1/12, 1/6, 1/3, 1/2, 2/3, 3/4, 11/12 (and 1 = 0 again); a
/// value v (-10 to 10) is the height v x 0.05 + 0.5, so 0.5 means no change.
/// @param values  eight list values
/// @param N       entries, at least 2 (entry i stands for hue i / (N - 1)); from
///                17 on every entry lies within the list's heights, below that
///                the blend reaches past its knots
/// @param out     receives N floats
/// Returns: 1; 0 for N below 2 (out untouched); -4 no memory (out untouched).
int getColorAdjustmentCurve(const int* values, int N, float* out);

/// Builds the hue tables of a record's colour settings.
/// @param method           method id
/// @param s                the record
/// @param N                table entries, at least 2 (every caller uses kColorTableSize)
/// @param colours          values per list; the lists have kColorListLength
/// @param saturation, temperature, brightness  receive the values of get_color_param
/// @param colorTable       receives 3N floats: the RGB shape (0 to 1 for
///                         ordinary settings, beyond it for boosted saturation)
///                         that a pixel of hue i / (N - 1) takes
/// @param brightnessTable  N floats (0.5 = no change), written only when the
///                         brightness list is in use
/// Returns: 1 the brightness table was filled, 0 the brightness list is all zero
/// (table untouched; also for N below 2, with no table written), -4 no memory.
int getColorAdjustmentLUTs(int method, const MethodSettings* s, int N, int colours,
                           float* saturation, float* temperature, float* brightness,
                           float* colorTable, float* brightnessTable);

/// Values of one settings record that the band work reads.
struct ColorAdjustRecord {
    float temperature;    ///< slot 12, -10 to 10
    float brightness;     ///< global brightness
    float factor;         ///< Tone Balancer slot 7 x 0.1, else 0
    int brightnessInUse;  ///< the record's brightness table is filled
};

/// Everything the band work of lv_adjust_colors shares, built once per call.
struct ColorAdjustPlan {
    DimParams dim;                     ///< width, spp, rowOut, bgrOrder, bpsOut
    int labels;                        ///< further records (map labels), 0 without a map
    const ColorAdjustRecord* records;  ///< labels + 1 records
    const float* colorTables;          ///< (labels + 1) x 3 x kColorTableSize floats
    const float* brightnessTables;     ///< (labels + 1) x kColorTableSize floats
    float stretchOffset;               ///< levels stretch: (v - offset) x scale ...
    float stretchScale;                ///< ... applied when scale > 1
    float toXYZ[9];                    ///< matrices of the working space
    float fromXYZ[9];
    const float* linear;     ///< sample to linear value (temperature only)
    const uint16_t* encode;  ///< trunc(linear x s) to sample (temperature only)
};

/// The band work of lv_adjust_colors: adjusts `rows` rows in place.
/// @param image  first row of the band (8- or 16-bit samples by plan.dim.bpsOut)
/// @param map    the matching AdjustmentMap rows (2 bytes a pixel), or null
/// Returns: rows.
int adjust_colors_orig(const ColorAdjustPlan& plan, void* image, const uint8_t* map, int rows);

/// One band's body: adjust_colors_orig on the band's rows of the whole image and map.
int adjust_colors_threaded(const ColorAdjustPlan& plan, void* image, const uint8_t* map,
                           const RowBand& band);

/// Applies the colour settings of a record to a rendered image in place: global
/// saturation, brightness and temperature, the eight-colour lists, for the two
/// fusion methods the levels stretch of their white and black clip (slots 4, 5),
/// and for the Tone Balancer the brightness factor of slot 7.
/// @param nThreads  threads (clamped to 32); one band on the caller when below 2
///                  or when height / nThreads is below 3
/// @param mode      working space: 0 sRGB (every caller), 1 Adobe RGB (1998),
///                  2 ProPhoto RGB; others are taken as 0
/// @param method    method id of the record
/// @param s         the record; with a map, (int) slot 55 further records follow
///                  it in memory (at most 255 are read), record k + 1 for label k
/// @param map       AdjustmentMap of the image (2 bytes a pixel: weight, label,
///                  255 = no label; rows of 2 x width bytes), or null
/// @param image     interleaved 8- or 16-bit samples, changed in place
/// @param dim       reads width, height, spp (red first, blue at spp - 1, green
///                  at (spp - 1) / 2; reversed when bgrOrder is non-zero),
///                  bpsOut (16, else 8-bit samples) and rowOut (samples a row,
///                  at least width x spp)
/// Returns: 1 nothing to do (image untouched); the last band's row count on
/// success; -4 no memory (image untouched); -2 a thread could not start (the
/// started bands are joined and may have changed their rows).
int lv_adjust_colors(int nThreads, int mode, int method, const MethodSettings* s,
                     const uint8_t* map, void* image, DimParams dim);
