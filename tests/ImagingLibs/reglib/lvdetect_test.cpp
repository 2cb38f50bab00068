#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ImagingLibs/reglib/reglib_fixtures.h"

// Lets the out-of-memory test ask for an impossible block under AddressSanitizer, which
// otherwise aborts instead of letting operator new throw.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

using reglibtest::Blob;

// Output lists of exactly the aligner's capacity, so that AddressSanitizer sees any overrun.
struct Features {
    std::vector<int> x, y, code;
    std::vector<float> desc;
    int count = 0;

    explicit Features(int capacity = kMaxFeaturesPerTile, int fill = -7)
        : x(capacity, fill),
          y(capacity, fill),
          code(capacity, fill),
          desc(static_cast<size_t>(capacity) * kDescriptorLength, static_cast<float>(fill)) {}

    const float* descriptor(int k) const { return desc.data() + k * kDescriptorLength; }
};

Features detect(const std::vector<uint8_t>& grey, int w, int h, int maxIndex = 1309) {
    Features f(maxIndex + 1);
    f.count = lvdetect(1, w, h, maxIndex, 0, 0, grey.data(), nullptr, f.x.data(), f.y.data(),
                       f.code.data(), f.desc.data());
    return f;
}

std::vector<uint8_t> exact_copy(const std::vector<uint8_t>& v) {
    // A heap block of exactly the tile's size (no spare capacity for overruns to hide in).
    return std::vector<uint8_t>(v.begin(), v.end());
}

TEST(FeatureDetector, TilesWithoutInteriorOrStructureGiveNothing) {
    struct Case {
        const char* name;
        int w, h;
        bool textured;
    };
    const Case cases[] = {
        {"uniform", 128, 96, false}, {"42 x 42", 42, 42, true}, {"42 wide", 42, 300, true},
        {"42 high", 300, 42, true},  {"1 x 1", 1, 1, true},     {"1 x 500", 1, 500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto grey = c.textured ? reglibtest::textured_tile(c.w, c.h)
                                     : std::vector<uint8_t>(size_t(c.w) * c.h, 131);
        const Features f = detect(exact_copy(grey), c.w, c.h);
        EXPECT_EQ(f.count, 0);
        const Features untouched;
        EXPECT_EQ(f.x, untouched.x);
        EXPECT_EQ(f.code, untouched.code);
        EXPECT_EQ(f.desc, untouched.desc);
    }
}

TEST(FeatureDetector, FindsBlobsAtTheirPlacesWithPolarityInTheScaleCode) {
    // Blobs of radius 3 to 3.2 peak at the middle filter size with a non-zero scale offset
    // (smaller ones also raise saddle features on their flanks).
    const std::vector<Blob> blobs = {
        {60, 50, 3.0, 90},    {140, 60, 3.0, -90},  {70, 140, 3.2, 80},
        {150, 150, 3.2, -80}, {105, 100, 3.0, 100}, {40, 170, 3.1, -100},
    };
    const auto grey = reglibtest::blob_tile(200, 200, 128, blobs);
    const Features f = detect(grey, 200, 200);
    EXPECT_EQ(f.count, static_cast<int>(blobs.size()));
    for (const Blob& b : blobs) {
        SCOPED_TRACE(testing::Message() << "blob at " << b.x << "," << b.y);
        int hit = -1;
        for (int k = 0; k < f.count; ++k)
            if (std::abs(f.x[k] - b.x) <= 1 && std::abs(f.y[k] - b.y) <= 1) hit = k;
        ASSERT_GE(hit, 0);
        // A bright blob has a negative Laplacian.
        if (b.amplitude > 0)
            EXPECT_LT(f.code[hit], 0);
        else
            EXPECT_GT(f.code[hit], 0);
    }
}

TEST(FeatureDetector, SaddlesAroundASmallBlobAreFeaturesToo) {
    // A radius-2 blob peaks below the middle size; its four flanks are negative extrema.
    const auto grey = reglibtest::blob_tile(100, 100, 128, {{50, 50, 2.0, 90}});
    const Features f = detect(grey, 100, 100);
    ASSERT_EQ(f.count, 4);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(std::abs(f.x[k] - 50) + std::abs(f.y[k] - 50), 5);
}

TEST(FeatureDetector, DescriptorsHaveUnitLengthAndFollowWholePixelShifts) {
    const int sw = 420, sh = 400;
    const auto scene = reglibtest::textured_tile(sw, sh, 5);
    const int w = 320, h = 300, sx = 7, sy = 3;
    const Features a = detect(reglibtest::crop(scene, sw, 40, 40, w, h), w, h);
    const Features b = detect(reglibtest::crop(scene, sw, 40 + sx, 40 + sy, w, h), w, h);
    ASSERT_GT(a.count, 20);
    for (int k = 0; k < a.count; ++k) {
        double n2 = 0;
        for (int i = 0; i < kDescriptorLength; ++i)
            n2 += double(a.descriptor(k)[i]) * a.descriptor(k)[i];
        EXPECT_NEAR(n2, 1.0, 1e-5) << k;
    }
    int inside = 0, matched = 0;
    for (int k = 0; k < a.count; ++k) {
        const int bx = a.x[k] - sx, by = a.y[k] - sy;
        if (bx < 30 || by < 30 || bx > w - 30 || by > h - 30) continue;
        ++inside;
        for (int j = 0; j < b.count; ++j) {
            if (b.x[j] != bx || b.y[j] != by) continue;
            ++matched;
            EXPECT_EQ(b.code[j], a.code[k]);
            for (int i = 0; i < kDescriptorLength; ++i)
                ASSERT_EQ(b.descriptor(j)[i], a.descriptor(k)[i]) << "feature " << k;
        }
    }
    // The adaptive windows depend on the scan position, so a few borderline refinements may
    // differ; the features themselves do not.
    EXPECT_GT(inside, 20);
    EXPECT_GE(matched, inside * 8 / 10);
}

TEST(FeatureDetector, DenseTextureStopsAtTheCapacity) {
    const int w = 1024, h = 1024;
    const auto grey = exact_copy(reglibtest::textured_tile(w, h, 3));
    const Features f = detect(grey, w, h);
    EXPECT_EQ(f.count, kMaxFeaturesPerTile);
    // The stop came before the end of the tile, and the capacity is spread over its rows.
    EXPECT_LT(f.y[f.count - 1], h - 22);
    EXPECT_GT(f.y[f.count - 1], h / 2);

    // A smaller capacity is respected exactly.
    const Features g = detect(grey, w, h, 99);
    EXPECT_EQ(g.count, 100);
}

TEST(FeatureDetector, FeaturesAtTheFirstAndLastCandidatesStayInsideTheTile) {
    // The only candidate of a 43 x 43 tile is (21, 21); a blob there must be described
    // without reading outside the tile (AddressSanitizer checks the exact-size buffer).
    struct Case {
        const char* name;
        int w, h;
        std::vector<Blob> blobs;
    };
    const Case cases[] = {
        {"43 x 43, bright", 43, 43, {{21, 21, 3.0, 100}}},
        {"43 x 43, dark", 43, 43, {{21, 21, 3.0, -100}}},
        {"corners of 120 x 90",
         120,
         90,
         {{21, 21, 3.0, 100},
          {120 - 22, 21, 3.0, -100},
          {21, 90 - 22, 3.0, -100},
          {120 - 22, 90 - 22, 3.0, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto grey = exact_copy(reglibtest::blob_tile(c.w, c.h, 128, c.blobs));
        const Features f = detect(grey, c.w, c.h);
        EXPECT_EQ(f.count, static_cast<int>(c.blobs.size()));
    }
}

TEST(FeatureDetector, OffsetsMoveTheFirstResponseRowAndColumn) {
    // Responses start at offset + 20; a blob whose neighbourhood lies before that is lost.
    struct Case {
        const char* name;
        int colOffset, rowOffset;
        int expected;
    };
    const Case cases[] = {
        {"none", 0, 0, 3},
        {"columns", 20, 0, 2},
        {"rows", 0, 20, 2},
        {"both", 20, 20, 1},
        {"negative as none", -50, -9, 3},
    };
    const std::vector<Blob> blobs = {{30, 80, 3.0, 90}, {80, 30, 3.0, 90}, {80, 80, 3.0, -90}};
    const auto grey = reglibtest::blob_tile(120, 120, 128, blobs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Features f;
        f.count = lvdetect(1, 120, 120, 1309, c.colOffset, c.rowOffset, grey.data(), nullptr,
                           f.x.data(), f.y.data(), f.code.data(), f.desc.data());
        EXPECT_EQ(f.count, c.expected);
    }
}

TEST(FeatureDetector, ExtremeTilesRunClean) {
    // Large box sums and products: UBSan would flag a signed overflow.
    struct Case {
        const char* name;
        int w, h, cell;
        uint8_t a, b;
    };
    const Case cases[] = {
        {"pixel checkerboard", 256, 256, 1, 0, 255},
        {"4-pixel checkerboard", 256, 256, 4, 0, 255},
        {"7-pixel checkerboard", 256, 256, 7, 255, 0},
        {"3000 x 3000 white", 3000, 3000, 3000, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> grey(size_t(c.w) * c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                grey[size_t(y) * c.w + x] = ((x / c.cell + y / c.cell) & 1) ? c.b : c.a;
        const Features f = detect(grey, c.w, c.h);
        EXPECT_GE(f.count, 0);
        EXPECT_LE(f.count, kMaxFeaturesPerTile);
        if (c.a == c.b) {
            EXPECT_EQ(f.count, 0);
        }
        for (int k = 0; k < f.count; ++k) {
            EXPECT_TRUE(f.x[k] >= 20 && f.x[k] <= c.w - 21 && f.y[k] >= 20 && f.y[k] <= c.h - 21);
        }
    }
}

TEST(FeatureDetector, ResponsesEqualDirectBoxSums) {
    // Oracle: every box summed pixel by pixel in 64-bit integers. The white 3000 x 3000 tile
    // drives the integral image past 2^31 (it is summed modulo 2^32); dark crosses in its last
    // corner bring Dxx x Dyy at size 21 above 2^30.
    const int w = 3000, h = 3000, pw = 200, ph = 60;
    std::vector<uint8_t> grey(size_t(w) * h, 255);
    const auto tex = reglibtest::textured_tile(pw, ph, 9);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            const int cx = (x % 50) - 12, cy = y - 30;  // a cross every 50 pixels
            const bool cross = (std::abs(cx) <= 3 && std::abs(cy) <= 6) ||
                               (std::abs(cx) <= 6 && std::abs(cy) <= 3);
            const bool white = x % 50 >= 2 && x % 50 <= 22;
            const uint8_t v = cross ? 0 : (white ? 255 : tex[size_t(y) * pw + x]);
            grey[size_t(h - ph - 10 + y) * w + (w - pw - 10 + x)] = v;
        }
    std::vector<int32_t> ii(grey.size());
    reglib::build_integral_image(grey.data(), w, h, ii.data());

    auto box = [&](int x0, int y0, int x1, int y1) {
        int64_t s = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                s += grey[size_t(y) * w + x];
        return s;
    };
    auto direct = [&](int l, int x, int y) {
        const int half = (3 * l - 1) / 2, mid = (l - 1) / 2;
        const int64_t dxx = box(x - half, y - l + 1, x + half, y + l - 1) -
                            3 * box(x - mid, y - l + 1, x + mid, y + l - 1);
        const int64_t dyy = box(x - l + 1, y - half, x + l - 1, y + half) -
                            3 * box(x - l + 1, y - mid, x + l - 1, y + mid);
        const int64_t dxy = box(x - l, y - l, x - 1, y - 1) + box(x + 1, y + 1, x + l, y + l) -
                            box(x + 1, y - l, x + l, y - 1) - box(x - l, y + 1, x - 1, y + l);
        return std::pair<int64_t, double>(
            dxx * dyy, static_cast<double>(dxx * dyy) - 0.81 * static_cast<double>(dxy * dxy));
    };

    std::vector<float> r9(w), r15(w), r21(w);
    const double scale[3] = {1.0, reglib::kResponseScale15, reglib::kResponseScale21};
    int64_t largest = 0;
    for (int y = h - ph - 20; y < h - 20; y += 2) {
        reglib::hessian_response_row(ii.data(), w, y, w - pw - 20, w - 20, r9.data(), r15.data(),
                                     r21.data());
        for (int x = w - pw - 20; x < w - 20; ++x) {
            const float* got[3] = {r9.data(), r15.data(), r21.data()};
            for (int s = 0; s < 3; ++s) {
                const auto [prod, resp] = direct(3 + 2 * s, x, y);
                largest = std::max(largest, prod < 0 ? -prod : prod);
                ASSERT_EQ(got[s][x], static_cast<float>(resp * scale[s]))
                    << "size " << 9 + 6 * s << " at " << x << "," << y;
            }
        }
    }
    EXPECT_GT(largest, int64_t(1) << 30);
    EXPECT_LT(ii.back(), 0);  // the int32 storage has wrapped
}

TEST(FeatureDetector, ConcurrentCallsGiveIdenticalResults) {
    const int w = 400, h = 300;
    const auto grey = reglibtest::textured_tile(w, h, 11);
    const Features ref = detect(grey, w, h);
    ASSERT_GT(ref.count, 0);
    std::vector<Features> out(4);
    std::vector<std::thread> threads;
    for (auto& o : out)
        threads.emplace_back([&] { o = detect(grey, w, h); });
    for (auto& t : threads)
        t.join();
    for (const Features& o : out) {
        EXPECT_EQ(o.count, ref.count);
        EXPECT_EQ(o.x, ref.x);
        EXPECT_EQ(o.y, ref.y);
        EXPECT_EQ(o.code, ref.code);
        EXPECT_EQ(o.desc, ref.desc);
    }
}

bool overcommit_always() {
    std::ifstream f("/proc/sys/vm/overcommit_memory");
    int mode = 0;
    return (f >> mode) && mode == 1;
}

TEST(FeatureDetector, OutOfMemoryReturnsMinus4AndWritesNothing) {
    // 2^20 x 2^20 pixels: the integral image alone asks for 4 TiB.
    if (overcommit_always()) GTEST_SKIP() << "memory overcommit would grant the block";
    const std::vector<uint8_t> grey(64, 1);  // never read: allocation comes first
    Features f(4);
    EXPECT_EQ(lvdetect(1, 1 << 20, 1 << 20, 3, 0, 0, grey.data(), nullptr, f.x.data(), f.y.data(),
                       f.code.data(), f.desc.data()),
              -4);
    EXPECT_EQ(f.x, std::vector<int>(4, -7));
    EXPECT_EQ(f.desc, std::vector<float>(4 * kDescriptorLength, -7.0f));
}

}  // namespace
