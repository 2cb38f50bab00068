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

// One perspective step over a segment; the same arithmetic as transform_point_perspect.
void step_segment(const float* T, int n, float* xs, float* ys) {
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

template <typename S, int kSpp>
void sample_segment(const AlignWarpArgs& a, const S* src, int n, const float* xs, const float* ys,
                    S* o) {
    const size_t spp = kSpp ? size_t(kSpp) : size_t(a.spp);
    const size_t mid = (spp - 1) / 2, last = spp - 1;
    const size_t row = size_t(a.rowLength);
    const float fw = static_cast<float>(a.w), fh = static_cast<float>(a.h);
    for (int t = 0; t < n; ++t, o += spp) {
        const float xv = xs[t], yv = ys[t];
        if (!(xv > -1.0f && xv < fw && yv > -1.0f && yv < fh)) {
            o[0] = o[mid] = o[last] = static_cast<S>(kSampleMax<S>);
            continue;
        }
        const int X = static_cast<int>(xv), Y = static_cast<int>(yv);
        const float fx = xv - static_cast<float>(X), fy = yv - static_cast<float>(Y);
        const size_t X1 = size_t(X + 1 < a.w ? X + 1 : a.w - 1);
        const size_t Y1 = size_t(Y + 1 < a.h ? Y + 1 : a.h - 1);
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
