/*
 * Checks that highlight_recovery on a RawSharedImage gives the same pixels and the same count as
 * the test's lvlibraw_highlight_recovery. It then checks that a pixel whose components all scale
 * past 65535 is fully blended and left out of the count.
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
#include "imaging/fileio/raw_shared_image.h"
#include "tests/imaging/fileio/raw_capture.h"

using lvtest_raw::Pixels;

// The plain blend gives the converter's pixel results: smallest scaled component 49535
// blends halfway and counts; 65535 and above take the reference component, uncounted.
TEST(RawSharedImage, HighlightRecoverySharesTheConvertersBlend) {
    const Pixels start = {{49535, 60000, 65535, 0},
                          {40000, 20000, 30000, 0},
                          {65535, 65535, 65535, 0},
                          {20000, 50000, 65535, 0}};
    Pixels plain = start, ours = start;
    RawSharedImage m;
    m.image = reinterpret_cast<uint16_t(*)[4]>(plain.data());
    m.width = 4;
    m.height = 1;
    // Only the third multiplier differs from 1, so only the third component is scaled. The second
    // and fourth rows cannot change.
    const float mul[4] = {1, 1, 2, 1};
    std::memcpy(m.pre_mul, mul, sizeof mul);
    // Only pixel 0 blends partway and is counted. Its first two components land halfway to 65535:
    // (49535 + 65535) / 2 = 57535, and (60000 + 65535) / 2 = 62767 after truncation. Pixel 2 is
    // already all 65535 and is left unchanged and uncounted.
    EXPECT_EQ(highlight_recovery(&m), 1);
    EXPECT_EQ(plain[0], (std::array<uint16_t, 4>{57535, 62767, 65535, 0}));
    EXPECT_EQ(plain[1], start[1]);
    EXPECT_EQ(plain[2], start[2]);
    EXPECT_EQ(plain[3], start[3]);

    // The second run starts from its own copy of the pixels with the same multipliers. Its pixels
    // must match highlight_recovery's exactly.
    EXPECT_EQ(lvtest_raw::lvlibraw_highlight_recovery(ours, 3, mul), 1);
    EXPECT_TRUE(plain == ours);

    // Multipliers 0.5, 1, 2, 1 scale by 2: 33000 scales to 66000, fully blended.
    Pixels full = {{40000, 50000, 33000, 0}};
    // The height of 1 carries over from above, so the image is now this single pixel.
    m.image = reinterpret_cast<uint16_t(*)[4]>(full.data());
    m.width = 1;
    const float mul2[4] = {0.5f, 1, 2, 1};
    std::memcpy(m.pre_mul, mul2, sizeof mul2);
    EXPECT_EQ(highlight_recovery(&m), 0);
    EXPECT_EQ(full[0], (std::array<uint16_t, 4>{33000, 33000, 33000, 0}));
}
