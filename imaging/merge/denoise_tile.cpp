// The pyramid filter of one noise-reduction tile. Four levels are made by plain
// decimation; on the way down each level gets an edge-preserving similarity
// filter (neighbours weighted by their luminance and chroma distance, bounded by
// the noise level and spared in bright pixels) and a mild sharpening that scales
// with the filter's blend factor, and keeps its detail as the difference to the
// similarity-guided upsampling of the next level. On the way up each level is
// rebuilt from the filtered coarser level plus its kept detail.
//
// Levels are planar (one plane per channel) so that the 5 x 5 kernels run on
// eight pixels at once; the per-pixel maths is shared with the one-pixel path.
// The outer rows and columns that the decimated levels' luminance planes and the
// upsampling leave out are copied from the nearest computed pixel, so that every
// value read comes from the current tile.
#include <algorithm>
#include <cstring>

#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"

namespace {

struct Tap {
    int dx, dy;
    float b;
};

// Base weights of the 5 x 5 window, centre left out:
//   0.1 0.3 0.5 0.3 0.1
//   0.3 0.7 1.0 0.7 0.3
//   0.5 1.0  -  1.0 0.5
//   0.3 0.7 1.0 0.7 0.3
//   0.1 0.3 0.5 0.3 0.1
constexpr Tap kTaps[24] = {
    {-2, -2, 0.1f}, {-1, -2, 0.3f}, {0, -2, 0.5f}, {1, -2, 0.3f}, {2, -2, 0.1f}, {-2, -1, 0.3f},
    {-1, -1, 0.7f}, {0, -1, 1.0f},  {1, -1, 0.7f}, {2, -1, 0.3f}, {-2, 0, 0.5f}, {-1, 0, 1.0f},
    {1, 0, 1.0f},   {2, 0, 0.5f},   {-2, 1, 0.3f}, {-1, 1, 0.7f}, {0, 1, 1.0f},  {1, 1, 0.7f},
    {2, 1, 0.3f},   {-2, 2, 0.1f},  {-1, 2, 0.3f}, {0, 2, 0.5f},  {1, 2, 0.3f},  {2, 2, 0.1f},
};

// Full-weight bound of the filter per level (the noise floor of a level).
constexpr float kFullWeightBound[4] = {1e-5f, 2e-5f, 4e-5f, 8e-5f};

struct FilterConsts {
    float N;       // noise level, at least 1e-5
    float NG;      // N + full-weight bound: the skip bound before brightness
    float g;       // full-weight bound
    float S;       // filter strength
    float reduce;  // highnoiseLevelReduce
};

FilterConsts filter_consts(const NRLevelJob& j) {
    const NRTuning& t = *j.t;
    FilterConsts c;
    c.N = std::max(t.levelNoiseLevel[j.level], 1e-5f);
    c.g = kFullWeightBound[j.level];
    c.NG = c.N + c.g;
    c.S = t.levelNR[j.level];
    c.reduce = t.highnoiseLevelReduce;
    return c;
}

// The similarity filter of the pixels at offset o (one or eight of a row).
template <typename V>
[[gnu::always_inline]] inline void filter_pixels(const NRLevelJob& j, size_t o,
                                                 const FilterConsts& fc) {
    const ptrdiff_t w = j.A.w;
    const float* ar = j.A.c[0] + o;
    const float* ag = j.A.c[1] + o;
    const float* ab = j.A.c[2] + o;
    const float* ey = j.E.c[0] + o;
    const float* ecb = j.E.c[1] + o;
    const float* ecr = j.E.c[2] + o;
    const V r = nr_load<V>(ar), g = nr_load<V>(ag), b = nr_load<V>(ab);
    const V y = nr_load<V>(ey), cb = nr_load<V>(ecb), cr = nr_load<V>(ecr);

    V U = nr_splat<V>(fc.N);
    V M = nr_splat<V>(fc.NG);
    const V K = noiseTransferFunction(r + g + b, fc.reduce, U, M);
    const V q = fc.g * K;
    // U >= 1e-5 x 0.01: K never drops below 1 - 0.99.
    const V F = 1.0f / U;

    NRSums<V> s;
#pragma GCC unroll 24
    for (int k = 0; k < 24; ++k) {
        const ptrdiff_t d = kTaps[k].dy * w + kTaps[k].dx;
        rq_NRgetSimilarity(nr_load<V>(ey + d) - y, nr_load<V>(ecb + d) - cb,
                           nr_load<V>(ecr + d) - cr, M, q, F, kTaps[k].b, nr_load<V>(ar + d),
                           nr_load<V>(ag + d), nr_load<V>(ab + d), s);
    }
    const auto any = s.w != 0.0f;
    const V W = nr_select(any, s.w, nr_splat<V>(1.0f));
    const V a = nr_select(any, (1.0f - 1.0f / (W + 1.0f)) * fc.S, nr_splat<V>(0.0f));
    const V keep = 1.0f - a;
    nr_store(j.Q.c[0] + o, nr_select(any, s.r / W * a + keep * r, r));
    nr_store(j.Q.c[1] + o, nr_select(any, s.g / W * a + keep * g, g));
    nr_store(j.Q.c[2] + o, nr_select(any, s.b / W * a + keep * b, b));
    nr_store(j.B.c[0] + o, a);
    nr_store(j.B.c[1] + o, K);
    nr_store(j.B.c[2] + o, U);
}

// The sharpening of the pixels at offset o.
template <typename V>
[[gnu::always_inline]] inline void sharpen_pixels(const NRLevelJob& j, size_t o, float Ls,
                                                  float cs) {
    const ptrdiff_t w = j.Q.w;
    const float* qr = j.Q.c[0] + o;
    const float* qg = j.Q.c[1] + o;
    const float* qb = j.Q.c[2] + o;
    const V r = nr_load<V>(qr), g = nr_load<V>(qg), b = nr_load<V>(qb);
    const V a = nr_max(nr_load<V>(j.B.c[0] + o), nr_splat<V>(0.0f));
    const V U = nr_load<V>(j.B.c[2] + o);
    const V rU = 1.0f / U;

    NRSums<V> s;
#pragma GCC unroll 24
    for (int k = 0; k < 24; ++k) {
        const ptrdiff_t d = kTaps[k].dy * w + kTaps[k].dx;
        const V nr = nr_load<V>(qr + d), ng = nr_load<V>(qg + d), nb = nr_load<V>(qb + d);
        const V wt =
            sharpSimilarityFromSimPixel(getDistance(nr - r, ng - g, nb - b), U, rU, kTaps[k].b);
        s.w += wt;
        s.r += wt * nr;
        s.g += wt * ng;
        s.b += wt * nb;
    }
    const auto any = s.w != 0.0f;
    const V W = nr_select(any, s.w, nr_splat<V>(1.0f));
    V yc, cbc, crc, ym, cbm, crm;
    RGBtoYCbCr(r, g, b, yc, cbc, crc);
    RGBtoYCbCr(s.r / W, s.g / W, s.b / W, ym, cbm, crm);
    const V y2 = yc + (yc - ym) * Ls * a * s.w;
    const V k = a * cs * s.w;
    V r2, g2, b2;
    YCbCrToRGB(y2, cbc + (cbc - cbm) * k, crc + (crc - crm) * k, r2, g2, b2);
    nr_store(j.A.c[0] + o, nr_select(any, r2, r));
    nr_store(j.A.c[1] + o, nr_select(any, g2, g));
    nr_store(j.A.c[2] + o, nr_select(any, b2, b));
}

// Rows of the 5 x 5 kernels: sixteen or eight pixels at a time, the rest one by
// one. The vector widths are chosen by the processor (AVX-512, AVX2, or SSE2 pairs);
// none uses FMA (the imaging libraries are built with -ffp-contract=off), so every path
// keeps the rounding of the one-pixel path.
template <typename V>
[[gnu::always_inline]] inline void filter_span(const NRLevelJob& j, size_t row, int x0, int x1,
                                               const FilterConsts& fc) {
    int x = x0;
    for (; x + kLanes<V> <= x1; x += kLanes<V>)
        filter_pixels<V>(j, row + size_t(x), fc);
    for (; x < x1; ++x)
        filter_pixels<float>(j, row + size_t(x), fc);
}

template <typename V>
[[gnu::always_inline]] inline void sharpen_span(const NRLevelJob& j, size_t row, int x0, int x1,
                                                float Ls, float cs) {
    int x = x0;
    for (; x + kLanes<V> <= x1; x += kLanes<V>)
        sharpen_pixels<V>(j, row + size_t(x), Ls, cs);
    for (; x < x1; ++x)
        sharpen_pixels<float>(j, row + size_t(x), Ls, cs);
}

[[gnu::target("avx512f")]] void filter_row_avx512(const NRLevelJob& j, size_t row, int x0, int x1,
                                                  const FilterConsts& fc) {
    filter_span<V16f>(j, row, x0, x1, fc);
}

[[gnu::target("avx512f")]] void sharpen_row_avx512(const NRLevelJob& j, size_t row, int x0, int x1,
                                                   float Ls, float cs) {
    sharpen_span<V16f>(j, row, x0, x1, Ls, cs);
}

[[gnu::target_clones("avx2", "default")]] void filter_row_v8(const NRLevelJob& j, size_t row,
                                                             int x0, int x1,
                                                             const FilterConsts& fc) {
    filter_span<V8f>(j, row, x0, x1, fc);
}

[[gnu::target_clones("avx2", "default")]] void sharpen_row_v8(const NRLevelJob& j, size_t row,
                                                              int x0, int x1, float Ls, float cs) {
    sharpen_span<V8f>(j, row, x0, x1, Ls, cs);
}

const int kWidestLanes = __builtin_cpu_supports("avx512f") ? 16 : 8;

void filter_row(const NRLevelJob& j, size_t row, int x0, int x1, const FilterConsts& fc,
                int lanes) {
    if (lanes == 16)
        filter_row_avx512(j, row, x0, x1, fc);
    else
        filter_row_v8(j, row, x0, x1, fc);
}

void sharpen_row(const NRLevelJob& j, size_t row, int x0, int x1, float Ls, float cs, int lanes) {
    if (lanes == 16)
        sharpen_row_avx512(j, row, x0, x1, Ls, cs);
    else
        sharpen_row_v8(j, row, x0, x1, Ls, cs);
}

// Copies the computed block [x0, x1) x [y0, y1) of every plane outwards to the
// plane's edges, each missing pixel from its nearest computed one.
void fill_from_nearest(const NRPlanes& p, int x0, int x1, int y0, int y1) {
    if (x0 >= x1 || y0 >= y1) return;
    const size_t w = size_t(p.w);
    for (float* plane : p.c) {
        for (int y = y0; y < y1; ++y) {
            float* row = plane + size_t(y) * w;
            std::fill(row, row + x0, row[x0]);
            std::fill(row + x1, row + w, row[x1 - 1]);
        }
        for (int y = 0; y < y0; ++y)
            std::memcpy(plane + size_t(y) * w, plane + size_t(y0) * w, w * sizeof(float));
        for (int y = y1; y < p.h; ++y)
            std::memcpy(plane + size_t(y) * w, plane + size_t(y1 - 1) * w, w * sizeof(float));
    }
}

bool empty(const NRRect& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

}  // namespace

void noiseReduce_pixel(const NRLevelJob& job, int x, int y) {
    filter_pixels<float>(job, size_t(y) * size_t(job.A.w) + size_t(x), filter_consts(job));
}

void sharpen_pixel(const NRLevelJob& job, int x, int y) {
    sharpen_pixels<float>(job, size_t(y) * size_t(job.A.w) + size_t(x),
                          job.t->levelSharpAmount[job.level], job.t->chromaSharpeningAmount);
}

void nr_luminance_planes(const NRPlanes& A, const NRPlanes& E) {
    const size_t w = size_t(A.w);
    for (int y = 2; y < A.h - 2; ++y) {
        const size_t o = size_t(y) * w;
        const float* r = A.c[0] + o;
        const float* g = A.c[1] + o;
        const float* b = A.c[2] + o;
        float* ey = E.c[0] + o;
        float* ecb = E.c[1] + o;
        float* ecr = E.c[2] + o;
        for (int x = 2; x < A.w - 2; ++x)
            RGBtoYCbCr(r[x], g[x], b[x], ey[x], ecb[x], ecr[x]);
    }
    fill_from_nearest(E, 2, A.w - 2, 2, A.h - 2);
}

int nr_widest_lanes() {
    return kWidestLanes;
}

void noiseReduce_rows(const NRLevelJob& job, NRRect r, int lanes) {
    const FilterConsts fc = filter_consts(job);
    for (int y = r.top; y < r.bottom; ++y)
        filter_row(job, size_t(y) * size_t(job.A.w), r.left, r.right, fc, lanes);
}

void sharpen_rows(const NRLevelJob& job, NRRect r, int lanes) {
    const float Ls = job.t->levelSharpAmount[job.level];
    const float cs = job.t->chromaSharpeningAmount;
    for (int y = r.top; y < r.bottom; ++y)
        sharpen_row(job, size_t(y) * size_t(job.A.w), r.left, r.right, Ls, cs, lanes);
}

void noiseReduce_orig(const NRLevelJob& job, NRRect r) {
    noiseReduce_rows(job, r, kWidestLanes);
}

void sharpen_orig(const NRLevelJob& job, NRRect r) {
    sharpen_rows(job, r, kWidestLanes);
}

static NRRect band_rect(NRRect r, const RowBand& band) {
    r.top += band.firstRow;
    r.bottom = r.top + band.rows;
    return r;
}

int nr_threaded(const NRLevelJob& job, NRRect r, const RowBand& band) {
    noiseReduce_orig(job, band_rect(r, band));
    return 0;
}

int sharpen_threaded(const NRLevelJob& job, NRRect r, const RowBand& band) {
    sharpen_orig(job, band_rect(r, band));
    return 0;
}

int noiseReduce_set(const NRLevelJob& job, NRRect r, int nThreads) {
    nr_luminance_planes(job.A, job.E);
    const size_t plane = size_t(job.A.w) * size_t(job.A.h);
    for (int c = 0; c < 3; ++c)
        std::memcpy(job.Q.c[c], job.A.c[c], plane * sizeof(float));
    if (empty(r)) return 0;
    if (nThreads < 2) {
        noiseReduce_orig(job, r);
        sharpen_orig(job, r);
        return 0;
    }
    // The sharpening reads filtered neighbours across band edges: all filter
    // bands finish first.
    const int rows = r.bottom - r.top;
    const int rc =
        row_bands(nThreads, rows, [&](const RowBand& b) { return nr_threaded(job, r, b); });
    if (rc < 0) return rc;
    return row_bands(nThreads, rows, [&](const RowBand& b) { return sharpen_threaded(job, r, b); });
}

void similarityLift(const NRPlanes& fine, const NRPlanes& coarse) {
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < coarse.h; ++y) {
            const float* src = fine.c[c] + size_t(2 * y) * size_t(fine.w);
            float* dst = coarse.c[c] + size_t(y) * size_t(coarse.w);
            for (int x = 0; x < coarse.w; ++x)
                dst[x] = src[2 * x];
        }
    }
}

namespace {

template <typename V>
[[gnu::always_inline]] inline void guide_similarity_at(const float* r, const float* g,
                                                       const float* b, ptrdiff_t step,
                                                       float threshold, float rolloff, float* s) {
    const V d =
        getDistance(nr_load<V>(r) - nr_load<V>(r + step), nr_load<V>(g) - nr_load<V>(g + step),
                    nr_load<V>(b) - nr_load<V>(b + step));
    nr_store(s, reconDistanceSimilarity(d, threshold, rolloff));
}

// Similarity of the guide pixels i and i + step for the n pixels from i0.
[[gnu::target_clones("avx2", "default")]] void guide_similarity(const NRPlanes& F, size_t i0,
                                                                ptrdiff_t step, int n,
                                                                float threshold, float rolloff,
                                                                float* s) {
    const float* r = F.c[0] + i0;
    const float* g = F.c[1] + i0;
    const float* b = F.c[2] + i0;
    int k = 0;
    for (; k + 8 <= n; k += 8)
        guide_similarity_at<V8f>(r + k, g + k, b + k, step, threshold, rolloff, s + k);
    for (; k < n; ++k)
        guide_similarity_at<float>(r + k, g + k, b + k, step, threshold, rolloff, s + k);
}

}  // namespace

namespace {

// Row pointers of the three planes.
struct Rows3 {
    const float* c[3];
};
struct OutRows3 {
    float* c[3];
};

// An even row: odd columns 2k + 1 mix the coarse pixels k and k + 1 by the guide's
// similarity to the left and right (each at least 0.01); even columns 2k + 2 take
// the coarse pixel k + 1. left[x] is the similarity of guide pixels x and x + 1.
[[gnu::target_clones("avx2", "default")]] void reconstruct_even_row(const Rows3& x,
                                                                    const OutRows3& e,
                                                                    const float* left, int w) {
    const int odd = (w - 1) / 2;
    for (int k = 0; k < odd; ++k) {
        const float s1 = std::max(left[2 * k], 0.01f);
        const float s2 = std::max(left[2 * k + 1], 0.01f);
        const float inv = 1.0f / (s1 + s2);
        const float n1 = s1 * inv, n2 = s2 * inv;
        for (int c = 0; c < 3; ++c)
            e.c[c][2 * k + 1] = x.c[c][k] * n1 + x.c[c][k + 1] * n2;
    }
    const int even = (w - 2) / 2;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < even; ++k)
            e.c[c][2 * k + 2] = x.c[c][k + 1];
}

// An odd row between coarse rows `up` and `dn`: even columns 2k + 2 mix the
// coarse pixels above and below (0.5 each when neither is similar), odd columns
// 2k + 1 the four diagonal ones (0.25 each). The similarity rows are indexed by
// column - 1: above, below, and the diagonals up-left, up-right, down-left,
// down-right.
[[gnu::target_clones("avx2", "default")]] void reconstruct_odd_row(
    const Rows3& up, const Rows3& dn, const OutRows3& e, const float* above, const float* below,
    const float* const* diag, int w) {
    const int even = (w - 2) / 2;
    for (int k = 0; k < even; ++k) {
        const float s1 = above[2 * k + 1];
        const float s2 = below[2 * k + 1];
        const float sum = s1 + s2;
        const float inv = 1.0f / (sum != 0.0f ? sum : 1.0f);
        const float n1 = sum != 0.0f ? s1 * inv : 0.5f;
        const float n2 = sum != 0.0f ? s2 * inv : 0.5f;
        for (int c = 0; c < 3; ++c)
            e.c[c][2 * k + 2] = up.c[c][k + 1] * n1 + dn.c[c][k + 1] * n2;
    }
    const int odd = (w - 1) / 2;
    const float* ul = diag[0];
    const float* ur = diag[1];
    const float* dl = diag[2];
    const float* dr = diag[3];
    for (int k = 0; k < odd; ++k) {
        const float s1 = ul[2 * k], s2 = ur[2 * k], s3 = dl[2 * k], s4 = dr[2 * k];
        const float sum = s1 + s2 + s3 + s4;
        const float inv = 1.0f / (sum != 0.0f ? sum : 1.0f);
        const float n1 = sum != 0.0f ? s1 * inv : 0.25f;
        const float n2 = sum != 0.0f ? s2 * inv : 0.25f;
        const float n3 = sum != 0.0f ? s3 * inv : 0.25f;
        const float n4 = sum != 0.0f ? s4 * inv : 0.25f;
        for (int c = 0; c < 3; ++c)
            e.c[c][2 * k + 1] =
                up.c[c][k] * n1 + up.c[c][k + 1] * n2 + dn.c[c][k] * n3 + dn.c[c][k + 1] * n4;
    }
}

Rows3 rows_at(const NRPlanes& p, size_t offset) {
    return Rows3{{p.c[0] + offset, p.c[1] + offset, p.c[2] + offset}};
}

}  // namespace

void similarityReconstruct(const NRPlanes& X, const NRPlanes& F, const NRPlanes& E,
                           const NRTuning& t, float* rows) {
    const int w = F.w;
    const int h = F.h;
    const size_t fw = size_t(w);
    const size_t xw = size_t(X.w);
    const ptrdiff_t up = -ptrdiff_t(fw), dn = ptrdiff_t(fw);
    const float thr = t.reconSimilarityThreshold, roll = t.reconSimilarityRolloff;
    // Similarity rows of a row's pixels to a neighbour. Even rows: left[x] of pixel
    // x to x + 1 (distances are symmetric, so it serves pixels x and x + 1). Odd
    // rows, index x - 1 for the pixels 1 to w - 2: above, below and the diagonals.
    float* left = rows;
    float* above = rows;
    float* below = rows + fw;
    float* diag[4] = {rows + 2 * fw, rows + 3 * fw, rows + 4 * fw, rows + 5 * fw};
    const int n = w - 2;
    if (n <= 0) return;
    auto out_row = [&](size_t o) { return OutRows3{{E.c[0] + o, E.c[1] + o, E.c[2] + o}}; };

    for (int y = 2; y < h - 1; y += 2) {
        const size_t o = size_t(y) * fw;
        guide_similarity(F, o, 1, n + 1, thr, roll, left);
        reconstruct_even_row(rows_at(X, size_t(y / 2) * xw), out_row(o), left, w);
    }
    for (int y = 1; y < h - 1; y += 2) {
        const size_t o = size_t(y) * fw;
        const size_t i1 = o + 1;
        guide_similarity(F, i1, up, n, thr, roll, above);
        guide_similarity(F, i1, dn, n, thr, roll, below);
        guide_similarity(F, i1, up - 1, n, thr, roll, diag[0]);
        guide_similarity(F, i1, up + 1, n, thr, roll, diag[1]);
        guide_similarity(F, i1, dn - 1, n, thr, roll, diag[2]);
        guide_similarity(F, i1, dn + 1, n, thr, roll, diag[3]);
        reconstruct_odd_row(rows_at(X, size_t((y - 1) / 2) * xw),
                            rows_at(X, size_t((y + 1) / 2) * xw), out_row(o), above, below, diag,
                            w);
    }
    fill_from_nearest(E, 1, w - 1, 1, h - 1);
}

static void subtract_planes(const NRPlanes& a, const NRPlanes& b, const NRPlanes& out) {
    const size_t n = size_t(a.w) * size_t(a.h);
    for (int c = 0; c < 3; ++c) {
        const float* x = a.c[c];
        const float* y = b.c[c];
        float* d = out.c[c];
        for (size_t i = 0; i < n; ++i)
            d[i] = x[i] - y[i];
    }
}

void differencePass(const NRPlanes& up, const NRPlanes& level, const NRPlanes& diff) {
    subtract_planes(up, level, diff);
}

void unDifferencePass(const NRPlanes& up, const NRPlanes& diff, const NRPlanes& level) {
    subtract_planes(up, diff, level);
}

float edgeSmoothCompareOpposingPoints(const NRPlanes& img, int x, int y, int dx, int dy,
                                      float bias) {
    // The 8-ring around (x, y) in circular order; a ring pixel's neighbours on the
    // ring are the entries before and after it.
    static constexpr int kRing[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0},
                                        {1, 1},   {0, 1},  {-1, 1}, {-1, 0}};
    const size_t w = size_t(img.w);
    auto at = [&](int k) { return size_t(y + kRing[k & 7][1]) * w + size_t(x + kRing[k & 7][0]); };
    auto dist = [&](size_t i, size_t k) {
        return getDistance(img.c[0][i] - img.c[0][k], img.c[1][i] - img.c[1][k],
                           img.c[2][i] - img.c[2][k]);
    };
    int k1 = 0;
    while (kRing[k1][0] != dx || kRing[k1][1] != dy)
        ++k1;
    const int k2 = k1 + 4;
    const float ring = dist(at(k1), at(k1 - 1 + 8)) + dist(at(k1), at(k1 + 1)) +
                       dist(at(k2), at(k2 - 1)) + dist(at(k2), at(k2 + 1));
    const float v = dist(at(k1), at(k2)) - (150.0f + bias) / 150.0f * ring;
    return v > 0.0f ? v : 0.0f;
}

float edgeSmoothInverseSimSum(const NRPlanes& img, int x, int y, float bias) {
    return edgeSmoothCompareOpposingPoints(img, x, y, -1, -1, bias) +
           edgeSmoothCompareOpposingPoints(img, x, y, 1, -1, bias) +
           edgeSmoothCompareOpposingPoints(img, x, y, 0, -1, bias) +
           edgeSmoothCompareOpposingPoints(img, x, y, -1, 0, bias);
}

void denoise_tile(float* A, float* B, float* Q, float* E, int w, int h, NRRect out,
                  const NRTuning& t) {
    int lw[4], lh[4];
    NRPlanes a[4], b[4];
    size_t offset = 0;
    for (int L = 0; L < 4; ++L) {
        lw[L] = L == 0 ? w : (lw[L - 1] + 1) / 2;
        lh[L] = L == 0 ? h : (lh[L - 1] + 1) / 2;
        a[L] = nr_planes(A + offset, lw[L], lh[L]);
        b[L] = nr_planes(B + offset, lw[L], lh[L]);
        offset += 3 * size_t(lw[L]) * size_t(lh[L]);
    }
    auto job = [&](int L) {
        return NRLevelJob{a[L], nr_planes(E, lw[L], lh[L]), nr_planes(Q, lw[L], lh[L]), b[L], L,
                          &t};
    };
    noiseReduce_set(job(0), out, 1);
    for (int L = 0; L < 3; ++L) {
        const NRPlanes up = nr_planes(E, lw[L], lh[L]);
        similarityLift(a[L], a[L + 1]);
        similarityReconstruct(a[L + 1], a[L], up, t, Q);
        differencePass(up, a[L], b[L]);
        noiseReduce_set(job(L + 1), NRRect{2, lw[L + 1] - 2, 2, lh[L + 1] - 2}, 1);
    }
    for (int L = 2; L >= 0; --L) {
        const NRPlanes up = nr_planes(E, lw[L], lh[L]);
        similarityReconstruct(a[L + 1], a[L], up, t, Q);
        unDifferencePass(up, b[L], a[L]);
    }
}
