// lv_fileio: headers, ICC profiles and metadata of TIFF, JPEG and PSD photos.
// Plain functions over paths and caller-owned buffers; no state survives a call, so every
// function here may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

/// Geometry and profile facts of one image file: 13 signed 32-bit words, zero-filled by the
/// caller. What each word means depends on who fills it:
///   word  TIFF reader          PSD reader              JPEG reader          writers
///   0     ImageWidth           width                   width                width
///   1     ImageLength          height                  height               height
///   2     BitsPerSample[0]     bits per channel        output components    samples per pixel
///   3     SamplesPerPixel      channels                8                    bits per sample
///   4     XResolution (int)    horizontal resolution   X density            resolution (dpi)
///   5     StripOffsets field   vertical resolution     Y density            Y density (JPEG)
///   6     ICC profile length   ICC resource size       ICC total length     ICC length
///   7     RowsPerStrip         end of resources        -                    16-to-8 flag
///   8     StripByteCounts      EXIF resource data pos  -                    -
///   9     PlanarConfiguration  -                       -                    DNG flag (TIFF)
///   10    Orientation          -                       -                    orientation
///   11    Compression          -                       -                    -
///   12    SampleFormat[0]      -                       -                    -
struct ImageFileInfo {
    int32_t words[13] = {};
};
static_assert(sizeof(ImageFileInfo) == 52);

/// Largest embedded ICC profile the readers report; a larger one counts as absent.
inline constexpr size_t kMaxIccProfileBytes = size_t(16) << 20;

/// Reads the TIFF header and walks the whole IFD chain (main image first, then e.g. the
/// thumbnail IFD); a word is written only while it is still 0, so the first IFD that holds a
/// tag wins and later IFDs fill gaps. Sub-IFDs are not followed. A chain that loops back ends
/// at the first IFD already read, and at most 256 IFDs are read.
/// @param path  file to read (opened read-only).
/// @param info  zero-filled record; words 0-12 as in the table above.
/// Returns: 1 big-endian ("MM"), 2 little-endian ("II"); -1 cannot open; -2 no byte-order
///          mark; -3 the number after the mark is not 42.
int getTiffInfo(const char* path, ImageFileInfo* info);

/// Copies the ICC profile (tag 34675) of a TIFF: the same entry whose count getTiffInfo
/// reports in word 6.
/// @param buf       output, capacity bytes, caller-owned.
/// Returns: the profile length copied; 0 when there is none, its count is 0 or above 16 MiB,
///          it does not lie inside the file, or it does not fit capacity (nothing is copied);
///          -1 cannot open; -3 the number after the mark is not 42 (a file without a byte-order
///          mark gives 0).
int tif_profile(const char* path, uint8_t* buf, size_t capacity);

/// Reads the PSD/PSB header and walks the image resources: 1005 (resolution) fills words 4
/// and 5, 1039 (ICC, the first one) word 6, 1058 (EXIF) word 8.
/// Returns: the position where the image-resources section ends (also word 7); -1 cannot open
///          or read (also when the resources section runs past the end of the file); -2 the
///          signature is not "8BPS"; -3 fewer than 3 channels or a colour mode other than RGB.
int getPsdInfo(const char* path, ImageFileInfo* info);

/// Copies the ICC profile of a PSD (the first resource 1039).
/// Returns: the profile length copied; 0 when the resource is empty, above 16 MiB, not inside
///          the file or larger than capacity; -1 cannot open or read, or no resource 1039;
///          -2 signature; -3 fewer than 3 channels or not RGB.
int psd_profile(const char* path, uint8_t* buf, size_t capacity);

/// Reads a JPEG header through libjpeg: words 0, 1 (size), 2 (output components), 3 (8),
/// 4 and 5 (densities exactly as stored, whatever the unit) and, when the APP2 ICC chunks form
/// a complete profile, word 6 (its total length).
/// Returns: 8; -1 cannot open; -3 the JPEG library reported an error.
int infojpg(const char* path, ImageFileInfo* info);

/// Reassembles the ICC profile from the APP2 chunks of a JPEG in sequence order.
/// Returns: the profile length copied; 0 when the file has no complete profile or it does
///          not fit capacity; -1 cannot open; -3 library error.
int jpg_profile(const char* path, uint8_t* buf, size_t capacity);

/// Gamma of the first rTRC, gTRC or bTRC curve of an ICC profile: a one-entry curve gives its
/// u8Fixed8 value, anything else (a table, a parametric curve, a curve or tag position outside
/// the profile) 2.2.
/// @param profile  length bytes.
/// @param gamma    out; written unless the result is -1.
/// Returns: the scan position of the signature + 1, or the number of positions scanned when
///          there is none; -1 when the length stored in the profile differs from length.
int trc_from_profile(const uint8_t* profile, size_t length, float* gamma);

/// Finds a known colour-space name in the profile's text description ("desc" element); the
/// text is bounded by the profile.
/// @param name  out, 32 bytes, cleared first; not NUL-terminated when 32 bytes are copied.
/// Returns: 4 "sRGB", 9 "Adobe RGB", 12 "ProPhoto RGB", 32 (the first bytes of the text, at
///          most 32) for another name; -1 when the profile has no text description.
int get_profile_name(size_t length, const uint8_t* profile, char* name);

/// The next 2, 4 or 8 bytes of f as a big-endian number (2 bytes unsigned, 4 bytes signed);
/// -1 when the file ends first.
int32_t fget2m(FILE* f);
int32_t fget4m(FILE* f);
int64_t fget8m(FILE* f);
