// The level divergence of stage 1 in the temporary-file mode: the log luminances of the
// level come from the pyramid file a row at a time (three rows kept), on the calling thread,
// with the same arithmetic as tm1_divergence.
#include <cstdio>
#include <cstring>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/enhancer_tempfile.h"
#include "imaging/tonemap/tonemap_internal.h"

int lv_tonemap_internal::tm1_divergence_file(int w, int h, const char* path, int64_t levelOffset,
                                             float* phi, bool cut) {
    const size_t W = size_t(w);
    // Five rows: the log luminances above, at and below row y, the original phi of row y-1, and
    // row y's phi before it is overwritten.
    WorkBuffer<float> rows = alloc_work<float>(5 * W);
    if (!rows) return kErrNoMemory;
    EnhancerTempFile in(enhancer_tf_open(path, "rb"));
    if (!in) {
        std::printf("can not open temporary file\n");
        return -1;
    }
    // A zero offset skips the seek; a failed seek returns -1, as a failed open does.
    if (levelOffset > 0 && enhancer_tf_seek(in.get(), levelOffset * 4) != 0) return -1;
    float* lum[3] = {rows.get(), rows.get() + W, rows.get() + 2 * W};
    float* prev = rows.get() + 3 * W;
    float* cur = rows.get() + 4 * W;
    auto read_row = [&](int y, float* to) {
        // A read counts only when the call returns 4; anything else ends the level with -2.
        const size_t got = enhancer_tf_read(to, W, in.get());
        if (got == 4) return true;
        if (y == 0)
            std::printf("can not read temporary file at 0 - returned %zu instead of 4\n", got);
        else
            std::printf("can not read temporary file at %d - returned %ld instead of 4\n", y,
                        long(got));
        return false;
    };
    // Row 0 has no row above, so its previous phi is all zeros.
    std::memset(prev, 0, W * sizeof(float));
    if (!read_row(0, lum[1])) return -2;
    // A one-row level reads nothing more, and Ld stays null.
    if (h > 1 && !read_row(1, lum[2])) return -2;
    for (int y = 0; y < h; ++y) {
        float* out = phi + size_t(y) * W;
        // Row y+1 needs row y's original phi as prev, so it is saved before tm1_divergence_row
        // overwrites it.
        std::memcpy(cur, out, W * sizeof(float));
        const float* L = lum[1];
        const float* Ld = y < h - 1 ? lum[2] : nullptr;
        const float* Lu = y > 0 ? lum[0] : nullptr;
        tm1_divergence_row(cur, prev, L, Ld, Lu, w, cut, out);
        std::swap(prev, cur);
        // The rotation makes lum[1] row y+1 and frees the oldest buffer for row y+2; on the last
        // two rows nothing is read.
        float* oldest = lum[0];
        lum[0] = lum[1];
        lum[1] = lum[2];
        lum[2] = oldest;
        if (y + 2 < h && !read_row(y + 2, lum[2])) return -2;
    }
    return 0;
}
