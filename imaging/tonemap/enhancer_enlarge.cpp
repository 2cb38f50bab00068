// Bilinear doubling of a coarse grid onto the next finer level of a halving pyramid, shared
// by the factor products of stage 1 (each level's factors multiplied by the enlarged product
// of the coarser levels) and the coarse-to-fine solver of stage 2 (the solution written as
// the next level's start). Fine (x, y) takes c = coarse (x/2, y/2) and its right, lower and
// lower-right neighbours:
//
//     even x, even y: c          odd x: (c + cR) / 2
//     even x, odd y: (c + cD) / 2   odd x, odd y: (c + cR + cD + cRD) / 4
//
// An even width's last column has no right neighbour: with wrap it takes the first column of
// the coarse rows, without it the column itself; an even height's last row repeats the last
// coarse row. Single precision. Rows are written in order and each value is read before it
// is written, so the output may end where the coarse grid ends.
#include "imaging/tonemap/enhancer.h"

namespace {

void enlarge_row(int w, int y, int h, bool wrap, int cw, const float* coarse, const float* fine,
                 float* out) {
    const int cy = y / 2;
    const float* c0 = coarse + size_t(cy) * size_t(cw);
    const bool oddY = (y & 1) != 0;
    const bool lastEvenRow = oddY && y == h - 1;  // h even: no coarse row below
    const float* c1 = oddY && !lastEvenRow ? c0 + cw : nullptr;
    const bool evenW = (w & 1) == 0;
    const int pairs = evenW ? w / 2 - 1 : w / 2;  // pairs (2cx, 2cx + 1) with a right neighbour
    // The first coarse column serves the wrapped last column: read it before this row's
    // values can overwrite it.
    const float first0 = c0[0], first1 = c1 ? c1[0] : 0.0f;
    auto put = [&](int x, float v) { out[x] = fine ? fine[x] * v : v; };
    if (!c1) {
        for (int cx = 0; cx < pairs; ++cx) {
            const float c = c0[cx], cr = c0[cx + 1];
            put(2 * cx, c);
            put(2 * cx + 1, (c + cr) * 0.5f);
        }
    } else {
        for (int cx = 0; cx < pairs; ++cx) {
            const float c = c0[cx], cr = c0[cx + 1], cd = c1[cx], crd = c1[cx + 1];
            put(2 * cx, (c + cd) * 0.5f);
            put(2 * cx + 1, (c + cr + cd + crd) * 0.25f);
        }
    }
    const int cx = pairs;
    const float c = c0[cx];
    if (!evenW) {  // the last column sits on the last coarse column
        put(w - 1, c1 ? (c + c1[cx]) * 0.5f : c);
        return;
    }
    put(w - 2, c1 ? (c + c1[cx]) * 0.5f : c);
    float last;
    if (lastEvenRow)
        last = c;
    else if (wrap)
        last = c1 ? (c + first0 + c1[cx] + first1) * 0.25f : (c + first0) * 0.5f;
    else
        last = c1 ? (c + c1[cx]) * 0.5f : c;
    put(w - 1, last);
}

}  // namespace

void enhancer_enlarge(int w, int h, bool wrap, const float* coarse, const float* fine, float* out,
                      int threads) {
    const int cw = (w + 1) / 2;
    row_bands_or_caller(enhancer_band_threads(threads, int64_t(w) * h), h, [&](const RowBand& b) {
        for (int y = b.firstRow; y < b.firstRow + b.rows; ++y) {
            const size_t o = size_t(y) * size_t(w);
            enlarge_row(w, y, h, wrap, cw, coarse, fine ? fine + o : nullptr, out + o);
        }
        return 1;
    });
}
