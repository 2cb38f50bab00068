// The warp of the alignment: every output pixel is mapped back into its source photo through
// the photo's chain of perspective transforms (or its one composed affine transform) and
// sampled bilinearly; white marks the pixels that no source pixel covers.
//
// A point counts as covered from x' > -1 up to x' < w (and likewise in y): the band (-1, 0)
// is extrapolated from columns 0 and 1, and on the last column or row the missing right or
// lower neighbour is that column or row itself, so an identity chain gives back every pixel.
// The range is checked in floating point before any truncation, so huge and non-finite points
// fall outside instead of wrapping into the photo.
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "ImagingLibs/reglib/reglib.h"

void transform_point_perspect(const float* T, float x, float y, float* xOut, float* yOut) {
    const float nx = T[0] * x + T[1] * y + T[2];
    const float ny = T[3] * x + T[4] * y + T[5];
    const double den =
        static_cast<double>(T[7]) * 0.00001 * y + static_cast<double>(T[6]) * 0.00001 * x + 1.0;
    *xOut = static_cast<float>(nx / den);
    *yOut = static_cast<float>(ny / den);
}

void multi_transform_point_perspect(int k, const float* transforms, const int* order, float* xOut,
                                    float* yOut, float x, float y) {
    if (k == 0) {
        transform_point_perspect(transforms + size_t(order[0]) * 8, x, y, &x, &y);
    } else {
        for (int q = 1; q <= k; ++q)
            transform_point_perspect(transforms + size_t(order[q]) * 8, x, y, &x, &y);
    }
    *xOut = x;
    *yOut = y;
}

namespace {

template <typename S>
constexpr float kSampleMax = sizeof(S) == 1 ? 255.0f : 65535.0f;

template <typename S>
inline S store_sample(float v) {
    if (v < 0.0f) v = 0.0f;
    if (v > kSampleMax<S>) return static_cast<S>(kSampleMax<S>);
    // 8-bit samples are rounded, 16-bit ones truncated.
    return static_cast<S>(sizeof(S) == 1 ? static_cast<int>(v + 0.5f) : static_cast<int>(v));
}

// Pixels whose source positions are worked out together: the chain runs over a short row
// segment held on the stack (no allocation during the warp), a loop the compiler vectorises.
constexpr int kSegment = 256;

// One perspective step over a segment; the same arithmetic as transform_point_perspect. The AVX2
// clone divides four doubles at once; neither clone contracts to FMA, so both give the same bits.
[[gnu::target_clones("avx2", "default")]] void step_segment(const float* T, int n, float* xs,
                                                            float* ys) {
    const float t0 = T[0], t1 = T[1], t2 = T[2], t3 = T[3], t4 = T[4], t5 = T[5];
    const double g = static_cast<double>(T[6]) * 0.00001, q = static_cast<double>(T[7]) * 0.00001;
    for (int t = 0; t < n; ++t) {
        const float x = xs[t], y = ys[t];
        const float nx = t0 * x + t1 * y + t2;
        const float ny = t3 * x + t4 * y + t5;
        const double den = q * y + g * x + 1.0;
        xs[t] = static_cast<float>(nx / den);
        ys[t] = static_cast<float>(ny / den);
    }
}

// One output pixel: bilinear from the four neighbours of (xv, yv), white outside the photo.
template <typename S>
[[gnu::always_inline]] inline void sample_pixel(const S* src, size_t row, size_t spp, int w, int h,
                                                float xv, float yv, S* o) {
    const size_t mid = (spp - 1) / 2, last = spp - 1;
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    if (!(xv > -1.0f && xv < fw && yv > -1.0f && yv < fh)) {
        o[0] = o[mid] = o[last] = static_cast<S>(kSampleMax<S>);
        return;
    }
    const int X = static_cast<int>(xv), Y = static_cast<int>(yv);
    const float fx = xv - static_cast<float>(X), fy = yv - static_cast<float>(Y);
    const size_t X1 = size_t(X + 1 < w ? X + 1 : w - 1);
    const size_t Y1 = size_t(Y + 1 < h ? Y + 1 : h - 1);
    const S* p00 = src + size_t(Y) * row + size_t(X) * spp;
    const S* p10 = src + size_t(Y) * row + X1 * spp;
    const S* p01 = src + Y1 * row + size_t(X) * spp;
    const S* p11 = src + Y1 * row + X1 * spp;
    const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy);
    const float w01 = (1 - fx) * fy, w11 = fx * fy;
    for (size_t s = 0; s < spp; ++s) {
        const float v = w00 * p00[s] + w10 * p10[s] + w01 * p01[s] + w11 * p11[s];
        o[s] = store_sample<S>(v);
    }
}

template <typename S, int kSpp>
void sample_segment(const AlignWarpArgs& a, const S* src, int n, const float* xs, const float* ys,
                    S* o) {
    const size_t spp = kSpp ? size_t(kSpp) : size_t(a.spp);
    for (int t = 0; t < n; ++t, o += spp)
        sample_pixel<S>(src, size_t(a.rowLength), spp, a.w, a.h, xs[t], ys[t], o);
}

#if defined(__x86_64__)
// Sample (byte shift / 8) of each gathered pixel, as floats.
[[gnu::target("avx2")]] inline __m256 channel_of(__m256i g, __m128i shift, __m256i low) {
    return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(g, shift), low));
}

// Eight 8-bit RGB pixels at a time: the four neighbours are 32-bit gathers (one byte more than
// the pixel), the weights and sums the scalar ones in the same order, so the bytes are the
// same. A group with any pixel outside the photo, or whose lower neighbours lie on the photo's
// last row (where the gather's extra byte could pass the end of the photos), goes through
// sample_pixel. Gather offsets are 32-bit: the caller keeps photos under 2 GB for this path.
[[gnu::target("avx2")]] void sample_rgb8_avx2(const uint8_t* src, int row, int w, int h, int n,
                                              const float* xs, const float* ys, uint8_t* o) {
    const __m256 lowest = _mm256_set1_ps(-1.0f), right = _mm256_set1_ps(static_cast<float>(w));
    const __m256 lowerSafe = _mm256_set1_ps(static_cast<float>(h) - 2.0f);
    const __m256 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256i rowV = _mm256_set1_epi32(row), three = _mm256_set1_epi32(3);
    const __m256i lastX = _mm256_set1_epi32(w - 1), low = _mm256_set1_epi32(0xff);
    const __m256i oneI = _mm256_set1_epi32(1);
    // Bytes 0-2 of each 32-bit lane to the front of each 128-bit half.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const auto* base = reinterpret_cast<const int*>(src);
    int t = 0;
    for (; t + 8 <= n; t += 8, o += 24) {
        const __m256 xv = _mm256_loadu_ps(xs + t), yv = _mm256_loadu_ps(ys + t);
        const __m256 inside =
            _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(xv, lowest, _CMP_GT_OQ),
                                        _mm256_cmp_ps(xv, right, _CMP_LT_OQ)),
                          _mm256_and_ps(_mm256_cmp_ps(yv, lowest, _CMP_GT_OQ),
                                        _mm256_cmp_ps(yv, lowerSafe, _CMP_LT_OQ)));
        if (_mm256_movemask_ps(inside) != 0xff) {
            for (int u = 0; u < 8; ++u)
                sample_pixel<uint8_t>(src, size_t(row), 3, w, h, xs[t + u], ys[t + u], o + 3 * u);
            continue;
        }
        const __m256i X = _mm256_cvttps_epi32(xv), Y = _mm256_cvttps_epi32(yv);
        const __m256 fx = _mm256_sub_ps(xv, _mm256_cvtepi32_ps(X));
        const __m256 fy = _mm256_sub_ps(yv, _mm256_cvtepi32_ps(Y));
        const __m256i X1 = _mm256_min_epi32(_mm256_add_epi32(X, oneI), lastX);
        const __m256i rowAt = _mm256_mullo_epi32(Y, rowV);
        const __m256i i00 = _mm256_add_epi32(rowAt, _mm256_mullo_epi32(X, three));
        const __m256i i10 = _mm256_add_epi32(rowAt, _mm256_mullo_epi32(X1, three));
        const __m256i g00 = _mm256_i32gather_epi32(base, i00, 1);
        const __m256i g10 = _mm256_i32gather_epi32(base, i10, 1);
        const __m256i g01 = _mm256_i32gather_epi32(base, _mm256_add_epi32(i00, rowV), 1);
        const __m256i g11 = _mm256_i32gather_epi32(base, _mm256_add_epi32(i10, rowV), 1);
        const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
        const __m256 w00 = _mm256_mul_ps(gx, gy), w10 = _mm256_mul_ps(fx, gy);
        const __m256 w01 = _mm256_mul_ps(gx, fy), w11 = _mm256_mul_ps(fx, fy);
        __m256i packed = _mm256_setzero_si256();
        for (int c = 0; c < 3; ++c) {
            const __m128i shift = _mm_cvtsi32_si128(8 * c);
            const __m256 v = _mm256_add_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(w00, channel_of(g00, shift, low)),
                                            _mm256_mul_ps(w10, channel_of(g10, shift, low))),
                              _mm256_mul_ps(w01, channel_of(g01, shift, low))),
                _mm256_mul_ps(w11, channel_of(g11, shift, low)));
            // store_sample: below 0 gives 0, above 255 gives 255, else rounded.
            const __m256i q = _mm256_min_epi32(
                _mm256_cvttps_epi32(_mm256_add_ps(_mm256_max_ps(v, zero), half)), low);
            packed = _mm256_or_si256(packed, _mm256_sll_epi32(q, shift));
        }
        packed = _mm256_shuffle_epi8(packed, pack);
        alignas(32) uint8_t bytes[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), packed);
        std::memcpy(o, bytes, 12);
        std::memcpy(o + 12, bytes + 16, 12);
    }
    for (; t < n; ++t, o += 3)
        sample_pixel<uint8_t>(src, size_t(row), 3, w, h, xs[t], ys[t], o);
}

bool has_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// The 32-bit gather offsets reach the start of the photo's last row plus one pixel.
bool gathers_reach(const AlignWarpArgs& a) {
    return int64_t(a.h) * int64_t(a.rowLength) < (int64_t(1) << 31) - 64;
}
#endif

template <>
void sample_segment<uint8_t, 3>(const AlignWarpArgs& a, const uint8_t* src, int n, const float* xs,
                                const float* ys, uint8_t* o) {
#if defined(__x86_64__)
    if (has_avx2() && gathers_reach(a)) {
        sample_rgb8_avx2(src, a.rowLength, a.w, a.h, n, xs, ys, o);
        return;
    }
#endif
    for (int t = 0; t < n; ++t, o += 3)
        sample_pixel<uint8_t>(src, size_t(a.rowLength), 3, a.w, a.h, xs[t], ys[t], o);
}

template <typename S, int kSpp>
void warp_rows(const AlignWarpArgs& a, int rowStart, int rowEnd, S* out) {
    const S* src = reinterpret_cast<const S*>(a.photos) + a.sourceOffset;
    const size_t spp = size_t(a.spp);
    float xs[kSegment], ys[kSegment];
    for (int r = rowStart; r < rowEnd; ++r) {
        S* o = out + size_t(r - rowStart) * size_t(a.outW) * spp;
        const float ry = static_cast<float>(r - a.offY);
        for (int i0 = 0; i0 < a.outW; i0 += kSegment) {
            const int n = a.outW - i0 < kSegment ? a.outW - i0 : kSegment;
            for (int t = 0; t < n; ++t) {
                xs[t] = static_cast<float>(i0 + t - a.offX);
                ys[t] = ry;
            }
            if (!a.perspective) {
                const float* T = a.transforms + size_t(a.k) * 6;
                for (int t = 0; t < n; ++t) {
                    const float x = xs[t], y = ys[t];
                    xs[t] = T[0] * x + T[1] * y + T[2];
                    ys[t] = T[3] * x + T[4] * y + T[5];
                }
            } else if (a.k == 0) {
                step_segment(a.transforms + size_t(a.order[0]) * 8, n, xs, ys);
            } else {
                for (int q = 1; q <= a.k; ++q)
                    step_segment(a.transforms + size_t(a.order[q]) * 8, n, xs, ys);
            }
            sample_segment<S, kSpp>(a, src, n, xs, ys, o + size_t(i0) * spp);
        }
    }
}

template <typename S>
void warp_rows_any(const AlignWarpArgs& a, int rowStart, int rowEnd, S* out) {
    // The usual three samples a pixel get a loop of fixed length.
    if (a.spp == 3)
        warp_rows<S, 3>(a, rowStart, rowEnd, out);
    else
        warp_rows<S, 0>(a, rowStart, rowEnd, out);
}

}  // namespace

int align_with_transf_orig(int w, int h, int rowLength, int outW, int rowStart, int rowEnd, int spp,
                           int bps, int offX, int offY, int perspective, const int* order,
                           const float* transforms, int k, int64_t sourceOffset,
                           const uint8_t* photos, void* out) {
    if (bps != 8 && bps != 16) return 0;
    if (rowStart >= rowEnd) return rowStart;
    const AlignWarpArgs a{w,      h,    rowLength,   outW,  rowEnd,     spp, bps,
                          offX,   offY, perspective, order, transforms, k,   sourceOffset,
                          photos, out};
    if (bps == 8)
        warp_rows_any(a, rowStart, rowEnd, static_cast<uint8_t*>(out));
    else
        warp_rows_any(a, rowStart, rowEnd, static_cast<uint16_t*>(out));
    return rowEnd;
}

int align_with_transf_threaded(const AlignWarpArgs& a, const RowBand& band) {
    const size_t rowBytes = size_t(a.outW) * size_t(a.spp) * size_t(a.bps / 8);
    uint8_t* out = static_cast<uint8_t*>(a.out) + size_t(band.firstRow) * rowBytes;
    return align_with_transf_orig(
        a.w, a.h, a.rowLength, a.outW, band.firstRow, band.firstRow + band.rows, a.spp, a.bps,
        a.offX, a.offY, a.perspective, a.order, a.transforms, a.k, a.sourceOffset, a.photos, out);
}

int align_with_transf_rows(int nThreads, const AlignWarpArgs& a) {
    const auto body = [&](const RowBand& band) { return align_with_transf_threaded(a, band); };
    const int r = row_bands(nThreads, a.outH, body);
    // A band that could not start leaves rows unwritten: the caller does the whole rectangle
    // (the bands that did start are joined already and wrote the same values).
    if (r == kErrThreadStart) return row_bands(1, a.outH, body);
    return r;
}

int align_with_transf(int nThreads, int w, int h, int rowLength, int outW, int rowStart, int rowEnd,
                      int spp, int bps, int offX, int offY, int perspective, const int* order,
                      const float* transforms, int k, int64_t sourceOffset, const uint8_t* photos,
                      void* out) {
    if (rowStart >= rowEnd) return rowStart;
    const size_t rowBytes = size_t(outW) * size_t(spp) * size_t(bps / 8);
    const auto body = [&](const RowBand& band) {
        uint8_t* o = static_cast<uint8_t*>(out) + size_t(band.firstRow) * rowBytes;
        const int first = rowStart + band.firstRow;
        return align_with_transf_orig(w, h, rowLength, outW, first, first + band.rows, spp, bps,
                                      offX, offY, perspective, order, transforms, k, sourceOffset,
                                      photos, o);
    };
    const int r = row_bands(nThreads, rowEnd - rowStart, body);
    if (r == kErrThreadStart) return row_bands(1, rowEnd - rowStart, body);
    return r;
}
