// Camera raw files through LibRaw: the raw probe and the raw converter.
#pragma once

#include <cstddef>
#include <cstdint>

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
///          written); -2 no raw data found, -3 the file is too small for its sensor's raw
///          data (image data stripped or cut off) (only word 15 written for both); -5 the
///          file is refused before LibRaw reads it (a header that overflows LibRaw's
///          identification, see libraw_refusal; nothing written).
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
///          cannot open or unpack the file (LIBRAW_DATA_ERROR also when the file is too small
///          for its sensor's raw data, LIBRAW_FILE_UNSUPPORTED also when it is refused before
///          LibRaw reads it), its processing failure from lv_raw_process, -100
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
