#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <QStringList>

#include <gtest/gtest.h>

#include "adjust/vexo_misc_utils.h"
#include "platform/diagnostics.h"

namespace {

// The step-3 window's scaling of its four sliders.
QVariantList sliders(float shadows, float darks, float lights, float highlights) {
    return {-shadows / 100.0f, -darks / 100.0f, lights / 100.0f, highlights / 100.0f};
}

std::vector<uint16_t> table(const QVariantList& values) {
    const QByteArray t = VexoMiscUtils::getContrastCurveLUT(values);
    EXPECT_EQ(t.size(), 131072);
    std::vector<uint16_t> out(65536);
    if (t.size() == 131072) std::memcpy(out.data(), t.constData(), 131072);
    return out;
}

class LogCapture {
  public:
    LogCapture() {
        m_previous = platform::setLogSink(
            [this](const QString&, const QString& message) { lines << message; });
    }
    ~LogCapture() { platform::setLogSink(m_previous); }
    QStringList lines;

  private:
    platform::LogSink m_previous;
};

TEST(ContrastCurve, ZeroSlidersGiveTheIdentity) {
    const VexoMiscUtils::ContrastCurve c = VexoMiscUtils::contrastCurveFor(sliders(0, 0, 0, 0));
    const float points[] = {0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1, 1};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(c.points[size_t(i)], points[i]) << i;
    for (float m : c.tangents)
        EXPECT_EQ(m, 1.0f);
    const std::vector<uint16_t> t = table(sliders(0, 0, 0, 0));
    for (int j = 0; j < 65536; ++j)
        ASSERT_LE(std::abs(int(t[size_t(j)]) - j), 1) << j;
}

TEST(ContrastCurve, PresetsPlaceTheirPointsAsListed) {
    struct Case {
        const char* name;
        float s, d, l, h;
        float points[10];
    } cases[] = {
        {"Mild", -25, 0, 0, 15, {0, 0, 0.04f, 0.005f, 0.5f, 0.5f, 0.976f, 0.997f, 1, 1}},
        {"Medium", -50, 0, 0, 25, {0, 0, 0.08f, -0.06f, 0.5f, 0.5f, 0.96f, 0.995f, 1, 1}},
        {"Strong", -75, 0, 0, 25, {0, 0, 0.12f, -0.195f, 0.5f, 0.5f, 0.96f, 0.995f, 1, 1}},
        {"Extreme", -100, -50, 50, 75, {0, 0, 0.26f, -1.12f, 0.5f, 0.5f, 0.78f, 1.51125f, 1, 1}},
        // One side alone leaves the other side's point where zeros put it.
        {"shadows only", -50, -20, 0, 0, {0, 0, 0.12f, -0.1768f, 0.525f, 0.5f, 0.75f, 0.75f, 1, 1}},
        {"highlights only",
         0,
         0,
         10,
         40,
         {0, 0, 0.25f, 0.25f, 0.4875f, 0.5f, 0.916f, 1.027f, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VexoMiscUtils::ContrastCurve curve =
            VexoMiscUtils::contrastCurveFor(sliders(c.s, c.d, c.l, c.h));
        // Within the float's own precision: the lerp of a point rounds twice.
        for (int i = 0; i < 10; ++i)
            EXPECT_FLOAT_EQ(curve.points[size_t(i)], c.points[i]) << "coordinate " << i;
    }
}

TEST(ContrastCurve, MildBendsAroundTheMiddleAndExtremeClips) {
    // Next to the middle and the ends the curve comes within one unit of the identity, where
    // the truncation of the entries may meet it.
    const std::vector<uint16_t> mild = table(sliders(-25, 0, 0, 15));
    EXPECT_EQ(mild[32768], 32768);
    for (int j = 1; j < 32768; ++j) {
        ASSERT_LE(mild[size_t(j)], j) << j;
        if (j >= 256 && j < 32768 - 256) {
            ASSERT_LT(mild[size_t(j)], j) << j;
        }
    }
    for (int j = 32769; j < 65535; ++j) {
        ASSERT_GE(mild[size_t(j)], j) << j;
        if (j >= 32768 + 256 && j < 65535 - 256) {
            ASSERT_GT(mild[size_t(j)], j) << j;
        }
    }
    EXPECT_EQ(mild[65535], 65535);

    // Black up to about 0.43 of the range (the curve leaves 0 at 0.4297), white from
    // about 0.6.
    const std::vector<uint16_t> extreme = table(sliders(-100, -50, 50, 75));
    EXPECT_GT(extreme[size_t(0.44 * 65535)], 0);
    for (int j = 0; j < int(0.42 * 65535); ++j)
        ASSERT_EQ(extreme[size_t(j)], 0) << j;
    for (int j = int(0.61 * 65535); j < 65536; ++j)
        ASSERT_EQ(extreme[size_t(j)], 65535) << j;
}

TEST(ContrastCurve, NeighboursOverTheTangentLimitKeepTheLaterSegmentsValue) {
    // Segments 0 and 1 both exceed the limit: the tangent they share is set twice, and the
    // later segment's pair ends on the circle of radius 3 while the earlier one's does not.
    const VexoMiscUtils::ContrastCurve c =
        VexoMiscUtils::contrastCurveFor(sliders(-30, 0, 100, 100));
    const auto& p = c.points;
    const auto& m = c.tangents;
    auto tau = [&](int k) {
        const double delta = (double(p[size_t(2 * k + 3)]) - p[size_t(2 * k + 1)]) /
                             (double(p[size_t(2 * k + 2)]) - p[size_t(2 * k)]);
        const double a = m[size_t(k)] / delta, b = m[size_t(k + 1)] / delta;
        return a * a + b * b;
    };
    EXPECT_NEAR(tau(1), 9.0, 1e-3);
    EXPECT_GT(tau(0), 100.0);
}

TEST(ContrastCurve, AnXAtAnInnerPointBelongsToTheSegmentStartingThere) {
    // A tangent that is not a number spoils segment 0 only: at x1 segment 1 answers y1.
    const QVariantList points = {0.0f, 0.0f, 0.5f, 0.25f, 1.0f, 1.0f};
    const QVariantList tangents = {std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f};
    EXPECT_EQ(VexoMiscUtils::hermiteInterpolate(0.5f, points, tangents), 0.25f);
    EXPECT_TRUE(std::isnan(VexoMiscUtils::hermiteInterpolate(0.4999f, points, tangents)));
    // Beyond the last point the last segment extrapolates.
    const QVariantList line = {0.0f, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f};
    const QVariantList ones = {1.0f, 1.0f, 1.0f};
    EXPECT_FLOAT_EQ(VexoMiscUtils::hermiteInterpolate(1.5f, line, ones), 1.5f);
    EXPECT_FLOAT_EQ(VexoMiscUtils::hermiteInterpolate(-0.5f, line, ones), -0.5f);
}

TEST(ContrastCurve, InconsistentInputGivesZeroAndALogLine) {
    struct Case {
        const char* name;
        QVariantList points, tangents;
    } cases[] = {
        {"counts differ", {0.0f, 0.0f, 1.0f, 1.0f}, {1.0f}},
        {"odd points", {0.0f, 0.0f, 1.0f}, {1.0f, 1.0f}},
        {"one point", {0.5f, 0.5f}, {1.0f}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(VexoMiscUtils::hermiteInterpolate(0.5f, c.points, c.tangents), 0.0f);
        EXPECT_EQ(log.lines, QStringList{"inconsistent input in hermiteInterpolate"});
    }
}

TEST(ContrastCurve, AnyFourFloatsGiveATable) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const QVariantList cases[] = {
        {nan, nan, nan, nan},
        {inf, -inf, inf, -inf},
        {1e30f, -1e30f, 3e38f, -3e38f},
        // Equal x at the middle: infinite secants.
        {0.0f, 4.0f, 0.0f, 0.0f},
        // An inner x below 0.
        {-5.0f, 0.0f, 0.0f, 0.0f},
        // Not numbers at all, and too few: read as 0.
        {QStringLiteral("a"), QVariant()},
    };
    for (const QVariantList& c : cases) {
        const std::vector<uint16_t> t = table(c);
        (void)t;  // every entry is 16 bits by type; the sanitizers watch the conversions
    }
    // Not-a-number values become entry 0.
    const std::vector<uint16_t> spoiled = table({nan, nan, nan, nan});
    EXPECT_EQ(spoiled[1000], 0);
    // Too few values read as zeros: the identity.
    EXPECT_EQ(table({})[40000], 40000);
}

}  // namespace
