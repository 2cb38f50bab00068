/*
 * Tests the lv_fusion5 driver with s[9] set to 1, which is the path named interior here, along
 * with the guide helpers interior_guide_gamma, interior_level_p and interior_guide_table.
 * InteriorRun wraps one call: it sizes out at 3 * pyram_len2 words plus one, prefills it, and
 * gives every photo a -1 list entry. Without a cache, a run leaves the blend in the first photo
 * and a gamma-bent guide copy of the darkest photo in the second, and resets some sliders. Further
 * tests cover cache reuse, mem4fusion's spare area, progress fractions, allocation failure, stale
 * output contents and thread counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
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

using namespace lv_fusion_internal;

namespace {

// Stacks the lvtest bracket, one 8-bit photo per EV, into a single buffer.
std::vector<uint8_t> bracket8(int w, int h, std::vector<double> evs) {
    lvtest::BracketOptions o;
    o.evs = std::move(evs);
    return lvtest::stacked_photos8(lvtest::make_bracket(w, h, o));
}

// One lv_fusion5 call over buffers sized as the Fusion object sizes them.
struct InteriorRun {
    // Defaults are 8-bit output on 2 threads; tests override them before the call.
    int w, h, count, bpsOut = 8, threads = 2;
    uint16_t outFill = 0;  // what out holds before the call
    MethodSettings s{};
    std::vector<uint8_t> photos;
    // When null, lv_fusion5 gets no cache.
    std::vector<uint8_t>* cache = nullptr;
    ProgressCallback progress = nullptr;
    std::vector<uint16_t> outWords;

    InteriorRun(int w_, int h_, std::vector<uint8_t> photos_, int count_)
        : w(w_), h(h_), count(count_), photos(std::move(photos_)) {
        // Every run sets s[8] = 2 and s[9] = 1; a test sets s[9] to 0 for the other path.
        s[8] = 2;
        s[9] = 1;
    }
    DimParams dim() const { return lvtest::dims(w, h, 3, 8, bpsOut); }
    int operator()() {
        // Refilled on every call so each run starts from the same known contents.
        outWords.assign(size_t(3 * pyram_len2(w, h)) + 1, outFill);
        OptimParams o;
        init_optim_param(&o);
        o.nbProc = threads;
        // Each entry -1: no reference photo.
        std::vector<int32_t> list(size_t(count), -1);
        return lv_fusion5(progress, &s, nullptr, count, 16, 16, o, dim(), 0, nullptr,
                          cache ? cache->data() : nullptr, photos.data(), list.data(), nullptr, 0,
                          outWords.data());
    }
    std::vector<uint8_t> image8() const {
        const auto* b = reinterpret_cast<const uint8_t*>(outWords.data());
        // The first w*h*3 bytes of out are read as the 8-bit image.
        return std::vector<uint8_t>(b, b + size_t(w * h * 3));
    }
};

// The guide table worked out from its definition.
std::vector<uint8_t> expected_guide(const uint8_t* photo, int w, int h, float gamma) {
    std::vector<int64_t> hist(256, 0);
    for (size_t i = 0; i < size_t(w * h); ++i) {
        const uint8_t* p = photo + 3 * i;
        // Integer luma: weights 51, 179 and 25, which sum to 255, over 256.
        hist[size_t((51 * p[0] + 179 * p[1] + 25 * p[2]) >> 8)]++;
    }
    // For 48 x 32 = 1536 pixels, n99 = floor(1535.85) = 1535. So p becomes the first bin whose
    // running count reaches all 1536 pixels, i.e. the brightest bin in use.
    const uint64_t n99 = uint64_t(0.9999 * double(float(w) * float(h)));
    uint64_t sum = 0;
    int p = 0;
    for (; p < 256; ++p) {
        sum += uint64_t(hist[size_t(p)]);
        if (sum > n99) break;
    }
    const float scale = 255.0f / float(p);
    std::vector<uint8_t> out(size_t(w * h * 3));
    for (size_t i = 0; i < out.size(); ++i) {
        const double x = double(float(photo[i]) * scale) * (1.0 / 255);
        // Scales by 255 / p, raises to gamma, rounds half up and caps at 255.
        out[i] = uint8_t(std::min(255, int(float(255 * std::pow(x, double(gamma))) + 0.5f)));
    }
    return out;
}

TEST(FusionDriverInterior, RegimeLeavesTheBlendAndTheGuidePhotoInThePhotoBuffer) {
    const int w = 48, h = 32;
    const auto photos = bracket8(w, h, {-2, 0, 2});
    const size_t n = size_t(w * h * 3);
    // The Natural blend of the regime's sliders: (0, 0.8 x -10, 0).
    InteriorRun natural(w, h, photos, 3);
    // s[9] = 0 and s[1] = -8 give the blend that the interior runs must leave in the photo buffer.
    natural.s[9] = 0;
    natural.s[1] = -8;
    ASSERT_EQ(natural(), 1);
    const auto blend = natural.image8();
    struct Case {
        float s0, gamma;
    } cases[] = {{-20, 0.5f}, {5, 1.7f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s0);
        InteriorRun run(w, h, photos, 3);
        run.s[0] = c.s0;
        run.s[2] = -10;
        ASSERT_EQ(run(), 1);
        // Without a cache, the run overwrites its photo buffer: the first photo's bytes must equal
        // the natural blend.
        EXPECT_EQ(std::vector<uint8_t>(run.photos.begin(), run.photos.begin() + long(n)), blend);
        // The darkest photo (EV -2, photo 0) brightened and bent by gamma.
        const auto guide = expected_guide(photos.data(), w, h, c.gamma);
        EXPECT_EQ(
            std::vector<uint8_t>(run.photos.begin() + long(n), run.photos.begin() + long(2 * n)),
            guide);
        // After the run, sliders 0 to 2 read back 0, and s[10] and s[18] hold 5.625 and 1.
        EXPECT_EQ(run.s[1], 0.0f);
        EXPECT_EQ(run.s[0], 0.0f);
        EXPECT_EQ(run.s[2], 0.0f);
        EXPECT_EQ(run.s[10], 5.625f);
        EXPECT_EQ(run.s[18], 1.0f);
    }
    EXPECT_EQ(InterpolationInterval.load(), 1);
}

TEST(FusionDriverInterior, GuideGammaAndLevel) {
    EXPECT_FLOAT_EQ(interior_guide_gamma(-20), 0.5f);
    EXPECT_FLOAT_EQ(interior_guide_gamma(5), 1.7f);
    EXPECT_FLOAT_EQ(interior_guide_gamma(0), 1.2f);
    // NaN and -infinity give 0.5, while +infinity gives 1e6.
    EXPECT_FLOAT_EQ(interior_guide_gamma(std::nanf("")), 0.5f);
    EXPECT_FLOAT_EQ(interior_guide_gamma(INFINITY), 1e6f);
    EXPECT_FLOAT_EQ(interior_guide_gamma(-INFINITY), 0.5f);

    // n99 is 99990. With 99989 pixels in bin 100, the running count first exceeds 99990 at bin
    // 254. In the second histogram, 99995 at bin 60 already exceeds it.
    const uint64_t pixels = 100000, n99 = uint64_t(0.9999 * double(pixels));
    std::vector<int64_t> hist(256, 0);
    hist[100] = int64_t(pixels) - 11;  // more than 0.01 % (10 pixels) in bin 254
    hist[254] = 11;
    EXPECT_EQ(interior_level_p(hist.data(), n99), 254);
    std::fill(hist.begin(), hist.end(), 0);
    hist[60] = int64_t(pixels) - 5;
    hist[127] = 5;
    EXPECT_LE(interior_level_p(hist.data(), n99), 127);
    std::fill(hist.begin(), hist.end(), 0);
    hist[0] = int64_t(pixels);
    ASSERT_EQ(interior_level_p(hist.data(), n99), 0);

    // A black photo keeps the scale 1: the plain gamma curve.
    uint8_t table[256];
    interior_guide_table(0, 1.7f, table);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(table[i],
                  uint8_t(std::min(255, int(float(255 * std::pow(i / 255.0, 1.7)) + 0.5f))));
    // p = 127 scales by 255 / 127: bin 127 reaches full scale.
    interior_guide_table(127, 1.0f, table);
    EXPECT_EQ(table[127], 255);
    EXPECT_EQ(table[200], 255);
}

TEST(FusionDriverInterior, CacheKeepsThePhotosAndTheImageBeforeColourAdjustment) {
    const int w = 40, h = 30;
    const auto photos = bracket8(w, h, {-2, 0, 2});
    const size_t n = size_t(w * h * 3);
    // The cache holds 2n bytes.
    std::vector<uint8_t> cache(2 * n, 0);
    InteriorRun first(w, h, photos, 3);
    first.s[3] = 6;  // saturation: the colour adjustment changes the image
    first.cache = &cache;
    ASSERT_EQ(first(), 1);
    // With a cache, the photos stay as given.
    EXPECT_EQ(first.photos, photos);
    const auto adjusted = first.image8();
    // Without colour settings the pass gives what the cache holds.
    InteriorRun plain(w, h, photos, 3);
    ASSERT_EQ(plain(), 1);
    // The cache's first n bytes must hold the image before colour adjustment, which is what a run
    // without colour settings outputs.
    EXPECT_EQ(std::vector<uint8_t>(cache.begin(), cache.begin() + long(n)), plain.image8());
    EXPECT_NE(plain.image8(), adjusted);
    // Reuse: other photos, the cached image through the colour settings again.
    InteriorRun again(w, h, bracket8(w, h, {-1, 1, 3}), 3);
    again.s[3] = 6;
    again.s[19] = 1;
    again.cache = &cache;
    ASSERT_EQ(again(), 1);
    EXPECT_EQ(again.image8(), adjusted);
}

TEST(FusionDriverInterior, SpareAreaOfMem4fusionType2GivesTheSameImage) {
    const int w = 40, h = 30;
    const auto photos = bracket8(w, h, {-2, 0, 2});
    InteriorRun plain(w, h, photos, 3);
    ASSERT_EQ(plain(), 1);
    InteriorRun spared(w, h, photos, 3);
    uint64_t spare = 0;
    // Asks mem4fusion for the spare byte count of type 2; out grows by spare / 2 words.
    ASSERT_EQ(mem4fusion(2, 3, 16, 16, &spare, spared.dim()), 1);
    spared.outWords.assign(size_t(3 * pyram_len2(w, h) + spare / 2 + 1), 0);
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = 3;
    std::vector<int32_t> list(3, -1);
    ASSERT_EQ(
        lv_fusion5(nullptr, &spared.s, nullptr, 3, 16, 16, o, spared.dim(), 0, nullptr, nullptr,
                   spared.photos.data(), list.data(), nullptr, spare, spared.outWords.data()),
        1);
    EXPECT_EQ(spared.image8(), plain.image8());
}

std::vector<float> g_fractions;
// Records every fraction the driver reports, in order.
void record_progress(int32_t*, float f) {
    g_fractions.push_back(f);
}

TEST(FusionDriverInterior, ProgressShrinksTheBlendToTheFirst40Percent) {
    InteriorRun run(32, 24, bracket8(32, 24, {-2, 0, 2}), 3);
    run.progress = record_progress;
    g_fractions.clear();
    ASSERT_EQ(run(), 1);
    ASSERT_GE(g_fractions.size(), 6u);
    // The blend's steps land at 0.12 up to 0.32, later steps pass 0.4, and the last report is
    // 0.98.
    EXPECT_NEAR(g_fractions[0], 0.12f, 1e-6);
    EXPECT_NEAR(g_fractions[3], 0.32f, 1e-6);
    EXPECT_GT(g_fractions[4], 0.4f);
    EXPECT_FLOAT_EQ(g_fractions.back(), 0.98f);
}

TEST(FusionDriverInterior, OneEightBitPhotoHasNoRoomForThePair) {
    const auto photo = bracket8(16, 16, {0});
    InteriorRun run(16, 16, photo, 1);
    // Returns -2 rather than -4, and the photo stays as given.
    ScopedWorkAllocFailure noAlloc(1);  // an allocation would show as -4
    EXPECT_EQ(run(), -2);
    EXPECT_EQ(run.photos, photo);
}

// The callers hand in out without clearing it: its former contents must not reach the image.
TEST(FusionDriverInterior, FormerContentsOfOutDoNotReachTheImage) {
    // Four photos on 3 threads, both s[9] values and both output depths. Each prefill of out must
    // give the same image, which spans w*h*3*bps/16 words.
    const int w = 120, h = 90;
    const auto photos = bracket8(w, h, {-3, -1, 1, 3});
    for (int interior : {0, 1})
        for (int bps : {8, 16}) {
            SCOPED_TRACE(testing::Message() << "interior " << interior << ", " << bps << " bits");
            std::vector<uint16_t> first;
            for (uint16_t fill : {uint16_t(0), uint16_t(0xFFFF), uint16_t(0xA55A)}) {
                InteriorRun run(w, h, photos, 4);
                run.s[9] = float(interior);
                run.bpsOut = bps;
                run.outFill = fill;
                run.threads = 3;
                ASSERT_EQ(run(), 1);
                const std::vector<uint16_t> image(run.outWords.begin(),
                                                  run.outWords.begin() + w * h * 3 * bps / 16);
                if (first.empty())
                    first = image;
                else
                    EXPECT_EQ(image, first) << "fill " << fill;
            }
        }
}

TEST(FusionDriverInterior, ThreadCountsAndUncheckedSlidersGiveFinishedImages) {
    // 260 rows; the 3- and 8-thread runs must equal the single-thread 16-bit output over its w*h*3
    // words.
    const int w = 40, h = 260;
    const auto photos = bracket8(w, h, {-2, 0, 2});
    InteriorRun ref(w, h, photos, 3);
    ref.threads = 1;
    ref.bpsOut = 16;
    ASSERT_EQ(ref(), 1);
    for (int t : {3, 8}) {
        InteriorRun run(w, h, photos, 3);
        run.threads = t;
        run.bpsOut = 16;
        ASSERT_EQ(run(), 1);
        EXPECT_TRUE(std::equal(ref.outWords.begin(), ref.outWords.begin() + w * h * 3,
                               run.outWords.begin()))
            << t;
    }
    // Non-finite or huge values in sliders 0 to 2 must still let the run return 1.
    const float values[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f};
    for (int slot : {0, 1, 2}) {
        for (float v : values) {
            SCOPED_TRACE(testing::Message() << "slot " << slot << " = " << v);
            InteriorRun run(32, 24, bracket8(32, 24, {-2, 0, 2}), 3);
            run.s[slot] = v;
            EXPECT_EQ(run(), 1);
        }
    }
}

}  // namespace
