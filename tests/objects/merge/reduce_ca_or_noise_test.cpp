// MergeToHDR::reduceCAorNoise: the corrections of a merged image through the merge object.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QThread>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "objects/merge/merge_to_hdr.h"
#include "platform/alerts.h"
#include "platform/diagnostics.h"
#include "platform/notification_center.h"
#include "tests/platform/gui_application.h"
#include "tests/support/rgbe_scene.h"

namespace {

using platform::AlertRequest;
using platform::Alerts;
using platform::Notification;
using platform::NotificationCenter;

constexpr int kW = 48, kH = 32;

/// The "progressReportUpdated" notifications posted while it lives, in order.
class Reports {
  public:
    // Registers for every progressReportUpdated post with PostingThread delivery, so the callback
    // runs on whatever thread posts, which may not be the test's thread.
    Reports() {
        m_token = NotificationCenter::defaultCenter().addObserver(
            kProgressReportUpdated, nullptr, platform::Delivery::PostingThread,
            [this](const Notification& n) {
                // The lock is needed because posts can arrive from another thread while the test
                // reads the list.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_list.push_back(n);
            });
    }
    // Removing the observer here stops a later post from writing into a destroyed object, since
    // the callback captures this.
    ~Reports() { NotificationCenter::defaultCenter().removeObserver(m_token); }
    // Returns a copy taken under the lock, so the caller can read it while more posts arrive.
    std::vector<Notification> list() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_list;
    }

  private:
    std::mutex m_mutex;
    std::vector<Notification> m_list;
    NotificationCenter::Token m_token = 0;
};

/// Log lines of the "merge" category while it lives.
class LogLines {
  public:
    LogLines() {
        // Keeps the sink it replaces so the destructor can put it back. Lines of other categories
        // are dropped, so each test counts only the merge object's own log lines.
        m_previous = platform::setLogSink([this](const QString& category, const QString& text) {
            if (category == "merge") m_lines.push_back(text.toStdString());
        });
    }
    ~LogLines() { platform::setLogSink(m_previous); }
    const std::vector<std::string>& lines() const { return m_lines; }

  private:
    std::vector<std::string> m_lines;
    platform::LogSink m_previous;
};

// Only width and height matter to reduceCAorNoise: it expects width × height × 4 bytes of RGBE
// data. For 48 × 32 that is 6144 bytes, whatever the samples and bits given here.
void set_size(MergeToHDR& m, int w, int h) {
    ImageDimsRecord r;
    r.width = w;
    r.height = h;
    r.samplesPerPixel = 3;
    r.bitsPerSample = 8;
    m.setImageDims(image_dims_to_data(r));
}

// A generated RGBE scene of w × h pixels as a QByteArray. It is used only where the real
// correction and noise reduction run.
QByteArray scene(int w = kW, int h = kH) {
    const std::vector<uint8_t> img = lvtest::scene_rgbe(w, h, 0.01, 5);
    return QByteArray(reinterpret_cast<const char*>(img.data()), qsizetype(img.size()));
}

/// Imaging calls that record their arguments and fill out with a step's own byte.
struct FakeSteps {
    // Positive codes count as success. The failed-step test shows that 0 and negatives make the
    // object keep the image it had before that step.
    int caRc = 1, noiseRc = 7;
    std::vector<std::string> calls;
    MergeToHDR::ImagingCalls table() {
        MergeToHDR::ImagingCalls c;
        // The call record holds the dimensions, the row length, the bit depth, whether a work
        // buffer was passed, and the mode. The expected strings pin each of these.
        c.caCorrect = [this](int w, int h, int row, int bits, float* work, const uint8_t*, int mode,
                             short* out) {
            calls.push_back("ca " + std::to_string(w) + " " + std::to_string(h) + " " +
                            std::to_string(row) + " " + std::to_string(bits) + " " +
                            (work ? "work" : "none") + " " + std::to_string(mode));
            std::memset(out, 0xCA, size_t(w) * size_t(h) * 4);
            return caRc;
        };
        c.denoise = [this](int level, int w, int h, int row, int spp, int bits, uint8_t* image,
                           uint8_t* out) {
            // Recording the input's first byte shows whether the noise step read the correction's
            // output (202, which is 0xCA) or the untouched image (9).
            calls.push_back("noise " + std::to_string(level) + " " + std::to_string(w) + " " +
                            std::to_string(h) + " " + std::to_string(row) + " " +
                            std::to_string(spp) + " " + std::to_string(bits) + " first byte " +
                            std::to_string(image[0]));
            std::memset(out, 0x4E, size_t(w) * size_t(h) * 4);
            return noiseRc;
        };
        return c;
    }
};

TEST(MergeToHDR, ReduceCAorNoiseRefusesAnImageOfTheWrongLength) {
    MergeToHDR m;
    set_size(m, kW, kH);
    FakeSteps steps;
    m.setImagingCalls(steps.table());
    // One byte short of 6144, and one whole pixel (4 bytes) too long. Both must be refused with
    // the data left as it was.
    for (const qsizetype length : {qsizetype(kW * kH * 4 - 1), qsizetype(kW * kH * 4 + 4)}) {
        LogLines log;
        QByteArray data(length, 'x');
        const QByteArray before = data;
        m.reduceCAorNoise(data, false, 1, 150);
        EXPECT_EQ(data, before);
        ASSERT_EQ(log.lines().size(), 1u);
        // The exact message, with two spaces before "while", is what the merge category receives.
        EXPECT_EQ(log.lines()[0], "rgbeData len is " + std::to_string(length) + "  while " +
                                      std::to_string(kW * kH * 4) + " expected");
    }
    // A null array also counts as the wrong length: it gets one log line and reaches no step.
    QByteArray null;
    LogLines log;
    m.reduceCAorNoise(null, false, 1, 150);
    EXPECT_TRUE(null.isNull());
    EXPECT_EQ(log.lines().size(), 1u);
    // No step may run on any refused input.
    EXPECT_TRUE(steps.calls.empty());
}

TEST(MergeToHDR, ReduceCAorNoiseRunsTheStepsWithTheirReports) {
    struct Case {
        const char* name;
        bool batch;
        int reduceCA, level;
        std::vector<std::string> calls;
        std::vector<QString> texts;
        uint8_t result;
    };
    const QString ca = "Reducing chromatic aberrations on HDR image...";
    const QString noise = "Reducing noise on HDR image...";
    // 48 × 32 pixels with a row of 48 × 4 = 192 bytes, 32 bits, no work buffer and mode 0.
    const std::string caCall = "ca 48 32 192 32 none 0";
    // Level 150 on the same geometry with 3 samples. First byte 202 is the correction's 0xCA fill,
    // so noise reduction runs after the correction and on its result.
    const std::string noiseAfterCa = "noise 150 48 32 192 3 32 first byte 202";
    // The result is the fill of the last step that ran. Batch mode runs the same steps but posts
    // no reports. With neither step, the data keeps its 9s.
    const Case cases[] = {
        {"both", false, 1, 150, {caCall, noiseAfterCa}, {ca, noise}, 0x4E},
        {"both in batch", true, 1, 150, {caCall, noiseAfterCa}, {}, 0x4E},
        {"correction only", false, 1, 0, {caCall}, {ca}, 0xCA},
        {"noise only", false, 0, 75, {"noise 75 48 32 192 3 32 first byte 9"}, {noise}, 0x4E},
        {"nothing", false, 0, 0, {}, {}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeToHDR m;
        set_size(m, kW, kH);
        FakeSteps steps;
        m.setImagingCalls(steps.table());
        Reports reports;
        QByteArray data(kW * kH * 4, 9);
        // QByteArray shares its bytes between copies. The merge object must detach data before
        // writing, or this copy would change too.
        const QByteArray shared = data;  // the caller's other copy must not change
        m.reduceCAorNoise(data, c.batch, c.reduceCA, c.level);
        EXPECT_EQ(steps.calls, c.calls);
        EXPECT_EQ(data, QByteArray(kW * kH * 4, char(c.result)));
        EXPECT_EQ(shared, QByteArray(kW * kH * 4, 9));
        const auto list = reports.list();
        ASSERT_EQ(list.size(), c.texts.size());
        // Each report names the merge object as its sender. It carries exactly two entries, the
        // step's text and a status of -1.
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].object, &m);
            EXPECT_EQ(list[i].userInfo.size(), 2);
            EXPECT_EQ(list[i].userInfo.value(kProgressTextKey).toString(), c.texts[i]);
            EXPECT_EQ(list[i].userInfo.value(kProgressStatusKey).toFloat(), -1.0f);
        }
    }
}

TEST(MergeToHDR, ReduceCAorNoiseKeepsTheImageOfAFailedStep) {
    struct Case {
        const char* name;
        int caRc, noiseRc;
        uint8_t result;
    };
    // A failed correction still lets noise reduction run, ending in 0x4E. A failed noise step
    // keeps the correction's 0xCA. Two failures keep the input's 9s.
    const Case cases[] = {
        {"correction 0", 0, 7, 0x4E}, {"correction -4", -4, 7, 0x4E}, {"noise 0", 1, 0, 0xCA},
        {"noise -3", 1, -3, 0xCA},    {"both fail", -2, -4, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lvtest::guiApplication();
        int alerts = 0;
        // The comma expression counts the alert and answers 0. The test expects failed steps to
        // raise no alert at all.
        Alerts::ScopedHandler handler([&](const AlertRequest&) { return ++alerts, 0; });
        MergeToHDR m;
        set_size(m, kW, kH);
        FakeSteps steps;
        steps.caRc = c.caRc;
        steps.noiseRc = c.noiseRc;
        m.setImagingCalls(steps.table());
        QByteArray data(kW * kH * 4, 9);
        m.reduceCAorNoise(data, false, 1, 120);
        EXPECT_EQ(data, QByteArray(kW * kH * 4, char(c.result)));
        EXPECT_EQ(alerts, 0);
    }
}

TEST(MergeToHDR, ReduceCAorNoiseWithoutMemoryAlertsOutsideBatchMode) {
    lvtest::guiApplication();
    struct Case {
        const char* name;
        bool batch;
        int reduceCA;
        const char* message;  // null: no alert
    };
    // The alert names the first step that would run: the correction when reduceCA is 1, noise
    // reduction when it is 0. Batch mode stays silent.
    const Case cases[] = {
        {"correction", false, 1, "Insufficient memory for chromatic aberrations reduction"},
        {"noise", false, 0, "Insufficient memory for noise reduction"},
        {"batch", true, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AlertRequest> alerts;
        Alerts::ScopedHandler handler([&](const AlertRequest& a) {
            alerts.push_back(a);
            return 0;
        });
        MergeToHDR m;
        set_size(m, kW, kH);
        FakeSteps steps;
        m.setImagingCalls(steps.table());
        Reports reports;
        QByteArray data(kW * kH * 4, 9);
        {
            // The inner block limits the injected work-allocation failure to this one call.
            ScopedWorkAllocFailure fail(1);
            m.reduceCAorNoise(data, c.batch, c.reduceCA, 100);
        }
        // Without its work memory, the object leaves the data untouched, runs no step and posts no
        // report.
        EXPECT_EQ(data, QByteArray(kW * kH * 4, 9));
        EXPECT_TRUE(steps.calls.empty());
        EXPECT_TRUE(reports.list().empty());
        if (!c.message) {
            EXPECT_TRUE(alerts.empty());
            continue;
        }
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, QStringLiteral("Error"));
        EXPECT_EQ(alerts[0].message, QString(c.message));
        EXPECT_EQ(alerts[0].buttons, QStringList{"OK"});
    }
}

// The worker calls reduceCAorNoise under an allocation failure. The handler records whether the
// alert it causes ran on the application's thread.
TEST(MergeToHDR, ReduceCAorNoiseAlertFromAWorkerShowsOnTheGuiThread) {
    QApplication& app = lvtest::guiApplication();
    std::vector<bool> onGui;
    Alerts::ScopedHandler handler([&](const AlertRequest&) {
        onGui.push_back(QThread::currentThread() == app.thread());
        return 0;
    });
    MergeToHDR m;
    set_size(m, kW, kH);
    QByteArray data(kW * kH * 4, 9);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ScopedWorkAllocFailure fail(1);
        m.reduceCAorNoise(data, false, 0, 100);
        done = true;
    });
    // Events are processed until the worker finishes, so an alert it hands to the GUI thread can
    // be shown before the join.
    ASSERT_TRUE(lvtest::processEventsUntil([&] { return done.load(); }));
    worker.join();
    ASSERT_EQ(onGui.size(), 1u);
    EXPECT_TRUE(onGui[0]);
}

// No fake table is installed here, so the object's own imaging calls run. One report is expected
// per step.
TEST(MergeToHDR, ReduceCAorNoiseWithTheRealSteps) {
    // The real correction and noise reduction change a noisy interior and keep its size.
    MergeToHDR m;
    set_size(m, kW, kH);
    QByteArray data = scene();
    const QByteArray before = data;
    Reports reports;
    m.reduceCAorNoise(data, false, 1, 150);
    EXPECT_EQ(data.size(), before.size());
    EXPECT_NE(data, before);
    EXPECT_EQ(reports.list().size(), 2u);
}

}  // namespace
