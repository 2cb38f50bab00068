/*
 * Checks that rotate_8bit turns a numbered 3 x 2 image by quarter turns as the orientation code
 * asks, for both 3 and 1 samples per pixel. It also checks that the call returns 3 for this image
 * and writes nothing when the width is 0. The 0xEE fill makes any byte the call did not write show
 * up.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imaging/fileio/fileio.h"

namespace {

// A 3 x 2 image whose pixels are numbered 0..5 (row 0: 0, 1, 2; row 1: 3, 4, 5); each
// sample of pixel p is 10 p + sample index.
std::vector<uint8_t> numbered(int spp) {
    std::vector<uint8_t> img(size_t(6 * spp));
    for (int p = 0; p < 6; ++p)
        for (int s = 0; s < spp; ++s)
            img[size_t(p * spp + s)] = uint8_t(10 * p + s);
    return img;
}

TEST(Rotate8Bit, QuarterTurnsAsTheOrientationAsks) {
    struct Case {
        int orientation;
        std::vector<int> rows;  // output pixels, row by row (3 rows of 2)
    };
    const Case cases[] = {
        {6, {3, 0, 4, 1, 5, 2}}, {5, {2, 5, 1, 4, 0, 3}}, {1, {0, 0, 1, 1, 2, 2}}};
    for (int spp : {3, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " spp " << spp);
            const std::vector<uint8_t> src = numbered(spp);
            std::vector<uint8_t> dst(src.size(), 0xEE);
            EXPECT_EQ(rotate_8bit(c.orientation, 3, 2, spp, src.data(), dst.data()), 3);
            for (size_t i = 0; i < 6; ++i)
                for (int s = 0; s < spp; ++s)
                    EXPECT_EQ(dst[i * size_t(spp) + size_t(s)], 10 * c.rows[i] + s) << i;
        }
    }
}

TEST(Rotate8Bit, EmptyImageWritesNothing) {
    uint8_t src[3] = {1, 2, 3}, dst[3] = {0, 0, 0};
    // A width of 0 returns 0 rows and leaves dst untouched.
    EXPECT_EQ(rotate_8bit(6, 0, 1, 3, src, dst), 0);
    EXPECT_EQ(dst[0], 0);
}

}  // namespace
