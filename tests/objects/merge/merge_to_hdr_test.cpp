#include "objects/merge/merge_to_hdr.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QThread>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "platform/alerts.h"
#include "platform/notification_center.h"
#include "tests/imaging/merge/ghost_support.h"
#include "tests/imaging/merge/hdr_merge_support.h"
#include "tests/platform/gui_application.h"
#include "tests/support/ghost_edge_bracket.h"

namespace {

using platform::AlertRequest;
using platform::Alerts;
using platform::Notification;
using platform::NotificationCenter;

/// Every "progressReportUpdated" posted while it lives, from any thread, in order.
class ReportRecorder {
  public:
    ReportRecorder() {
        m_token = NotificationCenter::defaultCenter().addObserver(
            kProgressReportUpdated, nullptr, platform::Delivery::PostingThread,
            [this](const Notification& n) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_reports.push_back(n);
                m_events.push_back(n.userInfo.value(kProgressTextKey).toString().toStdString());
            });
    }
    ~ReportRecorder() { NotificationCenter::defaultCenter().removeObserver(m_token); }
    std::vector<Notification> reports() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    /// The status texts, with other events (alerts) between them.
    void note(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

  private:
    std::mutex m_mutex;
    std::vector<Notification> m_reports;
    std::vector<std::string> m_events;
    NotificationCenter::Token m_token = 0;
};

struct RecordedAlert {
    AlertRequest request;
    bool onGuiThread = false;
};

QByteArray dims(int w, int h, int spp, int bps) {
    ImageDimsRecord r;
    r.width = w;
    r.height = h;
    r.samplesPerPixel = spp;
    r.bitsPerSample = bps;
    return image_dims_to_data(r);
}

QByteArray floats(const std::vector<float>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size() * 4));
}

/// An object set up for count photos of w x h x spp samples with the given exposures.
void configure(MergeToHDR& m, int w, int h, int spp, int bps, const std::vector<float>& ev) {
    m.setImageDims(dims(w, h, spp, bps));
    m.setImageCount(int(ev.size()));
    m.setDeltaT(floats(ev));
}

/// Imaging calls that do no work: the merge and removal report progress once at 0.25 and
/// 0.5 when given a callback and succeed with the given codes.
MergeToHDR::ImagingCalls fake_calls(int mergeRc = 1, int detectRc = 8, int deghostRc = 3,
                                    std::atomic<int>* deghostCalls = nullptr) {
    MergeToHDR::ImagingCalls c;
    c.hdrMerge = [mergeRc](ProgressCallback fn, int, int, int, int, int, float, int, int, float*,
                           float*, const void*, MergeStats*, uint8_t*) {
        int32_t stop = 0;
        if (fn) fn(&stop, 0.25f);
        return mergeRc;
    };
    c.ghostDetect = [detectRc](DeghostParams*, int, int, int, int, int, float, int, float*,
                               const uint8_t*, uint8_t*) { return detectRc; };
    c.deghost = [deghostRc, deghostCalls](ProgressCallback fn, DeghostParams*, int, int, int, int,
                                          OptimParams, int, int, int, int, int, int, long, int,
                                          const float*, uint8_t*, const int*, const uint8_t*,
                                          float*, uint8_t*, const GhostBracket*) {
        if (deghostCalls) ++*deghostCalls;
        int32_t stop = 0;
        if (fn) fn(&stop, 0.5f);
        return deghostRc;
    };
    return c;
}

const QString kGhostText = QStringLiteral(
    "'Ghosts' are artifacts that appear when merging bracketed photos of a dynamic scene. For "
    "example, people walking will appear multiple times in the merged image, faded and in "
    "different positions. Lumivex detects ghosts and removes them when merging to HDR.");

struct Expected {
    QString text;
    QString description;
    float status;
    bool withObject;
};

TEST(MergeToHDR, NotificationsFollowTheBatchTheModeAndThePhotoCount) {
    struct Case {
        const char* name;
        int batch;
        int mode;
        int count;
        std::vector<Expected> reports;
    };
    const QString merging = "Merging to HDR...";
    const std::vector<Case> cases = {
        {"batch 1 plain", 1, 0, 3, {}},
        {"batch 1 ghosts", 1, 2, 3, {}},
        {"batch 0 plain", 0, 0, 3, {{merging, "none", 25.0f, false}}},
        {"batch 0 plain, one photo", 0, 0, 1, {}},
        {"batch 0 ghosts",
         0,
         2,
         3,
         {{"Detecting ghosts...", kGhostText, -1.0f, false},
          {merging, kGhostText, -1.0f, true},
          {merging, "none", 50.0f, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeToHDR m;
        configure(m, 8, 8, 3, 8, std::vector<float>(size_t(c.count), 1.0f));
        m.setImagingCalls(fake_calls());
        const QByteArray photos(8 * 8 * 3 * c.count, '\x40');
        const int32_t request[2] = {c.mode, 70};
        ReportRecorder recorder;
        EXPECT_FALSE(m.mergeImagesToHDR(c.batch, photos, 1, 0.0f, request).isNull());
        const auto reports = recorder.reports();
        ASSERT_EQ(reports.size(), c.reports.size());
        for (size_t i = 0; i < reports.size(); ++i) {
            SCOPED_TRACE(i);
            const QVariantMap& info = reports[i].userInfo;
            EXPECT_EQ(info.value(kProgressTextKey).toString(), c.reports[i].text);
            EXPECT_EQ(info.value(kProgressDescriptionKey).toString(), c.reports[i].description);
            EXPECT_FLOAT_EQ(info.value(kProgressStatusKey).toFloat(), c.reports[i].status);
            EXPECT_EQ(reports[i].object, c.reports[i].withObject ? &m : nullptr);
        }
    }
}

/// A 5-photo bracket of exposures 1, 4, 2, 8, 0.5 with a moving square.
struct FivePhotoSet {
    lvtest::Bracket bracket;
    QByteArray photos;
    std::vector<float> ev{1, 4, 2, 8, 0.5f};
    FivePhotoSet()
        : bracket(lvtest_ghost::moving_square_bracket(48, 32, {0, 2, 1, 3, -1}, 0.2, 0.15)) {
        const auto stack = lvtest::stacked_photos8(bracket);
        photos = QByteArray(reinterpret_cast<const char*>(stack.data()), qsizetype(stack.size()));
    }
};

TEST(MergeToHDR, AutomaticModeTakesTheMedianExposureOrTheGivenBasePhoto) {
    FivePhotoSet set;
    struct Case {
        int given;
        int expected;
    };
    for (const Case c : {Case{-1, 2}, Case{3, 3}}) {
        SCOPED_TRACE(c.given);
        MergeToHDR m;
        configure(m, 48, 32, 3, 8, set.ev);
        m.setIndexBasePhoto(c.given);
        const int32_t request[2] = {2, 70};
        const QByteArray out = m.mergeImagesToHDR(1, set.photos, 1, 0.0f, request);
        ASSERT_EQ(out.size(), 48 * 32 * 4);
        EXPECT_EQ(m.indexBasePhoto(), c.expected);
        const QVariantMap info = m.finalGhostingMaskInfo();
        const QByteArray fixed = info.value("indexFixedExpo").toByteArray();
        ASSERT_EQ(fixed.size(), 5 * 4);
        std::vector<int32_t> list(5);
        std::memcpy(list.data(), fixed.constData(), 20);
        EXPECT_EQ(list, (std::vector<int32_t>{c.expected, -1, -1, -1, -1}));
        EXPECT_EQ(info.value("ghostMask").toByteArray().size(), (48 * 32) >> 3);
    }
}

TEST(MergeToHDR, GhostFailuresShowTheirAlertAndGiveNull) {
    lvtest::guiApplication();
    struct Case {
        const char* name;
        int detectRc, deghostRc;
        QString message;
        bool removalRuns;
    };
    const std::vector<Case> cases = {
        {"removal -4", 8, -4, "Insufficient memory to merge to HDR with deghosting. \r\n\r\n",
         true},
        {"removal -2", 8, -2, "Error when merging to HDR with deghosting - error code is: -2",
         true},
        {"detection -2", -2, 3, "Error when merging to HDR with deghosting - error code is: -2",
         false},
        {"detection -4", -4, 3, "Insufficient memory to merge to HDR with deghosting. \r\n\r\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AlertRequest> alerts;
        Alerts::ScopedHandler handler([&](const AlertRequest& a) {
            alerts.push_back(a);
            return 0;
        });
        std::atomic<int> removals{0};
        MergeToHDR m;
        configure(m, 8, 8, 3, 8, {1, 2, 4});
        m.setImagingCalls(fake_calls(1, c.detectRc, c.deghostRc, &removals));
        const int32_t request[2] = {2, 70};
        EXPECT_TRUE(m.mergeImagesToHDR(1, QByteArray(8 * 8 * 9, 'x'), 1, 0, request).isNull());
        EXPECT_EQ(removals.load(), c.removalRuns ? 1 : 0);
        EXPECT_EQ(m.lastResult(), c.removalRuns ? c.deghostRc : c.detectRc);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, QStringLiteral("Error"));
        EXPECT_EQ(alerts[0].message, c.message);
        EXPECT_EQ(alerts[0].buttons, QStringList{"OK"});
    }
}

TEST(MergeToHDR, FailedPlainMergeGivesNullWithoutAlert) {
    lvtest::guiApplication();
    int alerts = 0;
    Alerts::ScopedHandler handler([&](const AlertRequest&) { return ++alerts, 0; });
    MergeToHDR m;
    configure(m, 8, 8, 3, 8, {1, 2, 4});
    m.setImagingCalls(fake_calls(-4));
    EXPECT_TRUE(m.mergeImagesToHDR(0, QByteArray(8 * 8 * 9, 'x'), 1, 0, nullptr).isNull());
    EXPECT_EQ(m.lastResult(), -4);
    EXPECT_EQ(alerts, 0);
}

// A merge writes its image into a result given back when it fits and nobody else holds it,
// over the bytes of another image; a result the caller still holds is left as it is.
TEST(MergeToHDR, AResultGivenBackIsWrittenOverOnlyWhenNobodyHoldsIt) {
    const FivePhotoSet set;
    const int w = 48, h = 32;
    auto merge = [&](QByteArray back) {
        MergeToHDR m;
        configure(m, w, h, 3, 8, set.ev);
        m.giveBackResult(std::move(back));
        return m.mergeImagesToHDR(1, set.photos, 1, 0, nullptr);
    };
    const QByteArray expected = merge(QByteArray());
    ASSERT_EQ(expected.size(), w * h * 4);
    const QByteArray held(expected.size(), char(7));
    EXPECT_EQ(merge(held), expected);
    EXPECT_EQ(held, QByteArray(expected.size(), char(7)));
    QByteArray spare(expected.size(), char(7));
    const char* pages = spare.constData();
    const QByteArray again = merge(std::move(spare));
    EXPECT_EQ(again, expected);
    EXPECT_EQ(again.constData(), pages);
    EXPECT_EQ(merge(QByteArray(8, char(7))), expected);  // another size: new memory
}

const QString kNoMemoryText =
    QStringLiteral("Insufficient memory to merge to HDR with deghosting. \r\n\r\n");

/// One merge's outcome with the alerts it showed.
struct MergeRun {
    QByteArray result;
    int code = 0;
    std::vector<AlertRequest> alerts;
};

MergeRun run_merge(MergeToHDR& m, const QByteArray& photos, const int32_t* request) {
    MergeRun r;
    Alerts::ScopedHandler handler([&](const AlertRequest& a) {
        r.alerts.push_back(a);
        return 0;
    });
    r.result = m.mergeImagesToHDR(1, photos, 1, 0, request);
    r.code = m.lastResult();
    return r;
}

TEST(MergeToHDR, EachFailedAllocationGivesNullTheCodeAndOneAlert) {
    lvtest::guiApplication();
    const QByteArray photos(8 * 8 * 9, '\x50');
    const QByteArray full(8, '\xff');
    const int32_t automatic[2] = {2, 70}, marked[2] = {1, 0};
    struct Case {
        const char* name;
        const int32_t* request;
        int allocations;  // the merge object's own buffers (the imaging calls are fakes)
    };
    // Plain: the curve. With ghost removal: the masks, the work photos, the curve.
    for (const Case c : {Case{"plain", nullptr, 1}, Case{"automatic", automatic, 3},
                         Case{"hand-marked", marked, 3}}) {
        SCOPED_TRACE(c.name);
        int failed = 0;
        for (int k = 1; k <= 10; ++k) {
            SCOPED_TRACE(k);
            MergeToHDR m;
            configure(m, 8, 8, 3, 8, {1, 2, 4});
            m.setGhostedMasks({full});
            m.setPhotoAssignedGhostedRects({1});
            m.setImagingCalls(fake_calls());
            MergeRun r;
            {
                ScopedWorkAllocFailure fail(k);
                r = run_merge(m, photos, c.request);
            }
            if (!r.result.isNull()) {
                EXPECT_EQ(r.code, 0);
                EXPECT_TRUE(r.alerts.empty());
                break;
            }
            ++failed;
            EXPECT_EQ(r.code, kErrNoMemory);
            if (!c.request) {
                EXPECT_TRUE(r.alerts.empty()) << "a plain merge fails without an alert";
                continue;
            }
            ASSERT_EQ(r.alerts.size(), 1u);
            EXPECT_EQ(r.alerts[0].title, QStringLiteral("Error"));
            EXPECT_EQ(r.alerts[0].message, kNoMemoryText);
        }
        EXPECT_EQ(failed, c.allocations);
    }
}

TEST(MergeToHDR, ExhaustedMemoryInAnImagingCallGivesNullTheCodeAndOneAlert) {
    lvtest::guiApplication();
    struct Case {
        const char* name;
        bool ghosts;
        bool throws;  // the call throws std::bad_alloc instead of returning -4
    };
    for (const Case c : {Case{"plain, -4", false, false}, Case{"plain, thrown", false, true},
                         Case{"ghost removal, thrown", true, true}}) {
        SCOPED_TRACE(c.name);
        MergeToHDR m;
        configure(m, 8, 8, 3, 8, {1, 2, 4});
        MergeToHDR::ImagingCalls calls = fake_calls(-4);
        if (c.throws) {
            calls.hdrMerge = [](ProgressCallback, int, int, int, int, int, float, int, int, float*,
                                float*, const void*, MergeStats*,
                                uint8_t*) -> int { throw std::bad_alloc(); };
        }
        m.setImagingCalls(calls);
        const int32_t request[2] = {2, 70};
        const MergeRun r = run_merge(m, QByteArray(8 * 8 * 9, 'x'), c.ghosts ? request : nullptr);
        EXPECT_TRUE(r.result.isNull());
        EXPECT_EQ(r.code, kErrNoMemory);
        ASSERT_EQ(r.alerts.size(), c.ghosts ? 1u : 0u);
        if (c.ghosts) {
            EXPECT_EQ(r.alerts[0].message, kNoMemoryText);
        }
    }
}

TEST(MergeToHDR, FailedAllocationsInTheRealMergeGiveNullOrAnImage) {
    lvtest::guiApplication();
    const int w = 48, h = 32;
    const auto b = lvtest_ghost::moving_square_bracket(w, h, {-2, 0, 2});
    const auto stack = lvtest::stacked_photos8(b);
    const QByteArray photos(reinterpret_cast<const char*>(stack.data()), qsizetype(stack.size()));
    const auto ev = lvtest_ghost::exposures_of(b);
    const int32_t request[2] = {2, 70};
    MergeToHDR whole;
    configure(whole, w, h, 3, 8, ev);
    const MergeRun normal = run_merge(whole, photos, request);
    ASSERT_EQ(normal.result.size(), w * h * 4);
    // Ghost detection and removal may carry on without an optional buffer (a plainer mask);
    // any other failed allocation ends the merge with -4 and its one alert.
    int failed = 0;
    for (int k = 1; k <= 150; ++k) {
        SCOPED_TRACE(k);
        MergeToHDR m;
        configure(m, w, h, 3, 8, ev);
        MergeRun r;
        {
            ScopedWorkAllocFailure fail(k);
            r = run_merge(m, photos, request);
        }
        if (!r.result.isNull()) {
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.result.size(), w * h * 4);
            EXPECT_TRUE(r.alerts.empty());
            continue;
        }
        ++failed;
        EXPECT_EQ(r.code, kErrNoMemory);
        ASSERT_EQ(r.alerts.size(), 1u);
        EXPECT_EQ(r.alerts[0].message, kNoMemoryText);
    }
    EXPECT_GE(failed, 3);
    MergeToHDR again;
    configure(again, w, h, 3, 8, ev);
    EXPECT_EQ(run_merge(again, photos, request).result, normal.result)
        << "a failed merge leaves nothing behind that changes the next";
}

TEST(MergeToHDR, FailureOnAWorkerAlertsOnTheGuiThreadAfterTheMergeReport) {
    QApplication& app = lvtest::guiApplication();
    ReportRecorder recorder;
    std::vector<RecordedAlert> alerts;
    Alerts::ScopedHandler handler([&](const AlertRequest& a) {
        alerts.push_back({a, QThread::currentThread() == app.thread()});
        recorder.note("alert");
        return 0;
    });
    MergeToHDR m;
    configure(m, 8, 8, 3, 8, {1, 2, 4});
    m.setImagingCalls(fake_calls(1, 8, -2));
    std::atomic<bool> done{false};
    QByteArray result("not run");
    std::thread worker([&] {
        const int32_t request[2] = {2, 70};
        result = m.mergeImagesToHDR(0, QByteArray(8 * 8 * 9, 'x'), 1, 0, request);
        done = true;
    });
    ASSERT_TRUE(lvtest::processEventsUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(result.isNull());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0].onGuiThread);
    EXPECT_EQ(recorder.events(),
              (std::vector<std::string>{"Detecting ghosts...", "Merging to HDR...",
                                        "Merging to HDR...", "alert"}));
}

/// Runs a mode-2 merge with the real functions, keeping a copy of the photos handed to
/// ghost removal (the base-photo slot).
struct RemovalCapture {
    QByteArray result;
    std::vector<uint8_t> slot;
};

RemovalCapture merge_capturing_slot(int w, int h, int spp, int bps, const QByteArray& photos,
                                    const std::vector<float>& ev) {
    RemovalCapture r;
    MergeToHDR m;
    configure(m, w, h, spp, bps, ev);
    MergeToHDR::ImagingCalls calls;
    calls.deghost = [&r, w, h](ProgressCallback fn, DeghostParams* p, int count, int width,
                               int height, int row, OptimParams o, int bgr, int spp3, int bi,
                               int bo, int wb, int pb, long len, int wrap, const float* bev,
                               uint8_t* photos3, const int* u, const uint8_t* masks, float* st,
                               uint8_t* out, const GhostBracket* bracket) {
        r.slot.assign(photos3, photos3 + size_t(w) * size_t(h) * 3);
        return lv_deghost_with_bracket(fn, p, count, width, height, row, o, bgr, spp3, bi, bo, wb,
                                       pb, len, wrap, bev, photos3, u, masks, st, out, bracket);
    };
    m.setImagingCalls(calls);
    const int32_t request[2] = {2, 70};
    r.result = m.mergeImagesToHDR(1, photos, 1, 0, request);
    return r;
}

TEST(MergeToHDR, GreySetWithGhostRemovalEqualsItsGreyTripledIntoRgb) {
    const int w = 64, h = 48;
    const auto b = lvtest_ghost::moving_square_bracket(w, h, {-2, 0, 2});
    const auto stack = lvtest::stacked_photos8(b);
    QByteArray grey, tripled;
    for (size_t i = 1; i < stack.size(); i += 3) {
        grey.append(char(stack[i]));
        tripled.append(3, char(stack[i]));
    }
    const auto ev = lvtest_ghost::exposures_of(b);
    const RemovalCapture g = merge_capturing_slot(w, h, 1, 8, grey, ev);
    const RemovalCapture t = merge_capturing_slot(w, h, 3, 8, tripled, ev);
    ASSERT_EQ(g.result.size(), w * h * 4);
    EXPECT_EQ(g.result, t.result);
    EXPECT_EQ(g.slot, t.slot);
    // The base photo (EV 0, photo 1) arrives with its grey sample three times.
    EXPECT_EQ(std::memcmp(g.slot.data(), tripled.constData() + w * h * 3, size_t(w) * h * 3), 0);
}

TEST(MergeToHDR, SixteenBitSetHandsRemovalTheHighBytes) {
    const int w = 40, h = 32;
    const auto b = lvtest_ghost::moving_square_bracket(w, h, {-2, 0, 2}, 0.3, 0.4, 16);
    const auto stack = lvtest::stacked_photos16(b);
    const QByteArray photos(reinterpret_cast<const char*>(stack.data()),
                            qsizetype(stack.size() * 2));
    const RemovalCapture r =
        merge_capturing_slot(w, h, 3, 16, photos, lvtest_ghost::exposures_of(b));
    ASSERT_EQ(r.result.size(), w * h * 4);
    const size_t n = size_t(w) * h * 3;
    ASSERT_EQ(r.slot.size(), n);
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(r.slot[i], uint8_t(stack[n + i] >> 8)) << i;
}

TEST(MergeToHDR, MakeCurveTableAndLinearFlag) {
    struct Case {
        int bps;
        float power;
        int batch;
        int entries;
        int linear;
    };
    for (const Case c : {Case{8, 2.2f, 1, 256, 0}, Case{16, 2.2f, 1, 65536, 0},
                         Case{8, 1.0f, 0, 256, 0}, Case{8, 1.0f, 1, 256, 1}}) {
        SCOPED_TRACE(testing::Message()
                     << c.bps << " bits, power " << c.power << ", batch " << c.batch);
        MergeToHDR m;
        m.setImageDims(dims(4, 4, 3, c.bps));
        const QByteArray t = m.makeCurve(c.power, c.batch);
        ASSERT_EQ(t.size(), c.entries * 4);
        const auto* f = reinterpret_cast<const float*>(t.constData());
        EXPECT_EQ(f[0], f[1]);
        EXPECT_FLOAT_EQ(f[c.entries / 2], std::pow(0.5f, c.power));
        EXPECT_EQ(m.linear(), c.linear);
    }
}

TEST(MergeToHDR, PyramidLength) {
    struct Case {
        int w, h;
        size_t length;
    };
    for (const Case c : {Case{3, 3, 9}, Case{8, 8, 84}, Case{1000, 1000, 1333454}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ(MergeToHDR::pyramidLength(c.w, c.h), c.length);
    }
}

TEST(MergeToHDR, TooSmallForRemovalGivesThePlainMerge) {
    const std::vector<float> ev{0.25f, 1, 4};
    QByteArray photos;
    for (int i = 0; i < 3 * 3 * 3 * 3; ++i)
        photos.append(char(40 + 5 * i));
    MergeToHDR plain;
    configure(plain, 3, 3, 3, 8, ev);
    const QByteArray expected = plain.mergeImagesToHDR(1, photos, 1, 0, nullptr);
    MergeToHDR m;
    configure(m, 3, 3, 3, 8, ev);
    const int32_t request[2] = {2, 70};
    const QByteArray out = m.mergeImagesToHDR(1, photos, 1, 0, request);
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(m.imMax(), plain.imMax());
}

TEST(MergeToHDR, BadInputGivesNull) {
    struct Case {
        const char* name;
        int w, h, spp, bps, count;
        int photoBytes;
        int exposures;
        int base;
    };
    const std::vector<Case> cases = {
        {"zero width", 0, 8, 3, 8, 3, 1000, 3, -1},
        {"zero count", 8, 8, 3, 8, 0, 1000, 3, -1},
        {"12 bits", 8, 8, 3, 12, 3, 1000, 3, -1},
        {"photos one byte short", 8, 8, 3, 8, 3, 8 * 8 * 9 - 1, 3, -1},
        {"16-bit photos short", 8, 8, 3, 16, 3, 8 * 8 * 9, 3, -1},
        {"two exposures for three photos", 8, 8, 3, 8, 3, 8 * 8 * 9, 2, -1},
        {"base photo past the set", 8, 8, 3, 8, 3, 8 * 8 * 9, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int mode : {0, 2}) {
            MergeToHDR m;
            m.setImageDims(dims(c.w, c.h, c.spp, c.bps));
            m.setImageCount(c.count);
            m.setDeltaT(floats(std::vector<float>(size_t(c.exposures), 1.0f)));
            m.setIndexBasePhoto(c.base);
            const int32_t request[2] = {mode, 70};
            EXPECT_TRUE(
                m.mergeImagesToHDR(1, QByteArray(c.photoBytes, 'x'), 1, 0, request).isNull());
            EXPECT_EQ(m.lastResult(), MergeToHDR::kBadInput);
        }
    }
    MergeToHDR m;
    m.setImageDims(dims(8, 8, 1, 8));
    m.setImageDims(QByteArray(51, '\x01'));
    m.setImageCount(1);
    m.setDeltaT(floats({1}));
    EXPECT_FALSE(m.mergeImagesToHDR(1, QByteArray(64, 'x'), 1, 0, nullptr).isNull())
        << "a short record keeps the geometry";
}

TEST(MergeToHDR, HandMarkedMasksRejectShortMasksAndForeignPhotos) {
    const QByteArray photos(8 * 8 * 9, '\x50');
    struct Case {
        const char* name;
        QVariantList masks;
        QVariantList assigned;
        bool ok;
    };
    const QByteArray full(8, '\xff');
    const std::vector<Case> cases = {
        {"two masks on photo 1 and one on 0", {full, full, full}, {1, 0, 1}, true},
        {"no masks", {}, {}, false},
        {"counts differ", {full}, {1, 0}, false},
        {"short mask", {QByteArray(7, '\xff')}, {1}, false},
        {"photo outside the set", {full}, {3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeToHDR m;
        configure(m, 8, 8, 3, 8, {1, 2, 4});
        m.setGhostedMasks(c.masks);
        m.setPhotoAssignedGhostedRects(c.assigned);
        const int32_t request[2] = {1, 0};
        const QByteArray out = m.mergeImagesToHDR(1, photos, 1, 0, request);
        EXPECT_EQ(!out.isNull(), c.ok);
        EXPECT_EQ(m.lastResult(), c.ok ? 0 : MergeToHDR::kBadInput);
        if (!c.ok) continue;
        const QByteArray fixed = m.finalGhostingMaskInfo().value("indexFixedExpo").toByteArray();
        std::vector<int32_t> list(3);
        std::memcpy(list.data(), fixed.constData(), 12);
        EXPECT_EQ(list, (std::vector<int32_t>{1, 0, -1}));
        EXPECT_EQ(m.finalGhostingMaskInfo().value("ghostMask").toByteArray(),
                  QByteArray(16, '\xff'));
    }
}

/// Median relative colour difference of two merged images over the inner half of r.
double median_difference(const QByteArray& a, const std::vector<uint8_t>& ref, int w,
                         const lvtest::PixelRect& r) {
    const std::vector<uint8_t> img(a.begin(), a.end());
    std::vector<double> d;
    const int mx = (r.x1 - r.x0) / 4, my = (r.y1 - r.y0) / 4;
    for (int y = r.y0 + my; y < r.y1 - my; ++y)
        for (int x = r.x0 + mx; x < r.x1 - mx; ++x) {
            const auto p = lvtest_merge::decode_pixel(img, w, x, y);
            const auto q = lvtest_merge::decode_pixel(ref, w, x, y);
            double diff = 0, sum = 0;
            for (int c = 0; c < 3; ++c) {
                diff += std::fabs(double(p.rgb[c]) - double(q.rgb[c]));
                sum += double(q.rgb[c]);
            }
            d.push_back(diff / std::max(sum, 1e-6));
        }
    std::nth_element(d.begin(), d.begin() + long(d.size() / 2), d.end());
    return d[d.size() / 2];
}

/// The largest over the channels of the median of |a / ref - 1| over the inner half of r:
/// a colour cast or a shadow that touches one channel shows here.
double worst_channel_error(const QByteArray& a, const std::vector<uint8_t>& ref, int w,
                           const lvtest::PixelRect& r) {
    const std::vector<uint8_t> img(a.begin(), a.end());
    double worst = 0;
    const int mx = (r.x1 - r.x0) / 4, my = (r.y1 - r.y0) / 4;
    for (int c = 0; c < 3; ++c) {
        std::vector<double> d;
        for (int y = r.y0 + my; y < r.y1 - my; ++y)
            for (int x = r.x0 + mx; x < r.x1 - mx; ++x) {
                const double q = lvtest_merge::decode_pixel(ref, w, x, y).rgb[c];
                const double p = lvtest_merge::decode_pixel(img, w, x, y).rgb[c];
                d.push_back(std::fabs(p / std::max(q, 1e-9) - 1.0));
            }
        std::nth_element(d.begin(), d.begin() + long(d.size() / 2), d.end());
        worst = std::max(worst, d[d.size() / 2]);
    }
    return worst;
}

TEST(MergeToHDR, MovingSquareShowsOnceAfterGhostRemoval) {
    const int w = 384, h = 256;
    const auto b = lvtest::make_bracket(w, h, lvtest::moving_square_demo_options(w, h));
    // The same scene without the square, merged plainly, is what the square's other
    // position should show.
    const auto empty = lvtest::make_bracket(w, h, lvtest::moving_square_demo_options(w, h, false));
    const auto ev = lvtest_ghost::exposures_of(b);
    const auto emptyStack = lvtest::stacked_photos8(empty);
    const auto reference =
        lvtest_merge::run_merge(1, emptyStack.data(), 3, w, h, 3, 8, ev, -1.0f).img;

    const auto stack = lvtest::stacked_photos8(b);
    const QByteArray photos(reinterpret_cast<const char*>(stack.data()), qsizetype(stack.size()));
    MergeToHDR m;
    configure(m, w, h, 3, 8, ev);
    const int32_t request[2] = {2, 70};
    const QByteArray out = m.mergeImagesToHDR(0, photos, 1, 0, request);
    ASSERT_EQ(out.size(), w * h * 4);
    EXPECT_EQ(m.indexBasePhoto(), 1);
    EXPECT_GT(m.imMax(), m.imMin());
    EXPECT_GT(m.imMoy(), 0.0f);

    MergeToHDR p;
    configure(p, w, h, 3, 8, ev);
    const QByteArray plain = p.mergeImagesToHDR(1, photos, 1, 0, nullptr);

    const auto rects = lvtest_ghost::object_rects(b);
    ASSERT_EQ(rects.size(), 3u);
    const QByteArray mask = m.finalGhostingMaskInfo().value("ghostMask").toByteArray();
    const std::vector<uint8_t> maskBits(mask.begin(), mask.end());
    EXPECT_GT(lvtest_ghost::mask_figures(maskBits, w, h, rects, 16).insideShare, 0.9);
    const lvtest::PixelRect& left = rects[0];
    const lvtest::PixelRect& right = rects[1];
    // The left copy fades to a trace (the dark floor behind it comes from the base photo's
    // few levels); the right one stands more solid than in the plain merge.
    const double leftPlain = median_difference(plain, reference, w, left);
    EXPECT_GT(leftPlain, 2.0);
    EXPECT_LT(median_difference(out, reference, w, left), leftPlain / 4);
    // Where the square has left, the sofa in every channel: neither the square's blue nor
    // the shadow of its coarse levels may put a channel off by a factor of three. (At this
    // size detection's margin is narrower than the smoothing, so some blue still reaches
    // the middle; at a photo's size none does.)
    EXPECT_LT(median_difference(out, reference, w, left), 0.5);
    EXPECT_LT(worst_channel_error(out, reference, w, left), 2.0);
    EXPECT_GT(median_difference(out, reference, w, right),
              median_difference(plain, reference, w, right));
}

// Bright edges that move: the made brackets of ghost_edge_bracket.h (three photos one EV apart,
// the EV 0 photo the base), merged by the object plainly (strength 0) and with ghost removal at
// the five strengths of the merge options, "Very Mild" (112) to "Very Strong" (55).
constexpr int kEdgeStrengths[] = {0, 112, 88, 70, 62, 55};

struct SceneRun {
    QByteArray image;
    std::vector<uint8_t> mask;  ///< one byte a pixel; empty for the plain merge
};

SceneRun merge_scene(const lvtest::SceneBracket& b, int strength) {
    MergeToHDR m;
    configure(m, b.width, b.height, 3, 8, b.exposures);
    const int32_t request[2] = {MergeToHDR::kGhostAutomatic, strength};
    SceneRun r;
    r.image = m.mergeImagesToHDR(
        1, QByteArray(reinterpret_cast<const char*>(b.photos.data()), qsizetype(b.photos.size())),
        1, 0, strength ? request : nullptr);
    if (strength) {
        EXPECT_EQ(m.indexBasePhoto(), 1);
        const QByteArray bits = m.finalGhostingMaskInfo().value("ghostMask").toByteArray();
        r.mask.assign(size_t(b.width) * size_t(b.height), 0);
        for (size_t i = 0; i < r.mask.size() && (i >> 3) < size_t(bits.size()); ++i)
            r.mask[i] = ghost_mask_bit(reinterpret_cast<const uint8_t*>(bits.constData()), i);
    }
    return r;
}

lvtest::SceneFigures figures_of(const lvtest::SceneBracket& b, const SceneRun& r) {
    // Ghost removal's scale starts at the plain merge's smallest luminance.
    const SceneRun plain = merge_scene(b, 0);
    const float floor = lvtest::smallest_luminance(
        reinterpret_cast<const uint8_t*>(plain.image.constData()), b.width, b.height);
    return lvtest::scene_figures(b, reinterpret_cast<const uint8_t*>(r.image.constData()), r.mask,
                                 1, floor);
}

TEST(MergeToHDR, SubjectBeforeAWallTheBrightestPhotoClipsStaysWholeAtEveryStrength) {
    // The head is well exposed in the base photo; the EV +1 photo clips the wall behind it to
    // white because it is overexposed, which is no bright thing that moved. Where the mask
    // marks the head it shows as the base photo sees it, and nothing along its outline leaves
    // the range of what the photos see there (no pale speckle, no wall cut into the muzzle).
    // A head moving 12 pixels a photo is marked only in part (slivers of the muzzle), and its
    // dark nose, mixed with the muzzle and the wall in the plain merge, is darker there than
    // anything the merge holds: it ends at the plain merge's darkest, where ghost removal's
    // scale starts, and the rest of the picture keeps the plain merge's scale.
    struct Case {
        int width, height;
        double step;
    };
    for (const Case c : {Case{240, 180, 4.0}, Case{320, 240, 12.0}}) {
        SCOPED_TRACE(c.step);
        const lvtest::SceneBracket b = lvtest::make_ghost_wall_bracket(c.width, c.height, c.step);
        for (int strength : kEdgeStrengths) {
            if (!strength) continue;
            SCOPED_TRACE(strength);
            const SceneRun r = merge_scene(b, strength);
            ASSERT_EQ(r.image.size(), c.width * c.height * 4);
            const lvtest::SceneFigures f = figures_of(b, r);
            EXPECT_GT(f.subject, 100);
            EXPECT_EQ(f.subjectOff, 0) << "worst " << f.subjectWorst << " levels";
            EXPECT_EQ(f.speckles, 0);
        }
    }
}

TEST(MergeToHDR, WhiteHeadThatClipsHereAndThereStaysWholeBeforeADarkOpening) {
    // A white, textured head moving before grainy sunlit wood and a dark opening: the base photo
    // clips the head's texture here and there, and where the head moved on, the other photos
    // see the opening. Those clipped pixels stay the head's, not dark dots of the opening along
    // its edge, and nothing leaves what the photos see there, plain or at any strength.
    const lvtest::SceneBracket b = lvtest::make_moving_horse_bracket(320, 240);
    for (int strength : kEdgeStrengths) {
        SCOPED_TRACE(strength);
        const SceneRun r = merge_scene(b, strength);
        ASSERT_EQ(r.image.size(), 320 * 240 * 4);
        const lvtest::SceneFigures f = figures_of(b, r);
        if (strength) {
            EXPECT_GT(f.subject, 100);
        }
        EXPECT_EQ(f.subjectOff, 0) << "worst " << f.subjectWorst << " levels";
        EXPECT_EQ(f.speckles, 0);
        EXPECT_EQ(f.belowBound, 0);
    }
}

TEST(MergeToHDR, ClippedEdgeShiftedByAFractionOfAPixelIsNeverDarkerThanItsBound) {
    // A bright rim that the EV 0 and EV +1 photos clip, shifted by 0.75 pixels a photo: along
    // its leading edge the EV -1 photo sees the dark surround where the others see it clipped.
    // No channel may end darker than the clip level over the exposure of a photo that clips it,
    // in the plain merge and at every strength.
    const lvtest::SceneBracket b = lvtest::make_shifted_rim_bracket(96, 64);
    for (int strength : kEdgeStrengths) {
        SCOPED_TRACE(strength);
        const SceneRun r = merge_scene(b, strength);
        ASSERT_EQ(r.image.size(), 96 * 64 * 4);
        const lvtest::SceneFigures f = figures_of(b, r);
        EXPECT_GT(f.clipped, 2 * 96);
        EXPECT_EQ(f.belowBound, 0) << "lowest " << f.lowestToBound << " of the bound";
        EXPECT_EQ(f.speckles, 0);
    }
}

TEST(MergeToHDR, MildestStrengthLeavesAFaintCopyButNoDarkWedgeOrSpeckle) {
    // Ghost removal at any strength may leave a faint copy of the head (a blend of the head and
    // the wall), but never a pixel darker or brighter than what the photos see there.
    // The head moves 12 pixels a photo, so that the mildest strength marks only part of it and
    // the fill's ring falls where the head still stands in one photo.
    const lvtest::SceneBracket b = lvtest::make_ghost_wall_bracket(320, 240, 12.0);
    for (int strength : kEdgeStrengths) {
        SCOPED_TRACE(strength);
        const SceneRun r = merge_scene(b, strength);
        ASSERT_EQ(r.image.size(), 320 * 240 * 4);
        EXPECT_EQ(figures_of(b, r).speckles, 0);
    }
}

}  // namespace
