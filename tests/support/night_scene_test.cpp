/*
 * Checks the synthetic night interior in two ways. One test renders it and checks its luminance
 * spread: the peak, how many stops the median and the darkest tenth lie below it, and the mean
 * luminance inside boxes of night_layout. The other builds an 8-bit rendering whose figures are
 * known from the start, and checks that night_figures reports them. The local helpers use the
 * scene code's luminance weights, and pixel_rect for the boxes.
 */
#include "tests/support/night_scene.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<double> luminances(const std::vector<float>& rgb) {
    std::vector<double> lum(rgb.size() / 3);
    for (size_t i = 0; i < lum.size(); ++i)
        lum[i] = 0.2126 * rgb[3 * i] + 0.7152 * rgb[3 * i + 1] + 0.0722 * rgb[3 * i + 2];
    return lum;
}

double mean_in(const std::vector<double>& lum, int w, int h, const lvtest::Box& box) {
    const lvtest::PixelRect r = lvtest::pixel_rect(box, w, h);
    double sum = 0, n = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x, ++n)
            sum += lum[size_t(y) * size_t(w) + size_t(x)];
    return sum / n;
}

}  // namespace

// The room lies about 12 stops below the bulb, its darkest tenth 15 stops and more, and the
// furniture in shadow is darker than the wall the lamp lights.
TEST(NightInteriorScene, RoomTwelveStopsBelowTheBulb) {
    const int w = 300, h = 200;
    const std::vector<double> lum = luminances(lvtest::make_night_scene(w, h));
    std::vector<double> sorted = lum;
    std::sort(sorted.begin(), sorted.end());
    const double peak = sorted.back();
    EXPECT_NEAR(peak, 60.0, 3.0);
    // The median pixel must lie 11 to 13 stops below the peak: with a peak of 60, 12 stops is 60 /
    // 4096, about 0.015.
    EXPECT_NEAR(std::log2(peak / sorted[sorted.size() / 2]), 12.0, 1.0);
    // The pixel at the tenth's edge must be 15 stops or more below the peak, at most about 60 /
    // 32768, near 0.0018.
    EXPECT_GE(std::log2(peak / sorted[sorted.size() / 10]), 15.0);
    const lvtest::NightLayout& L = lvtest::night_layout();
    const double wall = mean_in(lum, w, h, L.litWall);
    EXPECT_GT(wall, 0.5);
    // wall / 64 puts the shadowed furniture at least six stops below the wall the lamp lights.
    EXPECT_LT(mean_in(lum, w, h, L.armchair), wall / 64);
    EXPECT_LT(mean_in(lum, w, h, L.bookcase), wall / 64);
    EXPECT_LT(mean_in(lum, w, h, L.underChair), mean_in(lum, w, h, L.armchair));
    EXPECT_GT(mean_in(lum, w, h, L.bulb), 10 * mean_in(lum, w, h, L.shade));
}

// The figures of a rendering: grey 40 everywhere but 255 on the bulb and 0 on the tenth of the
// pixels darkest in the scene.
TEST(NightInteriorScene, FiguresOfARendering) {
    const int w = 90, h = 60;
    const std::vector<float> scene = lvtest::make_night_scene(w, h);
    const std::vector<double> lum = luminances(scene);
    std::vector<double> sorted = lum;
    std::sort(sorted.begin(), sorted.end());
    // At 90 x 60 there are 5400 pixels, so this is the luminance of the 540th darkest (index 539).
    // Every pixel at or below it is zeroed.
    const double tenth = sorted[lum.size() / 10 - 1];
    std::vector<uint8_t> px(size_t(w) * h * 3, 40);
    size_t bulb = 0, dark = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            // The bulb is tested first, so a bulb pixel stays 255 whatever its luminance.
            if (lvtest::on_night_bulb((x + 0.5) / w, (y + 0.5) / h)) {
                std::fill_n(&px[3 * i], 3, uint8_t(255));
                ++bulb;
            } else if (lum[i] <= tenth) {
                std::fill_n(&px[3 * i], 3, uint8_t(0));
                ++dark;
            }
        }
    ASSERT_GT(bulb, 10u);
    // This holds only if exactly 540 pixels were zeroed. Then they are the very tenth
    // night_figures ranks darkest, and its darkestTenth must be 0.
    ASSERT_EQ(dark, lum.size() / 10);  // no ties at the tenth's edge
    const lvtest::RenderFigures f = lvtest::night_figures(scene, px.data(), w, h);
    EXPECT_DOUBLE_EQ(f.darkestTenth, 0.0);
    EXPECT_DOUBLE_EQ(f.bulbBright, 255.0);
    EXPECT_DOUBLE_EQ(f.bulbClipped, 1.0);
    const double n = double(lum.size());
    // Each pixel's three samples are equal, so the mean of the samples is the pixel mean: 255 on
    // the bulb, 0 on the dark tenth, 40 elsewhere.
    EXPECT_NEAR(f.mean, (255.0 * double(bulb) + 40.0 * (n - double(bulb + dark))) / n, 1e-9);
    // At width w + 1 the scene holds fewer than width x height x 3 floats, so the size check
    // throws.
    EXPECT_THROW(lvtest::night_figures(scene, px.data(), w + 1, h), std::invalid_argument);
}
