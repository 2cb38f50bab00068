// lv_fileio: Radiance RGBE files (".hdr") and the exchange of a PlanarRgbeImage with float
// data (interleaved float and half-float buffers, uncompressed floating-point TIFF files).
// Included by fileio.h.
//
// A Radiance file is a text header (lines ending in a line feed, read through a 128-byte line
// buffer; the first line "#?RADIANCE" or "#?RGBE", the first empty or blank line ends it), the
// resolution line "-Y <height> +X <width>" and height scanlines of width pixels R G B E. The
// pixel bytes are those of a PlanarRgbeImage, interleaved in the file and planar in memory. A
// header line "FORMAT=32-bit_rle_xyze" marks pixels of CIE X, Y, Z instead, which the readers
// turn into RGB on the sRGB primaries (equal X, Y, Z giving grey); any FORMAT but that and
// 32-bit_rle_rgbe is refused. A scanline is run-length encoded (row header 2, 2, width >> 8,
// width & 255, then the four components one after another in runs and literal blocks) or
// flat: 4 bytes a pixel, where a pixel 1, 1, 1, n repeats the one before it n << s times (s 0,
// then 8 more for each further marker in a row of them; the file's first pixel cannot be one).
// Every reader bounds every read by the file; a file is outside input. A refused file gets a
// line on the error stream saying why.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "imaging/fileio/fileio.h"

/// Radiance result codes beyond kErrOpen (-1) and kErrNoMemory (-4).
inline constexpr int kRgbeShortRead = -2;  ///< short read (preview reader); failed flat write
inline constexpr int kRgbeBadSize = -3;    ///< rgbe_dim: a side below 1 or more than the file holds
inline constexpr int kRgbeEofInRuns = -5;  ///< end of file inside run-length data (preview reader)
inline constexpr int kRgbeDimMismatch = -200;   ///< the file's size is not the expected one
inline constexpr int kRgbeBadRowHeader = -201;  ///< run-length row header with a length byte >= 128
inline constexpr int kRgbeBadRun = -202;        ///< run count 0, or a run past its component's end

/// Widths from this one on are written flat; below it run-length encoded.
inline constexpr int kRgbeFlatWidth = 32768;

/// Reads a whole Radiance file into a PlanarRgbeImage.
/// @param width, height  the expected size; the file must have exactly this size
/// @param path           the file (opened read-only)
/// @param out            width x height x 4 bytes, caller-owned
/// Rows after the height-th are not read.
/// Returns: height; -1 the file cannot be opened ("lv_io_read_rgbe - could not open input
/// Radiance file" on stderr), its first line is not "#?RADIANCE" or "#?RGBE", its FORMAT is
/// neither RGBE nor XYZE, its header has no end, the resolution line is not "-Y h +X w", or a
/// row or run ends early; -200 the file's size differs (message with both sizes on stderr;
/// also for an expected side below 1); -201 a run-length row header with a high length byte of
/// 128 or more; -4 a run-length row whose length field is not the width, or no memory; -202 a
/// run count of 0 or a run or literal past the end of its component, or a repeat marker with
/// no pixel before it or past the end of its row. Every failure but -4 for memory writes
/// "lv_io_read_rgbe: <reason>" (the row, for a row) on stderr. A failed read leaves out
/// partly written.
int lv_io_read_rgbe(int width, int height, const char* path, uint8_t* out);

/// lv_io_read_rgbe(size[0], size[1], path, out).
int decomp_rle(const char* path, const int* size, uint8_t* out);

/// Reads a width x height Radiance file into a smaller PlanarRgbeImage by sampling: output
/// pixel (i, k) is file pixel (trunc(i x width / outWidth), trunc(k x height / outHeight)),
/// the ratios in single precision. Every row of the file is decoded.
/// @param out  outWidth x outHeight x 4 bytes, caller-owned
/// Returns: outHeight; -1 cannot open (message on stdout), or a header refused as by
/// lv_io_read_rgbe (reason on stderr); -200 the file's size differs, or a side (output sides
/// included) is below 1; -2 a short read of the first scanline bytes, of a flat row or of a row
/// header
/// ("lv_io_read_preview_rgbe - fread failed ..." on stdout); -5 end of file inside run-length
/// data; -201, -4, -202 as lv_io_read_rgbe (reason on stderr).
int lv_io_read_preview_rgbe(int width, int height, int outWidth, int outHeight, const char* path,
                            uint8_t* out);

/// Writes a whole PlanarRgbeImage as a Radiance file with the photo's metadata in the header
/// (CAMERA, CAPDATE, ICC_PROFILE, SHUTTER, APERTURE, ISO, FOCAL_LENGTH, 35MM_EQUIV,
/// FOCAL_PLANE_XRESOLUTION, FOCAL_PLANE_RESOLUTIONUNIT, each when present). The model is
/// written up to 64 characters, the date up to 20 and the profile name up to 32, each also
/// ending at a NUL or line feed. Rows narrower than kRgbeFlatWidth are run-length encoded,
/// wider ones flat (a pixel 1, 1, 1, e there as its equal 2, 2, 2, e - 1, black for e below 2,
/// so that it does not read as a repeat marker). The file is written beside path and renamed
/// over it when complete, so a failed write leaves an existing file as it was. Every failure
/// writes "lv_io_rgbe_write: <path>: <reason>" on stderr (the system's reason: a full disk, a
/// read-only file, a folder).
/// @param exif         the photo's record, or null for no metadata lines
/// @param profileName  the working colour space's profile name, or null / "" for none
/// @param image        width x height x 4 bytes
/// Returns: height; -1 the file cannot be created or put in place, a width or height below
/// 1, or a header or run-length row write failed; -2 a flat row write failed ("lv_io_rgbe_write
/// uncompressed failed on line %d" on stderr); -4 no memory.
int lv_io_rgbe_write(const char* path, int width, int height, const ExifBuf* exif,
                     const char* profileName, const uint8_t* image);

/// Writes one horizontal strip of a PlanarRgbeImage: strip 0 creates the file with a short
/// header, every later strip is appended.
/// @param stripIndex   0, 1, ...: the strip starts at row stripIndex x stripHeight
/// @param stripHeight  rows a strip; the last strip holds the rows that remain
/// @param unused       not read
/// @param strip        the strip's rows (4 x width bytes each)
/// Returns: the rows written; 0 (nothing written) for a strip at or beyond the height or a
/// size below 1; -1 cannot open or a write failed; -2 a flat row write failed; -4 no memory;
/// each failure with its reason on stderr as lv_io_rgbe_write.
int lv_write_strip_rgbe(const char* path, int stripIndex, int stripHeight, int width, int height,
                        int unused, const uint8_t* strip);

/// Reads the metadata header lines of a Radiance file into an ExifBuf (zero-filled by the
/// caller; only the fields of the lines found are touched, word 7 is set to -1 first and to 0,
/// 1 or 2 for an "sRGB", "Adobe RGB" or "ProPhoto RGB" profile line). A value v of SHUTTER,
/// APERTURE or FOCAL_LENGTH becomes (v x 100000, 100000) for v >= 1 and (100000, 100000 / v)
/// for 0 < v < 1, truncated and held to the int32 range; values that are not finite or not
/// above 0, and ISO values outside the int32 range, are skipped.
/// Returns: the number of header lines including the one that ends the header; -1 cannot
/// open, or the file ends before the resolution line.
int extract_rgbe_exif(const char* path, ExifBuf* out);

/// Returns: 1 when a header line ends the header: it is empty (first byte NUL or line feed)
/// or begins with a blank or tab and holds nothing but blanks, tabs and line feeds up to its
/// NUL or length bytes; else 0.
int rgbe_end_of_header(const char* line, int length);

/// Reads the size of a Radiance file: out[0] width, out[1] height, out[2] the file's size in
/// bytes (held to the int range).
/// Returns: the number of header lines including the one that ends it; -1 cannot open, a seek
/// fails, the first line is not "#?RADIANCE" or "#?RGBE", the FORMAT is neither RGBE nor XYZE,
/// or the resolution line is missing or not "-Y h +X w"; -2 the header does not end; -3 a
/// side below 1, or a size whose rows the bytes after the header cannot hold (a run-length row
/// takes at least 4 + 8 x ceil(width / 127) bytes, a flat one 4 bytes for each base-256 digit
/// of the width, the repeat markers it would take). A run-length file thus bounds what a
/// caller allocates from it to a multiple of the file's size; one of repeat markers does not,
/// so such a caller caps the size as well. Failures after the open say why on stderr
/// ("rgbe_dim: <reason>").
int rgbe_dim(const char* path, int* out);

// ---------------------------------------------------------------------------------------------
// Exchange with float data

/// IEEE 754 binary16 bits of a float, rounded to nearest even (table-driven through _eLut);
/// zeros and NaNs keep the float's top 16 bits, overflow gives infinity.
uint16_t floatToHalf(float f);

/// One entry per sign bit and 8-bit exponent of a float (its top 9 bits): with e = (index &
/// 255) - 112, 0 when e <= 0 or e >= 31, else (index & 256) << 7 | e << 10.
extern const std::array<uint16_t, 512> _eLut;

/// Writes a PlanarRgbeImage as interleaved floats or halves, three a pixel: pixel x of row y at
/// elements y x rowLength + 3x .. + 2. With target above 0 the values are normalised between
/// lo = e^(minimum ln L) and hi = e^(99.5 % point of ln L) (logMinMaxMoy): max(0, (v - lo) x
/// target / (hi - lo)), when hi - lo is above 0. Exponent 0 gives three zeros.
/// @param half  non-zero: uint16_t halves; 0: floats
/// Returns: height; 0 when height (or width) is 0 or less; -4 no memory for the statistics.
int rgbe2fp(int width, int height, int rowLength, int target, int half, const uint8_t* img,
            void* out);

/// Decodes four bytes as sign, 8-bit exponent and 23-bit fraction with exponent bias 128 (so
/// each value is half its IEEE 754 value); four zero bytes give 0. morder2float takes the most
/// significant byte first; readfloat reads four bytes from f, most significant last for order
/// 0x4949 ("II") and first otherwise (0 when fewer than four bytes remain).
float morder2float(const uint8_t* bytes);
float readfloat(int order, FILE* f);

/// Converts an uncompressed floating-point TIFF into a PlanarRgbeImage and reports the
/// smallest positive, largest and mean luminance 0.3 r + 0.6 g + 0.1 b, each times 256.
/// @param info  from getTiffInfo: words 0 width, 1 height, 3 samples per pixel (2 and 4 carry
///              alpha last), 5 the pixel data's position; the pixels lie there in one piece
/// The byte order is read per call from the file's first two bytes.
/// Returns: 1 (also when the order mark is neither "II" nor "MM", or a side is below 1: then
/// nothing is read and the outputs are min 2.56e13 and max 0); -1 cannot open; -2 samples per
/// pixel outside 1 to 4, or the pixel data does not lie inside the file (nothing written).
int fp2rgbe(const char* path, const ImageFileInfo* info, float* minLum, float* maxLum,
            float* meanLum, uint8_t* out);

/// Reads a Radiance file (lv_io_read_rgbe) and fills its marked pixels grey: exponent 255
/// from the largest of the n maxima, exponent 0 from the smallest of the n minima, as
/// convert_to_rgbe fills clipped and black pixels.
/// Returns: height; 0 when height is 0 or less; the reader's negative code (nothing more
/// written). With n below 1 the file is read and nothing is filled.
int replaceOutliersWithMinMax(int n, const float* minima, const float* maxima, const char* path,
                              int width, int height, uint8_t* out);
