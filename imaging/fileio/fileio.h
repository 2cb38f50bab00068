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

// ---------------------------------------------------------------------------------------------
// Camera raw files (through LibRaw)
//
// The probe identifies a raw file without decoding it; the converter decodes and processes it
// into 16-bit RGB. Each call owns its LibRaw object and its parser state, so probes and
// conversions of different files may run on different threads.

/// What the raw probe learns of one raw file: 72 signed 32-bit words, zero-filled by the caller.
///   0, 1    size of the picture a conversion produces (Fuji 45-degree geometry, quarter-turn
///           swap, pixel-aspect stretch); the converter overwrites them with what it wrote
///   2, 3    3 and 16; a preview conversion (type 2) reads them as its width and height
///   4, 5    width and height in sensor orientation (the converter may write a padded row
///           length into word 4)
///   6       32
///   7, 8    exposure time (s) and F-number, times 100000
///   9       ISO speed
///   10      1 when the camera's colour matrix is known, else 0; 45 for the cameras of the
///           45 rule (some early Canon EOS-1D and Phase One backs)
///   11      focal length (mm) times 100000
///   12      35 mm equivalent focal length (tag 41989), 0 when absent
///   13      focal-plane X resolution (tag 41486) times 100000, 0 when absent
///   14      focal-plane resolution unit (tag 41488), 0 when absent
///   15      raw bits per sample << 8 | raw samples per pixel | raw compression << 16
///   16, 17  byte offset and length of the embedded thumbnail, 0 when there is none
///   18      orientation: 0 none, 3 half turn, 5 quarter turn counter-clockwise, 6 clockwise
///   19      highlight clipping ratio (written by a conversion in highlight mode 100)
///   35-50   camera text "make model", 64 bytes, zero-padded, unterminated when full
///   51-55   capture date "YYYY:MM:DD HH:MM:SS" and a zero byte; 20 zero bytes without a date
///   56-71   lens name from a Canon maker note (tag 149), 64 bytes; zeros otherwise
struct RawInfo {
    int32_t words[72] = {};
};
static_assert(sizeof(RawInfo) == 288);

/// Output colour space: word 0 selects it on input (0 or less sRGB, 1 Adobe RGB (1998),
/// 2 ProPhoto RGB, 3 camera-native, 4 and above Adobe RGB); on output words 0-8 hold its
/// RGB-to-XYZ matrix row by row and words 9-11 its white point.
struct OutColorSpaceInfo {
    float words[12] = {};
};

/// Conversion request: word 0 the type (0, 1 linear, 2 8-bit preview, 10, 12, 22), word 1 the
/// output space (0 sRGB, 1 Adobe RGB, 2 ProPhoto RGB), word 2 a colour temperature in kelvin
/// (1 to 50000 applied, anything else keeps the camera's white balance), word 3 = 1 asks for
/// highlight mode 100 (not with types 2 and 22).
struct RawConvertOptions {
    int32_t words[4] = {};
};

/// Identifies a raw file (no pixel decoding) and fills its RawInfo and the chosen output
/// colour space. Logs two lines to stderr.
/// @param path  the raw file.
/// @param cs    word 0 selects the space on input; all 12 words are written on success.
/// @param info  zero-filled record; the words above are written on success.
/// Returns: 16 (bits per sample of a conversion); -1 the file cannot be opened (nothing
///          written); -2 no raw data found (only word 15 written).
int get_raw_info(const char* path, OutColorSpaceInfo* cs, RawInfo* info);

/// Logs the request to stdout and converts as raw_convert2 does; nThreads is not used.
int raw_convert(int nThreads, const char* path, const RawConvertOptions* options, RawInfo* info,
                int rowStride, int bgr, uint16_t* buf);

/// Decodes and processes a raw file into interleaved 16-bit RGB (or, for type 2, an 8-bit
/// preview of info words 2 x 3 pixels, packed rows of 3 bytes a pixel), in sensor
/// orientation, through the output curve of srgb_curve.
/// @param info       the probe's record; words 0, 1 (and 2, 3 for a preview) are rewritten
///                   with the size written, word 4 with a padded row length, word 19 with
///                   the highlight ratio of mode 100.
/// @param rowStride  0, a row length in samples (at least 3 x width), or -4 for rows padded
///                   to a multiple of 4 samples when the padding fits.
/// @param bgr        0 red first, non-zero blue first.
/// @param buf        caller-owned, 8 x max(word 0 x word 1, word 4 x word 5) bytes; nothing
///                   is ever written past that.
/// Returns: rows written (0 for an empty preview, the preview height for a preview without
///          width); on failure a negative code with buf untouched: LibRaw's own code when it
///          cannot open or unpack the file, its processing failure from lv_raw_process, -100
///          when the processed image does not fit the buffer, -4 out of memory.
int raw_convert2(int nThreads, const char* path, const RawConvertOptions* options, RawInfo* info,
                 int rowStride, int bgr, uint16_t* buf);

/// Fills the 65536-entry output curve: linear for type 1, else the BT.709 transfer function.
/// The input scale is 65535, or 64000 when cameraModel is exactly "D2X".
/// @param cameraModel  the model as the identification names it (without the make); may be
///                     null.
void srgb_curve(uint16_t* curve, int convType, const char* cameraModel = nullptr);

/// XYZ (Y = 1) of the CIE daylight chromaticity at a colour temperature in kelvin; xyz is left
/// as it was when the chromaticity's y is 0.
void dclib_kelvin2XYZ(int kelvin, float* xyz);
