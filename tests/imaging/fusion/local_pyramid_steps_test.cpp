/*
 * Checks that the local_ reduce and expand steps give exactly the same int16_t and uint8_t levels
 * as the single-call lv_ routines, for several values of their first argument t. Each case fills a
 * buffer with random data, computes a reference copy with the lv_ routine, runs the local_ routine
 * on a fresh copy of the same data and compares the whole buffers, so a byte written outside its
 * region also fails. Sizes, samples per pixel and the wrap flag are swept, so odd sides and thin
 * levels are covered.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imaging/fusion/fusion_internal.h"

using namespace lv_fusion_internal;

namespace {

struct Size {
    int w, h;
};
// Odd and even sides, and levels tall and wide enough to be split into bands.
const Size kSizes[] = {{301, 203}, {640, 97}, {97, 640}, {1000, 42}};

template <typename T>
std::vector<T> random_level(size_t n, int top, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    // rng() % (top + 1) keeps every value in 0..top, so 32767 fits int16_t and 255 fits uint8_t;
    // the fixed seeds make each run repeatable.
    for (auto& x : v)
        x = T(rng() % unsigned(top + 1));
    return v;
}

TEST(LocalFusionSteps, BandedReductionsGiveLvCoresBytes) {
    for (const Size& s : kSizes) {
        for (int spp : {1, 3}) {
            for (int wrap : {0, 1}) {
                SCOPED_TRACE(testing::Message()
                             << s.w << "x" << s.h << " spp " << spp << " wrap " << wrap);
                // Coarse sides round up, so 301 x 203 reduces to 151 x 102 and an odd last row or
                // column still has a coarse pixel.
                const int wl = (s.w + 1) / 2, hl = (s.h + 1) / 2;
                const size_t fine = size_t(s.w) * size_t(s.h) * size_t(spp);
                const size_t coarse = size_t(wl) * size_t(hl) * size_t(spp);
                // One buffer holds the fine level followed by room for the coarse level, and both
                // routines start from the same random contents.
                auto shorts = random_level<int16_t>(fine + coarse, 32767, 7);
                auto bytes = random_level<uint8_t>(fine + coarse, 255, 9);
                auto shortRef = shorts;
                auto byteRef = bytes;
                // The reference routine takes the coarse level as offset fine into the one buffer;
                // the local_ calls below pass the same split as two pointers.
                lv_short_downsample(s.w, s.h, wl, hl, spp, wrap, 0, fine, shortRef.data());
                lv_uchar_downsample(s.w, s.h, wl, hl, spp, wrap, 0, fine, byteRef.data());
                for (int t : {1, 2, 3, 8}) {
                    SCOPED_TRACE(t);
                    auto a = shorts;
                    local_short_downsample(t, s.w, s.h, wl, hl, spp, wrap, a.data(),
                                           a.data() + fine);
                    ASSERT_EQ(a, shortRef);
                    auto b = bytes;
                    local_uchar_downsample(t, s.w, s.h, wl, hl, spp, wrap, b.data(),
                                           b.data() + fine);
                    ASSERT_EQ(b, byteRef);
                }
            }
        }
    }
}

TEST(LocalFusionSteps, BandedExpansionsGiveLvCoresBytes) {
    for (const Size& s : kSizes) {
        for (int wrap : {0, 1}) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " wrap " << wrap);
            const int wl = (s.w + 1) / 2, hl = (s.h + 1) / 2;
            // The coarse level is read-only input with three samples a pixel, and the fine level
            // is rewritten in place.
            const auto coarse = random_level<int16_t>(size_t(wl) * size_t(hl) * 3, 32767, 3);
            const auto fine = random_level<int16_t>(size_t(s.w) * size_t(s.h) * 3, 32767, 5);
            auto diffRef = fine, upRef = fine;
            lv_short_diff(s.w, s.h, wl, hl, 3, wrap, coarse.data(), diffRef.data());
            lv_short_upsample(s.w, s.h, wl, hl, 3, wrap, coarse.data(), upRef.data());
            for (int t : {1, 2, 5, 8}) {
                SCOPED_TRACE(t);
                auto d = fine, u = fine;
                // The flag set to true is checked against lv_short_diff and set to false against
                // lv_short_upsample; each call must also return a positive value.
                EXPECT_GT(
                    local_short_expand(t, true, s.w, s.h, wl, hl, 3, wrap, coarse.data(), d.data()),
                    0);
                ASSERT_EQ(d, diffRef);
                EXPECT_GT(local_short_expand(t, false, s.w, s.h, wl, hl, 3, wrap, coarse.data(),
                                             u.data()),
                          0);
                ASSERT_EQ(u, upRef);
            }
        }
    }
}

}  // namespace
