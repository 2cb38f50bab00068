#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/fileio/radiance.h"
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/enhancer_tempfile.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/records.h"
#include "tests/support/rgbe_images.h"

namespace {

int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// A private folder (0700) holding the Radiance source and the six temporary paths.
struct TempFolder {
    std::string dir;
    std::string hdr, p[6];
    TempFolder() {
        char pattern[] = "/tmp/lv_enh_tf_XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        dir = made ? made : "/tmp";
        hdr = dir + "/source.hdr";
        for (int i = 0; i < 6; ++i)
            p[i] = dir + "/t" + std::to_string(i + 1);
    }
    ~TempFolder() {
        std::remove(hdr.c_str());
        for (const std::string& s : p)
            std::remove(s.c_str());
        rmdir(dir.c_str());
    }
    void fill(OptimParams* o) {
        o->tempFileMode = 1;
        o->sourceFile = const_cast<char*>(hdr.c_str());
        char** paths[6] = {&o->tempPath1, &o->tempPath2, &o->tempPath3,
                           &o->tempPath4, &o->tempPath5, &o->tempPath6};
        for (int i = 0; i < 6; ++i)
            *paths[i] = const_cast<char*>(p[i].c_str());
    }
};

std::vector<float> exp_table() {
    std::vector<float> t(256);
    exp_lut(t.data(), -8);
    return t;
}

TEST(EnhancerTempFile, StageZeroMatchesTheInMemoryPlane) {
    const int w = 48, h = 32;
    TempFolder tf;
    const std::vector<float> table = exp_table();
    std::vector<uint8_t> img = lvtest::make_scene_rgbe(w, h);
    // A few black pixels: the file form gives them the minimum, the in-memory form the mean.
    const std::vector<int> black = {5, 17 * w + 30, w * h - 1};
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            for (int i : black)
                img[size_t(i / w) * 4 * w + 3 * w + size_t(i % w)] = 0;
        ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), w, h, nullptr, nullptr, img.data()), h);
        std::vector<uint8_t> mem = img;
        mem.resize(size_t(w) * h * 4);
        std::vector<float> expect(size_t(w) * h), got(size_t(w) * h, 7.0f);
        LogLumStats se{}, sg{};
        ASSERT_EQ(calc_tm0(0, 3, w, 0, 3 * w, w, h, w, h, &se, table.data(), nullptr, mem.data(),
                           expect.data()),
                  h);
        ASSERT_EQ(
            calc_tm0s(0, w, h, &sg, table.data(), tf.hdr.c_str(), tf.p[0].c_str(), got.data()), h);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(sg[k], se[k]) << k;
        float mn = 1e30f;
        for (size_t i = 0; i < got.size(); ++i)
            mn = std::min(mn, got[i]);
        for (size_t i = 0; i < got.size(); ++i) {
            const bool marked =
                pass == 1 && std::find(black.begin(), black.end(), int(i)) != black.end();
            if (marked) {
                EXPECT_EQ(got[i], mn) << i;
                EXPECT_NE(got[i], expect[i]) << i;
            } else {
                ASSERT_EQ(got[i], expect[i]) << i;
            }
        }
    }
}

TEST(EnhancerTempFile, StageZeroReportsAFileItCannotUse) {
    const int w = 40, h = 30;
    TempFolder tf;
    const std::vector<float> table = exp_table();
    const std::vector<uint8_t> img = lvtest::make_scene_rgbe(w, h);
    std::vector<float> plane(size_t(w) * h);
    LogLumStats st{};
    // Missing: the reader's own code, not a plane of whatever the memory held.
    EXPECT_EQ(calc_tm0s(0, w, h, &st, table.data(), tf.hdr.c_str(), tf.p[0].c_str(), plane.data()),
              -1);
    // Another size.
    ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), w, h, nullptr, nullptr, img.data()), h);
    EXPECT_EQ(
        calc_tm0s(0, w + 2, h, &st, table.data(), tf.hdr.c_str(), tf.p[0].c_str(), plane.data()),
        -200);
    // Truncated.
    struct stat sb {};
    ASSERT_EQ(stat(tf.hdr.c_str(), &sb), 0);
    ASSERT_EQ(truncate(tf.hdr.c_str(), sb.st_size / 2), 0);
    const int r =
        calc_tm0s(0, w, h, &st, table.data(), tf.hdr.c_str(), tf.p[0].c_str(), plane.data());
    std::vector<uint8_t> scratch(size_t(w) * h * 4);
    const int reader = lv_io_read_rgbe(w, h, tf.hdr.c_str(), scratch.data());
    EXPECT_LT(reader, 0);
    EXPECT_EQ(r, reader);
    // Sizes and kinds.
    EXPECT_EQ(calc_tm0s(0, 9, h, &st, table.data(), tf.hdr.c_str(), tf.p[0].c_str(), plane.data()),
              -1);
    EXPECT_EQ(calc_tm0s(1, w, h, &st, table.data(), tf.hdr.c_str(), tf.p[0].c_str(), plane.data()),
              -3);
}

struct Stage1 {
    int rc = 0;
    std::vector<float> work;
    LogLumStats stats{};
};

Stage1 stage1(const std::vector<uint8_t>& img, int w, int h, float mode, int levels,
              TempFolder* tf) {
    Stage1 r;
    MethodSettings s = lvtest::enhancer_settings(mode);
    const DimParams d = lvtest::rgbe_dims(w, h);
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = 3;
    std::vector<float> source(size_t(w) * h * 2, -123.0f);
    r.work.assign(size_t(w) * h * 2, 0.0f);
    const std::vector<float> table = exp_table();
    if (tf) {
        tf->fill(&o);
        // The mode's stage 1 works at the start of the work memory, which is also its source.
        r.rc = calc_tm1(0, s.slot, levels, &r.stats, table.data(), nullptr, d, o, nullptr,
                        reinterpret_cast<uint8_t*>(r.work.data()), r.work.data());
    } else {
        std::memcpy(source.data(), img.data(), img.size());
        r.rc = calc_tm1(0, s.slot, levels, &r.stats, table.data(), nullptr, d, o, nullptr,
                        reinterpret_cast<uint8_t*>(source.data()), r.work.data());
    }
    return r;
}

TEST(EnhancerTempFile, StageOneMatchesTheInMemoryForms) {
    const int w = 150, h = 100;
    const std::vector<uint8_t> img = lvtest::make_scene_rgbe(w, h);
    for (float mode : {0.0f, 1.0f}) {
        TempFolder tf;
        ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), w, h, nullptr, nullptr, img.data()), h);
        const int fds = open_descriptors();
        const Stage1 mem = stage1(img, w, h, mode, 4, nullptr);
        const Stage1 file = stage1(img, w, h, mode, 4, &tf);
        EXPECT_EQ(open_descriptors(), fds);
        ASSERT_EQ(mem.rc, w);
        ASSERT_EQ(file.rc, w);
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(file.stats[k], mem.stats[k]) << mode << " word " << k;
        EXPECT_EQ(file.work, mem.work) << mode;
    }
}

// Every open, seek, read and write of stages 0 and 1 made to fail in turn.
TEST(EnhancerTempFile, StageOneIoFailures) {
    const int w = 40, h = 30;
    const std::vector<uint8_t> img = lvtest::make_scene_rgbe(w, h);
    struct Case {
        float mode;
        EnhancerTempIo kind;
        int k;
        int rc;
        const char* line;
    };
    const Case cases[] = {
        {0, EnhancerTempIo::Open, 1, -1, ""},   // stage 0's copy ("wb")
        {0, EnhancerTempIo::Write, 1, -2, ""},  // stage 0's copy
        {0, EnhancerTempIo::Open, 2, -1, ""},   // stage 0 reading back
        {0, EnhancerTempIo::Read, 1, -2, ""},   // its first row
        {0, EnhancerTempIo::Read, h, -2, ""},   // its last row
        {0, EnhancerTempIo::Open, 3, -1, "can not open temporary file\n"},
        {0, EnhancerTempIo::Write, 2, -2, "could not write to temporary file\n"},
        {0, EnhancerTempIo::Open, 4, -1, "can not open temporary file\n"},
        {0, EnhancerTempIo::Read, h + 1, -2,
         "can not read temporary file at 0 - returned 0 instead of 4\n"},
        {0, EnhancerTempIo::Read, h + 2, -2,
         "can not read temporary file at 1 - returned 0 instead of 4\n"},
        {0, EnhancerTempIo::Read, 2 * h, -2,
         "can not read temporary file at 29 - returned 0 instead of 4\n"},
        {1, EnhancerTempIo::Open, 4, -1, "can not open temporary file\n"},
        {1, EnhancerTempIo::Seek, 1, -1, ""},  // target level 1's position
        {1, EnhancerTempIo::Read, h + 3, -2,
         "can not read temporary file at 2 - returned 0 instead of 4\n"},
    };
    for (const Case& c : cases) {
        TempFolder tf;
        ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), w, h, nullptr, nullptr, img.data()), h);
        const int fds = open_descriptors();
        testing::internal::CaptureStdout();
        Stage1 r;
        {
            ScopedEnhancerTempIoFailure fail(c.kind, c.k);
            r = stage1(img, w, h, c.mode, 3, &tf);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.rc, c.rc) << int(c.kind) << " #" << c.k << " mode " << c.mode;
        EXPECT_EQ(out, c.line) << int(c.kind) << " #" << c.k << " mode " << c.mode;
        EXPECT_EQ(open_descriptors(), fds);
    }
    // No memory for stage 0's row buffer.
    TempFolder tf;
    ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), w, h, nullptr, nullptr, img.data()), h);
    std::vector<float> plane(size_t(w) * h);
    LogLumStats st{};
    const std::vector<float> table = exp_table();
    int rc = 0;
    for (int k = 1; k <= 4 && rc != -4; ++k) {
        ScopedWorkAllocFailure fail(k);
        rc = calc_tm0s(0, w, h, &st, table.data(), tf.hdr.c_str(), tf.p[0].c_str(), plane.data());
    }
    EXPECT_EQ(rc, -4);
}

TEST(EnhancerTempFile, OpensRefuseASymbolicLinkAndCreatePrivateFiles) {
    TempFolder tf;
    const std::string target = tf.dir + "/victim";
    FILE* v = std::fopen(target.c_str(), "wb");
    ASSERT_NE(v, nullptr);
    std::fputs("keep", v);
    std::fclose(v);
    ASSERT_EQ(symlink(target.c_str(), tf.p[0].c_str()), 0);
    EXPECT_EQ(enhancer_tf_open(tf.p[0].c_str(), "wb"), nullptr);
    struct stat sb {};
    ASSERT_EQ(stat(target.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 4);
    std::remove(target.c_str());
    FILE* f = enhancer_tf_open(tf.p[1].c_str(), "wb+");
    ASSERT_NE(f, nullptr);
    const float x[3] = {1, 2, 3};
    EXPECT_EQ(enhancer_tf_write(x, 3, f), 4u);
    enhancer_tf_close(f);
    ASSERT_EQ(stat(tf.p[1].c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_EQ(sb.st_size, 12);
}

}  // namespace

namespace {

TEST(EnhancerTempFile, StreamingOperatorEqualsTheOperator) {
    struct Size {
        int w, h;
    };
    for (const Size sz : {Size{2, 2}, Size{7, 5}, Size{8, 6}, Size{33, 17}})
        for (int wrap : {0, 1}) {
            std::vector<float> in(size_t(sz.w) * sz.h);
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = std::sin(float(i) * 0.37f) * 3.0f + float(i % 5);
            std::vector<float> expect(in.size());
            tm20m(1, sz.w, sz.h, wrap, in.data(), expect.data());
            std::vector<float> got = in;
            EXPECT_EQ(tm20m_streaming(sz.w, sz.h, wrap, got.data()), sz.h);
            EXPECT_EQ(got, expect) << sz.w << "x" << sz.h << " wrap " << wrap;
        }
    std::vector<float> g(12, 1.0f);
    ScopedWorkAllocFailure fail(1);
    EXPECT_EQ(tm20m_streaming(4, 3, 0, g.data()), -4);
}

TEST(EnhancerTempFile, StripsRoundTripAtAPosition) {
    TempFolder tf;
    FILE* f = enhancer_tf_open(tf.p[2].c_str(), "wb+");
    ASSERT_NE(f, nullptr);
    const std::vector<float> strip = {1.5f, -2.0f, 3.25f, 1e-20f, 7.0f};
    EXPECT_EQ(write_strip(f, 100, 5, strip.data()), 4);
    std::vector<float> back(5, 0.0f);
    EXPECT_EQ(read_strip(f, 100, 5, back.data()), 4);
    EXPECT_EQ(back, strip);
    // Before the strip the file holds zeros (a hole); near its end only one item of 5 bytes.
    EXPECT_EQ(read_strip(f, 0, 5, back.data()), 4);
    EXPECT_EQ(back, std::vector<float>(5, 0.0f));
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_strip(f, 103, 5, back.data()), -21);
    {
        ScopedEnhancerTempIoFailure fail(EnhancerTempIo::Write, 1);
        EXPECT_EQ(write_strip(f, 0, 5, strip.data()), -22);
    }
    {
        ScopedEnhancerTempIoFailure fail(EnhancerTempIo::Seek, 1);
        EXPECT_EQ(write_strip(f, 0, 5, strip.data()), -20);
        EXPECT_EQ(read_strip(f, 0, 5, back.data()), 4);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can not read temporary file - returned 1 instead of 4 in tm20\n"
              "could not write to temporary file in tm20 - - returned 0 instead of 4 \n");
    enhancer_tf_close(f);
}

}  // namespace

namespace {

struct FinalRun {
    int rc = 0;
    std::vector<uint8_t> out;
    std::string line;
};

// The final stage with the values at their place inside the output and the source rows in
// the file at the first temporary path; `rowOut` in samples.
FinalRun final_from_file(const std::vector<uint8_t>& img, const std::vector<float>& values, int w,
                         int h, int bits, int rowOut, TempFolder* tf,
                         EnhancerTempIo failKind = EnhancerTempIo::Open, int failAt = 0) {
    FinalRun r;
    MethodSettings s = lvtest::enhancer_settings(1);
    DimParams d = lvtest::rgbe_dims(w, h);
    d.bpsOut = bits;
    d.rowOut = rowOut;
    LogLumStats st{};
    st[0] = 1.0f;
    st[1] = 100.0f;
    st[2] = 0.01f;
    st[4] = -2.0f;
    st[5] = 2.0f;
    st[6] = 3.0f;
    const std::vector<float> table = exp_table();
    OptimParams o;
    init_optim_param(&o);
    tf->fill(&o);
    {
        FILE* f = enhancer_tf_open(tf->p[0].c_str(), "wb");
        EXPECT_EQ(enhancer_tf_write(img.data(), size_t(w) * h, f), 4u);
        enhancer_tf_close(f);
    }
    const size_t bytes = std::max(size_t(rowOut) * h * (bits / 8),
                                  2 * size_t(h) * (rowOut - 2 * w) + 4 * size_t(w) * h);
    r.out.assign(bytes, 0);
    std::memcpy(r.out.data() + 2 * size_t(h) * (rowOut - 2 * w), values.data(), values.size() * 4);
    testing::internal::CaptureStdout();
    {
        ScopedEnhancerTempIoFailure fail(failKind, failAt);
        r.rc = calc_tm3(0, s.slot, nullptr, &st, table.data(), nullptr, d, o, nullptr, 0, nullptr,
                        nullptr, nullptr, r.out.data());
    }
    r.line = testing::internal::GetCapturedStdout();
    r.out.resize(size_t(rowOut) * h * (bits / 8));
    return r;
}

TEST(EnhancerTempFile, FinalStageFromTheFileGivesTheInMemoryBytes) {
    struct Case {
        int w, h, bits, rowOut;
    };
    // 15 x 11 with a row of 3w puts the values at an odd multiple of two bytes.
    for (const Case c : {Case{40, 30, 8, 120}, Case{40, 30, 16, 120}, Case{15, 11, 16, 45},
                         Case{15, 11, 8, 50}, Case{16, 12, 8, 32}}) {
        TempFolder tf;
        const std::vector<uint8_t> img = lvtest::make_scene_rgbe(c.w, c.h);
        std::vector<float> values(size_t(c.w) * c.h);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = float(0.2 + 0.6 * std::sin(double(i) * 0.01) * std::sin(double(i) * 0.01));
        MethodSettings s = lvtest::enhancer_settings(1);
        DimParams d = lvtest::rgbe_dims(c.w, c.h);
        d.bpsOut = c.bits;
        d.rowOut = c.rowOut;
        LogLumStats st{};
        st[0] = 1.0f;
        st[1] = 100.0f;
        st[2] = 0.01f;
        st[4] = -2.0f;
        st[5] = 2.0f;
        st[6] = 3.0f;
        const std::vector<float> table = exp_table();
        OptimParams o;
        init_optim_param(&o);
        o.nbProc = 2;
        std::vector<float> v = values;
        std::vector<uint8_t> expect(size_t(c.rowOut) * c.h * (c.bits / 8), 0);
        std::vector<uint8_t> mem = img;
        const int spp = c.rowOut >= 3 * c.w ? 3 : 0;
        if (spp == 0) {
            // A row shorter than the three samples of a pixel: the mode has no room and refuses.
            const FinalRun r = final_from_file(img, values, c.w, c.h, c.bits, c.rowOut, &tf);
            EXPECT_EQ(r.rc, -1);
            continue;
        }
        ASSERT_GT(calc_tm3(0, s.slot, nullptr, &st, table.data(), nullptr, d, o, nullptr, 0,
                           nullptr, mem.data(), v.data(), expect.data()),
                  0);
        const FinalRun r = final_from_file(img, values, c.w, c.h, c.bits, c.rowOut, &tf);
        EXPECT_EQ(r.rc, c.h);
        // The samples of every row; past them a row holds whatever the buffer held.
        const size_t rowBytes = size_t(c.rowOut) * (c.bits / 8),
                     used = size_t(3 * c.w) * (c.bits / 8);
        for (int y = 0; y < c.h; ++y)
            ASSERT_TRUE(std::equal(expect.begin() + long(y * rowBytes),
                                   expect.begin() + long(y * rowBytes + used),
                                   r.out.begin() + long(y * rowBytes)))
                << c.w << "x" << c.h << " bits " << c.bits << " row " << c.rowOut << " y " << y;
    }
}

TEST(EnhancerTempFile, FinalStageIoFailures) {
    const int w = 20, h = 12;
    const std::vector<uint8_t> img = lvtest::make_scene_rgbe(w, h);
    const std::vector<float> values(size_t(w) * h, 0.5f);
    struct Case {
        EnhancerTempIo kind;
        int k;
        int rc;
        const char* line;
    };
    for (const Case c :
         {Case{EnhancerTempIo::Open, 1, -1, ""},
          Case{EnhancerTempIo::Read, 1, -312,
               "tm3 could not read from input file at 0  - returned  0  instead of 4\n"},
          Case{EnhancerTempIo::Read, 12, -312,
               "tm3 could not read from input file at 11  - returned  0  instead of 4\n"}}) {
        TempFolder tf;
        const int fds = open_descriptors();
        const FinalRun r = final_from_file(img, values, w, h, 8, 3 * w, &tf, c.kind, c.k);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(open_descriptors(), fds);
    }
}

}  // namespace

namespace {

TEST(EnhancerTempFile, TwoLevelSolveLeavesItsSolutionInTheSecondPath) {
    const int w = 30, h = 20;
    const int64_t wh = int64_t(w) * h;
    MethodSettings s = lvtest::enhancer_settings(1);
    std::vector<float> pyramid(size_t(wh) * 2);
    for (size_t i = 0; i < pyramid.size(); ++i)
        pyramid[i] = float(std::sin(double(i) * 0.05)) * 0.2f;
    for (int n : {0, 1, 2}) {
        TempFolder tf;
        OptimParams mem;
        init_optim_param(&mem);
        OptimParams file = mem;
        tf.fill(&file);
        std::vector<float> a = pyramid, b = pyramid;
        ASSERT_EQ(calc_tm2new2(n, s.slot, nullptr, a.data(), lvtest::rgbe_dims(w, h), mem), 1);
        ASSERT_EQ(calc_tm2new2(n, s.slot, nullptr, b.data(), lvtest::rgbe_dims(w, h), file), 1);
        EXPECT_EQ(a, b);
        std::vector<float> parked(size_t(wh), -1.0f);
        FILE* f = enhancer_tf_open(tf.p[1].c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(enhancer_tf_read(parked.data(), size_t(wh), f), 4u);
        enhancer_tf_close(f);
        EXPECT_TRUE(std::equal(parked.begin(), parked.end(), a.begin())) << n;
        for (EnhancerTempIo kind : {EnhancerTempIo::Open, EnhancerTempIo::Write}) {
            std::vector<float> c = pyramid;
            const int fds = open_descriptors();
            ScopedEnhancerTempIoFailure fail(kind, 1);
            testing::internal::CaptureStdout();
            EXPECT_EQ(calc_tm2new2(n, s.slot, nullptr, c.data(), lvtest::rgbe_dims(w, h), file),
                      kind == EnhancerTempIo::Open ? -1 : -2);
            EXPECT_EQ(testing::internal::GetCapturedStdout(),
                      kind == EnhancerTempIo::Open
                          ? "can not open temporary file " + tf.p[1] + "\n"
                          : "could not write to temporary file tempPath1\n");
            EXPECT_EQ(open_descriptors(), fds);
        }
    }
}

// The "Light" relaxation with its right-hand sides in a stream: the in-memory bytes, on
// sizes that 2^L divides and on ones that it does not, with wrap off and on.
struct RelaxRun {
    int rc = 0;
    std::vector<float> data;
    std::string line;
};

RelaxRun relax_in_file(const std::vector<float>& f, int w, int h, int L, float wrap,
                       EnhancerTempIo failKind = EnhancerTempIo::Open, int failAt = 0) {
    MethodSettings s = lvtest::enhancer_settings(0);
    s[15] = wrap;
    EnhancerRelaxLevels lv;
    EXPECT_EQ(enhancer_relax_levels(w, h, L, &lv), 0);
    TempFolder tf;
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = 3;
    tf.fill(&o);
    RelaxRun r;
    r.data.assign(size_t(lv.length), 7.0f);
    std::copy(f.begin(), f.end(), r.data.begin());
    FILE* stream = enhancer_tf_open(tf.p[1].c_str(), "wb+");
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(enhancer_tf_write(f.data(), f.size(), stream), 4u);
    testing::internal::CaptureStdout();
    {
        ScopedEnhancerTempIoFailure fail(failKind, failAt);
        r.rc = calc_tm2old(lv.width[lv.count], lv.height[lv.count], lv.length, 0, L, s.slot,
                           lvtest::rgbe_dims(w, h), o, stream, nullptr, r.data.data());
    }
    r.line = testing::internal::GetCapturedStdout();
    enhancer_tf_close(stream);
    if (r.rc > 0) {  // exp(u) is also at the start of the second path
        std::vector<float> parked(f.size(), -1.0f);
        FILE* in = enhancer_tf_open(tf.p[1].c_str(), "rb");
        EXPECT_NE(in, nullptr);
        EXPECT_EQ(enhancer_tf_read(parked.data(), parked.size(), in), 4u);
        enhancer_tf_close(in);
        EXPECT_TRUE(std::equal(parked.begin(), parked.end(), r.data.begin()));
    }
    return r;
}

std::vector<float> divergence_like(int w, int h) {
    std::vector<float> f(size_t(w) * h);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = float(std::sin(double(i) * 0.037) * std::cos(double(i % size_t(w)) * 0.11)) * 0.3f;
    return f;
}

TEST(EnhancerTempFile, LightRelaxationFromTheStreamGivesTheInMemoryBytes) {
    struct Size {
        int w, h, L;
        float wrap;
    };
    for (const Size c :
         {Size{64, 48, 2, 0}, Size{50, 37, 2, 0}, Size{50, 37, 2, 1}, Size{41, 30, 1, 1}}) {
        const std::vector<float> f = divergence_like(c.w, c.h);
        EnhancerRelaxLevels lv;
        ASSERT_EQ(enhancer_relax_levels(c.w, c.h, c.L, &lv), 0);
        MethodSettings s = lvtest::enhancer_settings(0);
        s[15] = c.wrap;
        OptimParams o;
        init_optim_param(&o);
        o.nbProc = 3;
        std::vector<float> mem(size_t(lv.length), 0.0f);
        std::copy(f.begin(), f.end(), mem.begin());
        ASSERT_EQ(calc_tm2old(lv.width[lv.count], lv.height[lv.count], lv.length, 0, c.L, s.slot,
                              lvtest::rgbe_dims(c.w, c.h), o, nullptr, nullptr, mem.data()),
                  c.h);
        const int fds = open_descriptors();
        const RelaxRun file = relax_in_file(f, c.w, c.h, c.L, c.wrap);
        EXPECT_EQ(open_descriptors(), fds);
        ASSERT_EQ(file.rc, c.h) << file.line;
        EXPECT_TRUE(std::equal(mem.begin(), mem.begin() + long(f.size()), file.data.begin()))
            << c.w << "x" << c.h << " wrap " << c.wrap;
    }
}

// Run mode 1: one cycle from the data array's first w x h floats as the starting u; in memory
// f lies after the solution pyramid, in the file form in the stream.
TEST(EnhancerTempFile, LightRelaxationFromAStartingSolutionGivesTheInMemoryBytes) {
    const int w = 50, h = 37, L = 2;
    const std::vector<float> f = divergence_like(w, h);
    EnhancerRelaxLevels lv;
    ASSERT_EQ(enhancer_relax_levels(w, h, L, &lv), 0);
    std::vector<float> start(f.size());
    for (size_t i = 0; i < start.size(); ++i)
        start[i] = float(std::cos(double(i) * 0.013)) * 0.5f;
    MethodSettings s = lvtest::enhancer_settings(0);
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = 3;
    o.runMode = 1;
    std::vector<float> mem(size_t(lv.length) * 2, 0.0f);
    std::copy(start.begin(), start.end(), mem.begin());
    std::copy(f.begin(), f.end(), mem.begin() + lv.length);
    ASSERT_EQ(calc_tm2old(lv.width[lv.count], lv.height[lv.count], lv.length, lv.length * 4, L,
                          s.slot, lvtest::rgbe_dims(w, h), o, nullptr, nullptr, mem.data()),
              h);
    TempFolder tf;
    tf.fill(&o);
    std::vector<float> data(size_t(lv.length), 7.0f);
    std::copy(start.begin(), start.end(), data.begin());
    FILE* stream = enhancer_tf_open(tf.p[1].c_str(), "wb+");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(enhancer_tf_write(f.data(), f.size(), stream), 4u);
    const int fds = open_descriptors();
    EXPECT_EQ(calc_tm2old(lv.width[lv.count], lv.height[lv.count], lv.length, 0, L, s.slot,
                          lvtest::rgbe_dims(w, h), o, stream, nullptr, data.data()),
              h);
    EXPECT_EQ(open_descriptors(), fds);
    enhancer_tf_close(stream);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + long(f.size()), mem.begin() + lv.length));
}

// Every open, seek, read and write site of the relaxation's file form at 50 x 37, L = 2
// (levels 50 x 37, 24 x 18 and 12 x 9; level 1 at float 1850, level 2 at 2282). One cycle:
// seeks 1-6 the first relaxation (red, black), 7 and 8 level 0's residual and level 1's
// right-hand side, 9-14 and 15, 16 the same at level 1, 17 the ascent's copy of level 1,
// 18-21 its relaxation, 22 level 0's copy, 23-26; opens 1-4 level 0's residual ("wb"), parked
// u ("wb+"), residual back ("rb"), u back ("rb"), 5-8 level 1's, 9 and 10 the ascent's copies;
// writes 1-37 level 0's residual rows, 38 its parked u, 39 level 1's right-hand side, ...,
// 59 level 2's, 60 and 61 the ascent's copies; reads 1-222 the first relaxation's rows,
// 223-259 level 0's right-hand side, 260 its residual, 261 its u, ..., 390 the first row of
// level 1's copy in the ascent. Four cycles, then exp(u) to the start of the stream.
TEST(EnhancerTempFile, LightRelaxationIoFailures) {
    const int w = 50, h = 37;
    const std::vector<float> f = divergence_like(w, h);
    struct Case {
        EnhancerTempIo kind;
        int k;
        int rc;
        const char* line;
    };
    for (const Case c :
         {Case{EnhancerTempIo::Open, 1, -1, "can not open temporary file iofp21\n"},
          Case{EnhancerTempIo::Open, 2, -1, "can not open temporary file iofp23\n"},
          Case{EnhancerTempIo::Open, 3, -1, "can not open temporary file iofp22\n"},
          Case{EnhancerTempIo::Open, 4, -1, "can not open temporary file iofp24\n"},
          Case{EnhancerTempIo::Open, 9, -1, "can not open temporary file iofp31\n"},
          Case{EnhancerTempIo::Open, 10, -1, "can not open temporary file iofp31\n"},
          Case{EnhancerTempIo::Seek, 1, -1, "fseek blur1 failed for 0\n"},
          Case{EnhancerTempIo::Seek, 2, -1, "fseek2 blur1 failed for 0\n"},
          Case{EnhancerTempIo::Seek, 7, -1, "fseek2 temporary file tempPath1 failed for 0\n"},
          Case{EnhancerTempIo::Seek, 8, -1, "fseek1 temporary file tempPath1 2 failed for 7400\n"},
          Case{EnhancerTempIo::Seek, 10, -1, "fseek2 blur1 failed for 7400\n"},
          Case{EnhancerTempIo::Seek, 15, -1, "fseek2 temporary file tempPath1 failed for 7400\n"},
          Case{EnhancerTempIo::Seek, 16, -1, "fseek1 temporary file tempPath1 2 failed for 9128\n"},
          Case{EnhancerTempIo::Seek, 17, -1, "fseek temporary file iofp3 failed for 0\n"},
          Case{EnhancerTempIo::Seek, 22, -1, "fseek temporary file iofp3 failed for 0\n"},
          Case{EnhancerTempIo::Seek, 4 * 26 + 1, -1,
               "fseek1 temporary file tempPath1 2 failed for 0\n"},
          Case{EnhancerTempIo::Read, 2, -2, "could not read from temporary file iofp11\n"},
          Case{EnhancerTempIo::Read, 6 * h + 1, -2,
               "could not read from temporary file tempPath1 2\n"},
          Case{EnhancerTempIo::Read, 7 * h, -2, "could not read from temporary file tempPath1 2\n"},
          Case{EnhancerTempIo::Read, 7 * h + 1, -2, "could not read from temporary file iofp22\n"},
          Case{EnhancerTempIo::Read, 7 * h + 2, -2, "could not read from temporary file iofp24\n"},
          Case{EnhancerTempIo::Read, 390, -2, "could not read from temporary file iofp3\n"},
          Case{EnhancerTempIo::Read, 407 + 72 + h, -2,
               "could not read from temporary file iofp3\n"},
          Case{EnhancerTempIo::Write, 1, -2, "could not write to temporary file iofp21\n"},
          Case{EnhancerTempIo::Write, h, -2, "could not write to temporary file iofp21\n"},
          Case{EnhancerTempIo::Write, h + 1, -2, "could not write to temporary file iofp23\n"},
          Case{EnhancerTempIo::Write, h + 2, -2,
               "could not write to temporary file tempPath1 24x18\n"},
          Case{EnhancerTempIo::Write, 59, -2, "could not write to temporary file tempPath1 12x9\n"},
          Case{EnhancerTempIo::Write, 60, -2, "could not write to temporary file iofp31\n"},
          Case{EnhancerTempIo::Write, 4 * 61 + 1, -2,
               "could not write to temporary file tempPath1 2\n"}}) {
        const int fds = open_descriptors();
        const RelaxRun r = relax_in_file(f, w, h, 2, 0, c.kind, c.k);
        EXPECT_EQ(r.rc, c.rc) << int(c.kind) << " #" << c.k;
        EXPECT_EQ(r.line, c.line) << int(c.kind) << " #" << c.k;
        EXPECT_EQ(open_descriptors(), fds) << int(c.kind) << " #" << c.k;
    }
    // No memory for the solver's row or for the relaxation's.
    for (int k : {1, 2}) {
        const int fds = open_descriptors();
        ScopedWorkAllocFailure fail(k);
        const RelaxRun r = relax_in_file(f, w, h, 2, 0);
        EXPECT_EQ(r.rc, -4) << k;
        EXPECT_EQ(open_descriptors(), fds) << k;
    }
}

// Every open, seek and write of a run made to fail in turn: each failure is a failure and
// leaves no stream open.
TEST(EnhancerTempFile, LightRelaxationClosesEveryStreamOnEveryFailure) {
    const int w = 23, h = 18;  // level 1 by the area taps
    const std::vector<float> f = divergence_like(w, h);
    for (EnhancerTempIo kind :
         {EnhancerTempIo::Open, EnhancerTempIo::Seek, EnhancerTempIo::Write}) {
        const int64_t before = enhancer_tf_calls(kind);
        ASSERT_EQ(relax_in_file(f, w, h, 2, 1).rc, h);
        // Less the harness's own calls: the stream's open and write, and the reopening.
        const int calls =
            int(enhancer_tf_calls(kind) - before) - (kind == EnhancerTempIo::Open    ? 2
                                                     : kind == EnhancerTempIo::Write ? 1
                                                                                     : 0);
        ASSERT_GT(calls, 0);
        for (int k = 1; k <= calls; ++k) {
            const int fds = open_descriptors();
            const RelaxRun r = relax_in_file(f, w, h, 2, 1, kind, k);
            EXPECT_TRUE(r.rc == -1 || r.rc == -2) << int(kind) << " #" << k << " " << r.rc;
            EXPECT_EQ(std::count(r.line.begin(), r.line.end(), '\n'), 1) << int(kind) << " #" << k;
            EXPECT_EQ(open_descriptors(), fds) << int(kind) << " #" << k;
        }
    }
}

// The file form keeps the residual level and the solution pyramid out of memory: one row of
// work memory (and the taps of one row) where the in-memory form holds both.
TEST(EnhancerTempFile, LightRelaxationInFilesHoldsNoLevelInMemory) {
    struct Size {
        int w, h, L;
    };
    for (const Size c : {Size{64, 48, 2}, Size{50, 37, 2}}) {
        const std::vector<float> f = divergence_like(c.w, c.h);
        EnhancerRelaxLevels lv;
        ASSERT_EQ(enhancer_relax_levels(c.w, c.h, c.L, &lv), 0);
        MethodSettings s = lvtest::enhancer_settings(0);
        OptimParams o;
        init_optim_param(&o);
        std::vector<float> mem(size_t(lv.length), 0.0f);
        std::copy(f.begin(), f.end(), mem.begin());
        long long memPeak = 0, filePeak = 0;
        {
            ScopedWorkAllocMeter meter;
            ASSERT_EQ(
                calc_tm2old(lv.width[lv.count], lv.height[lv.count], lv.length, 0, c.L, s.slot,
                            lvtest::rgbe_dims(c.w, c.h), o, nullptr, nullptr, mem.data()),
                c.h);
            memPeak = meter.peak_bytes();
            EXPECT_EQ(meter.held_bytes(), 0);
        }
        RelaxRun file;
        {
            ScopedWorkAllocMeter meter;
            file = relax_in_file(f, c.w, c.h, c.L, 0);
            filePeak = meter.peak_bytes();
            EXPECT_EQ(meter.held_bytes(), 0);
        }
        ASSERT_EQ(file.rc, c.h);
        EXPECT_TRUE(std::equal(mem.begin(), mem.begin() + long(f.size()), file.data.begin()));
        const long long levels = 4 * (lv.length + int64_t(c.w) * c.h);  // u pyramid + residual
        EXPECT_GE(memPeak, levels) << c.w << "x" << c.h;
        EXPECT_LE(filePeak, 8 * 4 * c.w) << c.w << "x" << c.h;
        EXPECT_GE(memPeak - filePeak, levels - 8 * 4 * c.w) << c.w << "x" << c.h;
        std::printf("%dx%d: work memory in memory %lld bytes, in files %lld bytes\n", c.w, c.h,
                    memPeak, filePeak);
    }
}

}  // namespace

namespace {

struct EntryRun {
    int rc = 0;
    std::vector<uint8_t> out;
    std::string line;
};

EntryRun entry(const std::vector<uint8_t>* src, float mode, int w, int h, int bits, TempFolder* tf,
               EnhancerTempIo failKind = EnhancerTempIo::Open, int failAt = 0, int fileMode = 1) {
    MethodSettings s = lvtest::enhancer_settings(mode);
    DimParams d = lvtest::rgbe_dims(w, h);
    d.bpsOut = bits;
    int64_t plan[2];
    size_t total = 0;
    mem4enhancer(0, s.slot, plan, &total, d);
    std::vector<uint8_t> work(total, 0);
    const std::vector<float> table = exp_table();
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = 2;
    if (tf) {
        tf->fill(&o);
        o.tempFileMode = fileMode;
    }
    LogLumStats st{};
    EntryRun r;
    testing::internal::CaptureStdout();
    {
        ScopedEnhancerTempIoFailure fail(failKind, failAt);
        r.rc = lv_tm_enhancer(0, s.slot, nullptr, &st, table.data(), nullptr, d, o, nullptr,
                              src ? src->data() : nullptr, work.data());
    }
    r.line = testing::internal::GetCapturedStdout();
    r.out.assign(work.begin(), work.begin() + long(size_t(d.rowOut) * h * (bits / 8)));
    return r;
}

TEST(EnhancerTempFile, EntryInTheSliderModeGivesTheInMemoryBytes) {
    const int w = 120, h = 80;
    const std::vector<uint8_t> img = lvtest::make_scene_rgbe(w, h);
    for (int bits : {8, 16}) {
        TempFolder tf;
        ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), w, h, nullptr, nullptr, img.data()), h);
        const EntryRun mem = entry(&img, 1, w, h, bits, nullptr);
        const int fds = open_descriptors();
        const EntryRun file = entry(nullptr, 1, w, h, bits, &tf);
        EXPECT_EQ(open_descriptors(), fds);
        ASSERT_GT(mem.rc, 0);
        ASSERT_GT(file.rc, 0) << file.line;
        EXPECT_EQ(file.out, mem.out) << bits;
    }
}

TEST(EnhancerTempFile, EntryInTheLightModeGivesTheInMemoryBytes) {
    const int w = 120, h = 80;
    const std::vector<uint8_t> img = lvtest::make_scene_rgbe(w, h);
    for (int bits : {8, 16}) {
        TempFolder tf;
        ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), w, h, nullptr, nullptr, img.data()), h);
        const EntryRun mem = entry(&img, 0, w, h, bits, nullptr);
        const int fds = open_descriptors();
        const EntryRun file = entry(nullptr, 0, w, h, bits, &tf);
        EXPECT_EQ(open_descriptors(), fds);
        ASSERT_GT(mem.rc, 0);
        ASSERT_GT(file.rc, 0) << file.line;
        EXPECT_EQ(file.out, mem.out) << bits;
    }
}

TEST(EnhancerTempFile, EntryFailures) {
    const int w = 120, h = 80;
    const std::vector<uint8_t> img = lvtest::make_scene_rgbe(w, h);
    struct Case {
        float mode;
        EnhancerTempIo kind;
        int k;
        int rc;
        const char* line;
    };
    // Slider: opens 1, 2 stage 0; 3 pyramid; 4.. divergence per target level; then exp(u) to
    // path 2, its reopening, and the final stage's source.
    for (const Case c :
         {Case{1, EnhancerTempIo::Read, 1, -2, ""},
          Case{0, EnhancerTempIo::Open, 5, -150, "can not open temporary file iofpTempPath1\n"},
          Case{0, EnhancerTempIo::Write, 3, -151,
               "could not write to temporary file iofpTempPath1\n"}}) {
        TempFolder tf;
        ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), w, h, nullptr, nullptr, img.data()), h);
        const int fds = open_descriptors();
        const EntryRun r = entry(nullptr, c.mode, w, h, 8, &tf, c.kind, c.k);
        EXPECT_EQ(r.rc, c.rc) << c.mode << " " << int(c.kind) << " #" << c.k;
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(open_descriptors(), fds);
    }
    // The last open and read of path 2 before the final stage: count the run's calls first.
    TempFolder tf;
    ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), w, h, nullptr, nullptr, img.data()), h);
    const int64_t opens0 = enhancer_tf_calls(EnhancerTempIo::Open);
    const int64_t reads0 = enhancer_tf_calls(EnhancerTempIo::Read);
    ASSERT_GT(entry(nullptr, 1, w, h, 8, &tf).rc, 0);
    const int opens = int(enhancer_tf_calls(EnhancerTempIo::Open) - opens0);
    const int reads = int(enhancer_tf_calls(EnhancerTempIo::Read) - reads0);
    struct Late {
        EnhancerTempIo kind;
        int k;
        int rc;
        const char* line;
    };
    for (const Late c :
         {Late{EnhancerTempIo::Open, opens - 1, -201, ""},
          Late{EnhancerTempIo::Read, reads - h, -202,
               "could not read from temporary file before calc_tm3\n"},
          Late{EnhancerTempIo::Open, opens, -1, ""},
          Late{EnhancerTempIo::Read, reads, -312,
               "tm3 could not read from input file at 79  - returned  0  instead of 4\n"}}) {
        const int fds = open_descriptors();
        const EntryRun r = entry(nullptr, 1, w, h, 8, &tf, c.kind, c.k);
        EXPECT_EQ(r.rc, c.rc) << int(c.kind) << " #" << c.k;
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(open_descriptors(), fds);
    }
    // No file name: the mode never reads the in-memory source.
    TempFolder named;
    OptimParams o;
    init_optim_param(&o);
    named.fill(&o);
    MethodSettings s = lvtest::enhancer_settings(1);
    DimParams d = lvtest::rgbe_dims(w, h);
    std::vector<uint8_t> work(size_t(w) * h * 64, 0);
    const std::vector<float> table = exp_table();
    LogLumStats st{};
    o.sourceFile = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(lv_tm_enhancer(0, s.slot, nullptr, &st, table.data(), nullptr, d, o, nullptr,
                             img.data(), work.data()),
              -10);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Input buffer is null and optimParam.sourceFile null as well\n");
    // A row of one sample a pixel leaves the in-place final stage no room: refused before any file.
    o.sourceFile = const_cast<char*>(named.hdr.c_str());
    d.rowOut = w;
    d.spp = 1;
    const int64_t opensBefore = enhancer_tf_calls(EnhancerTempIo::Open);
    EXPECT_EQ(lv_tm_enhancer(0, s.slot, nullptr, &st, table.data(), nullptr, d, o, nullptr, nullptr,
                             work.data()),
              -1);
    EXPECT_EQ(enhancer_tf_calls(EnhancerTempIo::Open), opensBefore);
}

}  // namespace

namespace {

// The conjugate gradients with their vectors in files: for every size, wrap and file mode the
// in-memory iteration count, solution and progress reports. 13 x 9 ends inside the first
// block of the dot products; 101 x 83 (three blocks, the last 191 floats) and 64 x 64 put the
// strip boundary inside a block.
thread_local std::vector<float> g_reports;
void record_progress(int32_t*, float fraction) {
    g_reports.push_back(fraction);
}

std::vector<float> poisson_field(int w, int h, double phase) {
    std::vector<float> f(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[size_t(y) * w + x] =
                float(0.3 * std::sin(x * 0.23 + phase) * std::cos(y * 0.19) + 0.02 * (x % 7));
    return f;
}

TEST(EnhancerTempFile, ConjugateGradientsInFilesGiveTheInMemorySolution) {
    struct Case {
        int w, h, wrap, limit;
    };
    for (const Case c : {Case{13, 9, 0, 50}, Case{13, 9, 1, 50}, Case{101, 83, 0, 50},
                         Case{101, 83, 1, 16}, Case{64, 64, 1, 50}, Case{20, 10, 0, 0}}) {
        const std::vector<float> f = poisson_field(c.w, c.h, 0.0);
        const std::vector<float> start = poisson_field(c.w, c.h, 1.0);
        std::vector<float> b = f, x = start;
        g_reports.clear();
        const int k = tm20(c.w, c.h, c.limit, c.wrap, 1, 0, 1e-6f, record_progress, nullptr,
                           nullptr, nullptr, nullptr, nullptr, 0, b.data(), x.data());
        const std::vector<float> reports = g_reports;
        for (int mode : {1, 2}) {
            TempFolder tf;
            // The right-hand side at a float offset of the pyramid file.
            const int64_t offset = 37;
            std::vector<float> pyramid(size_t(offset), 9.0f);
            pyramid.insert(pyramid.end(), f.begin(), f.end());
            FILE* in = enhancer_tf_open(tf.p[1].c_str(), "wb");
            ASSERT_NE(in, nullptr);
            ASSERT_EQ(enhancer_tf_write(pyramid.data(), pyramid.size(), in), 4u);
            enhancer_tf_close(in);
            const size_t ls = f.size(), strip = mode == 1 ? ls - ls / 2 : ls;
            std::vector<float> work(std::max(ls, 2 * strip), -5.0f);
            std::copy(start.begin(), start.end(), work.begin());
            const int fds = open_descriptors();
            g_reports.clear();
            const int kf = tm20(c.w, c.h, c.limit, c.wrap, 3, mode, 1e-6f, record_progress,
                                tf.p[1].c_str(), tf.p[2].c_str(), tf.p[3].c_str(), tf.p[4].c_str(),
                                tf.p[5].c_str(), offset, nullptr, work.data());
            EXPECT_EQ(open_descriptors(), fds);
            const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h) + " wrap " +
                                   std::to_string(c.wrap) + " mode " + std::to_string(mode);
            EXPECT_EQ(kf, k) << at;
            EXPECT_TRUE(std::equal(x.begin(), x.end(), work.begin())) << at;
            EXPECT_EQ(g_reports, reports) << at;
            EXPECT_LE(g_reports.back(), 0.8f + 1e-6f) << at;
        }
    }
}

struct CgRun {
    int rc = 0;
    std::vector<float> data;
    std::string line;
    EnhancerSolveStats stats;
};

// calc_tm2new2 over a pyramid of n levels, in memory (no folder) or in the temporary-file
// mode; the data array as small as the form allows, so that a write past it is caught.
CgRun coarse_to_fine(const std::vector<float>& pyramid, int w, int h, int n, float wrap, int mode,
                     TempFolder* tf, float slot17 = -10.0f,
                     EnhancerTempIo failKind = EnhancerTempIo::Open, int failAt = 0) {
    MethodSettings s = lvtest::enhancer_settings(1);
    s[15] = wrap;
    s[17] = slot17;  // -10: 16 iterations, -20: 5
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = 2;
    size_t size = pyramid.size();
    if (tf) {
        tf->fill(&o);
        o.tempFileMode = mode;
        if (mode != 1) size = std::max(size, 2 * size_t(w) * h);
    }
    CgRun r;
    r.data.assign(size, 3.0f);
    std::copy(pyramid.begin(), pyramid.end(), r.data.begin());
    testing::internal::CaptureStdout();
    {
        ScopedEnhancerTempIoFailure fail(failKind, failAt);
        r.rc =
            calc_tm2new2(n, s.slot, nullptr, r.data.data(), lvtest::rgbe_dims(w, h), o, &r.stats);
    }
    r.line = testing::internal::GetCapturedStdout();
    r.data.resize(size_t(w) * h);
    return r;
}

std::vector<float> solver_pyramid(int w, int h, int n) {
    std::vector<float> out;
    for (int i = 0; i < n; ++i) {
        const std::vector<float> f = poisson_field(w, h, i);
        out.insert(out.end(), f.begin(), f.end());
        enhancer_halve(4, &w, &h);
    }
    return out;
}

TEST(EnhancerTempFile, CoarseToFineInFilesGivesTheInMemorySolution) {
    struct Case {
        int w, h, n;
        float wrap;
    };
    // 41 x 6 halves to 21 x 3 and then keeps that size.
    for (const Case c : {Case{40, 30, 3, 0}, Case{37, 29, 3, 1}, Case{131, 71, 4, 0},
                         Case{64, 48, 4, 1}, Case{41, 6, 3, 1}}) {
        const std::vector<float> pyramid = solver_pyramid(c.w, c.h, c.n);
        const CgRun mem = coarse_to_fine(pyramid, c.w, c.h, c.n, c.wrap, 0, nullptr);
        ASSERT_EQ(mem.rc, 1);
        for (int mode : {1, 2}) {
            TempFolder tf;
            const int fds = open_descriptors();
            const CgRun file = coarse_to_fine(pyramid, c.w, c.h, c.n, c.wrap, mode, &tf);
            EXPECT_EQ(open_descriptors(), fds);
            const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h) + " n " +
                                   std::to_string(c.n) + " mode " + std::to_string(mode);
            ASSERT_EQ(file.rc, 1) << at << file.line;
            EXPECT_EQ(file.line, "");
            EXPECT_EQ(file.data, mem.data) << at;
            EXPECT_EQ(std::memcmp(file.stats.iterations, mem.stats.iterations,
                                  sizeof mem.stats.iterations),
                      0)
                << at;
            // exp(u) is left in the second path, and the solver's files stay for the caller.
            std::vector<float> parked(mem.data.size() + 1, -1.0f);
            FILE* f = enhancer_tf_open(tf.p[1].c_str(), "rb");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(std::fread(parked.data(), 4, parked.size(), f), mem.data.size()) << at;
            enhancer_tf_close(f);
            parked.pop_back();
            EXPECT_EQ(parked, mem.data) << at;
            for (int p = 2; p < 6; ++p)
                EXPECT_EQ(access(tf.p[p].c_str(), F_OK), 0) << at << " path " << p + 1;
        }
    }
}

// Every open, seek, read and write of the temporary-file form made to fail in turn: the
// code, the one line printed, no stream left open (and, under ASan, nothing leaked).
TEST(EnhancerTempFile, CoarseToFineIoFailures) {
    const int w = 20, h = 14, n = 3;
    const std::vector<float> pyramid = solver_pyramid(w, h, n);
    for (int mode : {1, 2}) {
        TempFolder tf;
        int64_t before[4], calls[4];
        for (int k = 0; k < 4; ++k)
            before[k] = enhancer_tf_calls(EnhancerTempIo(k));
        ASSERT_EQ(coarse_to_fine(pyramid, w, h, n, 1, mode, &tf, -20.0f).rc, 1);
        for (int k = 0; k < 4; ++k)
            calls[k] = enhancer_tf_calls(EnhancerTempIo(k)) - before[k];
        // The pyramid written, levels 1 and 0 opening their five files each, exp(u) written.
        ASSERT_EQ(calls[int(EnhancerTempIo::Open)], 12);
        const std::string p2 = tf.p[1], in = "can not open temporary file In in tm20 " + p2 + "\n";
        const std::string opens[12] = {"can not open temporary file " + p2 + "\n",
                                       "can not open temporary file in tm20 " + tf.p[2] + "\n",
                                       "can not open temporary file R in tm20 " + tf.p[4] + "\n",
                                       "can not open temporary file P in tm20 " + tf.p[3] + "\n",
                                       "can not open temporary file T in tm20 " + tf.p[5] + "\n",
                                       in,
                                       "can not open temporary file in tm20 " + tf.p[2] + "\n",
                                       "can not open temporary file R in tm20 " + tf.p[4] + "\n",
                                       "can not open temporary file P in tm20 " + tf.p[3] + "\n",
                                       "can not open temporary file T in tm20 " + tf.p[5] + "\n",
                                       in,
                                       "can not open temporary file " + p2 + "\n"};
        const int64_t writes = calls[int(EnhancerTempIo::Write)];
        for (int kind = 0; kind < 4; ++kind)
            for (int k = 1; k <= calls[kind]; ++k) {
                int rc = 0;
                std::string line;
                switch (EnhancerTempIo(kind)) {
                    case EnhancerTempIo::Open:
                        rc = k == 1 || k == 12 ? -1 : -20;
                        line = opens[k - 1];
                        break;
                    case EnhancerTempIo::Seek:
                        rc = -20;
                        break;
                    case EnhancerTempIo::Read:
                        rc = -21;
                        line = "can not read temporary file - returned 0 instead of 4 in tm20\n";
                        break;
                    case EnhancerTempIo::Write:
                        // The pyramid and exp(u) are the driver's; the rest the solver's.
                        rc = k == 1 || k == writes ? -2 : -22;
                        line = k == 1 || k == writes
                                   ? "could not write to temporary file tempPath1\n"
                                   : "could not write to temporary file in tm20 - - returned 0 "
                                     "instead of 4 \n";
                        break;
                }
                const int fds = open_descriptors();
                const CgRun r =
                    coarse_to_fine(pyramid, w, h, n, 1, mode, &tf, -20.0f, EnhancerTempIo(kind), k);
                EXPECT_EQ(r.rc, rc) << "mode " << mode << " kind " << kind << " #" << k;
                EXPECT_EQ(r.line, line) << "mode " << mode << " kind " << kind << " #" << k;
                EXPECT_EQ(open_descriptors(), fds)
                    << "mode " << mode << " kind " << kind << " #" << k;
            }
        // Memory: every allocation of the run failing in turn gives -4 with nothing open.
        int rc = -4, k = 1;
        for (; rc == -4; ++k) {
            const int fds = open_descriptors();
            ScopedWorkAllocFailure fail(k);
            rc = coarse_to_fine(pyramid, w, h, n, 1, mode, &tf, -20.0f).rc;
            EXPECT_EQ(open_descriptors(), fds);
        }
        EXPECT_EQ(rc, 1) << "mode " << mode << " alloc #" << k - 1;
        EXPECT_GT(k, 3) << "mode " << mode;  // b and at least one operator copy failed
    }
}

// 363 x 363 is the smallest image whose "Slider" plan hands the solver more than two levels.
TEST(EnhancerTempFile, EntryInTheSliderModeWithFileLevelsGivesTheInMemoryBytes) {
    const int w = 363, h = 363;
    MethodSettings s = lvtest::enhancer_settings(1);
    for (const DimParams d : {lvtest::rgbe_dims(w, h), lvtest::rgbe_dims(w - 1, h)})
        EXPECT_EQ(mem4enhancer(0, s.slot, nullptr, nullptr, d) - 1 > 2, d.width == w) << d.width;
    const std::vector<uint8_t> img = lvtest::make_scene_rgbe(w, h);
    struct Case {
        int bits, fileMode;
    };
    // File mode 2 uses twice the image's floats of the work memory as its strip buffers.
    for (const Case c : {Case{8, 1}, Case{16, 2}}) {
        TempFolder tf;
        ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), w, h, nullptr, nullptr, img.data()), h);
        const EntryRun mem = entry(&img, 1, w, h, c.bits, nullptr);
        const int fds = open_descriptors();
        const EntryRun file =
            entry(nullptr, 1, w, h, c.bits, &tf, EnhancerTempIo::Open, 0, c.fileMode);
        EXPECT_EQ(open_descriptors(), fds);
        ASSERT_GT(mem.rc, 0);
        ASSERT_GT(file.rc, 0) << file.line;
        EXPECT_EQ(file.out, mem.out) << c.bits;
        // The conjugate gradients' residual and product files were used.
        EXPECT_EQ(access(tf.p[4].c_str(), F_OK), 0);
        EXPECT_EQ(access(tf.p[5].c_str(), F_OK), 0);
    }
}

}  // namespace

namespace {

// One entry run with the mode on (tf given) or off, on a caller-kept work block so that a
// reuse render can follow a run that kept its core.
struct Render {
    MethodSettings s;
    DimParams d;
    int runMode = 0;
    std::vector<uint8_t> work;
    LogLumStats st{};
    int rc = 0;
    std::string line;

    Render(float mode, int w, int h, int bits, int rm = 0)
        : s(lvtest::enhancer_settings(mode)), d(lvtest::rgbe_dims(w, h)), runMode(rm) {
        d.bpsOut = bits;
        int64_t plan[2];
        size_t total = 0;
        mem4enhancer(0, s.slot, plan, &total, d);
        work.assign(total, 0);
    }
    int go(const std::vector<uint8_t>* src, TempFolder* tf,
           EnhancerTempIo failKind = EnhancerTempIo::Open, int failAt = 0) {
        const std::vector<float> table = exp_table();
        OptimParams o;
        init_optim_param(&o);
        o.nbProc = 2;
        o.runMode = runMode;
        if (tf) tf->fill(&o);
        testing::internal::CaptureStdout();
        {
            ScopedEnhancerTempIoFailure fail(failKind, failAt);
            rc = lv_tm_enhancer(0, s.slot, nullptr, &st, table.data(), nullptr, d, o, nullptr,
                                src ? src->data() : nullptr, work.data());
        }
        line = testing::internal::GetCapturedStdout();
        return rc;
    }
    std::vector<uint8_t> out() const {
        return {work.begin(), work.begin() + long(size_t(d.rowOut) * d.height * (d.bpsOut / 8))};
    }
};

// The smallest scene that takes the large-image path: a long side above 512, and a reduced
// copy (260 x 12) whose sides stay at 10 or more.
constexpr int kLargeW = 520, kLargeH = 24;

TEST(EnhancerTempFile, EntryGivesTheInMemoryBytes) {
    const std::vector<uint8_t> img = lvtest::make_scene_rgbe(kLargeW, kLargeH);
    TempFolder tf;
    ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), kLargeW, kLargeH, nullptr, nullptr, img.data()),
              kLargeH);
    struct Case {
        const char* name;
        float mode;
        int runMode;
        int bits;
    };
    for (const Case c : {Case{"light rm0 8", 0, 0, 8}, Case{"light rm0 16", 0, 0, 16},
                         Case{"light rm1 8", 0, 1, 8}, Case{"light rm1 16", 0, 1, 16},
                         Case{"slider rm0 8", 1, 0, 8}, Case{"slider rm0 16", 1, 0, 16},
                         Case{"slider rm1 8", 1, 1, 8}, Case{"slider rm1 16", 1, 1, 16}}) {
        SCOPED_TRACE(c.name);
        Render mem(c.mode, kLargeW, kLargeH, c.bits, c.runMode);
        ASSERT_GT(mem.go(&img, nullptr), 0);
        Render file(c.mode, kLargeW, kLargeH, c.bits, c.runMode);
        const int fds = open_descriptors();
        // The in-memory source is handed over too: the mode never reads it.
        ASSERT_GT(file.go(&img, &tf), 0) << file.line;
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_EQ(file.out(), mem.out());
        EXPECT_EQ(file.st[0], mem.st[0]);
    }
}

// The large-image path reads the Radiance file to byte I, as in memory: at byte 0, where the
// reduced copy is written while the resampling still reads the source, the starting solution
// would come from a broken image.
TEST(EnhancerTempFile, LargeImagePathReadsTheFileClearOfTheReducedCopy) {
    const std::vector<uint8_t> img = lvtest::make_scene_rgbe(kLargeW, kLargeH);
    TempFolder tf;
    ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), kLargeW, kLargeH, nullptr, nullptr, img.data()),
              kLargeH);
    Render full(0, kLargeW, kLargeH, 8, 0), path(0, kLargeW, kLargeH, 8, 1),
        mem(0, kLargeW, kLargeH, 8, 1);
    ASSERT_GT(full.go(nullptr, &tf), 0);
    ASSERT_GT(path.go(nullptr, &tf), 0);
    ASSERT_GT(mem.go(&img, nullptr), 0);
    // The path was taken (one cycle from the enlarged solution, not four from zero) ...
    EXPECT_NE(path.out(), full.out());
    // ... from the image itself.
    EXPECT_EQ(path.out(), mem.out());
    // Run mode 100 hands the relaxation its start in the data array (there the right-hand
    // side's values): one cycle, so not the plain run's image.
    Render hundred(0, kLargeW, kLargeH, 8, 100);
    ASSERT_GT(hundred.go(nullptr, &tf), 0);
    EXPECT_NE(hundred.out(), full.out());
    // Run mode 9 reports the reduced size in the mode as well.
    Render nine(0, kLargeW, kLargeH, 8, 9);
    EXPECT_EQ(nine.go(nullptr, &tf), 2);
    int32_t size[2];
    std::memcpy(size, nine.work.data(), sizeof size);
    EXPECT_EQ(size[0], kLargeW / 2);
    EXPECT_EQ(size[1], kLargeH / 2);
}

// Marked (black) pixels get the minimum log luminance in the mode and the mean in memory: the
// one difference the mode keeps. Black pixels render black either way; the mode renders a
// scene without them to the in-memory bytes (above), and one with them differently.
TEST(EnhancerTempFile, BlackPixelsTakeTheMinimumNotTheMean) {
    const int w = 48, h = 32;
    std::vector<uint8_t> img = lvtest::make_scene_rgbe(w, h);
    const std::vector<int> black = {5, 17 * w + 30, w * h - 1};
    for (int i : black)
        img[size_t(i / w) * 4 * w + 3 * w + size_t(i % w)] = 0;
    TempFolder tf;
    ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), w, h, nullptr, nullptr, img.data()), h);
    Render mem(1, w, h, 8), file(1, w, h, 8);
    ASSERT_GT(mem.go(&img, nullptr), 0);
    ASSERT_GT(file.go(nullptr, &tf), 0);
    const std::vector<uint8_t> a = mem.out(), b = file.out();
    for (int i : black)
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(a[size_t(i) * 3 + size_t(k)], 0);
            EXPECT_EQ(b[size_t(i) * 3 + size_t(k)], 0);
        }
    EXPECT_NE(a, b);
}

// A missing, truncated or wrong-sized Radiance file is the reader's failure, never an image:
// in stage 0 its own code, on the large-image path (read first) that code - 100.
TEST(EnhancerTempFile, EntryReportsAFileItCannotUse) {
    const int w = kLargeW, h = kLargeH;
    const std::vector<uint8_t> img = lvtest::make_scene_rgbe(w, h);
    const std::vector<uint8_t> wide = lvtest::make_scene_rgbe(w + 2, h);
    std::vector<uint8_t> scratch(size_t(w) * h * 4);
    for (int runMode : {0, 1}) {
        TempFolder tf;
        // Missing.
        Render missing(0, w, h, 8, runMode);
        EXPECT_EQ(missing.go(nullptr, &tf), runMode == 1 ? -101 : -1) << runMode;
        // Another size.
        ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), w + 2, h, nullptr, nullptr, wide.data()), h);
        Render other(0, w, h, 8, runMode);
        EXPECT_EQ(other.go(nullptr, &tf), runMode == 1 ? -300 : -200) << runMode;
        // Truncated.
        ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), w, h, nullptr, nullptr, img.data()), h);
        struct stat sb {};
        ASSERT_EQ(stat(tf.hdr.c_str(), &sb), 0);
        ASSERT_EQ(truncate(tf.hdr.c_str(), sb.st_size / 2), 0);
        const int reader = lv_io_read_rgbe(w, h, tf.hdr.c_str(), scratch.data());
        ASSERT_LT(reader, 0);
        Render cut(0, w, h, 8, runMode);
        EXPECT_EQ(cut.go(nullptr, &tf), runMode == 1 ? reader - 100 : reader) << runMode;
    }
}

// Reuse: a render that keeps its core, then one that reuses it with other finishing settings,
// the whole width and a column range, give the in-memory bytes.
TEST(EnhancerTempFile, ReuseRendersGiveTheInMemoryBytes) {
    const int w = 60, h = 40;
    const std::vector<uint8_t> img = lvtest::make_scene_rgbe(w, h);
    TempFolder tf;
    ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), w, h, nullptr, nullptr, img.data()), h);
    for (int bits : {8, 16}) {
        for (float c0 : {0.0f, 10.0f}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, columns from " + std::to_string(int(c0)));
            Render mem(1, w, h, bits), file(1, w, h, bits);
            mem.s[19] = file.s[19] = 2;
            ASSERT_GT(mem.go(&img, nullptr), 0);
            ASSERT_GT(file.go(nullptr, &tf), 0);
            EXPECT_EQ(file.out(), mem.out());
            EXPECT_EQ(file.s[19], 2.0f);
            for (Render* r : {&mem, &file}) {
                r->s[19] = 1;
                r->s[8] = 5;
                r->s[2] = 30;
                r->s[9] = 20;
                r->s[56] = c0;
                r->s[57] = c0 > 0 ? 35 : 0;
            }
            const int fds = open_descriptors();
            ASSERT_GT(mem.go(&img, nullptr), 0);
            ASSERT_GT(file.go(nullptr, &tf), 0) << file.line;
            EXPECT_EQ(open_descriptors(), fds);
            EXPECT_EQ(file.out(), mem.out());
        }
    }
}

// Every work allocation of a run of the mode made to fail in turn: an error (the kept core's
// buffer -305) or, where a table is only a shortcut, the same image; a failure inside the
// reduced solve of the large-image path leaves the plain run's image. Never a stream left open.
TEST(EnhancerTempFile, EveryFailedAllocationGivesAnErrorOrTheImage) {
    struct Case {
        const char* name;
        int w, h, runMode;
    };
    for (const Case c : {Case{"kept", 16, 10, 0}, Case{"large", kLargeW, kLargeH, 1}}) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> img = lvtest::make_scene_rgbe(c.w, c.h);
        TempFolder tf;
        ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), c.w, c.h, nullptr, nullptr, img.data()), c.h);
        Render good(0, c.w, c.h, 8, c.runMode);
        good.s[19] = 2;
        ASSERT_GT(good.go(nullptr, &tf), 0);
        Render plain(0, c.w, c.h, 8, 0);
        plain.s[19] = 2;
        ASSERT_GT(plain.go(nullptr, &tf), 0);
        bool keepFailed = false;
        int clean = 0;
        for (int k = 1; clean < 20; ++k) {
            Render r(0, c.w, c.h, 8, c.runMode);
            r.s[19] = 2;
            const int fds = open_descriptors();
            {
                ScopedWorkAllocFailure fail(k);
                r.go(nullptr, &tf);
            }
            ASSERT_EQ(open_descriptors(), fds) << k;
            if (r.rc > 0) {
                ASSERT_TRUE(r.out() == good.out() || (c.runMode == 1 && r.out() == plain.out()))
                    << k;
                ++clean;
            } else {
                clean = 0;
                keepFailed |= r.rc == -305;
            }
        }
        EXPECT_TRUE(keepFailed);
    }
}

// Every open, seek, read and write of a run of the mode made to fail in turn: each gives a
// negative result (never an image), leaves no stream open, and the entry's own failures give
// their codes and lines.
TEST(EnhancerTempFile, EveryFailedTransferOfTheEntryIsReported) {
    // kinds: the kinds swept through (the relaxation reads the same way on every path).
    struct Case {
        const char* name;
        float mode;
        int w, h, runMode, cache;
        unsigned kinds;
    };
    // (The conjugate gradients' own transfers are swept on a small solve of their own.)
    const unsigned all = 15, noReads = all & ~(1u << int(EnhancerTempIo::Read)),
                   opens = 1u << int(EnhancerTempIo::Open);
    const int w = 16, h = 10;
    std::vector<uint8_t> small = lvtest::make_scene_rgbe(w, h);
    std::vector<uint8_t> large = lvtest::make_scene_rgbe(kLargeW, kLargeH);
    struct Seen {
        int rc;
        std::string line;
    };
    std::vector<Seen> seen;
    for (const Case c :
         {Case{"light", 0, w, h, 0, 0, all}, Case{"slider", 1, w, h, 0, 0, all},
          Case{"light kept", 0, w, h, 0, 2, noReads}, Case{"light reuse", 0, w, h, 0, 1, all},
          Case{"light large", 0, kLargeW, kLargeH, 1, 0, noReads},
          Case{"slider file levels", 1, 363, 363, 0, 0, opens}}) {
        SCOPED_TRACE(c.name);
        TempFolder tf;
        const std::vector<uint8_t> img = c.w == w         ? small
                                         : c.w == kLargeW ? large
                                                          : lvtest::make_scene_rgbe(c.w, c.h);
        ASSERT_EQ(lv_io_rgbe_write(tf.hdr.c_str(), c.w, c.h, nullptr, nullptr, img.data()), c.h);
        // A kept core first, for the reuse render to find.
        Render good(c.mode, c.w, c.h, 8, c.runMode);
        good.s[19] = c.cache == 1 ? 2.0f : float(c.cache);
        ASSERT_GT(good.go(nullptr, &tf), 0);
        good.s[19] = float(c.cache);
        const std::vector<uint8_t> kept = good.work;
        int64_t calls[4];
        for (int k = 0; k < 4; ++k)
            calls[k] = enhancer_tf_calls(EnhancerTempIo(k));
        ASSERT_GT(good.go(nullptr, &tf), 0);
        for (int k = 0; k < 4; ++k)
            calls[k] = enhancer_tf_calls(EnhancerTempIo(k)) - calls[k];
        EXPECT_GT(calls[int(EnhancerTempIo::Open)], 0);
        for (int kind = 0; kind < 4; ++kind)
            for (int k = 1; k <= calls[kind] && (c.kinds >> kind & 1u); ++k) {
                Render r(c.mode, c.w, c.h, 8, c.runMode);
                r.s[19] = float(c.cache);
                r.work = kept;
                const int fds = open_descriptors();
                r.go(nullptr, &tf, EnhancerTempIo(kind), k);
                ASSERT_LT(r.rc, 0) << "kind " << kind << " #" << k;
                ASSERT_EQ(open_descriptors(), fds) << "kind " << kind << " #" << k;
                seen.push_back({r.rc, r.line});
                // The reuse render's first opens: the kept core, then the source rows.
                if (c.cache == 1 && kind == int(EnhancerTempIo::Open)) {
                    EXPECT_EQ(r.rc, k == 1 ? -201 : -1);
                }
            }
    }
    // The entry's own failures among them, with their lines.
    for (const Seen& want :
         {Seen{-150, "can not open temporary file iofpTempPath1\n"},
          Seen{-151, "could not write to temporary file iofpTempPath1\n"}, Seen{-201, ""},
          Seen{-202, "could not read from temporary file before calc_tm3\n"}}) {
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
            return s.rc == want.rc && s.line == want.line;
        })) << want.rc;
        for (const Seen& s : seen)
            if (s.rc == want.rc) {
                EXPECT_EQ(s.line, want.line);
            }
    }
}

}  // namespace
