// Levels correction of one photo through one integer table: an input gamma, black and white
// points with the range between them stretched to full scale, an output gamma; then, unless it
// is 100 %, the HSL saturation scaled. 8-bit output of 16-bit input takes the high bytes.
#include <cmath>

#include "imaging/core/photo_adjust.h"
#include "imaging/core/photo_adjust_internal.h"

using namespace lv_photo_adjust;

// Processes rows first up to end. m is the input's full scale, which is also the range of the
// table values, so the HSL round trip below works in that scale.
void adjustImageLevels_tile(const LevelsTileArgs& a, int first, int end) {
    const int m = a.bpsIn == 8 ? 255 : 65535;
    const size_t ir = a.bgrIn ? 2 : 0, ib = a.bgrIn ? 0 : 2;
    const size_t orr = a.bgrOut ? 2 : 0, ob = a.bgrOut ? 0 : 2;
    const size_t inBytes = a.bpsIn == 16 ? 2 : 1, outBytes = a.bpsOut == 16 ? 2 : 1;
    // Table values are in the input scale, so 16-bit input written as 8-bit keeps the high byte,
    // e.g. 51200 >> 8 = 200.
    const int shift = (a.bpsIn == 16 && a.bpsOut == 8) ? 8 : 0;
    for (int y = first; y < end; ++y) {
        const void* in = static_cast<const uint8_t*>(a.in) + size_t(y) * size_t(a.rowIn) * inBytes;
        void* out = static_cast<uint8_t*>(a.out) + size_t(y) * size_t(a.rowOut) * outBytes;
        for (size_t x = 0; x < size_t(a.width); ++x) {
            int v[3] = {a.levels[sample_at(in, a.bpsIn, 3 * x + ir)],
                        a.levels[sample_at(in, a.bpsIn, 3 * x + 1)],
                        a.levels[sample_at(in, a.bpsIn, 3 * x + ib)]};
            // Saturation acts on the already levelled values, and clamp_trunc caps each result at
            // m before the shift.
            if (a.saturate) {
                const float rgb[3] = {float(v[0]), float(v[1]), float(v[2])};
                float hsl[3] = {0, 0, 0}, back[3] = {0, 0, 0};
                rgb2hsl(rgb, hsl, float(m));
                hsl[1] *= a.saturation;
                hsl2rgb(hsl, back, float(m));
                for (int c = 0; c < 3; ++c)
                    v[c] = clamp_trunc(back[c], m);
            }
            store_at(out, a.bpsOut, 3 * x + orr, v[0] >> shift);
            store_at(out, a.bpsOut, 3 * x + 1, v[1] >> shift);
            store_at(out, a.bpsOut, 3 * x + ob, v[2] >> shift);
        }
    }
}

// Thread entry: recovers the argument block and handles only its own row range.
void adjustImageLevels_tile_threaded(void* arg) {
    const LevelsTileArgs& a = *static_cast<const LevelsTileArgs*>(arg);
    adjustImageLevels_tile(a, a.range.first, a.range.end);
}

int adjustImageLevels(int nThreads, int width, int height, int bgrIn, int bgrOut, int rowIn,
                      float gammaIn, float blackPercent, float whitePercent, float gammaOut,
                      float saturationPercent, int rowOut, int bpsIn, int bpsOut, const void* in,
                      void* out) {
    // Unsupported sample sizes, an empty image or a null buffer return -2 before anything is
    // allocated.
    if (!sample_bits_ok(bpsIn) || !sample_bits_ok(bpsOut) || width < 1 || height < 1 || !in || !out)
        return -2;
    const int n = bpsIn == 8 ? 256 : 65536;
    const int m = n - 1;
    WorkBuffer<int> table = alloc_work<int>(size_t(n));
    if (!table) return kErrNoMemory;
    // Points as percentages of full scale: for 8-bit input, 10 % gives B = 25.5 and 90 % gives W =
    // 229.5.
    const float B = float(double(blackPercent) * m * 0.01);
    const float W = float(double(whitePercent) * m * 0.01);
    // f stretches B..W onto n, e.g. 256 / 204 ≈ 1.255. It stays 1 when the points cover the whole
    // range or coincide, which avoids a division by zero.
    const float f = ((B > 0 || W < float(m)) && W != B) ? float(n) / (W - B) : 1.0f;
    for (int i = 0; i < n; ++i) {
        float x = float(i);
        // The input gamma remaps i before the point tests, e.g. gamma 2, i = 64, n = 256 gives 0.5
        // × 256 = 128.
        if (gammaIn != 1.0f) x = float(std::pow(double(i) / n, 1.0 / double(gammaIn)) * n);
        if (x < B) {
            table[size_t(i)] = 0;
        } else if (x > W) {
            table[size_t(i)] = m;
        } else {
            float yv = (x - B) * f;
            if (gammaOut != 1.0f) yv = float(std::pow(double(yv) / n, 1.0 / double(gammaOut)) * n);
            // Near W the stretch passes full scale, e.g. (229.5 − 25.5) × 1.255 ≈ 256, hence the
            // cap at m.
            table[size_t(i)] = clamp_trunc(yv, m);
        }
    }
    LevelsTileArgs a{};
    set_layout(a, width, bgrIn, bgrOut, rowIn, rowOut, bpsIn, bpsOut, in, out);
    a.saturation = float(double(saturationPercent) * 0.01);
    // At exactly 100 % the HSL round trip is skipped, so levelled values pass through unchanged.
    a.saturate = saturationPercent != 100.0f;
    a.levels = table.get();
    return run_tiles(nThreads, height, adjustImageLevels_tile_threaded, adjustImageLevels_tile, a);
}
