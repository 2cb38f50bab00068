// Stage 2 of the Details Enhancer in the "Light" mode: multigrid V-cycles with red-black
// relaxation. The right-hand sides of the coarser levels are the restricted residuals,
// written after f in the data array; the corrections come back piecewise constant. The
// level plan is enhancer_relax_levels', the entry's own, so the ascent starts from the
// coarsest level the descent built. The temporary-file form (at the end) keeps the
// right-hand sides in the entry's stream and the residual and parked solutions in files.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/enhancer_tempfile.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::saturate_int;
using lv_tonemap_internal::setting;

namespace {

using AxisTaps = EnhancerAreaTaps;

AxisTaps axis_taps(int X, int n, int m, bool divisible) {
    AxisTaps a;
    enhancer_area_taps(X, n, m, divisible, &a);
    return a;
}

}  // namespace

void enhancer_area_taps(int X, int n, int m, bool divisible, EnhancerAreaTaps* taps) {
    const float t = float(n) / float(m);
    EnhancerAreaTaps a{};
    a.first = int(std::floor(float(X) * t));
    if (!divisible) a.first = std::min(a.first, n - 3);
    a.first = std::max(a.first, 0);
    float a0 = float(a.first + 1) - float(X) * t;
    if (a0 < 1e-30f) a0 = 1.0f;
    const float w0 = a0 / t;
    const float inv = 1.0f / t;
    const float next = float(X + 1) * t;
    float a2 = next - std::floor(next);
    if (a2 < 1e-30f) a2 = 1.0f;
    a.weight[0] = w0;
    a.weight[1] = inv;
    a.weight[2] = (a0 + a2) / t + inv >= 0.9f ? a2 / t : 1.0f - w0 - inv;
    a.count = divisible ? 2 : 3;
    // Every tap inside the side (on a side that 2^L divides x0 = 2X is at most n - 2 anyway).
    a.first = std::max(0, std::min(a.first, n - a.count));
    *taps = a;
}

namespace {

// The column taps of every coarse column, worked out once per pass; null when there is no
// memory for them (the callers then work each one out in place, to the same values).
WorkBuffer<AxisTaps> column_taps(int fw, int cw, bool divisible) {
    WorkBuffer<AxisTaps> t = alloc_work<AxisTaps>(size_t(cw));
    if (t)
        for (int X = 0; X < cw; ++X)
            t[size_t(X)] = axis_taps(X, fw, cw, divisible);
    return t;
}

struct Plan {
    const EnhancerRelaxLevels& lv;
    int w, h, threads;
    bool wrap, byArea;  // byArea: level 0 <-> 1 through the area taps
    float* u;
    float* f;
    float* r;                  // in memory: the level's residual, and the copy of u in the ascent
    FILE* stream;              // the temporary-file mode: the right-hand sides live here, not in f
    const char* residualPath;  // the file form: residual rows, and u in the ascent
    const char* parkPath;      // the file form: the level's u while its residual is restricted
};

// s = ((w-1)(h-1)) / ((lw-1)(lh-1)) in unsigned 64-bit integers, 1 at level 0.
float level_scale(const Plan& p, int level) {
    if (level == 0) return 1.0f;
    const uint64_t num = uint64_t(p.w - 1) * uint64_t(p.h - 1);
    const uint64_t den = uint64_t(p.lv.width[level] - 1) * uint64_t(p.lv.height[level] - 1);
    return float(num / den);
}

int relax(const Plan& p, int level, int iterations, ProgressCallback callback) {
    const int lw = p.lv.width[level], lh = p.lv.height[level];
    const float s = level_scale(p, level);
    const int64_t o = p.lv.offset[level];
    if (p.stream)
        return blur1(lw, lh, iterations, p.wrap, level == 0 ? callback : nullptr, o, s, p.u, 1,
                     p.stream, nullptr);
    if (p.threads >= 2 && int64_t(lw) * lh >= 1201)
        return blur2(p.threads, lw, lh, iterations, p.wrap, level == 0 ? callback : nullptr, s, o,
                     p.u, p.f);
    return blur1(lw, lh, iterations, p.wrap, level == 0 ? callback : nullptr, o, s, p.u, 0, nullptr,
                 p.f);
}

// Row y of r = f - L(u) / s (1/s in single, the rest in double). fRow and rRow may be the
// same row: each pixel reads its own right-hand side before it writes its residual.
void residual_row(const Plan& p, int level, int y, const float* fRow, float* rRow) {
    const int lw = p.lv.width[level], lh = p.lv.height[level];
    const double invD = double(1.0f / level_scale(p, level));
    const float* u = p.u + p.lv.offset[level];
    const size_t row = size_t(y) * size_t(lw);
    auto border = [&](int x) {
        int k;
        const double sum = enhancer_neighbours<double>(u, lw, lh, x, y, p.wrap, &k);
        rRow[x] = float(double(fRow[x]) + (double(k) * double(u[row + size_t(x)]) - sum) * invD);
    };
    if (y == 0 || y == lh - 1) {
        for (int x = 0; x < lw; ++x)
            border(x);
        return;
    }
    const float* c = u + row;
    const float* up = c - lw;
    const float* dn = c + lw;
    border(0);
    for (int x = 1; x < lw - 1; ++x) {
        const double sum = ((double(c[x - 1]) + double(c[x + 1])) + double(up[x])) + double(dn[x]);
        rRow[x] = float(double(fRow[x]) + (4.0 * double(c[x]) - sum) * invD);
    }
    border(lw - 1);
}

// The residual of the whole level into p.r, in row bands. fLevel: its right-hand side.
void residual(const Plan& p, int level, const float* fLevel) {
    const int lw = p.lv.width[level], lh = p.lv.height[level];
    const int threads = enhancer_band_threads(p.threads, int64_t(lw) * lh);
    row_bands_or_caller(threads, lh, [&](const RowBand& b) {
        for (int y = b.firstRow; y < b.firstRow + b.rows; ++y) {
            const size_t row = size_t(y) * size_t(lw);
            residual_row(p, level, y, fLevel + row, p.r + row);
        }
        return 1;
    });
}

// Into out, the next level's right-hand side from the level's residual r.
void restrict_residual(const Plan& p, int level, const float* r, float* out) {
    const int fw = p.lv.width[level], fh = p.lv.height[level];
    const int cw = p.lv.width[level + 1], ch = p.lv.height[level + 1];
    if (level == 0 && p.byArea) {
        const bool dx = fw == 2 * cw, dy = fh == 2 * ch;  // that side a multiple of 2^L
        const WorkBuffer<AxisTaps> xt = column_taps(fw, cw, dx);
        row_bands_or_caller(
            enhancer_band_threads(p.threads, int64_t(fw) * fh), ch, [&](const RowBand& b) {
                for (int Y = b.firstRow; Y < b.firstRow + b.rows; ++Y) {
                    const AxisTaps ty = axis_taps(Y, fh, ch, dy);
                    for (int X = 0; X < cw; ++X) {
                        const AxisTaps tx = xt ? xt[size_t(X)] : axis_taps(X, fw, cw, dx);
                        float acc = 0.0f;
                        for (int j = 0; j < ty.count; ++j) {
                            const float* row = r + size_t(ty.first + j) * fw + tx.first;
                            for (int i = 0; i < tx.count; ++i)
                                acc += ty.weight[j] * tx.weight[i] * row[i];
                        }
                        out[size_t(Y) * cw + X] = acc;
                    }
                }
                return 1;
            });
        return;
    }
    row_bands_or_caller(
        enhancer_band_threads(p.threads, int64_t(fw) * fh), ch, [&](const RowBand& b) {
            for (int Y = b.firstRow; Y < b.firstRow + b.rows; ++Y) {
                const size_t y0 = size_t(2 * Y), y1 = size_t(std::min(2 * Y + 1, fh - 1));
                for (int X = 0; X < cw; ++X) {
                    const size_t x0 = size_t(2 * X), x1 = size_t(std::min(2 * X + 1, fw - 1));
                    out[size_t(Y) * cw + X] =
                        (((r[y0 * fw + x0] + r[y0 * fw + x1]) + r[y1 * fw + x0]) +
                         r[y1 * fw + x1]) *
                        0.25f;
                }
            }
            return 1;
        });
}

// Writes the prolongation of u(level + 1) over u(level): copies of each coarse value over its
// 2 x 2 block, or from level 1 onto a level 0 that 2^L does not divide, the area windows,
// where the later coarse pixel's value stays and pixels no window reaches get 0.
void prolong_over(const Plan& p, int level) {
    const int fw = p.lv.width[level], fh = p.lv.height[level];
    const int cw = p.lv.width[level + 1], ch = p.lv.height[level + 1];
    float* u = p.u + p.lv.offset[level];
    const float* c = p.u + p.lv.offset[level + 1];
    if (!(level == 0 && p.byArea)) {
        row_bands_or_caller(enhancer_band_threads(p.threads, int64_t(fw) * fh), fh,
                            [&](const RowBand& b) {
                                for (int y = b.firstRow; y < b.firstRow + b.rows; ++y) {
                                    const float* cr = c + size_t(std::min(y / 2, ch - 1)) * cw;
                                    float* ur = u + size_t(y) * fw;
                                    for (int x = 0; x < fw; ++x)
                                        ur[x] = cr[std::min(x / 2, cw - 1)];
                                }
                                return 1;
                            });
        return;
    }
    std::memset(u, 0, size_t(fw) * size_t(fh) * 4);
    const bool dx = fw == 2 * cw, dy = fh == 2 * ch;
    const WorkBuffer<AxisTaps> xt = column_taps(fw, cw, dx);
    for (int Y = 0; Y < ch; ++Y) {
        const AxisTaps ty = axis_taps(Y, fh, ch, dy);
        for (int X = 0; X < cw; ++X) {
            const AxisTaps tx = xt ? xt[size_t(X)] : axis_taps(X, fw, cw, dx);
            const float v = c[size_t(Y) * cw + X];
            for (int j = 0; j < ty.count; ++j) {
                float* row = u + size_t(ty.first + j) * fw + tx.first;
                for (int i = 0; i < tx.count; ++i)
                    row[i] = v;
            }
        }
    }
}

// u(level) = prolongation of u(level + 1) + the previous u(level), kept in r.
void prolong_and_add(const Plan& p, int level) {
    const int fw = p.lv.width[level], fh = p.lv.height[level];
    const int cw = p.lv.width[level + 1], ch = p.lv.height[level + 1];
    float* u = p.u + p.lv.offset[level];
    const float* c = p.u + p.lv.offset[level + 1];
    const int64_t n = int64_t(fw) * fh;
    const int threads = enhancer_band_threads(p.threads, n);
    if (!(level == 0 && p.byArea)) {
        // Each fine value plus its coarse block's value (a float sum is the same either way
        // round), in one pass.
        row_bands_or_caller(threads, fh, [&](const RowBand& b) {
            for (int y = b.firstRow; y < b.firstRow + b.rows; ++y) {
                const float* cr = c + size_t(std::min(y / 2, ch - 1)) * cw;
                float* ur = u + size_t(y) * fw;
                for (int x = 0; x < fw; ++x)
                    ur[x] = cr[std::min(x / 2, cw - 1)] + ur[x];
            }
            return 1;
        });
        return;
    }
    // Overlapping windows: the windows are written first and the previous values added
    // afterwards.
    std::memcpy(p.r, u, size_t(n) * 4);
    prolong_over(p, level);
    row_bands_or_caller(threads, fh, [&](const RowBand& b) {
        const size_t first = size_t(b.firstRow) * size_t(fw),
                     end = first + size_t(b.rows) * size_t(fw);
        for (size_t i = first; i < end; ++i)
            u[i] += p.r[i];
        return 1;
    });
}

// ---------------------------------------------------------------------------
// The temporary-file form: beyond the caller's data array only one row of memory. The
// level's residual goes row by row to the file at the third path; the level's u is parked
// in the file at the fourth path while the residual, read back whole into u's place, is
// restricted into the next level's u (cleared afterwards anyway) and written to the stream.
// In the ascent the level's u goes to the third path while the prolongation takes its place,
// and comes back row by row to be added. Same arithmetic as in memory, so the same bytes.

int descend_in_files(const Plan& p, int level, float* row) {
    const int lw = p.lv.width[level], lh = p.lv.height[level];
    const int cw = p.lv.width[level + 1], ch = p.lv.height[level + 1];
    const size_t n = size_t(lw) * size_t(lh), nn = size_t(cw) * size_t(ch);
    float* ul = p.u + p.lv.offset[level];
    float* next = p.u + p.lv.offset[level + 1];
    {
        EnhancerTempFile out(enhancer_tf_open(p.residualPath, "wb"));
        if (!out) {
            std::printf("can not open temporary file iofp21\n");
            return -1;
        }
        const size_t at = size_t(p.lv.offset[level]) * 4;
        if (enhancer_tf_seek(p.stream, int64_t(at)) != 0) {
            std::printf("fseek2 temporary file tempPath1 failed for %zu\n", at);
            return -1;
        }
        for (int y = 0; y < lh; ++y) {
            if (enhancer_tf_read(row, size_t(lw), p.stream) != 4) {
                std::printf("could not read from temporary file tempPath1 2\n");
                return -2;
            }
            residual_row(p, level, y, row, row);
            if (enhancer_tf_write(row, size_t(lw), out.get()) != 4 ||
                (y == lh - 1 && std::fflush(out.get()) != 0)) {
                std::printf("could not write to temporary file iofp21\n");
                return -2;
            }
        }
    }
    {
        EnhancerTempFile park(enhancer_tf_open(p.parkPath, "wb+"));
        if (!park) {
            std::printf("can not open temporary file iofp23\n");
            return -1;
        }
        if (enhancer_tf_write(ul, n, park.get()) != 4 || std::fflush(park.get()) != 0) {
            std::printf("could not write to temporary file iofp23\n");
            return -2;
        }
    }
    {
        EnhancerTempFile in(enhancer_tf_open(p.residualPath, "rb"));
        if (!in) {
            std::printf("can not open temporary file iofp22\n");
            return -1;
        }
        if (enhancer_tf_read(ul, n, in.get()) != 4) {
            std::printf("could not read from temporary file iofp22\n");
            return -2;
        }
    }
    restrict_residual(p, level, ul, next);
    const size_t at = size_t(p.lv.offset[level + 1]) * 4;
    if (enhancer_tf_seek(p.stream, int64_t(at)) != 0) {
        std::printf("fseek1 temporary file tempPath1 2 failed for %zu\n", at);
        return -1;
    }
    if (enhancer_tf_write(next, nn, p.stream) != 4) {
        std::printf("could not write to temporary file tempPath1 %zux%zu\n", size_t(cw),
                    size_t(ch));
        return -2;
    }
    EnhancerTempFile back(enhancer_tf_open(p.parkPath, "rb"));
    if (!back) {
        std::printf("can not open temporary file iofp24\n");
        return -1;
    }
    if (enhancer_tf_read(ul, n, back.get()) != 4) {
        std::printf("could not read from temporary file iofp24\n");
        return -2;
    }
    return 0;
}

int ascend_in_files(const Plan& p, int level, float* row) {
    const int fw = p.lv.width[level], fh = p.lv.height[level];
    float* ul = p.u + p.lv.offset[level];
    EnhancerTempFile copy(enhancer_tf_open(p.residualPath, "wb+"));
    if (!copy) {
        std::printf("can not open temporary file iofp31\n");
        return -1;
    }
    if (enhancer_tf_write(ul, size_t(fw) * size_t(fh), copy.get()) != 4) {
        std::printf("could not write to temporary file iofp31\n");
        return -2;
    }
    prolong_over(p, level);
    if (enhancer_tf_seek(copy.get(), 0) != 0) {
        std::printf("fseek temporary file iofp3 failed for 0\n");
        return -1;
    }
    for (int y = 0; y < fh; ++y) {
        if (enhancer_tf_read(row, size_t(fw), copy.get()) != 4) {
            std::printf("could not read from temporary file iofp3\n");
            return -2;
        }
        float* ur = ul + size_t(y) * size_t(fw);
        for (int x = 0; x < fw; ++x)
            ur[x] += row[x];
    }
    return 0;
}

}  // namespace

int calc_tm2old(int, int, int64_t length, int64_t rhsOffset, int L, const float* settings,
                DimParams dim, OptimParams optim, void* stream, ProgressCallback callback,
                float* data) {
    const bool ownStart = optim.runMode == 1 || optim.runMode == 100;
    const int cycles = ownStart ? 1 : 4;
    _progressInit = 0.4f;
    _progressIncrement = 0.4f / float(10 * cycles);
    if (L < 1) return -2;
    const bool inFile = optim.tempFileMode != 0;
    if (inFile && !stream) return -1;
    const int w = dim.width, h = dim.height;
    EnhancerRelaxLevels lv;
    if (enhancer_relax_levels(w, h, L, &lv) < 0) return -2;
    // The coarser right-hand sides go after f: the caller's block must hold them.
    if (lv.length > length) return -2;

    // In the temporary-file mode the right-hand-side pyramid is the stream (f at float 0) and
    // the solution pyramid the data array; the residual and the parked solutions are in
    // files, so the mode needs one row of work memory where the in-memory form needs the
    // solution pyramid (unless the data array holds it) and a residual level.
    float* f = inFile ? nullptr : (ownStart ? data + rhsOffset / 4 : data);
    WorkBuffer<float> own, r, row;
    float* u = data;
    if (inFile) {
        if (!ownStart) std::memset(data, 0, size_t(lv.length) * 4);
        row = alloc_work<float>(size_t(w));
        if (!row) return kErrNoMemory;
    } else {
        if (!ownStart) {
            own = alloc_work<float>(size_t(lv.length), true);
            if (!own) return kErrNoMemory;
            u = own.get();
        }
        r = alloc_work<float>(size_t(w) * size_t(h));
        if (!r) return kErrNoMemory;
    }

    FILE* io = inFile ? static_cast<FILE*>(stream) : nullptr;
    const Plan p{lv,
                 w,
                 h,
                 inFile ? 1 : optim.nbProc,  // the file form runs on the calling thread
                 saturate_int(setting(settings, de_slot::kPano360)) != 0,
                 !lv.divisible,
                 u,
                 f,
                 r.get(),
                 io,
                 optim.tempPath3,
                 optim.tempPath4};
    const int last = lv.count;
    int rc = 0;
#define LV_RELAX(level, n)                                          \
    do {                                                            \
        if ((rc = relax(p, (level), (n), callback)) < 0) return rc; \
    } while (0)
    for (int c = 0; c < cycles; ++c) {
        if (last == 0) {  // nothing coarser: relax the only level
            LV_RELAX(0, 3);
            _progressInit += 6.0f * _progressIncrement;
            LV_RELAX(0, 2);
            _progressInit += 4.0f * _progressIncrement;
            continue;
        }
        for (int level = 0; level < last; ++level) {
            LV_RELAX(level, 3);
            if (level == 0) _progressInit += 6.0f * _progressIncrement;
            const int64_t o = lv.offset[level], on = lv.offset[level + 1];
            const size_t nn = size_t(lv.width[level + 1]) * size_t(lv.height[level + 1]);
            if (io) {
                if ((rc = descend_in_files(p, level, row.get())) < 0) return rc;
            } else {
                residual(p, level, f + o);
                restrict_residual(p, level, p.r, f + on);
            }
            std::memset(u + on, 0, nn * 4);
        }
        for (int level = last - 1; level >= 0; --level) {
            if (io) {
                if ((rc = ascend_in_files(p, level, row.get())) < 0) return rc;
            } else {
                prolong_and_add(p, level);
            }
            LV_RELAX(level, 2);
            if (level == 0) _progressInit += 4.0f * _progressIncrement;
        }
    }
#undef LV_RELAX
    float* out = inFile ? data : f;
    row_bands_or_caller(enhancer_band_threads(p.threads, int64_t(w) * h), h, [&](const RowBand& b) {
        const size_t first = size_t(b.firstRow) * size_t(w),
                     end = first + size_t(b.rows) * size_t(w);
        for (size_t i = first; i < end; ++i)
            out[i] = float(std::exp(double(u[i])));
        return 1;
    });
    if (io) {
        // exp(u) for the final stage, at the start of the stream (the second temporary path).
        if (enhancer_tf_seek(io, 0) != 0) {
            std::printf("fseek1 temporary file tempPath1 2 failed for 0\n");
            return -1;
        }
        if (enhancer_tf_write(out, size_t(w) * size_t(h), io) != 4 || std::fflush(io) != 0) {
            std::printf("could not write to temporary file tempPath1 2\n");
            return -2;
        }
    }
    return h == 1 ? 1 : h;
}
