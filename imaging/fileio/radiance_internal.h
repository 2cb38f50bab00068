// Helpers shared by the Radiance readers and writers of lv_fileio: a buffered reader that
// bounds every read by the file, the header walk, the one scanline decoder, the XYZ pixel
// conversion and the one scanline encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "imaging/fileio/radiance.h"

namespace lv::fileio {

/// Line buffer of the header walk; longer lines are read in pieces.
inline constexpr int kRgbeLineBytes = 128;

/// Buffered reads from an open file. Nothing is read past the end of the file.
class RgbeReader {
  public:
    explicit RgbeReader(FILE* f) : f_(f) {}
    RgbeReader(const RgbeReader&) = delete;
    RgbeReader& operator=(const RgbeReader&) = delete;

    /// The next byte, or -1 at the end of the file.
    int get() {
        if (pos_ == end_ && !fill()) return -1;
        return buf_[pos_++];
    }
    /// Reads up to n bytes; returns how many were read.
    size_t read(uint8_t* dst, size_t n);
    /// Reads one pixel's four bytes; false when fewer remain.
    bool read4(uint8_t* dst) {
        if (end_ - pos_ >= 4) {
            std::memcpy(dst, buf_ + pos_, 4);
            pos_ += 4;
            return true;
        }
        return read(dst, 4) == 4;
    }
    /// Copies the next n (<= 16) bytes without consuming them; returns how many there are.
    size_t peek(uint8_t* dst, size_t n);
    /// As fgets with a buffer of kRgbeLineBytes: up to 127 bytes, through the first line
    /// feed, NUL-terminated. Returns the bytes read, 0 at the end of the file.
    int line(char* buf);
    /// Whether the last line() continued a longer line rather than starting one: such a
    /// piece is neither the header's end nor a metadata line.
    bool continued() const { return continued_; }
    /// Bytes handed out so far.
    uint64_t consumed() const { return base_ + pos_; }

  private:
    bool fill();
    FILE* f_;
    uint64_t base_ = 0;  // file position of buf_[0]
    bool midLine_ = false, continued_ = false;
    size_t pos_ = 0, end_ = 0;
    uint8_t buf_[1 << 16];
};

/// What the header walk found.
struct RgbeHeader {
    int width = 0;
    int height = 0;
    int lines = 0;                     ///< header lines including the one that ends the header
    bool xyz = false;                  ///< "FORMAT=32-bit_rle_xyze": the pixels are CIE X, Y, Z
    char format[kRgbeLineBytes] = {};  ///< the last FORMAT value, as read
};

/// Header walk results.
inline constexpr int kHeaderOk = 0;
inline constexpr int kHeaderNoEnd = -1;         ///< the file ends inside the header
inline constexpr int kHeaderNoResolution = -2;  ///< no resolution line, or not "-Y h +X w"
inline constexpr int kHeaderBadMagic = -3;      ///< the first line is not #?RADIANCE or #?RGBE
inline constexpr int kHeaderBadFormat = -4;     ///< a FORMAT other than RGBE or XYZE

/// Reads header lines up to the one that ends the header, then the resolution line. The first
/// line must be "#?RADIANCE" or "#?RGBE"; a FORMAT line must name 32-bit_rle_rgbe or
/// 32-bit_rle_xyze (none means RGBE). Stops at the first fault.
int read_rgbe_header(RgbeReader& in, RgbeHeader* header);

/// Writes why read_rgbe_header failed with `code` to the error stream as "<who>: <reason>".
void report_rgbe_header(const char* who, int code, const RgbeHeader& header);

/// Whether the scanline bytes that start at `b` (4 of them) begin run-length rows for this
/// width: 2, 2, a byte below 128, and a width that the row header can hold.
bool rgbe_rle_start(const uint8_t* b, int width);

/// Parses "-Y <int> +X <int>" (blanks between the parts as scanf takes them) ending in a line
/// feed. Returns false for any other form or a number outside the int range.
bool parse_rgbe_resolution(const char* line, int* width, int* height);

/// Failures of decode_rgbe_row, mapped by each reader to its own codes.
enum class RowFault {
    kNone,
    kShortFlat,
    kShortHeader,
    kEofInRuns,
    kBadHeader,
    kBadLength,
    kBadRun,
    kBadOldRun  ///< an old-style run with no pixel before it, or past the row's end
};

/// What a reader carries from one scanline to the next.
struct RgbeRowState {
    bool rle = false;           ///< run-length rows (else flat rows with old-style runs)
    bool havePrevious = false;  ///< a pixel has been read, so an old-style run can repeat it
    uint8_t previous[4] = {};   ///< the last pixel read, R G B E
};

/// Decodes one scanline into four planes of width bytes at scan.
RowFault decode_rgbe_row(RgbeReader& in, int width, RgbeRowState& state, uint8_t* scan);

/// Writes why decode_rgbe_row failed in `row` to the error stream as "<who>: <reason>".
void report_rgbe_row(const char* who, RowFault fault, int row);

/// Turns a scanline of CIE XYZ pixels (four planes of width bytes) into RGB pixels in place:
/// linear RGB on the sRGB (ITU-R BT.709) primaries, with an equal X, Y and Z (the format's
/// white) giving an equal R, G and B of the same luminance. Colours outside the gamut lose
/// their negative parts.
void rgbe_xyz_to_rgb(uint8_t* scan, size_t width);

/// Run-length encodes n bytes: runs of 5 to 127 equal values as (128 + count, value), all
/// else in literal blocks of at most 127 (count, values). out holds at least 2 x n bytes.
/// Returns: the bytes written.
size_t rgbe_rle_plane(const uint8_t* src, size_t n, uint8_t* out);

/// Where a writer's bytes go; returns false when they cannot all be written.
using RgbeSink = bool (*)(void* context, const void* data, size_t size);

/// Writes `rows` scanlines of a PlanarRgbeImage (4 x width bytes each): run-length encoded
/// below kRgbeFlatWidth, flat from it on. firstRow numbers the rows in the flat-write message.
/// Returns: rows; -1 a run-length write failed; -2 a flat write failed; -4 no memory.
int write_rgbe_rows(RgbeSink sink, void* context, const uint8_t* image, int width, int rows,
                    int firstRow, const char* who);

}  // namespace lv::fileio
