// HDR fixtures for the tone-mapping tests, benchmarks and demos: PlanarRgbeImage buffers made
// from float RGB by the project's encoding rule, the synthetic window scene in that form, and
// small generators whose statistics are known.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/core/operator_frame.h"
#include "tests/support/records.h"

namespace lvtest {

/// The geometry of a PlanarRgbeImage source rendered to three interleaved samples a pixel of
/// `bpsOut` bits, output rows `rowOut` samples long (0: without padding).
inline DimParams rgbe_dims(int width, int height, int bpsOut = 8, int rowOut = 0) {
    return dims(width, height, 3, 32, bpsOut, rowOut);
}

/// A PlanarRgbeImage (width x height x 4 bytes) of interleaved linear float RGB (width x
/// height x 3, values in the unit of the stored value), pixel by pixel through rgbe_encode.
std::vector<uint8_t> to_planar_rgbe(const std::vector<float>& rgb, int width, int height);

/// The synthetic window scene (make_scene) as a PlanarRgbeImage.
std::vector<uint8_t> make_scene_rgbe(int width, int height, int threads = 0);

/// Every pixel grey at `value` (R = G = B, so the luminance is the value too).
std::vector<float> make_uniform(int width, int height, float value);

/// Every pixel black: exponent 0.
std::vector<uint8_t> make_black_rgbe(int width, int height);

/// A grey log ramp over `decades` decades: 10^(-decades / 2) at the first column (row when
/// vertical) up to 10^(decades / 2) at the last, geometric in between.
std::vector<float> make_log_ramp(int width, int height, bool horizontal, double decades = 6.0);

/// Grey `left` in the columns before width / 2 and `right` from there on.
std::vector<float> make_step_edge(int width, int height, float left, float right);

}  // namespace lvtest
