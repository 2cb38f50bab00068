#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

namespace {

TEST(FeatureAlignmentClassement, BrightestFirstTiesInIndexOrder) {
    // Four 2 x 1 RGB photos of flat grey: 50, 200, 50, 120.
    const int values[4] = {50, 200, 50, 120};
    std::vector<uint8_t> photos;
    for (int v : values)
        photos.insert(photos.end(), 6, uint8_t(v));
    float mean[4];
    int order[4];
    EXPECT_EQ(classementImages(4, 2, 1, 3, 8, photos.data(), mean, order), 4);
    EXPECT_EQ(std::vector<int>(order, order + 4), (std::vector<int>{1, 3, 0, 2}));
    // (54 + 183 + 19) v >> 8 is v for a grey pixel.
    EXPECT_FLOAT_EQ(mean[1], 200);
    EXPECT_FLOAT_EQ(mean[0], 50);
}

TEST(FeatureAlignmentClassement, SixteenBitSamplesShiftedByEightAndChannelsWeighted) {
    // Photo 0: 16-bit red 0xFF00 only; photo 1: green 0x8000 only (one sample a pixel for spp 1
    // would weigh it by all three).
    const std::vector<uint16_t> photos = {0xFF00, 0, 0, 0, 0x8000, 0};
    float mean[2];
    int order[2];
    classementImages(2, 1, 1, 3, 16, reinterpret_cast<const uint8_t*>(photos.data()), mean, order);
    EXPECT_FLOAT_EQ(mean[0], float((54 * 255) >> 8));
    EXPECT_FLOAT_EQ(mean[1], float((183 * 128) >> 8));
    EXPECT_EQ(order[0], 1);
    // Another depth sums to 0.
    classementImages(2, 1, 1, 3, 32, reinterpret_cast<const uint8_t*>(photos.data()), mean, order);
    EXPECT_EQ(mean[0], 0.0f);
    EXPECT_EQ(order[0], 0);
}

}  // namespace

namespace {

TEST(FeatureAlignmentClassement, RowBandsGiveTheSameSums) {
    // Three 5 x 7 photos of varied pixels: the banded sums equal the single pass, to the bit.
    std::vector<uint8_t> photos(3 * 5 * 7 * 3);
    for (size_t i = 0; i < photos.size(); ++i)
        photos[i] = uint8_t((i * 37) % 251);
    float mean1[3], mean8[3];
    int order1[3], order8[3];
    classementImages(3, 5, 7, 3, 8, photos.data(), mean1, order1);
    reglib::classement_images_threaded(8, 3, 5, 7, 3, 8, photos.data(), mean8, order8);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mean8[i], mean1[i]);
        EXPECT_EQ(order8[i], order1[i]);
    }
}

}  // namespace
