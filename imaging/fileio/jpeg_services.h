// Services of lv_fileio that the image decoder of platform/ shares with the JPEG wrappers
// here: the per-call JPEG error manager and the planner that reassembles an ICC profile from
// its APP2 chunks.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include <jpeglib.h>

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
