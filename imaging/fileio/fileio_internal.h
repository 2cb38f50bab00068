// Helpers shared inside lv_fileio: the sub-IFD readers of getExifData, the TIFF structure
// writer, the EXIF directory sizes and the thumbnail decoder's memory source.
#pragma once

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include <jpeglib.h>

#include "imaging/fileio/byte_reader.h"
#include "imaging/fileio/fileio.h"
#include "imaging/fileio/jpeg_services.h"
#include "imaging/fileio/reader_cores.h"
#include "imaging/fileio/tiff_format.h"

namespace lv::fileio {

/// The sub-IFD readers of getExifData, each at the reader's position: entries, then values at
/// base + value field. order is 0x4949 for little-endian, else big-endian; the second
/// argument is not used. Both return 1.
int parse_exif_data(ByteReader& in, int unused, int order, uint64_t base, ExifInfo* info);
int parse_gps_data(ByteReader& in, int unused, int order, uint64_t base, ExifInfo* info);

/// Walks the resource blocks of a Photoshop block of length bytes at the reader's position for
/// the thumbnail (0x040C) and IPTC (0x0404) resources; a later match replaces an earlier one,
/// except that a JPEG thumbnail the record already holds (whole inside the data) stays. A
/// thumbnail resource counts only when it holds a JPEG. The block is read only when it lies
/// inside the data.
/// Returns: the thumbnail length when a JPEG 0x040C was found, else 1; -4 out of memory.
int parse_photoshop_data(ByteReader& in, uint64_t length, ExifInfo* info);

inline void store_le16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void store_le32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        p[k] = uint8_t(v >> (8 * k));
}

/// Writes the entries of one little-endian IFD into a zero-filled buffer that holds a TIFF
/// structure (a whole file's metadata, or an EXIF block); positions are counted from the
/// structure's start, origin being the position of base[0]. Entries stand in ascending tag
/// order, as TIFF requires, whatever the order they are added in; out-of-line values take their
/// bytes at the data cursor in the order added, each at an even position (a zero byte pads an
/// odd size: the cursor starts even and moves by even steps). A value of 4 bytes or less stands
/// in the entry's value field, as TIFF requires; a text asked to keep its place still takes its
/// bytes at the cursor (the sizes of the EXIF block count every text whole). With a null base
/// nothing is written: the writer only counts entries and data bytes (a measuring pass that
/// cannot disagree with the real one).
class TiffDirWriter {
  public:
    TiffDirWriter(uint8_t* base, uint64_t origin, uint64_t dirPos, uint64_t dataPos)
        : base_(base), origin_(origin), dir_(dirPos), data_(dataPos) {}
    /// Bytes of a directory of n entries: the 16-bit count, the entries, the zero link.
    static uint64_t dir_bytes(int entries) { return 2 + 12 * uint64_t(entries) + 4; }
    /// Bytes an out-of-line value of n bytes takes at the cursor: n rounded up to even.
    static uint64_t padded(uint64_t n) { return n + (n & 1); }

    /// An entry whose value fits the field: SHORT count 1 in its first two bytes, else the
    /// 32-bit value.
    void value(uint16_t tag, uint16_t type, uint32_t count, uint32_t v) {
        if (uint8_t* e = next(tag, type, count)) {
            if (type == kTiffShort && count == 1)
                store_le16(e + 8, uint16_t(v));
            else
                store_le32(e + 8, v);
        }
    }
    /// An entry whose field is a position given by the caller (a sub-IFD).
    void position(uint16_t tag, uint16_t type, uint32_t count, uint64_t pos) {
        if (uint8_t* e = next(tag, type, count)) store_le32(e + 8, uint32_t(pos));
    }
    /// An entry whose count x type-size bytes go to the data cursor (copied from src, or left
    /// for the caller to fill when src is null), or into the field when they fit it (src is
    /// then needed; keepPlace also copies them to the cursor). Returns where they go (null
    /// while measuring).
    uint8_t* data(uint16_t tag, uint16_t type, uint32_t count, const void* src,
                  bool keepPlace = false) {
        const uint64_t n = uint64_t(count) * tiff_type_bytes(type);
        uint8_t* e = next(tag, type, count);
        if (n <= 4) {
            if (e && src && n) std::memcpy(e + 8, src, n);
            if (!keepPlace) return e ? e + 8 : nullptr;
        }
        uint8_t* dst = at(data_);
        if (e) {
            if (src && n) std::memcpy(dst, src, n);
            if (n > 4) store_le32(e + 8, uint32_t(data_));
        }
        data_ += padded(n);
        return dst;
    }
    /// Reserves n bytes (rounded up to even) at the cursor (a sub-structure the caller
    /// writes); returns their position.
    uint64_t reserve(uint64_t n) {
        const uint64_t pos = data_;
        data_ += padded(n);
        return pos;
    }
    int entries() const { return n_; }
    uint64_t data_end() const { return data_; }
    /// The buffer at a position; null while measuring.
    uint8_t* at(uint64_t pos) const { return base_ ? base_ + (pos - origin_) : nullptr; }

  private:
    // The new entry's place in ascending tag order; the entries after it move up one place.
    // Callers fill an entry before they add the next, so no pointer into the table goes stale.
    uint8_t* next(uint16_t tag, uint16_t type, uint32_t count) {
        const int n = n_++;
        if (!base_) return nullptr;
        store_le16(at(dir_), uint16_t(n_));
        uint8_t* first = at(dir_ + 2);
        int i = n;
        while (i > 0 && uint16_t(first[12 * (i - 1)] | first[12 * (i - 1) + 1] << 8) > tag)
            --i;
        uint8_t* e = first + 12 * size_t(i);
        if (i < n) std::memmove(e + 12, e, 12 * size_t(n - i));
        store_le16(e, tag);
        store_le16(e + 2, type);
        store_le32(e + 4, count);
        return e;
    }
    uint8_t* base_;
    uint64_t origin_;
    uint64_t dir_;
    uint64_t data_;
    int n_ = 0;
};

/// A text value of length bytes (with its zero) from a field of size bytes: at most
/// length - 1 characters, then zeros. length is at most 64.
struct TextValue {
    uint8_t bytes[64] = {};
    TextValue(const char* src, size_t size, int length) {
        if (length > 0) std::memcpy(bytes, src, strnlen(src, std::min(size, size_t(length - 1))));
    }
};

/// The processing instructions that wrap an XMP packet embedded in a saved file (the XMP
/// standard's packet wrapper), before and after it.
inline constexpr char kXpacketBegin[] =
    "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n";
inline constexpr char kXpacketEnd[] = "\n<?xpacket end='w'?>";
inline constexpr size_t kXpacketBeginBytes = sizeof kXpacketBegin - 1;
inline constexpr size_t kXpacketEndBytes = sizeof kXpacketEnd - 1;

/// The tags a saved picture's EXIF directories need beside the record's, so that they describe
/// the picture written and what the EXIF standard asks of its format: TIFF files need
/// ExifVersion, FlashpixVersion and ColorSpace in the EXIF directory; JPEG files also
/// ComponentsConfiguration and the picture's size (PixelXDimension, PixelYDimension) there,
/// and the resolution with its unit (inch, as the JFIF header states it) and
/// YCbCrPositioning in IFD0.
struct SavedFileTags {
    enum class Format { kNone, kTiff, kJpeg };
    Format format = Format::kNone;
    uint32_t width = 0, height = 0;
    int components = 3;           ///< JPEG: 1 for grey (Y), else YCbCr
    bool hasProfile = false;      ///< an ICC profile describes the colours: ColorSpace uncalibrated
    uint32_t xDpi = 0, yDpi = 0;  ///< JPEG: the resolution in dots per inch
};

/// What get_exif_count decides for one pair of records (and, for a saved file, the tags it
/// adds: see with_saved_file_tags).
struct ExifCounts {
    int exifEntries = 0, exifBytes = 0;
    int gpsEntries = 0, gpsBytes = 0;
    int modelLength = 0, makerLength = 0, dateLength = 0, gpsDateLength = 0, lensLength = 0;
    char maker[64] = {};
    SavedFileTags saved;
};
ExifCounts exif_counts(const ExifBuf& exif, const GpsBuf& gps);

/// c with the tags of a saved file of that format: the EXIF directory's, when the record gives
/// it entries (all values fit their fields, so the data bytes stay).
ExifCounts with_saved_file_tags(ExifCounts c, const SavedFileTags& tags);

/// The JPEG EXIF block for c (write_exif_buf's block, with IFD0's resolution tags when c has
/// a JPEG's saved-file tags): its length, and the block written into out (zero-filled, of
/// that length). The length is 0 when there is neither maker, model, EXIF nor GPS entry and
/// the orientation is not 2 to 8.
uint64_t exif_block_bytes(const ExifCounts& c, int orientation);
uint64_t write_exif_block(const ExifCounts& c, int orientation, const ExifBuf& exif,
                          const GpsBuf& gps, uint8_t* out);

/// Bytes of the EXIF directory (when it has entries) and the GPS directory (likewise) with
/// their data.
uint64_t exif_dirs_bytes(const ExifCounts& c);

/// Writes the EXIF directory at pos (when it has entries) and the GPS directory after its
/// data (likewise), positions counted from base's origin. exifPos and gpsPos receive their
/// positions (0 when not written). Returns the position after the last byte written.
uint64_t write_exif_dirs(uint8_t* base, uint64_t origin, uint64_t pos, const ExifBuf& exif,
                         const GpsBuf& gps, const ExifCounts& c, uint64_t* exifPos,
                         uint64_t* gpsPos);

/// A file position or length as ExifInfo stores it; -1, which no block check accepts, when it
/// does not fit 31 bits.
inline int32_t record_position(uint64_t pos) {
    return pos <= uint64_t(INT32_MAX) ? int32_t(pos) : -1;
}

/// Reads the TIFF structure whose header stands at header, positions relative to base:
/// IFD0 to IFD2 and their sub-IFDs. walks_left bounds the sub-IFD and Photoshop walks of one
/// photo and is counted down. kind (ExifFileKind) decides whether the Photoshop tag is read.
/// Returns: 1; -2 no "II"/"MM" mark; -3 the number after it is not 42.
int tiff_structure(ByteReader& in, uint64_t header, uint64_t base, int kind, ExifInfo* info,
                   int& walks_left);

/// The largest resolution the readers report, in dots per inch: what a JFIF density can state
/// (a TIFF RATIONAL of thousandths states it too).
inline constexpr int32_t kMaxStatedDpi = 65535;

/// A resolution of value dots per unit, for a unit of which there are unitsPerInch in an inch
/// (1 for the inch, 2.54 for the centimetre), in whole dots per inch, the nearest; 0, which
/// stands for "not stated", when it is not finite, rounds to 0 or exceeds kMaxStatedDpi (also
/// for a unitsPerInch of 0: no absolute unit).
int32_t stated_dpi(double value, double unitsPerInch);

/// The resolution that IFD0 of a TIFF structure (a JPEG's EXIF block, from its "II"/"MM"
/// header; positions relative to its first byte) states with its ResolutionUnit, in dots per
/// inch as stated_dpi gives it (0 where it states none). Returns true when x is stated.
bool exif_dpi(std::span<const uint8_t> tiff, int32_t& x, int32_t& y);

/// The rational rule of the ExifBuf conversions: v of 1 or more is (v x scale, scale), a
/// positive v below 1 (scale, scale / v), each computed in double precision, rounded to the
/// nearest integer and clamped to int32. Returns false (nothing to store) for 0, negative and
/// non-finite v.
bool rational_from_value(float v, int32_t scale, int32_t* num, int32_t* den);

/// The identifier that opens an XMP APP1 segment of a JPEG: the XMP namespace URI with its
/// terminating zero.
inline constexpr size_t kXmpIdBytes = 29;
inline constexpr char kXmpId[kXmpIdBytes] = "http://ns.adobe.com/xap/1.0/";

/// The routines of the thumbnail decoder's in-memory source. Running out of bytes is a
/// library error; a skip past the end leaves none.
void thumbnail_src_init(j_decompress_ptr cinfo);
boolean thumbnail_src_fill(j_decompress_ptr cinfo);
void thumbnail_src_skip(j_decompress_ptr cinfo, long count);
void thumbnail_src_term(j_decompress_ptr cinfo);

/// Hands a writer's failure reason to its caller (when it asked and there is one); a copy that
/// cannot be allocated is left out, as the reason is only an explanation.
inline void hand_reason(const std::string& why, std::string* out) {
    if (!out || why.empty()) return;
    try {
        *out = why;
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace lv::fileio
