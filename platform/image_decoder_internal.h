// Shared by the image decoder's format files: the decoders per format and the size rules
// that keep a forged header from making the decoder allocate or work beyond the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <QList>
#include <QString>

#include "platform/bitmap.h"

namespace platform::decoder {

/// JPEG: every 8x8 block of a scan costs at least one bit of Huffman code (a DC difference in
/// a progressive first scan, grey), so a file holds at most 64 x 8 pixels a byte.
inline constexpr int64_t kJpegPixelsPerByte = 512;

/// Raw: the densest lossless raw coding spends at least a bit a photosite; four times that
/// is allowed, so that only a file stripped of its image data is refused.
inline constexpr int64_t kRawPixelsPerByte = 32;

/// More than this many scans in a progressive JPEG is a forged file (each scan walks the
/// whole image); camera and editor files have about ten.
inline constexpr int kJpegMaxScans = 500;

/// True when a width x height image is within ImageDecoder::kMaxPixels and within
/// perByte pixels for each of the bytes available.
bool plausible_size(int64_t width, int64_t height, uint64_t bytes, int64_t perByte);

/// Decodes a JPEG into *out (8-bit, 1 or 3 samples, its ICC profile attached).
/// Returns: true on success; false with *reason set otherwise.
bool decode_jpeg(std::span<const uint8_t> bytes, Bitmap* out, QString* reason);

/// Decodes the first image of a TIFF into *out. Kinds other than 8 and 16-bit grey and RGB go
/// through libtiff's RGBA reader rgbaBandRows rows at a time (0: whole strips or tile rows of
/// about a megapixel; tests ask for small bands).
/// Returns: true on success; false with *reason set otherwise.
bool decode_tiff(std::span<const uint8_t> bytes, Bitmap* out, QString* reason,
                 uint32_t rgbaBandRows = 0);

/// The colour samples (1 grey, 3 colour) of the bitmap decode_tiff makes of the TIFF open at
/// fd (size bytes), from the first image's tags; the descriptor's position moves.
/// Returns: 1 or 3; 0 when libtiff cannot read the tags.
int tiff_colour_samples(int fd, uint64_t size);

/// The processed raw image and its preview, largest first; reason says why the processed
/// image is missing when it is.
QList<Bitmap> decode_raw(std::span<const uint8_t> bytes, QString* reason);

}  // namespace platform::decoder
