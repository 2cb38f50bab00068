#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "imaging/core/test_hooks.h"
#include "imaging/fusion/fusion.h"
#include "imaging/fusion/fusion_internal.h"
#include "imaging/fusion/smoothing_tiles.h"

using namespace lv_fusion_internal;

namespace {

constexpr int kRange = 150;

/// The range weights "Fusion/Intensive" hands over: exp(-3 (i / 150)^2).
const std::vector<float>& weights() {
    static const std::vector<float> w = [] {
        std::vector<float> t(kRange + 1);
        for (int i = 0; i <= kRange; ++i)
            t[size_t(i)] = float(std::exp(-3.0 * (i / 150.0) * (i / 150.0)));
        return t;
    }();
    return w;
}

/// A map with texture, flat areas and steep edges.
std::vector<uint8_t> textured(int w, int h) {
    std::vector<uint8_t> m(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int base = (x / 23 + y / 17) % 2 ? 200 : 40;
            m[size_t(y) * w + x] = uint8_t(std::clamp(base + (x * 7 + y * 13) % 31 - 15, 0, 255));
        }
    return m;
}

/// The filter by its definition: each window's histogram from per-bin integral images (no
/// sliding, no tiles), windows clipped to the image, radius held to 0..larger side; the value of
/// a window as the filter computes it.
std::vector<uint8_t> reference(const std::vector<uint8_t>& src, int w, int h, int radius,
                               int range) {
    radius = std::clamp(radius, 0, std::max(w, h));
    float signedWeights[512];
    smoothing_signed_weights(range, weights().data(), signedWeights);
    const size_t W = size_t(w) + 1;
    std::vector<int32_t> integral(256 * W * size_t(h + 1), 0);
    auto at = [&](int bin, int x, int y) -> int32_t& {
        return integral[(size_t(bin) * (h + 1) + y) * W + x];
    };
    for (int b = 0; b < 256; ++b)
        for (int y = 1; y <= h; ++y)
            for (int x = 1; x <= w; ++x)
                at(b, x, y) = at(b, x - 1, y) + at(b, x, y - 1) - at(b, x - 1, y - 1) +
                              (src[size_t(y - 1) * w + x - 1] == b);
    std::vector<uint8_t> out(src.size());
    int32_t histogram[256];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(x - radius, 0), x1 = std::min(x + radius, w - 1) + 1;
            const int y0 = std::max(y - radius, 0), y1 = std::min(y + radius, h - 1) + 1;
            for (int j = 0; j < 256; ++j)
                histogram[j] = at(j, x1, y1) - at(j, x0, y1) - at(j, x1, y0) + at(j, x0, y0);
            out[size_t(y) * w + x] =
                smoothing_window_value(histogram, src[size_t(y) * w + x], 0, 256, signedWeights);
        }
    return out;
}

TEST(LvSmoothing, WindowValueIsTheWeightedMeanOfJPlusOne) {
    // Two values: 3 pixels of 100 and 1 of 110 around v = 100, range 150; and the bin range.
    float signedWeights[512];
    smoothing_signed_weights(kRange, weights().data(), signedWeights);
    int32_t histogram[256] = {};
    histogram[100] = 3, histogram[110] = 1;
    const double w10 = weights()[10];
    const double mean = (3 * 101 + w10 * 111) / (3 + w10);
    EXPECT_EQ(smoothing_window_value(histogram, 100, 0, 256, signedWeights), int(mean));
    EXPECT_EQ(smoothing_window_value(histogram, 100, 100, 111, signedWeights), int(mean));
    // range 5: the 110s are too far; range 0: nothing weighs, v is kept
    smoothing_signed_weights(5, weights().data(), signedWeights);
    EXPECT_EQ(smoothing_window_value(histogram, 100, 0, 256, signedWeights), 101);
    smoothing_signed_weights(0, weights().data(), signedWeights);
    EXPECT_EQ(smoothing_window_value(histogram, 110, 0, 256, signedWeights), 110);
    // -range counts, +range does not
    smoothing_signed_weights(10, weights().data(), signedWeights);
    EXPECT_EQ(smoothing_window_value(histogram, 110, 0, 256, signedWeights),
              int((3 * w10 * 101 + weights()[0] * 111) / (3 * w10 + weights()[0])))
        << "from 110 the 100s lie at -10";
    EXPECT_EQ(smoothing_window_value(histogram, 100, 0, 256, signedWeights), 101)
        << "110 lies at +10";
    // weights that are not finite count as 0
    std::vector<float> bad(kRange + 1, std::numeric_limits<float>::quiet_NaN());
    smoothing_signed_weights(kRange, bad.data(), signedWeights);
    EXPECT_EQ(smoothing_window_value(histogram, 100, 0, 256, signedWeights), 100);
}

TEST(LvSmoothing, TileSideByPixelCount) {
    struct Case {
        int64_t pixels;
        int radius, side;
    } cases[] = {
        {16384, 40, 64},
        {16385, 40, 80},
        {16385, 10, 64},
        {65536, 40, 80},
        {65537, 40, 128},
        {65537, 100, 200},
        {262144, 100, 200},
        {262145, 100, 256},
        {1048576, 300, 256},
        {1048577, 300, 512},
        {4227136, 0, 512},
        {4227137, 0, 1024},
        {int64_t(50) << 20, 70, 1024},
    };
    for (const Case& c : cases)
        EXPECT_EQ(smoothing_tile_side(c.pixels, c.radius), c.side) << c.pixels << " r " << c.radius;

    EXPECT_EQ(smoothing_radius(-5, 120, 60), 0);
    EXPECT_EQ(smoothing_radius(70, 120, 60), 70);
    EXPECT_EQ(smoothing_radius(1000000, 120, 60), 120);
}

TEST(LvSmoothing, TilingAddsATileForARemainderAboveAQuarter) {
    struct Case {
        int threads, radius, w, h;
        int across, down, tileW, tileH;
    } cases[] = {
        {8, 70, 880, 589, 4, 3, 220, 196},  // remainders 112 and 77 of 256
        {1, 70, 880, 589, 3, 2, 256, 256},  // one thread: the last tiles take the remainders
        {8, 0, 576, 600, 2, 3, 256, 200},   // remainders 64 (a quarter) and 88
        {8, 0, 577, 600, 3, 3, 192, 200},
        {8, 0, 300, 1000, 1, 4, 256, 250},  // one tile across: nothing added there
        {8, 70, 120, 60, 1, 1, 64, 60},     // a thumbnail: one tile
    };
    for (const Case& c : cases) {
        const SmoothingTiles t = smoothing_tiles(c.threads, c.radius, c.w, c.h);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " threads " << c.threads);
        EXPECT_EQ(t.across, c.across);
        EXPECT_EQ(t.down, c.down);
        EXPECT_EQ(t.tileWidth, c.tileW);
        EXPECT_EQ(t.tileHeight, c.tileH);
    }
}

TEST(LvSmoothing, WindowOfOneValueGivesTheValuePlusOne) {
    const int w = 9, h = 7;
    for (int v : {0, 1, 100, 254, 255}) {
        const std::vector<uint8_t> src(size_t(w) * h, uint8_t(v));
        std::vector<uint8_t> dst(src.size(), 0);
        ASSERT_EQ(lv_smoothing(1, 3, kRange, w, h, weights().data(), src.data(), dst.data()), h);
        EXPECT_EQ(dst, std::vector<uint8_t>(src.size(), uint8_t(std::min(v + 1, 255)))) << v;
        // range 0 weighs nothing: every value is kept
        ASSERT_EQ(lv_smoothing(1, 3, 0, w, h, weights().data(), src.data(), dst.data()), h);
        EXPECT_EQ(dst, src) << v;
    }
}

TEST(LvSmoothing, MatchesTheDefinitionForAnyThreadsAndFailedStarts) {
    // 200 x 150: tiles of 64, 3 x 3 of them with 2 or more threads, 3 x 2 with one.
    const int w = 200, h = 150;
    const std::vector<uint8_t> src = textured(w, h);
    for (int radius : {8, 30}) {
        SCOPED_TRACE(radius);
        const std::vector<uint8_t> want = reference(src, w, h, radius, kRange);
        for (int threads : {1, 2, 8, 40}) {
            std::vector<uint8_t> dst(src.size(), 0);
            EXPECT_EQ(lv_smoothing(threads, radius, kRange, w, h, weights().data(), src.data(),
                                   dst.data()),
                      threads < 2 ? h : 50);
            EXPECT_EQ(dst, want) << threads << " threads";
        }
        // The k-th start refused: that tile and the rest of its round run on the caller.
        for (int k : {1, 2, 4, 5}) {
            std::vector<uint8_t> dst(src.size(), 0);
            ScopedThreadStartFailure refuse(k);
            EXPECT_GE(
                lv_smoothing(4, radius, kRange, w, h, weights().data(), src.data(), dst.data()), 0);
            EXPECT_EQ(dst, want) << "start " << k << " refused";
        }
    }
    const std::vector<uint8_t> other = textured(37, 23);
    std::vector<uint8_t> dst(other.size(), 0);
    ASSERT_EQ(lv_smoothing(1, 5, 20, 37, 23, weights().data(), other.data(), dst.data()), 23);
    EXPECT_EQ(dst, reference(other, 37, 23, 5, 20)) << "a narrow range";
}

TEST(LvSmoothing, RadiusIsHeldToTheImage) {
    // A thumbnail not taller than the default radius, a negative radius and a huge one: every
    // window stays inside the image (ASan), one thread or several tiles.
    struct Case {
        int w, h, radius;
    } cases[] = {{120, 60, 70}, {120, 60, -5}, {120, 60, 1000000}, {200, 80, 70}, {1, 50, 70}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " radius " << c.radius);
        const std::vector<uint8_t> src = textured(c.w, c.h);
        const std::vector<uint8_t> want = reference(src, c.w, c.h, c.radius, kRange);
        for (int threads : {1, 8}) {
            std::vector<uint8_t> dst(src.size(), 0);
            EXPECT_GT(lv_smoothing(threads, c.radius, kRange, c.w, c.h, weights().data(),
                                   src.data(), dst.data()),
                      0);
            EXPECT_EQ(dst, want) << threads;
        }
    }
    // radius below 0 counts as 0: each window is the pixel itself
    const std::vector<uint8_t> src = textured(12, 5);
    std::vector<uint8_t> dst(src.size(), 0);
    ASSERT_EQ(lv_smoothing(1, -5, kRange, 12, 5, weights().data(), src.data(), dst.data()), 5);
    for (size_t i = 0; i < src.size(); ++i)
        EXPECT_EQ(dst[i], std::min(src[i] + 1, 255)) << i;
}

TEST(LvSmoothing, NoMemoryAndBadArgumentsWriteNothing) {
    const int w = 200, h = 150;
    const std::vector<uint8_t> src = textured(w, h);
    const std::vector<uint8_t> untouched(src.size(), 7);
    std::vector<uint8_t> dst = untouched;
    // one tile: its buffers; several tiles: the tile records, then the buffers
    for (int threads : {1, 4})
        for (int k = 1; k <= (threads == 1 ? 1 : 2); ++k) {
            ScopedWorkAllocFailure fail(k);
            EXPECT_EQ(
                lv_smoothing(threads, 8, kRange, w, h, weights().data(), src.data(), dst.data()),
                kErrNoMemory)
                << threads << " " << k;
            EXPECT_EQ(dst, untouched);
        }
    const float* t = weights().data();
    EXPECT_EQ(lv_smoothing(2, 8, kRange, 0, h, t, src.data(), dst.data()), -2);
    EXPECT_EQ(lv_smoothing(2, 8, kRange, w, -1, t, src.data(), dst.data()), -2);
    EXPECT_EQ(lv_smoothing(2, 8, kRange, 65536, 65536, t, src.data(), dst.data()), -2);
    EXPECT_EQ(lv_smoothing(2, 8, -1, w, h, t, src.data(), dst.data()), -2);
    EXPECT_EQ(lv_smoothing(2, 8, kRange, w, h, nullptr, src.data(), dst.data()), -2);
    EXPECT_EQ(lv_smoothing(2, 8, kRange, w, h, t, nullptr, dst.data()), -2);
    EXPECT_EQ(lv_smoothing(2, 8, kRange, w, h, t, src.data(), nullptr), -2);
    EXPECT_EQ(lv_smoothing(2, 8, kRange, w, h, t, dst.data(), dst.data()), -2);
    EXPECT_EQ(dst, untouched);

    // A tile record whose core or region does not fit the image: nothing done.
    std::vector<uint8_t> a(100), b(smooth_tile_dst_bytes(10, 10));
    SmoothTileJob job{};
    job.radius = 2, job.range = kRange;
    job.core = {0, 10, 0, 10};
    job.region = {w, h, w - 5, 0, w - 5, 0};  // region past the right edge
    job.regionWidth = 10, job.regionHeight = 10;
    job.rangeWeights = t, job.src = src.data(), job.dst = dst.data();
    job.tileSrc = a.data(), job.tileDst = b.data();
    job.result = -1;
    lv_smooth_tile_threaded(&job);
    EXPECT_EQ(job.result, 0);
    job.region = {w, h, 5, 0, 5, 0};
    lv_smooth_tile_threaded(&job);
    EXPECT_EQ(job.result, 10);
    EXPECT_NE(dst, untouched);
}

}  // namespace
