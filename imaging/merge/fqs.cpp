// Median by quickselect: the median of three (first, middle, last) is moved
// next to the range's start as pivot, Hoare partitioning narrows the range to
// the side that holds the middle element, and the loop ends when the range is
// one or two elements long. The inner scans are bounded by the range as well
// as by the sentinels, so NaN entries (which compare false both ways) cannot
// run them past the ends.
#include <utility>

#include "imaging/merge/merge.h"

namespace {

struct NoCompanion {
    void swap(int, int) {}
};
struct IntCompanion {
    int* v;
    void swap(int i, int j) { std::swap(v[i], v[j]); }
};

template <typename Companion>
float quickselect(float* a, Companion c, int n) {
    if (n < 1) return 0.0f;
    auto exchange = [&](int i, int j) {
        std::swap(a[i], a[j]);
        c.swap(i, j);
    };
    int low = 0, high = n - 1;
    const int median = (n - 1) / 2;
    for (;;) {
        if (high <= low) return a[median];
        if (high == low + 1) {
            if (a[low] > a[high]) exchange(low, high);
            return a[median];
        }
        const int middle = low + (high - low) / 2;
        if (a[middle] > a[high]) exchange(middle, high);
        if (a[low] > a[high]) exchange(low, high);
        if (a[middle] > a[low]) exchange(middle, low);
        // a[middle] <= a[low] <= a[high]: a[low] is the pivot.
        exchange(middle, low + 1);
        int ll = low + 1, hh = high;
        for (;;) {
            do
                ++ll;
            while (ll < high && a[low] > a[ll]);
            do
                --hh;
            while (hh > low && a[hh] > a[low]);
            if (hh < ll) break;
            exchange(ll, hh);
        }
        exchange(low, hh);
        if (hh <= median) low = ll;
        if (hh >= median) high = hh - 1;
    }
}

}  // namespace

float fqs(float* values, int n) {
    return quickselect(values, NoCompanion{}, n);
}

float fqs2(float* values, int* companion, int n) {
    return quickselect(values, IntCompanion{companion}, n);
}
