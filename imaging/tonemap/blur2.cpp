// Relaxation with each pass's interior rows in row bands. A pass of one colour reads only the
// other colour across rows (the pole and the joined edges stay within a row), so bands are
// independent and the bytes are those of blur1 whatever the thread count; a band whose thread
// cannot start is run afterwards on the caller, never the whole pass again.
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::relax_row;

void blur2i_orig(int w, int h, int first, int end, int parity, int wrap, int64_t offset, float s,
                 float* u, const float* f) {
    for (int y = first; y < end; ++y)
        relax_row(u + offset, f + offset, w, h, y, parity, wrap != 0, s);
}

namespace {

// Rows a band gets at least. The bands give the same bytes whatever their number, so this
// only weighs a thread's start against its share of the pass: a pass starts its threads
// afresh, and on 8 threads with 32-row bands the preview's four cycles took 91 ms against
// 26 ms on the caller alone.
constexpr int kRelaxMinBandRows = 80;

struct Blur2iRecord {
    int w, h, parity, wrap;
    int64_t offset;
    float s;
    float* u;
    const float* f;
};

int blur2i_threaded(const Blur2iRecord& r, const RowBand& band) {
    const int first = std::max(band.firstRow, 1);
    const int end = std::min(band.firstRow + band.rows, r.h - 1);
    blur2i_orig(r.w, r.h, first, end, r.parity, r.wrap, r.offset, r.s, r.u, r.f);
    return 1;
}

}  // namespace

void blur2i(int threads, int parity, int w, int h, int wrap, int64_t offset, float s, float* u,
            const float* f) {
    if (threads < 2 || h / threads < kRelaxMinBandRows) {
        blur2i_orig(w, h, 1, h - 1, parity, wrap, offset, s, u, f);
        return;
    }
    const Blur2iRecord r{w, h, parity, wrap, offset, s, u, f};
    row_bands_or_caller(threads, h, [&](const RowBand& b) { return blur2i_threaded(r, b); });
}

int blur2(int threads, int w, int h, int iterations, int wrap, ProgressCallback callback, float s,
          int64_t offset, float* u, const float* f) {
    for (int i = 0; i < iterations; ++i) {
        for (int parity = 0; parity < 2; ++parity) {
            relax_row(u + offset, f + offset, w, h, 0, parity, wrap != 0, s);
            blur2i(threads, parity, w, h, wrap, offset, s, u, f);
            relax_row(u + offset, f + offset, w, h, h - 1, parity, wrap != 0, s);
            if (callback)
                progress(callback, _progressInit + float(2 * i + parity) * _progressIncrement);
        }
    }
    return 1;
}
