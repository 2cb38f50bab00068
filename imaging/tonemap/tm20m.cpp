// The 5-point operator L of the Poisson solvers: out = L(in). Interior pixels take the sum
// ((left + right) + up) + down - 4 x centre in single precision; border pixels the same sum
// over the neighbours they have (enhancer_neighbours) minus their count times the centre.
// Rows 0 and h - 1 run on the caller, the others in row bands.
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace {

inline void border_pixel(const float* in, float* out, int w, int h, int x, int y, bool wrap) {
    int k;
    const float s = enhancer_neighbours<float>(in, w, h, x, y, wrap, &k);
    const size_t i = size_t(y) * size_t(w) + size_t(x);
    out[i] = s - float(k) * in[i];
}

// Interior row y (1 <= y <= h - 2) of a grid of at least 2 columns.
inline void interior_row(const float* in, float* out, int w, int h, int y, bool wrap) {
    const size_t row = size_t(y) * size_t(w);
    const float* c = in + row;
    const float* u = c - w;
    const float* d = c + w;
    float* o = out + row;
    border_pixel(in, out, w, h, 0, y, wrap);
    for (int x = 1; x < w - 1; ++x)
        o[x] = (((c[x - 1] + c[x + 1]) + u[x]) + d[x]) - 4.0f * c[x];
    border_pixel(in, out, w, h, w - 1, y, wrap);
}

}  // namespace

void tm20mi_orig(int w, int rows, int wrap, int64_t offset, const float* in, float* out) {
    for (int y = 1; y < rows - 1; ++y)
        interior_row(in + offset, out + offset, w, rows, y, wrap != 0);
}

namespace {

struct Tm20miRecord {
    int w, h;
    bool wrap;
    const float* in;
    float* out;
};

int tm20mi_threaded(const Tm20miRecord& r, const RowBand& band) {
    const int first = std::max(band.firstRow, 1);
    const int end = std::min(band.firstRow + band.rows, r.h - 1);
    for (int y = first; y < end; ++y)
        interior_row(r.in, r.out, r.w, r.h, y, r.wrap);
    return 1;
}

}  // namespace

void tm20mi(int threads, int w, int h, int wrap, const float* in, float* out) {
    if (threads < 2) {
        tm20mi_orig(w, h, wrap, 0, in, out);
        return;
    }
    const Tm20miRecord r{w, h, wrap != 0, in, out};
    row_bands_or_caller(threads, h, [&](const RowBand& b) { return tm20mi_threaded(r, b); });
}

namespace lv_tonemap_internal {

void tm20m_range(int w, int h, bool wrap, const float* in, float* out, int64_t first, int64_t end) {
    while (first < end) {
        const int y = int(first / w);
        const int xa = int(first - int64_t(y) * w);
        const int xb = int(std::min<int64_t>(end - int64_t(y) * w, w));
        if (y == 0 || y == h - 1) {
            for (int x = xa; x < xb; ++x)
                border_pixel(in, out, w, h, x, y, wrap);
        } else {
            const size_t row = size_t(y) * size_t(w);
            const float* c = in + row;
            const float* u = c - w;
            const float* d = c + w;
            float* o = out + row;
            int x = xa;
            if (x == 0) border_pixel(in, out, w, h, x++, y, wrap);
            const int stop = std::min(xb, w - 1);
            for (; x < stop; ++x)
                o[x] = (((c[x - 1] + c[x + 1]) + u[x]) + d[x]) - 4.0f * c[x];
            if (x < xb) border_pixel(in, out, w, h, x, y, wrap);  // x == w - 1
        }
        first = int64_t(y) * w + xb;
    }
}

}  // namespace lv_tonemap_internal

void tm20m(int threads, int w, int h, int wrap, const float* in, float* out) {
    const bool wr = wrap != 0;
    for (int x = 0; x < w; ++x) {
        border_pixel(in, out, w, h, x, 0, wr);
        border_pixel(in, out, w, h, x, h - 1, wr);
    }
    tm20mi(threads, w, h, wrap, in, out);
}
