// Single-colour conversions: the documented examples as one table, the hue wrap of HSBToRGB,
// the normalised chromaticity colour, the gamut clamp of ProPhotoTosRGB, agreement of the
// fixed matrices with the colour spaces' own, and zeros (never infinities) for degenerate input.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"
#include "tests/ImagingLibs/ToneBalancer/tm_test_blocks.h"

using namespace TmEngine;

namespace {

// Three floats, so that the vector-returning and the out-parameter overloads can feed the same
// comparison loop.
struct Triple {
    float a, b, c;
};

// One table row: a named call, the triple it must give, and an absolute tolerance for each
// channel; a tolerance of 0 makes EXPECT_NEAR demand exact equality.
struct Example {
    const char* name;
    // Wrapping each call in a function lets every overload form share one loop.
    std::function<Triple()> run;
    Triple expected;
    float tolerance;
};

}  // namespace

TEST(cColorUtils, DocumentedExamples) {
    const Example examples[] = {
        {"D65 chromaticity",
         [] {
             // With Y fixed at 1, X = x / y and Z = (1 - x - y) / y; for instance 0.31271 /
             // 0.32902 ≈ 0.95043, and 0.35827 / 0.32902 ≈ 1.08890.
             const cVector3 v = cColorUtils::xyToXYZ(cVector2{0.31271f, 0.32902f});
             return Triple{v.x, v.y, v.z};
         },
         {0.95043f, 1.0f, 1.08890f},
         2e-5f},
        {"xyY luminance 0.5",
         [] {
             Triple t{};
             // The arguments are Y, x, y in that order. With Y = 0.5, x = 0.3, y = 0.6: X = 0.3 *
             // 0.5 / 0.6 = 0.25, and Z = (1 - 0.3 - 0.6) * 0.5 / 0.6 ≈ 0.0833.
             cColorUtils::xyYToXYZ(0.5f, 0.3f, 0.6f, t.a, t.b, t.c);
             return t;
         },
         {0.25f, 0.5f, 0.0833333f},
         1e-6f},
        {"HSB of red",
         [] {
             const cVector3 v = cColorUtils::RGBToHSB(cVector3{1, 0, 0});
             return Triple{v.x, v.y, v.z};
         },
         {0, 1, 1},
         0},
        {"HSB of blue",
         [] {
             Triple t{};
             // Hue is in degrees and saturation and brightness are on 0..1, so pure blue gives
             // (240, 1, 1).
             cColorUtils::RGBToHSB(0, 0, 1, t.a, t.b, t.c);
             return t;
         },
         {240, 1, 1},
         0},
        {"HSB of grey",
         [] {
             Triple t{};
             // With equal channels the saturation is 0 and the hue is reported as 0; the
             // brightness is the largest channel.
             cColorUtils::RGBToHSB(0.5f, 0.5f, 0.5f, t.a, t.b, t.c);
             return t;
         },
         {0, 0, 0.5f},
         0},
        {"HSB clamps its input",
         [] {
             Triple t{};
             // The channels are expected to be clamped to 0..1 first, so (2, -1, 0) behaves like
             // pure red.
             cColorUtils::RGBToHSB(2, -1, 0, t.a, t.b, t.c);
             return t;
         },
         {0, 1, 1},
         0},
        {"HSB of magenta wraps past 300",
         [] {
             Triple t{};
             // (1, 0, 0.5) lies 30 degrees short of red, so the hue must come back as 330 rather
             // than -30.
             cColorUtils::RGBToHSB(1, 0, 0.5f, t.a, t.b, t.c);
             return t;
         },
         {330, 1, 1},
         1e-4f},
        {"sRGB white to PCS is D50",
         [] {
             // The profile connection space uses the D50 white, so sRGB white, which is D65, must
             // land on D50 and not on its own white point.
             const cVector3 v = cColorUtils::sRGBToPCS(cVector3{1, 1, 1});
             return Triple{v.x, v.y, v.z};
         },
         {0.96421f, 1.0f, 0.82519f},
         2e-5f},
        {"ProPhoto white to PCS is D50",
         [] {
             const cVector3 v = cColorUtils::ProPhotoToPCS(cVector3{1, 1, 1});
             return Triple{v.x, v.y, v.z};
         },
         {0.96421f, 1.0f, 0.82519f},
         2e-5f},
        {"ProPhoto green clamps in sRGB",
         [] {
             Triple t{};
             // Clamping to 0..1 happens after the matrix, which leaves pure sRGB green.
             cColorUtils::ProPhotoTosRGB(0, 1, 0, t.a, t.b, t.c);
             return t;
         },
         // Unclamped, linear green would be about 1.23 and red and blue negative.
         {0, 1, 0},
         1e-6f},
        {"y = 0 gives zeros",
         [] {
             Triple t{1, 1, 1};
             // The outputs are seeded with 1 so that the expected zeros prove they were written
             // rather than left untouched.
             cColorUtils::xyYToXYZ(1, 0.3f, 0, t.a, t.b, t.c);
             return t;
         },
         {0, 0, 0},
         0},
        {"X + Y + Z = 0 gives zeros",
         [] {
             Triple t{1, 1, 1};
             // A zero sum would divide by zero; the expected result is zeros, not infinities or
             // NaN.
             cColorUtils::XYZToxyz(0, 0, 0, t.a, t.b, t.c);
             return t;
         },
         {0, 0, 0},
         0},
    };
    // SCOPED_TRACE names the example in any failure message from the three checks below.
    for (const Example& e : examples) {
        SCOPED_TRACE(e.name);
        const Triple t = e.run();
        EXPECT_NEAR(t.a, e.expected.a, e.tolerance);
        EXPECT_NEAR(t.b, e.expected.b, e.tolerance);
        EXPECT_NEAR(t.c, e.expected.c, e.tolerance);
    }
}

TEST(cColorUtils, HSBToRGBWrapsTheHue) {
    // Saturation and brightness are fixed, so only the hue varies between calls.
    const auto rgb = [](float h) {
        Triple t{};
        cColorUtils::HSBToRGB(h, 0.8f, 0.9f, t.a, t.b, t.c);
        return t;
    };
    const Triple zero = rgb(0);
    // At hue 0 the red channel equals the brightness, 0.9, and blue is brightness * (1 -
    // saturation) = 0.9 * 0.2 = 0.18.
    EXPECT_NEAR(zero.a, 0.9f, 1e-6f);
    EXPECT_NEAR(zero.c, 0.9f * 0.2f, 1e-6f);
    // Whole turns, negative ones included, must reproduce the colour of hue 0.
    for (float h : {360.0f, 720.0f, -360.0f}) {
        SCOPED_TRACE(h);
        const Triple t = rgb(h);
        EXPECT_NEAR(t.a, zero.a, 1e-5f);
        EXPECT_NEAR(t.b, zero.b, 1e-5f);
        EXPECT_NEAR(t.c, zero.c, 1e-5f);
    }
    // A negative hue wraps forward: -30 and 330 must give the same colour.
    const Triple m30 = rgb(-30);
    const Triple p330 = rgb(330);
    EXPECT_NEAR(m30.a, p330.a, 1e-5f);
    EXPECT_NEAR(m30.b, p330.b, 1e-5f);
    EXPECT_NEAR(m30.c, p330.c, 1e-5f);
    // Round trip through every sector.
    for (float h = 5; h < 360; h += 50) {
        // The hues 5, 55, ..., 355 are eight values that touch all six 60-degree sectors; the hue
        // tolerance is looser because the round trip divides by the channel spread.
        const cVector3 back = cColorUtils::RGBToHSB(cColorUtils::HSBToRGB(cVector3{h, 0.6f, 0.7f}));
        EXPECT_NEAR(back.x, h, 1e-3f);
        EXPECT_NEAR(back.y, 0.6f, 1e-5f);
        EXPECT_NEAR(back.z, 0.7f, 1e-6f);
    }
    const Triple nan = rgb(std::numeric_limits<float>::quiet_NaN());
    // The sum must be exactly zero, and a NaN anywhere would fail EXPECT_EQ, so a NaN hue has to
    // give black.
    EXPECT_EQ(nan.a + nan.b + nan.c, 0.0f);
}

TEST(cColorUtils, SpaceConversionsAndFlags) {
    cColorSpace_sRGB srgb;
    cColorSpace_ProPhotoRGB prophoto;
    // The largest channel of a chromaticity's colour is exactly 1.
    for (const cVector2 xy :
         {cVector2{0.3127f, 0.329f}, cVector2{0.4f, 0.4f}, cVector2{0.2f, 0.3f}}) {
        float r, g, b;
        // The colour is scaled so its largest channel is exactly 1 and clamped below at 0; the
        // return value says whether the chromaticity lies inside the space.
        const bool inside = cColorUtils::xyToRGBLinear(&srgb, xy.x, xy.y, r, g, b);
        EXPECT_EQ(std::max(r, std::max(g, b)), 1.0f);
        EXPECT_GE(std::min(r, std::min(g, b)), 0.0f);
        EXPECT_EQ(inside, !(xy.x == 0.2f));  // (0.2, 0.3) lies outside sRGB
    }
    // xyY of a colour outside the space: clamped, flag false; inside: flag true.
    float r, g, b;
    // The arguments are Y = 0.2, x = 0.2, y = 0.7, which lies outside sRGB, so the flag is false
    // and the channels are clamped to 0..1.
    EXPECT_FALSE(cColorUtils::xyYToRGBLinear(&srgb, 0.2f, 0.2f, 0.7f, r, g, b));
    EXPECT_GE(std::min(r, std::min(g, b)), 0.0f);
    EXPECT_LE(std::max(r, std::max(g, b)), 1.0f);
    // At the D65 white point all three channels equal Y, so red comes back as 0.2.
    EXPECT_TRUE(cColorUtils::xyYToRGBLinear(&srgb, 0.2f, 0.3127f, 0.329f, r, g, b));
    EXPECT_NEAR(r, 0.2f, 1e-4f);
    // ProPhoto green is outside sRGB; sRGB green is inside ProPhoto.
    EXPECT_FALSE(cColorUtils::RGBLinearToRGBLinear(&prophoto, &srgb, 0, 1, 0, r, g, b));
    EXPECT_TRUE(cColorUtils::RGBLinearToRGBLinear(&srgb, &prophoto, 0, 1, 0, r, g, b));

    // The fixed matrices agree with the spaces' own.
    float x1, y1, z1;
    // sRGBToPCS takes encoded values, so the reference path first decodes with sRGBToLinear and
    // then applies the space's own matrix.
    const cVector3 fixed = cColorUtils::sRGBToPCS(cVector3{0.2f, 0.5f, 0.9f});
    float lr = 0.2f, lg = 0.5f, lb = 0.9f;
    cColorUtils::sRGBToLinear(lr, lg, lb);
    cColorUtils::RGBLinearToPCS(&srgb, lr, lg, lb, x1, y1, z1);
    EXPECT_NEAR(fixed.x, x1, 1e-5f);
    EXPECT_NEAR(fixed.y, y1, 1e-5f);
    EXPECT_NEAR(fixed.z, z1, 1e-5f);
    // Going back from the connection space must recover the encoded input.
    const cVector3 back = cColorUtils::sRGBFromPCS(fixed);
    EXPECT_NEAR(back.x, 0.2f, 1e-4f);
    EXPECT_NEAR(back.z, 0.9f, 1e-4f);
    float pr, pg, pb;
    // A detour through ProPhoto must reach the same XYZ, which is checked here on Y.
    cColorUtils::sRGBToProPhoto(0.2f, 0.5f, 0.9f, pr, pg, pb);
    const cVector3 viaProPhoto = cColorUtils::ProPhotoToPCS(cVector3{pr, pg, pb});
    EXPECT_NEAR(viaProPhoto.y, fixed.y, 1e-4f);
    const cVector3 pp = cColorUtils::ProPhotoFromPCS(viaProPhoto);
    EXPECT_NEAR(pp.x, pr, 1e-4f);

    // The chromaticity of D65 white through u', v' (0.1978, 0.4683).
    cColorUtils::UprimeVprimeToRGBLinear(&srgb, 0.19784f, 0.46832f, r, g, b);
    EXPECT_NEAR(r, 1.0f, 1e-3f);
    EXPECT_NEAR(g, 1.0f, 1e-3f);
    EXPECT_NEAR(b, 1.0f, 1e-3f);
    float x, y;
    // Linear white in sRGB must give back the D65 chromaticity.
    cColorUtils::RGBLinearToxy(&srgb, 1, 1, 1, x, y);
    EXPECT_NEAR(x, 0.3127f, 1e-4f);
    EXPECT_NEAR(y, 0.3290f, 1e-4f);

    // A null colour space is expected to throw cArgumentNullException with this exact text.
    tmtest::ExpectThrow<cArgumentNullException>(
        [&] { cColorUtils::RGBLinearToXYZ(nullptr, 0, 0, 0, x, y, x); },
        "Argument pSpace cannot be null.");
}
