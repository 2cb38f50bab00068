// The fits of the aligner. Every photo after the reference is fitted to the photo before it
// in brightness order; a fit that failed, is doubtful or leaves a large residual keeps its
// pairs and is tried again from the transform of the photo that predicts its pairs best (and
// from that transform's inverse), pass after pass until nothing improves, then once more with
// the fitter's final-pass rules. A fit that runs out of memory ends the alignment: taking it
// for a failed fit would align the set silently with an identity in the chain.
#include <algorithm>
#include <new>

#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

namespace reglib {

namespace {

// A fit whose mean squared residual exceeds this (px^2) is kept for another attempt.
constexpr float kPoorFit = 200.0f;
constexpr float kFailed = -1.0f;

bool out_of_memory(float e) {
    return clamp_trunc(e) == kErrNoMemory;
}

}  // namespace

PhotoFitter::PhotoFitter(int w, int h, int count, int perspective, AlignmentContext* ctx)
    : w_(w), h_(h), count_(count), perspective_(perspective), ctx_(ctx), records_(size_t(count)) {}

float PhotoFitter::fit9(int i, int n, const int32_t* xr, const int32_t* yr, const int32_t* xc,
                        const int32_t* yc, const float* d, float meanLuma, int finalPass,
                        const float* initialT, float* T, int32_t* doubtful) {
    *doubtful = 0;
    return find_at9(w_, h_, n, xr, yr, xc, meanLuma, yc, d, T, 0, records_.data(), i, count_,
                    finalPass, initialT, doubtful, ctx_);
}

int PhotoFitter::fit(int i, const PairBuffer& p, int n, float meanLuma) {
    PhotoFitRecord& rec = records_[size_t(i)];
    rec.pairCount = n;
    float T[8];
    if (!perspective_) {
        const int r = find_at7(w_, h_, n, p.xRef.get(), p.yRef.get(), p.xCur.get(), p.yCur.get(),
                               p.dist.get(), T, ctx_);
        if (r == kErrNoMemory) return kErrNoMemory;
        std::copy_n(T, 6, rec.transform.begin());
        rec.transform[6] = rec.transform[7] = 0.0f;
        rec.fitError = static_cast<float>(r);
        return 0;
    }
    int32_t doubtful = 0;
    const float e = fit9(i, n, p.xRef.get(), p.yRef.get(), p.xCur.get(), p.yCur.get(), p.dist.get(),
                         meanLuma, 0, nullptr, T, &doubtful);
    if (out_of_memory(e)) return kErrNoMemory;
    std::copy_n(T, 8, rec.transform.begin());
    rec.fitError = e;
    if (doubtful || e > kPoorFit || clamp_trunc(e) == -1) {
        try {
            PairList kept;
            kept.xRef.assign(p.xRef.get(), p.xRef.get() + n);
            kept.yRef.assign(p.yRef.get(), p.yRef.get() + n);
            kept.xCur.assign(p.xCur.get(), p.xCur.get() + n);
            kept.yCur.assign(p.yCur.get(), p.yCur.get() + n);
            kept.dist.assign(p.dist.get(), p.dist.get() + n);
            rec.kept = std::move(kept);
        } catch (const std::bad_alloc&) {
            rec.kept.reset();  // no list: the photo is simply not retried
        }
    }
    return 0;
}

int PhotoFitter::repair(const std::vector<float>& meanLumaAt) {
    if (!perspective_) return 0;
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 1; i < count_; ++i) {
            PhotoFitRecord& rec = records_[size_t(i)];
            if (!rec.kept && rec.fitError != kFailed) continue;
            static const PairList kNone;
            const PairList& pl = rec.kept ? *rec.kept : kNone;
            const int n = static_cast<int>(pl.xRef.size());
            const int J = mostSuitableTransform(count_, records_.data(), i, n, pl.xRef.data(),
                                                pl.yRef.data(), pl.xCur.data(), pl.yCur.data());
            if (J == rec.base) continue;
            float S[8];
            if (J == -1)
                make_identity(S, 8);
            else
                std::copy_n(records_[size_t(J)].transform.begin(), 8, S);
            float T[8];
            int32_t doubtful = 0;
            float e = fit9(i, n, pl.xRef.data(), pl.yRef.data(), pl.xCur.data(), pl.yCur.data(),
                           pl.dist.data(), meanLumaAt[size_t(i)], 0, S, T, &doubtful);
            if (out_of_memory(e)) return kErrNoMemory;
            if ((e > kPoorFit || doubtful) && J != -1) {
                // The pair may run the other way round: start from the inverse as well.
                float Sinv[8], T2[8];
                inverse_transform_perspect(S, Sinv);
                const float e2 =
                    fit9(i, n, pl.xRef.data(), pl.yRef.data(), pl.xCur.data(), pl.yCur.data(),
                         pl.dist.data(), meanLumaAt[size_t(i)], 0, Sinv, T2, &doubtful);
                if (out_of_memory(e2)) return kErrNoMemory;
                if (e2 != kFailed && (e == kFailed || e2 < e)) {
                    e = e2;
                    std::copy_n(T2, 8, T);
                }
            }
            if (e == kFailed || (rec.fitError != kFailed && e >= rec.fitError)) continue;
            std::copy_n(T, 8, rec.transform.begin());
            rec.fitError = e;
            rec.base = J;
            changed = true;
            if (!doubtful) {
                rec.kept.reset();
                for (PhotoFitRecord& other : records_)
                    if (other.base == i) other.base = 0;
            }
        }
    }
    for (int i = 1; i < count_; ++i) {
        PhotoFitRecord& rec = records_[size_t(i)];
        if (!rec.kept) continue;
        const PairList& pl = *rec.kept;
        float T[8];
        int32_t doubtful = 0;
        const float e = fit9(i, static_cast<int>(pl.xRef.size()), pl.xRef.data(), pl.yRef.data(),
                             pl.xCur.data(), pl.yCur.data(), pl.dist.data(), meanLumaAt[size_t(i)],
                             1, nullptr, T, &doubtful);
        if (out_of_memory(e)) return kErrNoMemory;
        if (e != kFailed && !doubtful && (rec.fitError == kFailed || e < rec.fitError)) {
            std::copy_n(T, 8, rec.transform.begin());
            rec.fitError = e;
        }
    }
    return 0;
}

void PhotoFitter::settle(const std::vector<int>& order, std::vector<float>& transforms) const {
    const int nT = perspective_ ? 8 : 6;
    make_identity(&transforms[size_t(order[0]) * size_t(nT)], nT);
    for (int k = 1; k < count_; ++k) {
        const PhotoFitRecord& rec = records_[size_t(k)];
        float T[8];
        std::copy_n(rec.transform.begin(), 8, T);
        // A failed fit, or one that is not finite, must not reach the warp.
        if (clamp_trunc(rec.fitError) < 0 || !all_finite(T, nT)) make_identity(T, 8);
        float* store = &transforms[size_t(order[k]) * size_t(nT)];
        if (perspective_ || k == 1) {
            std::copy_n(T, nT, store);
            continue;
        }
        // Affine: compose after the previous position's transform, so each photo has one.
        const float* prev = &transforms[size_t(order[k - 1]) * size_t(nT)];
        const float A[9] = {T[0], T[1], T[2], T[3], T[4], T[5], 0, 0, 1};
        const float B[9] = {prev[0], prev[1], prev[2], prev[3], prev[4], prev[5], 0, 0, 1};
        float R[9];
        matrix_mult(3, A, B, R);
        std::copy_n(R, 6, store);
    }
}

}  // namespace reglib
