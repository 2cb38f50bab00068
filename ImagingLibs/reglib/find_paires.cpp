// Feature matching: for each reference feature, the nearest current feature by squared
// descriptor distance within a scale-code and position window, accepted by the ratio test
// (best / second <= 0.4 on squared distances) and kept one to one on the current side.
// The scans stop at the first current feature past the y window: lists come in the detector's
// row order, so the y stop bounds the work. A scale code past its window is only skipped: the
// codes follow no order in the list, and stopping there left most reference features compared
// with a handful of current ones (and accepted on a lone, wrong candidate). The distance sums
// eight float lanes (the same lanes on every instruction set, so results do not depend on the
// machine).
#include <algorithm>
#include <new>
#include <numeric>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"

namespace {

constexpr float kNoDistance = 1.0e8f;
constexpr int kCodeWindow = 50;
constexpr double kRatio = 0.4;

inline float descriptor_distance(const float* a, const float* b) {
    float acc[8] = {};
    for (int k = 0; k < kDescriptorLength; k += 8) {
        for (int l = 0; l < 8; ++l) {
            const float d = a[k + l] - b[k + l];
            acc[l] += d * d;
        }
    }
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

struct Held {
    int32_t ref;  // reference feature
    int32_t cur;  // current feature
    float dist;
};

// Scans the current list for reference feature i; returns the best j (or -1) with best and
// the distance it displaced.
[[gnu::target_clones("avx2", "default")]] int scan_current(
    int i, int tolX, int tolY, const int32_t* xRef, const int32_t* yRef, const int32_t* codeRef,
    const float* descRef, int nCur, const int32_t* xCur, const int32_t* yCur,
    const int32_t* codeCur, const float* descCur, float* bestOut, float* secondOut) {
    const int64_t codeLo = int64_t{codeRef[i]} - kCodeWindow,
                  codeHi = int64_t{codeRef[i]} + kCodeWindow;
    const int64_t yLo = int64_t{yRef[i]} - tolY, yHi = int64_t{yRef[i]} + tolY;
    const int64_t xLo = int64_t{xRef[i]} - tolX, xHi = int64_t{xRef[i]} + tolX;
    const float* a = descRef + static_cast<size_t>(i) * kDescriptorLength;
    float best = kNoDistance, second = kNoDistance;
    int bestJ = -1;
    for (int j = 0; j < nCur; ++j) {
        if (codeCur[j] < codeLo) continue;
        if (codeCur[j] > codeHi) continue;
        if (yCur[j] < yLo) continue;
        if (yCur[j] > yHi) break;
        if (xCur[j] < xLo || xCur[j] > xHi) continue;
        const float d =
            descriptor_distance(a, descCur + static_cast<size_t>(j) * kDescriptorLength);
        if (d < best) {
            second = best;
            best = d;
            bestJ = j;
        }
    }
    *bestOut = best;
    *secondOut = second;
    return bestJ;
}

}  // namespace

int find_paires(int maxPairs, int tolX, int tolY, int nRef, const int32_t* xRef,
                const int32_t* yRef, const int32_t* codeRef, const float* descRef, int nCur,
                const int32_t* xCur, const int32_t* yCur, const int32_t* codeCur,
                const float* descCur, int32_t* outXRef, int32_t* outYRef, int32_t* outXCur,
                int32_t* outYCur, float* outDist) {
    if (nRef <= 0 || nCur <= 0 || maxPairs <= 0) return 0;
    std::vector<Held> held;
    std::vector<int32_t> owner;  // per current feature: the held pair using it, or -1
    std::vector<int32_t> order;
    try {
        owner.assign(static_cast<size_t>(nCur), -1);
        held.reserve(static_cast<size_t>(std::min(nRef, kMaxHeldPairs)));
        for (int i = 0; i < nRef && static_cast<int>(held.size()) < kMaxHeldPairs; ++i) {
            float best, second;
            const int j = scan_current(i, tolX, tolY, xRef, yRef, codeRef, descRef, nCur, xCur,
                                       yCur, codeCur, descCur, &best, &second);
            if (j < 0 || !(best < kNoDistance)) continue;
            const bool accepted = second >= kNoDistance || second <= 0.0f ||
                                  static_cast<double>(best) / static_cast<double>(second) <= kRatio;
            if (!accepted) continue;
            const int32_t o = owner[static_cast<size_t>(j)];
            if (o >= 0) {
                Held& h = held[static_cast<size_t>(o)];
                if (best < h.dist) {
                    h.ref = i;
                    h.dist = best;
                }
            } else {
                owner[static_cast<size_t>(j)] = static_cast<int32_t>(held.size());
                held.push_back(Held{i, j, best});
            }
        }
        const int k = std::min(static_cast<int>(held.size()), maxPairs);
        order.resize(held.size());
        std::iota(order.begin(), order.end(), 0);
        std::partial_sort(order.begin(), order.begin() + k, order.end(), [&](int32_t a, int32_t b) {
            const float da = held[static_cast<size_t>(a)].dist;
            const float db = held[static_cast<size_t>(b)].dist;
            return da < db || (!(db < da) && a < b);
        });
        for (int q = 0; q < k; ++q) {
            const Held& h = held[static_cast<size_t>(order[static_cast<size_t>(q)])];
            outXRef[q] = xRef[h.ref];
            outYRef[q] = yRef[h.ref];
            outXCur[q] = xCur[h.cur];
            outYCur[q] = yCur[h.cur];
            outDist[q] = h.dist;
        }
        return k;
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}
