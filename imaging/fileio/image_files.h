// Headers, ICC profiles and pixels of TIFF, JPEG and PSD photos, read by plain functions
// over paths and caller-owned buffers.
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
///   4     resolution (dpi)     horizontal resolution   X resolution (dpi)   resolution (dpi)
///   5     StripOffsets field   vertical resolution     Y resolution (dpi)   Y density (JPEG)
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
/// at the first IFD already read, and at most 256 IFDs are read. Word 4 is the resolution in
/// whole dots per inch (the nearest) from XResolution and the ResolutionUnit of the same IFD
/// (absent: inches; centimetres converted); 0 when no IFD states one that is usable: no
/// absolute unit, a zero denominator, no RATIONAL inside the file, or above 65535 dpi.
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

/// Largest width or height load_psd accepts from a PSD file and from a PSB file.
inline constexpr size_t kMaxPsdSide = 30000;
inline constexpr size_t kMaxPsbSide = 300000;

/// Reads the merged image of a PSD/PSB file that getPsdInfo accepted: the first three
/// channels (alpha and further channels are never decoded).
/// @param order      above 0: red, green, blue; 0 or less: blue, green, red.
/// @param info       read only: words 0 width, 1 height, 2 bits (8, 16 or 32), 3 channels,
///                   7 the end of the image resources, 10 the length form (64 PSB, else PSD).
/// @param rowLength  8/16 bits: output row in samples; above 3 x width each row is padded to
///                   it (the padding is left untouched), else rows are 3 x width samples.
/// @param pixels     caller-owned: height rows of interleaved 8-bit or native 16-bit samples;
///                   for 32 bits a PlanarRgbeImage of width x height x 4 bytes, each value
///                   decoded by m_order2float and encoded by rgbe_encode_floored.
/// Returns: the height; -1 bits not 8/16/32, a side below 1 or above kMaxPsdSide
///          (kMaxPsbSide for PSB), fewer than 3 channels, the file cannot be opened, a seek
///          fails ("load_psd fseek %d failed \n"), no image data, or raw planes that the
///          rest of the file cannot hold; -2 a compression code other than 0 and 1
///          ("load_psd compression %d not supported\n"), or PackBits in a 32-bit file
///          ("load_psd rle %d not supported for 32-bit PSD\n"); -3 PackBits data that run
///          past a plane or end before the third plane is full; -4 out of memory. The 8/16-bit
///          output is written only once all three planes are read; a 32-bit read that fails
///          may leave the rows before the failure written.
int load_psd(int order, const char* path, const ImageFileInfo* info, int rowLength, void* pixels);

/// A 32-bit PSD sample: 4 big-endian bytes read as sign, 8-bit exponent field and 23-bit
/// fraction with an exponent bias of 128 (not IEEE's 127), so half the IEEE value; four zero
/// bytes give 0; exponent fields 0 and 255 decode like the others. 3F 80 00 00 gives 0.5.
float m_order2float(const uint8_t* bytes);

/// Quarter turn of an interleaved 8-bit image into rows of height x spp bytes, width rows
/// (output row i is source column i): orientation 6 clockwise, 5 counter-clockwise, any other
/// repeats source pixel (i, 0) along row i. Copies samples 0, (spp - 1) / 2 and spp - 1 of each
/// pixel; the others are not written. src and dst must not overlap.
/// Returns: width; 0 (nothing written) when width or height is below 1 or spp below 1.
int rotate_8bit(int orientation, int width, int height, int spp, const uint8_t* src, uint8_t* dst);

/// Turns an interleaved 8-bit image upright by its EXIF orientation code: 1 (and any code
/// outside 1 to 8) as stored, 2 mirrored left to right, 3 half turn, 4 mirrored top to bottom,
/// 5 transposed (row 0 becomes column 0), 6 clockwise quarter turn, 7 transversed, 8
/// counter-clockwise quarter turn. Codes 5 to 8 give a height x width image. All spp samples of
/// a pixel are copied for codes 1 to 4, samples 0, (spp - 1) / 2 and spp - 1 for 5 to 8 (as
/// rotate_8bit): pass 1 or 3 samples. src and dst must not overlap.
/// @param nThreads  threads to use (clamped to 1..32; images below 256 K pixels a thread use
///                  fewer); the output does not depend on it.
/// Returns: the output width; 0 when width or height is below 1, spp below 1, a pointer is
///          null (nothing written), or a thread or its strip buffer cannot be had.
int upright_8bit(int orientation, int width, int height, int spp, const uint8_t* src, uint8_t* dst,
                 int nThreads = 1);

/// How far into a file infojpg and jpg_profile read: the markers before the first scan must
/// lie in these bytes (an ICC profile's chunks, the largest of them, take up to 16 MiB).
/// libjpeg skips any garbage between markers, so a forged file of gigabytes of filler would
/// otherwise be read to its end; past this the file reads as ended.
inline constexpr uint64_t kJpegHeaderReach = uint64_t(64) << 20;

/// Reads a JPEG header through libjpeg: words 0, 1 (size), 2 (output components), 3 (8),
/// 4 and 5 (the X and Y resolution in whole dots per inch, the nearest) and, when the APP2 ICC
/// chunks form a complete profile, word 6 (its total length). The resolution is the JFIF
/// density when its unit is the inch or the centimetre (converted), else what IFD0 of the first
/// EXIF block states (XResolution, YResolution, ResolutionUnit, as getTiffInfo reads them),
/// else 0: a density of unit 0 is only an aspect ratio.
/// Returns: 8; -1 cannot open; -3 the JPEG library reported an error (also for a header that
///          does not end within kJpegHeaderReach bytes).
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
