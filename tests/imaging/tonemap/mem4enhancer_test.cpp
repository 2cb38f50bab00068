#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/records.h"
#include "tests/support/rgbe_images.h"

namespace {

MethodSettings settings(float mode, float level) {
    MethodSettings s = lvtest::enhancer_settings(mode);
    s[5] = level;
    return s;
}

struct Plan {
    int L;
    int64_t S, B;
    size_t total;
};

Plan plan(const MethodSettings& s, DimParams d, int kind = 0) {
    Plan p{};
    int64_t out[2] = {-1, -1};
    p.L = mem4enhancer(kind, s.slot, out, &p.total, d);
    p.S = out[0];
    p.B = out[1];
    return p;
}

}  // namespace

TEST(EnhancerPlan, SizesOfTheTable) {
    struct Case {
        const char* name;
        int w, h, bits, rowOut;
        float mode, level;
        int L;
        int64_t S, B;
        size_t total;
    };
    const Case cases[] = {
        // A = 1,048,572 (8 halvings, minimum 6), F = 4A = 4,194,288; S on the next multiple
        // of 64.
        {"1024x768 slider, 8-bit", 1024, 768, 8, 0, 1, 1, 5, 4194304, 1048320, 4194304 + 4194288},
        // O = 2 x 3072 x 768 = 4,718,592 passes F: the core starts after the output.
        {"1024x768 slider, 16-bit", 1024, 768, 16, 0, 1, 1, 5, 4718592, 1048320, 4718592 + 4718592},
        // Light, slot 5 = 0: n = 5 + 2 = 7 relaxation levels (B, minimum 10, ends 8 x 6),
        // A = 1,047,552 after 4 halvings.
        {"1024x768 light level 0", 1024, 768, 8, 0, 0, 0, 7, 4 * 1048560, 1048560, 8 * 1048560},
        // Light, slot 5 = 4: n = 5 - 2 = 3, so A decides F.
        {"1024x768 light level 4", 1024, 768, 8, 0, 0, 4, 3, 4 * 1047552, 1044480, 8 * 1047552},
        // O = 2 x 1089 x 363 = 790,614 ends on a half float: the stage region starts at the
        // next multiple of 64.
        {"363x363 slider, 16-bit", 363, 363, 16, 0, 1, 0, 4, 790656, 175819, 790656 + 790614},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Plan p =
            plan(settings(c.mode, c.level), lvtest::rgbe_dims(c.w, c.h, c.bits, c.rowOut));
        EXPECT_EQ(p.L, c.L);
        EXPECT_EQ(p.S, c.S);
        EXPECT_EQ(p.B, c.B);
        EXPECT_EQ(p.total, c.total);
    }
}

TEST(EnhancerPlan, LevelCountUsesTheTruncatedLogarithm) {
    // 4096 counts 11 and 64 counts 5: the limit is log2 - 1 = 10 and 4.
    const MethodSettings s = settings(1, 1);
    EXPECT_EQ(plan(s, lvtest::rgbe_dims(4096, 4096, 8)).L, 7) << "n = 7 from the size";
    MethodSettings deep = settings(0, -20);
    EXPECT_EQ(plan(deep, lvtest::rgbe_dims(4096, 4096, 8)).L, 10);
    EXPECT_EQ(plan(deep, lvtest::rgbe_dims(64, 4096, 8)).L, 4);
    EXPECT_EQ(plan(deep, lvtest::rgbe_dims(8192, 128, 8)).L, 5);
}

TEST(EnhancerPlan, OutputRowLongerThanTheInputRowIsPlannedWithItsOwnLength) {
    // 8-bit output rows of 4 samples a pixel on a 3-sample input: O = 4 x 1000 x 1000.
    const Plan p = plan(settings(1, 1), lvtest::rgbe_dims(1000, 1000, 8, 4000));
    EXPECT_GE(p.S, int64_t(4000) * 1000);
    EXPECT_GE(p.total, size_t(p.S) + size_t(4000) * 1000);
    const Plan wide16 = plan(settings(1, 1), lvtest::rgbe_dims(1000, 1000, 16, 5000));
    EXPECT_EQ(wide16.S, int64_t(2) * 5000 * 1000);
}

TEST(EnhancerPlan, AbsurdSmoothingLevelsAreHeldToThirtyLevels) {
    const float absurd[] = {-1e30f,
                            -1e6f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            1e30f};
    const DimParams d = lvtest::rgbe_dims(4000, 3000, 8);
    const Plan deepest = plan(settings(0, -28), d);
    const Plan nan = plan(settings(0, 0), d);
    for (float v : absurd) {
        SCOPED_TRACE(v);
        const Plan p = plan(settings(0, v), d);
        EXPECT_GE(p.L, 1);
        EXPECT_LE(p.total, deepest.total);
        if (!std::isfinite(v)) {
            EXPECT_EQ(p.total, nan.total) << "non-finite counts as 0";
            EXPECT_EQ(p.L, nan.L);
        }
    }
    // Any non-zero mode is the slider mode, whatever its value.
    EXPECT_EQ(plan(settings(0.25f, 0), d).total, plan(settings(1, 0), d).total);
    EXPECT_EQ(plan(settings(-3, 0), d).L, plan(settings(1, 0), d).L);
    EXPECT_EQ(plan(settings(std::numeric_limits<float>::quiet_NaN(), 0), d).total,
              plan(settings(0, 0), d).total);
}

TEST(EnhancerPlan, LargeImagesPlanIn64Bits) {
    // 30000 x 30000: the input alone passes 2^31 bytes.
    const Plan p = plan(settings(1, 0), lvtest::rgbe_dims(30000, 30000, 16));
    EXPECT_EQ(p.S, int64_t(2) * 90000 * 30000) << "O = 2 x 90000 x 30000";
    EXPECT_GT(p.total, size_t(p.S));
    EXPECT_EQ(plan(settings(1, 0), lvtest::rgbe_dims(0, 10, 8)).total, 0u);
}

TEST(EnhancerPlan, SixteenBitInputIsSizedByItsRowLength) {
    DimParams d = lvtest::rgbe_dims(100, 50, 8);
    d.rowIn = 400;
    d.bpsIn = 16;
    // I = 400 x 50 x 2 = 40000 bytes, above F and O at this size.
    EXPECT_EQ(plan(settings(1, 0), d, 1).S, 40000);
}

TEST(EnhancerGrid, Tm1InitKeepsConstantsAndRampsAndWrapsOnlyWhenAsked) {
    const int sw = 5, sh = 4, lw = 10, lh = 7;
    std::vector<float> flat(size_t(sw * sh), 2.5f), out(size_t(lw * lh));
    ASSERT_EQ(tm1_init(lw, lh, sw, sh, 0, flat.data(), out.data()), lh);
    for (float v : out)
        EXPECT_FLOAT_EQ(v, 2.5f);

    std::vector<float> ramp(size_t(sw * sh));
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            ramp[size_t(y * sw + x)] = float(x);
    ASSERT_EQ(tm1_init(lw, lh, sw, sh, 0, ramp.data(), out.data()), lh);
    // Inside the grid the kernel is exact for linear data: large x maps to x / 2.
    for (int y = 0; y < lh; ++y)
        for (int x = 2; x < lw - 2; ++x)
            EXPECT_NEAR(out[size_t(y * lw + x)], float(x / 2) + (x % 2 ? 0.5f : 0.0f), 1e-5f)
                << x << "," << y;

    std::vector<float> wrapped(out.size()), clamped(out.size());
    ASSERT_EQ(tm1_init(lw, lh, sw, sh, 1, ramp.data(), wrapped.data()), lh);
    ASSERT_EQ(tm1_init(lw, lh, sw, sh, 0, ramp.data(), clamped.data()), lh);
    // Column 0 without wrap: left = c; with wrap the last column (4) pulls it up.
    EXPECT_FLOAT_EQ(clamped[0], float(0.5626 * 0 + 0.09375 * (0 + 1 + 0 + 0) + 0.0156 * (2 * 1)));
    EXPECT_GT(wrapped[0], clamped[0]);
    EXPECT_EQ(wrapped[3], clamped[3]) << "inside columns do not see the wrap";

    std::vector<float> up(out.size());
    ASSERT_EQ(lv_upsample(lw, lh, sw, sh, 1, 323, 1, ramp.data(), up.data()), lh);
    EXPECT_EQ(up, wrapped) << "one expansion rule";
    EXPECT_EQ(tm1_init(lw, lh, 4, sh, 0, ramp.data(), out.data()), -1);
}
