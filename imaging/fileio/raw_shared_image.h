// Routines over one decoded raw image handed to each call: threaded PPG demosaicing,
// threaded camera-to-output conversion, and the highlight blend. The image record is
// the caller's; nothing here keeps state, so two images may be worked on at once.
#pragma once

#include <cstddef>
#include <cstdint>

/// Counters of one colour of the conversion histogram (component value / 8).
inline constexpr int kRawHistogramSize = 8192;

/// A decoded raw image and what the routines need to know about it. All pointers are the
/// caller's; the routines write image and histogram in place.
struct RawSharedImage {
    uint16_t (*image)[4] = nullptr;  ///< height x width pixels of four components
    int width = 0, height = 0;
    int colors = 3;            ///< colour count (1 to 4)
    uint32_t filters = 0;      ///< filter pattern: 0 none, 1 Leaf, 9 X-Trans, above 1000 Bayer
    float pre_mul[4] = {};     ///< white-balance multipliers after colour scaling
    float rgb_cam[3][4] = {};  ///< camera to output colour
    int output_color = 1;      ///< output space: 1 to 5 convert through rgb_cam; else raw colour
    int document_mode = 0;     ///< raw colour, component 0 taking the filter colour's value
    int mix_green = 0;         ///< green is the mean of components 1 and 3
    int (*histogram)[kRawHistogramSize] = nullptr;  ///< 4 x kRawHistogramSize counters, or null
    char xtrans[6][6] = {};  ///< colour of each site of an X-Trans pattern (filters 9)
    char leaf[16][16] = {};  ///< colour of each site of a Leaf pattern (filters 1)
};

/// The colour of the filter over pixel (row, col): the two-bit code of the Bayer pattern
/// word for row mod 8 and col mod 2.
inline int raw_bayer_colour(uint32_t filters, int row, int col) {
    return int(filters >> ((((row << 1) & 14) + (col & 1)) << 1) & 3);
}

/// The three passes of PPG demosaicing on a band: green at the non-green sites of rows
/// a + 2 to e - 3 (columns 3 to width - 4), then red and blue at green sites and blue at red
/// and red at blue sites over rows a to e - 1 (columns 1 to width - 2). For a Bayer image
/// (filters above 1000, components 0 to 2 used) after pre-interpolation.
/// Returns: the rows of the band, e - a (0 when below 1).
int ppg_orig(RawSharedImage* img, int a, int e);

/// One PPG pass (1, 2 or 3) over the rows [first, end) of the pass's own range, band i of
/// n: the work of one thread between two joins of ppg_interpolate.
/// Returns: the rows worked on.
int ppg_threaded(RawSharedImage* img, int pass, int first, int end);

/// PPG demosaicing of the whole image: the 3-pixel border by averaging each colour over the
/// 3 x 3 neighbours, then the three passes. With n of 2 or more each pass runs in n row bands
/// on threads, the bands joined before the next pass, every band writing only its own rows:
/// the bytes equal the one-thread run whatever n. A thread that cannot start leaves the pass
/// to the caller's thread.
/// Returns: 0; -2 for a null or non-Bayer image or a side below 1.
int ppg_interpolate(RawSharedImage* img, int n);

/// Camera to output colour for rows [a, e): a raw-colour image (document mode, one colour, or
/// an output space outside 1 to 5) takes in document mode component 0 from the filter
/// colour's component, or with mixed green component 1 = (c1 + c3) / 2; otherwise
/// component k of 0 to 2 becomes sum over c of rgb_cam[k][c] x component c (single
/// precision), truncated and limited to 0 to 65535.
/// Returns: e - a (0 when below 1).
int convert_orig(const RawSharedImage* img, int a, int e);

/// Band i of n of convert_to_rgb: rows i x (height / n) up to (i + 1) x (height / n), the
/// last band to height.
/// Returns: the rows converted.
int convert_threaded(const RawSharedImage* img, int i, int n);

/// The conversion of the whole image in n row bands (fewer than 2: on the caller): clears
/// the histogram (when given), converts, then a four-colour image becomes three-colour with
/// mixed green or an output space set, and document mode with a filter pattern makes it
/// one-colour. The bytes do not depend on n; a thread that cannot start leaves the work to
/// the caller's thread.
/// Returns: 0; -2 for a null image or a side below 1.
int convert_to_rgb(RawSharedImage* img, int n);

/// The one-thread conversion that also counts every colour component of every pixel into
/// the histogram (counter value / 8 of that colour); document mode also reads the X-Trans
/// and Leaf patterns. Colour count as convert_to_rgb.
/// Returns: 0; -2 for a null image or histogram or a side below 1.
int convert_to_rgb_with_histo(RawSharedImage* img);

/// The highlight blend over pixels: with s = 1 / the smallest of the first n multipliers
/// (1 when it is not above 0) and V the pixel's component of the largest multiplier, a pixel
/// whose smallest scaled component q reaches 33535 becomes t x itself + (1 - t) x V with
/// t = (65535 - q) / 32000 (0 from 65535 on), each limited to 0 to 65535.
/// Returns: the pixels blended only partly (t strictly between 0 and 1).
int raw_highlight_blend(uint16_t (*image)[4], size_t pixels, const float* mul, int n);

/// The highlight blend on the image with the multipliers sought over all four slots
/// (LVLibRaw::highlight_recovery seeks them over the colour count).
/// Returns: as raw_highlight_blend; 0 for a null image.
int highlight_recovery(RawSharedImage* img);
