// The readers of lv_fileio over an open reader or a memory buffer: the cores behind the
// path-based header, profile, pixel and EXIF readers, which the fuzz targets and the tests
// drive from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "imaging/fileio/byte_reader.h"
#include "imaging/fileio/fileio.h"

namespace lv::fileio {

/// Cores of the header and profile readers over an open reader.
int tiff_info(ByteReader& in, ImageFileInfo* info);
int tiff_profile(ByteReader& in, uint8_t* buf, size_t capacity);
int psd_info(ByteReader& in, ImageFileInfo* info);
int psd_profile_from(ByteReader& in, uint8_t* buf, size_t capacity);

/// load_psd over an open reader (a file or, for the fuzz target, memory).
int psd_pixels(ByteReader& in, int order, const ImageFileInfo* info, int rowLength, void* pixels);

/// getExifData over an open reader (a file or, for the fuzz targets, memory).
int exif_data(ByteReader& in, int kind, ExifInfo* info);

/// JPEG readers over an open file or a memory buffer (exactly one of f and mem is used).
struct JpegSource {
    FILE* file = nullptr;
    std::span<const uint8_t> mem;
};
int jpeg_info(const JpegSource& src, ImageFileInfo* info);
int jpeg_profile(const JpegSource& src, uint8_t* buf, size_t capacity);

}  // namespace lv::fileio
