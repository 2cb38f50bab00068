/*
 * Runs convert_to_rgb and convert_to_rgb_with_histo on a pixel buffer and a histogram that the
 * test owns and points RawSharedImage at. The first test compares the results with steps captured
 * from LibRaw, over several thread counts. The second builds tiny images to check document mode,
 * mixed green, the colour matrix with its 0..65535 clamp, and the refusal of an image with no
 * pixel buffer.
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

TEST(RawSharedImage, ConversionAndHistogramEqualLibRaws) {
    const lvtest_raw::CapturedSteps& c = captured();
    ASSERT_FALSE(c.afterConvert.empty());
    ASSERT_EQ(c.atConvert.output_color, 1);
    for (int threads : {1, 2, 8, -8}) {
        SCOPED_TRACE(threads);
        Pixels img = c.beforeConvert;
        // Every bin starts at 7 so the test can see that convert_to_rgb sets the whole histogram
        // to zero rather than filling it.
        std::vector<int> hist(4 * kRawHistogramSize, 7);
        RawSharedImage m = c.atConvert;
        m.image = reinterpret_cast<uint16_t(*)[4]>(img.data());
        m.histogram = reinterpret_cast<int(*)[kRawHistogramSize]>(hist.data());
        std::unique_ptr<ScopedThreadStartFailure> fail;
        // A negative count runs abs(threads) threads with ScopedThreadStartFailure in scope, so
        // the output must match even when threads fail to start.
        if (threads < 0) fail = std::make_unique<ScopedThreadStartFailure>(4);
        ASSERT_EQ(convert_to_rgb(&m, std::abs(threads)), 0);
        fail.reset();
        EXPECT_TRUE(img == c.afterConvert);
        EXPECT_EQ(std::count(hist.begin(), hist.end(), 0), std::ptrdiff_t(hist.size()));
        EXPECT_EQ(m.colors, 3);
    }
    Pixels img = c.beforeConvert;
    std::vector<int> hist(4 * kRawHistogramSize, 7);
    RawSharedImage m = c.atConvert;
    m.image = reinterpret_cast<uint16_t(*)[4]>(img.data());
    m.histogram = reinterpret_cast<int(*)[kRawHistogramSize]>(hist.data());
    ASSERT_EQ(convert_to_rgb_with_histo(&m), 0);
    EXPECT_TRUE(img == c.afterConvert);
    EXPECT_TRUE(hist == c.histogram);
}

TEST(RawSharedImage, RawColourModesAndColourCount) {
    RawSharedImage none;
    // An image with no pixel buffer is refused with -2 by both functions.
    EXPECT_EQ(convert_to_rgb(&none, 1), -2);
    EXPECT_EQ(convert_to_rgb_with_histo(&none), -2);
    // Document mode: component 0 takes the filter colour's value; then one colour.
    Pixels img = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    RawSharedImage m;
    m.image = reinterpret_cast<uint16_t(*)[4]>(img.data());
    m.width = 2;
    m.height = 1;
    m.filters = 0x94949494u;  // row 0: R G
    m.document_mode = 1;
    ASSERT_EQ(convert_to_rgb(&m, 1), 0);
    EXPECT_EQ(img[0][0], 1);
    // Pixel 1 sits on the G site of row 0, so its component 0 takes component 1, which is 6.
    EXPECT_EQ(img[1][0], 6);
    EXPECT_EQ(m.colors, 1);
    // Mixed green in raw colour (output space 0): green is the mean of components 1 and 3.
    img = {{1, 10, 3, 21}, {5, 6, 7, 8}};
    m.document_mode = 0;
    m.colors = 4;
    m.mix_green = 1;
    m.output_color = 0;
    ASSERT_EQ(convert_to_rgb(&m, 1), 0);
    // (10 + 21) / 2 is 15.5, stored as 15; pixel 1 gives (6 + 8) / 2 = 7.
    EXPECT_EQ(img[0][1], 15);
    EXPECT_EQ(img[1][1], 7);
    EXPECT_EQ(m.colors, 3);
    // The matrix: limited to 0..65535, a huge sum included.
    img = {{1000, 2000, 3000, 0}, {65535, 65535, 65535, 0}};
    m = RawSharedImage{};
    m.image = reinterpret_cast<uint16_t(*)[4]>(img.data());
    m.width = 2;
    m.height = 1;
    const float cam[3][4] = {{2, -1, 0, 0}, {0, 1, 0, 0}, {-1, 0, 1e6f, 0}};
    std::memcpy(m.rgb_cam, cam, sizeof cam);
    ASSERT_EQ(convert_to_rgb(&m, 1), 0);
    // Red is 2*1000 - 2000 = 0 and green copies 2000. Blue is -1000 + 1e6*3000, clamped to 65535,
    // and component 3 stays 0.
    EXPECT_EQ(img[0], (std::array<uint16_t, 4>{0, 2000, 65535, 0}));
    // 2*65535 - 65535 lands exactly on the upper limit 65535.
    EXPECT_EQ(img[1][0], 65535);
}
