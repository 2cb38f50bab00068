// Helpers shared by the single-photo adjustments of lv_core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/core/operator_frame.h"

namespace lv_photo_adjust {

/// v truncated toward zero and held to 0..top in floating point first; NaN gives 0.
template <typename F>
inline int clamp_trunc(F v, int top) {
    if (!(v > F(0))) return 0;
    if (v >= F(top)) return top;
    return int(v);
}

/// Brings a colour back into 0..m: red, then green, then blue passes half of its excess over
/// m to the two other channels and becomes m (channels already treated are held to m), and a
/// treated channel below 0 becomes 0. The enhancement computes the halves in double precision,
/// the exposure adjustment in single; each then limits green and blue once more.
template <typename F>
inline void redistribute_excess(F& r, F& g, F& b, F m) {
    if (r > m) {
        const F half = (r - m) * F(0.5);
        g += half;
        b += half;
        r = m;
    } else if (r < F(0)) {
        r = F(0);
    }
    if (g > m) {
        const F half = (g - m) * F(0.5);
        r += half;
        if (r > m) r = m;
        b += half;
        g = m;
    } else if (g < F(0)) {
        g = F(0);
    }
    if (b > m) {
        const F half = (b - m) * F(0.5);
        r += half;
        g += half;
        if (r > m) r = m;
        if (g > m) g = m;
        if (r < F(0)) r = F(0);
        b = m;
    } else if (b < F(0)) {
        b = F(0);
        if (r < F(0)) r = F(0);
        if (r > m) r = m;
    }
}

/// Reads sample i of an 8- or 16-bit row.
inline int sample_at(const void* row, int bps, size_t i) {
    return bps == 16 ? static_cast<const uint16_t*>(row)[i] : static_cast<const uint8_t*>(row)[i];
}

/// Writes sample i of an 8- or 16-bit row.
inline void store_at(void* row, int bps, size_t i, int v) {
    if (bps == 16)
        static_cast<uint16_t*>(row)[i] = uint16_t(v);
    else
        static_cast<uint8_t*>(row)[i] = uint8_t(v);
}

/// Fills the fields every adjustment's tile arguments share: the size, channel orders, row
/// lengths (in samples), sample depths and the buffers.
template <typename Args>
inline void set_layout(Args& a, int width, int bgrIn, int bgrOut, int rowIn, int rowOut, int bpsIn,
                       int bpsOut, const void* in, void* out) {
    a.width = width;
    a.bgrIn = bgrIn;
    a.bgrOut = bgrOut;
    a.rowIn = rowIn;
    a.rowOut = rowOut;
    a.bpsIn = bpsIn;
    a.bpsOut = bpsOut;
    a.in = in;
    a.out = out;
}

/// Runs an adjustment's rows 0 .. height - 1: DivideWork copies of `threaded` over the rows
/// when nThreads is above 1, else `tile` on the caller. Returns height, or DivideWork's code.
template <typename Args>
inline int run_tiles(int nThreads, int height, void (*threaded)(void*),
                     void (*tile)(const Args&, int, int), Args& a) {
    if (nThreads > 1) {
        const int r = DivideWork(0, height, nThreads, threaded, &a, sizeof a);
        if (r < 0) return r;
    } else {
        tile(a, 0, height);
    }
    return height;
}

}  // namespace lv_photo_adjust
