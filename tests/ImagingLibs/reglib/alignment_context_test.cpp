/*
 * Checks the alignment context: a default match limit of 60, draws equal to the top 31 bits of a
 * zero-seeded std::mt19937 scaled into [0, 1), and per-size match caps.
 */
#include <gtest/gtest.h>

#include <random>

#include "ImagingLibs/reglib/reglib.h"

namespace {

TEST(TransformFit, ContextDrawsTheTop31BitsOfAStandardGeneratorSeededZero) {
    AlignmentContext ctx;
    EXPECT_EQ(ctx.maxMatches, 60);
    std::mt19937 ref(0u);
    for (int i = 0; i < 2000; ++i) {
        const float expect = static_cast<float>((ref() >> 1) * (1.0 / 2147483648.0));
        ASSERT_EQ(ctx.draw(), expect) << i;
    }
    EXPECT_EQ(ctx.draws(), 2000u);
}

TEST(TransformFit, ContextCapFollowsThePhotoSize) {
    struct Case {
        int w, h, cap;
    };
    // Photos up to 160 x 160, empty ones included, get a cap of 20.
    for (const Case c : {Case{6000, 4000, 625}, Case{160, 159, 20}, Case{160, 160, 20},
                         Case{200, 200, 25}, Case{0, 0, 20}}) {
        SCOPED_TRACE(c.w);
        EXPECT_EQ(AlignmentContext::match_cap_for(c.w, c.h), c.cap);
    }
}

}  // namespace
