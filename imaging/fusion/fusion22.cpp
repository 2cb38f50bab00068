// One photo's contribution to the blend: its Gaussian pyramid is built in place from its 15-bit
// level 0, and each Laplacian level (level l minus the expand of level l + 1), weighted by the
// photo's weight pyramid at that level, is added into the accumulator (offset by 32767,
// limited to 0..65535); the coarsest level is added weighted as it stands. The products are
// single precision and truncated towards zero, so a photo of weight 0 adds exactly nothing.
#include "imaging/fusion/fusion_internal.h"

namespace lv_fusion_internal {

namespace {

// One row of the weighted accumulation; t holds each sample's weight fraction.
void accumulate_row(const uint16_t* p, const int32_t* J, const float* t, size_t n, uint16_t* a) {
    for (size_t i = 0; i < n; ++i) {
        // |photo - J| <= 32767 and t < 1: the product converts without clamping.
        const int d = int(float(int(p[i]) - J[i]) * t[i]);
        const int v = int(a[i]) + d;
        a[i] = uint16_t(v < 0 ? 0 : (v > 65535 ? 65535 : v));
    }
}

}  // namespace

int fusion22et23(int nThreads, int fw, int fh, int cw, int ch, int spp, int weightBits, int wrap,
                 int64_t weightOffset, int64_t fineOffset, int64_t coarseOffset,
                 const uint16_t* weights, const uint16_t* photo, uint16_t* acc) {
    if (weightBits != 16) return -16;
    const int threads = band_threads(nThreads, fh, int64_t(fw) * spp * 3);
    const size_t rowSamples = size_t(fw) * size_t(spp);
    const size_t bands = size_t(std::max(threads, 1));
    auto J = alloc_work<int32_t>(bands * rowSamples);
    auto T = alloc_work<float>(bands * rowSamples);
    if (!J || !T) return kErrNoMemory;
    const uint16_t* fine = photo + fineOffset;
    const uint16_t* coarse = photo + coarseOffset;
    const uint16_t* wl = weights + weightOffset;
    uint16_t* a = acc + fineOffset;
    const int r = run_bands(threads, fh, [&](const RowBand& b) {
        int32_t* j = J.get() + size_t(b.index) * rowSamples;
        float* t = T.get() + size_t(b.index) * rowSamples;
        for (int y = b.firstRow; y < b.firstRow + b.rows; ++y) {
            fusion_expand_row(coarse, cw, ch, spp, wrap, y, fw, j);
            const uint16_t* wr = wl + size_t(y) * size_t(fw);
            for (int x = 0; x < fw; ++x) {
                const float f = float(wr[x]) / 65536.0f;
                for (int s = 0; s < spp; ++s)
                    t[size_t(x) * size_t(spp) + size_t(s)] = f;
            }
            accumulate_row(fine + size_t(y) * rowSamples, j, t, rowSamples,
                           a + size_t(y) * rowSamples);
        }
        return b.rows;
    });
    return r < 0 ? r : fh;
}

int fusion22(int nThreads, int levels, int w, int h, int spp, int pyramidBits, int weightBits,
             int wrap, const uint16_t* weights, uint16_t* photo, uint16_t* acc) {
    if (!weights) return -1;
    if (pyramidBits != 16 || weightBits != 16) return -16;
    const PyramidLevels pl = pyramid_levels(w, h, levels);
    const int top = pl.count - 1;
    for (int l = 0; l < top; ++l) {
        const size_t L = size_t(l);
        int r = fusion21a(nThreads, pl.w[L], pl.h[L], pl.w[L + 1], pl.h[L + 1], spp, 16, wrap,
                          pl.offset[L] * spp, pl.offset[L + 1] * spp, photo);
        if (r < 0) return r;
        r = fusion22et23(nThreads, pl.w[L], pl.h[L], pl.w[L + 1], pl.h[L + 1], spp, weightBits,
                         wrap, pl.offset[L], pl.offset[L] * spp, pl.offset[L + 1] * spp, weights,
                         photo, acc);
        if (r < 0) return r;
    }
    // The coarsest level: the weighted photo itself.
    const int tw = pl.w[size_t(top)], th = pl.h[size_t(top)];
    const size_t rowSamples = size_t(tw) * size_t(spp);
    const uint16_t* p = photo + pl.offset[size_t(top)] * spp;
    const uint16_t* wt = weights + pl.offset[size_t(top)];
    uint16_t* a = acc + pl.offset[size_t(top)] * spp;
    const int threads = band_threads(nThreads, th, int64_t(rowSamples));
    const int r = run_bands(threads, th, [&](const RowBand& b) {
        for (int y = b.firstRow; y < b.firstRow + b.rows; ++y)
            for (int x = 0; x < tw; ++x) {
                const size_t k = size_t(y) * size_t(tw) + size_t(x);
                const float t = float(wt[k]) / 65536.0f;
                for (int s = 0; s < spp; ++s) {
                    const size_t i = k * size_t(spp) + size_t(s);
                    int add = int(float(p[i]) * t);
                    add = add < 0 ? 0 : (add > 65535 ? 65535 : add);
                    const int v = int(a[i]) + add;
                    a[i] = uint16_t(v > 65535 ? 65535 : v);
                }
            }
        return b.rows;
    });
    if (r < 0) return r;
    return int(std::min<int64_t>(int64_t(rowSamples) * th, INT32_MAX));
}

}  // namespace lv_fusion_internal
