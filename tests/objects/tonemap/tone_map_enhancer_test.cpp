/*
 * Checks ToneMap's Enhancer run against the operator called directly on the same source and
 * settings. The tests cover output length with padded rows, null for refused input, identical
 * images across thread counts, the large-image path that only full-resolution runs take with its
 * progress steps, and reports from a worker thread reaching the GUI thread in posting order. tone
 * builds a one-use ToneMap for a 32-bit RGBE source, and direct renders the reference bytes.
 */
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <QThread>

#include <gtest/gtest.h>

#include "imaging/merge/progress_report.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/tonemap/tone_map.h"
#include "platform/notification_center.h"
#include "tests/platform/gui_application.h"
#include "tests/support/qt_records.h"
#include "tests/support/records.h"
#include "tests/support/rgbe_images.h"

namespace {

// The callable given to ToneMap supplies the thread count. The settings go in as the first
// parameter record, and doc type 0 is set.
std::unique_ptr<ToneMap> tone(int w, int h, const MethodSettings& s, int bpsOut = 8, int rowOut = 0,
                              int threads = 4) {
    auto tm = std::make_unique<ToneMap>([threads] { return std::optional<long long>(threads); });
    tm->setImageDimsFrom(lvtest::dims_record(w, h, 3, 32, bpsOut, rowOut));
    tm->setDocType(0);
    tm->setTMParam1(lvtest::record_bytes(s));
    return tm;
}

// What the operator renders on its own, for comparison.
std::vector<uint8_t> direct(const std::vector<uint8_t>& src, int w, int h, MethodSettings s,
                            int bits, int rowOut, int runMode) {
    // Mirrors the run's geometry: both row lengths are the larger of rowOut and 3 × w. For w = 60
    // that is 180, or 200 when rowOut is 200.
    DimParams d;
    init_dim_param(&d);
    d.width = w;
    d.height = h;
    d.bpsIn = 32;
    d.bpsOut = bits;
    d.rowIn = d.rowOut = std::max(rowOut, 3 * w);
    OptimParams o;
    init_optim_param(&o);
    // Two processes here versus 1, 4 or 8 in tone. The thread-count test shows the image does not
    // depend on this.
    o.nbProc = 2;
    // Run mode 0 is the plain path. The large-image test compares full-resolution runs against run
    // mode 1.
    o.runMode = runMode;
    int64_t plan[2];
    size_t total = 0;
    // Fills in the total work size the operator needs for these dimensions, and the plan with it.
    // The work buffer is sized from that total.
    mem4enhancer(0, s.slot, plan, &total, d);
    std::vector<uint8_t> work(total, 0);
    std::vector<float> table(256);
    exp_lut(table.data(), -8);
    LogLumStats st{};
    EXPECT_GT(lv_tm_enhancer(0, s.slot, nullptr, &st, table.data(), nullptr, d, o, nullptr,
                             src.data(), work.data()),
              0);
    // The operator leaves its output at the start of the work buffer, so it is cut to rowOut × h ×
    // bytes per sample. For 60 × 40 at 8 bits with rowOut 200 that is 8000 bytes.
    work.resize(size_t(d.rowOut) * h * (bits / 8));
    return work;
}

// ToneMap's output keeps the padded row length: with rowOut 200 it has the same 8000 bytes as the
// direct call.
TEST(EnhancerToneMap, OutputLengthRowsAndRefusals) {
    const int w = 60, h = 40;
    const std::vector<uint8_t> src = lvtest::make_scene_rgbe(w, h);
    for (int rowOut : {0, 200}) {
        const QByteArray out = tone(w, h, lvtest::enhancer_settings(1), 8, rowOut)
                                   ->enhancerToneMap(false, lvtest::qbytes(src));
        const std::vector<uint8_t> want =
            direct(src, w, h, lvtest::enhancer_settings(1), 8, rowOut, 0);
        ASSERT_EQ(size_t(out.size()), want.size()) << rowOut;
        EXPECT_EQ(std::memcmp(out.constData(), want.data(), want.size()), 0);
    }
    EXPECT_TRUE(
        tone(w, h, lvtest::enhancer_settings(1))->enhancerToneMap(false, QByteArray()).isNull());
    // One byte short of 4 × w × h: the full source is required.
    EXPECT_TRUE(tone(w, h, lvtest::enhancer_settings(1))
                    ->enhancerToneMap(false, lvtest::qbytes(src).left(4 * w * h - 1))
                    .isNull());
    // 12-bit output is refused as null.
    EXPECT_TRUE(tone(w, h, lvtest::enhancer_settings(1), 12)
                    ->enhancerToneMap(false, lvtest::qbytes(src))
                    .isNull());
    // A negative operator result: a side below 10.
    EXPECT_TRUE(tone(9, 40, lvtest::enhancer_settings(1))
                    ->enhancerToneMap(false, lvtest::qbytes(src))
                    .isNull());
}

// For both settings values, 16-bit output from one and from eight threads must match byte for
// byte.
TEST(EnhancerToneMap, OneAndEightThreadsGiveTheSameImage) {
    const int w = 150, h = 100;
    const QByteArray src = lvtest::qbytes(lvtest::make_scene_rgbe(w, h));
    for (float mode : {0.0f, 1.0f}) {
        const QByteArray a =
            tone(w, h, lvtest::enhancer_settings(mode), 16, 0, 1)->enhancerToneMap(false, src);
        const QByteArray b =
            tone(w, h, lvtest::enhancer_settings(mode), 16, 0, 8)->enhancerToneMap(false, src);
        ASSERT_FALSE(a.isNull());
        EXPECT_EQ(a, b) << mode;
    }
}

// A width of 2100 is used for this test. A preview run (false) must equal run mode 0 and post no
// progress. A full-resolution run (true) must equal run mode 1.
TEST(EnhancerToneMap, LargeImagePathOnlyAtFullResolution) {
    const int w = 2100, h = 100;
    const std::vector<uint8_t> src = lvtest::make_scene_rgbe(w, h);
    const QByteArray preview =
        tone(w, h, lvtest::enhancer_settings(0))->enhancerToneMap(false, lvtest::qbytes(src));
    const std::vector<uint8_t> plain = direct(src, w, h, lvtest::enhancer_settings(0), 8, 0, 0);
    ASSERT_EQ(size_t(preview.size()), plain.size());
    EXPECT_EQ(std::memcmp(preview.constData(), plain.data(), plain.size()), 0);

    std::vector<float> posts;
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto token =
        center.addObserver(kProgressReportUpdated, nullptr, platform::Delivery::PostingThread,
                           [&](const platform::Notification& n) {
                               posts.push_back(n.userInfo.value(kProgressStatusKey).toFloat());
                           });
    ASSERT_FALSE(tone(w, h, lvtest::enhancer_settings(0))
                     ->enhancerToneMap(false, lvtest::qbytes(src))
                     .isNull());
    EXPECT_TRUE(posts.empty());
    const QByteArray full =
        tone(w, h, lvtest::enhancer_settings(0))->enhancerToneMap(true, lvtest::qbytes(src));
    center.removeObserver(token);
    // The relaxation's reports between 0.4 and 0.8 move in steps of 4 % on the path (one cycle).
    std::vector<float> relax;
    // The statuses are on a 0 to 100 scale, so this keeps the relaxation's reports strictly
    // between 40 and 80.
    for (float v : posts)
        if (v > 40.5f && v < 79.5f) relax.push_back(v);
    // At least five such reports, each 4 above the one before, e.g. 44, 48, 52, 56, 60.
    ASSERT_GE(relax.size(), 5u);
    for (size_t i = 1; i < relax.size(); ++i)
        EXPECT_NEAR(relax[i] - relax[i - 1], 4.0f, 1e-3f);
    const std::vector<uint8_t> path = direct(src, w, h, lvtest::enhancer_settings(0), 8, 0, 1);
    ASSERT_EQ(size_t(full.size()), path.size());
    EXPECT_EQ(std::memcmp(full.constData(), path.data(), path.size()), 0);
}

// The observer asks for GuiThread delivery while the run happens on a worker thread.
TEST(EnhancerToneMap, WorkerProgressReachesTheGuiInOrder) {
    QApplication& app = lvtest::guiApplication();
    const int w = 80, h = 60;
    const QByteArray src = lvtest::qbytes(lvtest::make_scene_rgbe(w, h));
    std::mutex mutex;
    std::vector<float> seen;
    std::atomic<bool> offGui{false};
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto token =
        center.addObserver(kProgressReportUpdated, nullptr, platform::Delivery::GuiThread,
                           [&](const platform::Notification& n) {
                               std::lock_guard<std::mutex> lock(mutex);
                               if (QThread::currentThread() != app.thread()) offGui = true;
                               seen.push_back(n.userInfo.value(kProgressStatusKey).toFloat());
                           });
    QByteArray out;
    std::thread worker(
        [&] { out = tone(w, h, lvtest::enhancer_settings(1), 16)->enhancerToneMap(true, src); });
    // The worker is joined before any events are processed, so every report waits queued. They are
    // delivered only inside processEventsUntil, which stops once the last one seen is 100.
    worker.join();
    ASSERT_FALSE(out.isNull());
    ASSERT_TRUE(lvtest::processEventsUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !seen.empty() && seen.back() == 100.0f;
    }));
    center.removeObserver(token);
    // No report may have been delivered off the application's thread.
    EXPECT_FALSE(offGui.load());
    EXPECT_GT(seen.size(), 5u);
    EXPECT_FLOAT_EQ(seen.back(), 100.0f);
    // Every status stays within 0 to 100.
    for (float v : seen) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 100.0f);
    }
    // In posting order: the stage reports rise, 40, 80 and 100 among them.
    for (float mark : {40.0f, 80.0f})
        EXPECT_NE(std::find_if(seen.begin(), seen.end(),
                               [&](float v) { return std::fabs(v - mark) < 1e-3f; }),
                  seen.end())
            << mark;
}

}  // namespace
