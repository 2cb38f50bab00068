/*
 * Checks imageForDisplay, which turns packed 8-bit samples and an optional ICC profile into a
 * QImage. An sRGB profile, no profile and unusable profiles all leave the samples unchanged, while
 * an Adobe RGB profile converts the colours. Grey input gives a Grayscale8 image, and bad sizes or
 * a null pointer give a null image. Reports about an unusable profile go to the "display" log
 * category, once for each distinct profile.
 */
#include "platform/display_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <QFile>
#include <QStringList>

#include "platform/diagnostics.h"

namespace {

// Reads a profile from the test resources. An unreadable file gives an empty array, which each
// caller asserts against before use.
QByteArray profile(const char* name) {
    QFile file(QStringLiteral(LV_TEST_RESOURCES_DIR "/%1.icc").arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Four pixels: mid grey, white, black and the saturated green of the scene's chart.
const std::vector<uchar> kSamples = {128, 128, 128, 255, 255, 255, 0, 0, 0, 40, 160, 50};

// With spp 3 the twelve samples form a 2×2 RGB picture with rows of 6 bytes. Any other spp gives a
// 4-wide, 2-high picture with rows of 4 bytes, e.g. spp 1 reads the first eight samples as grey.
QImage show(const QByteArray& icc, int spp = 3) {
    return platform::imageForDisplay(kSamples.data(), spp == 3 ? 2 : 4, 2, spp, spp == 3 ? 6 : 4,
                                     icc);
}

TEST(ImageForDisplay, SrgbNoneAndUnusableProfilesLeaveTheSamples) {
    const QByteArray srgb = profile("sRGB Profile");
    ASSERT_FALSE(srgb.isEmpty());
    const struct Case {
        const char* name;
        QByteArray icc;
    } cases[] = {{"sRGB", srgb},
                 {"none", QByteArray()},
                 {"damaged", srgb.left(40)},
                 {"not a profile", QByteArray(600, 'x')}};
    // The damaged case is the real sRGB profile cut to its first 40 bytes; the last case is 600
    // bytes that are no profile at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = show(c.icc);
        ASSERT_EQ(image.size(), QSize(2, 2));
        EXPECT_EQ(image.format(), QImage::Format_RGB888);
        // Row 0 must equal grey then white byte for byte, and row 1 black then green, so no
        // conversion may have run.
        EXPECT_EQ(0, std::memcmp(image.constScanLine(0), kSamples.data(), 6));
        EXPECT_EQ(0, std::memcmp(image.constScanLine(1), kSamples.data() + 6, 6));
    }
}

TEST(ImageForDisplay, AnUnusableProfileIsReportedOncePerProfile) {
    // A dragged slider shows many pictures a second with the photos' one profile.
    QStringList lines;
    const platform::LogSink previous =
        platform::setLogSink([&](const QString& category, const QString& message) {
            if (category == QLatin1String("display")) lines << message;
        });
    // Two different byte arrays of 601 and 602 bytes. Five rounds of each must log exactly two
    // lines, each naming its own size, so a report is remembered per profile rather than per call
    // or once in all.
    const QByteArray first(601, 'y'), second(602, 'z');
    for (int i = 0; i < 5; ++i) {
        show(first);
        show(second);
    }
    platform::setLogSink(previous);
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(QLatin1String("601 bytes")));
    EXPECT_TRUE(lines[1].contains(QLatin1String("602 bytes")));
}

TEST(ImageForDisplay, AdobeRgbKeepsGreysAndSaturatesGreen) {
    const QByteArray adobe = profile("AdobeRGB1998");
    ASSERT_FALSE(adobe.isEmpty());
    const QImage image = show(adobe);
    ASSERT_EQ(image.size(), QSize(2, 2));
    for (QPoint p : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1)}) {
        const QColor c = image.pixelColor(p);
        EXPECT_LE(std::abs(c.red() - c.green()), 1) << p.x() << p.y();
        EXPECT_LE(std::abs(c.blue() - c.green()), 1);
        // Greys must stay neutral within 1, and their red must stay within 2 of the source. The
        // index y*6+x*3 picks a pixel's first sample, e.g. (1,0) gives 3, which is white's 255.
        EXPECT_LE(std::abs(c.red() - kSamples[size_t(p.y() * 6 + p.x() * 3)]), 2);
    }
    const QColor green = image.pixelColor(1, 1);
    // Converted from Adobe RGB, the chart's green (40,160,50) must come out with less red and more
    // green than its samples.
    EXPECT_LT(green.red(), 40);
    EXPECT_GT(green.green(), 160);
}

TEST(ImageForDisplay, GreySamplesAndBadArguments) {
    const QImage grey = show(profile("AdobeRGB1998"), 1);
    ASSERT_EQ(grey.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(0, std::memcmp(grey.constScanLine(0), kSamples.data(), 4));
    // Stride 5 is below 2 pixels × 3 samples = 6. With spp 4, stride 8 does cover 2 × 4 samples,
    // so that null comes from the sample count alone.
    EXPECT_TRUE(platform::imageForDisplay(kSamples.data(), 2, 2, 3, 5, {}).isNull());
    EXPECT_TRUE(platform::imageForDisplay(kSamples.data(), 2, 2, 4, 8, {}).isNull());
    EXPECT_TRUE(platform::imageForDisplay(nullptr, 2, 2, 3, 6, {}).isNull());
    EXPECT_TRUE(platform::imageForDisplay(kSamples.data(), 0, 2, 3, 6, {}).isNull());
}

}  // namespace
