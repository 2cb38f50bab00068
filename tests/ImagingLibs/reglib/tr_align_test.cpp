#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "imaging/core/test_hooks.h"
#include "tests/support/bracket.h"

namespace {

struct Offset {
    int dx, dy;
};

// Five exposures of the interior, photo i's content moved by offsets[i].
lvtest::Bracket shifted_bracket(int w, int h, const std::vector<Offset>& offsets, int bits = 8) {
    lvtest::BracketOptions o;
    o.evs = {-2, -1, 0, 1, 2};
    o.evs.resize(offsets.size());
    o.bits = bits;
    for (const Offset& s : offsets)
        o.transforms.push_back(lvtest::Homography::shift(s.dx, s.dy));
    return lvtest::make_bracket(w, h, o);
}

struct Aligned {
    int result = 0;
    int size[2] = {0, 0};
    std::vector<uint8_t> photos;
};

Aligned run(const std::vector<uint8_t>& photos, int count, int w, int h, int spp, int word0,
            float maxShift = 0.08f) {
    Aligned a;
    a.photos = photos;
    a.size[0] = word0;
    a.result = tr_align(count, w, h, spp, 8, a.size, maxShift, a.photos.data());
    return a;
}

// Whether aligned photo i equals the original photo moved by (ox, oy): pixel (c, r) of the
// aligned photo is pixel (c + ox, r + oy) of the original, white outside it.
bool moved_by(const std::vector<uint8_t>& original, const Aligned& a, int i, int w, int h, int spp,
              int ox, int oy) {
    const int ow = a.size[0], oh = a.size[1];
    const uint8_t* src = original.data() + size_t(i) * size_t(w) * h * spp;
    const uint8_t* out = a.photos.data() + size_t(i) * size_t(ow) * oh * spp;
    for (int r = 0; r < oh; ++r)
        for (int c = 0; c < ow; ++c)
            for (int s = 0; s < spp; ++s) {
                const int x = c + ox, y = r + oy;
                const uint8_t want = x >= 0 && x < w && y >= 0 && y < h
                                         ? src[(size_t(y) * w + size_t(x)) * spp + size_t(s)]
                                         : 255;
                if (out[(size_t(r) * ow + size_t(c)) * spp + size_t(s)] != want) return false;
            }
    return true;
}

}  // namespace

// Known offsets up to 2 % of the width (neighbours in the brightness chain up to 13 pixels
// apart, within the 15 that four levels reach) come back: each photo is its original moved by its
// offset less the smallest one, within one pixel, and the crop keeps the common area.
TEST(ShiftAlignment, KnownOffsetsComeBackAligned) {
    const int w = 480, h = 320;
    const std::vector<Offset> offsets = {{0, 0}, {3, -2}, {-5, 4}, {8, 1}, {-2, -6}};
    const lvtest::Bracket b = shifted_bracket(w, h, offsets);
    const std::vector<uint8_t> photos = lvtest::stacked_photos8(b);
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (const Offset& s : offsets) {
        minX = std::min(minX, s.dx);
        maxX = std::max(maxX, s.dx);
        minY = std::min(minY, s.dy);
        maxY = std::max(maxY, s.dy);
    }
    for (int word0 : {0, 1}) {
        SCOPED_TRACE(word0 ? "full frame" : "cropped");
        const Aligned a = run(photos, 5, w, h, 3, word0);
        ASSERT_GE(a.result, 0);
        if (word0 == 1) {
            EXPECT_EQ(a.size[0], w);
            EXPECT_EQ(a.size[1], h);
        } else {
            EXPECT_NEAR(a.size[0], w - (maxX - minX), 2);
            EXPECT_NEAR(a.size[1], h - (maxY - minY), 2);
            EXPECT_EQ(a.result, (w - a.size[0]) + (h - a.size[1]));
        }
        // The photo whose offset is the smallest in x and y may itself be off by one; find
        // each photo's move and compare it with the others'.
        std::vector<Offset> found;
        for (int i = 0; i < 5; ++i) {
            bool hit = false;
            for (int dy = -3; dy <= 3 && !hit; ++dy)
                for (int dx = -3; dx <= 3 && !hit; ++dx) {
                    const int ox = offsets[size_t(i)].dx - minX + dx;
                    const int oy = offsets[size_t(i)].dy - minY + dy;
                    if (moved_by(photos, a, i, w, h, 3, ox, oy)) {
                        found.push_back({dx, dy});
                        hit = true;
                    }
                }
            ASSERT_TRUE(hit) << "photo " << i;
        }
        // Relative to photo 0, every photo lands within one pixel of its true place.
        for (const Offset& f : found) {
            EXPECT_LE(std::abs(f.dx - found[0].dx), 1);
            EXPECT_LE(std::abs(f.dy - found[0].dy), 1);
        }
    }
}

TEST(ShiftAlignment, NothingToSearchKeepsThePhotos) {
    struct Case {
        const char* name;
        int w, h, count;
        bool identical;
    };
    const Case cases[] = {
        {"one photo", 200, 150, 1, false},
        {"narrower than 50 pixels", 48, 150, 3, false},
        {"identical photos", 200, 150, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Offset> offsets(size_t(c.count), Offset{0, 0});
        if (!c.identical)
            for (int i = 1; i < c.count; ++i)
                offsets[size_t(i)] = Offset{2 * i, -i};
        const lvtest::Bracket b = shifted_bracket(c.w, c.h, offsets);
        std::vector<uint8_t> photos = lvtest::stacked_photos8(b);
        if (c.identical)
            for (int i = 1; i < c.count; ++i)
                std::memcpy(photos.data() + size_t(i) * c.w * c.h * 3, photos.data(),
                            size_t(c.w) * c.h * 3);
        const Aligned a = run(photos, c.count, c.w, c.h, 3, 0);
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(a.size[0], c.w);
        EXPECT_EQ(a.size[1], c.h);
        EXPECT_EQ(a.photos, photos);
    }
}

// One-sample photos are read and written inside their pixels, and all four samples of a
// four-sample photo are moved (white where no source lies); a 6000 x 3 set stops its
// pyramid before a level loses its rows.
TEST(ShiftAlignment, OneAndFourSamplesAndNarrowFramesRunClean) {
    const int w = 240, h = 160;
    const lvtest::Bracket b = shifted_bracket(w, h, {{0, 0}, {4, 2}, {-3, 1}});
    const std::vector<uint8_t> rgb = lvtest::stacked_photos8(b);
    for (int spp : {1, 4}) {
        SCOPED_TRACE(spp);
        std::vector<uint8_t> photos;
        for (size_t i = 0; i < rgb.size(); i += 3) {
            if (spp == 1) {
                photos.push_back(rgb[i + 1]);
            } else {
                photos.insert(photos.end(), {rgb[i], rgb[i + 1], rgb[i + 2]});
                photos.push_back(uint8_t(i / 3 % 251));  // alpha
            }
        }
        for (int word0 : {0, 1}) {
            const Aligned a = run(photos, 3, w, h, spp, word0);
            ASSERT_GE(a.result, 0);
            ASSERT_EQ(a.photos.size(), photos.size());
            bool found = false;
            for (int oy = 0; oy <= 8 && !found; ++oy)
                for (int ox = 0; ox <= 10 && !found; ++ox)
                    found = moved_by(photos, a, 1, w, h, spp, ox, oy);
            EXPECT_TRUE(found) << "word0 " << word0;
        }
    }
    std::vector<uint8_t> narrow(3 * 6000 * 3 * 3);
    for (size_t i = 0; i < narrow.size(); ++i)
        narrow[i] = uint8_t((i / 3 % 6000) * 7 % 256);
    const Aligned a = run(narrow, 3, 6000, 3, 3, 0);
    EXPECT_GE(a.result, 0);
    EXPECT_GE(a.size[0], 1);
    EXPECT_GE(a.size[1], 1);
}

TEST(ShiftAlignment, FailuresLeaveThePhotosUntouched) {
    const int w = 200, h = 150;
    const lvtest::Bracket b = shifted_bracket(w, h, {{0, 0}, {3, 1}, {-2, 2}});
    const std::vector<uint8_t> photos = lvtest::stacked_photos8(b);
    int failures = 0;
    for (int k = 1; k < 30; ++k) {
        Aligned a;
        a.photos = photos;
        int rc;
        {
            ScopedWorkAllocFailure fail(k);
            rc = tr_align(3, w, h, 3, 8, a.size, 0.08f, a.photos.data());
        }
        if (rc >= 0) break;
        ASSERT_EQ(rc, kErrNoMemory) << "allocation " << k;
        EXPECT_EQ(a.photos, photos);
        ++failures;
    }
    EXPECT_GE(failures, 8);
    std::vector<uint8_t> copy = photos;
    int size[2] = {0, 0};
    EXPECT_EQ(tr_align(3, w, h, 3, 12, size, 0.08f, copy.data()), -2);
    EXPECT_EQ(copy, photos);
}

TEST(ShiftAlignment, PercentileCorrectionAndPyramid) {
    // All grey values at 250: the median bin stays above 235 however far the count
    // shrinks, so the correction gives up after 40 tries.
    std::vector<int> hist(2 * 256, 0);
    hist[250] = 1000;
    hist[256 + 100] = 500;
    hist[256 + 10] = 500;
    int c = 500;
    for (int i = 0; i < 40; ++i)
        c = int(0.95 * double(c));
    EXPECT_EQ(verifPercentile2(hist.data(), 0, 0, 500), c);
    EXPECT_EQ(verifPercentile2(hist.data(), 0, 39, 500), int(0.95 * 500));
    EXPECT_EQ(verifPercentile2(hist.data(), 1, 0, 600), 600);  // bin 100: in range
    // Bin 10 at count 499 is below 15: the count grows by 5 % until it passes 500.
    EXPECT_EQ(verifPercentile2(hist.data(), 1, 0, 499), int(1.05 * 499));

    // A 5 x 4 photo with grey values x * 50: threshold at the median, bit 0x80 first, and
    // one halved level of 2 x 2.
    const int w = 5, h = 4;
    std::vector<uint8_t> photo;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            photo.insert(photo.end(), {uint8_t(x * 50), uint8_t(x * 50), uint8_t(x * 50)});
    int histogram[256];
    std::vector<uint8_t> grey(size_t(w) * h), work(size_t(w) * h), bits(4 + 2, 0xEE);
    const int t = remplPyram(w, h, 3, 8, 0, histogram, grey.data(), work.data(), photo.data(),
                             bits.data(), 2, 10);
    // Grey v for samples v, v, v: 4 pixels each of 0, 50, 100, 150, 200; the running sum
    // first exceeds 10 at 100.
    EXPECT_EQ(histogram[50], 4);
    EXPECT_EQ(t, 100);
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(bits[size_t(y)], 0x18) << y;  // columns 3 and 4 above the threshold
    // Level 1: left column (64 50 + 32 (0 + 100 + 2 x 50) + 16 (2 x 100)) >> 8 = 50 and
    // (83 50 + 43 150 + 21 100) >> 8 = 49; right column 133 and 128 (last column and pixel).
    EXPECT_EQ(bits[4], 0x40);
    EXPECT_EQ(bits[5], 0x40);
}
