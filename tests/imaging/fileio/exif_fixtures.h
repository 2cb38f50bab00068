// Shared by the EXIF reader tests: built photos read through getExifData and converted as the
// step-1 controller does.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "imaging/fileio/fileio.h"
#include "tests/support/file_builders.h"

namespace exiftest {

using lvtest::Bytes;
using lvtest::Endian;
using lvtest::TiffBuilder;

struct ExifRead {
    int result = 0;
    ExifInfo info{};
    ExifBuf buf{};
    GpsBuf gps{};
    std::string stderr_text;
};

inline const char* suffix_of(int kind) {
    return kind == kExifJpeg ? ".jpg" : kind == kExifPsd ? ".psd" : ".tif";
}

/// Writes bytes to a file, reads it with getExifData and converts the record.
inline ExifRead read_exif(const Bytes& bytes, int kind) {
    lvtest::BuiltFile f(bytes, suffix_of(kind));
    ExifRead r;
    testing::internal::CaptureStderr();
    r.result = getExifData(f.c_str(), kind, &r.info);
    r.stderr_text = testing::internal::GetCapturedStderr();
    metadataBufFromExifInfo(&r.info, &r.buf, &r.gps);
    return r;
}

/// A TIFF structure with IFD0 and its EXIF and GPS sub-IFDs, ready for tags.
struct ExifTree {
    explicit ExifTree(Endian order = Endian::Little) : b(order) {
        ifd0 = b.add_ifd();
        exif = b.add_ifd(false);
        gps = b.add_ifd(false);
        b.add_sub_ifd(ifd0, 34665, exif);
        b.add_sub_ifd(ifd0, 34853, gps);
    }
    TiffBuilder b;
    int ifd0, exif, gps;
};

/// A small JPEG whose first APP1 segment holds tiff.
inline Bytes jpeg_with_exif(const Bytes& tiff) {
    lvtest::JpegImage img;
    img.width = img.height = 8;
    return lvtest::JpegBuilder(img).exif(tiff).bytes();
}

}  // namespace exiftest
