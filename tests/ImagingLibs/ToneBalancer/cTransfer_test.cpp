/*
 * Tests the cTransfer curves and the lookup tables built from them: interpolating table curves,
 * the sRGB and gamma power curves, and the float-to-integer and integer-to-float tables. Two local
 * curves feed the tables values they must clamp: one returns a fixed value, and one stretches 0..1
 * past both ends. Each table is filled on construction and refilled by BuildCache. Clones must
 * give the same results as their sources. Null inputs throw cArgumentNullException with an exact
 * message, and for tables they leave the cache as it was.
 */
#include "ImagingLibs/ToneBalancer/ToneBalancer.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

using namespace TmEngine;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A curve with fixed values, for the tables' clamping.
class cConstantCurve : public cTransfer {
  public:
    // Returns fValue for any argument, so every entry of a table built from it holds that value
    // after clamping and conversion.
    explicit cConstantCurve(float v) : fValue(v) {}
    // The returned object is owned by the caller, which the tests wrap in unique_ptr.
    cTransfer* Clone() const override { return new cConstantCurve(fValue); }
    float Function(float) override { return fValue; }
    float fValue;
};

// The identity, stretched: x * 2 - 0.5, leaving 0..1 at both ends.
class cStretchCurve : public cTransfer {
  public:
    cTransfer* Clone() const override { return new cStretchCurve(); }
    // 0.25 maps to 0 and 0.75 to 1, so arguments below a quarter go negative and above three
    // quarters go past 1.
    float Function(float x) override { return x * 2.0f - 0.5f; }
};

}  // namespace

TEST(cTransfer, TableCurveInterpolatesAndClampsItsArgument) {
    // Two entries spread 0..65535 over 0..1, so the curve is the identity: 0.25 gives 0.25, while
    // NaN and arguments outside 0..1 clamp to an end.
    const std::uint16_t two[] = {0, 65535};
    cTransfer_Table table(two, 2);
    struct Case {
        float x, expected;
    };
    const Case cases[] = {{0.25f, 0.25f}, {-1.0f, 0.0f}, {2.0f, 1.0f},
                          {1.0f, 1.0f},   {kNaN, 0.0f},  {0.0f, 0.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(table.Function(c.x), c.expected, 1e-6f) << c.x;

    // At exactly 1 the last real entry, not the guard; in between straight lines.
    const std::uint16_t three[] = {0, 65535, 0};
    // Three entries sit at 0, 0.5 and 1: 0.75 lies halfway between the middle's 1.0 and the last
    // entry's 0, giving 0.5.
    cTransfer_Table peak(three, 3);
    EXPECT_EQ(peak.Function(1.0f), 0.0f);
    EXPECT_NEAR(peak.Function(0.75f), 0.5f, 1e-6f);
    EXPECT_EQ(peak.Function(0.5f), 1.0f);

    // The clone must agree with its source everywhere, clamped arguments included.
    std::unique_ptr<cTransfer> clone(peak.Clone());
    for (float x : {-0.5f, 0.1f, 0.5f, 0.75f, 1.0f, 3.0f})
        EXPECT_EQ(clone->Function(x), peak.Function(x));
}

TEST(cTransfer, TableCurveChecksNullBeforeSize) {
    const std::uint16_t one[] = {7};
    try {
        // Null and a size of 1 are both wrong here, so the null message shows that null is checked
        // first.
        cTransfer_Table t(nullptr, 1);
        ADD_FAILURE();
    } catch (const cArgumentNullException& e) {
        EXPECT_STREQ(e.what(), "Argument pTable cannot be null.");
    }
    try {
        cTransfer_Table t(one, 1);
        ADD_FAILURE();
    } catch (const cArgumentException& e) {
        EXPECT_STREQ(e.what(), "Argument pTableSize must be greater than 1.");
    }
}

TEST(cTransfer, PowerCurvesAtTheirBranchesAndEnds) {
    cTransferLinearTo_sRGB encode;
    cTransfer_sRGBToLinear decode;
    cTransferGamma gamma22(2.2f);
    // cTransferGamma(g) raises to 1/g: 2.2 turns 0.25 into 0.5325, and 0.4545 turns 0.5 into
    // 0.5^2.2 = 0.2176.
    cTransferGamma gammaInv(0.45454544f);
    struct Case {
        const char* name;
        cTransfer* curve;
        float x, expected, tolerance;
    };
    const Case cases[] = {
        {"encode at its threshold takes the linear branch", &encode, 0.0031308f, 0.0404499f, 1e-7f},
        {"encode just above it", &encode, 0.0031309f, 0.0404512f, 2e-6f},
        {"encode at 1", &encode, 1.0f, 1.0f, 1e-6f},
        {"decode at its threshold", &decode, 0.04045f, 0.0031308f, 1e-8f},
        {"decode just above it", &decode, 0.0405f, 0.0031348f, 1e-7f},
        {"decode at 1", &decode, 1.0f, 1.0f, 1e-6f},
        {"decode at 0.5", &decode, 0.5f, 0.2140411f, 1e-6f},
        {"gamma 2.2 at 0", &gamma22, 0.0f, 0.0f, 0.0f},
        {"gamma 2.2 at 1", &gamma22, 1.0f, 1.0f, 0.0f},
        {"gamma 2.2 encodes", &gamma22, 0.25f, 0.5325205f, 1e-6f},
        {"gamma 1/2.2 decodes", &gammaInv, 0.5f, 0.2176376f, 1e-6f},
        {"gamma below 0", &gamma22, -0.5f, 0.0f, 0.0f},
        {"encode below 0", &encode, -0.5f, 0.0f, 0.0f},
        {"decode below 0", &decode, -0.5f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.curve->Function(c.x), c.expected, c.tolerance);
    }
    // The thresholds belong to the linear branches.
    EXPECT_EQ(encode.Function(0.0031308f), 0.0031308f * 12.92f);
    // 0.07739938 is 1/12.92 as a float; exact equality pins each threshold to its straight
    // segment.
    EXPECT_EQ(decode.Function(0.04045f), 0.04045f * 0.07739938f);
    for (cTransfer* curve : {static_cast<cTransfer*>(&encode), static_cast<cTransfer*>(&decode),
                             static_cast<cTransfer*>(&gamma22)}) {
        std::unique_ptr<cTransfer> clone(curve->Clone());
        for (float x : {0.001f, 0.3f, 0.9f})
            EXPECT_EQ(clone->Function(x), curve->Function(x));
    }
}

TEST(cTransfer, TablesSampleTheCurveAtTheirEnds) {
    cTransferLinearTo_sRGB encode;
    cTransfer_sRGBToLinear decode;
    // The float-indexed tables hold 65536 entries and the 8-bit-indexed one 256, as the indexes
    // read below show.
    auto f32i8 = std::make_unique<cTransferLUT_F32I8>(&encode);
    auto f32i16 = std::make_unique<cTransferLUT_F32I16>(&encode);
    auto i8f32 = std::make_unique<cTransferLUT_I8F32>(&decode);
    auto i16f32 = std::make_unique<cTransferLUT_I16F32>(&decode);
    EXPECT_EQ(f32i8->fCache[0], 0);
    EXPECT_EQ(f32i8->fCache[65535], 255);
    EXPECT_EQ(f32i16->fCache[0], 0);
    EXPECT_EQ(f32i16->fCache[65535], 65535);
    EXPECT_EQ(i8f32->fCache[0], 0.0f);
    EXPECT_NEAR(i8f32->fCache[255], 1.0f, 1e-6f);
    EXPECT_EQ(i16f32->fCache[0], 0.0f);
    EXPECT_NEAR(i16f32->fCache[65535], 1.0f, 1e-6f);
    // Entries are the curve at i x the float constant for 1/255 or 1/65535.
    EXPECT_EQ(i8f32->fCache[128], decode.Function(128.0f * 0.003921569f));
    EXPECT_EQ(i16f32->fCache[1000], decode.Function(1000.0f * 1.5259022e-05f));
    EXPECT_EQ(f32i16->fCache[1000],
              std::uint16_t(encode.Function(1000.0f * 1.5259022e-05f) * 65535.0f));
    // Cut toward zero, not rounded: 0.999 gives 254.
    cConstantCurve almost(0.999f);
    // A constant 0.999 gives 0.999 x 255 = 254.7 in every entry, cut to 254.
    f32i8->BuildCache(&almost);
    EXPECT_EQ(f32i8->fCache[12345], 254);
}

TEST(cTransfer, IntegerTablesClampCurveValues) {
    struct Case {
        float value;
        std::uint8_t e8;
        std::uint16_t e16;
    };
    // Values below 0 and NaN clamp to 0, values above 1 and infinity to the top code.
    const Case cases[] = {{-0.25f, 0, 0},
                          {1.5f, 255, 65535},
                          {kNaN, 0, 0},
                          {std::numeric_limits<float>::infinity(), 255, 65535},
                          {1.0f, 255, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        cConstantCurve curve(c.value);
        auto t8 = std::make_unique<cTransferLUT_F32I8>(&curve);
        auto t16 = std::make_unique<cTransferLUT_F32I16>(&curve);
        EXPECT_EQ(t8->fCache[0], c.e8);
        EXPECT_EQ(t8->fCache[65535], c.e8);
        EXPECT_EQ(t16->fCache[30000], c.e16);
    }
    cStretchCurve stretch;
    auto t16 = std::make_unique<cTransferLUT_F32I16>(&stretch);
    // Index 16383 is just under 0.25; it stretches to a tiny negative and clamps to 0. Index 32768
    // is just over 0.5 and stays 32768 after truncation.
    EXPECT_EQ(t16->fCache[0], 0);
    EXPECT_EQ(t16->fCache[16383], 0);
    EXPECT_EQ(t16->fCache[32768], 32768);
    EXPECT_EQ(t16->fCache[65535], 65535);
}

TEST(cTransfer, NullCurveIsRefusedAndChangesNothing) {
    cTransfer_sRGBToLinear decode;
    auto i8 = std::make_unique<cTransferLUT_I8F32>(&decode);
    auto i16 = std::make_unique<cTransferLUT_I16F32>(&decode);
    auto f8 = std::make_unique<cTransferLUT_F32I8>(&decode);
    auto f16 = std::make_unique<cTransferLUT_F32I16>(&decode);
    const std::vector<float> before8(i8->fCache, i8->fCache + 256);
    const std::vector<float> before16(i16->fCache, i16->fCache + 65536);
    const std::vector<std::uint8_t> beforeF8(f8->fCache, f8->fCache + 65536);
    const std::vector<std::uint16_t> beforeF16(f16->fCache, f16->fCache + 65536);
    // Each of the four table kinds is called through the cTransferLUT base.
    for (cTransferLUT* table :
         {static_cast<cTransferLUT*>(i8.get()), static_cast<cTransferLUT*>(i16.get()),
          static_cast<cTransferLUT*>(f8.get()), static_cast<cTransferLUT*>(f16.get())}) {
        try {
            table->BuildCache(nullptr);
            ADD_FAILURE();
        } catch (const cArgumentNullException& e) {
            EXPECT_STREQ(e.what(), "Argument pTransfer cannot be null.");
        }
    }
    // The refused rebuild left every entry of every table unchanged.
    EXPECT_EQ(std::vector<float>(i8->fCache, i8->fCache + 256), before8);
    EXPECT_EQ(std::vector<float>(i16->fCache, i16->fCache + 65536), before16);
    EXPECT_EQ(std::vector<std::uint8_t>(f8->fCache, f8->fCache + 65536), beforeF8);
    EXPECT_EQ(std::vector<std::uint16_t>(f16->fCache, f16->fCache + 65536), beforeF16);
    // The constructor refuses a null curve as well.
    EXPECT_THROW(cTransferLUT_F32I16 t(nullptr), cArgumentNullException);
}
