// 16-bit log-luminance of an 8-bit source into level 0 of the fixed-point pyramid:
// Y = (0.7152 G + 0.2126 R) + 0.0722 B in single precision through a 2.2 power table whose
// entries are at least 1/255 (so no pixel is black and every pixel is written), then the
// truncation of ln(Y) x 5913 + 0.5 limited to -32767..32767. 16-bit input gives zeros.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

int co1_acquistion(const uint8_t* src, int16_t* dst, DimParams dim) {
    const int bits = dim.bpsIn;
    if (bits != 8 && bits != 16) return 0;
    if (dim.width < 1 || dim.height < 1 || !src || !dst) return 0;
    if (dim.spp < 1 || int64_t(dim.rowIn) < int64_t(dim.width) * dim.spp) return 0;
    const int64_t w = dim.width, h = dim.height;
    if (bits == 16) {
        std::memset(dst, 0, size_t(w * h) * sizeof(int16_t));
        return dim.height;
    }
    WorkBuffer<float> gamma = alloc_work<float>(256);
    if (!gamma) return kErrNoMemory;
    const double n = 255.0, floor = 1.0 / n;
    gamma[0] = float(floor);
    for (int i = 1; i <= 255; ++i)
        gamma[i] = float(std::max(std::pow(double(i) / n, 2.2) * n, floor));
    const int64_t spp = dim.spp, row = dim.rowIn;
    const int64_t ri = dim.bgrOrder ? spp - 1 : 0, bi = dim.bgrOrder ? 0 : spp - 1;
    const int64_t gi = (spp - 1) / 2;
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* s = src + y * row;
        int16_t* d = dst + y * w;
        for (int64_t x = 0; x < w; ++x, s += spp) {
            const float lum =
                (gamma[s[gi]] * 0.7152f + gamma[s[ri]] * 0.2126f) + gamma[s[bi]] * 0.0722f;
            const double v = std::log(double(lum)) * double(kCo1Scale) + 0.5;
            d[x] = lv_tonemap_internal::co1_sat(int64_t(std::clamp(v, -40000.0, 40000.0)));
        }
    }
    return dim.height;
}
