/*
 * Checks ppg_interpolate, which demosaics a RawSharedImage in place with a given number of
 * threads. The captured steps hold LibRaw's own mosaic and its PPG result for one raw file. Each
 * run must reproduce that result exactly for any thread count, also when one thread start is made
 * to fail. A second test demosaics flat mosaics of four filter layouts, where every pixel must
 * come out in the same colour, and checks that a default image is refused with -2.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"
#include "imaging/fileio/raw_shared_image.h"
#include "tests/imaging/fileio/raw_capture.h"

using lvtest_raw::captured;
using lvtest_raw::Pixels;

TEST(RawSharedImage, PpgEqualsLibRawsOwnForAnyThreadCount) {
    const lvtest_raw::CapturedSteps& c = captured();
    ASSERT_FALSE(c.ppg.empty());
    // These checks guard the captured data: a three-colour mosaic whose PPG result differs from
    // it, so an image left untouched cannot pass.
    ASSERT_GT(c.atMosaic.filters, 1000u);
    ASSERT_EQ(c.atMosaic.colors, 3);
    ASSERT_TRUE(c.ppg != c.mosaic);
    struct Case {
        const char* name;
        int threads;
        int failingStart;  // 0: none
    };
    const Case cases[] = {{"1 thread", 1, 0},
                          {"2 threads", 2, 0},
                          {"8 threads", 8, 0},
                          {"32 threads", 32, 0},
                          {"8, third start refused", 8, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Pixels img = c.mosaic;
        RawSharedImage m = c.atMosaic;
        // Each case works on a copy, so every run starts from the original mosaic.
        m.image = reinterpret_cast<uint16_t(*)[4]>(img.data());
        std::unique_ptr<ScopedThreadStartFailure> fail;
        // With the hook refusing the third thread start, ppg_interpolate must still return 0 and
        // match, so the work of that thread still gets done.
        if (k.failingStart) fail = std::make_unique<ScopedThreadStartFailure>(k.failingStart);
        ASSERT_EQ(ppg_interpolate(&m, k.threads), 0);
        // The hook is removed before comparing.
        fail.reset();
        EXPECT_TRUE(img == c.ppg);
    }
}

// A mosaic of one colour demosaics to that colour everywhere, border included.
TEST(RawSharedImage, FlatMosaicKeepsItsColour) {
    // Odd sizes leave incomplete 2 × 2 cells at the right and bottom borders.
    const int w = 23, h = 17;
    const uint16_t rgb[3] = {12000, 30000, 4500};
    for (uint32_t filters : {0x94949494u, 0x16161616u, 0x61616161u, 0x49494949u}) {
        for (int threads : {1, 3}) {
            Pixels img(size_t(w) * h, std::array<uint16_t, 4>{});
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Each pixel gets only the channel its filter position names; the other
                    // channels stay 0.
                    const int f = raw_bayer_colour(filters, y, x);
                    img[size_t(y) * w + size_t(x)][f] = rgb[f];
                }
            RawSharedImage m;
            m.image = reinterpret_cast<uint16_t(*)[4]>(img.data());
            m.width = w;
            m.height = h;
            m.filters = filters;
            ASSERT_EQ(ppg_interpolate(&m, threads), 0);
            for (const auto& px : img)
                ASSERT_EQ((std::array<uint16_t, 3>{px[0], px[1], px[2]}),
                          (std::array<uint16_t, 3>{rgb[0], rgb[1], rgb[2]}))
                    << std::hex << filters << " threads " << threads;
        }
    }
    RawSharedImage none;
    // A default object with no image gives -2.
    EXPECT_EQ(ppg_interpolate(&none, 1), -2);
}
