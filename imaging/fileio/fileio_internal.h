// Helpers shared inside lv_fileio: the reader cores behind the path-based functions (also
// driven from memory by the fuzz targets) and the JPEG error handling of every JPEG wrapper.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include <jpeglib.h>

#include "imaging/fileio/byte_reader.h"
#include "imaging/fileio/fileio.h"

namespace lv::fileio {

/// The error manager of one JPEG wrapper call. The jump target lives here, in the caller's
/// frame, so that two wrappers on two threads never share it.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jpeglib_erreur;
};

/// Sets up err with the standard manager, gere_jpeglib_erreur as error exit and silent
/// messages; returns the pointer to store in cinfo.err. The caller then arms
/// err.jpeglib_erreur with setjmp before creating the library object.
jpeg_error_mgr* jpeg_errors_init(JpegErrorManager& err);

/// Cores of the header and profile readers over an open reader.
int tiff_info(ByteReader& in, ImageFileInfo* info);
int tiff_profile(ByteReader& in, uint8_t* buf, size_t capacity);
int psd_info(ByteReader& in, ImageFileInfo* info);
int psd_profile_from(ByteReader& in, uint8_t* buf, size_t capacity);

/// getExifData over an open reader (a file or, for the fuzz targets, memory).
int exif_data(ByteReader& in, int kind, ExifInfo* info);

/// The sub-IFD readers of getExifData, each at the reader's position: entries, then values at
/// base + value field. order is 0x4949 for little-endian, else big-endian; the second
/// argument is not used. Both return 1.
int parse_exif_data(ByteReader& in, int unused, int order, uint64_t base, ExifInfo* info);
int parse_gps_data(ByteReader& in, int unused, int order, uint64_t base, ExifInfo* info);

/// Scans a Photoshop resource block of length bytes at the reader's position for the
/// thumbnail (0x040C) and IPTC (0x0404) resources; a later match replaces an earlier one.
/// The block is read only when it lies inside the data.
/// Returns: the thumbnail length when 0x040C was found, else 1; -4 out of memory.
int parse_photoshop_data(ByteReader& in, uint64_t length, ExifInfo* info);

/// One 12-byte IFD entry of a TIFF structure.
struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint8_t field[4];  // the value field in file order
    uint32_t value;    // the first SHORT for SHORT x 1 or 2, else the 32-bit field
};

/// Decodes an entry in the reader's byte order.
inline TiffEntry decode_tiff_entry(const ByteReader& in, const uint8_t* raw) {
    TiffEntry e;
    e.tag = in.get16(raw);
    e.type = in.get16(raw + 2);
    e.count = in.get32(raw + 4);
    for (int k = 0; k < 4; ++k)
        e.field[k] = raw[8 + k];
    constexpr uint16_t kShort = 3;
    e.value = (e.type == kShort && (e.count == 1 || e.count == 2)) ? in.get16(raw + 8)
                                                                   : in.get32(raw + 8);
    return e;
}

/// Bytes per value of the TIFF types 0 to 12 (BYTE 1, ASCII 2, SHORT 3, LONG 4, RATIONAL 5,
/// ... DOUBLE 12); other types count as 0.
inline uint64_t tiff_type_bytes(uint16_t type) {
    constexpr uint8_t kBytes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < 13 ? kBytes[type] : 0;
}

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

/// The rational rule of the ExifBuf conversions: v of 1 or more is (v x scale, scale), a
/// positive v below 1 (scale, scale / v), each computed in double precision and clamped to
/// int32. Returns false (nothing to store) for 0, negative and non-finite v.
bool rational_from_value(float v, int32_t scale, int32_t* num, int32_t* den);

/// JPEG readers over an open file or a memory buffer (exactly one of f and mem is used).
struct JpegSource {
    FILE* file = nullptr;
    std::span<const uint8_t> mem;
};
int jpeg_info(const JpegSource& src, ImageFileInfo* info);
int jpeg_profile(const JpegSource& src, uint8_t* buf, size_t capacity);

/// One APP2 marker as kept by the library.
struct App2Marker {
    const uint8_t* data;
    size_t length;
};

/// Where each chunk's data goes in the reassembled ICC profile.
struct IccChunkPlan {
    int count = 0;                  // chunks in the profile; 0 = no complete profile
    size_t total = 0;               // profile length
    const uint8_t* data[256] = {};  // by sequence number 1..count
    size_t length[256] = {};
    size_t offset[256] = {};
};

/// Checks the ICC chunks among the APP2 markers (file order) and plans their reassembly.
/// Returns the total length, 0 when the chunks do not form a complete profile.
size_t plan_icc_chunks(std::span<const App2Marker> markers, IccChunkPlan& plan);

/// The same over the markers a decompressor saved (jpeg_save_markers with JPEG_APP0 + 2).
size_t plan_icc_markers(jpeg_saved_marker_ptr list, IccChunkPlan& plan);

}  // namespace lv::fileio

/// The error exit of every JPEG wrapper: jumps back to the running wrapper's
/// jpeglib_erreur with the value 1. The library's message is not printed.
[[noreturn]] void gere_jpeglib_erreur(j_common_ptr cinfo);
