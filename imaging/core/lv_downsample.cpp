// lv_downsample: bilinear reduction of interleaved 8-bit, 16-bit or float images
// and of PlanarRgbeImages, the system's one general resizer.
//
// No prefilter and no half-pixel offset: output (k, i) samples the source at
// (k x inW / outW, i x inH / outH) and output pixel 0 is input pixel 0. The four
// weights and the sum are worked out in single precision in a fixed order, so
// results compare byte for byte with any other implementation of the same order
// (the build turns FMA contraction off for the imaging libraries). The last output column and
// row are copies of the ones before them. HDR outputs are encoded by the format's
// rule with clamped bytes.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

namespace {

using lv_core_internal::Channels;
using lv_core_internal::copy_three;
using lv_core_internal::three_channels;

// Source columns and horizontal weights of one output column.
struct ColumnTap {
    int x0, x1;  // left and right neighbour (x1 held inside the row)
    float fx;    // x - x0
    float gx;    // x - (x0 + 1)
};

template <typename T>
struct InterleavedReader {
    const T* base;
    size_t rowLength;  // samples
    size_t spp;
    Channels c;
    const T* row(int y) const { return base + size_t(y) * rowLength; }
    void get(const T* r, int x, float p[3]) const {
        const T* s = r + size_t(x) * spp;
        p[0] = float(s[c.first]);
        p[1] = float(s[c.middle]);
        p[2] = float(s[c.last]);
    }
};

struct RgbeReader {
    const uint8_t* base;
    size_t width;
    const float* lut;  // 2^(E - 136), entry 0 = 0 so that E = 0 decodes to black
    const uint8_t* row(int y) const { return base + size_t(y) * 4 * width; }
    void get(const uint8_t* r, int x, float p[3]) const {
        const float scale = lut[r[3 * width + size_t(x)]];
        p[0] = float(r[x]) * scale;
        p[1] = float(r[width + size_t(x)]) * scale;
        p[2] = float(r[2 * width + size_t(x)]) * scale;
    }
};

// Interpolated values are stored truncated toward zero; the weights are convex, so
// they stay within the source's range.
template <typename T>
inline T store_sample(float v) {
    if constexpr (std::is_same_v<T, float>) {
        return v;
    } else {
        return T(int(v));
    }
}

template <typename T>
struct InterleavedWriter {
    T* base;
    size_t rowLength;  // samples
    size_t spp;
    Channels c;
    T* row(int i) const { return base + size_t(i) * rowLength; }
    void put(T* r, int k, const float v[3]) const {
        T* d = r + size_t(k) * spp;
        d[c.first] = store_sample<T>(v[0]);
        d[c.middle] = store_sample<T>(v[1]);
        d[c.last] = store_sample<T>(v[2]);
    }
    void copy_column(int from, int to, int rows) const {
        for (int i = 0; i < rows; ++i)
            copy_three(row(i) + size_t(from) * spp, row(i) + size_t(to) * spp, c);
    }
    void copy_row(int from, int to, int width) const {
        for (int k = 0; k < width; ++k)
            copy_three(row(from) + size_t(k) * spp, row(to) + size_t(k) * spp, c);
    }
};

struct RgbeWriter {
    uint8_t* base;
    size_t width;
    uint8_t* row(int i) const { return base + size_t(i) * 4 * width; }
    void put(uint8_t* r, int k, const float v[3]) const {
        rgbe_store(r, width, size_t(k), rgbe_encode_floored(v[0], v[1], v[2]));
    }
    void copy_column(int from, int to, int rows) const {
        for (int i = 0; i < rows; ++i)
            for (size_t plane = 0; plane < 4; ++plane)
                row(i)[plane * width + size_t(to)] = row(i)[plane * width + size_t(from)];
    }
    void copy_row(int from, int to, int) const { std::memcpy(row(to), row(from), 4 * width); }
};

// Bilinear weights of one sample, named after the neighbours:
//   p00 (x0, y0)  p10 (x1, y0)      w00 =  gy gx   w10 = -(gy fx)
//   p01 (x0, y1)  p11 (x1, y1)      w01 = -(gx fy) w11 =   fx fy
template <typename Reader, typename Writer>
void bilinear(const Reader& rd, const Writer& wr, int inH, int outW, int outH, float ry,
              const ColumnTap* cols) {
    const int rows = outH - 1;
    const int nCols = outW > 1 ? outW - 1 : 1;  // a single column is computed, not copied
    for (int i = 0; i < rows; ++i) {
        const float y = float(i) * ry;
        const int y0 = std::min(int(y), inH - 1);
        const float fy = y - float(y0);
        const float gy = y - float(y0 + 1);
        const int y1 = std::min(y0 + 1, inH - 1);
        const auto r0 = rd.row(y0);
        const auto r1 = rd.row(y1);
        const auto out = wr.row(i);
        for (int k = 0; k < nCols; ++k) {
            const ColumnTap t = cols[k];
            const float w00 = gy * t.gx;
            const float w10 = -(gy * t.fx);
            const float w01 = -(t.gx * fy);
            const float w11 = t.fx * fy;
            float p00[3], p10[3], p01[3], p11[3], v[3];
            rd.get(r0, t.x0, p00);
            rd.get(r0, t.x1, p10);
            rd.get(r1, t.x0, p01);
            rd.get(r1, t.x1, p11);
            for (int c = 0; c < 3; ++c)
                v[c] = ((p00[c] * w00 + p10[c] * w10) + p01[c] * w01) + p11[c] * w11;
            wr.put(out, k, v);
        }
    }
    if (outW > 1) wr.copy_column(outW - 2, outW - 1, rows);
    wr.copy_row(outH - 2, outH - 1, outW);
}

// The hot case, 8-bit RGB (the step-1 and step-2 previews): the same arithmetic
// in the same order as bilinear(), with the column taps in separate arrays. The
// AVX2 twin takes eight columns at a time: one 32-bit gather per neighbour brings
// the pixel's three samples, and the sums are the same single-precision operations
// (no FMA), so it gives the bytes of the scalar form.
struct RgbTaps {
    const int* a;  // 3 x x0
    const int* b;  // 3 x x1
    const float* fx;
    const float* gx;
};

void rgb8_columns(const uint8_t* r0, const uint8_t* r1, uint8_t* out, int k, int n, RgbTaps t,
                  float fy, float gy) {
    for (; k < n; ++k) {
        const float w00 = gy * t.gx[k];
        const float w10 = -(gy * t.fx[k]);
        const float w01 = -(t.gx[k] * fy);
        const float w11 = t.fx[k] * fy;
        const int a = t.a[k], b = t.b[k];
        for (int c = 0; c < 3; ++c) {
            const float v =
                ((float(r0[a + c]) * w00 + float(r0[b + c]) * w10) + float(r1[a + c]) * w01) +
                float(r1[b + c]) * w11;
            out[3 * k + c] = uint8_t(int(v));
        }
    }
}

#if defined(__x86_64__)
// Sample (byte shift / 8) of each gathered pixel, as floats.
[[gnu::target("avx2")]] inline __m256 channel_of(__m256i g, __m128i shift, __m256i low) {
    return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(g, shift), low));
}

// Columns 0 .. nVec - 1 (a multiple of 8) must have x1 below inW - 1, so that the
// 4-byte gathers stay inside their row.
[[gnu::target("avx2")]] void rgb8_columns_avx2(const uint8_t* r0, const uint8_t* r1, uint8_t* out,
                                               int nVec, RgbTaps t, float fy, float gy) {
    const __m256 vfy = _mm256_set1_ps(fy), vgy = _mm256_set1_ps(gy);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256i low = _mm256_set1_epi32(0xff);
    // Bytes 0-2 of each 32-bit lane to the front of each 128-bit half.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const auto* b0 = reinterpret_cast<const int*>(r0);
    const auto* b1 = reinterpret_cast<const int*>(r1);
    for (int k = 0; k < nVec; k += 8) {
        const __m256 fx = _mm256_loadu_ps(t.fx + k), gx = _mm256_loadu_ps(t.gx + k);
        const __m256 w00 = _mm256_mul_ps(vgy, gx);
        const __m256 w10 = _mm256_xor_ps(_mm256_mul_ps(vgy, fx), sign);
        const __m256 w01 = _mm256_xor_ps(_mm256_mul_ps(gx, vfy), sign);
        const __m256 w11 = _mm256_mul_ps(fx, vfy);
        const __m256i ia = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.a + k));
        const __m256i ib = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.b + k));
        const __m256i g00 = _mm256_i32gather_epi32(b0, ia, 1);
        const __m256i g10 = _mm256_i32gather_epi32(b0, ib, 1);
        const __m256i g01 = _mm256_i32gather_epi32(b1, ia, 1);
        const __m256i g11 = _mm256_i32gather_epi32(b1, ib, 1);
        __m256i packed = _mm256_setzero_si256();
        for (int c = 0; c < 3; ++c) {
            const __m128i shift = _mm_cvtsi32_si128(8 * c);
            const __m256 v = _mm256_add_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(channel_of(g00, shift, low), w00),
                                            _mm256_mul_ps(channel_of(g10, shift, low), w10)),
                              _mm256_mul_ps(channel_of(g01, shift, low), w01)),
                _mm256_mul_ps(channel_of(g11, shift, low), w11));
            packed = _mm256_or_si256(packed, _mm256_sll_epi32(_mm256_cvttps_epi32(v), shift));
        }
        packed = _mm256_shuffle_epi8(packed, pack);
        alignas(32) uint8_t bytes[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), packed);
        std::memcpy(out + 3 * size_t(k), bytes, 12);
        std::memcpy(out + 3 * size_t(k) + 12, bytes + 16, 12);
    }
}

bool has_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

int rgb8_fast(int inW, int inH, int inRow, int outW, int outH, int outRow, float ry,
              const ColumnTap* cols, const uint8_t* src, uint8_t* dst) {
    const int nCols = outW > 1 ? outW - 1 : 1;
    WorkBuffer<int> idx = alloc_work<int>(2 * size_t(nCols));
    WorkBuffer<float> w = alloc_work<float>(2 * size_t(nCols));
    if (!idx || !w) return kErrNoMemory;
    for (int k = 0; k < nCols; ++k) {
        idx[k] = 3 * cols[k].x0;
        idx[nCols + k] = 3 * cols[k].x1;
        w[k] = cols[k].fx;
        w[nCols + k] = cols[k].gx;
    }
    const RgbTaps taps{idx.get(), idx.get() + nCols, w.get(), w.get() + nCols};
    int nVec = 0;
#if defined(__x86_64__)
    if (has_avx2()) {
        while (nVec < nCols && cols[nVec].x1 < inW - 1)
            ++nVec;
        nVec -= nVec % 8;
    }
#endif
    const InterleavedWriter<uint8_t> wr{dst, size_t(outRow), 3, three_channels(3)};
    for (int i = 0; i < outH - 1; ++i) {
        const float y = float(i) * ry;
        const int y0 = std::min(int(y), inH - 1);
        const int y1 = std::min(y0 + 1, inH - 1);
        const uint8_t* r0 = src + size_t(y0) * size_t(inRow);
        const uint8_t* r1 = src + size_t(y1) * size_t(inRow);
        const float fy = y - float(y0), gy = y - float(y0 + 1);
#if defined(__x86_64__)
        if (nVec > 0) rgb8_columns_avx2(r0, r1, wr.row(i), nVec, taps, fy, gy);
#endif
        rgb8_columns(r0, r1, wr.row(i), nVec, nCols, taps, fy, gy);
    }
    if (outW > 1) wr.copy_column(outW - 2, outW - 1, outH - 1);
    wr.copy_row(outH - 2, outH - 1, outW);
    return 0;
}

template <typename In, typename Out>
void run_interleaved(int inH, int inRow, int outW, int outH, int outRow, int spp, float ry,
                     const ColumnTap* cols, const void* src, void* dst) {
    const Channels c = three_channels(spp);
    const InterleavedReader<In> rd{static_cast<const In*>(src), size_t(inRow), size_t(spp), c};
    const InterleavedWriter<Out> wr{static_cast<Out*>(dst), size_t(outRow), size_t(spp), c};
    bilinear(rd, wr, inH, outW, outH, ry, cols);
}

}  // namespace

int lv_downsample(int inW, int inH, int inRow, int outW, int outH, int outRow, int spp, int type,
                  const void* src, void* dst) {
    if (type != 8 && type != 16 && type != 32 && type != 323 && type != 3232) return 0;
    if (outH < 2 || outW < 1 || inW < 1 || inH < 1 || !src || !dst) return 0;
    if (type != 32 && spp < 1) return 0;

    const float rx = float(inW) / float(outW);
    const float ry = float(inH) / float(outH);
    const int nCols = outW > 1 ? outW - 1 : 1;
    WorkBuffer<ColumnTap> cols = alloc_work<ColumnTap>(size_t(nCols));
    if (!cols) return kErrNoMemory;
    for (int k = 0; k < nCols; ++k) {
        const float x = float(k) * rx;
        const int x0 = std::min(int(x), inW - 1);
        // Outputs below twice the input never need the clamp of x1; it keeps the
        // reads inside for the rest, where the weight of x1 is then 0.
        cols[k] = ColumnTap{x0, std::min(x0 + 1, inW - 1), x - float(x0), x - float(x0 + 1)};
    }

    switch (type) {
        case 8:
            if (spp == 3) {
                if (rgb8_fast(inW, inH, inRow, outW, outH, outRow, ry, cols.get(),
                              static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst)) < 0)
                    return kErrNoMemory;
                break;
            }
            run_interleaved<uint8_t, uint8_t>(inH, inRow, outW, outH, outRow, spp, ry, cols.get(),
                                              src, dst);
            break;
        case 16:
            run_interleaved<uint16_t, uint16_t>(inH, inRow, outW, outH, outRow, spp, ry, cols.get(),
                                                src, dst);
            break;
        case 3232:
            run_interleaved<float, float>(inH, inRow, outW, outH, outRow, spp, ry, cols.get(), src,
                                          dst);
            break;
        case 323: {
            const InterleavedReader<float> rd{static_cast<const float*>(src), size_t(inRow),
                                              size_t(spp), three_channels(spp)};
            const RgbeWriter wr{static_cast<uint8_t*>(dst), size_t(outW)};
            bilinear(rd, wr, inH, outW, outH, ry, cols.get());
            break;
        }
        case 32: {
            WorkBuffer<float> lut = alloc_work<float>(256);
            if (!lut) return kErrNoMemory;
            exp_lut(lut.get(), -8);
            lut[0] = 0.0f;  // E = 0 is black whatever its mantissas hold
            const RgbeReader rd{static_cast<const uint8_t*>(src), size_t(inW), lut.get()};
            const RgbeWriter wr{static_cast<uint8_t*>(dst), size_t(outW)};
            bilinear(rd, wr, inH, outW, outH, ry, cols.get());
            break;
        }
    }
    return outH - 1;
}
