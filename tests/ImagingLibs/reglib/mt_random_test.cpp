/*
 * Checks the Mersenne Twister helpers on a state array whose word 0 is a byte read position and
 * whose next 624 words are the state. Each call advances the position by 4; at 2496 (624 x 4), or
 * at any position outside the state, the next call regenerates. Output words come back untempered.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ImagingLibs/reglib/reglib.h"

namespace {

TEST(TransformFit, MtRandomRefillsAt2496AndStepsBy4) {
    // The fill shows that mt_init writes word 0 and all 624 state words.
    std::vector<uint32_t> s(kMtStateWords, 0xdeadbeef);
    mt_init(s.data());
    EXPECT_EQ(s[0], 2496u);
    for (int i = 0; i < 624; ++i)
        EXPECT_EQ(s[1 + i], static_cast<uint32_t>(i));
    // The first call regenerates: word 0 = word 397 ^ (y >> 1) ^ 0x9908b0df with y = 1.
    EXPECT_EQ(mt_random(s.data()), 397u ^ 0x9908b0dfu);
    EXPECT_EQ(s[0], 4u);
    std::vector<uint32_t> words(s.begin() + 1, s.end());
    for (int i = 1; i < 624; ++i) {
        EXPECT_EQ(mt_random(s.data()), words[size_t(i)]);  // untempered, in order
        EXPECT_EQ(s[0], 4u * (i + 1));
    }
    EXPECT_EQ(s[0], 2496u);
    mt_random(s.data());
    EXPECT_EQ(s[0], 4u);
    EXPECT_NE(std::vector<uint32_t>(s.begin() + 1, s.end()), words);
}

TEST(TransformFit, MtRandomRefillsOnAPositionOutsideTheState) {
    std::vector<uint32_t> s(kMtStateWords);
    mt_init(s.data());
    // 2500 lies past the end, 0xffffffff lies far outside, and 6 is not a multiple of 4; each
    // forces a refill that leaves the position at 4.
    for (uint32_t bad : {2500u, 0xffffffffu, 6u}) {
        s[0] = bad;
        mt_random(s.data());
        EXPECT_EQ(s[0], 4u);
    }
}

}  // namespace
