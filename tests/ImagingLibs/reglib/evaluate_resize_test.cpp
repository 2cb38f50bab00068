#include <gtest/gtest.h>

#include <vector>

#include "ImagingLibs/reglib/reglib.h"

namespace {

// Two photos of 100 x 80: the reference and one whose content sits 10 px further right.
struct TwoPhotos {
    std::vector<float> T = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 10, 0, 1, 0, 0, 0};
    std::vector<int> order = {0, 1};
    ResizeData data{100, 80, 2, T.data(), order.data()};

    double cost(double x0, double y0, double W, double H) const {
        const double p[4] = {x0, y0, W, H};
        std::vector<double> r(9, -1);
        evaluate_resize(p, 9, &data, r.data(), nullptr);
        double s = 0;
        for (double v : r)
            s += v * v;
        return s;
    }
};

TEST(WarpCropEvaluateResize, InsideEveryPhotoIsJudgedByArea) {
    const TwoPhotos t;
    const double p[4] = {0, 0, 90, 80};
    std::vector<double> r(9, -1);
    evaluate_resize(p, 9, &t.data, r.data(), nullptr);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(r[size_t(i)], 0.0) << i;
    EXPECT_NEAR(r[8], (100.0 * 80 - 90.0 * 80) * 0.00001, 1e-12);
    EXPECT_LT(t.cost(0, 0, 90, 80), t.cost(0, 0, 80, 80));
}

TEST(WarpCropEvaluateResize, LeavingAPhotoCostsMoreThanAnyRectangleInside) {
    const TwoPhotos t;
    // The smallest rectangle inside costs less than the largest one that leaves photo 1 by a
    // fraction of a pixel.
    const double inside = t.cost(0, 0, 1, 1);
    EXPECT_GT(t.cost(0, 0, 90.5, 80), inside);
    // Overshoot per corner: the right corners of photo 1 lie 10.5 px outside.
    const double p[4] = {0, 0, 90.5, 80};
    std::vector<double> r(9, 0);
    evaluate_resize(p, 9, &t.data, r.data(), nullptr);
    EXPECT_NEAR(r[5], 0.5, 1e-6);
    EXPECT_NEAR(r[7], 0.5, 1e-6);
    EXPECT_NEAR(r[8], 1.0 + 100 * 80 * 0.00001, 1e-6);
}

}  // namespace
