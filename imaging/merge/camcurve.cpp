// The tone mapper's camera curve: a power law over the sample values scaled back
// to the sample range, so that the top value maps to itself. Entry 0 copies
// entry 1, which keeps a logarithm of the curve finite.
#include <cmath>

#include "imaging/merge/merge.h"

int camcurve(int linear, int n, float* curve) {
    // A single entry has no range to scale to, and entry 1 would lie past it.
    if (n < 2) return 0;
    const double p = linear > 0 ? 1.0 : 2.2;
    const float top = float(n - 1);
    for (int i = 1; i < n; ++i)
        curve[i] = float(std::pow(double(float(i) / top), p) * double(top));
    curve[0] = curve[1];
    return n;
}
