/*
 * Tests the enhancer entry lv_tm_enhancer. Each run sizes a work block with mem4enhancer, fills a
 * 256-entry exponential table, sets the thread count, run mode and optional source file, and calls
 * the entry; the rendered image is read from the start of that same block. Cache slot 19 set to 2
 * keeps the core inside the block. A later run given a copy of that block with slot 19 at 1 reuses
 * it, so the kept block must be passed back intact. The tests cover argument refusals, a Radiance
 * file source, the reduced-size report of run mode 9, the large-image path, thread independence,
 * and allocation failures taken one at a time.
 */
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/fileio/radiance.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/records.h"
#include "tests/support/rgbe_images.h"
#include "tests/support/scene.h"

namespace {

// The output is not a separate buffer: it occupies the first outBytes of the work block, and out()
// copies just that prefix.
struct EnhRun {
    int rc = 0;
    std::vector<uint8_t> work;
    size_t outBytes = 0;
    std::vector<uint8_t> out() const { return {work.begin(), work.begin() + long(outBytes)}; }
};

// One run of the entry over a fresh (or the given) work block.
EnhRun run(const std::vector<uint8_t>* src, MethodSettings s, DimParams d, int threads = 2,
           int runMode = 0, std::vector<uint8_t>* reuse = nullptr, const char* file = nullptr) {
    // exp_lut fills the 256-entry table; -8 is passed to it as its second argument.
    std::vector<float> table(256);
    exp_lut(table.data(), -8);
    int64_t plan[2];
    size_t total = 0;
    // mem4enhancer is called with kind 0 and fills total, the block size that run allocates when
    // no block is reused.
    mem4enhancer(0, s.slot, plan, &total, d);
    EnhRun r;
    // Copies the whole kept block, so the core stored by an earlier keep run is present for the
    // reuse run.
    if (reuse)
        r.work = *reuse;
    else
        r.work.assign(total, 0);
    // rowOut counts samples per output row. At 8 bits, with rowOut 120 and height 30, this is 3600
    // bytes.
    r.outBytes = size_t(d.rowOut) * d.height * (d.bpsOut / 8);
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = threads;
    o.runMode = runMode;
    o.sourceFile = const_cast<char*>(file);
    // The stats persist between calls and are cleared only for runs on a fresh block. A reuse run
    // therefore starts from whatever the previous run left in them.
    static LogLumStats stats{};
    if (!reuse) stats = LogLumStats{};
    r.rc = lv_tm_enhancer(0, s.slot, nullptr, &stats, table.data(), nullptr, d, o, nullptr,
                          src ? src->data() : nullptr, r.work.data());
    return r;
}

// Unlike the average in the co1 test, n counts samples here, so the sum is divided directly.
double mean_in(const std::vector<uint8_t>& out, int w, int h, const lvtest::Box& box) {
    const lvtest::PixelRect p = lvtest::pixel_rect(box, w, h);
    double sum = 0;
    int n = 0;
    for (int y = p.y0; y < p.y1; ++y)
        for (int x = p.x0; x < p.x1; ++x)
            for (int c = 0; c < 3; ++c, ++n)
                sum += out[(size_t(y) * w + x) * 3 + c];
    return n ? sum / n : 0;
}

TEST(EnhancerEntry, SourceAndGeometryErrors) {
    const DimParams d = lvtest::rgbe_dims(40, 30);
    MethodSettings s = lvtest::enhancer_settings(1);
    struct Case {
        const char* file;
        int rc;
        const char* line;
    };
    // A null source with no file gives -10. Names ending in .Hdr or .hd, or with no extension,
    // give -11, while the .HDR name in the file test is accepted. Both failures print their line
    // on standard output.
    for (const Case& c :
         {Case{nullptr, -10, "Input buffer is null and optimParam.sourceFile null as well"},
          Case{"x.Hdr", -11, "optimParam.sourceFile is not a Radiance (.hdr) file"},
          Case{"x.hd", -11, "optimParam.sourceFile is not a Radiance (.hdr) file"},
          Case{"x", -11, "optimParam.sourceFile is not a Radiance (.hdr) file"}}) {
        testing::internal::CaptureStdout();
        const EnhRun r = run(nullptr, s, d, 1, 0, nullptr, c.file);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.rc, c.rc) << (c.file ? c.file : "null");
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }

    const std::vector<uint8_t> src = lvtest::make_scene_rgbe(40, 30);
    std::vector<float> table(256);
    exp_lut(table.data(), -8);
    OptimParams o;
    init_optim_param(&o);
    LogLumStats st{};
    // A real source but a null work block gives -400.
    EXPECT_EQ(lv_tm_enhancer(0, s.slot, nullptr, &st, table.data(), nullptr, d, o, nullptr,
                             src.data(), nullptr),
              -400);

    // Sizes, kinds and depths the method cannot render are refused before the block is touched.
    struct Bad {
        int w, h, kind, bits, rowOut;
        int rc;
    };
    // A width or height of 9, or a rowOut of 100 where 40 pixels need 120, give -1. Kind 5 or
    // 12-bit input give -3.
    for (const Bad& b :
         {Bad{9, 30, 0, 8, 27, -1}, Bad{40, 9, 0, 8, 120, -1}, Bad{40, 30, 0, 8, 100, -1},
          Bad{40, 30, 5, 8, 120, -3}, Bad{40, 30, 0, 12, 120, -3}}) {
        DimParams bd = lvtest::rgbe_dims(b.w, b.h, b.bits);
        bd.rowOut = b.rowOut;
        std::vector<uint8_t> work(1 << 16, 0xAB);
        EXPECT_EQ(lv_tm_enhancer(b.kind, s.slot, nullptr, &st, table.data(), nullptr, bd, o,
                                 nullptr, src.data(), work.data()),
                  b.rc);
        // 0xAB everywhere proves the entry refused before writing to the block.
        for (uint8_t v : work)
            ASSERT_EQ(v, 0xAB);
    }
}

TEST(EnhancerEntry, RadianceFileSource) {
    const int w = 60, h = 40;
    const std::vector<uint8_t> src = lvtest::make_scene_rgbe(w, h);
    // The process id keeps concurrent test runs from sharing the file.
    const std::string path = "/tmp/lv_enhancer_entry_" + std::to_string(getpid()) + ".HDR";
    // The writer returns the number of rows written, here h.
    ASSERT_EQ(lv_io_rgbe_write(path.c_str(), w, h, nullptr, nullptr, src.data()), h);
    const EnhRun fromFile = run(nullptr, lvtest::enhancer_settings(1), lvtest::rgbe_dims(w, h), 2,
                                0, nullptr, path.c_str());
    const EnhRun inMemory = run(&src, lvtest::enhancer_settings(1), lvtest::rgbe_dims(w, h));
    std::remove(path.c_str());
    ASSERT_GT(fromFile.rc, 0);
    EXPECT_EQ(fromFile.out(), inMemory.out());
}

TEST(EnhancerEntry, RunModeNineReportsTheReducedSize) {
    struct Case {
        int w, h;
        float mode;
        int rc, rw, rh;
    };
    // In run mode 9 the entry writes the reduced width and height as two int32 values at the
    // block's start. 3000x2000 returns 3 with 750x500, and 1600x120 returns 2 with 800x60.
    for (const Case& c : {Case{3000, 2000, 0, 3, 750, 500}, Case{2000, 3000, 0, 3, 500, 750},
                          Case{1600, 120, 0, 2, 800, 60}}) {
        MethodSettings s = lvtest::enhancer_settings(c.mode);
        std::vector<uint8_t> work(64, 0);
        std::vector<float> table(256);
        OptimParams o;
        init_optim_param(&o);
        o.runMode = 9;
        LogLumStats st{};
        const std::vector<uint8_t> src(size_t(4) * c.w * c.h, 0);
        ASSERT_EQ(lv_tm_enhancer(0, s.slot, nullptr, &st, table.data(), nullptr,
                                 lvtest::rgbe_dims(c.w, c.h), o, nullptr, src.data(), work.data()),
                  c.rc)
            << c.w;
        int32_t size[2];
        std::memcpy(size, work.data(), sizeof size);
        EXPECT_EQ(size[0], c.rw);
        EXPECT_EQ(size[1], c.rh);
    }
    // "Slider" mode makes a full run.
    const std::vector<uint8_t> src = lvtest::make_scene_rgbe(80, 60);
    // enhancer_settings(1) puts 1 in slot 16; with it, run mode 9 still renders and returns a
    // positive code.
    EXPECT_GT(run(&src, lvtest::enhancer_settings(1), lvtest::rgbe_dims(80, 60), 2, 9).rc, 0);
}

TEST(EnhancerEntry, CacheModesReuseTheKeptCore) {
    const int w = 1000, h = 24;
    const std::vector<uint8_t> src = lvtest::make_scene_rgbe(w, h);
    // Both depths are tried, since keeping the core must also leave a 16-bit output unchanged.
    for (int bits : {8, 16}) {
        const DimParams d = lvtest::rgbe_dims(w, h, bits);
        MethodSettings s = lvtest::enhancer_settings(1);
        const EnhRun plain = run(&src, s, d);
        s[19] = 2;
        EnhRun kept = run(&src, s, d);
        ASSERT_GT(kept.rc, 0);
        // The kept core does not overwrite the output (16-bit output included).
        EXPECT_EQ(kept.out(), plain.out()) << bits;

        // A second settings set with slots 8, 2 and 9 changed gives the fresh picture to compare
        // against.
        MethodSettings s2 = lvtest::enhancer_settings(1);
        s2[8] = 5;
        s2[2] = 30;
        s2[9] = 20;
        const EnhRun fresh = run(&src, s2, d);
        s2[19] = 1;
        s2[56] = 100;
        s2[57] = 300;
        // The reuse run takes the kept block and cache slot 19 at 1, with slots 56 and 57 at 100
        // and 300. Columns 100 to 299 must equal the fresh render with the new settings; every
        // other column must keep the plain render's bytes.
        const EnhRun reused = run(&src, s2, d, 2, 0, &kept.work);
        ASSERT_GT(reused.rc, 0);
        const std::vector<uint8_t> a = reused.out(), b = fresh.out(), c = plain.out();
        // Bytes per pixel: 3 at 8 bits, 6 at 16 bits.
        const size_t px = size_t(3) * (bits / 8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (size_t k = 0; k < px; ++k) {
                    const size_t i = (size_t(y) * w + x) * px + k;
                    ASSERT_EQ(a[i], (x >= 100 && x < 300) ? b[i] : c[i]) << x << "," << y;
                }
    }
}

TEST(EnhancerEntry, LargeImagePath) {
    const std::vector<uint8_t> src = lvtest::make_scene_rgbe(1600, 120);
    const DimParams d = lvtest::rgbe_dims(1600, 120);
    const EnhRun four = run(&src, lvtest::enhancer_settings(0), d, 4, 0);
    // Run mode 1 takes the large-image path, and its output is compared with a four-thread run in
    // mode 0 on the same source.
    const EnhRun path = run(&src, lvtest::enhancer_settings(0), d, 4, 1);
    ASSERT_GT(four.rc, 0);
    ASSERT_GT(path.rc, 0);
    const std::vector<uint8_t> a = four.out(), b = path.out();
    double diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff += std::abs(int(a[i]) - int(b[i]));
    // Measured: a mean difference of 3.4 levels (one cycle from the enlarged reduced
    // solution against four from zero).
    EXPECT_LT(diff / double(a.size()), 5.0);

    {
        ScopedWorkAllocFailure fail(1);  // the reduced copy's block
        EXPECT_EQ(run(&src, lvtest::enhancer_settings(0), d, 4, 1).rc, -4);
    }

    // A reduced side below 10 fails the reduced solve: exactly the four-cycle run.
    const std::vector<uint8_t> thin = lvtest::make_scene_rgbe(4000, 16);
    const EnhRun t4 = run(&thin, lvtest::enhancer_settings(0), lvtest::rgbe_dims(4000, 16), 4, 0);
    // A height of 16 gives a reduced side below 10, so mode 1 must give exactly the mode 0 bytes.
    const EnhRun t1 = run(&thin, lvtest::enhancer_settings(0), lvtest::rgbe_dims(4000, 16), 4, 1);
    ASSERT_GT(t4.rc, 0);
    EXPECT_EQ(t4.out(), t1.out());
}

TEST(EnhancerEntry, SliderRenderOfASmallImageIsAPicture) {
    const int w = 120, h = 80;
    const std::vector<uint8_t> src = lvtest::make_scene_rgbe(w, h);
    const EnhRun r = run(&src, lvtest::enhancer_settings(1), lvtest::rgbe_dims(w, h));
    ASSERT_GT(r.rc, 0);
    const std::vector<uint8_t> out = r.out();
    const double glass = mean_in(out, w, h, lvtest::scene_layout().windowGlass);
    const double shadow = mean_in(out, w, h, lvtest::scene_layout().darkest);
    EXPECT_GT(glass, shadow + 60) << glass << " " << shadow;
}

TEST(EnhancerEntry, ThreadCountDoesNotChangeTheImage) {
    const std::vector<uint8_t> src = lvtest::make_scene_rgbe(200, 150);
    for (float mode : {0.0f, 1.0f}) {
        // Thread count is checked in both settings modes, 1 against 8 threads.
        const EnhRun a = run(&src, lvtest::enhancer_settings(mode), lvtest::rgbe_dims(200, 150), 1);
        const EnhRun b = run(&src, lvtest::enhancer_settings(mode), lvtest::rgbe_dims(200, 150), 8);
        ASSERT_GT(a.rc, 0);
        EXPECT_EQ(a.out(), b.out()) << mode;
    }
}

TEST(EnhancerEntry, AllocationFailures) {
    const std::vector<uint8_t> src = lvtest::make_scene_rgbe(60, 40);
    MethodSettings s = lvtest::enhancer_settings(1);
    s[19] = 2;
    EnhRun kept = run(&src, s, lvtest::rgbe_dims(60, 40));
    ASSERT_GT(kept.rc, 0);
    s[19] = 1;
    // With slot 56 non-zero the first allocation is the column copy, and its failure gives -4.
    // With slot 56 at 0 the first is the core copy, giving -304.
    s[56] = 10;
    {
        ScopedWorkAllocFailure fail(1);  // the column copy
        EXPECT_EQ(run(&src, s, lvtest::rgbe_dims(60, 40), 1, 0, &kept.work).rc, -4);
    }
    s[56] = 0;
    {
        ScopedWorkAllocFailure fail(1);  // the core copy
        EXPECT_EQ(run(&src, s, lvtest::rgbe_dims(60, 40), 1, 0, &kept.work).rc, -304);
    }
}

// Cache mode 2: every failed allocation gives an error (the keep buffer's -305 among them)
// or the same image, never a crash or a damaged image passed off as complete.
TEST(EnhancerEntry, KeepBufferFailure) {
    const std::vector<uint8_t> src = lvtest::make_scene_rgbe(40, 30);
    MethodSettings s = lvtest::enhancer_settings(1);
    s[19] = 2;
    const EnhRun whole = run(&src, s, lvtest::rgbe_dims(40, 30), 1);
    ASSERT_GT(whole.rc, 0);
    bool saw305 = false;
    // Any k up to 63 must either render the same bytes as the unfailed run or return -4, -304 or
    // -305. At least one k must reach the keep buffer and give -305.
    for (int k = 1; k < 64; ++k) {
        ScopedWorkAllocFailure fail(k);
        const EnhRun r = run(&src, s, lvtest::rgbe_dims(40, 30), 1);
        if (r.rc > 0) {
            EXPECT_EQ(r.out(), whole.out()) << k;
        } else {
            EXPECT_TRUE(r.rc == -4 || r.rc == -304 || r.rc == -305) << k << " " << r.rc;
        }
        saw305 = saw305 || r.rc == -305;
    }
    EXPECT_TRUE(saw305);
}

// A 16-bit source read from a file on the large-image path needs twice its size in the
// block; a plan that holds less is refused with -12 and its line.
TEST(EnhancerEntry, FileSourceTooLargeForThePlan) {
    const int w = 1200, h = 40;
    DimParams d = lvtest::rgbe_dims(w, h, 8);
    d.bpsIn = 16;
    MethodSettings s = lvtest::enhancer_settings(0);
    int64_t plan[2];
    size_t total = 0;
    mem4enhancer(1, s.slot, plan, &total, d);
    const size_t I = size_t(h) * size_t(d.rowIn) * 2;
    ASSERT_LT(total, 2 * I);
    std::vector<uint8_t> work(total, 0);
    std::vector<float> table(256);
    exp_lut(table.data(), -8);
    // A 65536-entry curve of 0.5 is passed in the argument that the other tests leave null.
    std::vector<float> curve(65536, 0.5f);
    OptimParams o;
    init_optim_param(&o);
    o.runMode = 1;
    o.sourceFile = const_cast<char*>("/nonexistent/scene.hdr");
    LogLumStats st{};
    testing::internal::CaptureStdout();
    const int rc = lv_tm_enhancer(1, s.slot, nullptr, &st, table.data(), curve.data(), d, o,
                                  nullptr, nullptr, work.data());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -12);
    EXPECT_NE(out.find("which is less than twice the size of the input image"), std::string::npos)
        << out;
}

TEST(EnhancerEntry, AbsurdSettingsGiveAnImageOrAnError) {
    const std::vector<uint8_t> src = lvtest::make_scene_rgbe(40, 30);
    const float absurd[] = {1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (float mode : {0.0f, 1.0f})
        for (float v : absurd) {
            MethodSettings s{};
            // Every slot takes the extreme value except slot 16 (the mode), cache slot 19 and slot
            // 55, which are set after. The run must return something other than 0.
            for (int i = 0; i < kMethodSettingsSlots; ++i)
                s[i] = v;
            s[16] = mode;
            s[19] = 0;
            s[55] = 0;
            const EnhRun r = run(&src, s, lvtest::rgbe_dims(40, 30));
            EXPECT_NE(r.rc, 0) << v;
        }
}

}  // namespace
