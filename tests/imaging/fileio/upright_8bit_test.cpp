// upright_8bit against a per-pixel reference of each EXIF orientation code.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/fileio/fileio.h"

namespace {

// Source pixel (x, y) that upright pixel (u, v) shows, for a stored w x h image.
void reference_source(int code, int w, int h, int u, int v, int& x, int& y) {
    switch (code) {
        case 2:
            x = w - 1 - u, y = v;
            break;
        case 3:
            x = w - 1 - u, y = h - 1 - v;
            break;
        case 4:
            x = u, y = h - 1 - v;
            break;
        case 5:
            x = v, y = u;
            break;
        case 6:
            x = v, y = h - 1 - u;
            break;
        case 7:
            x = w - 1 - v, y = h - 1 - u;
            break;
        case 8:
            x = w - 1 - v, y = u;
            break;
        default:
            x = u, y = v;
            break;
    }
}

}  // namespace

TEST(Upright8bit, EveryCodeMatchesTheReference) {
    // Odd sides catch a middle row or column handled twice or not at all.
    const int w = 7, h = 5;
    for (int spp : {1, 3}) {
        std::vector<uint8_t> src(size_t(w) * h * spp);
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = uint8_t(i * 3 + 1);
        for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
            SCOPED_TRACE(testing::Message() << "spp " << spp << " code " << code);
            const bool swapped = code >= 5 && code <= 8;
            const int ow = swapped ? h : w, oh = swapped ? w : h;
            std::vector<uint8_t> dst(src.size(), 0);
            ASSERT_EQ(upright_8bit(code, w, h, spp, src.data(), dst.data()), ow);
            for (int v = 0; v < oh; ++v)
                for (int u = 0; u < ow; ++u) {
                    int x, y;
                    reference_source(code, w, h, u, v, x, y);
                    for (int s = 0; s < spp; ++s)
                        ASSERT_EQ(dst[(size_t(v) * ow + u) * spp + s],
                                  src[(size_t(y) * w + x) * spp + s])
                            << "at " << u << "," << v;
                }
        }
    }
}

TEST(Upright8bit, RefusesEmptyImagesWithoutWriting) {
    std::vector<uint8_t> src(12, 5), dst(12, 0);
    EXPECT_EQ(upright_8bit(6, 0, 4, 3, src.data(), dst.data()), 0);
    EXPECT_EQ(upright_8bit(3, 4, 0, 3, src.data(), dst.data()), 0);
    EXPECT_EQ(upright_8bit(1, 4, 1, 0, src.data(), dst.data()), 0);
    EXPECT_EQ(upright_8bit(1, 4, 1, 3, nullptr, dst.data()), 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(12, 0));
}

TEST(Upright8bit, ThreadCountChangesNoByte) {
    // 1.1 M pixels: four bands of at least 256 K pixels; 1100 columns end in a partial strip.
    const int w = 1100, h = 1000;
    std::vector<uint8_t> src(size_t(w) * h * 3);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 7 + i / 4099);
    for (int code = 1; code <= 8; ++code) {
        SCOPED_TRACE(code);
        std::vector<uint8_t> one(src.size()), many(src.size(), 1);
        ASSERT_GT(upright_8bit(code, w, h, 3, src.data(), one.data(), 1), 0);
        ASSERT_GT(upright_8bit(code, w, h, 3, src.data(), many.data(), 8), 0);
        EXPECT_TRUE(one == many);
    }
}
