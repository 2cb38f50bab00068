// Residuals of the perspective fit for lmmin: the point errors scaled by 0.001, grown when the
// parameters stray from the initial transform (corner shifts beyond 200 px, edge turns beyond
// 1 degree) and, much more, when they bend the frame's corners past the angle tolerance, so
// that the search stays among plausible camera motions.
#include <cmath>

#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

void evaluate_single_transform8(const double* par, int m_dat, const void* data, double* fvec) {
    const TransformFitData* d = static_cast<const TransformFitData*>(data);
    const int p = m_dat / 2;
    for (int k = 0; k < p; ++k) {
        double px, py;
        reglib::map_point_d(par, d->xRef[k], d->yRef[k], &px, &py);
        fvec[2 * k] = d->xCur[k] - px;
        fvec[2 * k + 1] = d->yCur[k] - py;
    }
    if (m_dat % 2) fvec[m_dat - 1] = 0.0;
}

void evaluate_transform(const double* par, int m_dat, const void* data, double* fvec,
                        int* /*info*/) {
    const TransformFitData* d = static_cast<const TransformFitData*>(data);
    evaluate_single_transform8(par, m_dat, data, fvec);
    double factor = 0.001;
    if (d->initial) {
        const float a =
            perspectTransformTooDifferentAmount(d->w, d->h, d->initial, par, 200.0f, 1.0f);
        if (a > 0.0f) factor *= 1.0 + 0.01 * a;
    }
    float dd[4], ad[4], ang[4];
    getPerspectTransformDiff(d->w, d->h, nullptr, par, &dd[0], &dd[1], &dd[2], &dd[3], &ad[0],
                             &ad[1], &ad[2], &ad[3], &ang[0], &ang[1], &ang[2], &ang[3]);
    bool bent = false;
    float devSum = 0.0f;
    for (float a : ang) {
        const float dev = std::fabs(a - 90.0f);
        bent = bent || dev > d->angleTolerance;
        devSum += dev;
    }
    if (bent) factor *= 10.0 + devSum;
    for (int i = 0; i < m_dat; ++i)
        fvec[i] *= factor;
}
