/*
 * Checks ToneMap's Contrast Optimizer run. A preview given a zero work buffer of 4 × pyram_len2(w,
 * h) bytes keeps its pyramid, readable through tm3WorkPreview, and a DR value, read through
 * getTm3DR. A later reuse run given both renders the same bytes as a full run with its own
 * settings. The tests also cover output row packing at 8 and 16 bits, sources read with the input
 * row length by doc type, null for refused input or failed allocations with no pyramid kept, and
 * progress posted only by full-size runs.
 */
#include <atomic>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/merge/progress_report.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/tonemap/tone_map.h"
#include "platform/notification_center.h"
#include "tests/support/qt_records.h"
#include "tests/support/records.h"
#include "tests/support/rgbe_images.h"

namespace {

MethodSettings defaults() {
    return lvtest::method_defaults(kMethodContrastOptimizer);
}

// Settings that must change the rendered image: the reuse run with them has to differ from the
// keep run with the defaults.
MethodSettings changed() {
    MethodSettings s = defaults();
    s[8] = 5;    // midtone
    s[13] = 5;   // saturation
    s[9] = 3;    // luminance
    s[12] = -2;  // temperature
    s[24] = 6;   // an individual colour
    return s;
}

struct Scene {
    int w, h;
    QByteArray source;
    Scene(int width, int height)
        : w(width), h(height), source(lvtest::qbytes(lvtest::make_scene_rgbe(width, height))) {}
    // Four threads, doc type 0 and the settings as the third parameter record. The direct
    // comparisons read doc type 0 sources at 32 bits, doc type 1 at 16 and doc type 2 at 8.
    std::unique_ptr<ToneMap> tone(const MethodSettings& s, int bpsOut = 8, int rowOut = 0) const {
        auto tm = std::make_unique<ToneMap>([] { return std::optional<long long>(4); });
        tm->setImageDimsFrom(lvtest::dims_record(w, h, 3, 8, bpsOut, rowOut));
        tm->setDocType(0);
        tm->setTMParam3(lvtest::record_bytes(s));
        return tm;
    }
    // The one work-buffer length a preview accepts. A buffer 4 bytes shorter is ignored and no
    // pyramid is kept.
    QByteArray zeroWork() const { return QByteArray(qsizetype(4 * pyram_len2(w, h)), '\0'); }
};

TEST(ToneMapOptimizer, PreviewCacheRendersTheBytesOfAFullRun) {
    const Scene sc(90, 60);
    // the keep run
    auto keep = sc.tone(defaults());
    const QByteArray first = keep->optimizerToneMap(false, false, sc.source, sc.zeroWork());
    // 90 × 60 × 3 = 16200 bytes of packed 8-bit output.
    ASSERT_EQ(first.size(), qsizetype(sc.w * sc.h * 3));
    ASSERT_EQ(keep->tm3WorkPreview().size(), sc.zeroWork().size());
    EXPECT_EQ(keep->tmParam3(),
              lvtest::record_bytes(defaults()));  // the stored record is unchanged
    // The DR the keep run found is what a reuse run needs back through setTm3DR.
    const float dr = keep->getTm3DR();
    EXPECT_GE(dr, 2.5f);
    EXPECT_LE(dr, 12.0f);
    {
        MethodSettings s = defaults();
        DimParams d;
        init_dim_param(&d);
        d.width = sc.w, d.height = sc.h, d.bpsIn = 32, d.bpsOut = 8, d.rowOut = sc.w * 3;
        OptimParams o;
        init_optim_param(&o);
        std::vector<uint8_t> out(size_t(sc.w) * sc.h * 4);
        // The direct operator returns the row count, 60, and writes its DR into setting 18. Both
        // its DR and its bytes must match the keep run.
        ASSERT_EQ(lv_tm_optimizer(nullptr, s.slot, nullptr, 0, nullptr,
                                  reinterpret_cast<const uint8_t*>(sc.source.constData()), d, o, 0,
                                  out.data()),
                  sc.h);
        EXPECT_EQ(dr, s[18]);
        EXPECT_EQ(std::memcmp(out.data(), first.constData(), size_t(first.size())), 0);
    }

    // the reuse run with changed rendering settings against full runs with them
    const QByteArray pyramid(keep->tm3WorkPreview().constData(), keep->tm3WorkPreview().size());
    // The reuse run gets the keep run's DR and pyramid, with reuse set, instead of computing its
    // own.
    auto reuse = sc.tone(changed());
    reuse->setTm3DR(dr);
    const QByteArray fast = reuse->optimizerToneMap(false, true, sc.source, keep->tm3WorkPreview());
    // the reuse only reads the pyramid, so the step-2 window keeps it for the next one
    EXPECT_EQ(keep->tm3WorkPreview(), pyramid);
    auto again = sc.tone(changed());
    again->setTm3DR(dr);
    EXPECT_EQ(again->optimizerToneMap(false, true, sc.source, keep->tm3WorkPreview()), fast);
    // A reuse run keeps no pyramid of its own and leaves the DR it was given as it was.
    EXPECT_TRUE(reuse->tm3WorkPreview().isNull());
    EXPECT_EQ(reuse->getTm3DR(), dr);
    const QByteArray full = sc.tone(changed())->optimizerToneMap(true, false, sc.source, {});
    ASSERT_FALSE(full.isNull());
    // The reused pyramid must give exactly the bytes of a full run that computes everything.
    EXPECT_EQ(fast, full);
    EXPECT_NE(fast, first);
    // capacity equal to size shows the returned array is not a view into a larger work allocation.
    EXPECT_EQ(full.capacity(), full.size());  // the work memory is not kept alive
    // a preview without a buffer, and same core without one, compute everything
    EXPECT_EQ(sc.tone(changed())->optimizerToneMap(false, false, sc.source, {}), full);
    auto noBuffer = sc.tone(changed());
    EXPECT_EQ(noBuffer->optimizerToneMap(false, true, sc.source, {}), full);
    EXPECT_TRUE(noBuffer->tm3WorkPreview().isNull());
    // a buffer of another length is ignored
    auto odd = sc.tone(changed());
    QByteArray shortWork = sc.zeroWork();
    shortWork.chop(4);
    // A work buffer of the wrong length is treated as no buffer: the result is the full run's
    // bytes, and no pyramid is kept.
    EXPECT_EQ(odd->optimizerToneMap(false, false, sc.source, shortWork), full);
    EXPECT_TRUE(odd->tm3WorkPreview().isNull());
}

TEST(ToneMapOptimizer, FullSizeAndPreviewAgreeAndRowsArePacked) {
    const Scene sc(70, 50);
    for (int bits : {8, 16}) {
        const QByteArray full =
            sc.tone(defaults(), bits)->optimizerToneMap(true, false, sc.source, {});
        // Packed output: 70 × 50 × 3 = 10500 bytes at 8 bits and 21000 at 16. A preview gives the
        // same bytes.
        ASSERT_EQ(full.size(), qsizetype(sc.w * sc.h * 3 * bits / 8));
        EXPECT_EQ(sc.tone(defaults(), bits)->optimizerToneMap(false, false, sc.source, {}), full);
        // a longer row length: the same packed rows
        EXPECT_EQ(
            sc.tone(defaults(), bits, sc.w * 3 + 17)->optimizerToneMap(false, false, sc.source, {}),
            full);
    }
}

TEST(ToneMapOptimizer, InterleavedSourcesUseTheInputRowLength) {
    const int w = 33, h = 21, row = w * 3 + 5;
    // Doc type 1 reads two bytes per sample, doc type 2 one. Each row is 33 × 3 + 5 = 104 long, so
    // the source holds 21 × 104 × bytes per sample.
    for (int kind : {1, 2}) {
        const int bytes = kind == 1 ? 2 : 1;
        std::vector<uint8_t> src(size_t(h) * row * bytes);
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = uint8_t((i * 37) % 251);
        ToneMap tm([] { return std::optional<long long>(3); });
        tm.setImageDimsFrom(lvtest::dims_record(w, h, 3, 8, 8, row));
        tm.setDocType(kind);
        tm.setTMParam3(lvtest::record_bytes(defaults()));
        const QByteArray out = tm.optimizerToneMap(true, false, lvtest::qbytes(src), {});
        ASSERT_EQ(out.size(), qsizetype(w * h * 3));
        MethodSettings s = defaults();
        DimParams d;
        init_dim_param(&d);
        d.width = w, d.height = h, d.bpsIn = kind == 1 ? 16 : 8, d.bpsOut = 8;
        // The direct call uses the padded input row and a packed output row. The ToneMap run must
        // give its bytes.
        d.rowIn = row, d.rowOut = w * 3;
        OptimParams o;
        init_optim_param(&o);
        std::vector<uint8_t> direct(size_t(w) * h * 4);
        ASSERT_EQ(lv_tm_optimizer(nullptr, s.slot, nullptr, 0, nullptr, src.data(), d, o, 0,
                                  direct.data()),
                  h);
        EXPECT_EQ(std::memcmp(direct.data(), out.constData(), size_t(out.size())), 0);
        // One byte short of the padded source length is refused as null.
        src.pop_back();
        EXPECT_TRUE(tm.optimizerToneMap(true, false, lvtest::qbytes(src), {}).isNull());
    }
}

TEST(ToneMapOptimizer, FailuresAnswerNullAndKeepNothing) {
    const Scene sc(40, 30);
    EXPECT_TRUE(sc.tone(defaults())->optimizerToneMap(true, false, QByteArray(), {}).isNull());
    EXPECT_TRUE(sc.tone(defaults())
                    ->optimizerToneMap(true, false, sc.source.left(sc.source.size() - 1), {})
                    .isNull());
    // A source one pixel wide is refused as null.
    const Scene thin(1, 30);
    EXPECT_TRUE(thin.tone(defaults())->optimizerToneMap(true, false, thin.source, {}).isNull());
    // a run that survives an allocation failure (a fallback path) renders the clean bytes
    const QByteArray clean =
        sc.tone(defaults())->optimizerToneMap(false, false, sc.source, sc.zeroWork());
    ASSERT_EQ(clean.size(), qsizetype(sc.w * sc.h * 3));
    int failed = 0;
    // Failures injected at allocations 1 to 12 must each end in either null with no pyramid kept,
    // or the exact clean bytes. More than two of them must fail.
    for (int k = 1; k <= 12; ++k) {
        auto tm = sc.tone(defaults());
        QByteArray out;
        {
            ScopedWorkAllocFailure fail(k);
            out = tm->optimizerToneMap(false, false, sc.source, sc.zeroWork());
        }
        if (out.isNull()) {
            ++failed;
            EXPECT_TRUE(tm->tm3WorkPreview().isNull()) << k;
        } else {
            EXPECT_EQ(out, clean) << k;
        }
    }
    EXPECT_GT(failed, 2);
}

TEST(ToneMapOptimizer, OnlyFullSizeRunsPostProgress) {
    const Scene sc(40, 30);
    std::atomic<int> posts{0};
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto token =
        center.addObserver(kProgressReportUpdated, nullptr, platform::Delivery::PostingThread,
                           [&](const platform::Notification&) { ++posts; });
    // A preview run posts no progress. A full-size run posts more than five reports.
    ASSERT_FALSE(sc.tone(defaults())->optimizerToneMap(false, false, sc.source, {}).isNull());
    EXPECT_EQ(posts.load(), 0);
    ASSERT_FALSE(sc.tone(defaults())->optimizerToneMap(true, false, sc.source, {}).isNull());
    EXPECT_GT(posts.load(), 5);
    center.removeObserver(token);
}

}  // namespace
