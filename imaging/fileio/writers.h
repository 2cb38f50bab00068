// The TIFF and JPEG writers, the TIFF tag tools and the embedded-thumbnail decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "imaging/fileio/image_files.h"
#include "imaging/fileio/metadata.h"

// ---------------------------------------------------------------------------------------------
// TIFF writer

struct MethodSettings;

/// Writes a little-endian, uncompressed, single-strip TIFF: header, the pixels, then the IFD
/// (entries in a fixed order, not sorted by tag) and its data: resolution, maker and model,
/// the ICC profile (only an RGB one, or one under 21 bytes), the settings XMP packet, the
/// IPTC block, and EXIF and GPS sub-IFDs; optionally a linear DNG. The file is written beside
/// path and renamed over it only when complete: a failure leaves path as it was.
/// @param pixels     interleaved samples, rows one after another.
/// @param info       words 0 width, 1 height (1 to 65535), 2 samples per pixel (1 to 4; 2 and
///                   4 lose their last sample), 3 output format (8, 16, 32 float, 3216 16-bit
///                   samples marked float), 4 resolution (dpi), 6 ICC length, 7 16-to-8 flag
///                   (1: 16-bit input narrowed to its high byte; needs format 8), 9 DNG flag,
///                   10 orientation (1 to 8, else 1).
/// @param rowLength  bytes from one input row to the next at the output sample size; with the
///                   16-to-8 flag, in 16-bit samples. At least one row.
/// @param icc        word 6 bytes.
/// @param exif, gps  the base photo's records (may be null).
/// @param iptcLength, iptc  the IPTC block; 0 = none.
/// @param method     rendering method of the settings packet; 0 = none (nor with settings
///                   null).
/// @param xmpLength, xmp  an XMP text kept unchanged when it holds a settings packet of
///                   method 1, 2, 3, 4, 10, 11 or 15 or when method is 0; 0 = none.
/// @param path       output file.
/// @param reason     when given, receives why the file could not be created or written, as
///                   the system words it ("Permission denied", "not a regular file"); left as
///                   it was when there is no such reason. The same text goes to stderr.
/// Returns: the rows written (the height); -1 the file cannot be created ("Could not open for
///          writing file:  <path>" on stderr) or the metadata cannot be allocated; -2 the
///          header cannot be written; -3 a pixel row cannot be written; -12 the metadata
///          block or the finished file cannot be written; -5 sizes the format cannot hold or
///          that do not fit together (a side outside 1 to 65535, samples outside 1 to 4,
///          another format code, a row length under one row, a file past 4 GiB): nothing is
///          created.
int buf2tif(const void* pixels, const ImageFileInfo* info, int rowLength, const uint8_t* icc,
            const ExifBuf* exif, const GpsBuf* gps, int iptcLength, const uint8_t* iptc, int method,
            const MethodSettings* settings, int xmpLength, const char* xmp, const char* path,
            std::string* reason = nullptr);

/// Finds a tag in a little-endian TIFF, walking the IFD chain from the file's start (a chain
/// that loops ends the walk, as does the 256th IFD).
/// @param count, value  out: the entry's count and value (the first SHORT for SHORT x 1 or 2,
///                      else the 32-bit field).
/// Returns: the position of the 12-byte entry; -1 not found (the chain ended); -2 not "II"
///          and 42, or an IFD without entries; -3 an IFD position outside the file.
int64_t get_tif_tag(FILE* f, int tag, uint32_t* count, uint32_t* value);

/// Replaces the ICC profile of a little-endian TIFF: the profile is appended and the profile
/// entry pointed at it. The new file is written beside path and renamed over it.
/// Returns: length; 0 the file has no profile entry; -1 cannot open (the reason on stderr),
///          or a length under 1; -2 a write failed; -5 the result would pass 4 GiB.
int update_tif_profile(int length, const uint8_t* profile, const char* path);

/// Reads an array of 32-bit offsets (strip offsets) in the byte order of the file's header.
/// @param count  values wanted; 1 or less: the single value is position itself.
/// Returns: the values read (fewer when the array runs past the end of the file); -1 cannot
///          open ("can't open <path>" on stderr); -2 no TIFF header ("II"/"MM" and 42).
int arr_from_tiffOffset(const char* path, int count, uint32_t position, uint32_t* out);

/// Reads the rows of one band from an uncompressed, chunky, stripped TIFF into out (rows
/// packed, 8-bit bytes or 16-bit native samples).
/// @param stripOffsets  ceil(imageHeight / rowsPerStrip) positions; never indexed past.
/// @param byteOrder     1 big-endian, 2 little-endian (16-bit samples).
/// Returns: the rows read from the last strip; 0 for rows per strip below 1, a band outside
///          the strips or nothing to read; -index of the row in its strip whose read failed
///          ("fread failed for row: <index>" on stderr); -1 cannot open.
int read_strip_tif(const char* path, int band, int bandHeight, int width, int rowsWanted,
                   int samplesPerPixel, int bitsPerSample, int rowsPerStrip, int imageHeight,
                   const uint32_t* stripOffsets, int byteOrder, void* out);

// ---------------------------------------------------------------------------------------------
// JPEG writing and embedded thumbnails (through libjpeg)

/// Largest decoded thumbnail (width x height x components) the thumbnail decoder accepts.
inline constexpr uint64_t kMaxThumbnailBytes = uint64_t(256) << 20;

/// Saves a picture as a baseline JPEG with its metadata, in this marker order: JFIF APP0
/// (density unit dpi, X and Y densities from words 4 and 5), APP1 EXIF (the base photo's
/// exposure, camera, date and GPS data, orientation from word 10; only when there is any),
/// APP13 IPTC, APP1 XMP (the settings packet, when a method or a lens name is given), APP2
/// ICC chunks of at most 65519 bytes, then the frame. A block that no marker can hold (IPTC
/// or XMP over 65533 bytes of segment data, a profile of more than 255 chunks) is left out
/// with a line on stderr and the save goes on. The file is written beside path and renamed
/// over it on success, so a failed save leaves path as it was.
/// @param quality    passed to the library as it is (baseline forced).
/// @param info       words 0 width, 1 height, 2 samples per pixel (1 grey, 3 RGB; others
///                   are refused by the library), 4 and 5 densities, 6 profile length,
///                   7 the 16-to-8 flag (1: pixels are 16-bit samples, the high byte is
///                   written), 10 orientation.
/// @param rowLength  samples of one row (width x samples per pixel); the input advances by
///                   that many samples per row.
/// @param profile    word 6 bytes (may be null when word 6 is 0).
/// @param exif, gps  the base photo's records (either may be null: nothing of it is written).
/// @param iptc       iptcLength bytes of IPTC records.
/// @param method     the rendering method; 0 or less writes no settings.
/// @param reason     as for buf2tif: why the file could not be created, written or put in
///                   place, when the system said.
/// Returns: the rows written (the height); -1 the file cannot be created ("can't open %s\n"
///          on stderr) or put in place; -3 a library error ("jpeglib call from LVwritejpg
///          returned an error\n"); -4 out of memory.
int LVwritejpg(const char* path, int quality, const ImageFileInfo* info, int rowLength,
               const uint8_t* profile, const ExifBuf* exif, const GpsBuf* gps, int iptcLength,
               const uint8_t* iptc, int method, const MethodSettings* settings, const void* pixels,
               std::string* reason = nullptr);

/// Decodes an embedded JPEG thumbnail held in memory (hostile bytes: any failure gives -3).
/// @param mode        1 reads the header only; 2 decodes and trims dark bands; any other
///                    value decodes without trimming.
/// @param width       out: the width.
/// @param height      in: rows the output buffer holds (modes other than 1; never more rows
///                    are stored); out: mode 1 the image height, mode 2 the height left after
///                    trimming (unchanged when nothing is trimmed), other modes rows stored.
/// @param components  out: output components (1 grey, 3 colour, 4 four-component files).
/// @param rowHint     0 none; r > 0 stores rows of max(width x components, r) bytes with the
///                    first and last component of each pixel swapped.
/// @param out         height rows (modes other than 1).
/// Dark bands (mode 2): rows whose pixels all have first + middle + last component at most
/// 30. A top band, and a bottom band within the last top + 2 rows, are cut when together
/// below a quarter of the rows; the rows below the top band move to the start of out.
/// Returns: mode 1 the height; otherwise the bytes stored (rows x row length) before
///          trimming; -3 a library error, a truncated thumbnail or one whose decoded size
///          passes kMaxThumbnailBytes ("jpeglib call from lvread_jpg_thumbnail returned an
///          error\n"); -4 no memory for the row buffer.
int lvread_jpg_thumbnail(const uint8_t* data, size_t length, int mode, int* width, int* height,
                         int* components, int rowHint, uint8_t* out);
