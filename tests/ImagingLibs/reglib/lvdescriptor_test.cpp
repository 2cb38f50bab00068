/*
 * Checks the box-sum helper lvsubcalc and the descriptor builder lvdescriptor, both fed an
 * integral image from reglib::build_integral_image. Box sums are compared with pixel-by-pixel
 * sums, first on random boxes and then on a white tile whose total passes the signed 32-bit range.
 * Descriptors are checked on x and y ramps, on a flat tile and on Gaussian blobs. The descriptor
 * checks read sixteen cells of four values each, and also check how the call rewrites the sign of
 * the scale code it is given.
 */
#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ImagingLibs/reglib/reglib_fixtures.h"

namespace {

// Holds one int32 per pixel, so its size always equals the tile's; every test passes it to
// lvsubcalc or lvdescriptor with 0 and the tile width.
std::vector<int32_t> integral(const std::vector<uint8_t>& grey, int w, int h) {
    std::vector<int32_t> ii(grey.size());
    reglib::build_integral_image(grey.data(), w, h, ii.data());
    return ii;
}

TEST(FeatureDetectorDescriptor, BoxSumEqualsDirectSumOnRandomBoxes) {
    const int w = 97, h = 61;
    const auto grey = reglibtest::textured_tile(w, h, 4);
    const auto ii = integral(grey, w, h);
    std::mt19937 rng(3);
    for (int i = 0; i < 500; ++i) {
        // Each corner is drawn in 0..w-1 or 0..h-1 and then sorted, so boxes are inclusive and may
        // shrink to one row, one column or one pixel.
        int x0 = rng() % w, x1 = rng() % w, y0 = rng() % h, y1 = rng() % h;
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        int direct = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                direct += grey[size_t(y) * w + x];
        ASSERT_EQ(lvsubcalc(x0, y0, x1, y1, 0, w, ii.data()), direct)
            << x0 << "," << y0 << " - " << x1 << "," << y1;
    }
    // The whole tile, touching row and column 0.
    int all = 0;
    for (uint8_t v : grey)
        all += v;
    EXPECT_EQ(lvsubcalc(0, 0, w - 1, h - 1, 0, w, ii.data()), all);
}

// 3000 x 3000 x 255 = 2,295,000,000, which is above 2^31 - 1 = 2,147,483,647, so the stored prefix
// sums near the end have wrapped.
TEST(FeatureDetectorDescriptor, BoxSumIsExactPastTheSignedRange) {
    // A white 3000 x 3000 tile sums to more than 2^31; boxes near its end stay exact.
    const int w = 3000, h = 3000;
    const std::vector<uint8_t> grey(size_t(w) * h, 255);
    const auto ii = integral(grey, w, h);
    // The box spans columns 2990..2999 and rows 2980..2999: 10 x 20 pixels of 255, which is
    // 51,000.
    EXPECT_EQ(lvsubcalc(w - 10, h - 20, w - 1, h - 1, 0, w, ii.data()), 10 * 20 * 255);
    // Rows h-2 and h-1 over columns 1..w-1 give 2 x 2999 pixels, and the box starts past column 0.
    EXPECT_EQ(lvsubcalc(1, h - 2, w - 1, h - 1, 0, w, ii.data()), 2 * (w - 1) * 255);
}

// The ramp is 2 per pixel, so values run 0..126 and never clip. Each of the 16 cells has two
// non-zero entries of size a = 1/sqrt(32); 32 x a^2 = 1 gives unit length.
TEST(FeatureDetectorDescriptor, RampGivesEqualCellsAndUniformGivesZeros) {
    struct Case {
        const char* name;
        bool alongX;
    };
    for (const Case& c : {Case{"ramp along x", true}, Case{"ramp along y", false}}) {
        SCOPED_TRACE(c.name);
        const int w = 64, h = 64;
        std::vector<uint8_t> grey(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                grey[size_t(y) * w + x] = uint8_t(2 * (c.alongX ? x : y));
        const auto ii = integral(grey, w, h);
        const int x = 32, y = 30;
        // Any non-zero input works here; 17 shows the magnitude and the positive sign both
        // survive.
        int code = 17;
        float d[kDescriptorLength];
        ASSERT_EQ(lvdescriptor(1, w, &x, &y, &code, ii.data(), d), 1);
        EXPECT_EQ(code, 17);  // a ramp has no curvature: Laplacian 0 keeps the sign positive
        // Brighter to the right (or below): left minus right is negative in every cell.
        const float a = 1.0f / std::sqrt(32.0f);
        for (int k = 0; k < 16; ++k) {
            const float* v = d + 4 * k;
            EXPECT_NEAR(v[c.alongX ? 0 : 2], -a, 1e-6);
            EXPECT_NEAR(v[c.alongX ? 1 : 3], a, 1e-6);
            EXPECT_EQ(v[c.alongX ? 2 : 0], 0.0f);
            EXPECT_EQ(v[c.alongX ? 3 : 1], 0.0f);
        }
    }
    // On a flat tile every difference is zero, so all 64 values stay exactly zero and the zero
    // code stays zero.
    const std::vector<uint8_t> flat(64 * 64, 90);
    const auto ii = integral(flat, 64, 64);
    const int x = 30, y = 31;
    int code = 0;
    float d[kDescriptorLength];
    lvdescriptor(1, 64, &x, &y, &code, ii.data(), d);
    for (float v : d)
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(code, 0);
}

// A bright blob turns the code to minus its magnitude and a dark blob to plus it, whatever the
// input sign; zero has no sign to set.
TEST(FeatureDetectorDescriptor, LaplacianSignReplacesTheCodeSign) {
    struct Case {
        const char* name;
        double amplitude;
        int codeIn, codeOut;
    };
    const Case cases[] = {
        {"bright blob, positive code", 90, 25, -25},
        {"bright blob, negative code", 90, -25, -25},
        {"dark blob, negative code", -90, -25, 25},
        {"bright blob, zero code", 90, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 128 plus or minus 90 peaks at 218 or 38, so the blob is never clipped.
        const auto grey = reglibtest::blob_tile(64, 64, 128, {{32, 32, 3.0, c.amplitude}});
        const auto ii = integral(grey, 64, 64);
        const int x = 32, y = 32;
        int code = c.codeIn;
        float d[kDescriptorLength];
        lvdescriptor(1, 64, &x, &y, &code, ii.data(), d);
        EXPECT_EQ(code, c.codeOut);
    }
}

}  // namespace
