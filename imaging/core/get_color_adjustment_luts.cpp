// Hue tables of the colour settings. Each eight-colour list becomes a smooth
// periodic curve over the hue circle: a cubic Hermite blend between the list's
// knots (red 0, orange 1/12, yellow 1/6, green 1/3, aqua 1/2, blue 2/3, purple
// 3/4, magenta 11/12, red 1) whose positions are bent a little towards the
// segment's middle, sampled at up to 1000 points and then resampled linearly
// onto the table's N entries. The colour table then holds, per hue, the RGB
// shape of the target colour: the hue moved by the hue-shift curve (up to a
// sixth of the circle for greens to blues, a twelfth elsewhere) and the
// saturation scaled by the saturation curve and the global saturation.
#include <cmath>

#include "imaging/core/core.h"

namespace {

// Knot hues of the colour lists, red again at the end.
constexpr float kKnots[kColorListLength + 1] = {0.0f,     1.0f / 12, 1.0f / 6,   1.0f / 3, 0.5f,
                                                2.0f / 3, 0.75f,     11.0f / 12, 1.0f};

bool any_nonzero(const int* values) {
    for (int i = 0; i < kColorListLength; ++i)
        if (values[i] != 0) return true;
    return false;
}

}  // namespace

int getColorAdjustmentCurve(const int* values, int N, float* out) {
    if (N < 2) return 0;
    const int m = N < 1000 ? N : 1000;
    WorkBuffer<float> xs = alloc_work<float>(size_t(m) + 1);
    WorkBuffer<float> ys = alloc_work<float>(size_t(m) + 1);
    if (!xs || !ys) return kErrNoMemory;

    float heights[kColorListLength + 1];
    for (int i = 0; i < kColorListLength; ++i)
        heights[i] = static_cast<float>(values[i] * 0.05 + 0.5);
    heights[kColorListLength] = heights[0];

    // Hermite blend per segment; a sample on a knot belongs to both segments
    // and keeps the later one's value. The 0.2 (t - h01) term bends the
    // positions, not the heights.
    for (int i = 0; i < kColorListLength; ++i) {
        const float x0 = kKnots[i], x1 = kKnots[i + 1];
        const float y0 = heights[i], y1 = heights[i + 1];
        const int first = static_cast<int>(m * x0);
        const int last = static_cast<int>(m * x1);
        for (int s = first; s <= last; ++s) {
            const float t = (float(s) / m - x0) / (x1 - x0);
            const double t2 = double(t) * t;
            const double t3 = t2 * t;
            const float h01 = static_cast<float>(3 * t2 - 2 * t3);
            const float h00 = static_cast<float>(2 * t3 - 3 * t2 + 1);
            float x = x0 * h00 + x1 * h01 + 0.2f * (t - h01);
            x = x < 0 ? 0.0f : (x > 1 ? 1.0f : x);
            xs[size_t(s)] = x;
            ys[size_t(s)] = y0 * h00 + y1 * h01;
        }
    }

    // Linear resampling onto the N entries.
    const int top = N - 1;
    for (int s = 0; s < m; ++s) {
        const int a = static_cast<int>(xs[size_t(s)] * top);
        const int b = static_cast<int>(xs[size_t(s) + 1] * top);
        const float ya = ys[size_t(s)], yb = ys[size_t(s) + 1];
        if (a == b) {
            out[a] = ya;
        } else {
            for (int j = a; j < b; ++j)
                out[j] = ya + (yb - ya) * float(j - a) / float(b - a);
        }
    }
    out[top] = ys[size_t(m)];
    return 1;
}

int getColorAdjustmentLUTs(int method, const MethodSettings* s, int N, int /*colours*/,
                           float* saturation, float* temperature, float* brightness,
                           float* colorTable, float* brightnessTable) {
    int satList[kColorListLength], hueList[kColorListLength], brightList[kColorListLength];
    get_color_param(method, s, saturation, temperature, brightness, satList, hueList, brightList);
    if (N < 2) return 0;

    const bool useSat = any_nonzero(satList);
    const bool useHue = any_nonzero(hueList);
    const bool useBright = any_nonzero(brightList);
    WorkBuffer<float> satCurve, hueCurve;
    if (useSat) {
        satCurve = alloc_work<float>(size_t(N));
        if (!satCurve) return kErrNoMemory;
        if (getColorAdjustmentCurve(satList, N, satCurve.get()) < 0) return kErrNoMemory;
    }
    if (useHue) {
        hueCurve = alloc_work<float>(size_t(N));
        if (!hueCurve) return kErrNoMemory;
        if (getColorAdjustmentCurve(hueList, N, hueCurve.get()) < 0) return kErrNoMemory;
    }
    if (useBright) {
        if (getColorAdjustmentCurve(brightList, N, brightnessTable) < 0) return kErrNoMemory;
    }

    const float sat = *saturation;
    const double step = 1.0 / (N - 1);
    for (int i = 0; i < N; ++i) {
        float e = useSat ? 2 * satCurve[size_t(i)] : 1.0f;
        if (sat != 0) e = (sat + 1) * e;
        float shift = 0;
        if (useHue) {
            const float u = 2 * hueCurve[size_t(i)] - 1;
            // Greens to blues (91 to 219 degrees) may move twice as far.
            const int degrees = i * 360 / N;
            shift = degrees >= 91 && degrees <= 219 ? u * 0.16667f : u * 0.08333f;
        }
        float l = e < 3 ? e : 3.0f;  // the boost is capped at 3
        // Into 0 to 1; floor also covers the far shifts of very small tables.
        double g = i * step + shift;
        g -= std::floor(g);
        float v = 1;
        if (l > 1) {
            v = (l - 1) * 0.5f + 1;
            l = v;
        }
        float* rgb = colorTable + 3 * size_t(i);
        if (l == 0) {
            rgb[0] = rgb[1] = rgb[2] = v;
        } else {
            const float hsv[3] = {static_cast<float>(g), l, v};
            hsv2rgb_norm(hsv, rgb);
        }
    }
    return useBright ? 1 : 0;
}
