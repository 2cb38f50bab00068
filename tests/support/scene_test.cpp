/*
 * Checks the synthetic scene by rendering it with make_scene and measuring luminance over the
 * boxes of scene_layout, which pixel_rect turns into pixel ranges. One test checks that the window
 * glass is over 14 stops above the shadow under the sofa, that this shadow keeps its texture, and
 * that floor, sofa and door are all brighter than it. The other renders the scene at two sizes and
 * two thread counts and checks that matching pixels agree.
 */
#include "tests/support/scene.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Mean and population standard deviation of luminance.
struct Stats {
    double mean = 0, sd = 0;
};

// Luminance statistics of the pixels of an image that fall in a box.
Stats luminance_in(const std::vector<float>& img, int width, int height, const lvtest::Box& box) {
    const lvtest::PixelRect r = lvtest::pixel_rect(box, width, height);
    double sum = 0, sum2 = 0, n = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const float* p = &img[(static_cast<size_t>(y) * width + x) * 3];
            // Rec. 709 luminance weights on linear RGB.
            const double l = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
            sum += l;
            sum2 += l * l;
            ++n;
        }
    const double mean = sum / n;
    // Variance is E[l²] − mean², clamped at 0 because float rounding can make it slightly negative
    // on a flat area.
    return {mean, std::sqrt(std::max(0.0, sum2 / n - mean * mean))};
}

}  // namespace

TEST(SyntheticScene, WindowIsOverFourteenStopsAboveTheDarkestTexture) {
    const int w = 600, h = 400;
    const std::vector<float> scene = lvtest::make_scene(w, h);
    const auto& layout = lvtest::scene_layout();
    const Stats glass = luminance_in(scene, w, h, layout.windowGlass);
    const Stats dark = luminance_in(scene, w, h, layout.darkest);
    // log2 of the ratio counts stops; the scene is built for about 15.4.
    EXPECT_GE(std::log2(glass.mean / dark.mean), 14.0);
    // A coefficient of variation above 0.1 means the grain still varies, not just a flat dark
    // level.
    EXPECT_GT(dark.sd / dark.mean, 0.1) << "the darkest area has lost its texture";
    // Nothing textured in the room is darker than that area.
    const Stats floor = luminance_in(scene, w, h, layout.floor);
    const Stats sofa = luminance_in(scene, w, h, layout.sofa);
    const Stats door = luminance_in(scene, w, h, layout.door);
    EXPECT_GT(floor.mean, dark.mean);
    EXPECT_GT(sofa.mean, dark.mean);
    EXPECT_GT(door.mean, dark.mean);
}

TEST(SyntheticScene, SameSceneAtTwoSizes) {
    // Pixel (x, y) at 200 x 150 and pixel (3x + 1, 3y + 1) at 600 x 450 sample the same point.
    const int w = 200, h = 150;
    const std::vector<float> small = lvtest::make_scene(w, h, 1);
    // Pixel 3x + 1 at width 3w has its centre at (3x + 1.5) / 3w = (x + 0.5) / w, the same point
    // as pixel x at width w. Using 1 and 4 threads also checks that banding does not change the
    // result.
    const std::vector<float> large = lvtest::make_scene(3 * w, 3 * h, 4);
    int differ = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const float a = small[(static_cast<size_t>(y) * w + x) * 3 + c];
                const float b = large[(static_cast<size_t>(3 * y + 1) * 3 * w + 3 * x + 1) * 3 + c];
                // Relative tolerance for the rounding of the two divisions, plus a tiny absolute
                // term so that exact zeros still compare equal.
                if (std::fabs(a - b) > 1e-4f * std::fabs(a) + 1e-9f) ++differ;
            }
    EXPECT_EQ(differ, 0);
}
