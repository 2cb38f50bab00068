// Stage 2 of the Details Enhancer in the "Slider" mode: the right-hand-side pyramid is solved
// coarse to fine by conjugate gradients, each level starting from the enlarged solution of
// the coarser one. X holds the current level's solution in its last floats, so a finer
// level's region starts earlier and the enlargement can run in place, row by row.
// In the temporary-file mode with more than two levels the pyramid goes to the second
// temporary path, levels 0 and 1 are solved with their vectors in files, and the data array
// itself holds X, so no level-sized buffer is allocated; the floats are the in-memory ones.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/enhancer_tempfile.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::saturate_int;
using lv_tonemap_internal::setting;

int enhancer_cg_limit(const float* settings) {
    const double n =
        std::trunc(50.0 * std::pow(3.0, double(setting(settings, de_slot::kSmoothing)) * 0.1));
    return int(std::clamp(n, 0.0, 1500.0));
}

float enhancer_cg_tolerance(const float* settings) {
    static const float table[5] = {0.0003f, 0.0001f, 0.00001f, 0.000001f, 0.0000001f};
    const int64_t i = int64_t(saturate_int(setting(settings, de_slot::kSolverPrecision))) + 2;
    return i >= 0 && i <= 4 ? table[i] : 0.000001f;
}

float enhancer_cg_level_factor(int w, int h) {
    const int64_t sum = int64_t(w) + h;
    if (sum < 3202) return 1.0f;
    return 20.0f * std::log(float(sum / 2) * 0.001f);
}

namespace {

// Enlarges the D x E solution at coarse onto F x G at out (out <= coarse, rows in order).
// Levels of the same size (a side below 4 stops the halving) still take the half-resolution
// rule: the coarse values it reads are first packed at the halved stride.
bool enlarge_solution(int F, int G, int D, int E, bool wrap, float* coarse, float* out) {
    const int cw = (F + 1) / 2, ch = (G + 1) / 2;
    if (D == cw && E == ch) {
        enhancer_enlarge(F, G, wrap, coarse, nullptr, out, 1);
        return true;
    }
    WorkBuffer<float> packed = alloc_work<float>(size_t(cw) * size_t(ch));
    if (!packed) return false;
    for (int y = 0; y < ch; ++y)
        std::memcpy(packed.get() + size_t(y) * cw, coarse + size_t(y) * D, size_t(cw) * 4);
    enhancer_enlarge(F, G, wrap, packed.get(), nullptr, out, 1);
    return true;
}

// exp in double, rounded to float, in bands of rows.
void exp_in_place(float* v, int w, int h, int threads) {
    row_bands_or_caller(enhancer_band_threads(threads, int64_t(w) * h), h, [&](const RowBand& b) {
        const size_t first = size_t(b.firstRow) * size_t(w),
                     end = first + size_t(b.rows) * size_t(w);
        for (size_t i = first; i < end; ++i)
            v[i] = float(std::exp(double(v[i])));
        return 1;
    });
}

// Writes the first `count` floats of data to the second temporary path ("wb"): the
// right-hand-side pyramid for the file levels, and at the end exp(u), which the
// temporary-file mode's final stage reads there, so every form leaves it, the in-memory
// solve of two levels or fewer included.
int write_path2(const float* data, int64_t count, const OptimParams& optim) {
    EnhancerTempFile out(enhancer_tf_open(optim.tempPath2, "wb"));
    if (!out) {
        std::printf("can not open temporary file %s\n",
                    optim.tempPath2 ? optim.tempPath2 : "(null)");
        return -1;
    }
    if (enhancer_tf_write(data, size_t(count), out.get()) != 4) {
        std::printf("could not write to temporary file tempPath1\n");
        return -2;
    }
    return 1;
}

int park_solution(const float* data, int64_t wh, const OptimParams& optim) {
    return optim.tempFileMode == 0 ? 1 : write_path2(data, wh, optim);
}

}  // namespace

int calc_tm2new2(int n, const float* settings, ProgressCallback callback, float* data,
                 DimParams dim, OptimParams optim, EnhancerSolveStats* stats) {
    const int w = dim.width, h = dim.height;
    const int64_t wh = int64_t(w) * h;
    if (n <= 0) {
        exp_in_place(data, w, h, optim.nbProc);
        return park_solution(data, wh, optim);
    }
    if (w < 2 || h < 2) return -1;
    // The temporary-file form keeps levels 0 and 1 in files (two strips a vector in file
    // mode 1, one in mode 2) and solves the coarser ones in memory.
    const bool files = optim.tempFileMode != 0 && n > 2;
    const int fileMode = optim.tempFileMode >= 2 ? 2 : 1;

    std::vector<int> lw, lh;
    std::vector<int64_t> offset;
    try {
        lw.resize(size_t(n));
        lh.resize(size_t(n));
        offset.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    int cw = w, ch = h;
    int64_t at = 0;
    for (int i = 0; i < n; ++i) {
        lw[size_t(i)] = cw;
        lh[size_t(i)] = ch;
        offset[size_t(i)] = at;
        at += int64_t(cw) * ch;
        enhancer_halve(4, &cw, &ch);
    }
    const bool wrap = saturate_int(setting(settings, de_slot::kPano360)) != 0;
    const float tolerance = enhancer_cg_tolerance(settings);
    const int limit = enhancer_cg_limit(settings);

    if (files) {
        const int rc = write_path2(data, at, optim);
        if (rc < 0) return rc;
    }
    // In the file form b takes the right-hand sides of levels 2 and coarser, and X is the
    // data array itself: the pyramid's copy in the file frees its level-0 floats, and levels
    // 1 and 0 use what follows them as strip buffers.
    const int64_t bLen = files ? int64_t(lw[2]) * lh[2] : wh;
    WorkBuffer<float> b = alloc_work<float>(size_t(bLen));
    WorkBuffer<float> Xbuf = files ? WorkBuffer<float>() : alloc_work<float>(size_t(wh));
    if (!b || (!files && !Xbuf)) return kErrNoMemory;
    float* X = files ? data : Xbuf.get();
    // The coarsest level starts from 0; every finer one from the enlargement.
    const int64_t coarsest = int64_t(lw[size_t(n - 1)]) * lh[size_t(n - 1)];
    std::fill(X + (wh - coarsest), X + wh, 0.0f);

    for (int i = n - 1; i >= 0; --i) {
        const auto t0 = std::chrono::steady_clock::now();
        const int W = lw[size_t(i)], H = lh[size_t(i)];
        const int64_t ls = int64_t(W) * H;
        int threads = optim.nbProc;
        if (optim.tempFileMode == 0 && threads >= 2 && H / threads <= 80) threads = 1;
        float* x = X + (wh - ls);
        float tol = tolerance;
        if (i == n - 1)
            tol *= optim.runMode == 1 ? 1.0f : 0.0001f;
        else
            tol *= enhancer_cg_level_factor(W, H);
        const bool inFiles = files && i <= 1;
        if (!inFiles) std::memcpy(b.get(), data + offset[size_t(i)], size_t(ls) * 4);
        const int k = tm20(W, H, limit, wrap, threads, inFiles ? fileMode : 0, tol,
                           i == 0 ? callback : nullptr, optim.tempPath2, optim.tempPath3,
                           optim.tempPath4, optim.tempPath5, optim.tempPath6, offset[size_t(i)],
                           inFiles ? nullptr : b.get(), x);
        if (k < 0) return k;
        if (i > 0) {
            const int F = lw[size_t(i - 1)], G = lh[size_t(i - 1)];
            if (!enlarge_solution(F, G, W, H, wrap, x, X + (wh - int64_t(F) * G)))
                return kErrNoMemory;
        }
        if (stats && i <= kEnhancerMaxLevels) {
            stats->iterations[i] = k;
            stats->seconds[i] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
    }
    if (X != data) std::memcpy(data, X, size_t(wh) * 4);
    exp_in_place(data, w, h, optim.nbProc);
    return park_solution(data, wh, optim);
}
