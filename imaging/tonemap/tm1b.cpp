// Attenuation of a level's gradient magnitudes: m becomes ((m + noise) / alpha)^(-e), so
// gradients above alpha shrink and weaker ones grow a little. A magnitude of 0 (m <= 1e-5,
// a flat area) gets the factor 0, not a large one. The power is taken in double precision
// and is most of stage 1's cost, so large levels go to band threads; a band whose thread
// cannot start runs on the caller. The bytes do not depend on the thread count.
#include <cmath>

#include "imaging/tonemap/enhancer.h"

int tm1b(int width, int rows, int64_t start, float* pyramid, float alpha, float exponent,
         float noise) {
    if (rows <= 0) return 0;
    float* v = pyramid + start;
    const size_t count = size_t(width) * size_t(rows);
    const double ex = exponent;
    for (size_t i = 0; i < count; ++i) {
        const float m = v[i];
        v[i] = m > 1e-5f ? float(std::pow(double((m + noise) / alpha), ex)) : 0.0f;
    }
    return rows;
}

void tm1b_threaded(Tm1bRecord* r) {
    const int per = r->height / r->count;
    const int first = r->index * per;
    const int rows = r->index == r->count - 1 ? r->height - first : per;
    r->result = tm1b(r->width, rows, r->offset + int64_t(r->width) * first, r->pyramid, r->alpha,
                     r->exponent, r->noise);
}

void tm1_attenuate(int w, int h, float alpha, float exponent, float noise, int threads,
                   float* level) {
    // Threads only from 1201 pixels on, and no band below the stage's minimum band size.
    const int64_t pixels = int64_t(w) * h;
    const int n = (threads >= 2 && pixels >= 1201)
                      ? std::min(enhancer_band_threads(threads, pixels), kMaxThreads)
                      : 1;
    Tm1bRecord records[kMaxThreads];
    row_bands_or_caller(n, h, [&](const RowBand& b) {
        Tm1bRecord& r = records[b.index];
        r = Tm1bRecord{w, h, 0, level, alpha, exponent, noise, b.index, b.count, 0};
        tm1b_threaded(&r);
        return r.result;
    });
}
