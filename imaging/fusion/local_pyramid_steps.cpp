// lv_core's pyramid steps run in bands of rows with the same bytes. The expansion and the
// difference read coarse rows y / 2 and y / 2 + 1 for fine row y, so a band that starts on an
// even row is a smaller call of its own. The reduction treats its first output row as a border
// row, so a band starting at output row Y0 > 0 is computed from input row 2 Y0 - 2 on: its
// first output row (Y0 - 1, which belongs to the band before) comes out wrong and is put back
// afterwards. The bands before and after a band must not run at the same time: odd bands run
// first, then even bands.
#include <vector>

#include "imaging/fusion/fusion_internal.h"

namespace lv_fusion_internal {

namespace {

template <typename T>
using ReduceFn = int (*)(int, int, int, int, int, int, size_t, size_t, T*);

template <typename T>
void reduce_banded(int nThreads, ReduceFn<T> fn, int w, int h, int wl, int hl, int spp, int wrap,
                   T* in, T* out) {
    const size_t inRow = size_t(w) * size_t(spp), outRow = size_t(wl) * size_t(spp);
    const int T1 = band_threads(nThreads, hl, int64_t(w) * spp * 2);
    if (T1 < 2 || hl < 4) {
        fn(w, h, wl, hl, spp, wrap, 0, size_t(out - in), in);
        return;
    }
    const int bands = std::min(2 * T1, hl);
    const int per = hl / bands;
    auto band = [&](int k) {
        const int Y0 = k * per, Y1 = k == bands - 1 ? hl : Y0 + per;
        if (k == 0) {
            fn(w, std::min(h, 2 * Y1), wl, Y1, spp, wrap, 0, size_t(out - in), in);
            return;
        }
        T* base = in + size_t(2 * Y0 - 2) * inRow;
        T* dst = out + size_t(Y0 - 1) * outRow;
        std::vector<T> keep(dst, dst + outRow);
        fn(w, std::min(h - (2 * Y0 - 2), 2 * (Y1 - Y0 + 1)), wl, Y1 - Y0 + 1, spp, wrap, 0,
           size_t(dst - base), base);
        std::copy(keep.begin(), keep.end(), dst);
    };
    for (int parity = 1; parity >= 0; --parity) {
        const int n = (bands - parity + 1) / 2;  // bands of this parity
        run_bands(n, n, [&](const RowBand& b) {
            for (int r = b.firstRow; r < b.firstRow + b.rows; ++r)
                band(2 * r + parity);
            return b.rows;
        });
    }
}

}  // namespace

void local_short_downsample(int nThreads, int w, int h, int wl, int hl, int spp, int wrap,
                            int16_t* in, int16_t* out) {
    reduce_banded<int16_t>(nThreads, lv_short_downsample, w, h, wl, hl, spp, wrap, in, out);
}

void local_uchar_downsample(int nThreads, int w, int h, int wl, int hl, int spp, int wrap,
                            uint8_t* in, uint8_t* out) {
    reduce_banded<uint8_t>(nThreads, lv_uchar_downsample, w, h, wl, hl, spp, wrap, in, out);
}

int local_short_expand(int nThreads, bool subtract, int w, int h, int wl, int hl, int spp, int wrap,
                       const int16_t* coarse, int16_t* fine) {
    const size_t row = size_t(w) * size_t(spp), coarseRow = size_t(wl) * size_t(spp);
    const int pairs = (h + 1) / 2;
    const int threads = band_threads(nThreads, pairs, int64_t(w) * spp * 4);
    return run_bands(threads, pairs, [&](const RowBand& b) {
        const int y0 = 2 * b.firstRow, y1 = std::min(h, 2 * (b.firstRow + b.rows));
        const int16_t* c = coarse + size_t(b.firstRow) * coarseRow;
        int16_t* f = fine + size_t(y0) * row;
        const int r = subtract
                          ? lv_short_diff(w, y1 - y0, wl, hl - b.firstRow, spp, wrap, c, f)
                          : lv_short_upsample(w, y1 - y0, wl, hl - b.firstRow, spp, wrap, c, f);
        return r < 0 ? r : y1 - y0;
    });
}

}  // namespace lv_fusion_internal
