// Conjugate gradients for L(x) = b on one level, matrix-free. b becomes the search direction
// p; r and q are the residual and the operator's product. Stops when p.q is 0 or not a number,
// when r.r falls below tolerance x the first r.r, or after `limit` iterations.
#include <cmath>

#include "imaging/tonemap/enhancer.h"

int tm20(int w, int h, int limit, int wrap, int threads, int fileMode, float tolerance,
         ProgressCallback callback, const char*, const char*, const char*, const char*,
         const char*, int64_t, float* b, float* x) {
    if (fileMode >= 1) return -1;  // the temporary-file form is not built
    const double reportsD = std::floor(0.3 * double(limit));
    const int64_t reports = reportsD > 0 ? int64_t(reportsD) : 0;
    if (callback) {
        _progressInit = 0.45f;
        // With no report after the first, the step is never used.
        _progressIncrement = reports > 0 ? float(0.35 / reportsD) : 0.0f;
        progress(callback, 0.45f);
    }
    const int64_t ls = int64_t(w) * h;
    WorkBuffer<float> rBuf = alloc_work<float>(size_t(ls));
    WorkBuffer<float> qBuf = alloc_work<float>(size_t(ls));
    if (!rBuf || !qBuf) return kErrNoMemory;
    float* r = rBuf.get();
    float* q = qBuf.get();
    float* p = b;

    tm20m(threads, w, h, wrap, x, q);
    tm20a(threads, ls, b, q, r, -1.0f);  // r = b - q
    std::copy(r, r + ls, p);
    float rr;
    tm20d(threads, ls, r, r, &rr);
    if (limit < 1) return 0;
    const float tau = tolerance * rr;

    for (int k = 0;; ++k) {
        float pq;
        tm20md(threads, w, h, wrap, p, q, &pq);  // q = L(p), p.q
        if (pq == 0.0f || std::isnan(pq)) return k;
        const float alpha = rr / pq;
        float rrNext;
        tm20ad(threads, ls, x, p, r, q, alpha, &rrNext);  // x += alpha p, r -= alpha q, r.r
        if (rrNext < tau) return k;
        const float beta = rrNext / rr;
        tm20a(threads, ls, r, p, p, beta);
        rr = rrNext;
        if (callback && k < reports)
            progress(callback, _progressInit + float(k + 1) * _progressIncrement);
        if (k + 1 >= limit) return limit;
    }
}
