// Conjugate gradients for L(x) = b on one level, matrix-free. b becomes the search direction
// p; r and q are the residual and the operator's product. Stops when p.q is 0 or not a number,
// when r.r falls below tolerance x the first r.r, or after `limit` iterations.
//
// File modes 1 and 2 keep the level's vectors in five files (x, the direction P, the residual
// R, the product T, and the right-hand sides In read from the pyramid file) and the x array is
// their work memory: a whole vector for the operator, or two strip buffers for the updates
// (two strips in mode 1, one in mode 2). Every value is formed as in memory, and the dot
// products are fed strip after strip into the in-memory block order, so both forms give the
// same floats and the same iteration count.
#include <cmath>
#include <cstdio>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/enhancer_tempfile.h"

namespace {

// Sets the progress state of the solve and reports its start.
int64_t start_progress(ProgressCallback callback, int limit) {
    const double reportsD = std::floor(0.3 * double(limit));
    const int64_t reports = reportsD > 0 ? int64_t(reportsD) : 0;
    if (callback) {
        _progressInit = 0.45f;
        // With no report after the first, the step is never used.
        _progressIncrement = reports > 0 ? float(0.35 / reportsD) : 0.0f;
        progress(callback, 0.45f);
    }
    return reports;
}

// tm20d's sum of a[i] x b[i] over a vector that arrives in pieces of any length: blocks of
// kEnhancerDotBlock floats from the vector's start, each with eight running partial sums
// combined ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)) and then the last block's
// remaining elements one by one, the block sums added in order from 0. A strip boundary
// inside a block carries the partial sums over, so the result is tm20d's float.
class OrderedDot {
  public:
    explicit OrderedDot(int64_t length) : length_(length) { start_block(); }

    void add(const float* a, const float* b, int64_t n) {
        int64_t i = 0;
        while (i < n && pos_ < length_) {
            const int64_t j = pos_ - blockStart_;
            if (j < n8_) {
                const int64_t m = std::min(n - i, n8_ - j);
                for (int64_t t = 0; t < m; ++t)
                    s_[(j + t) & 7] += a[i + t] * b[i + t];
                i += m;
                pos_ += m;
                if (pos_ - blockStart_ == n8_) combine();
            } else {
                const int64_t m = std::min(n - i, blockLen_ - j);
                for (int64_t t = 0; t < m; ++t)
                    blockSum_ += a[i + t] * b[i + t];
                i += m;
                pos_ += m;
            }
            if (pos_ - blockStart_ == blockLen_) {
                total_ += blockSum_;
                start_block();
            }
        }
    }

    float sum() const { return total_; }

  private:
    void start_block() {
        blockStart_ = pos_;
        blockLen_ = std::min(kEnhancerDotBlock, length_ - pos_);
        n8_ = blockLen_ - blockLen_ % 8;
        for (float& v : s_)
            v = 0.0f;
        blockSum_ = 0.0f;
        if (n8_ == 0) combine();
    }
    void combine() {
        blockSum_ = ((s_[0] + s_[1]) + (s_[2] + s_[3])) + ((s_[4] + s_[5]) + (s_[6] + s_[7]));
    }

    int64_t length_;
    int64_t pos_ = 0, blockStart_ = 0, blockLen_ = 0, n8_ = 0;
    float s_[8] = {};
    float blockSum_ = 0.0f;
    float total_ = 0.0f;
};

// Opens one of the solver's files; a failure prints its line with the path.
bool open_file(EnhancerTempFile* f, const char* path, const char* mode, const char* message) {
    f->reset(enhancer_tf_open(path, mode));
    if (*f) return true;
    std::printf(message, path ? path : "(null)");
    return false;
}

int tm20_files(int w, int h, int limit, int threads, int fileMode, float tolerance,
               ProgressCallback callback, const char* path2, const char* path3, const char* path4,
               const char* path5, const char* path6, int64_t offset, int wrap, float* x) {
    const int64_t reports = start_progress(callback, limit);
    const int64_t ls = int64_t(w) * h;
    EnhancerTempFile fx, fr, fp, ft, fin;
    if (!open_file(&fx, path3, "wb+", "can not open temporary file in tm20 %s\n") ||
        !open_file(&fr, path5, "wb+", "can not open temporary file R in tm20 %s\n") ||
        !open_file(&fp, path4, "wb+", "can not open temporary file P in tm20 %s\n") ||
        !open_file(&ft, path6, "wb+", "can not open temporary file T in tm20 %s\n") ||
        !open_file(&fin, path2, "rb", "can not open temporary file In in tm20 %s\n"))
        return -20;

    // Strips: mode 1 two of floor(ls / 2) floats, the last taking the rest; mode 2 one. The
    // second buffer follows the longest strip.
    const int strips = fileMode == 1 ? 2 : 1;
    const int64_t stripLen = ls / strips;
    const int64_t longest = ls - int64_t(strips - 1) * stripLen;
    float* A = x;
    float* B = x + longest;
    auto first = [&](int s) { return int64_t(s) * stripLen; };
    auto count = [&](int s) { return s == strips - 1 ? longest : stripLen; };

    int rc;
    // T = L(x): x goes to its file first, the operator then works on the array in place.
    if ((rc = write_strip(fx.get(), 0, ls, x)) < 0) return rc;
    if (tm20m_streaming(w, h, wrap, x) < 0) return kErrNoMemory;
    if ((rc = write_strip(ft.get(), 0, ls, x)) < 0) return rc;
    // R = P = b - T, and r.r.
    OrderedDot rrDot(ls);
    for (int s = 0; s < strips; ++s) {
        const int64_t at = first(s), n = count(s);
        if ((rc = read_strip(ft.get(), at, n, A)) < 0) return rc;
        if ((rc = read_strip(fin.get(), offset + at, n, B)) < 0) return rc;
        tm20a(threads, n, B, A, A, -1.0f);
        if ((rc = write_strip(fr.get(), at, n, A)) < 0) return rc;
        if ((rc = write_strip(fp.get(), at, n, A)) < 0) return rc;
        rrDot.add(A, A, n);
    }
    float rr = rrDot.sum();

    int done = 0;
    if (limit >= 1) {
        const float tau = tolerance * rr;
        for (int k = 0;; ++k) {
            // T = L(P), then p.q strip by strip.
            if ((rc = read_strip(fp.get(), 0, ls, x)) < 0) return rc;
            if (tm20m_streaming(w, h, wrap, x) < 0) return kErrNoMemory;
            if ((rc = write_strip(ft.get(), 0, ls, x)) < 0) return rc;
            OrderedDot pqDot(ls);
            for (int s = 0; s < strips; ++s) {
                const int64_t at = first(s), n = count(s);
                if ((rc = read_strip(fp.get(), at, n, A)) < 0) return rc;
                if ((rc = read_strip(ft.get(), at, n, B)) < 0) return rc;
                pqDot.add(A, B, n);
            }
            const float pq = pqDot.sum();
            if (pq == 0.0f || std::isnan(pq)) {
                done = k;
                break;
            }
            const float alpha = rr / pq;
            // x += alpha P, R -= alpha T, and the new r.r.
            OrderedDot nextDot(ls);
            for (int s = 0; s < strips; ++s) {
                const int64_t at = first(s), n = count(s);
                if ((rc = read_strip(fx.get(), at, n, A)) < 0) return rc;
                if ((rc = read_strip(fp.get(), at, n, B)) < 0) return rc;
                tm20a(threads, n, A, B, A, alpha);
                if ((rc = write_strip(fx.get(), at, n, A)) < 0) return rc;
                if ((rc = read_strip(fr.get(), at, n, A)) < 0) return rc;
                if ((rc = read_strip(ft.get(), at, n, B)) < 0) return rc;
                tm20a(threads, n, A, B, A, -alpha);
                if ((rc = write_strip(fr.get(), at, n, A)) < 0) return rc;
                nextDot.add(A, A, n);
            }
            const float rrNext = nextDot.sum();
            if (rrNext < tau) {
                done = k;
                break;
            }
            // P = R + beta P.
            const float beta = rrNext / rr;
            for (int s = 0; s < strips; ++s) {
                const int64_t at = first(s), n = count(s);
                if ((rc = read_strip(fr.get(), at, n, A)) < 0) return rc;
                if ((rc = read_strip(fp.get(), at, n, B)) < 0) return rc;
                tm20a(threads, n, A, B, B, beta);
                if ((rc = write_strip(fp.get(), at, n, B)) < 0) return rc;
            }
            rr = rrNext;
            // The in-memory schedule: 0.45 to 0.8 over the first 30 % of the iterations.
            if (callback && k < reports)
                progress(callback, _progressInit + float(k + 1) * _progressIncrement);
            if (k + 1 >= limit) {
                done = limit;
                break;
            }
        }
    }
    if ((rc = read_strip(fx.get(), 0, ls, x)) < 0) return rc;
    return done;
}

}  // namespace

int tm20(int w, int h, int limit, int wrap, int threads, int fileMode, float tolerance,
         ProgressCallback callback, const char* path2, const char* path3, const char* path4,
         const char* path5, const char* path6, int64_t offset, float* b, float* x) {
    if (fileMode >= 1)
        return tm20_files(w, h, limit, threads, fileMode, tolerance, callback, path2, path3, path4,
                          path5, path6, offset, wrap, x);
    const int64_t reports = start_progress(callback, limit);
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
