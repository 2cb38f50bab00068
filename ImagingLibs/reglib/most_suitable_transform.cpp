// Choice of a starting transform for a photo whose fit was doubtful: among the photos already
// aligned, the one whose transform predicts this photo's pairs best, judged by the mean of its
// five smallest squared errors so that a few bad pairs do not decide. Also the sort
// comparisons of the fitters.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

int compareErrorRec(const void* a, const void* b) {
    const float ea = static_cast<const ErrorRec*>(a)->error;
    const float eb = static_cast<const ErrorRec*>(b)->error;
    const bool na = std::isnan(ea), nb = std::isnan(eb);
    if (na || nb) return na && nb ? 0 : (na ? -1 : 1);
    return ea > eb ? -1 : (ea < eb ? 1 : 0);
}

int compareIntRev(const void* a, const void* b) {
    const int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
    return x > y ? -1 : (x < y ? 1 : 0);
}

int mostSuitableTransform(int photoCount, const PhotoFitRecord* records, int self, int n,
                          const int32_t* xRef, const int32_t* yRef, const int32_t* xCur,
                          const int32_t* yCur) {
    // Without pairs every score would be 0 / 0: nothing to judge by.
    if (photoCount < 2 || !records || n < 1) return -1;
    try {
        std::vector<ErrorRec> errs(static_cast<size_t>(n));
        int chosen = -1;
        float chosenScore = 0.0f;
        for (int i = 1; i < photoCount; ++i) {
            const PhotoFitRecord& r = records[i];
            if (i == self || r.fitError == -1.0f || r.kept) continue;
            for (int k = 0; k < n; ++k) {
                float px, py;
                reglib::map_point_f(r.transform.data(), static_cast<float>(xRef[k]),
                                    static_cast<float>(yRef[k]), &px, &py);
                const float dx = static_cast<float>(xCur[k]) - px;
                const float dy = static_cast<float>(yCur[k]) - py;
                errs[static_cast<size_t>(k)] = ErrorRec{k, dx * dx + dy * dy};
            }
            std::stable_sort(errs.begin(), errs.end(), [](const ErrorRec& a, const ErrorRec& b) {
                return compareErrorRec(&a, &b) < 0;
            });
            std::fprintf(stderr, "k: %d  - cntMatch2:  %d  - max:  %d\n", i, n, std::max(n - 5, 0));
            const int first = std::max(n - 5, 0);  // the five smallest stand last
            float sum = 0.0f;
            for (int k = first; k < n; ++k)
                sum += errs[static_cast<size_t>(k)].error;
            float score = sum / static_cast<float>(n < 5 ? n : 5);
            // A transform that predicts nothing finite can only be the last resort.
            if (std::isnan(score)) score = std::numeric_limits<float>::infinity();
            if (chosen < 0 || score < chosenScore) {
                chosen = i;
                chosenScore = score;
            }
        }
        return chosen;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
