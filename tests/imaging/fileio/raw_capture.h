// LibRaw's own processing steps captured for the tests of the shared-image routines. Kept
// apart from the tests, since LibRaw's header brings a lerp that clashes with lv_core's.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/fileio/raw_shared_image.h"

namespace lvtest_raw {

using Pixels = std::vector<std::array<uint16_t, 4>>;

/// The DNG fixture processed by LVLibRaw with PPG into sRGB, with a textured mosaic put in
/// place of the fixture's flat patches after pre-interpolation (so that PPG has edges to
/// choose between). The records' image and histogram pointers are null: point them at
/// copies of the pixels.
struct CapturedSteps {
    Pixels mosaic;  ///< after pre-interpolation
    RawSharedImage atMosaic;
    Pixels ppg;            ///< after LibRaw's PPG
    Pixels beforeConvert;  ///< before LibRaw's conversion
    RawSharedImage atConvert;
    Pixels afterConvert;         ///< after it
    std::vector<int> histogram;  ///< LibRaw's, 4 x kRawHistogramSize
};

/// Throws std::runtime_error when LibRaw refuses the fixture.
CapturedSteps capture_libraw_steps(int width, int height);

/// capture_libraw_steps(96, 70), made once.
inline const CapturedSteps& captured() {
    static const CapturedSteps c = capture_libraw_steps(96, 70);
    return c;
}

/// LVLibRaw::highlight_recovery on the pixels (one row) with the colour count and multipliers.
int lvlibraw_highlight_recovery(Pixels& pixels, int colors, const float mul[4]);

}  // namespace lvtest_raw
