/*
 * Tests denoise2, which filters an interleaved 8- or 16-bit RGB photo tile by tile.
 * getDenoiseTileInfo and denoise_tile_span lay the tiles out with 8 columns of pad at the photo's
 * edges and 32 columns of context between tiles, and mem4denoise sizes the work memory for n
 * threads. The tests check this geometry against a table, then check that thread count, concurrent
 * calls and stale work memory never change the output bytes. They also check that 16-bit input
 * tracks 8-bit, that noise falls while edges stay sharp, the chroma blend by brightness, and that
 * rejected arguments or failed allocations leave the parameters and output untouched. reduce is
 * the common entry point, running from fresh nr_def defaults.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"
#include "tests/imaging/merge/noisy_photo.h"

using lvtest_merge::channel_stddev;
using lvtest_merge::noisy_flat;
using lvtest_merge::noisy_photo;
using lvtest_merge::noisy_scene;

namespace {

// Each call builds a fresh parameter set, so one test's edits never reach another.
NRParams defaults() {
    NRParams p;
    nr_def(&p);
    return p;
}

// Runs denoise2 on a packed 8-bit RGB photo with tile size T and n threads and expects the result
// 1. A given p sees whatever denoise2 writes back. A null work pointer makes denoise2 allocate its
// own memory, as the allocation-failure test relies on.
std::vector<uint8_t> reduce(const std::vector<uint8_t>& src, int w, int h, int T, int n,
                            NRParams* p = nullptr, void* work = nullptr) {
    NRParams local = defaults();
    std::vector<uint8_t> out(src.size());
    EXPECT_EQ(denoise2(w, h, 3, w * 3, 8, T, n, p ? p : &local, work, src.data(), out.data()), 1);
    return out;
}

}  // namespace

TEST(Denoise2Geometry, TilesFollowTheTableAndCoverThePhotoOnce) {
    struct Case {
        const char* name;
        int w, h, T, n;
        int tw, nx, lw, lh;
        int firstImage, middleImage, lastImage;
    };
    // The image width is padL + size + 32 for the first tile, 32 + size + 32 in the middle and 32
    // + size + padR for the last. With tw 502, the last of 8 tiles gets 4000 − 7·502 = 486 columns
    // and an image of 32 + 486 + 8 = 526. With one thread, tw 512 gives 7 tiles, and the last
    // takes 4000 − 6·512 = 928 columns, for an image of 968.
    const Case cases[] = {
        {"1000x800 T 1024, 1 thread: one tile", 1000, 800, 1024, 1, 1016, 1, 1016, 816, 1016, 1016,
         1016},
        {"4000 wide T 512, 8 threads: remainder adds a column", 4000, 300, 512, 8, 502, 8, 566, 316,
         542, 566, 526},
        {"4000 wide T 512, 1 thread: last column absorbs it", 4000, 300, 512, 1, 512, 7, 968, 316,
         552, 576, 968},
        {"6000 wide T 512, 2 threads", 6000, 300, 512, 2, 501, 12, 565, 316, 541, 565, 529},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DenoiseTileInfo ti;
        ASSERT_EQ(getDenoiseTileInfo(c.w, c.h, c.T, c.n, 8, 32, &ti), 0);
        EXPECT_EQ(ti.tw, c.tw);
        EXPECT_EQ(ti.nx, c.nx);
        EXPECT_EQ(ti.lw, c.lw);
        EXPECT_EQ(ti.lh, c.lh);
        EXPECT_EQ(denoise_tile_span(0, ti.nx, ti.tw, c.w, 8, 32).image(), c.firstImage);
        EXPECT_EQ(denoise_tile_span(ti.nx / 2, ti.nx, ti.tw, c.w, 8, 32).image(), c.middleImage);
        EXPECT_EQ(denoise_tile_span(ti.nx - 1, ti.nx, ti.tw, c.w, 8, 32).image(), c.lastImage);
        // n working sets, each 24 bytes for every pyramid pixel plus every pixel of one lw × lh
        // tile image.
        EXPECT_EQ(mem4denoise(c.w, c.h, c.T, c.n),
                  int64_t(c.n) * 24 * (len_pyram(c.lw, c.lh, 3) + int64_t(c.lw) * c.lh));

        // Output ranges follow each other without gap or overlap, and each tile
        // sees 32 pixels (or the photo's edge plus 8 zeros) beyond its range.
        int next = 0;
        for (int i = 0; i < ti.nx; ++i) {
            const DenoiseTileSpan s = denoise_tile_span(i, ti.nx, ti.tw, c.w, 8, 32);
            const int start = i * ti.tw;
            EXPECT_EQ(start, next);
            next = start + s.size;
            // left is the offset of the tile's own output inside its padded image.
            EXPECT_EQ(s.left, start - s.x0 + s.padL);
            EXPECT_TRUE(s.x0 == 0 ? s.padL == 8 : s.x0 <= start - 32);
            EXPECT_TRUE(s.x1 == c.w ? s.padR == 8 : s.x1 >= next + 32);
            EXPECT_LE(s.image(), ti.lw);
        }
        EXPECT_EQ(next, c.w);
    }
    // One tile of 1016 x 816: 24 bytes a pixel of the pyramid and two planes.
    EXPECT_EQ(len_pyram(1016, 816, 3), 1016 * 816 + 508 * 408 + 254 * 204 + 127 * 102);
    // (1101090 + 829056) · 24 = 46323504, the pyramid of the 1016 × 816 tile plus one plane of it.
    EXPECT_EQ(mem4denoise(1000, 800, 1024, 1), 46323504);
}

// Only the output bytes are compared; the layout may differ between 2 and 8 threads.
TEST(Denoise2Threads, TwoAndEightThreadsGiveIdenticalBytes) {
    const int w = 6000, h = 120;
    const std::vector<uint8_t> src = noisy_scene(w, h).data8;
    EXPECT_EQ(reduce(src, w, h, 512, 2), reduce(src, w, h, 512, 8));
}

// Here 1 and 8 threads give the same 8 tiles, so identical bytes show that running the tiles in
// parallel changes nothing. In the 4000-wide case above, by contrast, the tile bounds depend on n.
TEST(Denoise2Threads, OneAndEightThreadsAgreeWhenTheRemainderAddsNoTile) {
    const int w = 540, h = 280, T = 128;
    DenoiseTileInfo one, eight;
    ASSERT_EQ(getDenoiseTileInfo(w, h, T, 1, 8, 32, &one), 0);
    ASSERT_EQ(getDenoiseTileInfo(w, h, T, 8, 8, 32, &eight), 0);
    ASSERT_EQ(one.nx * one.ny, 8);
    ASSERT_EQ(eight.nx * eight.ny, 8);
    const std::vector<uint8_t> src = noisy_scene(w, h).data8;
    EXPECT_EQ(reduce(src, w, h, T, 1), reduce(src, w, h, T, 8));
}

// Two calls in flight at once must each reproduce their serial result. The two inputs differ, so
// equal outputs could not hide one call reading the other's state.
TEST(Denoise2Threads, TwoCallsAtOnceGiveTheSerialResults) {
    const int w = 300, h = 200;
    const std::vector<uint8_t> a = noisy_scene(w, h, 1.0, 8, 1).data8;
    const std::vector<uint8_t> b = noisy_scene(w, h, 3.0, 8, 2).data8;
    const std::vector<uint8_t> serialA = reduce(a, w, h, 128, 2);
    const std::vector<uint8_t> serialB = reduce(b, w, h, 128, 2);
    std::vector<uint8_t> parallelA, parallelB;
    std::thread ta([&] { parallelA = reduce(a, w, h, 128, 2); });
    std::thread tb([&] { parallelB = reduce(b, w, h, 128, 2); });
    ta.join();
    tb.join();
    EXPECT_EQ(parallelA, serialA);
    EXPECT_EQ(parallelB, serialB);
    EXPECT_NE(serialA, serialB);
}

// Every value a tile reads comes from that tile: whatever the work memory held
// before, and whichever tiles a thread ran before, the bytes are the same.
TEST(Denoise2Threads, StaleWorkMemoryNeverReachesTheOutput) {
    const int w = 400, h = 300, T = 128, n = 3;
    const std::vector<uint8_t> src = noisy_scene(w, h).data8;
    const size_t bytes = size_t(mem4denoise(w, h, T, n));
    // Work memory of exactly mem4denoise bytes, filled with zeros once and with NaN once, must
    // give identical output. A NaN read before being written would show.
    std::vector<float> zeros(bytes / sizeof(float), 0.0f);
    std::vector<float> garbage(bytes / sizeof(float), std::nanf(""));
    EXPECT_EQ(reduce(src, w, h, T, n, nullptr, zeros.data()),
              reduce(src, w, h, T, n, nullptr, garbage.data()));
}

TEST(Denoise2Depth, SixteenBitPhotoGivesTheEightBitResult) {
    const int w = 200, h = 150;
    const std::vector<uint8_t> src8 = noisy_scene(w, h).data8;
    std::vector<uint16_t> src16(src8.size()), out16(src8.size());
    for (size_t i = 0; i < src8.size(); ++i)
        src16[i] = uint16_t(src8[i] * 257);
    const std::vector<uint8_t> out8 = reduce(src8, w, h, 128, 2);
    NRParams p = defaults();
    ASSERT_EQ(denoise2(w, h, 3, w * 3, 16, 128, 2, &p, nullptr, src16.data(), out16.data()), 1);
    double diff = 0;
    for (size_t i = 0; i < out8.size(); ++i)
        diff += std::abs(int(out16[i] >> 8) - int(out8[i]));
    EXPECT_LT(diff / double(out8.size()), 1.0);
}

TEST(Denoise2Filter, FlatNoisyPatchLosesAThirdOfItsNoise) {
    // Measured away from the photo's edge, where the zero pad darkens the coarse
    // levels when the noise estimate is high.
    const int w = 256, h = 224, m = 64;
    for (const float level : {60.0f, 95.0f}) {
        for (const float sigma : {3.0f, 8.0f}) {
            SCOPED_TRACE(level);
            SCOPED_TRACE(sigma);
            const std::vector<uint8_t> src = noisy_flat(w, h, level, sigma);
            const std::vector<uint8_t> out = reduce(src, w, h, 128, 1);
            for (int c = 0; c < 3; ++c) {
                const double before = channel_stddev(src, w, c, m, w - m, m, h - m);
                const double after = channel_stddev(out, w, c, m, w - m, m, h - m);
                // Each channel's spread must fall to two thirds or less, at both levels and both
                // sigmas.
                EXPECT_LE(after, before * 2.0 / 3.0) << "channel " << c;
            }
        }
    }
}

TEST(Denoise2Filter, StepEdgeKeepsItsPositionAndContrast) {
    const int w = 128, h = 96, edge = 61;
    std::vector<uint8_t> src = noisy_flat(w, h, 10.0f, 3.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = src[(size_t(y) * w + size_t(x)) * 3 + size_t(c)];
                // A step from about 60 to about 180 at column 61 over noise of sigma 3, clamped to
                // 0..255.
                v = uint8_t(std::clamp(int(v) + (x < edge ? 50 : 170), 0, 255));
            }
    const std::vector<uint8_t> out = reduce(src, w, h, 128, 1);
    // Averages the G sample of column x, leaving out 8 rows at the top and bottom.
    auto column_mean = [&](int x) {
        double sum = 0;
        for (int y = 8; y < h - 8; ++y)
            sum += out[(size_t(y) * w + size_t(x)) * 3 + 1];
        return sum / (h - 16);
    };
    // Columns a few pixels from the step keep their level to within 6, and the 120 midpoint must
    // still fall between columns 60 and 61.
    EXPECT_NEAR(column_mean(edge - 4), 60.0, 6.0);
    EXPECT_NEAR(column_mean(edge + 3), 180.0, 6.0);
    EXPECT_LT(column_mean(edge - 1), 120.0);
    EXPECT_GT(column_mean(edge), 120.0);
}

TEST(Denoise2Filter, ChromaPassMixesLuminanceBelowAndSparesHighlights) {
    NRParams p = defaults();
    NRTuning t;
    calcParams(&p, &t);
    struct Case {
        const char* name;
        int filtered, unfiltered;  // grey levels of out and src
        float expected;
    };
    // An expected value of 0 marks the in-between case, which is only checked for lying strictly
    // between the two greys.
    const Case cases[] = {
        {"dark: 70 % filtered", 50, 90, 0.7f * 50 + 0.3f * 90},
        {"at the low threshold", 100, 60, 0.7f * 100 + 0.3f * 60},
        {"highlight: unfiltered stays", 240, 250, 250.0f},
        {"in between: partly filtered", 170, 200, 0.0f},
    };
    for (const int bps : {8, 16}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (bps == 8 ? " 8-bit" : " 16-bit"));
            // 16-bit samples are v·257 and are divided back, so both depths are judged on the
            // 0..255 scale.
            const int scale = bps == 8 ? 1 : 257;
            std::vector<uint16_t> src16(3, uint16_t(c.unfiltered * scale)),
                out16(3, uint16_t(c.filtered * scale));
            std::vector<uint8_t> src8(3, uint8_t(c.unfiltered)), out8(3, uint8_t(c.filtered));
            Denoise2ChromaArgs a{};
            a.pad = 8;
            a.chromaMix = t.chromaMix;
            // A one-pixel image with 8 pad on each side gives 1 + 16 samples across and down.
            a.pw = 1 + 16;
            a.ph = 1 + 16;
            a.rowSamples = 3;
            a.bps = bps;
            a.offG = 1;
            a.offB = 2;
            a.stride = 3;
            a.src = bps == 8 ? static_cast<const void*>(src8.data()) : src16.data();
            a.out = bps == 8 ? static_cast<void*>(out8.data()) : out16.data();
            a.lowThreshold = t.highlightNRlowThreshold;
            a.highThreshold = t.highlightNRhighThreshold;
            a.slope = t.highlightNRslope;
            a.intercept = t.highlightNRintercept;
            a.below = 1.0f;
            a.above = 0.0f;
            a.lumaMix = t.lumaMix;
            a.spp = 3;
            denoise2_chroma_tile(a, 8, 9);
            for (int k = 0; k < 3; ++k) {
                const double got = bps == 8 ? out8[size_t(k)] : out16[size_t(k)] / 257.0;
                if (c.expected > 0)
                    EXPECT_NEAR(got, c.expected, 1.01) << k;
                else
                    EXPECT_TRUE(got > c.filtered + 1 && got < c.unfiltered - 1) << got;
            }
        }
    }
}

// Each case breaks one rule: 3 samples a pixel, 8 or 16 bits, rows of at least 3·w samples,
// positive sizes, and T of at least 64, twice the 32 margin. Every case returns −2.
TEST(Denoise2BadInput, RejectedArgumentsLeaveEverythingUntouched) {
    struct Case {
        const char* name;
        int w, h, spp, rowSamples, bps, T;
    };
    const Case cases[] = {
        {"four samples a pixel", 40, 40, 4, 160, 8, 512},
        {"12 bits", 40, 40, 3, 120, 12, 512},
        {"32 bits", 40, 40, 3, 120, 32, 512},
        {"row shorter than 3 x w", 40, 40, 3, 119, 8, 512},
        {"no width", 0, 40, 3, 120, 8, 512},
        {"negative height", 40, -1, 3, 120, 8, 512},
        {"tile below two margins", 40, 40, 3, 120, 8, 63},
    };
    const std::vector<uint8_t> src(40 * 40 * 4 * 4, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NRParams p;
        // Each parameter is set to i + 0.5, so any write by denoise2 would change the bytes
        // compared afterwards.
        for (int i = 0; i < kNRParamCount; ++i)
            p[i] = float(i) + 0.5f;
        const NRParams before = p;
        std::vector<uint8_t> out(src.size(), 0xAB);
        EXPECT_EQ(denoise2(c.w, c.h, c.spp, c.rowSamples, c.bps, c.T, 4, &p, nullptr, src.data(),
                           out.data()),
                  -2);
        EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xAB; }));
    }
}

// Photos as small as 1 × 1 still return 1. p comes back equal to the defaults except p[0], which
// is the input 1.2 times 46.4801. Only the 31 × 31 photo is required to change.
TEST(Denoise2BadInput, TinyPhotosFallBackToTheDefaultsAndAreStillFiltered) {
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{1, 1}, Case{5, 3}, Case{31, 31}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::vector<uint8_t> src = noisy_photo(c.w, c.h, 12.0f);
        for (const int n : {1, 8}) {
            NRParams p = defaults();
            p[0] = 1.2f;
            const std::vector<uint8_t> out = reduce(src, c.w, c.h, 512, n, &p);
            NRParams expected = defaults();
            expected[0] = 46.4801f * 1.2f;
            EXPECT_EQ(std::memcmp(&p, &expected, sizeof p), 0);
            if (c.w == 31) {
                EXPECT_NE(out, src);
            }
        }
    }
}

// Allocations 1 to 8 are made to fail in turn. A failing call must return kErrNoMemory with p
// still at its defaults and out untouched. Any other call must give the normal bytes, and at least
// one k must hit an allocation.
TEST(Denoise2BadInput, NoWorkMemoryLeavesEverythingUntouched) {
    const int w = 200, h = 100;
    const std::vector<uint8_t> src = noisy_scene(w, h).data8;
    const std::vector<uint8_t> expected = reduce(src, w, h, 128, 4);
    int failures = 0;
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        NRParams p = defaults();
        std::vector<uint8_t> out(src.size(), 0xAB);
        int rc;
        {
            ScopedWorkAllocFailure fail(k);
            rc = denoise2(w, h, 3, w * 3, 8, 128, 4, &p, nullptr, src.data(), out.data());
        }
        if (rc == kErrNoMemory) {
            ++failures;
            const NRParams d = defaults();
            EXPECT_EQ(std::memcmp(&p, &d, sizeof p), 0);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xAB; }));
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(out, expected);
        }
    }
    EXPECT_GE(failures, 1);
}
