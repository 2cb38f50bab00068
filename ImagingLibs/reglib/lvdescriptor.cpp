// Upright feature descriptor: Haar differences summed over a 32 x 32 window cut into 4 x 4
// cells (after the SURF descriptor, without orientation or Gaussian weighting, since the
// photos of a bracket are not turned against each other), plus the sign of the Laplacian
// carried in the scale code so that the matcher can keep bright and dark blobs apart.
// Every box is four integral-image lookups.
#include <cmath>

#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

using reglib::box_sum;

namespace {

// Dxx + Dyy of the size-15 filter (l = 5): 15 x 9 boxes minus 3 x their 5 x 9 middles.
int32_t laplacian15(const int32_t* ii, size_t w, int x, int y) {
    const int32_t dxx =
        box_sum(ii, w, x - 7, y - 4, x + 7, y + 4) - 3 * box_sum(ii, w, x - 2, y - 4, x + 2, y + 4);
    const int32_t dyy =
        box_sum(ii, w, x - 4, y - 7, x + 4, y + 7) - 3 * box_sum(ii, w, x - 4, y - 2, x + 4, y + 2);
    return dxx + dyy;
}

void describe(const int32_t* ii, size_t w, int x, int y, float* out) {
    for (int j = 0; j < 4; ++j) {
        for (int c = 0; c < 4; ++c) {
            const int cx = x - 16 + 8 * c;
            const int cy = y - 16 + 8 * j;
            float sdx = 0.0f, sadx = 0.0f, sdy = 0.0f, sady = 0.0f;
            for (int sy = cy; sy < cy + 8; sy += 4) {
                for (int sx = cx; sx < cx + 8; sx += 4) {
                    // 4 x 4 sub-square: left two columns minus right two, upper two rows
                    // minus lower two.
                    const float dx = static_cast<float>(box_sum(ii, w, sx, sy, sx + 1, sy + 3) -
                                                        box_sum(ii, w, sx + 2, sy, sx + 3, sy + 3));
                    const float dy = static_cast<float>(box_sum(ii, w, sx, sy, sx + 3, sy + 1) -
                                                        box_sum(ii, w, sx, sy + 2, sx + 3, sy + 3));
                    sdx += dx;
                    sadx += std::fabs(dx);
                    sdy += dy;
                    sady += std::fabs(dy);
                }
            }
            float* v = out + j * 16 + c * 4;
            v[0] = sdx;
            v[1] = sadx;
            v[2] = sdy;
            v[3] = sady;
        }
    }
    double norm2 = 0.0;
    for (int k = 0; k < kDescriptorLength; ++k)
        norm2 += static_cast<double>(out[k]) * out[k];
    if (norm2 > 0.0) {
        const float inv = static_cast<float>(1.0 / std::sqrt(norm2));
        for (int k = 0; k < kDescriptorLength; ++k)
            out[k] *= inv;
    }
}

}  // namespace

int lvdescriptor(int count, int w, const int* x, const int* y, int* scaleCode,
                 const int* integralImage, float* descriptors) {
    const size_t W = static_cast<size_t>(w);
    for (int k = 0; k < count; ++k) {
        const int code = scaleCode[k] < 0 ? -scaleCode[k] : scaleCode[k];
        scaleCode[k] = laplacian15(integralImage, W, x[k], y[k]) < 0 ? -code : code;
        describe(integralImage, W, x[k], y[k],
                 descriptors + static_cast<size_t>(k) * kDescriptorLength);
    }
    return count;
}

int lvsubcalc(int x0, int y0, int x1, int y1, int offset, int stride, const int* integralImage) {
    // Read as unsigned so that the differences wrap like the sums that built the image.
    const uint32_t* u = reinterpret_cast<const uint32_t*>(integralImage) + offset;
    auto at = [&](int xx, int yy) -> uint32_t {
        // The row above row 0 and the column left of column 0 sum to nothing.
        if (xx < 0 || yy < 0) return 0u;
        return u[static_cast<ptrdiff_t>(yy) * stride + xx];
    };
    const uint32_t s = at(x0 - 1, y0 - 1) + at(x1, y1) - at(x0 - 1, y1) - at(x1, y0 - 1);
    return static_cast<int>(s);
}
