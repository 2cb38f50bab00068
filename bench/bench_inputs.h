// Inputs the decoding benchmarks share, made in memory by the test fixture builders.
#pragma once

#include "tests/support/file_builders.h"

namespace lvbench {

/// A 16-bit RGB TIFF of w x h pixels in strips of 16 rows, with an embedded ICC profile: the
/// full-size photo a bracket of scanned or converted TIFFs holds.
inline lvtest::Bytes tiff16_with_profile(int w, int h) {
    lvtest::TiffImage img;
    img.width = w;
    img.height = h;
    img.bits = 16;
    img.rows_per_strip = 16;
    lvtest::TiffBuilder b;
    const int ifd = b.add_ifd();
    b.add_image(ifd, img);
    b.add_bytes(ifd, 34675, lvtest::tiff::kUndefined, lvtest::build_icc());
    return b.bytes();
}

}  // namespace lvbench
