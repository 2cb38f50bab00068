// Downhill simplex (Nelder-Mead with reflection 1, expansion 2, contraction and shrink 1/2) on
// the sum of absolute transfer errors of a point set, for the affine (6 parameters) and the
// perspective (8) model, and the two cost functions. Costs are integers: the float sum
// truncated, a non-finite sum counting as INT_MAX so that such a vertex is always the worst.
// Ties between equal costs go to the lowest vertex index for best, worst and second worst.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

// Maps each first point through the eight parameters at params + offset with map_point_f and sums
// |dx| + |dy| against its second point; the first argument is not read.
int calc_diff8trans(int /*reserved*/, int p, const float* params, int offset, const int32_t* x1,
                    const int32_t* y1, const int32_t* x2, const int32_t* y2) {
    // With no pairs the cost is 0 and none of the four arrays is read.
    if (p <= 0) return 0;
    const float* T = params + offset;
    float sum = 0.0f;
    for (int k = 0; k < p; ++k) {
        float px, py;
        reglib::map_point_f(T, float(x1[k]), float(y1[k]), &px, &py);
        sum += std::fabs(float(x2[k]) - px) + std::fabs(float(y2[k]) - py);
    }
    return reglib::clamp_trunc(sum);
}

// Same cost for the affine model, mapped inline as x' = T0 x + T1 y + T2, y' = T3 x + T4 y + T5;
// e.g. identity T with (3,4) against (5,4) adds 2 + 0 = 2.
int calc_diff4trans(int /*reserved*/, int p, const float* params, int offset, const int32_t* x1,
                    const int32_t* y1, const int32_t* x2, const int32_t* y2) {
    if (p <= 0) return 0;
    const float* T = params + offset;
    float sum = 0.0f;
    for (int k = 0; k < p; ++k) {
        const float fx = float(x1[k]), fy = float(y1[k]);
        sum += std::fabs(float(x2[k]) - (T[0] * fx + T[1] * fy + T[2])) +
               std::fabs(float(y2[k]) - (T[3] * fx + T[4] * fy + T[5]));
    }
    return reglib::clamp_trunc(sum);
}

namespace {

using CostFn = int (*)(int, int, const float*, int, const int32_t*, const int32_t*, const int32_t*,
                       const int32_t*);

// start holds n + 1 vertices of n floats each, row after row; result receives the n floats of the
// vertex found best at the top of the last iteration run. Returns 1, or kErrNoMemory when
// allocation fails.
int simplex(int n, int p, const int32_t* x1, const int32_t* y1, const int32_t* x2,
            const int32_t* y2, const float* start, float* result, CostFn costFn, double tolerance,
            long maxIterations) {
    try {
        const size_t N = size_t(n);
        std::vector<float> v(start, start + (N + 1) * N);  // n + 1 vertices
        std::vector<int> cost(N + 1);
        std::vector<float> c(N), r(N), e(N), u(N);
        const auto cost_of = [&](const float* q) { return costFn(0, p, q, 0, x1, y1, x2, y2); };
        for (size_t i = 0; i <= N; ++i)
            cost[i] = cost_of(&v[i * N]);
        size_t bestAtStart = 0;
        for (long it = 0; it < maxIterations; ++it) {
            size_t best = 0, worst = 0;
            for (size_t i = 1; i <= N; ++i) {
                if (cost[i] < cost[best]) best = i;
                if (cost[i] > cost[worst]) worst = i;
            }
            // Second worst starts at the lowest index that is not the worst, then takes any
            // strictly higher cost.
            size_t second = worst == 0 ? 1 : 0;
            for (size_t i = 0; i <= N; ++i)
                if (i != worst && cost[i] > cost[second]) second = i;
            bestAtStart = best;
            const double cb = cost[best], cw = cost[worst];
            const double denom = cw + cb;
            // Relative spread test: best 1000 and worst 1001 give 1/2001, about 0.0005, which ends
            // the affine search (0.001) but not the perspective one (0.0001); two zero costs end
            // it too.
            if (denom == 0.0 || std::fabs(cw - cb) / denom < tolerance) break;
            // A best cost of zero still gets this iteration's move, then the loop ends.
            const bool last = cost[best] == 0;
            float* W = &v[worst * N];
            // Centroid of the n vertices other than the worst, hence the division by n; r reflects
            // the worst through it.
            for (size_t j = 0; j < N; ++j) {
                float s = 0.0f;
                for (size_t i = 0; i <= N; ++i)
                    if (i != worst) s += v[i * N + j];
                c[j] = s / float(n);
                r[j] = 2.0f * c[j] - W[j];
            }
            const int g = cost_of(r.data());
            // A reflection at least as good as the best is pushed twice as far (e = 2r - c, in
            // double); e replaces the worst only if strictly better than the best, else r does.
            if (g <= cost[best]) {
                for (size_t j = 0; j < N; ++j)
                    e[j] = static_cast<float>(2.0 * double(r[j]) - double(c[j]));
                const int f = cost_of(e.data());
                if (f < cost[best]) {
                    std::copy(e.begin(), e.end(), W);
                    cost[worst] = f;
                } else {
                    std::copy(r.begin(), r.end(), W);
                    cost[worst] = g;
                }
            } else if (g < cost[second]) {
                std::copy(r.begin(), r.end(), W);
                cost[worst] = g;
            } else {
                // The reflection replaces the worst only when it improves it, and the contraction
                // then takes the midpoint of that vertex and the centroid.
                if (g < cost[worst]) {
                    std::copy(r.begin(), r.end(), W);
                    cost[worst] = g;
                }
                for (size_t j = 0; j < N; ++j)
                    u[j] = (W[j] + c[j]) * 0.5f;
                const int cu = cost_of(u.data());
                if (cu < cost[worst]) {
                    std::copy(u.begin(), u.end(), W);
                    cost[worst] = cu;
                } else {
                    // Contraction failed: every vertex but the best moves halfway toward it and is
                    // costed again.
                    const float* B = &v[best * N];
                    for (size_t i = 0; i <= N; ++i) {
                        if (i == best) continue;
                        for (size_t j = 0; j < N; ++j)
                            v[i * N + j] = (v[i * N + j] + B[j]) * 0.5f;
                        cost[i] = cost_of(&v[i * N]);
                    }
                }
            }
            if (last) break;
        }
        std::copy(v.begin() + long(bestAtStart * N), v.begin() + long((bestAtStart + 1) * N),
                  result);
        return 1;
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

}  // namespace

int find_affine(int n, int p, const int32_t* x1, const int32_t* y1, const int32_t* x2,
                const int32_t* y2, const float* start, float* result) {
    // The affine cost reads only the first six floats of each vertex.
    if (n < 6 || p < 0) return -1;
    return simplex(n, p, x1, y1, x2, y2, start, result, calc_diff4trans, 0.001, 15);
}

int find_transform(int n, int p, const int32_t* x1, const int32_t* y1, const int32_t* x2,
                   const int32_t* y2, const float* start, float* result) {
    if (n < 8 || p < 0) return -1;
    return simplex(n, p, x1, y1, x2, y2, start, result, calc_diff8trans, 0.0001, 150000);
}
