// The fixed-point final rendering against co_final given the same map, and co1_end.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "co1_support.h"
#include "imaging/core/test_hooks.h"
#include "tests/support/records.h"

namespace {

using namespace co1test;

// A map over the image: a smooth field in 0..1 and its 16-bit form trunc(v x 32767).
struct Maps {
    // Rebuilt from the truncated q rather than from v, so the float renderer reads exactly the map
    // values the 16-bit renderer reads and the comparison sees no truncation gap.
    std::vector<float> f;
    std::vector<int16_t> q;
};

Maps make_maps(int w, int h) {
    Maps m;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // x + 2y is at most (w - 1) + 2(h - 1) < w + 2h, so v stays in [0.05, 0.95); for
            // example, at (0, 0) v = 0.05 and q = trunc(1638.35) = 1638.
            const float v = 0.05f + 0.9f * float(x + 2 * y) / float(w + 2 * h);
            m.q.push_back(int16_t(v * 32767.0f));
            m.f.push_back(float(m.q.back()) / 32767.0f);
        }
    return m;
}

TEST(Co1Final, WithinOneCodeOfTheFloatFormGivenTheSameMap) {
    const Image8 im = interior(40, 30);
    const Maps m = make_maps(im.w, im.h);
    const DimParams d = lvtest::dims(im.w, im.h);
    // Each pass runs both renderers, once without and once with slot 33 set.
    for (bool colourList : {false, true}) {
        std::vector<float> s(60, 0.0f);
        s[18] = 8.5f;
        s[13] = 4.0f;
        if (colourList) s[33] = 5.0f;
        std::vector<uint8_t> a(im.rgb.size()), b(im.rgb.size());
        // Both renderers report success by returning the row count.
        ASSERT_EQ(co1_final(nullptr, s.data(), im.rgb.data(), m.q.data(), a.data(), 0.0f, d,
                            lvtest::optim(1)),
                  im.h);
        ASSERT_EQ(co_final(nullptr, s.data(), nullptr, im.rgb.data(), m.f.data(), b.data(), 0.0f, d,
                           lvtest::optim(1)),
                  im.h);
        int worst = 0;
        for (size_t p = 0; p < a.size() / 3; ++p) {
            // Pixels with any channel below 2 are left out, the same cut the acquisition
            // comparison uses.
            if (std::min({im.rgb[3 * p], im.rgb[3 * p + 1], im.rgb[3 * p + 2]}) < 2) continue;
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(a[3 * p + c]) - int(b[3 * p + c])));
        }
        EXPECT_LE(worst, 1) << (colourList ? "with" : "without") << " a colour list";
        // A second 16-bit run on 8 threads must reproduce the single-thread bytes exactly.
        std::vector<uint8_t> t(a.size());
        co1_final(nullptr, s.data(), im.rgb.data(), m.q.data(), t.data(), 0.0f, d,
                  lvtest::optim(8));
        EXPECT_EQ(t, a) << "threads give the same bytes";
    }
}

TEST(Co1Final, NegativeMapValuesOtherBitsAndMemory) {
    const Image8 grey = uniform(6, 4, 128);
    const DimParams d = lvtest::dims(6, 4);
    std::vector<float> s(60, 0.0f);
    s[18] = 8.5f;
    // a map holding anything (a reused work buffer): values below 0 render as 0
    std::vector<int16_t> neg(24, -32767), zero(24, 0);
    // The two outputs start with different fills (7 and 9), so their equality also shows that
    // every byte was overwritten.
    std::vector<uint8_t> a(72, 7), b(72, 9);
    co1_final(nullptr, s.data(), grey.rgb.data(), neg.data(), a.data(), 0.0f, d, lvtest::optim(1));
    co1_final(nullptr, s.data(), grey.rgb.data(), zero.data(), b.data(), 0.0f, d, lvtest::optim(1));
    EXPECT_EQ(a, b);
    // 32-bit input: -3 with nothing allocated or written
    std::vector<uint8_t> c(72, 7);
    {
        ScopedWorkAllocFailure fail(1);  // any allocation would fail and give -4
        EXPECT_EQ(co1_final(nullptr, s.data(), grey.rgb.data(), zero.data(), c.data(), 0.0f,
                            lvtest::dims(6, 4, 3, 32), lvtest::optim(1)),
                  -3);
        EXPECT_EQ(co1_end(nullptr, s.data(), grey.rgb.data(), zero.data(), 0.0f,
                          lvtest::dims(6, 4, 3, 32), c.data()),
                  -3);
    }
    // Still all 7, so neither rejected call wrote into the output.
    EXPECT_EQ(c, std::vector<uint8_t>(72, 7));
    {
        ScopedWorkAllocFailure fail(1);
        // With 8-bit dims the call gets past the format check, so the forced allocation failure
        // surfaces as -4.
        EXPECT_EQ(co1_final(nullptr, s.data(), grey.rgb.data(), zero.data(), c.data(), 0.0f, d,
                            lvtest::optim(1)),
                  -4);
    }
}

TEST(Co1End, GreyStaysGreyWithTheMapsLightness) {
    const Image8 grey = uniform(4, 1, 90);
    const DimParams d = lvtest::dims(4, 1);
    std::vector<float> s(60, 0.0f);
    // Grey must come out grey; the expected lightness is pow(max(0, map) / 32767, 2.2) x 255,
    // clamped to 1 before scaling.
    s[12] = 3.0f;  // its white point is computed, not used
    // Traced through the lightness rule, -5 gives 0, 8000 gives about 11.5, 20000 gives about
    // 86.1, and 32767 gives 255.
    const std::vector<int16_t> map{-5, 8000, 20000, 32767};
    std::vector<uint8_t> out(12, 0);
    // A one-row image returns 1.
    ASSERT_EQ(co1_end(nullptr, s.data(), grey.rgb.data(), map.data(), 0.0f, d, out.data()), 1);
    for (int p = 0; p < 4; ++p) {
        const double l = std::min(std::pow(std::max(0, int(map[size_t(p)])) / 32767.0, 2.2), 1.0);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out[size_t(3 * p + c)], l * 255.0, 1.0) << p;
        EXPECT_EQ(out[size_t(3 * p)], out[size_t(3 * p + 1)]);
        EXPECT_EQ(out[size_t(3 * p)], out[size_t(3 * p + 2)]);
    }
    // The guard lives to the end of the test, so the second call's allocation fails and the call
    // returns -4.
    ScopedWorkAllocFailure fail(1);
    EXPECT_EQ(co1_end(nullptr, s.data(), grey.rgb.data(), map.data(), 0.0f, d, out.data()), -4);
}

}  // namespace
