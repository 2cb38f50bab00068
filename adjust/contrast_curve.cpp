// The step-3 contrast curve: five points (black, shadow, mid, highlight, white) that the four
// contrast values move, joined by a monotone cubic Hermite spline (Fritsch-Carlson tangents,
// limited to the circle of radius 3) and sampled into a 65536-entry 16-bit table.
//
// The arithmetic keeps the single-precision steps of the original curve, with a few
// quantities computed in double and rounded once, so that the table comes out the same to the
// last unit. The inner points may leave 0..1 (a strong shadow point lies below black); only the
// table's entries are clamped.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "adjust/vexo_misc_utils.h"
#include "imaging/core/color_convert.h"
#include "platform/diagnostics.h"

namespace {

constexpr int kEntries = 65536;

float valueAt(const QVariantList& values, qsizetype i) {
    if (i >= values.size()) return 0.0f;
    bool ok = false;
    const float v = values.at(i).toFloat(&ok);
    return ok ? v : 0.0f;
}

void logInconsistent() {
    platform::logMessage(QStringLiteral("step3"),
                         QStringLiteral("inconsistent input in hermiteInterpolate"));
}

// The spline at x over n points (xs[2k], xs[2k + 1]) and n tangents; n at least 2.
float hermiteAt(float x, const float* p, const float* m, int n) {
    int k = 0;
    for (int i = n - 2; i >= 1; --i) {
        if (x >= p[2 * i]) {
            k = i;
            break;
        }
    }
    const float xk = p[2 * k], yk = p[2 * k + 1];
    const float xk1 = p[2 * k + 2], yk1 = p[2 * k + 3];
    const float h = xk1 - xk;
    const float t = (x - xk) / h;
    const float t2 = t * t;
    const float t3 = t * t2;
    const float h00 = float(2.0 * double(t3) - 3.0 * double(t2) + 1.0);
    const float h10 = float(double(t) + (double(t3) - 2.0 * double(t2)));
    const float h01 = float(-2.0 * double(t3) + 3.0 * double(t2));
    const float h11 = (t2 - t) * t;
    const float a = h00 * yk;
    const float b = (h10 * h) * m[k];
    float r = a + b;
    const float c = h01 * yk1;
    r = r + c;
    const float d = (h11 * h) * m[k + 1];
    r = r + d;
    return r;
}

}  // namespace

VexoMiscUtils::ContrastCurve VexoMiscUtils::contrastCurveFor(const QVariantList& values) {
    const float s = valueAt(values, 0), d = valueAt(values, 1);
    const float l = valueAt(values, 2), hl = valueAt(values, 3);
    ContrastCurve c{};
    float px[5], py[5];
    px[0] = 0.0f;
    py[0] = 0.0f;
    px[4] = 1.0f;
    py[4] = 1.0f;
    // Shadow point: beyond g, on the far side from x1, once 4 (s + d) passes 1.
    if (s == 0.0f && d == 0.0f) {
        px[1] = 0.25f;
        py[1] = 0.25f;
    } else {
        const float x1 = float(0.16 * double(s) + 0.2 * double(d));
        const float sum = s + d;
        const float g = float(0.02 * double(sum));
        const float t = std::max(4.0f * sum, 1.0f);
        px[1] = x1;
        py[1] = lerp(x1, g, t);
    }
    px[2] = float(0.125 * double(d) + 0.5 - 0.125 * double(l));
    py[2] = 0.5f;
    // Highlight point: the same with 3 in place of 4.
    if (l == 0.0f && hl == 0.0f) {
        px[3] = 0.75f;
        py[3] = 0.75f;
    } else {
        const float x3 = float(1.0 - (0.16 * double(hl) + 0.2 * double(l)));
        const float sum = l + hl;
        const float target = float(1.0 - 0.02 * double(sum));
        const float t = std::max(3.0f * sum, 1.0f);
        px[3] = x3;
        py[3] = lerp(x3, target, t);
    }

    // Secants, then Fritsch-Carlson tangents.
    float delta[4];
    for (int k = 0; k < 4; ++k)
        delta[k] = (py[k + 1] - py[k]) / (px[k + 1] - px[k]);
    float m[5];
    m[0] = delta[0];
    m[4] = delta[3];
    for (int k = 1; k <= 3; ++k)
        m[k] = (delta[k - 1] + delta[k]) * 0.5f;
    for (int k = 0; k < 4; ++k) {
        if (delta[k] == 0.0f || std::isnan(delta[k])) {
            m[k] = 0.0f;
            m[k + 1] = 0.0f;
        }
    }
    // The ratios all come from the tangents as they stand here: where two neighbouring
    // segments both exceed the limit, the later one's value wins at their shared point.
    float alpha[4], beta[4], tau[4];
    for (int k = 0; k < 4; ++k) {
        alpha[k] = m[k] / delta[k];
        beta[k] = m[k + 1] / delta[k];
        tau[k] = float(double(alpha[k]) * double(alpha[k]) + double(beta[k]) * double(beta[k]));
    }
    for (int k = 0; k < 4; ++k) {
        if (tau[k] > 9.0f) {
            const float sigma = float(3.0 / std::sqrt(double(tau[k])));
            m[k] = (alpha[k] * sigma) * delta[k];
            m[k + 1] = (beta[k] * sigma) * delta[k];
        }
    }
    for (int k = 0; k < 5; ++k) {
        c.points[size_t(2 * k)] = px[k];
        c.points[size_t(2 * k + 1)] = py[k];
        c.tangents[size_t(k)] = m[k];
    }
    return c;
}

QByteArray VexoMiscUtils::getContrastCurveLUT(const QVariantList& values) {
    const ContrastCurve c = contrastCurveFor(values);
    QByteArray table;
    try {
        table = QByteArray(qsizetype(kEntries * sizeof(uint16_t)), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        return {};
    }
    auto* out = reinterpret_cast<uint16_t*>(table.data());
    const float step = float(1.0 / 65535.0);
    for (int j = 0; j < kEntries; ++j) {
        const float x = float(j) * step;
        float v = hermiteAt(x, c.points.data(), c.tangents.data(), 5);
        // Not a number and below 0 become 0 before the truncation.
        if (!(v >= 0.0f)) v = 0.0f;
        if (v > 1.0f) v = 1.0f;
        out[j] = uint16_t(v * 65535.0f);
    }
    return table;
}

float VexoMiscUtils::hermiteInterpolate(float x, const QVariantList& points,
                                        const QVariantList& tangents) {
    const qsizetype n = points.size() / 2;
    if (n != tangents.size() || n < 2 || n > (1 << 20)) {
        logInconsistent();
        return 0.0f;
    }
    std::vector<float> p(static_cast<size_t>(2 * n));
    std::vector<float> m(static_cast<size_t>(n));
    for (qsizetype i = 0; i < 2 * n; ++i)
        p[size_t(i)] = valueAt(points, i);
    for (qsizetype i = 0; i < n; ++i)
        m[size_t(i)] = valueAt(tangents, i);
    return hermiteAt(x, p.data(), m.data(), int(n));
}
