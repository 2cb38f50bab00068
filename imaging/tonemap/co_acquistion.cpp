// Natural-log luminance of a source image into level 0 of the Contrast Optimizer's pyramid.
// Y = (0.7152 G + 0.2126 R) + 0.0722 B in single precision: from the mantissas of a
// PlanarRgbeImage, scaled by 2^(E - 136) before the logarithm, or from 8-bit or 16-bit
// samples through a 2.2 power table (entry i = (i / n)^2.2 x n). A pixel without light
// (Y <= 0) is not written: it keeps what the destination holds (0, luminance 1, in the
// entry's zero-filled pyramid). Rows are independent, so bands on threads give the same bytes.
#include <algorithm>
#include <cmath>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace {

struct AcqArgs {
    const float* expTable;
    const float* gamma;  // 2.2 table for 8 and 16 bits
    const uint8_t* src;
    float* dst;
    DimParams dim;
};

inline void put(float* d, float y) {
    if (y > 0.0f) *d = float(std::log(double(y)));
}

void acq_rgbe(const AcqArgs& a, int first, int rows) {
    const int64_t w = a.dim.width;
    for (int64_t y = first; y < first + rows; ++y) {
        const uint8_t* r = a.src + y * 4 * w;
        const uint8_t* g = r + w;
        const uint8_t* b = g + w;
        const uint8_t* e = b + w;
        float* d = a.dst + y * w;
        for (int64_t x = 0; x < w; ++x) {
            const float lum =
                (float(g[x]) * 0.7152f + float(r[x]) * 0.2126f) + float(b[x]) * 0.0722f;
            if (lum > 0.0f) d[x] = float(std::log(double(lum * a.expTable[e[x]])));
        }
    }
}

template <typename Sample>
void acq_samples(const AcqArgs& a, int first, int rows) {
    const int64_t w = a.dim.width, spp = a.dim.spp, row = a.dim.rowIn;
    const int64_t ri = a.dim.bgrOrder ? spp - 1 : 0, bi = a.dim.bgrOrder ? 0 : spp - 1;
    const int64_t gi = (spp - 1) / 2;
    const Sample* src = reinterpret_cast<const Sample*>(a.src);
    for (int64_t y = first; y < first + rows; ++y) {
        const Sample* s = src + y * row;
        float* d = a.dst + y * w;
        for (int64_t x = 0; x < w; ++x, s += spp)
            put(d + x,
                (a.gamma[s[gi]] * 0.7152f + a.gamma[s[ri]] * 0.2126f) + a.gamma[s[bi]] * 0.0722f);
    }
}

int acq_band(const AcqArgs& a, const RowBand& b) {
    switch (a.dim.bpsIn) {
        case 32:
            acq_rgbe(a, b.firstRow, b.rows);
            break;
        case 16:
            acq_samples<uint16_t>(a, b.firstRow, b.rows);
            break;
        default:
            acq_samples<uint8_t>(a, b.firstRow, b.rows);
            break;
    }
    return b.rows;
}

}  // namespace

int co_acquistion(const float* expTable, const uint8_t* src, float* dst, DimParams dim,
                  int threads) {
    const int bits = dim.bpsIn;
    if (bits != 8 && bits != 16 && bits != 32) return 0;
    if (dim.width < 1 || dim.height < 1 || !src || !dst) return 0;
    if (bits == 32 && !expTable) return 0;
    if (bits != 32 && (dim.spp < 1 || int64_t(dim.rowIn) < int64_t(dim.width) * dim.spp)) return 0;
    WorkBuffer<float> gamma;
    if (bits != 32) {
        const int n = (1 << bits) - 1;
        gamma = alloc_work<float>(size_t(n) + 1);
        if (!gamma) return kErrNoMemory;
        gamma[0] = 0.0f;
        for (int i = 1; i <= n; ++i)
            gamma[i] = float(std::pow(double(i) / double(n), 2.2) * double(n));
    }
    const AcqArgs a{expTable, gamma.get(), src, dst, dim};
    // bands of at least 64k pixels
    const int64_t pixels = int64_t(dim.width) * dim.height;
    const int n = int(std::min<int64_t>(std::min(threads, kMaxThreads), pixels >> 16));
    if (n >= 2 && lv_tonemap_internal::co_row_bands(
                      n, dim.height, [&](const RowBand& b) { return acq_band(a, b); }) >= 0)
        return dim.height;
    // one thread, or a band thread could not start: every row (again) here
    acq_band(a, RowBand{0, 1, 0, dim.height});
    return dim.height;
}
