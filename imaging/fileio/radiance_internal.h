// Helpers shared by the Radiance readers and writers of lv_fileio: a buffered reader that
// bounds every read by the file, the header walk, the one scanline decoder and the one
// scanline encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
    int lines = 0;  ///< header lines including the one that ends the header
};

/// Header walk results.
inline constexpr int kHeaderOk = 0;
inline constexpr int kHeaderNoEnd = -1;         ///< the file ends inside the header
inline constexpr int kHeaderNoResolution = -2;  ///< no resolution line, or not "-Y h +X w"

/// Reads header lines up to the one that ends the header, then the resolution line.
int read_rgbe_header(RgbeReader& in, RgbeHeader* header);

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
    kBadRun
};

/// Decodes one scanline (flat when rle is false) into four planes of width bytes at scan;
/// flat is a work row of 4 x width bytes.
RowFault decode_rgbe_row(RgbeReader& in, bool rle, int width, uint8_t* flat, uint8_t* scan);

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
