// lv_core: exposure and tonality adjustments of one interleaved RGB photo, the four fake
// exposures made from one photo, and the blending of a rendered image with one of its source
// photos. Included by core.h.
//
// Photos are interleaved, three samples a pixel (red first, or blue first where a channel-order
// flag is set), 8 or 16 bits a sample, rows of a given length in samples. Every number taken
// from a caller or a settings record may be anything: a value that is not finite ends as 0
// where it meets an integer, and every float-to-integer conversion is held to its range in
// floating point first.
#pragma once

#include "imaging/core/core.h"

// ---------------------------------------------------------------------------
// Single-photo exposure adjustments

/// What one enhanceRawConvertedImage copy works on (after the WorkRange of DivideWork).
struct EnhanceTileArgs {
    WorkRange range;      ///< rows range.first .. range.end - 1
    void* image;          ///< the photo, changed in place
    int rowLength;        ///< samples a row (3 x width)
    int spp;              ///< 3
    int bits;             ///< bits a sample (1 to 8: bytes, 9 to 16: 16-bit samples)
    int width;            ///< pixels a row
    const float* linear;  ///< 2^bits entries: entry i = i
    const float* curve;   ///< curveSize entries: the lightness curve
    int curveSize;        ///< 65536
    int linearSize;       ///< 2^bits
};

/// Rows first .. end - 1 of enhanceRawConvertedImage.
void enhanceRawConvertedImage_tile(const EnhanceTileArgs& a, int first, int end);

/// DivideWork body: arg is an EnhanceTileArgs.
void enhanceRawConvertedImage_tile_threaded(void* arg);

/// Maps the lightness of a photo through a power curve whose exponent falls from 1 at black
/// to 1 / strength from 70 % lightness up, in CIE Lab of linear Adobe RGB (1998); colours
/// driven out of range pass half of their excess to the other two channels.
/// @param nThreads  DivideWork copies over the rows (0 or less: one, on the caller)
/// @param bits      bits a sample, 1 to 16 (samples of up to 8 bits are bytes, else 16-bit)
/// @param image     width x height x 3 samples, rows of 3 x width, changed in place
/// @param unused    not read
/// @param strength  s: the curve's exponent from 70 % up is 1 / s
/// Returns: 3 x width; -2 (nothing written) for bits outside 1 to 16 or a size below 1;
/// -4 no memory (nothing written).
int enhanceRawConvertedImage(int nThreads, int width, int height, int bits, void* image,
                             float unused, float strength);

/// What one adjustImageExposure copy works on.
struct ExposureTileArgs {
    WorkRange range;
    int width;
    int bgrIn, bgrOut;   ///< channel orders (non-zero: blue first)
    int rowIn, rowOut;   ///< row lengths in samples
    int bpsIn, bpsOut;   ///< 8 or 16
    float gain;          ///< 2^ev, applied to L
    const float* gamma;  ///< 256 or 65536 entries by bpsIn
    const void* in;
    void* out;
};

/// Rows first .. end - 1 of adjustImageExposure.
void adjustImageExposure_tile(const ExposureTileArgs& a, int first, int end);

/// DivideWork body: arg is an ExposureTileArgs.
void adjustImageExposure_tile_threaded(void* arg);

/// Scales the lightness of a photo by 2^ev (held to 100) in CIE Lab of its samples through a
/// gamma curve min((i / N)^(1 / gamma), 1); out-of-range colours pass half of their excess
/// to the other channels; samples are truncated.
/// @param nThreads  above 1: DivideWork over the rows; else all rows on the caller
/// @param bgrIn, bgrOut  channel orders; rowIn, rowOut row lengths in samples
/// @param bpsIn, bpsOut  8 or 16
/// Returns: height; -2 (nothing written) for depths other than 8 and 16 or a size below 1;
/// -4 no memory (nothing written).
int adjustImageExposure(int nThreads, int width, int height, int bgrIn, int bgrOut, int rowIn,
                        float ev, float gamma, int rowOut, int bpsIn, int bpsOut, const void* in,
                        void* out);

/// What one adjustImageLevels copy works on.
struct LevelsTileArgs {
    WorkRange range;
    int width;
    int bgrIn, bgrOut;
    int rowIn, rowOut;
    int bpsIn, bpsOut;
    float saturation;   ///< saturationPercent x 0.01
    bool saturate;      ///< saturationPercent is not 100
    const int* levels;  ///< 256 or 65536 entries by bpsIn
    const void* in;
    void* out;
};

/// Rows first .. end - 1 of adjustImageLevels.
void adjustImageLevels_tile(const LevelsTileArgs& a, int first, int end);

/// DivideWork body: arg is a LevelsTileArgs.
void adjustImageLevels_tile_threaded(void* arg);

/// Levels correction: input gamma, black and white points (percent of full scale) with the
/// range between them stretched to full scale, output gamma, then the HSL saturation scaled
/// by saturationPercent / 100. 8-bit output from 16-bit input takes the high bytes; 16-bit
/// output from 8-bit input keeps the values (0 to 255).
/// @param in, out  may be the same buffer (same row layout)
/// Returns: height; -2 (nothing written) for depths other than 8 and 16 or a size below 1;
/// -4 no memory (nothing written). Threads as adjustImageExposure.
int adjustImageLevels(int nThreads, int width, int height, int bgrIn, int bgrOut, int rowIn,
                      float gammaIn, float blackPercent, float whitePercent, float gammaOut,
                      float saturationPercent, int rowOut, int bpsIn, int bpsOut, const void* in,
                      void* out);

/// Makes four differently exposed versions of one photo, in place of a bracketed set: levels
/// with output gamma 2; levels with gamma 2.2 / 1.7, black 20 %, saturation 130 %; exposure
/// +0.5 and +0.8 EV at gamma 2.2, each then levelled with black 20 %, gamma 1.7, saturation
/// 130 %.
/// @param progress  called with 1/9 .. 6/9 between the steps (may be null)
/// @param in        the photo: dim.width x dim.height, dim.rowIn samples a row, channel
///                  order dim.bgrOrder, dim.bpsIn bits
/// @param out       four images one after another, each height x 3 x width samples of
///                  dim.bpsOut bits, red first
/// Returns: 4; -2 when bpsIn or bpsOut is not 8 or 16 or bpsIn is below bpsOut (nothing
/// written); -5 when the callback asks to stop (the images made so far stay).
int createFakeExposures(int nThreads, ProgressCallback progress, const void* in, void* out,
                        DimParams dim);

// ---------------------------------------------------------------------------
// Blending with a source photo

/// Everything the bands of lv_blend share, built once per call.
struct BlendPlan {
    DimParams dim;              ///< width, spp, bpsIn, bpsOut, rowIn, rowOut, bgrOrder
    int labels;                 ///< further records used through the map; 0 without a map
    const float* opacity;       ///< labels + 1 opacities, 0 to 0.99
    const size_t* photoOffset;  ///< labels + 1 offsets of each record's photo, in samples
};

/// Blends `rows` rows: photos and image point at the band's first row (of photo 0 and of the
/// image), map at its first map row or null.
/// Returns: rows.
int blend_orig(const BlendPlan& plan, const void* photos, const uint8_t* map, void* image,
               int rows);

/// One band's body of lv_blend.
int blend_threaded(const BlendPlan& plan, const void* photos, const uint8_t* map, void* image,
                   const RowBand& band);

/// Mixes a rendered image with the source photo whose exposure value is nearest to slot 52
/// (BlendWithEV), at the opacity of slot 51 (BlendingOpacity, percent, used up to 99 %).
/// With a map, (int) slot 55 further records follow s (at most 255), record label + 1 for the
/// pixels of a label, mixed in by the map weight.
/// @param nThreads  row bands; one on the caller below 2 or when height / nThreads is below 3
/// @param count     photos
/// @param evs       count exposure values, or null (photo 0 is used)
/// @param map       AdjustmentMap (weight, label; 255 = none), rows of 2 x width bytes, or null
/// @param photos    count photos of dim.height x dim.rowIn samples, red first, dim.bpsIn bits
/// @param dim       width, height, spp, bpsIn, bpsOut, rowIn, rowOut, bgrOrder (image blue first)
/// @param image     dim.bpsOut bits, changed in place; photos are not changed
/// Returns: 1 when no record asks for blending (image untouched); else the last band's row
/// count; -4 no memory (image untouched); -2 a thread could not start (started bands joined),
/// or a depth other than 8 or 16 (image untouched).
int lv_blend(int nThreads, int count, const MethodSettings* s, const float* evs, const uint8_t* map,
             const void* photos, DimParams dim, void* image);

/// The index of the exposure nearest to target: an exact match wins at once; between two at
/// the same distance the lower exposure for a target below 0, the higher above 0, the first
/// for 0.
/// Returns: that index; 0 when evs is null or count is below 2.
int getIndexClosestEv(int count, const float* evs, float target);
