/*
 * Tests get_hsl and get_hsv, which turn an 8- or 16-bit image into three bytes per pixel: hue,
 * saturation, and lightness or value. Single pixels pin down the exact bytes, including blue-first
 * sample order and pixels with four samples or one. Other depths must write nothing and return 0.
 * A pseudo-random padded image checks that splitting the rows over 4 or 8 threads gives the same
 * bytes as one thread, and a failed thread start must give kErrThreadStart.
 */
#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Pixel {
    const char* name;
    int bits, spp, blueFirst;
    // Samples are in the image's own range: 0..255 at 8 bits or 0..65535 at 16 bits.
    uint16_t samples[4];
    // Hue bytes run over the circle from 0 to 255, so green is 85 and blue is 170.
    uint8_t hsl[3], hsv[3];
};

// The bytes the finishing window works with, one pixel at a time.
TEST(PostAdjustHsl, PixelBytesFollowTheNormalisingConstants) {
    const Pixel cases[] = {
        // The light side's 0.00001 keeps a pure colour's saturation byte below 255.
        {"pure red", 8, 3, 0, {255, 0, 0}, {0, 254, 127}, {0, 255, 255}},
        {"pure red 16-bit", 16, 3, 0, {65535, 0, 0}, {0, 254, 127}, {0, 255, 255}},
        {"grey 128", 8, 3, 0, {128, 128, 128}, {0, 0, 128}, {0, 0, 128}},
        {"white", 8, 3, 0, {255, 255, 255}, {0, 0, 255}, {0, 0, 255}},
        {"black 16-bit", 16, 3, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"blue first reads sample 0 as blue",
         8,
         3,
         1,
         {255, 0, 0},
         {170, 254, 127},
         {170, 255, 255}},
        // Four samples: red 0, green 1, blue 3; sample 2 is not read.
        {"four samples", 8, 4, 0, {0, 255, 77, 0}, {85, 254, 127}, {85, 255, 255}},
        {"one grey sample", 16, 1, 0, {65535}, {0, 0, 255}, {0, 0, 255}},
    };
    for (const Pixel& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the copy matching bits is passed to the call. The 8-bit copy truncates 16-bit
        // values, but those cases never use it.
        std::vector<uint16_t> s16(c.samples, c.samples + c.spp);
        std::vector<uint8_t> s8(c.samples, c.samples + c.spp);
        const void* image = c.bits == 16 ? static_cast<const void*>(s16.data()) : s8.data();
        uint8_t hsl[3] = {9, 9, 9}, hsv[3] = {9, 9, 9};
        // The arguments are thread count, width, height, samples per pixel, blue-first flag, row
        // length in samples, depth, image and output. get_hsl returns the number of rows here.
        ASSERT_EQ(get_hsl(1, 1, 1, c.spp, c.blueFirst, c.spp, c.bits, image, hsl), 1);
        ASSERT_EQ(get_hsv(1, 1, 1, c.spp, c.blueFirst, c.spp, c.bits, image, hsv), 1);
        EXPECT_EQ(std::vector<uint8_t>(hsl, hsl + 3), std::vector<uint8_t>(c.hsl, c.hsl + 3));
        EXPECT_EQ(std::vector<uint8_t>(hsv, hsv + 3), std::vector<uint8_t>(c.hsv, c.hsv + 3));
    }
}

TEST(PostAdjustHsl, OtherBitDepthsWriteNothingAndGiveZero) {
    const std::vector<float> image(4 * 3 * 3, 0.5f);
    std::vector<uint8_t> out(4 * 3 * 3, 7);
    for (int bits : {1, 12, 32}) {
        SCOPED_TRACE(bits);
        // Depths 1, 12 and 32 return 0 and leave the 7-filled output unchanged.
        EXPECT_EQ(get_hsl(1, 4, 3, 3, 0, 12, bits, image.data(), out.data()), 0);
        EXPECT_EQ(get_hsv(4, 4, 3, 3, 0, 12, bits, image.data(), out.data()), 0);
    }
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 7));
}

// A padded 16-bit image of varied colours.
std::vector<uint16_t> colours(int height, int rowLength) {
    std::vector<uint16_t> im(size_t(rowLength) * size_t(height), 0);
    uint32_t v = 12345;
    for (auto& s : im) {
        // A linear congruential generator with a fixed seed gives every run the same image. The
        // top 16 bits of the state become each sample.
        v = v * 1103515245u + 12345u;
        s = uint16_t(v >> 16);
    }
    return im;
}

TEST(PostAdjustHsl, ThreadCountDoesNotChangeTheBytes) {
    // Five samples of padding per row check that the row length, not width x 3, is used as the
    // stride.
    const int width = 23, rowLength = 23 * 3 + 5;
    // Heights 9 and 1001 do not divide evenly among 4 or 8 threads.
    for (int height : {9, 24, 1001}) {
        const std::vector<uint16_t> im = colours(height, rowLength);
        const size_t bytes = size_t(width) * size_t(height) * 3;
        std::vector<uint8_t> one(bytes), hsvOne(bytes);
        ASSERT_EQ(get_hsl(1, width, height, 3, 0, rowLength, 16, im.data(), one.data()), height);
        ASSERT_GT(get_hsv(1, width, height, 3, 0, rowLength, 16, im.data(), hsvOne.data()), 0);
        for (int n : {4, 8}) {
            SCOPED_TRACE(testing::Message() << "height " << height << ", " << n << " threads");
            // Zero-filled outputs reveal any rows a thread skipped.
            std::vector<uint8_t> many(bytes, 0), hsvMany(bytes, 0);
            ASSERT_GT(get_hsl(n, width, height, 3, 0, rowLength, 16, im.data(), many.data()), 0);
            ASSERT_GT(get_hsv(n, width, height, 3, 0, rowLength, 16, im.data(), hsvMany.data()), 0);
            EXPECT_EQ(many, one);
            EXPECT_EQ(hsvMany, hsvOne);
        }
    }
}

TEST(PostAdjustHsl, ThreadStartFailureGivesMinusTwo) {
    const std::vector<uint8_t> im(16 * 16 * 3, 90);
    std::vector<uint8_t> out(im.size());
    // While the hook makes thread starts fail, the four-thread call must report kErrThreadStart.
    ScopedThreadStartFailure fail(3);
    EXPECT_EQ(get_hsl(4, 16, 16, 3, 0, 48, 8, im.data(), out.data()), kErrThreadStart);
}

}  // namespace
