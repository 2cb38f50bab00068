// Exposure change of one photo: its samples through a gamma curve to linear Adobe RGB (1998),
// CIE Lab lightness multiplied by 2^ev (held to 100), back to RGB at the output's full scale.
// Colours past full scale pass half of their excess to the other channels (in single
// precision); samples are truncated, not rounded.
#include <cmath>

#include "imaging/core/photo_adjust.h"
#include "imaging/core/photo_adjust_internal.h"

using namespace lv_photo_adjust;

void adjustImageExposure_tile(const ExposureTileArgs& a, int first, int end) {
    const int top = a.bpsOut == 16 ? 65535 : 255;
    const float o = float(top);
    const size_t ir = a.bgrIn ? 2 : 0, ib = a.bgrIn ? 0 : 2;
    const size_t orr = a.bgrOut ? 2 : 0, ob = a.bgrOut ? 0 : 2;
    const size_t inBytes = a.bpsIn == 16 ? 2 : 1, outBytes = a.bpsOut == 16 ? 2 : 1;
    for (int y = first; y < end; ++y) {
        const void* in = static_cast<const uint8_t*>(a.in) + size_t(y) * size_t(a.rowIn) * inBytes;
        void* out = static_cast<uint8_t*>(a.out) + size_t(y) * size_t(a.rowOut) * outBytes;
        for (size_t x = 0; x < size_t(a.width); ++x) {
            const float rgb[3] = {a.gamma[sample_at(in, a.bpsIn, 3 * x + ir)],
                                  a.gamma[sample_at(in, a.bpsIn, 3 * x + 1)],
                                  a.gamma[sample_at(in, a.bpsIn, 3 * x + ib)]};
            float lab[3];
            rgb2Lab(1, rgb, nullptr, 0, 0, 0, lab);
            const float L = lab[0] * a.gain;
            lab[0] = L < 100.0f ? L : 100.0f;  // NaN stays NaN and ends as 0 below
            float c[3];
            Lab2rgb(1, lab, c, 0, nullptr, nullptr);
            float r = c[0] * o, g = c[1] * o, b = c[2] * o;
            redistribute_excess(r, g, b, o);
            store_at(out, a.bpsOut, 3 * x + orr, clamp_trunc(r, top));
            store_at(out, a.bpsOut, 3 * x + 1, clamp_trunc(g, top));
            store_at(out, a.bpsOut, 3 * x + ob, clamp_trunc(b, top));
        }
    }
}

void adjustImageExposure_tile_threaded(void* arg) {
    const ExposureTileArgs& a = *static_cast<const ExposureTileArgs*>(arg);
    adjustImageExposure_tile(a, a.range.first, a.range.end);
}

int adjustImageExposure(int nThreads, int width, int height, int bgrIn, int bgrOut, int rowIn,
                        float ev, float gamma, int rowOut, int bpsIn, int bpsOut, const void* in,
                        void* out) {
    if (!sample_bits_ok(bpsIn) || !sample_bits_ok(bpsOut) || width < 1 || height < 1 || !in || !out)
        return -2;
    const size_t n = bpsIn == 8 ? 256 : 65536;
    WorkBuffer<float> table = alloc_work<float>(n);
    if (!table) return kErrNoMemory;
    const double inverse = 1.0 / double(gamma);
    for (size_t i = 0; i < n; ++i) {
        const double v = std::pow(double(i) / double(n), inverse);
        table[i] = float(v < 1.0 ? v : 1.0);
    }
    ExposureTileArgs a{};
    set_layout(a, width, bgrIn, bgrOut, rowIn, rowOut, bpsIn, bpsOut, in, out);
    a.gain = std::exp2(ev);
    a.gamma = table.get();
    return run_tiles(nThreads, height, adjustImageExposure_tile_threaded, adjustImageExposure_tile,
                     a);
}
