// Image operations of lv_core: ranking, histograms, quarter turns, crops, previews,
// smoothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Image operations: ranking, histograms, quarter turns, crops, previews, smoothing
//
// Interleaved pixels are copied through three channels: sample 0, sample
// (spp - 1) / 2 and sample spp - 1 (the whole pixel for spp 3, the one grey
// sample three times for spp 1). Bit masks hold one bit a pixel in row order,
// pixel i in byte i / 8 under bit 0x80 >> (i mod 8), rows not padded. None of
// these functions starts threads or keeps state between calls.

/// Ascending ranking: order[0] is the index of the smallest value. Among equal
/// values the higher index comes first; values of -99999999 or less and NaN count
/// as absent and come first, in descending index order. values is not changed.
/// count: entries of values and order. Allocates nothing.
/// Returns: count, 0 for count <= 0 (order untouched).
int fClassementCroissant(int count, const float* values, int* order);

/// Descending ranking of the distinct values in 1 .. 10^8 - 1: the first index of
/// each value, largest value first; the indices left over (absent values and later
/// duplicates) follow in ascending order.
/// Returns: the number of ranked indices (0 for count <= 0).
int iclassement(int count, const int* values, int* order);

/// First bin at which the running sum of histogram[0..bins) exceeds
/// trunc(total x fraction) (single precision; a negative or NaN product counts as 0,
/// one beyond 64 bits as the largest limit).
/// Returns: that index, or bins when the sum never exceeds it (0 for bins <= 0).
int percentile(int64_t total, int bins, const int* histogram, float fraction);

/// Adds count values to histogram[0..bins) (not cleared first): bin trunc((v - lo) x
/// (bins - 1) / (hi - lo)), clamped to 0 .. bins - 1; NaN values go to bin 0.
/// Returns: 1; -1 (nothing touched) when lo >= hi, a bound is NaN or bins < 1.
int log_histo(int64_t count, int bins, const float* values, int* histogram, float lo, float hi);

/// Adds width x height pixels of bytesPerPixel bytes to a 1024-counter histogram (not
/// cleared first): 0-255 luma (54 c0 + 183 cm + 19 cl) >> 8, 256-511 the first byte
/// c0, 512-767 the middle byte cm at (bytesPerPixel - 1) / 2, 768-1023 the last cl.
/// Returns: width x height, 0 when a size or bytesPerPixel is below 1.
int histo4preview(int width, int height, int bytesPerPixel, const uint8_t* pixels,
                  int* histogram1024);

/// Display ceiling of a luma histogram: the largest of histogram[0..256) that is
/// above 1 and below trunc(total x 0.05).
/// Returns: that count, or 1 when none is.
int histo_max4display(int total, const int* histogram);

/// Quarter turn of a width x height image into a height x width one (output row i is
/// source column i). angle 90: clockwise; 270: counter-clockwise; -90: transposition,
/// output (x, y) = source (y, x); other angles: output row i is source pixel (i, 0)
/// repeated. bits 8/16: interleaved rows of width x spp samples in, height x spp out,
/// three channels copied; bits 32: PlanarRgbeImage rows, all four planes.
/// src and dst must not overlap.
/// Returns: width; 0 (nothing written) when width or height is below 1, spp is below
/// 1 for bits 8/16, or bits is not 8, 16 or 32.
int lv_rotate(int angle, int width, int height, int spp, int bits, const void* src, void* dst);

/// Copies the cropWidth x cropHeight rectangle at (x, y).
/// count < 2, one image: bits 1 sets the destination's bits (clear it first; source
/// pixel index width x row + column), bits 8/16 copy three channels from rows of
/// rowLength samples into rows of cropWidth x spp samples, bits 32 copies the four
/// planes of a PlanarRgbeImage. count >= 2: count images of rowLength x height
/// samples one after another, bits 8 or 16 only, crops written one after another as
/// 8-bit samples (the high byte of 16-bit ones).
/// Returns: cropHeight (one image) or y + cropHeight (several); -1 when width,
/// height, cropWidth or cropHeight is below 5; -2 when the rectangle does not lie
/// inside the image; 0 (nothing written) for other bits.
int extract_crop(int count, int width, int height, int spp, int rowLength, int bits, int cropWidth,
                 int cropHeight, int x, int y, const void* src, void* dst);

/// Gives aligned photos the proportions of the source photos again by cutting their
/// right or bottom part. images: count photos of size[0] x size[1] x spp x bits / 8
/// bytes one after another; on success photo k's cut (its top-left newWidth x
/// newHeight pixels) is at offset k x the new photo size and size holds the new size.
/// Writes diagnostic lines to the standard error stream.
/// Returns: the new width; 0 when the ratios agree to two decimals (or bits is not 8,
/// 16 or 32), nothing changed; -1 for a size below 1; kErrNoMemory or extract_crop's
/// negative code when the cut cannot be made, with photos and size untouched.
int preserve_aspect_ratio(int count, int origWidth, int origHeight, int spp, int bits, int* size,
                          uint8_t* images);

/// Decimated copy at a level of the halving pyramid (each side to (side + 1) / 2 per
/// level): every step-th pixel of every step-th row from (0, 0), step = 2^level.
/// bits 1 copies bits into a mask of outWidth a row; bits 8 three channels from rows
/// of rowLength samples; bits 16 16-bit samples, or with highByteOnly the high byte
/// of each into an 8-bit image; bits 32 the four planes. Output rows are packed.
/// unused is not read.
/// Returns: outHeight; -1 when a size is below 5; -5 when the output size is no
/// level of the pyramid; 0 for other bits.
int extract_basepreview(int bits, int width, int height, int spp, int rowLength, int outWidth,
                        int outHeight, int highByteOnly, const void* src, const void* unused,
                        void* dst);

/// Edge-preserving mean of a grey image: each output byte is the integer mean of the
/// values v of its (2 radius + 1)^2 window (clipped to the image) with
/// max(c - range, 0) <= v < min(c + range, 256), c the centre value; when none
/// qualifies (range <= 0) the byte is left as it was. spp >= 2 makes the grey image
/// 0.2 c0 + 0.65 cm + 0.15 cl first, source rows max(width x spp, rowStride) bytes
/// apart; spp < 2 reads the source as grey rows of width bytes. dst rows are width
/// bytes.
/// Returns: height; -5 when the window is too large (2 radius >= width or height),
/// radius is negative or a size is below 1; kErrNoMemory for the grey image or the
/// window walk's column histograms (width x 256 counts).
int smooth_image(int radius, int range, int width, int height, int spp, int rowStride,
                 const uint8_t* src, uint8_t* dst);

/// Column histograms walk_window_histograms needs for columns x0..x1-1 of a plane `width` wide.
inline size_t window_walk_counts(int radius, int width, int x0, int x1) {
    if (x1 <= x0) return 0;
    const int64_t c0 = std::max<int64_t>(int64_t(x0) - radius, 0);
    const int64_t c1 = std::min<int64_t>(int64_t(x1) - 1 + radius, width - 1);
    return size_t(c1 - c0 + 1) * 256;
}

/// Walks the square windows of 2 radius + 1 pixels centred on the pixels of columns
/// x0..x1-1 and rows y0..y1-1 of a grey plane of width x height bytes (rows `stride`
/// bytes apart), each clipped to the plane, and calls fn(x, y, histogram) with the
/// 256-bin histogram (int32_t counts) of the window, row by row. Every column a window
/// touches keeps the histogram of its 2 radius + 1 rows (one row enters and one leaves
/// per row); along a row the window adds the column entering on the right and removes
/// the one leaving on the left, 256 counts each, so a step costs the same for any radius.
/// `columns` holds window_walk_counts(radius, width, x0, x1) counts of work memory. The
/// caller keeps radius >= 0, 0 <= x0 <= x1 <= width, 0 <= y0 <= y1 <= height and width x
/// height below 2^31. Allocates nothing.
template <typename Fn>
void walk_window_histograms(int radius, int width, int height, size_t stride, const uint8_t* plane,
                            int x0, int x1, int y0, int y1, int32_t* columns, Fn&& fn) {
    if (x1 <= x0 || y1 <= y0) return;
    // 64-bit sums: a radius may be as large as the plane's side.
    const int c0 = int(std::max<int64_t>(int64_t(x0) - radius, 0));
    const int c1 = int(std::min<int64_t>(int64_t(x1) - 1 + radius, width - 1));
    const size_t n = size_t(c1 - c0 + 1);
    // Adds (sign 1) or removes (sign -1) one row to the histograms of columns c0..c1.
    auto add_row = [&](int y, int32_t sign) {
        const uint8_t* row = plane + size_t(y) * stride + c0;
        for (size_t c = 0; c < n; ++c)
            columns[c * 256 + row[c]] += sign;
    };
    std::fill(columns, columns + n * 256, 0);
    const int r0 = int(std::max<int64_t>(int64_t(y0) - radius, 0));
    const int r1 = int(std::min<int64_t>(int64_t(y0) + radius, height - 1));
    for (int y = r0; y <= r1; ++y)
        add_row(y, 1);
    int32_t histogram[256];
    for (int y = y0; y < y1; ++y) {
        if (y > y0) {
            if (int64_t(y) + radius < height) add_row(int(y + radius), 1);
            if (int64_t(y) - radius - 1 >= 0) add_row(int(y - radius - 1), -1);
        }
        std::fill(histogram, histogram + 256, 0);
        const int w0 = int(std::max<int64_t>(int64_t(x0) - radius, 0));
        const int w1 = int(std::min<int64_t>(int64_t(x0) + radius, width - 1));
        for (int c = w0; c <= w1; ++c) {
            const int32_t* column = columns + size_t(c - c0) * 256;
            for (int b = 0; b < 256; ++b)
                histogram[b] += column[b];
        }
        fn(x0, y, static_cast<const int32_t*>(histogram));
        for (int x = x0 + 1; x < x1; ++x) {
            const bool enters = int64_t(x) + radius < width, leaves = int64_t(x) - radius - 1 >= 0;
            const int32_t* in = enters ? columns + size_t(x + radius - c0) * 256 : nullptr;
            const int32_t* out = leaves ? columns + size_t(x - radius - 1 - c0) * 256 : nullptr;
            if (in && out)
                for (int b = 0; b < 256; ++b)
                    histogram[b] += in[b] - out[b];
            else if (in)
                for (int b = 0; b < 256; ++b)
                    histogram[b] += in[b];
            else if (out)
                for (int b = 0; b < 256; ++b)
                    histogram[b] -= out[b];
            fn(x, y, static_cast<const int32_t*>(histogram));
        }
    }
}

/// Sets the mask bit of each pixel of rows 1.. and columns 1..width-2 whose summed
/// absolute difference to its left, upper-left, upper and upper-right neighbours
/// exceeds 4 x threshold, then marks the borders: width / 8 bytes of 0xFF from the
/// byte of the first pixel of the first and of the last row (width >= 8), and the
/// first and last pixel of every row. Bits are only set; clear the mask first.
/// Returns: height (0 when a size is below 1).
int thresholded_gradient_mask(int threshold, int width, int height, const uint8_t* gray,
                              uint8_t* mask);
