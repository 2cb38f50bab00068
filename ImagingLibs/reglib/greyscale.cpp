// 8-bit luma of interleaved photos for the feature detector: (54 R + 183 G + 19 B) >> 8, the
// weights summing to 256 so that a grey pixel keeps its value. 16-bit samples are reduced to
// their high byte first. One- and three-sample pixels read the same sample thrice.
#include <utility>

#include "ImagingLibs/reglib/reglib.h"

namespace {

template <typename Sample, int Shift>
void grey_rows(int w, int h, int spp, const Sample* src, uint8_t* grey) {
    const size_t s1 = static_cast<size_t>((spp - 1) / 2);
    const size_t s2 = static_cast<size_t>(spp - 1);
    const size_t step = static_cast<size_t>(spp);
    const size_t rowIn = static_cast<size_t>(w) * step;
    for (int y = 0; y < h; ++y) {
        const Sample* in = src + static_cast<size_t>(y) * rowIn;
        uint8_t* out = grey + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int x = 0; x < w; ++x) {
            const Sample* p = in + static_cast<size_t>(x) * step;
            const unsigned a = p[0] >> Shift, b = p[s1] >> Shift, c = p[s2] >> Shift;
            out[x] = static_cast<uint8_t>((54u * a + 183u * b + 19u * c) >> 8);
        }
    }
}

}  // namespace

int greyscale(int w, int h, int spp, int bps, size_t offset, const void* pixels, uint8_t* grey) {
    if (h <= 0 || spp < 1) return 0;
    if (bps == 8) {
        grey_rows<uint8_t, 0>(w, h, spp, static_cast<const uint8_t*>(pixels) + offset, grey);
    } else if (bps == 16) {
        grey_rows<uint16_t, 8>(w, h, spp, static_cast<const uint16_t*>(pixels) + offset, grey);
    } else {
        return 0;
    }
    return h;
}
