/*
 * Tests lv_fusion5, the multi-photo fusion driver. Each call goes through FusionRun, which holds
 * the arguments, sizes out as a working area of 2 x 3 x pyram_len2 bytes plus the spare bytes, and
 * cuts the finished rows back out. The tests check that identical photos come back, that bad
 * arguments are refused before out is written, and the progress fractions. They also check cache
 * reuse, tiny images against fusion1's weights, non-finite settings, allocation failures with and
 * without the spare area measured by mem4fusion, and thread counts with thread start failures. The
 * rest covers 16-bit photos and channel order, shadows and window on the synthetic interior, and
 * odd sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/core/test_hooks.h"
#include "imaging/fusion/fusion.h"
#include "imaging/fusion/fusion_internal.h"
#include "tests/support/bracket.h"
#include "tests/support/records.h"

namespace {

// One fusion call over caller buffers sized as the callers size them.
struct FusionRun {
    // Defaults: 8 bits in and out, two threads, RGB order, no wrap.
    int w, h, count, bpsIn = 8, bpsOut = 8, threads = 2, bgr = 0, wrap = 0;
    int rowOut = 0;  // 0: w x 3
    MethodSettings s{};
    std::vector<uint8_t> photos;     // 8-bit or the bytes of 16-bit photos
    std::vector<uint16_t> photos16;  // 16-bit photos (bpsIn 16)
    std::vector<int32_t> list;
    const uint8_t* mask = nullptr;
    uint8_t* cache = nullptr;
    uint64_t spare = 0;
    ProgressCallback progress = nullptr;
    std::vector<uint16_t> outWords;  // out as 16-bit words (2-byte aligned)

    // One list entry per photo, each -1; slot 8 starts at 2.
    FusionRun(int w_, int h_, int count_) : w(w_), h(h_), count(count_), list(size_t(count_), -1) {
        s[8] = 2;
    }

    DimParams dim() const { return lvtest::dims(w, h, 3, bpsIn, bpsOut, rowOut, bgr); }

    int operator()() {
        // P is pyram_len2(w, h), the unit of the working area.
        const uint64_t P = uint64_t(pyram_len2(w, h));
        // 2 x 3 x P bytes plus the spare bytes, as 16-bit words rounded up; 0x5A5A shows what was
        // not written.
        outWords.assign(size_t((2 * 3 * P + spare) / 2 + 1), 0x5A5A);
        OptimParams o;
        init_optim_param(&o);
        o.nbProc = threads;
        // 16-bit photos are passed as the bytes of their words.
        uint8_t* p = bpsIn == 16 ? reinterpret_cast<uint8_t*>(photos16.data()) : photos.data();
        // Weight and pyramid bits are 16, as in the mem4fusion calls below.
        return lv_fusion5(progress, &s, nullptr, count, 16, 16, o, dim(), wrap, nullptr, cache, p,
                          list.data(), mask, spare, outWords.data());
    }

    // The finished image, rows packed.
    std::vector<uint8_t> image8() const {
        // image8 steps rows by rowOut bytes, image16 by rowOut words.
        const auto* b = reinterpret_cast<const uint8_t*>(outWords.data());
        std::vector<uint8_t> img;
        for (int y = 0; y < h; ++y)
            img.insert(img.end(), b + size_t(y) * dim().rowOut,
                       b + size_t(y) * dim().rowOut + w * 3);
        return img;
    }
    std::vector<uint16_t> image16() const {
        std::vector<uint16_t> img;
        for (int y = 0; y < h; ++y)
            img.insert(img.end(), outWords.begin() + int64_t(y) * dim().rowOut,
                       outWords.begin() + int64_t(y) * dim().rowOut + w * 3);
        return img;
    }
};

// The photos of the synthetic bracket at the given EVs, 8 bits, stacked one after another.
std::vector<uint8_t> bracket8(int w, int h, std::vector<double> evs) {
    lvtest::BracketOptions o;
    o.evs = std::move(evs);
    return lvtest::stacked_photos8(lvtest::make_bracket(w, h, o));
}

// Filled by record_progress; global because the callback is a plain function.
std::vector<float> g_fractions;
void record_progress(int32_t*, float f) {
    g_fractions.push_back(f);
}

}  // namespace

TEST(FusionDriver, IdenticalPhotosFuseToThePhoto) {
    const int w = 64, h = 48;
    const auto one = bracket8(w, h, {0});
    FusionRun r8(w, h, 3);
    // Slot 8 cleared for this test.
    r8.s[8] = 0;
    for (int i = 0; i < 3; ++i)
        r8.photos.insert(r8.photos.end(), one.begin(), one.end());
    // This driver returns 1 on success.
    ASSERT_EQ(r8(), 1);
    const auto img8 = r8.image8();
    FusionRun r16 = r8;
    r16.bpsOut = 16;
    ASSERT_EQ(r16(), 1);
    const auto img16 = r16.image16();
    for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_NEAR(img8[i], one[i], 2) << i;
        // The 16-bit result divided by 256 must be within 2 of the 8-bit one.
        EXPECT_NEAR(img16[i] / 256.0, img8[i], 2) << i;
    }
}

TEST(FusionDriver, RefusesBadArgumentsBeforeTouchingOut) {
    struct Case {
        const char* name;
        int w, h, spp, bpsIn, bpsOut, count, weightBits, pyramidBits, rowOut;
    };
    const Case cases[] = {
        {"32 input bits", 8, 8, 3, 32, 16, 2, 16, 16, 24},
        {"12 input bits", 8, 8, 3, 12, 16, 2, 16, 16, 24},
        {"output bits 32", 8, 8, 3, 8, 32, 2, 16, 16, 24},
        {"width 0", 0, 8, 3, 8, 8, 2, 16, 16, 24},
        {"height -1", 8, -1, 3, 8, 8, 2, 16, 16, 24},
        {"4 samples", 8, 8, 4, 8, 8, 2, 16, 16, 32},
        {"no photos", 8, 8, 3, 8, 8, 0, 16, 16, 24},
        {"weight bits 8", 8, 8, 3, 8, 8, 2, 8, 16, 24},
        {"pyramid bits 32", 8, 8, 3, 8, 8, 2, 16, 32, 24},
        {"short output rows", 8, 8, 3, 8, 8, 2, 16, 16, 23},
    };
    std::vector<uint8_t> photos(8 * 8 * 3 * 2 * 4, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> out(4096, 0x5A5A);
        MethodSettings s{};
        const DimParams d = make_dim_params(c.w, c.h, c.spp, c.bpsIn, c.bpsOut, 0, c.rowOut);
        OptimParams o;
        init_optim_param(&o);
        // The first allocation fails, so a call that allocated before refusing would return -4,
        // not -2.
        ScopedWorkAllocFailure noAlloc(1);  // an allocation would show as -4
        EXPECT_EQ(lv_fusion5(nullptr, &s, nullptr, c.count, c.weightBits, c.pyramidBits, o, d, 0,
                             nullptr, nullptr, photos.data(), nullptr, nullptr, 0, out.data()),
                  -2);
        // A refused call leaves every output word at its fill.
        EXPECT_EQ(out, std::vector<uint16_t>(4096, 0x5A5A));
    }
}

TEST(FusionDriver, ReportsProgressFractions) {
    FusionRun r(32, 24, 5);
    r.photos = bracket8(32, 24, {-4, -2, 0, 2, 4});
    r.progress = record_progress;
    g_fractions.clear();
    ASSERT_EQ(r(), 1);
    // Five photos give six fractions, 0.3 to 0.8 in steps of 0.1.
    const std::vector<float> expected = {0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    ASSERT_EQ(g_fractions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(g_fractions[i], expected[i], 1e-6);
}

TEST(FusionDriver, ReuseNeedsACacheAndEightBitOutput) {
    const int w = 40, h = 30;
    // The cache holds one 8-bit image of w x 3 bytes per row.
    std::vector<uint8_t> cache(size_t(w) * h * 3, 0);
    FusionRun first(w, h, 3);
    first.photos = bracket8(w, h, {-2, 0, 2});
    first.s[3] = 4;  // saturation: the reuse run goes through the colour settings again
    first.cache = cache.data();
    first.rowOut = w * 3 + 5;  // the cache is stored and restored row by row
    ASSERT_EQ(first(), 1);
    const auto firstImage = first.image8();

    // The copy shares the first run's cache pointer.
    FusionRun other = first;  // different photos, slot 19 = 1: the cached image comes back
    other.photos = bracket8(w, h, {-3, -1, 1});
    other.s[19] = 1.0f;
    ASSERT_EQ(other(), 1);
    EXPECT_EQ(other.image8(), firstImage);

    // With slot 19 cleared and with it set, a run without a cache must give the same bytes, and
    // they differ from the cached image.
    FusionRun fresh = other;  // the same without a cache fuses its own photos
    fresh.cache = nullptr;
    fresh.s[19] = 0;
    ASSERT_EQ(fresh(), 1);
    FusionRun noCache = other;
    noCache.cache = nullptr;
    ASSERT_EQ(noCache(), 1);
    EXPECT_EQ(noCache.image8(), fresh.image8());
    EXPECT_NE(noCache.image8(), firstImage);

    // With 16-bit output the cache and slot 19 make no difference.
    FusionRun sixteen = other;  // 16-bit output: nothing was cached, so the photos are fused
    sixteen.bpsOut = 16;
    FusionRun sixteenFresh = fresh;
    sixteenFresh.bpsOut = 16;
    ASSERT_EQ(sixteen(), 1);
    ASSERT_EQ(sixteenFresh(), 1);
    EXPECT_EQ(sixteen.image16(), sixteenFresh.image16());
}

TEST(FusionDriver, TinyImagesFuseToTheWeightedMean) {
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{1, 1}, Case{3, 3}, Case{3, 1000}, Case{1000, 2}, Case{4, 6}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        FusionRun r(c.w, c.h, 2);
        r.s[8] = 10;  // 4 x 6: one reduce step, whose gain is the finest level's
        r.photos.resize(size_t(c.w) * c.h * 3 * 2);
        for (size_t i = 0; i < r.photos.size(); ++i)
            r.photos[i] = uint8_t(40 + (i * 37) % 180);
        ASSERT_EQ(r(), 1);
        // Only images with no reduce step are checked against fusion1.
        if (lv_fusion_internal::fusion_levels(c.w, c.h) > 0) continue;
        // No reduce step: each sample is the weighted sum of the photos' 15-bit samples.
        std::vector<uint16_t> wt(size_t(c.w) * c.h * 2);
        int32_t dark;
        // fusion1 fills wt with one 16-bit weight per photo and pixel, read as a fraction of
        // 65536.
        ASSERT_GT(lv_fusion_internal::fusion1(1, &r.s, 2, c.w, c.h, 3, 8, 16, 0, r.photos.data(),
                                              nullptr, nullptr, &dark, wt.data()),
                  0);
        const auto img = r.image8();
        const size_t n = size_t(c.w) * c.h;
        for (size_t k = 0; k < n; ++k)
            for (size_t s = 0; s < 3; ++s) {
                int sum = 0;
                for (size_t l = 0; l < 2; ++l)
                    sum += int(float(r.photos[(l * n + k) * 3 + s] << 7) *
                               (float(wt[l * n + k]) / 65536.0f));
                EXPECT_EQ(img[k * 3 + s], std::min(sum, 32767) >> 7) << k;
            }
    }
}

TEST(FusionDriver, AnySettingsValueGivesAFinishedImage) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each slot gets each extreme value in turn, and the call must still succeed.
    const int slots[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 19, 21, 31, 41};
    const auto photos = bracket8(24, 16, {-2, 0, 2});
    for (int slot : slots)
        for (float v : {nan, inf, -inf, 1e30f, -1e30f, 3e38f}) {
            SCOPED_TRACE(testing::Message() << "slot " << slot << " = " << v);
            FusionRun r(24, 16, 3);
            r.photos = photos;
            r.s[slot] = v;
            EXPECT_EQ(r(), 1);
        }
}

TEST(FusionDriver, AllocationFailuresReturnMinus4AndSpareBytesSaveTwo) {
    const int w = 48, h = 32;
    const auto photos = bracket8(w, h, {-2, 0, 2});
    // Refuses allocation k for k = 1, 2, ... and returns the count of allocations the first
    // successful run made, k - 1; every failing run must return -4.
    auto sweep = [&](uint64_t spare, std::vector<uint8_t>* image, float saturation = 3) {
        for (int k = 1; k < 200; ++k) {
            FusionRun r(w, h, 3);
            r.photos = photos;
            r.s[3] = saturation;  // the colour adjustment allocates too: its failure is -4
            r.spare = spare;
            ScopedWorkAllocFailure fail(k);
            const int res = r();
            if (res == 1) {
                *image = r.image8();
                return k - 1;  // allocations made
            }
            EXPECT_EQ(res, -4) << "allocation " << k;
        }
        ADD_FAILURE() << "never succeeded";
        return -1;
    };
    const DimParams d = make_dim_params(w, h, 3, 8, 8, 0, 0);
    uint64_t spare = 0;
    // Mode 1 writes the byte count of the spare area for three photos with 16-bit weights and
    // pyramids.
    ASSERT_EQ(mem4fusion(1, 3, 16, 16, &spare, d), 1);
    std::vector<uint8_t> plain, spared;
    const int n0 = sweep(0, &plain);
    const int n1 = sweep(spare, &spared);
    // The spare area saves two allocations and gives the same image.
    EXPECT_EQ(n1, n0 - 2);
    EXPECT_EQ(spared, plain);
    std::vector<uint8_t> noColour;
    // Without saturation fewer allocations are made, so the earlier sweeps also failed the colour
    // adjustment's allocations.
    EXPECT_LT(sweep(0, &noColour, 0), n0);  // so the sweep above failed the adjustment too
    uint64_t untouched = 77;
    // Mode 3 is refused with -1, and the count is left as it was.
    EXPECT_EQ(mem4fusion(3, 3, 16, 16, &untouched, d), -1);
    EXPECT_EQ(untouched, 77u);
}

TEST(FusionDriver, ThreadsAndThreadFailuresGiveTheSameBytes) {
    const int w = 400, h = 300;
    lvtest::BracketOptions o;
    o.evs = {-3, 0, 3};
    o.object = lvtest::MovingObject{};
    o.object->centres = {{0.3, 0.6}, {0.5, 0.6}, {0.7, 0.6}};
    const auto photos = lvtest::stacked_photos8(lvtest::make_bracket(w, h, o));
    // One bit per pixel, the first pixel in the top bit of each byte; rows 150 to 219 and columns
    // 100 to 299 are marked.
    std::vector<uint8_t> mask(size_t(w) * h / 8 + 1, 0);
    for (int y = 150; y < 220; ++y)
        for (int x = 100; x < 300; ++x) {
            const size_t k = size_t(y) * w + size_t(x);
            mask[k >> 3] |= uint8_t(0x80u >> (k & 7));
        }
    auto fuse = [&](int threads, int failAt, int wrap) {
        FusionRun r(w, h, 3);
        r.photos = photos;
        r.threads = threads;
        r.wrap = wrap;
        r.bpsOut = 16;
        r.list[0] = 1;
        r.mask = mask.data();
        r.s[3] = 2;
        if (failAt > 0) {
            // The failAt-th thread start fails; the call must still succeed with the single-thread
            // bytes.
            ScopedThreadStartFailure fail(failAt);
            EXPECT_EQ(r(), 1);
        } else {
            EXPECT_EQ(r(), 1);
        }
        return r.image16();
    };
    for (int wrap : {0, 1}) {
        SCOPED_TRACE(wrap);
        const auto one = fuse(1, 0, wrap);
        EXPECT_EQ(fuse(2, 0, wrap), one);
        EXPECT_EQ(fuse(8, 0, wrap), one);
        for (int k : {1, 4, 40})
            EXPECT_EQ(fuse(8, k, wrap), one) << "thread start " << k << " fails";
    }
}

TEST(FusionDriver, SixteenBitPhotosAndChannelOrder) {
    const int w = 32, h = 24;
    lvtest::BracketOptions o;
    o.evs = {-2, 0, 2};
    o.bits = 16;
    FusionRun rgb(w, h, 3);
    rgb.bpsIn = 16;
    rgb.bpsOut = 16;
    rgb.photos16 = lvtest::stacked_photos16(lvtest::make_bracket(w, h, o));
    ASSERT_EQ(rgb(), 1);
    FusionRun bgr = rgb;
    bgr.bgr = 1;
    ASSERT_EQ(bgr(), 1);
    const auto a = rgb.image16(), b = bgr.image16();
    for (size_t p = 0; p < a.size(); p += 3) {
        // With the bgr flag the first and last samples of each pixel are swapped and the middle
        // one stays.
        EXPECT_EQ(a[p], b[p + 2]);
        EXPECT_EQ(a[p + 1], b[p + 1]);
        EXPECT_EQ(a[p + 2], b[p]);
    }
}

TEST(FusionDriver, BrightensShadowsAndKeepsTheWindow) {
    // The synthetic interior at EV -4..+4: the fused window glass clips less than the EV 0
    // photo's, and the darkest box is brighter.
    const int w = 240, h = 160;
    const auto photos = bracket8(w, h, {-4, -2, 0, 2, 4});
    FusionRun r(w, h, 5);
    r.photos = photos;
    ASSERT_EQ(r(), 1);
    const auto img = r.image8();
    const uint8_t* ev0 = photos.data() + size_t(2) * w * h * 3;
    const auto& layout = lvtest::scene_layout();
    auto clipped = [&](const uint8_t* p) {
        const auto rect = lvtest::pixel_rect(layout.windowGlass, w, h);
        int n = 0, c = 0;
        for (int y = rect.y0; y < rect.y1; ++y)
            for (int x = rect.x0; x < rect.x1; ++x, ++n) {
                const uint8_t* q = p + (size_t(y) * w + size_t(x)) * 3;
                // A pixel counts as clipped when all three samples are 250 or more.
                c += (q[0] >= 250 && q[1] >= 250 && q[2] >= 250) ? 1 : 0;
            }
        return double(c) / n;
    };
    auto mean = [&](const uint8_t* p) {
        const auto rect = lvtest::pixel_rect(layout.darkest, w, h);
        double s = 0;
        int n = 0;
        for (int y = rect.y0; y < rect.y1; ++y)
            for (int x = rect.x0; x < rect.x1; ++x, ++n) {
                const uint8_t* q = p + (size_t(y) * w + size_t(x)) * 3;
                // Brightness with weights 54, 183 and 19 over 256.
                s += (54 * q[0] + 183 * q[1] + 19 * q[2]) / 256.0;
            }
        return s / n;
    };
    EXPECT_LT(clipped(img.data()), clipped(ev0));
    EXPECT_GT(mean(img.data()), mean(ev0));
}

// The spare area starts where the working area (6 P bytes) ends, 2 bytes off a float for an
// odd P: the accumulator, the weights and the local pass's pyramids start on boundaries, and
// the bytes are those of a run that allocates them.
TEST(FusionDriver, OddSizesGiveTheSameBytesWithTheSpareArea) {
    const struct Size { int w, h; } sizes[] = {{3, 3}, {5, 1}, {101, 67}};
    for (const Size& z : sizes) {
        const auto photos = bracket8(z.w, z.h, {-2, 0, 2});
        for (const bool interior : {false, true})
            for (int bits : {8, 16}) {
                SCOPED_TRACE(testing::Message()
                             << z.w << "x" << z.h << (interior ? " interior" : "") << ", " << bits
                             << " bits");
                FusionRun r(z.w, z.h, 3);
                r.bpsOut = bits;
                // Slot 9 selects the interior regime, which mem4fusion is told about with mode 2.
                r.s[9] = interior ? 1.0f : 0.0f;
                // Kept so the second run starts from the same settings.
                const MethodSettings settings = r.s;  // the interior regime rewrites slots
                ASSERT_EQ(mem4fusion(interior ? 2 : 1, 3, 16, 16, &r.spare, r.dim()), 1);
                r.photos = photos;
                ASSERT_EQ(r(), 1);
                const std::vector<uint16_t> spared = r.outWords;
                r.spare = 0;
                r.s = settings;
                r.photos = photos;
                ASSERT_EQ(r(), 1);
                // Only the image bytes are compared; the rest of out is working area.
                const size_t image = size_t(z.w) * z.h * 3 * size_t(bits / 8);
                EXPECT_EQ(std::memcmp(spared.data(), r.outWords.data(), image), 0);
            }
    }
}

TEST(FusionDriver, RefusesAnImageThatWouldReachIntoTheSpareArea) {
    // Rows far apart would write the finished image over the accumulator in the spare area.
    FusionRun r(16, 16, 2);
    r.photos = bracket8(16, 16, {-1, 1});
    DimParams d = r.dim();
    ASSERT_EQ(mem4fusion(1, 2, 16, 16, &r.spare, d), 1);
    // 384 bytes per row with 16-bit output puts the image past the working area, into the spare
    // area.
    r.rowOut = 16 * 3 * 8;
    r.bpsOut = 16;
    EXPECT_EQ(r(), -2);
    // With packed rows the same call succeeds.
    r.rowOut = 0;
    EXPECT_EQ(r(), 1);
}
