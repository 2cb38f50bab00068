// The fixed-point Contrast Optimizer entry.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "co1_support.h"
#include "imaging/core/test_hooks.h"
#include "tests/support/records.h"
#include "tests/support/scene.h"

namespace {

using namespace co1test;

// Builds a 60-slot settings vector with slots 0, 3, 4 and 10 non-zero. The interior test checks
// that the entry leaves slots 3, 4 and 10 at zero, so they start non-zero to make the clearing
// visible.
std::vector<float> defaults() {
    std::vector<float> s(60, 0.0f);
    s[0] = 50;
    s[3] = 0.6f;
    s[4] = 0.2f;
    s[10] = 2;
    return s;
}

// Holds what one call gives back: the return code, the first w*h*3 bytes of the buffer, and the
// settings vector as the entry left it.
struct Result {
    int rc = 0;
    std::vector<uint8_t> out;
    std::vector<float> settings;
};

// Takes the settings by value so the entry's writes land in the copy that Result keeps. A non-null
// src replaces the image's own bytes; the 16-bit test uses this while im supplies only the size.
Result run(const Image8& im, std::vector<float> s, int nThreads = 1, int16_t* work = nullptr,
           int sameCore = 0, int bits = 8, const uint8_t* src = nullptr) {
    Result r;
    const DimParams d = lvtest::dims(im.w, im.h, 3, bits);
    size_t extra = 0;
    // mem4co1 reports the extra bytes this thread count and shape need beyond the picture. The
    // same figure is passed to the entry as its size.
    mem4co1(nThreads, &extra, d);
    // The buffer's front must hold the larger of the three-channel output and twice the pixel
    // count. With any pixels the first term wins: 96x64 gives 18432 against 12288.
    const size_t area = std::max(size_t(im.w) * im.h * 3, 2 * size_t(im.w) * im.h);
    // Filled with 0xA5 so that bytes the entry never wrote are not mistaken for zeros.
    std::vector<uint8_t> buf(area + extra, 0xA5);
    r.rc = lv_tm_co1(nullptr, s.data(), sameCore, work, src ? src : im.rgb.data(), extra, d,
                     lvtest::optim(nThreads), buf.data());
    r.out.assign(buf.begin(), buf.begin() + int64_t(im.w) * im.h * 3);
    r.settings = s;
    return r;
}

// Averages all three channels over the box's pixels. n counts pixels, hence the 3.0 * n; an empty
// box gives 0.
double mean_in(const Result& r, const Image8& im, const lvtest::Box& box) {
    const lvtest::PixelRect p = lvtest::pixel_rect(box, im.w, im.h);
    double sum = 0;
    int n = 0;
    for (int y = p.y0; y < p.y1; ++y)
        for (int x = p.x0; x < p.x1; ++x, ++n)
            for (int c = 0; c < 3; ++c)
                sum += r.out[(size_t(y) * im.w + x) * 3 + c];
    return n ? sum / (3.0 * n) : 0.0;
}

TEST(LvTmCo1, InteriorRendersClearsSlotsAndIsThreadIndependent) {
    const Image8 im = interior(96, 64);
    const Result one = run(im, defaults(), 1);
    ASSERT_EQ(one.rc, im.h);
    EXPECT_EQ(one.settings[3], 0.0f);
    EXPECT_EQ(one.settings[4], 0.0f);
    EXPECT_EQ(one.settings[10], 0.0f);
    const auto& L = lvtest::scene_layout();
    EXPECT_GT(mean_in(one, im, L.windowGlass), mean_in(one, im, L.darkest) + 20.0);
    // One thread and eight threads must give the same bytes.
    EXPECT_EQ(run(im, defaults(), 8).out, one.out);
}

// The first run fills the kept map in work under the default settings. A same-core run (sameCore
// 1) with changed midtone and saturation must then match a full run with those settings. The test
// therefore expects those two slots not to alter the map.
TEST(LvTmCo1, SameCoreRunFromTheKeptMapGivesTheFullRunsBytes) {
    const Image8 im = interior(64, 48);
    std::vector<int16_t> work(size_t(pyram_len2(im.w, im.h)));
    std::vector<float> s = defaults();
    ASSERT_EQ(run(im, s, 2, work.data()).rc, im.h);
    std::vector<float> changed = defaults();
    changed[8] = 3.0f;   // midtone
    changed[13] = 6.0f;  // saturation
    const Result full = run(im, changed, 2);
    // full.settings is passed rather than changed, because the full run clears some slots and the
    // same-core run must see the same values.
    const Result again = run(im, full.settings, 2, work.data(), 1);
    ASSERT_EQ(again.rc, im.h);
    EXPECT_EQ(again.out, full.out);
    // no copy of the map: -4
    ScopedWorkAllocFailure fail(1);
    EXPECT_EQ(run(im, full.settings, 2, work.data(), 1).rc, kErrNoMemory);
}

TEST(LvTmCo1, LoneWhitePixelStaysBrighterThanItsNeighbours) {
    const Image8 im = lone_white(33, 33, 16, 16);
    const Result r = run(im, defaults());
    ASSERT_EQ(r.rc, im.h);
    const auto at = [&](int x, int y) { return int(r.out[(size_t(y) * 33 + x) * 3]); };
    for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
        EXPECT_GT(at(16, 16), at(16 + dx, 16 + dy));
}

TEST(LvTmCo1, BitsSizesAndHostileSettings) {
    // 16-bit input: a flat picture
    const Image8 im = uniform(9, 7, 0);
    std::vector<uint16_t> src16(size_t(9) * 7 * 3);
    for (size_t i = 0; i < src16.size(); ++i)
        src16[i] = uint16_t(i * 977);
    // The ramp of i*977 wraps around the 16-bit range; the test expects every output byte to equal
    // the first.
    const Result flat =
        run(im, defaults(), 1, nullptr, 0, 16, reinterpret_cast<const uint8_t*>(src16.data()));
    ASSERT_EQ(flat.rc, 7);
    EXPECT_TRUE(
        std::all_of(flat.out.begin(), flat.out.end(), [&](uint8_t v) { return v == flat.out[0]; }));
    {
        ScopedWorkAllocFailure fail(1);  // nothing may be allocated before the -3
        EXPECT_EQ(run(im, defaults(), 1, nullptr, 0, 32).rc, -3);
    }
    // small sizes run clean; a side below 2 gives -1
    EXPECT_EQ(run(ramp(5, 5), defaults()).rc, 5);
    // A width of 2 with four threads and 300 rows still renders; the return is the row count.
    EXPECT_EQ(run(ramp(2, 300), defaults(), 4).rc, 300);
    EXPECT_EQ(run(ramp(1, 40), defaults()).rc, -1);
    EXPECT_EQ(run(ramp(40, 1), defaults()).rc, -1);
    // a work buffer holding anything renders without undefined behaviour
    const Image8 r = ramp(16, 12);
    // Fills the map with values spread over -32767..32767 (i*40503 modulo 65535, minus 32767) and
    // renders from it as a same-core run.
    std::vector<int16_t> junk(size_t(pyram_len2(16, 12)));
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = int16_t(int(i * 40503 % 65535) - 32767);
    EXPECT_EQ(run(r, defaults(), 1, junk.data(), 1).rc, 12);
    // a tone-compression slot whose band lies far beyond the integer range, and lighting
    for (float slot1 : {1e30f, -1e30f}) {
        std::vector<float> s = defaults();
        s[1] = slot1;
        s[2] = 40.0f;
        EXPECT_EQ(run(interior(24, 20), s, 2).rc, 20);
    }
}

// Makes each allocation fail in turn. Every failing run must give kErrNoMemory until k passes the
// last allocation and the run completes. The success must come at k of 4 or more, so a run makes
// at least three allocations.
TEST(LvTmCo1, EachAllocationFailingGivesMinusFour) {
    const Image8 im = interior(24, 20);
    const Result good = run(im, defaults(), 2);
    ASSERT_EQ(good.rc, 20);
    for (int k = 1; k < 200; ++k) {
        ScopedWorkAllocFailure fail(k);
        const Result r = run(im, defaults(), 2);
        if (r.rc == 20) {
            EXPECT_GT(k, 3);
            break;
        }
        EXPECT_EQ(r.rc, kErrNoMemory) << "allocation " << k;
    }
}

}  // namespace
