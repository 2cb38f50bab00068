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

}  // namespace lv::fileio

/// The error exit of every JPEG wrapper: jumps back to the running wrapper's
/// jpeglib_erreur with the value 1. The library's message is not printed.
[[noreturn]] void gere_jpeglib_erreur(j_common_ptr cinfo);
