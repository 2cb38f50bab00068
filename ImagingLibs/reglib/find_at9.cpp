// Perspective fit of one photo's pairs. A randomised consensus search runs around each of the
// best-ranked pairs (the anchors): it draws three more ranked pairs, solves the transform
// through the four (or, in the second pass, an affine one through three, with draws biased
// toward the best ranks), rejects implausible camera motions and counts the pairs carried to
// within 2 px. The pairs of the strong anchors are then fitted by least squares (lmmin), pairs
// are removed one at a time while that lowers the residual enough, and the result is judged.
// A fit that passes is refitted on every pair it carries close enough, with a narrowing radius:
// the anchors' pairs alone leave pixels of error at the frame corners; the refit keeps the
// perspective terms only when those pairs call for them.
// Every plausibility and judgement test is written as a pass condition, so a transform with a
// non-finite value (degenerate draws) fails it instead of slipping through.
#include <algorithm>
#include <array>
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
// The refit bends the frame no further than the plausibility tests allow (2.5 degrees), not
// to the tolerance narrowed to the photos already aligned: that tolerance steers the search
// among a few points, and a fit that the outliers of those points pushed against it would
// stay pinned there, where the penalty's jump stops lmmin.
// Last, the perspective terms must earn their place: fitted to pairs whose positions are
// whole pixels, terms that the pairs do not call for carry their rounding noise into the
// frame corners. Unless they lower the residual of the close pairs far more than noise would
// (F statistic of the two extra parameters at least kPerspectiveEvidence), the affine
// least-squares fit of the same pairs is taken, and refitted on its own close pairs.
void polish(double* par, const Pairs& pr, const float* initialT, int w, int h,
            std::vector<int32_t>& buf) {
    constexpr double kRadii[] = {3.0, 2.0, 1.5, 1.0};
    constexpr size_t kLeastPairs = 8;
    constexpr float kPlausibleAngle = 2.5f;
    constexpr double kPerspectiveEvidence = 20.0;
    std::vector<FitPoint> pts, fitted;
    for (double radius : kRadii) {
        pts.clear();
        for (int i = 0; i < pr.n; ++i) {
            double px, py;
            reglib::map_point_d(par, pr.x1[i], pr.y1[i], &px, &py);
            const double dx = pr.x2[i] - px, dy = pr.y2[i] - py;
            if (dx * dx + dy * dy < radius * radius)
                pts.push_back(FitPoint{i, pr.x1[i], pr.y1[i], pr.x2[i], pr.y2[i]});
        }
        if (pts.size() < kLeastPairs) break;
        double trial[8];
        std::copy(par, par + 8, trial);
        run_lmmin(trial, pts, initialT, w, h, kPlausibleAngle, buf);
        if (!std::all_of(trial, trial + 8, [](double v) { return std::isfinite(v); })) break;
        std::copy(trial, trial + 8, par);
        std::swap(fitted, pts);
    }
    if (fitted.empty()) return;

    std::vector<int32_t> which;
    for (const FitPoint& f : fitted)
        which.push_back(f.pos);
    double aff[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (!reglib::affine_least_squares(pr.x1, pr.y1, pr.x2, pr.y2, which, aff)) return;
    float affF[8];
    for (int q = 0; q < 8; ++q)
        affF[q] = static_cast<float>(aff[q]);
    bool beyond = false;
    if (!plausible(affF, w, h, nullptr, kPlausibleAngle, &beyond)) return;
    double rssPerspective = 0, rssAffine = 0;
    for (const FitPoint& f : fitted) {
        double px, py;
        reglib::map_point_d(par, f.xr, f.yr, &px, &py);
        rssPerspective += (f.xc - px) * (f.xc - px) + (f.yc - py) * (f.yc - py);
        reglib::map_point_d(aff, f.xr, f.yr, &px, &py);
        rssAffine += (f.xc - px) * (f.xc - px) + (f.yc - py) * (f.yc - py);
    }
    const double dof = 2.0 * double(fitted.size()) - 8.0;
    const double F = ((rssAffine - rssPerspective) / 2.0) / (rssPerspective / dof);
    if (F < kPerspectiveEvidence) {
        // The affine fit of the pairs close to the perspective one is refitted on the pairs
        // close to itself, so that the pairs it ends on are the ones it carries.
        float affine[6];
        for (int q = 0; q < 6; ++q)
            affine[q] = static_cast<float>(aff[q]);
        reglib::refit_affine_on_close_pairs(pr.n, pr.x1, pr.y1, pr.x2, pr.y2, affine);
        for (int q = 0; q < 6; ++q)
            par[q] = affine[q];
        par[6] = par[7] = 0.0;
    }
}

float give_up(float* T, int32_t* doubtful, bool doubt) {
    std::copy(kIdentity, kIdentity + 8, T);
    if (doubt) *doubtful = 1;
    return -1.0f;
}

// What one fit carries from stage to stage.
struct FitState {
    FitState(int w_, int h_, int finalPass_, float meanLuma_, const float* initialT_,
             AlignmentContext& cx_, const Pairs& pairs)
        : w(w_),
          h(h_),
          finalPass(finalPass_),
          meanLuma(meanLuma_),
          initialT(initialT_),
          cx(cx_),
          pr(pairs) {}

    const int w, h, finalPass;
    const float meanLuma;
    const float* const initialT;
    AlignmentContext& cx;

    float angleTol = 2.5f;
    // The pairs after pruning: the caller's lists, or the pruned copies below.
    Pairs pr;
    std::vector<int32_t> px1, py1, px2, py2;
    std::vector<float> pdist;

    // The ranked list: coordinates of the pair at each position.
    int nSel = 0;
    std::vector<float> rx1, ry1;
    std::vector<int32_t> rx2, ry2, ix1, iy1;

    // Consensus: each anchor's kept trial and count, the global best.
    std::vector<Anchor> anchors;
    std::vector<int32_t> keptCount;
    int globalBest = 0, bestAnchor = -1;

    // The point set (ranked positions), the work set being refined, its parameters.
    std::vector<int32_t> pointPos;
    std::vector<FitPoint> work;
    double par[8] = {};
    std::vector<int32_t> lmBuf;
    float D = 0.0f;

    int anchor_count() const { return nSel - 1; }
    // An anchor is strong when its kept count reaches 80 % of the global best.
    int strong_threshold() const { return static_cast<int>(globalBest * 80 * 0.01); }
    FitPoint point_at(int32_t s) const {
        return FitPoint{s, ix1[size_t(s)], iy1[size_t(s)], rx2[size_t(s)], ry2[size_t(s)]};
    }
};

// The angle tolerance: 2.5 degrees, narrowed to just above the largest corner-angle
// deviation of the photos already aligned without doubt.
float angle_tolerance(int w, int h, const PhotoFitRecord* records, int position, int photoCount,
                      const float* initialT) {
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
            getPerspectTransformDiff(w, h, nullptr, td, &d[0], &d[1], &d[2], &d[3], &a[0], &a[1],
                                     &a[2], &a[3], &ang[0], &ang[1], &ang[2], &ang[3]);
            for (float g : ang)
                maxDev = std::max(maxDev, std::fabs(g - 90.0f));  // NaN is passed over
        }
        if (maxDev > 0.0f) angleTol = std::min(2.5f, maxDev + (initialT ? 0.3f : 0.5f));
    }
    return angleTol;
}

// With an initial transform, drop the pairs it carries more than 10 times as far as
// its best pair (most distant first, keeping at least 8). Returns false when fewer than 8
// pairs exist.
bool prune_by_initial(FitState& s) {
    const int n = s.pr.n;
    if (n < 8) return false;
    std::vector<ErrorRec> errs(static_cast<size_t>(n));
    float minErr = INFINITY;
    for (int i = 0; i < n; ++i) {
        float qx, qy;
        reglib::map_point_f(s.initialT, float(s.pr.x1[i]), float(s.pr.y1[i]), &qx, &qy);
        const float dx = float(s.pr.x2[i]) - qx, dy = float(s.pr.y2[i]) - qy;
        const float e = dx * dx + dy * dy;
        errs[size_t(i)] = ErrorRec{i, e};
        if (e < minErr) minErr = e;
    }
    std::vector<char> removed(static_cast<size_t>(n), 0);
    if (n > 8) {
        std::stable_sort(errs.begin(), errs.end(), [](const ErrorRec& a, const ErrorRec& b) {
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
        s.px1.push_back(s.pr.x1[i]);
        s.py1.push_back(s.pr.y1[i]);
        s.px2.push_back(s.pr.x2[i]);
        s.py2.push_back(s.pr.y2[i]);
        s.pdist.push_back(s.pr.dist[i]);
    }
    s.pr = Pairs{s.px1.data(), s.py1.data(),   s.px2.data(),
                 s.py2.data(), s.pdist.data(), static_cast<int>(s.px1.size())};
    return true;
}

// Rank the pairs by the integer part of their distance (list order on ties) and
// keep the coordinates of each position.
void rank(FitState& s) {
    s.nSel = std::min(s.pr.n, std::max(1, s.cx.maxMatches));
    const std::vector<int32_t> ranked =
        reglib::rank_pairs(s.pr.n, s.nSel, [&](int32_t i) { return clamp_trunc(s.pr.dist[i]); });
    const size_t nSel = static_cast<size_t>(s.nSel);
    s.rx1.resize(nSel);
    s.ry1.resize(nSel);
    s.rx2.resize(nSel);
    s.ry2.resize(nSel);
    s.ix1.resize(nSel);
    s.iy1.resize(nSel);
    for (size_t q = 0; q < nSel; ++q) {
        const int32_t i = ranked[q];
        s.ix1[q] = s.pr.x1[i];
        s.iy1[q] = s.pr.y1[i];
        s.rx1[q] = float(s.pr.x1[i]);
        s.ry1[q] = float(s.pr.y1[i]);
        s.rx2[q] = s.pr.x2[i];
        s.ry2[q] = s.pr.y2[i];
    }
}

// One attempt of a consensus trial around anchor a: draw three more positions, solve the
// model through them (perspective in pass 0, affine in pass 1), test it for plausibility and
// count the pairs it carries to within 2 px. Returns false when the attempt fails (another
// attempt follows), true when the trial was scored.
bool consensus_attempt(FitState& s, int pass, int a, int* anchorBest) {
    const int nSel = s.nSel;
    int p[3];
    for (int& q : p) {
        float r = s.cx.draw();
        if (pass == 1) r = r * r;  // favour the best-ranked positions
        q = clamp_trunc(r * float(nSel));
        if (q >= nSel) q = nSel - 1;
    }
    if (p[0] == a || p[1] == a || p[1] == p[0] || p[2] == a || p[2] == p[0] || p[2] == p[1])
        return false;
    const int64_t xA = s.ix1[size_t(a)], yA = s.iy1[size_t(a)];
    const int64_t xB = s.ix1[size_t(p[0])], yB = s.iy1[size_t(p[0])];
    const int64_t xC = s.ix1[size_t(p[1])], yC = s.iy1[size_t(p[1])];
    const int64_t xD = s.ix1[size_t(p[2])], yD = s.iy1[size_t(p[2])];
    const int64_t spread = std::llabs(xB - xA) + std::llabs(xC - xA) + std::llabs(yB - yA) +
                           std::llabs(yC - yA) + std::llabs(xD - xA) + std::llabs(xD - xB) +
                           std::llabs(yD - yA) + std::llabs(yD - yB);
    if (spread == 0) return false;
    float M[8];
    const auto src = [&](int q) {
        return std::array<float, 2>{s.rx1[size_t(q)], s.ry1[size_t(q)]};
    };
    const auto dst = [&](int q) {
        return std::array<float, 2>{float(s.rx2[size_t(q)]), float(s.ry2[size_t(q)])};
    };
    const auto s1 = src(a), d1 = dst(a), s2 = src(p[0]), d2 = dst(p[0]), s3 = src(p[1]),
               d3 = dst(p[1]);
    if (pass == 0) {
        const auto s4 = src(p[2]), d4 = dst(p[2]);
        calc_transform4(M, s1.data(), d1.data(), s2.data(), d2.data(), s3.data(), d3.data(),
                        s4.data(), d4.data());
    } else {
        if (!(calc_transform3(M, s1.data(), d1.data(), s2.data(), d2.data(), s3.data(), d3.data()) >
              0))
            return false;
        M[6] = M[7] = 0.0f;
    }
    bool beyond = false;
    if (!plausible(M, s.w, s.h, s.initialT, s.angleTol, &beyond)) return false;

    // Score: every position but the anchor and the first two drawn, the prediction truncated.
    int count = 2;
    float sum = 0.0f;
    for (int q = 0; q < nSel; ++q) {
        if (q == a || q == p[0] || q == p[1]) continue;
        float qx, qy;
        reglib::map_point_f(M, s.rx1[size_t(q)], s.ry1[size_t(q)], &qx, &qy);
        const double dx = double(s.rx2[size_t(q)]) - clamp_trunc(qx);
        const double dy = double(s.ry2[size_t(q)]) - clamp_trunc(qy);
        const float e = float(dx * dx + dy * dy);
        if (e < 4.0f) {
            ++count;
            sum += e;
        }
    }
    if (count > *anchorBest) {
        Anchor& an = s.anchors[size_t(a)];
        std::copy(M, M + 8, an.T);
        an.pos[0] = p[0];
        an.pos[1] = p[1];
        an.pos[2] = pass == 1 ? a : p[2];
        an.mean = sum / float(count);
        s.keptCount[size_t(a)] = count;
        *anchorBest = count;
        if (count > s.globalBest && !beyond) {
            s.globalBest = count;
            s.bestAnchor = a;
        }
    }
    return true;
}

// The consensus search: pass 0 with perspective trials (5 an anchor), pass 1 with
// affine ones (100 an anchor) unless pass 0 already found a consensus that three anchors
// share (or one at all for a dark photo, whose features are few).
void consensus_search(FitState& s) {
    const int nAnchors = s.anchor_count();
    s.anchors.assign(size_t(std::max(nAnchors, 0)), Anchor{});
    s.keptCount.assign(size_t(s.nSel), 0);
    for (int pass = 0; pass < 2; ++pass) {
        const int trials = pass == 0 ? 5 : 100;
        for (int a = 0; a < nAnchors; ++a) {
            int anchorBest = 0;
            for (int trial = 0; trial < trials; ++trial)
                for (int attempt = 0; attempt < 50; ++attempt)
                    if (consensus_attempt(s, pass, a, &anchorBest)) break;
        }
        const int thr = s.strong_threshold();
        int good = 0;
        for (int a = 0; a < nAnchors; ++a)
            good += s.keptCount[size_t(a)] >= thr;
        if (s.globalBest >= 5 && (good > 2 || s.meanLuma < 40.0f)) break;
    }
}

// The point set: the anchor's own and kept positions of every strong anchor, each
// once; T takes the kept transform of the strong anchor with the smallest mean.
void gather_point_set(FitState& s, float* T) {
    const int thr = s.strong_threshold();
    std::vector<char> inSet(size_t(s.nSel), 0);
    const auto add = [&](int32_t q) {
        if (!inSet[size_t(q)]) {
            inSet[size_t(q)] = 1;
            s.pointPos.push_back(q);
        }
    };
    float smallestMean = 999999.0f;
    for (int a = 0; a < s.anchor_count(); ++a) {
        if (s.keptCount[size_t(a)] < thr) continue;
        const Anchor& an = s.anchors[size_t(a)];
        add(a);
        for (int32_t q : an.pos)
            add(q);
        if (an.mean < smallestMean) {
            smallestMean = an.mean;
            std::copy(an.T, an.T + 8, T);
        }
    }
}

// With an initial transform every ranked position but the last is fitted; in the
// final pass without a consensus, the first ranked ones.
void replace_point_set(FitState& s) {
    if (s.initialT) {
        s.pointPos.clear();
        for (int q = 0; q < s.nSel - 1; ++q) {
            s.pointPos.push_back(q);
            s.keptCount[size_t(q)] = 5;
        }
    } else if (s.finalPass == 1 && s.globalBest < 5) {
        const int iterMax = s.nSel - 1;
        std::fprintf(stderr,
                     "potentialTransNum: %d  - match:  %d  - iterMax: %d (numMatches: %d)   -  "
                     "min(10, iterMax)\n",
                     0, s.globalBest, iterMax, iterMax / 4);
        const int kk = iterMax < 40 ? std::min(10, iterMax) : iterMax / 4;
        s.pointPos.clear();
        for (int q = 0; q < kk; ++q) {
            s.pointPos.push_back(q);
            s.keptCount[size_t(q)] = 5;
        }
    }
}

// The parameters a least-squares run starts from: the first run from the initial transform,
// else the best anchor's; later runs from the initial transform only when an anchor was found.
void start_params(const FitState& s, double* par, bool first) {
    const float* src = kIdentity;
    if (first) {
        if (s.initialT)
            src = s.initialT;
        else if (s.bestAnchor >= 0)
            src = s.anchors[size_t(s.bestAnchor)].T;
    } else if (s.bestAnchor >= 0) {
        src = s.initialT ? s.initialT : s.anchors[size_t(s.bestAnchor)].T;
    }
    for (int q = 0; q < 8; ++q)
        par[q] = src[q];
}

// Least squares on the point set.
void refine(FitState& s) {
    s.work.reserve(s.pointPos.size());
    for (int32_t q : s.pointPos)
        s.work.push_back(s.point_at(q));
    start_params(s, s.par, true);
    run_lmmin(s.par, s.work, s.initialT, s.w, s.h, s.angleTol, s.lmBuf);
}

// Remove points one at a time, from the worst ranked, refitting each time; a
// removal stands when it lowers the summed error by a tenth (by 60 % for a point far outside
// the others that many trials agreed with). Sweeps repeat while one removes anything. D ends as
// the last sum when it fell below 200, else the last one that stood.
void removal_loop(FitState& s) {
    std::vector<FitPoint> backupWork;
    double backupPar[8];
    const bool restricted = !s.initialT && s.finalPass != 1;
    float D = 0.0f, prev = 0.0f;
    bool below200 = false;
    for (;;) {
        int removals = 0;
        bool first = true;
        int limit = s.nSel;
        int lastPos = -1;
        FitPoint lastRemoved{};
        for (;;) {
            D = 0.0f;
            for (const FitPoint& f : s.work)
                D += sq_err_trunc(s.par, f);
            std::fprintf(stderr, "Diff=%f\n", D);
            below200 = D < 200.0f;
            if (below200) break;
            if (first) {
                first = false;
                prev = D;
                backupWork = s.work;
                std::copy(s.par, s.par + 8, backupPar);
            } else {
                float thrD = 0.1f * D;
                int64_t bx0 = INT64_MAX, by0 = INT64_MAX, bx1 = INT64_MIN, by1 = INT64_MIN;
                for (const FitPoint& f : s.work) {
                    bx0 = std::min<int64_t>(bx0, f.xr);
                    by0 = std::min<int64_t>(by0, f.yr);
                    bx1 = std::max<int64_t>(bx1, f.xr);
                    by1 = std::max<int64_t>(by1, f.yr);
                }
                const bool outside = lastRemoved.xr < bx0 || lastRemoved.xr > bx1 ||
                                     lastRemoved.yr < by0 || lastRemoved.yr > by1;
                if (outside) {
                    int64_t nearest = INT64_MAX;
                    for (const FitPoint& f : s.work) {
                        const int64_t dx = int64_t{f.xr} - lastRemoved.xr;
                        const int64_t dy = int64_t{f.yr} - lastRemoved.yr;
                        nearest = std::min(nearest, dx * dx + dy * dy);
                    }
                    if (double(nearest) > 0.04 * s.w * s.h &&
                        s.keptCount[size_t(lastPos)] >= s.globalBest * 0.5)
                        thrD = 0.6f * D;
                }
                if (prev - D >= thrD) {
                    s.keptCount[size_t(lastPos)] = -1;
                    ++removals;
                    prev = D;
                    backupWork = s.work;
                    std::copy(s.par, s.par + 8, backupPar);
                } else {
                    s.work = backupWork;
                    std::copy(backupPar, backupPar + 8, s.par);
                }
            }
            if (s.work.size() < 4) break;
            int cand = -1;
            for (int32_t q : s.pointPos) {
                const int32_t kc = s.keptCount[size_t(q)];
                if (q >= limit || q <= cand || kc == -1) continue;
                if (restricted && !(kc < s.globalBest && kc <= 19)) continue;
                cand = q;
            }
            if (cand < 0) break;
            limit = cand;
            const FitPoint c = s.point_at(cand);
            const auto it = std::find_if(s.work.begin(), s.work.end(), [&](const FitPoint& f) {
                return f.xr == c.xr && f.yr == c.yr && f.xc == c.xc && f.yc == c.yc;
            });
            // The candidate always stands in the work set; should it not, end the sweep
            // rather than remove another pair.
            if (it == s.work.end()) break;
            s.work.erase(it);
            lastPos = cand;
            lastRemoved = c;
            start_params(s, s.par, false);
            run_lmmin(s.par, s.work, s.initialT, s.w, s.h, s.angleTol, s.lmBuf);
        }
        if (removals == 0) break;
    }
    s.D = below200 ? D : prev;
}

// Judge the refined fit: too large an error fails it, too few points or too bent a
// frame (when the consensus was weak) make it doubtful or fail it. A fit that passes is
// polished on every close pair and written to T. Returns the mean squared residual, or -1.
float judge(FitState& s, float* T, int32_t* doubtful) {
    const int p = static_cast<int>(s.pointPos.size());
    const int m = static_cast<int>(2 * s.work.size());
    const int half = m / 2;
    float D = s.D;
    bool failed = !(D <= 100000.0f && D / half <= 2000.0f);
    if (failed) return give_up(T, doubtful, true);
    if (D < 5.0f && p <= 4) D = std::max(D, s.globalBest == 0 ? 20.0f : 50.0f / s.globalBest);
    const float mean = D / half;
    if (p < 5 || mean > 200.0f || (s.finalPass == 1 && m <= 11 && double(m) / (2.0 * p) < 0.3))
        *doubtful = 1;
    if (s.globalBest <= 9) {
        float d[4], a[4];
        getPerspectTransformDiff(s.w, s.h, nullptr, s.par, &d[0], &d[1], &d[2], &d[3], &a[0], &a[1],
                                 &a[2], &a[3], nullptr, nullptr, nullptr, nullptr);
        const float soft = m <= 10 ? 1.5f : 2.0f;
        for (float g : a) {
            if (!(g <= 2.5f))
                failed = true;
            else if (g > soft)
                *doubtful = 1;
        }
    }
    if (!failed) polish(s.par, s.pr, s.initialT, s.w, s.h, s.lmBuf);
    float out[8];
    for (int q = 0; q < 8; ++q)
        out[q] = static_cast<float>(s.par[q]);
    if (!failed && all_finite(out, 8) && std::isfinite(mean)) {
        std::copy(out, out + 8, T);
        return mean;
    }
    return give_up(T, doubtful, true);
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

    try {
        FitState s(w, h, finalPass, meanLuma, initialT, ctx ? *ctx : fresh,
                   Pairs{x1, y1, x2, y2, dist, n});
        s.angleTol = angle_tolerance(w, h, records, position, photoCount, initialT);
        if (initialT && !prune_by_initial(s)) return give_up(T, doubtful, false);
        rank(s);
        consensus_search(s);
        // No consensus is no fit, unless a starting transform or the final pass
        // gives the points another way.
        if (s.globalBest <= 4 && !initialT && finalPass == 0) return give_up(T, doubtful, true);
        gather_point_set(s, T);
        // A camera does not move by a third of the frame between two shots.
        if (!(std::fabs(T[2]) / w <= 0.3f && std::fabs(T[5]) / h <= 0.3f))
            return give_up(T, doubtful, true);
        replace_point_set(s);
        // A set without points (a final-pass fit of a single pair) has nothing to fit.
        if (s.pointPos.empty()) return give_up(T, doubtful, true);
        refine(s);
        removal_loop(s);
        return judge(s, T, doubtful);
    } catch (const std::bad_alloc&) {
        std::copy(kIdentity, kIdentity + 8, T);
        return float(kErrNoMemory);
    }
}
