/*
 * Tests greyscale, which turns interleaved 8- or 16-bit samples into one luma byte per pixel. It
 * returns the number of rows, h, on success, or 0 for unsupported input while leaving the output
 * untouched. Cases cover single-sample copies, primary weights, a starting sample offset and
 * rejected formats.
 */
#include "ImagingLibs/reglib/reglib.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(TransformGeometryGreyscale, OneSamplePerPixelReproducesTheSamples) {
    std::vector<uint8_t> px(256);
    for (int i = 0; i < 256; ++i)
        px[i] = static_cast<uint8_t>(i);
    // The fill of 7 shows that every one of the 256 bytes gets written.
    std::vector<uint8_t> grey(256, 7);
    ASSERT_EQ(greyscale(16, 16, 1, 8, 0, px.data(), grey.data()), 16);
    EXPECT_EQ(grey, px);

    std::vector<uint16_t> px16(256);
    for (int i = 0; i < 256; ++i)
        px16[i] = static_cast<uint16_t>(i * 256 + 255 - i);
    ASSERT_EQ(greyscale(16, 16, 1, 16, 0, px16.data(), grey.data()), 16);
    EXPECT_EQ(grey, px);  // the high byte: 16-bit samples are divided by 256
}

TEST(TransformGeometryGreyscale, PrimariesGiveTheirLumaWeights) {
    struct Case {
        const char* name;
        int spp, bps;
        std::vector<uint16_t> pixel;
        uint8_t expected;
    };
    // Full-scale primaries give the same byte in 8 and 16 bits, so 16-bit input is scaled to the
    // 8-bit result.
    const Case cases[] = {
        {"red", 3, 8, {255, 0, 0}, 53},
        {"green", 3, 8, {0, 255, 0}, 182},
        {"blue", 3, 8, {0, 0, 255}, 18},
        {"white", 3, 8, {255, 255, 255}, 255},
        {"red 16-bit", 3, 16, {65535, 0, 0}, 53},
        {"green 16-bit", 3, 16, {0, 65535, 0}, 182},
        {"blue 16-bit", 3, 16, {0, 0, 65535}, 18},
        {"rgba reads samples 0, 1 and 3", 4, 8, {0, 0, 255, 255}, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t grey[2] = {0, 0};
        int r;
        if (c.bps == 8) {
            std::vector<uint8_t> px;
            // Two identical pixels, so checking grey[1] shows the reader steps spp samples per
            // pixel.
            for (int i = 0; i < 2; ++i)
                for (uint16_t s : c.pixel)
                    px.push_back(static_cast<uint8_t>(s));
            r = greyscale(2, 1, c.spp, 8, 0, px.data(), grey);
        } else {
            std::vector<uint16_t> px;
            for (int i = 0; i < 2; ++i)
                px.insert(px.end(), c.pixel.begin(), c.pixel.end());
            r = greyscale(2, 1, c.spp, 16, 0, px.data(), grey);
        }
        EXPECT_EQ(r, 1);
        EXPECT_EQ(grey[0], c.expected);
        EXPECT_EQ(grey[1], c.expected);
    }
}

TEST(TransformGeometryGreyscale, OffsetSkipsLeadingSamples) {
    // A window of a larger photo: the second and third pixels of each 4-pixel row.
    std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t grey[4] = {};
    // Rows of w = 2 pixels read contiguously from sample 1 on.
    ASSERT_EQ(greyscale(2, 2, 1, 8, 1, px.data(), grey), 2);
    EXPECT_EQ(grey[0], 2);
    EXPECT_EQ(grey[3], 5);
}

TEST(TransformGeometryGreyscale, UnsupportedInputReturnsZeroAndWritesNothing) {
    struct Case {
        const char* name;
        int w, h, spp, bps;
    };
    const Case cases[] = {
        {"12-bit", 4, 4, 3, 12},        {"32-bit", 4, 4, 3, 32},    {"no rows", 4, 0, 3, 8},
        {"negative rows", 4, -2, 3, 8}, {"no samples", 4, 4, 0, 8},
    };
    // 64 samples cover the largest case read, 4 x 4 x 3 = 48.
    const std::vector<uint16_t> px(64, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fill of 9 shows that nothing is written on rejection.
        std::vector<uint8_t> grey(16, 9);
        EXPECT_EQ(greyscale(c.w, c.h, c.spp, c.bps, 0, px.data(), grey.data()), 0);
        EXPECT_EQ(grey, std::vector<uint8_t>(16, 9));
    }
}

}  // namespace
