/*
 * Builds synthetic brackets with make_bracket and checks each promise against the ground truth the
 * bracket carries. A photo one stop brighter must decode through linearise to twice the darker
 * one, within the codes' rounding. Noise must be repeatable for a seed whatever the thread count,
 * and independent between photos. Row padding may change only the layout. A homography must move a
 * colour-found feature to where the composed transforms predict. The moving object may alter
 * pixels only inside its box. Bad options must throw std::invalid_argument.
 */
#include "tests/support/bracket.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using lvtest::Bracket;
using lvtest::BracketOptions;
using lvtest::CameraResponse;
using lvtest::Homography;
using lvtest::Point;

// Centroid of the chart's green patch in photo i, found by colour alone (in linear light, where
// green far exceeds red + blue nowhere else in the scene).
Point green_centroid(const Bracket& b, size_t i) {
    // linearise returns width x height x 3 floats with no row padding, so the index below ignores
    // rowLength.
    const std::vector<float> lin = lvtest::linearise(b, i);
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const float* p = &lin[(static_cast<size_t>(y) * b.width + x) * 3];
            if (p[1] > 2 * (p[0] + p[2])) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    // A patch of 500 pixels or fewer fails the test here, but the mean below is still computed and
    // returned.
    EXPECT_GT(n, 500) << "green patch not found in photo " << i;
    return {sx / n, sy / n};
}

}  // namespace

TEST(Bracket, OneStopBrighterPhotoLinearisesToTwice) {
    struct Case {
        CameraResponse response;
        int bits;
    };
    const std::vector<Case> cases{
        {CameraResponse::srgb(), 8},
        {CameraResponse::srgb(), 16},
        {CameraResponse::gamma22(), 8},
        {CameraResponse::log_table(256), 8},
        {CameraResponse::log_table(65536), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(lvtest::response_name(c.response)) + ", " +
                     std::to_string(c.bits) + " bits");
        BracketOptions o;
        o.evs = {0, 1};  // the room unclipped in both, the window clipped
        o.response = c.response;
        o.bits = c.bits;
        const Bracket b = lvtest::make_bracket(160, 120, o);
        // exposureTime is baseExposure x 2^ev, so EV 1 over EV 0 must be exactly double.
        EXPECT_DOUBLE_EQ(b.photos[1].exposureTime, 2 * b.photos[0].exposureTime);

        const lvtest::ResponseCodec codec(c.response, c.bits);
        const uint32_t m = codec.max_code();
        // Half a code step either side of a code, in linear terms.
        auto half_step = [&](uint32_t code) {
            const double lo = code > 0 ? codec.decode(code) - codec.decode(code - 1) : 0;
            const double hi = code < m ? codec.decode(code + 1) - codec.decode(code) : 0;
            return 0.5 * std::max(lo, hi);
        };
        const std::vector<float> dark = lvtest::linearise(b, 0), bright = lvtest::linearise(b, 1);
        size_t compared = 0, bad = 0;
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const uint32_t c0 = b.at(0, x, y, ch), c1 = b.at(1, x, y, ch);
                    // A code of 0 in the dark photo or max_code in the bright one only says the
                    // true value is below or above it, so neither can be compared.
                    if (c0 == 0 || c1 == m) continue;  // clipped: the value is only a bound
                    const size_t k = (static_cast<size_t>(y) * b.width + x) * 3 + ch;
                    // The bright sample rounds by up to half a step of c1. The dark sample rounds
                    // by up to half a step of c0, and that error doubles when dark is multiplied
                    // by 2. The tiny constant keeps the tolerance above zero where a step is zero.
                    const double tolerance = half_step(c1) + 2 * half_step(c0) + 1e-12;
                    // The 1e-6 slack absorbs float rounding in the linearised values. Because of
                    // the short-circuit, bad counts only out-of-tolerance samples; every one is
                    // counted, but only the first five are printed.
                    if (std::fabs(bright[k] - 2.0 * dark[k]) > tolerance * (1 + 1e-6) && ++bad <= 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": "
                                      << bright[k] << " vs 2 x " << dark[k];
                    ++compared;
                }
        EXPECT_EQ(bad, 0u);
        // At least half the samples must be unclipped in both photos, or a pass would rest on too
        // few comparisons.
        EXPECT_GT(compared, b.width * b.height * 3 / 2)
            << "too few unclipped samples to mean anything";
    }
}

// The two runs differ only in thread count, so the 16-bit data, padding included, must match
// sample for sample.
TEST(Bracket, SameSeedGivesSameBytesWhateverTheThreads) {
    BracketOptions o;
    o.evs = {-1, 1};
    o.bits = 16;
    o.rowPadding = 5;
    o.noise = {0.002, 0.001, 42};
    o.threads = 1;
    const Bracket a = lvtest::make_bracket(300, 200, o);
    o.threads = 8;
    const Bracket same = lvtest::make_bracket(300, 200, o);
    // Seed 43 must change more than half the samples, so the seed really drives the noise.
    o.noise.seed = 43;
    const Bracket other = lvtest::make_bracket(300, 200, o);
    // Noise off gives the noiseless reference. It must differ from the noisy run, and it yields
    // the pure noise residuals below.
    o.noise = {};
    const Bracket clean = lvtest::make_bracket(300, 200, o);
    for (size_t i = 0; i < a.photos.size(); ++i) {
        SCOPED_TRACE("photo " + std::to_string(i));
        EXPECT_EQ(a.photos[i].data16, same.photos[i].data16);
        size_t differ = 0;
        for (size_t k = 0; k < a.photos[i].data16.size(); ++k)
            differ += a.photos[i].data16[k] != other.photos[i].data16[k];
        EXPECT_GT(differ, a.photos[i].data16.size() / 2) << "another seed should give other noise";
        EXPECT_NE(a.photos[i].data16, clean.photos[i].data16);
    }
    // Noise differs between photos too: the same noise in each would not average out in a merge.
    const std::vector<float> l0 = lvtest::linearise(a, 0), l1 = lvtest::linearise(a, 1);
    const std::vector<float> c0 = lvtest::linearise(clean, 0), c1 = lvtest::linearise(clean, 1);
    // The normalised cross-correlation of the residuals, sum(n0 n1) / sqrt(sum n0^2 x sum n1^2),
    // is scale-free. The different EVs, which scale the residuals differently, therefore do not
    // affect it.
    double sum = 0, sum0 = 0, sum1 = 0;
    for (size_t k = 0; k < l0.size(); ++k) {
        const double n0 = l0[k] - c0[k], n1 = l1[k] - c1[k];
        sum += n0 * n1;
        sum0 += n0 * n0;
        sum1 += n1 * n1;
    }
    EXPECT_LT(std::fabs(sum / std::sqrt(sum0 * sum1)), 0.05) << "noise correlated between photos";
}

TEST(Bracket, RowPaddingChangesLayoutOnly) {
    BracketOptions o;
    o.evs = {0};
    const Bracket tight = lvtest::make_bracket(64, 48, o);
    o.rowPadding = 7;
    const Bracket padded = lvtest::make_bracket(64, 48, o);
    // At 8 bits a photo is rowLength x height bytes: 199 samples x 48 rows = 9552.
    ASSERT_EQ(padded.rowLength, 64 * 3 + 7);
    ASSERT_EQ(padded.photo_bytes(), size_t(64 * 3 + 7) * 48);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(padded.at(0, x, y, c), tight.at(0, x, y, c));
        // Every sample past width x 3 in each row must hold the fill byte.
        for (int k = 64 * 3; k < padded.rowLength; ++k)
            ASSERT_EQ(padded.photos[0].data8[static_cast<size_t>(y) * padded.rowLength + k],
                      Bracket::kPaddingFill8);
    }
}

TEST(Bracket, TransformMovesFeatureWhereItSays) {
    // A tilted reference view makes the patch's edges slant across the pixel grid, so that its
    // centroid is found to a fraction of a pixel; an upright patch moves in whole pixels.
    const int w = 640, h = 480;
    // A rotation by 8 degrees about the image centre: p maps to R p + (c - R c), so the centre
    // stays put.
    const double a = 8 * M_PI / 180, cx = w / 2.0, cy = h / 2.0;
    const Homography tilt{{std::cos(a), -std::sin(a), cx - std::cos(a) * cx + std::sin(a) * cy,  //
                           std::sin(a), std::cos(a), cy - std::sin(a) * cx - std::cos(a) * cy,   //
                           0, 0, 1}};
    // Small projective terms in the bottom row make the scale vary across the frame.
    const Homography perspective{{1.02, 0.015, -6, -0.01, 0.99, 5, 2e-5, -1.5e-5, 1}};
    struct Case {
        const char* name;
        Homography first, second;
        double tolerance;  // pixels
    };
    // An integer shift of an untilted view moves pixels exactly, hence the 1e-9 tolerance. The
    // tilted cases are held to a tenth of a pixel.
    const std::vector<Case> cases{
        {"whole-pixel shift", Homography::identity(), Homography::shift(7, -4), 1e-9},
        {"sub-pixel shift", tilt, Homography::shift(-3.5, 2.25) * tilt, 0.1},
        {"perspective", tilt, perspective * tilt, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BracketOptions o;
        o.evs = {0, 0};
        o.transforms = {c.first, c.second};
        const Bracket b = lvtest::make_bracket(w, h, o);
        EXPECT_EQ(b.photos[0].transform.m, c.first.m);
        EXPECT_EQ(b.photos[1].transform.m, c.second.m);
        // Photo 0's transform is undone to reach the reference view, then photo 1's is applied, as
        // the header's composition rule gives.
        const Point expected = (c.second * c.first.inverse()).apply(green_centroid(b, 0));
        const Point found = green_centroid(b, 1);
        EXPECT_NEAR(found.x, expected.x, c.tolerance);
        EXPECT_NEAR(found.y, expected.y, c.tolerance);
    }
    // A whole-pixel shift reproduces the reference exactly where the two overlap.
    BracketOptions o;
    o.evs = {0, 0};
    o.transforms = {Homography::identity(), Homography::shift(7, -4)};
    const Bracket b = lvtest::make_bracket(w, h, o);
    int differ = 0;
    // shift(7, -4) puts reference point (x, y + 4) at (x + 7, y) in photo 1. The bounds keep both
    // pixels inside the frame.
    for (int y = 0; y + 4 < h; ++y)
        for (int x = 0; x + 7 < w; ++x)
            for (int ch = 0; ch < 3; ++ch)
                differ += b.at(1, x + 7, y, ch) != b.at(0, x, y + 4, ch);
    EXPECT_EQ(differ, 0);
}

TEST(Bracket, MovingObjectChangesOnlyItsBox) {
    const int w = 320, h = 240;
    BracketOptions o;
    o.evs = {-1, 0, 1};
    const Bracket still = lvtest::make_bracket(w, h, o);
    lvtest::MovingObject walker;
    // A centre at x = -0.5 with half-width 0.05 puts the whole box left of 0.
    walker.centres = {{0.30, 0.55}, {0.45, 0.55}, {-0.5, 0.55}};  // gone from the last photo
    o.object = walker;
    const Bracket moving = lvtest::make_bracket(w, h, o);
    for (size_t i = 0; i < moving.photos.size(); ++i) {
        SCOPED_TRACE("photo " + std::to_string(i));
        const lvtest::Photo& p = moving.photos[i];
        // Only the first two centres keep the box inside 0..1.
        EXPECT_EQ(p.objectInView, i < 2);
        const lvtest::PixelRect box =
            p.objectInView ? lvtest::pixel_rect(p.objectBox, w, h) : lvtest::PixelRect{};
        int changedInside = 0, changedOutside = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool changed = false;
                for (int ch = 0; ch < 3; ++ch)
                    changed |= moving.at(i, x, y, ch) != still.at(i, x, y, ch);
                // A pixel counts as changed when any of its three channels differs.
                if (changed) ++(box.contains(x, y) ? changedInside : changedOutside);
            }
        EXPECT_EQ(changedOutside, 0);
        if (p.objectInView) {
            // More than half the box's pixels must differ from the still scene.
            EXPECT_GT(changedInside, (box.x1 - box.x0) * (box.y1 - box.y0) / 2);
        }
    }
}

TEST(Bracket, RejectsBadOptions) {
    BracketOptions o;
    // Each call below restores the previously bad option, so exactly one option is bad at a time.
    o.transforms = {Homography::identity()};  // three photos
    EXPECT_THROW(lvtest::make_bracket(32, 32, o), std::invalid_argument);
    // An all-zero matrix is singular, so make_bracket cannot invert it.
    o.transforms = {Homography::identity(), Homography{{0, 0, 0, 0, 0, 0, 0, 0, 0}},
                    Homography::identity()};
    EXPECT_THROW(lvtest::make_bracket(32, 32, o), std::invalid_argument);
    o.transforms.clear();
    o.bits = 12;
    EXPECT_THROW(lvtest::make_bracket(32, 32, o), std::invalid_argument);
    o.bits = 8;
    EXPECT_THROW(lvtest::make_bracket(0, 32, o), std::invalid_argument);
}
