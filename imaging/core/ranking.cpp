// Ranking of exposures and other values: fClassementCroissant (ascending, floats)
// and iclassement (descending, distinct integers).
//
// Both pick the largest remaining value again and again and then fill the places
// where nothing qualified with the indices left over, in ascending order. Each pick
// is the largest key strictly below the previous one, so nothing needs marking and
// no work memory is needed. A set in which nothing qualifies at the first pick is
// filled like any other: every place takes a left-over index.
#include "imaging/core/core.h"

namespace {

// Values of -99999999 or less (compared in double; -99999998 rounds to -1e8 in
// single precision) and NaN are absent.
inline bool present(float v) {
    return double(v) > -99999999.0;
}

}  // namespace

int fClassementCroissant(int count, const float* values, int* order) {
    if (count <= 0) return 0;
    // Picks go from the largest value down, the lowest index first among equals; the
    // pick list is written reversed, from order[count - 1] down.
    int picked = 0;
    int prev = -1;
    for (; picked < count; ++picked) {
        int best = -1;
        for (int i = 0; i < count; ++i) {
            const float v = values[i];
            if (!present(v)) continue;
            if (prev >= 0) {
                const float pv = values[prev];
                const bool after = v < pv || (v == pv && i > prev);
                if (!after) continue;
            }
            if (best < 0 || v > values[best]) best = i;
        }
        if (best < 0) break;
        order[count - 1 - picked] = best;
        prev = best;
    }
    // The places where nothing qualified take the absent indices in ascending order,
    // which puts them first in descending order.
    int place = picked;
    for (int i = 0; i < count; ++i)
        if (!present(values[i])) order[count - 1 - place++] = i;
    return count;
}

int iclassement(int count, const int* values, int* order) {
    if (count <= 0) return 0;
    auto ranked = [&](int i) {
        const int v = values[i];
        if (v <= 0 || v >= 100000000) return false;
        for (int j = 0; j < i; ++j)
            if (values[j] == v) return false;  // a later duplicate is never picked
        return true;
    };
    int picked = 0;
    int prevValue = 100000000;
    for (; picked < count; ++picked) {
        int best = -1;
        for (int i = 0; i < count; ++i) {
            const int v = values[i];
            if (v > 0 && v < prevValue && (best < 0 || v > values[best])) best = i;
        }
        if (best < 0) break;
        order[picked] = best;
        prevValue = values[best];
    }
    int place = picked;
    for (int i = 0; i < count; ++i)
        if (!ranked(i)) order[place++] = i;
    return picked;
}
