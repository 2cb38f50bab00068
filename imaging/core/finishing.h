// Finishing of lv_core: the 8-bit HSL image of step 3 and the post-adjustment (contrast
// curve and sharpening) redrawn from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/core/operator_frame.h"

// ---------------------------------------------------------------------------
// HSL images and step-3 post-adjustment
//
// Step 3 converts the finished image once into an 8-bit HSL image (3 bytes a
// pixel: hue, saturation, lightness; rows of 3 x width bytes, no padding) and
// redraws with post_adj on a fresh copy of the image each time the contrast
// curve or the sharpening changes. Images are interleaved 8- or 16-bit samples;
// red is sample 0 and blue sample spp - 1 (the other way round when blueFirst is
// set), green sample (spp - 1) / 2. Only these three samples are read or written.

/// An image and its HSL (or HSV) image, as get_hsl and get_hsv take them.
struct HslImageArgs {
    int width;      ///< pixels per row
    int height;     ///< rows
    int spp;        ///< samples per pixel, at least 1
    int blueFirst;  ///< non-zero: blue is sample 0
    int rowLength;  ///< image row length in samples, at least width x spp
    int bits;       ///< 8 or 16
    const void* image;
    uint8_t* out;  ///< width x height x 3 bytes
};

/// The HSL bytes of rows firstRow .. firstRow + rows - 1 of a.image into the same
/// rows of a.out: channels x 0.003921569 (8-bit) or x 0.0000152590219 (16-bit),
/// rgb2hsl_norm, then trunc(H x 255), trunc(S x 255), trunc((max + min) x 127.5).
/// Returns: rows; 0 (nothing written) for bits other than 8 and 16.
int get_hsl_orig(const HslImageArgs& a, int firstRow, int rows);

/// One band's body of get_hsl.
int get_hsl_threaded(const HslImageArgs& a, const RowBand& band);

/// Fills the HSL image of an interleaved image.
/// @param nThreads   threads (row bands; clamped to 32, one band on the caller below 2)
/// @param width, height  image size in pixels
/// @param spp        samples per pixel
/// @param blueFirst  non-zero: blue is sample 0 and red sample spp - 1
/// @param rowLength  image row length in samples
/// @param bits       8 or 16
/// @param image      the image, not changed
/// @param hsl        receives width x height x 3 bytes
/// Returns: the row count of the last band; 0 (nothing written) for other bits;
/// -2 when a thread cannot start (started bands are joined and have written).
int get_hsl(int nThreads, int width, int height, int spp, int blueFirst, int rowLength, int bits,
            const void* image, uint8_t* hsl);

/// As get_hsl_orig with rgb2hsv_norm: value byte trunc(max x 255).
int get_hsv_orig(const HslImageArgs& a, int firstRow, int rows);

/// One band's body of get_hsv.
int get_hsv_threaded(const HslImageArgs& a, const RowBand& band);

/// The HSV twin of get_hsl (hue, saturation, value bytes); same arguments and results.
int get_hsv(int nThreads, int width, int height, int spp, int blueFirst, int rowLength, int bits,
            const void* image, uint8_t* hsv);

/// What one post_adj band reads.
struct PostAdjustArgs {
    int width;                 ///< pixels per row
    int height;                ///< rows of the (sub-)image
    int spp;                   ///< samples per pixel
    int blueFirst;             ///< non-zero: blue is sample 0
    int rowLength;             ///< row length in samples
    int bits;                  ///< 8 or 16
    const uint16_t* contrast;  ///< 65536 entries, 16-bit sample to 16-bit sample
    float amount;              ///< unsharp-mask amount; 0 or less: no sharpening
    int blurRadius;            ///< trunc(2 x radius), handed to lv_downtower
    float threshold;           ///< lightness difference (0 to 255) that must be exceeded
    const uint8_t* hsl;        ///< HSL image of these rows, or null
    void* image;               ///< changed in place
};

/// Sharpens and contrast-maps rows first .. end - 1 of a (sub-)image of a.height
/// rows; the rows outside are read for the blur only. Without a.hsl the HSL of the
/// rows is computed into work memory first.
/// A blur radius below 1 sharpens nothing (the contrast table still applies).
/// Returns: end; -4 (rows untouched) when work memory cannot be had; lv_downtower's
/// negative code (rows untouched) when the blur fails.
int post_adj_orig(const PostAdjustArgs& a, int first, int end);

/// One band's body of post_adj: widens the band by blurRadius + 1 rows above and
/// below (cut at the image's edges), reads them, and writes the band's own rows.
int post_adj_threaded(const PostAdjustArgs& a, const RowBand& band);

/// Finishes an image in place: an unsharp mask on the lightness, then the contrast
/// table. A pixel whose lightness L differs from its blurred lightness b by more
/// than the threshold gets the lightness b + (L - b) x amount (limited to 0..255)
/// and is rebuilt from its HSL bytes; other pixels keep their samples. Every pixel
/// then passes through the table (8-bit images: entry i is the high byte of
/// contrast[256 i]).
/// @param nThreads    threads; one band on the caller when below 2 or when
///                    height / nThreads is below 3
/// @param width, height, spp, blueFirst, rowLength  the image (row length in samples)
/// @param bits        8 or 16
/// @param contrast    65536 entries (the identity for no contrast change)
/// @param sharpening  amount a (1 + strength / 100; 0 or less: none), radius r
///                    (blur radius trunc(2r), standard deviation r pixels; below
///                    one pixel: none) and threshold t (lightness bytes)
/// @param hsl         the image's HSL image (get_hsl), or null to compute it per band
/// @param image       changed in place; samples other than the three colours are kept
/// Returns: a positive row number on success; 0 (image unchanged) for bits other
/// than 8 and 16 or a missing argument; -4 when work memory cannot be had and -2
/// when a thread cannot start (the first failing band wins; bands that succeeded
/// have written their rows).
int post_adj(int nThreads, int width, int height, int spp, int blueFirst, int rowLength, int bits,
             const uint16_t* contrast, const float* sharpening, const uint8_t* hsl, void* image);
