// The rules of the raw probe and the raw converter as pure functions (so that the tests, the
// fuzz target and the benchmark feed them directly): the probe's words, the reader of the Canon
// lens name, and the converter's white-balance and size rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/fileio/byte_reader.h"
#include "imaging/fileio/fileio.h"

namespace lv::fileio {

/// get_raw_info's code for a file too small for its sensor's raw data (its image data was
/// stripped or cut off).
inline constexpr int kErrRawDataMissing = -3;

/// get_raw_info's code for a file refused before LibRaw reads it (libraw_refusal).
inline constexpr int kErrRawRefused = -5;

/// Why a file must not reach LibRaw 0.20, whose identification has fixed-size text buffers
/// that some file texts overflow (the process then ends).
enum class LibRawRefusal {
    None,
    /// A Hasselblad camera whose model text (Model, UniqueCameraModel, LocalizedCameraModel,
    /// or a Phase One firmware text) leaves no room for the suffixes LibRaw appends to it.
    HasselbladModelTooLong,
    /// A 36-entry colour filter pattern (CFAPattern not right after a 6 x 6
    /// CFARepeatPatternDim entry, or Kodak's tag 64777), which LibRaw reads past its table.
    CfaPatternOf36,
};

/// Our own bounded read of a TIFF-structured file (or the TIFF blocks of a JPEG's segments
/// or a Fuji RAF, or a Canon CRW heap) for what LibRaw must not see; any other file passes. Every
/// position is checked against the data; the reader's position and byte order are not kept.
/// Returns: LibRawRefusal::None when LibRaw may open the file, otherwise the reason.
LibRawRefusal libraw_refusal(ByteReader& in);

/// The refusal in words for messages ("" for None).
const char* libraw_refusal_text(LibRawRefusal refusal);

/// Orientation code and whether width and height trade places, from the identification's
/// value (a code, or degrees for some formats).
struct RawOrientation {
    int code;
    bool swap;
};
RawOrientation raw_orientation(int flip);

/// Output size of a Fuji sensor laid out at 45 degrees: fujiWidth above 0, h the height.
void fuji_geometry(int fujiWidth, int h, int32_t* outW, int32_t* outH);

/// Stretches words 0 or 1 for a pixel aspect other than 1, from the unrotated w and h.
void apply_pixel_aspect(double aspect, int w, int h, int32_t* words);

/// Word 10: the matrix flag, or 45 when the camera text begins with one of the listed names.
int matrix_flag_word(const char* cameraText, bool hasMatrix);

/// Fills the record for the code in its word 0.
void fill_out_color_space(OutColorSpaceInfo* cs);

/// "YYYY:MM:DD HH:MM:SS" and a zero byte in local time; 20 zero bytes when t is 0 or cannot
/// be rendered.
void raw_date_text(int64_t t, char out[20]);

/// v x scale truncated toward zero, clamped to the int32 range; 0 when not finite.
int32_t scaled_word(double v, double scale);

/// The first 64 bytes of ASCII tag 149 of the maker note of a TIFF-structured file (IFD0,
/// its EXIF directory, the maker note) or of a CR3 file (its CMT3 box). Every position is
/// checked against the file; bytes past its end read as zero.
/// Returns: true when the tag was found (out filled), false otherwise (out untouched).
bool read_canon_lens(const char* path, char out[64]);

/// The same over an open reader (a file or memory).
bool canon_lens(ByteReader& in, char out[64]);

/// user_mul for a colour temperature: the camera's response to the daylight white at kelvin
/// through its XYZ-to-camera matrix camXyz (rows of 3).
/// Returns: true when applied (c1 above 0; userMul written), false when the camera's own
///          balance stays (temperature outside 1 to 50000, or c1 not above 0).
bool temperature_user_mul(int kelvin, const float camXyz[4][3], float userMul[4]);

/// The caller's buffer in bytes: 8 x max(word 0 x word 1, word 4 x word 5), 0 for negative
/// words.
uint64_t raw_buffer_bytes(const RawInfo* info);

}  // namespace lv::fileio
