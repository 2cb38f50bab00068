// The collapse of the accumulator pyramid, coarsest level first: each finer level becomes the
// expand of the level below plus its Laplacian coefficient D = A - 32767, with a detail gain
// that lifts small coefficients,
//
//     D' = exp(-5 (|D| / 3276.7)^2) D g + D
//
// (up to 1 + g for D near 0, nearly nothing from |D| ~ 3277 on), clipped to 0..32767 and written
// back. The finest level goes to the output as 2 x value (16 bits) or value >> 7 (8 bits), in the
// geometry's channel order. The gain g comes from "Sharpness": hs x 0.2 on every level, and above
// 5 more on the finest levels and less on the coarsest. Since D' depends only on A once g is
// known, each level maps A through a 65536-entry table with the same bytes as the formula.
#include <cmath>

#include "imaging/fusion/fusion_internal.h"

namespace lv_fusion_internal {

float fusion_detail_gain(float hs, int levels, int u) {
    hs = clamp_for_int(hs, -1e6f, 1e6f);  // NaN as 0; far past the slider's range as 1e6
    float f = 1.0f;
    if (hs > 5.0f) {
        const int half = levels / 2;
        // A single step has no middle: it is the finest level (x = 0).
        const float x = half > 0 ? float(u - 1) / float(half) : 0.0f;
        const double m = double(float(double(hs) * 0.08 - 0.4));
        if (u - 1 > half)
            f = float(1.0 / ((double(x) - 1) * m + 1));
        else
            f = float((1 - double(x)) * m + 1);
    }
    return float(double(f * hs) * 0.2);
}

namespace {

// exp(-5 (|D| x 10 / 32767)^2) for |D| = 0..32768, single precision as the collapse uses it;
// built once, on first use.
const std::array<float, 32769>& bell_table() {
    static const std::array<float, 32769> table = [] {
        std::array<float, 32769> t{};
        for (int d = 0; d <= 32768; ++d) {
            const float a = float(d) * 0.00030518509f;  // 10 / 32767 in single precision
            t[size_t(d)] = float(std::exp(double(a * a * -5.0f)));
        }
        return t;
    }();
    return table;
}

// Coefficient map of one level: entry A gives the amplified coefficient D'.
void coefficient_table(float gain, const float* bell, int32_t* table) {
    for (int A = 0; A < 65536; ++A) {
        const int d = A - 32767;
        if (!(gain > 0.0f)) {
            table[A] = d;
            continue;
        }
        const float r = bell[d < 0 ? -d : d] * float(d) * gain + float(d);
        table[A] = int32_t(clamp_for_int(r, -1e9f, 1e9f));
    }
}

template <typename Out>
void write_pixel(Out* o, const int32_t* v, bool bgr);

template <>
inline void write_pixel<uint16_t>(uint16_t* o, const int32_t* v, bool bgr) {
    o[bgr ? 2 : 0] = uint16_t(2 * v[0]);
    o[1] = uint16_t(2 * v[1]);
    o[bgr ? 0 : 2] = uint16_t(2 * v[2]);
}

template <>
inline void write_pixel<uint8_t>(uint8_t* o, const int32_t* v, bool bgr) {
    o[bgr ? 2 : 0] = uint8_t(v[0] >> 7);
    o[1] = uint8_t(v[1] >> 7);
    o[bgr ? 0 : 2] = uint8_t(v[2] >> 7);
}

template <typename Out>
void output_row(const int32_t* v, int w, int spp, bool bgr, Out* o) {
    if (spp == 3) {
        for (int x = 0; x < w; ++x)
            write_pixel(o + 3 * x, v + 3 * x, bgr);
        return;
    }
    for (int x = 0; x < w * spp; ++x)
        o[x] = sizeof(Out) == 2 ? Out(2 * v[x]) : Out(v[x] >> 7);
}

}  // namespace

int fusion31et32(int nThreads, int finest, float gain, int fw, int fh, int cw, int ch, int spp,
                 int bpsOut, int64_t rowOut, int bgr, int pyramidBits, int wrap, int64_t fineOffset,
                 int64_t coarseOffset, uint16_t* acc, void* out) {
    if (pyramidBits != 16) return -16;
    auto table = alloc_work<int32_t>(65536);
    const int threads = band_threads(nThreads, fh, int64_t(fw) * spp * 3);
    const size_t rowSamples = size_t(fw) * size_t(spp);
    auto J = alloc_work<int32_t>(size_t(threads) * rowSamples);
    if (!table || !J) return kErrNoMemory;
    coefficient_table(gain, bell_table().data(), table.get());
    const uint16_t* coarse = acc + coarseOffset;
    uint16_t* fine = acc + fineOffset;
    const int32_t* T = table.get();
    const int r = run_bands(threads, fh, [&](const RowBand& b) {
        int32_t* j = J.get() + size_t(b.index) * rowSamples;
        for (int y = b.firstRow; y < b.firstRow + b.rows; ++y) {
            fusion_expand_row(coarse, cw, ch, spp, wrap, y, fw, j);
            uint16_t* a = fine + size_t(y) * rowSamples;
            for (size_t i = 0; i < rowSamples; ++i) {
                const int v = j[i] + T[a[i]];
                j[i] = v < 0 ? 0 : (v > 32767 ? 32767 : v);
                a[i] = uint16_t(j[i]);
            }
            if (!finest) continue;
            if (bpsOut == 16)
                output_row(j, fw, spp, bgr != 0,
                           static_cast<uint16_t*>(out) + size_t(y) * size_t(rowOut));
            else
                output_row(j, fw, spp, bgr != 0,
                           static_cast<uint8_t*>(out) + size_t(y) * size_t(rowOut));
        }
        return b.rows;
    });
    return r < 0 ? r : fh;
}

int64_t fusion3_main(int nThreads, const MethodSettings* settings, int levels, int w, int h,
                     int spp, int bpsOut, int pyramidBits, int64_t rowOut, int bgr, int wrap,
                     uint16_t* acc, void* out) {
    if (pyramidBits != 16) return -16;
    const PyramidLevels pl = pyramid_levels(w, h, levels);
    const float hs = (*settings)[fn_slot::kSharpness];
    if (pl.count == 1) {
        // No reduce step: the accumulator holds the weighted sum of the photos, written out
        // as the finest level.
        const size_t rowSamples = size_t(w) * size_t(spp);
        auto J = alloc_work<int32_t>(rowSamples);
        if (!J) return kErrNoMemory;
        for (int y = 0; y < h; ++y) {
            for (size_t i = 0; i < rowSamples; ++i)
                J[i] = std::min<int32_t>(32767, acc[size_t(y) * rowSamples + i]);
            if (bpsOut == 16)
                output_row(J.get(), w, spp, bgr != 0,
                           static_cast<uint16_t*>(out) + size_t(y) * size_t(rowOut));
            else
                output_row(J.get(), w, spp, bgr != 0,
                           static_cast<uint8_t*>(out) + size_t(y) * size_t(rowOut));
        }
        return int64_t(w) * h * spp;
    }
    for (int u = pl.count - 1; u >= 1; --u) {
        const size_t U = size_t(u);
        const float g = fusion_detail_gain(hs, pl.count - 1, u);
        const int r = fusion31et32(nThreads, u == 1, g, pl.w[U - 1], pl.h[U - 1], pl.w[U], pl.h[U],
                                   spp, bpsOut, rowOut, bgr, pyramidBits, wrap,
                                   pl.offset[U - 1] * spp, pl.offset[U] * spp, acc, out);
        if (r < 0) return r;
    }
    return int64_t(w) * h * spp;
}

}  // namespace lv_fusion_internal
