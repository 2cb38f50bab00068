// Perspective fit of one photo's pairs. A randomised consensus search runs around each of the
// best-ranked pairs (the anchors): it draws three more ranked pairs, solves the transform
// through the four (or, in the second pass, an affine one through three, with draws biased
// toward the best ranks), rejects implausible camera motions and counts the pairs carried to
// within 2 px. The pairs of the strong anchors are then fitted by least squares (lmmin), pairs
// are removed one at a time while that lowers the residual enough, and the result is judged.
// A fit that passes is refitted on every pair it carries close enough, with a narrowing radius:
// the anchors' pairs alone leave pixels of error at the frame corners.
// Every plausibility and judgement test is written as a pass condition, so a transform with a
// non-finite value (degenerate draws) fails it instead of slipping through.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

using reglib::all_finite;
using reglib::clamp_trunc;

namespace {

constexpr float kIdentity[8] = {1, 0, 0, 0, 1, 0, 0, 0};

struct Anchor {
    float T[8] = {};
    int32_t pos[3] = {};
    float mean = 0.0f;
};

// The lists the fit works on after pruning.
struct Pairs {
    const int32_t *x1, *y1, *x2, *y2;
    const float* dist;
    int n;
};

// One point of the refinement: its ranked position and coordinates.
struct FitPoint {
    int32_t pos, xr, yr, xc, yc;
};

float sq_err_trunc(const double* par, const FitPoint& f) {
    double px, py;
    reglib::map_point_d(par, f.xr, f.yr, &px, &py);
    const double dx = double(f.xc) - clamp_trunc(px), dy = double(f.yc) - clamp_trunc(py);
    return static_cast<float>(dx * dx) + static_cast<float>(dy * dy);
}

bool plausible(const float* T, int w, int h, const float* initialT, float angleTolerance,
               bool* beyondTolerance) {
    if (!all_finite(T, 8)) return false;
    const bool ranges = std::fabs(T[2]) / w <= 0.2f && std::fabs(T[5]) / h <= 0.2f &&
                        std::fabs(T[0]) >= 0.7f && std::fabs(T[0]) <= 1.3f &&
                        std::fabs(T[1]) < 0.3f && std::fabs(T[3]) < 0.3f &&
                        std::fabs(T[4]) >= 0.7f && std::fabs(T[4]) <= 1.3f;
    if (!ranges) return false;
    float ang[4];
    reglib::mapped_frame_angles(T, w, h, ang);
    bool beyond = false;
    for (float a : ang) {
        const float dev = std::fabs(a - 90.0f);
        if (!(dev <= 2.5f)) return false;
        beyond = beyond || dev > angleTolerance;
    }
    if (initialT && !(perspectTransformTooDifferentAmount(w, h, initialT, T, 200.0f, 1.0f) == 0.0f))
        return false;
    *beyondTolerance = beyond;
    return true;
}

void run_lmmin(double* par, const std::vector<FitPoint>& pts, const float* initialT, int w, int h,
               float angleTolerance, std::vector<int32_t>& buf) {
    const size_t p = pts.size();
    buf.resize(4 * p);
    int32_t *xr = buf.data(), *yr = xr + p, *xc = yr + p, *yc = xc + p;
    for (size_t k = 0; k < p; ++k) {
        xr[k] = pts[k].xr;
        yr[k] = pts[k].yr;
        xc[k] = pts[k].xc;
        yc[k] = pts[k].yc;
    }
    TransformFitData data{xr, yr, xc, yc, initialT, w, h, angleTolerance};
    lm_control_struct control = lm_control_double;
    control.ftol = 0.000001;
    control.maxcall = 99999;
    control.printflags = 0;
    lm_status_struct status;
    lmmin(8, par, static_cast<int>(2 * p), &data, evaluate_transform, &control, &status,
          lm_printout_std);
}

// The fit above rests on the few pairs of the strong anchors, scored with truncated
// predictions. Refit it on every pair that it carries close to its current point (exact
// predictions), with the radius narrowing, so that the hundreds of good pairs, not a handful,
// fix the frame corners. A refit with too few pairs, or one that is not finite, is not taken.
void polish(double* par, const Pairs& pr, const float* initialT, int w, int h, float angleTolerance,
            std::vector<int32_t>& buf) {
    constexpr double kRadii[] = {3.0, 2.0, 1.5, 1.0};
    constexpr size_t kLeastPairs = 8;
    std::vector<FitPoint> pts;
    for (double radius : kRadii) {
        pts.clear();
        for (int i = 0; i < pr.n; ++i) {
            double px, py;
            reglib::map_point_d(par, pr.x1[i], pr.y1[i], &px, &py);
            const double dx = pr.x2[i] - px, dy = pr.y2[i] - py;
            if (dx * dx + dy * dy < radius * radius)
                pts.push_back(FitPoint{i, pr.x1[i], pr.y1[i], pr.x2[i], pr.y2[i]});
        }
        if (pts.size() < kLeastPairs) return;
        double trial[8];
        std::copy(par, par + 8, trial);
        run_lmmin(trial, pts, initialT, w, h, angleTolerance, buf);
        for (double v : trial)
            if (!std::isfinite(v)) return;
        std::copy(trial, trial + 8, par);
    }
}

float give_up(float* T, int32_t* doubtful, bool doubt) {
    std::copy(kIdentity, kIdentity + 8, T);
    if (doubt) *doubtful = 1;
    return -1.0f;
}

}  // namespace

float find_at9(int w, int h, int n, const int32_t* x1, const int32_t* y1, const int32_t* x2,
               float meanLuma, const int32_t* y2, const float* dist, float* T, int /*reserved*/,
               const PhotoFitRecord* records, int position, int photoCount, int finalPass,
               const float* initialT, int32_t* doubtful, AlignmentContext* ctx) {
    *doubtful = 0;
    // T is the identity from the start, so that no return reads what the caller left there.
    std::copy(kIdentity, kIdentity + 8, T);
    if (n <= 0 || w <= 0 || h <= 0) return -1.0f;
    AlignmentContext fresh;
    AlignmentContext& cx = ctx ? *ctx : fresh;

    try {
        // Angle tolerance from the photos already aligned without doubt.
        float angleTol = 2.5f;
        const int k = std::min(initialT ? photoCount : position, photoCount);
        if (k >= 2 && records) {
            float maxDev = 0.0f;
            for (int i = 1; i < k; ++i) {
                if (records[i].kept) continue;
                double td[8];
                for (int q = 0; q < 8; ++q)
                    td[q] = records[i].transform[q];
                float d[4], a[4], ang[4];
                getPerspectTransformDiff(w, h, nullptr, td, &d[0], &d[1], &d[2], &d[3], &a[0],
                                         &a[1], &a[2], &a[3], &ang[0], &ang[1], &ang[2], &ang[3]);
                for (float g : ang)
                    maxDev = std::max(maxDev, std::fabs(g - 90.0f));  // NaN is passed over
            }
            if (maxDev > 0.0f) angleTol = std::min(2.5f, maxDev + (initialT ? 0.3f : 0.5f));
        }

        // Pruning by the initial transform.
        Pairs pr{x1, y1, x2, y2, dist, n};
        std::vector<int32_t> px1, py1, px2, py2;
        std::vector<float> pdist;
        if (initialT) {
            if (n < 8) return give_up(T, doubtful, false);
            std::vector<ErrorRec> errs(static_cast<size_t>(n));
            float minErr = INFINITY;
            for (int i = 0; i < n; ++i) {
                float qx, qy;
                reglib::map_point_f(initialT, float(x1[i]), float(y1[i]), &qx, &qy);
                const float dx = float(x2[i]) - qx, dy = float(y2[i]) - qy;
                const float e = dx * dx + dy * dy;
                errs[size_t(i)] = ErrorRec{i, e};
                if (e < minErr) minErr = e;
            }
            std::vector<char> removed(static_cast<size_t>(n), 0);
            if (n > 8) {
                std::stable_sort(errs.begin(), errs.end(),
                                 [](const ErrorRec& a, const ErrorRec& b) {
                                     return compareErrorRec(&a, &b) < 0;
                                 });
                int remaining = n;
                for (const ErrorRec& e : errs) {
                    if (!(e.error > 10.0f * minErr) || remaining <= 8) break;
                    removed[size_t(e.index)] = 1;
                    --remaining;
                }
            }
            for (int i = 0; i < n; ++i) {
                if (removed[size_t(i)]) continue;
                px1.push_back(x1[i]);
                py1.push_back(y1[i]);
                px2.push_back(x2[i]);
                py2.push_back(y2[i]);
                pdist.push_back(dist[i]);
            }
            pr = Pairs{px1.data(), py1.data(),   px2.data(),
                       py2.data(), pdist.data(), static_cast<int>(px1.size())};
        }

        // Ranking by the integer part of the distance.
        const int nSel = std::min(pr.n, std::max(1, cx.maxMatches));
        const std::vector<int32_t> ranked =
            reglib::rank_pairs(pr.n, nSel, [&](int32_t i) { return clamp_trunc(pr.dist[i]); });
        std::vector<float> rx1(static_cast<size_t>(nSel)), ry1(static_cast<size_t>(nSel));
        std::vector<int32_t> rx2(static_cast<size_t>(nSel)), ry2(static_cast<size_t>(nSel)),
            ix1(static_cast<size_t>(nSel)), iy1(static_cast<size_t>(nSel));
        for (int s = 0; s < nSel; ++s) {
            const int32_t i = ranked[size_t(s)];
            ix1[size_t(s)] = pr.x1[i];
            iy1[size_t(s)] = pr.y1[i];
            rx1[size_t(s)] = float(pr.x1[i]);
            ry1[size_t(s)] = float(pr.y1[i]);
            rx2[size_t(s)] = pr.x2[i];
            ry2[size_t(s)] = pr.y2[i];
        }

        // Consensus search.
        std::vector<Anchor> anchors(size_t(std::max(nSel - 1, 0)));
        std::vector<int32_t> keptCount(size_t(nSel), 0);
        int globalBest = 0, bestAnchor = -1;
        const int nAnchors = nSel - 1;
        for (int pass = 0; pass < 2; ++pass) {
            const int trials = pass == 0 ? 5 : 100;
            for (int a = 0; a < nAnchors; ++a) {
                int anchorBest = 0;
                for (int trial = 0; trial < trials; ++trial) {
                    for (int attempt = 0; attempt < 50; ++attempt) {
                        int p[3];
                        for (int& q : p) {
                            float r = cx.draw();
                            if (pass == 1) r = r * r;
                            q = clamp_trunc(r * float(nSel));
                            if (q >= nSel) q = nSel - 1;
                        }
                        if (p[0] == a || p[1] == a || p[1] == p[0] || p[2] == a || p[2] == p[0] ||
                            p[2] == p[1])
                            continue;
                        const int64_t xA = ix1[size_t(a)], yA = iy1[size_t(a)];
                        const int64_t xB = ix1[size_t(p[0])], yB = iy1[size_t(p[0])];
                        const int64_t xC = ix1[size_t(p[1])], yC = iy1[size_t(p[1])];
                        const int64_t xD = ix1[size_t(p[2])], yD = iy1[size_t(p[2])];
                        const int64_t spread = std::llabs(xB - xA) + std::llabs(xC - xA) +
                                               std::llabs(yB - yA) + std::llabs(yC - yA) +
                                               std::llabs(xD - xA) + std::llabs(xD - xB) +
                                               std::llabs(yD - yA) + std::llabs(yD - yB);
                        if (spread == 0) continue;
                        float M[8];
                        const int sa = a, sb = p[0], sc = p[1], sd = p[2];
                        const float s1[2] = {rx1[size_t(sa)], ry1[size_t(sa)]};
                        const float d1[2] = {float(rx2[size_t(sa)]), float(ry2[size_t(sa)])};
                        const float s2[2] = {rx1[size_t(sb)], ry1[size_t(sb)]};
                        const float d2[2] = {float(rx2[size_t(sb)]), float(ry2[size_t(sb)])};
                        const float s3[2] = {rx1[size_t(sc)], ry1[size_t(sc)]};
                        const float d3[2] = {float(rx2[size_t(sc)]), float(ry2[size_t(sc)])};
                        if (pass == 0) {
                            const float s4[2] = {rx1[size_t(sd)], ry1[size_t(sd)]};
                            const float d4[2] = {float(rx2[size_t(sd)]), float(ry2[size_t(sd)])};
                            calc_transform4(M, s1, d1, s2, d2, s3, d3, s4, d4);
                        } else {
                            if (!(calc_transform3(M, s1, d1, s2, d2, s3, d3) > 0)) continue;
                            M[6] = M[7] = 0.0f;
                        }
                        bool beyond = false;
                        if (!plausible(M, w, h, initialT, angleTol, &beyond)) continue;

                        int count = 2;
                        float sum = 0.0f;
                        for (int s = 0; s < nSel; ++s) {
                            if (s == a || s == p[0] || s == p[1]) continue;
                            float qx, qy;
                            reglib::map_point_f(M, rx1[size_t(s)], ry1[size_t(s)], &qx, &qy);
                            const double dx = double(rx2[size_t(s)]) - clamp_trunc(qx);
                            const double dy = double(ry2[size_t(s)]) - clamp_trunc(qy);
                            const float e = float(dx * dx + dy * dy);
                            if (e < 4.0f) {
                                ++count;
                                sum += e;
                            }
                        }
                        if (count > anchorBest) {
                            Anchor& an = anchors[size_t(a)];
                            std::copy(M, M + 8, an.T);
                            an.pos[0] = p[0];
                            an.pos[1] = p[1];
                            an.pos[2] = pass == 1 ? a : p[2];
                            an.mean = sum / float(count);
                            keptCount[size_t(a)] = count;
                            anchorBest = count;
                            if (count > globalBest && !beyond) {
                                globalBest = count;
                                bestAnchor = a;
                            }
                        }
                        break;
                    }
                }
            }
            const int thr = static_cast<int>(globalBest * 80 * 0.01);
            int good = 0;
            for (int a = 0; a < nAnchors; ++a)
                good += keptCount[size_t(a)] >= thr;
            if (globalBest >= 5 && (good > 2 || meanLuma < 40.0f)) break;
        }

        if (globalBest <= 4 && !initialT && finalPass == 0) return give_up(T, doubtful, true);

        // Point set: the pairs of the strong anchors.
        const int thr = static_cast<int>(globalBest * 80 * 0.01);
        std::vector<int32_t> pointPos;
        std::vector<char> inSet(size_t(nSel), 0);
        const auto add = [&](int32_t s) {
            if (!inSet[size_t(s)]) {
                inSet[size_t(s)] = 1;
                pointPos.push_back(s);
            }
        };
        float smallestMean = 999999.0f;
        for (int a = 0; a < nAnchors; ++a) {
            if (keptCount[size_t(a)] < thr) continue;
            const Anchor& an = anchors[size_t(a)];
            add(a);
            for (int32_t s : an.pos)
                add(s);
            if (an.mean < smallestMean) {
                smallestMean = an.mean;
                std::copy(an.T, an.T + 8, T);
            }
        }
        if (!(std::fabs(T[2]) / w <= 0.3f && std::fabs(T[5]) / h <= 0.3f))
            return give_up(T, doubtful, true);

        // Replacement sets.
        if (initialT) {
            pointPos.clear();
            for (int s = 0; s < nSel - 1; ++s) {
                pointPos.push_back(s);
                keptCount[size_t(s)] = 5;
            }
        } else if (finalPass == 1 && globalBest < 5) {
            const int iterMax = nSel - 1;
            std::fprintf(stderr,
                         "potentialTransNum: %d  - match:  %d  - iterMax: %d (numMatches: %d)   -  "
                         "min(10, iterMax)\n",
                         0, globalBest, iterMax, iterMax / 4);
            const int kk = iterMax < 40 ? std::min(10, iterMax) : iterMax / 4;
            pointPos.clear();
            for (int s = 0; s < kk; ++s) {
                pointPos.push_back(s);
                keptCount[size_t(s)] = 5;
            }
        }
        // A set without points (a final-pass fit of a single pair) has nothing to fit.
        if (pointPos.empty()) return give_up(T, doubtful, true);

        // Refinement.
        const int p = static_cast<int>(pointPos.size());
        std::vector<FitPoint> work;
        work.reserve(pointPos.size());
        for (int32_t s : pointPos)
            work.push_back(
                FitPoint{s, ix1[size_t(s)], iy1[size_t(s)], rx2[size_t(s)], ry2[size_t(s)]});
        const auto start_params = [&](double* par, bool first) {
            const float* src = kIdentity;
            if (first) {
                if (initialT)
                    src = initialT;
                else if (bestAnchor >= 0)
                    src = anchors[size_t(bestAnchor)].T;
            } else if (bestAnchor >= 0) {
                src = initialT ? initialT : anchors[size_t(bestAnchor)].T;
            }
            for (int q = 0; q < 8; ++q)
                par[q] = src[q];
        };
        double par[8];
        std::vector<int32_t> buf;
        start_params(par, true);
        run_lmmin(par, work, initialT, w, h, angleTol, buf);

        // Removal loop.
        std::vector<FitPoint> backupWork;
        double backupPar[8];
        const bool restricted = !initialT && finalPass != 1;
        float D = 0.0f, prev = 0.0f;
        bool below200 = false;
        for (;;) {
            int removals = 0;
            bool first = true;
            int limit = nSel;
            int lastPos = -1;
            FitPoint lastRemoved{};
            for (;;) {
                D = 0.0f;
                for (const FitPoint& f : work)
                    D += sq_err_trunc(par, f);
                std::fprintf(stderr, "Diff=%f\n", D);
                below200 = D < 200.0f;
                if (below200) break;
                if (first) {
                    first = false;
                    prev = D;
                    backupWork = work;
                    std::copy(par, par + 8, backupPar);
                } else {
                    float thrD = 0.1f * D;
                    int64_t bx0 = INT64_MAX, by0 = INT64_MAX, bx1 = INT64_MIN, by1 = INT64_MIN;
                    for (const FitPoint& f : work) {
                        bx0 = std::min<int64_t>(bx0, f.xr);
                        by0 = std::min<int64_t>(by0, f.yr);
                        bx1 = std::max<int64_t>(bx1, f.xr);
                        by1 = std::max<int64_t>(by1, f.yr);
                    }
                    const bool outside = lastRemoved.xr < bx0 || lastRemoved.xr > bx1 ||
                                         lastRemoved.yr < by0 || lastRemoved.yr > by1;
                    if (outside) {
                        int64_t nearest = INT64_MAX;
                        for (const FitPoint& f : work) {
                            const int64_t dx = int64_t{f.xr} - lastRemoved.xr;
                            const int64_t dy = int64_t{f.yr} - lastRemoved.yr;
                            nearest = std::min(nearest, dx * dx + dy * dy);
                        }
                        if (double(nearest) > 0.04 * w * h &&
                            keptCount[size_t(lastPos)] >= globalBest * 0.5)
                            thrD = 0.6f * D;
                    }
                    if (prev - D >= thrD) {
                        keptCount[size_t(lastPos)] = -1;
                        ++removals;
                        prev = D;
                        backupWork = work;
                        std::copy(par, par + 8, backupPar);
                    } else {
                        work = backupWork;
                        std::copy(backupPar, backupPar + 8, par);
                    }
                }
                if (work.size() < 4) break;
                int cand = -1;
                for (int32_t s : pointPos) {
                    const int32_t kc = keptCount[size_t(s)];
                    if (s >= limit || s <= cand || kc == -1) continue;
                    if (restricted && !(kc < globalBest && kc <= 19)) continue;
                    cand = s;
                }
                if (cand < 0) break;
                limit = cand;
                const FitPoint c{cand, ix1[size_t(cand)], iy1[size_t(cand)], rx2[size_t(cand)],
                                 ry2[size_t(cand)]};
                const auto it = std::find_if(work.begin(), work.end(), [&](const FitPoint& f) {
                    return f.xr == c.xr && f.yr == c.yr && f.xc == c.xc && f.yc == c.yc;
                });
                // The candidate always stands in the work set; should it not, end the sweep
                // rather than remove another pair.
                if (it == work.end()) break;
                work.erase(it);
                lastPos = cand;
                lastRemoved = c;
                start_params(par, false);
                run_lmmin(par, work, initialT, w, h, angleTol, buf);
            }
            if (removals == 0) break;
        }
        if (!below200) D = prev;

        // Judgement.
        const int m = static_cast<int>(2 * work.size());
        const int half = m / 2;
        bool failed = !(D <= 100000.0f && D / half <= 2000.0f);
        if (!failed) {
            if (D < 5.0f && p <= 4) D = std::max(D, globalBest == 0 ? 20.0f : 50.0f / globalBest);
            const float mean = D / half;
            if (p < 5 || mean > 200.0f ||
                (finalPass == 1 && m <= 11 && double(m) / (2.0 * p) < 0.3))
                *doubtful = 1;
            if (globalBest <= 9) {
                float d[4], a[4];
                getPerspectTransformDiff(w, h, nullptr, par, &d[0], &d[1], &d[2], &d[3], &a[0],
                                         &a[1], &a[2], &a[3], nullptr, nullptr, nullptr, nullptr);
                const float soft = m <= 10 ? 1.5f : 2.0f;
                for (float g : a) {
                    if (!(g <= 2.5f))
                        failed = true;
                    else if (g > soft)
                        *doubtful = 1;
                }
            }
            if (!failed) polish(par, pr, initialT, w, h, angleTol, buf);
            float out[8];
            for (int q = 0; q < 8; ++q)
                out[q] = static_cast<float>(par[q]);
            if (!failed && all_finite(out, 8) && std::isfinite(mean)) {
                std::copy(out, out + 8, T);
                return mean;
            }
        }
        return give_up(T, doubtful, true);
    } catch (const std::bad_alloc&) {
        std::copy(kIdentity, kIdentity + 8, T);
        return -4.0f;
    }
}
