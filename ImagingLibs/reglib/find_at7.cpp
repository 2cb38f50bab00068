// Affine fit of one photo's pairs: one three-pair trial per ranked anchor (the widest-spread of
// six random draws), consensus counted within 2 px, and the transforms of the strong anchors as
// the start of a downhill simplex (find_affine) on the sum of absolute transfer errors, whose
// result is refitted by least squares on every pair it carries close enough (the anchors'
// points alone leave pixels of error at the frame corners).
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

namespace {

// Row-major {a, b, c, d, e, f} for x' = a x + b y + c, y' = d x + e y + f; written to T whenever
// no fit is made.
constexpr float kIdentity6[6] = {1, 0, 0, 0, 1, 0};

// One anchor's result: its three-pair transform, the two other ranked positions used, the count of
// pairs carried and the mean of their squared errors.
struct Trial {
    float T[6] = {};
    int32_t pos[2] = {};
    int32_t count = 0;
    float mean = 0.0f;
};

}  // namespace

// Writes six floats to T and returns the anchor count nSel - 1, or kErrNoMemory.
int find_at7(int w, int h, int n, const int32_t* x1, const int32_t* y1, const int32_t* x2,
             const int32_t* y2, const float* dist, float* T, AlignmentContext* ctx) {
    AlignmentContext fresh;
    // Without a caller's context the random draws come from a default one.
    AlignmentContext& cx = ctx ? *ctx : fresh;
    try {
        // E.g. n = 50, maxMatches = 30 gives 30; maxMatches of 0 or less still selects one pair.
        const int nSel = std::max(0, std::min(n, std::max(1, cx.maxMatches)));
        // Fewer than two selected pairs leave no anchor: identity, returning 0.
        if (nSel - 1 <= 0 || w <= 0 || h <= 0) {
            std::copy(kIdentity6, kIdentity6 + 6, T);
            return std::max(nSel - 1, 0);
        }
        // Floats ranked as floats; NaN after every number so that it is never preferred.
        const std::vector<int32_t> ranked = reglib::rank_pairs(
            n, nSel, [&](int32_t i) { return std::isnan(dist[i]) ? INFINITY : dist[i]; });
        // Map a ranked position to the coordinates of its original pair.
        const auto X1 = [&](int s) { return x1[ranked[size_t(s)]]; };
        const auto Y1 = [&](int s) { return y1[ranked[size_t(s)]]; };
        const auto X2 = [&](int s) { return x2[ranked[size_t(s)]]; };
        const auto Y2 = [&](int s) { return y2[ranked[size_t(s)]]; };

        const int nAnchors = nSel - 1;
        std::vector<Trial> trials(static_cast<size_t>(nAnchors));
        int maxCount = 0;
        for (int a = 0; a < nAnchors; ++a) {
            int keep[2] = {0, 0};
            int64_t bestSpread = 0;
            // Six draws of two positions; draws hitting the anchor or each other are skipped, and
            // the pair spread widest from the anchor (Manhattan) is kept. If all six are skipped,
            // keep stays {0, 0}.
            for (int d = 0; d < 6; ++d) {
                int p[2];
                for (int& q : p) {
                    // E.g. a draw of 0.5 with nSel 30 gives position 15; the clamp holds the
                    // result below nSel.
                    q = reglib::clamp_trunc(cx.draw() * float(nSel));
                    if (q >= nSel) q = nSel - 1;
                }
                if (p[0] == a || p[1] == a || p[1] == p[0]) continue;
                // Sums in 64 bits so that differences of 32-bit coordinates cannot overflow.
                const int64_t spread =
                    std::llabs(int64_t{X1(p[0])} - X1(a)) + std::llabs(int64_t{X1(p[1])} - X1(a)) +
                    std::llabs(int64_t{Y1(p[0])} - Y1(a)) + std::llabs(int64_t{Y1(p[1])} - Y1(a));
                if (spread > bestSpread) {
                    bestSpread = spread;
                    keep[0] = p[0];
                    keep[1] = p[1];
                }
            }
            const int s[3] = {a, keep[0], keep[1]};
            float src[3][2], dst[3][2];
            for (int i = 0; i < 3; ++i) {
                src[i][0] = float(X1(s[i]));
                src[i][1] = float(Y1(s[i]));
                dst[i][0] = float(X2(s[i]));
                dst[i][1] = float(Y2(s[i]));
            }
            float M[6];
            // An anchor whose solve fails or gives a non-finite value keeps a default Trial with
            // count 0, so it is never strong.
            if (!(calc_transform3(M, src[0], dst[0], src[1], dst[1], src[2], dst[2]) > 0)) continue;
            if (!reglib::all_finite(M, 6)) continue;
            // Counts from 2, adding every other pair whose squared error is below 4 (within 2 px);
            // three such pairs give 5.
            int count = 2;
            float sum = 0.0f;
            for (int q = 0; q < nSel; ++q) {
                if (q == a || q == keep[0] || q == keep[1]) continue;
                const float fx = float(X1(q)), fy = float(Y1(q));
                const float ex = float(X2(q)) - (M[0] * fx + M[1] * fy + M[2]);
                const float ey = float(Y2(q)) - (M[3] * fx + M[4] * fy + M[5]);
                const float e = ex * ex + ey * ey;
                if (e < 4.0f) {
                    ++count;
                    sum += e;
                }
            }
            Trial& t = trials[size_t(a)];
            std::copy(M, M + 6, t.T);
            t.pos[0] = keep[0];
            t.pos[1] = keep[1];
            t.count = count;
            // The mean divides by count, including the starting 2.
            t.mean = sum / float(count);
            maxCount = std::max(maxCount, count);
        }

        float fit[6];
        std::copy(kIdentity6, kIdentity6 + 6, fit);
        // Without a trial carrying at least 5, T stays the identity.
        if (maxCount >= 5) {
            // Strong means at least 80 % of the best, truncated: maxCount 7 gives 5.
            const int thr = static_cast<int>(maxCount * 0.8);
            // Seven vertices of six parameters, the simplex for n = 6; vertices without a strong
            // anchor stay all zero.
            std::vector<float> start(7 * 6, 0.0f);
            int vertices = 0;
            std::vector<int32_t> px1, py1, px2, py2;
            std::vector<char> inSet(size_t(nSel), 0);
            float smallestMean = 999999.0f;
            for (int a = 0; a < nAnchors; ++a) {
                const Trial& t = trials[size_t(a)];
                if (t.count < thr) continue;
                if (vertices < 7) std::copy(t.T, t.T + 6, start.begin() + 6 * vertices++);
                // The point set holds each strong anchor's three positions once.
                for (int s : {a, int(t.pos[0]), int(t.pos[1])}) {
                    if (inSet[size_t(s)]) continue;
                    inSet[size_t(s)] = 1;
                    px1.push_back(X1(s));
                    py1.push_back(Y1(s));
                    px2.push_back(X2(s));
                    py2.push_back(Y2(s));
                }
                // Strict < keeps the earliest anchor when means tie.
                if (t.mean < smallestMean) {
                    smallestMean = t.mean;
                    std::copy(t.T, t.T + 6, fit);
                }
            }
            // A shift over 20 % of the frame, e.g. fit[2] = 250 with w = 1000, rejects the fit and
            // returns the identity.
            if (std::fabs(fit[2]) / w <= 0.2f && std::fabs(fit[5]) / h <= 0.2f) {
                float result[6];
                const int r = find_affine(6, static_cast<int>(px1.size()), px1.data(), py1.data(),
                                          px2.data(), py2.data(), start.data(), result);
                // Other non-positive results keep the anchor's transform as the fit.
                if (r == kErrNoMemory) return kErrNoMemory;
                if (r > 0) std::copy(result, result + 6, fit);
                // The refit runs over all n original pairs, not only the point set.
                reglib::refit_affine_on_close_pairs(n, x1, y1, x2, y2, fit);
            } else {
                std::copy(kIdentity6, kIdentity6 + 6, fit);
            }
        }
        std::copy(fit, fit + 6, T);
        return nSel - 1;
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}
