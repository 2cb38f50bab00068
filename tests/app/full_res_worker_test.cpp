// Full-resolution processing: the worker, the temporary file of aligned photos and the way back
// from step 3, with fakes behind the controller's seams (a loader of small photos, a recording
// aligner, noise reduction and ghost detection, captured ToneMap and Fusion runs, a step-2
// runner and a step 3 that answer as scripted, a recording alert handler) and the real merge.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

#include "adjust/image_adjustment_controller.h"
#include "app/finish_controller.h"
#include "app/finish_window.h"
#include "app/image_selection_controller.h"
#include "app/progress_lva.h"
#include "imaging/merge/progress_report.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/fusion/fusion.h"
#include "objects/tonemap/tone_map.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/notification_center.h"
#include "platform/threads.h"
#include "tests/app/source_fixtures.h"
#include "tests/platform/gui_application.h"
#include "tests/support/testdata.h"

namespace lvtest_app {
namespace {

using Infos = QVariantMap;

// One alert as the recording handler saw it. onGuiThread tells whether it was raised on the main
// thread. reportsShownBefore counts the progress reports already delivered on the GUI thread at
// that moment, so a test can check that an alert came only after the last report.
struct Alert {
    QString title, message;
    QStringList buttons;
    bool onGuiThread = false;
    int reportsShownBefore = 0;
};

// The tone-map fake's inputs: the method, the size of the ToneMap object it was handed, and the
// HDR bytes, kept so a later pass can be compared with the stored full-size image.
struct ToneMapSeen {
    int method = 0, width = 0, height = 0;
    QByteArray hdr;
};

// The fusion fake's inputs: the method, the Fusion object's size and image count, the packed photo
// buffer and the ghost mask, kept whole so tests can compare them with the temporary file.
struct FusionSeen {
    int method = 0, width = 0, height = 0, count = 0;
    QByteArray photos, mask;
};

// Drives ImageSelectionController through Next, step 2 and the way back, with every job seam
// replaced by a fake that records into the fields below. Fakes can run on worker threads, so the
// lists they share with the GUI thread are guarded by the mutex, and counters and flags read there
// are atomics.
class FullResTest : public lvtest::TempDirTest {
  public:
    void SetUp() override {
        // The GUI application has to exist before the temporary folder and the controller are
        // made.
        lvtest::guiApplication();
        TempDirTest::SetUp();
        // Every log message is captured so a test can look for one line; the previous sink is kept
        // and restored in TearDown.
        previousSink = platform::setLogSink([this](const QString&, const QString& message) {
            std::lock_guard<std::mutex> lock(mutex);
            log << message;
        });
        auto& centre = platform::NotificationCenter::defaultCenter();
        // Delivered on whichever thread posts the report, so this list holds the posting order and
        // is filled under the mutex.
        postedToken = centre.addObserver(QString::fromLatin1(kProgressReportUpdated), nullptr,
                                         platform::Delivery::PostingThread,
                                         [this](const platform::Notification& n) {
                                             std::lock_guard<std::mutex> lock(mutex);
                                             posted << n.userInfo;
                                         });
        // Delivered on the GUI thread. Comparing this list with the posted one checks that every
        // report arrives there, in order; offGuiThread catches any delivery elsewhere.
        shownToken = centre.addObserver(QString::fromLatin1(kProgressReportUpdated), nullptr,
                                        platform::Delivery::GuiThread,
                                        [this](const platform::Notification& n) {
                                            if (!platform::isMainThread()) offGuiThread = true;
                                            shown << n.userInfo;
                                        });
        // The first case of every test starts from a fresh controller, as each case of a table
        // does.
        fresh();
    }
    void TearDown() override {
        // The controller goes before the Defaults it was built on, and the observers, which write
        // into this fixture, are removed before the fixture goes away.
        controller.reset();
        defaults.reset();
        auto& centre = platform::NotificationCenter::defaultCenter();
        centre.removeObserver(postedToken);
        centre.removeObserver(shownToken);
        platform::setLogSink(previousSink);
        TempDirTest::TearDown();
    }

    /// A new controller on new defaults, nothing recorded: a case of a table starts here.
    void fresh() {
        // The old controller is dropped before its Defaults are replaced. Each run gets its own
        // ini file and dump folder from the run counter, for example defaults2.ini and tmp2 for
        // the second case, so cases never share preferences or leftover files.
        controller.reset();
        defaults = std::make_unique<platform::Defaults>(
            QString::fromStdString(path(("defaults" + std::to_string(++run) + ".ini").c_str())));
        dumpDir = QString::fromStdString(path(("tmp" + std::to_string(run)).c_str()));
        QDir().mkpath(dumpDir);
        controller =
            std::make_unique<ImageSelectionController>(*defaults, platform::Bundle::main());
        // Each end of a full-size job appends its code; waitEnded counts these.
        QObject::connect(controller.get(), &ImageSelectionController::fullResJobEnded,
                         [this](int code) { ended << code; });
        ended.clear();
        alerts.clear();
        // Every scripted answer and failure switch goes back to its default, so one case of a
        // table cannot leak into the next.
        answer = 1;
        step3Runs = 0;
        useRealToneMap = false;
        failToneMap = failWrite = failMergeAtFullRes = false;
        pastStep2 = false;
        failLoad.clear();
        sizeOverride.clear();
        alignedSize = QSize();
        // -1000 is the sentinel for "no scripted result": downsampling then runs for real.
        downsampleResult = -1000;
        clearSeen();
        installCalls();
    }

    void clearSeen() {
        std::lock_guard<std::mutex> lock(mutex);
        loads.clear();
        alignCalls.clear();
        toneMaps.clear();
        fusions.clear();
        ghostSize = QSize();
        denoised = 0;
        posted.clear();
        shown.clear();
        offGuiThread = false;
    }

    // Builds the fake seams and hands them to the controller. It must run after the controller
    // exists, since the loader reads the controller's original image size and source list.
    void installCalls() {
        ImageSelectionController::JobCalls calls;
        calls.dumpFolder = dumpDir;
        // Only loads of type 0 are recorded, can be made to fail (an empty map) or can get an
        // overridden size. The photo's number is its place in the source list, so the third path
        // gives k = 2 and a base level of 120.
        calls.loadPhoto = [this](const QString& p, int type) {
            const QString name = QFileInfo(p).fileName();
            if (type == 0) {
                std::lock_guard<std::mutex> lock(mutex);
                loads << name;
                if (failLoad == name) return QVariantMap();
            }
            QSize size(controller->wOrigImage(), controller->hOrigImage());
            if (type == 0 && sizeOverride.contains(name)) size = sizeOverride[name];
            return photo(int(controller->sourcePath().indexOf(p)), size);
        };
        // Leaves the pixels alone and records the size it was asked to align. It reports the
        // output size through size[0] and size[1]: the input size, unless alignedSize scripts a
        // smaller, cropping result.
        calls.align = [this](int, int, int, int, int count, int w, int h, int, int, int* size,
                             uint8_t*, ProgressCallback) {
            std::lock_guard<std::mutex> lock(mutex);
            alignCalls << QSize(w, h);
            Q_UNUSED(count);
            size[0] = alignedSize.isEmpty() ? w : alignedSize.width();
            size[1] = alignedSize.isEmpty() ? h : alignedSize.height();
            return 0;
        };
        // A pass-through reduction: it copies the bytes unchanged and counts the call. The counter
        // is atomic, so no lock is taken.
        calls.denoise = [this](int w, int h, int spp, int, int, int, int, NRParams*, void*,
                               const void* src, void* out) {
            ++denoised;
            std::memcpy(out, src, size_t(w) * size_t(h) * size_t(spp));
            return 1;
        };
        // Only records the size at which ghosts are detected; the mask buffer is left as it is.
        calls.ghostDetect = [this](DeghostParams*, int, int w, int h, int, int, float, int, float*,
                                   const uint8_t*, uint8_t*) {
            std::lock_guard<std::mutex> lock(mutex);
            ghostSize = QSize(w, h);
            return 0;
        };
        // Only calls of type 32 are recorded and can be given a scripted result; every other call
        // goes to the real lv_downsample.
        calls.downsample = [this](int wi, int hi, int rowIn, int wo, int ho, int rowOut, int spp,
                                  int type, const void* in, void* out) {
            if (type == 32) {
                std::lock_guard<std::mutex> lock(mutex);
                downsampled << QSize(wi, hi);
                if (downsampleResult != -1000) return downsampleResult;
            }
            return lv_downsample(wi, hi, rowIn, wo, ho, rowOut, spp, type, in, out);
        };
        // The real merge, except that after step 2 is accepted it can be made to return -3. The
        // preview merge before step 2 therefore still succeeds; the failure table expects the job
        // to end with -6 in this case.
        calls.mergeCalls.hdrMerge = [this](auto... a) {
            if (failMergeAtFullRes && pastStep2) return -3;
            return lv_hdr_merge(a...);
        };
        // Stands in for the step-2 dialog: it builds the initial settings, selects the fixture's
        // method and accepts by returning 1. What was recorded so far is cleared, and pastStep2
        // marks that the rest of the run belongs to the full-size pass.
        calls.step2 = [this](ImageAdjustmentController& a) {
            a.buildInitialSettingValuesDico();
            a.setCurMethod(method);
            // What Next did is not this pass's business.
            clearSeen();
            pastStep2 = true;
            return 1;
        };
        calls.step3 = [this] { ++step3Runs; };
        // Records each run. It then uses the real enhancer, fails with an empty result, or returns
        // a 16-bit RGB buffer: width × height × 3 × 2 bytes, 14400 for 60 × 40.
        calls.toneMap = [this](ToneMap& tm, int m, const QByteArray& hdr) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                toneMaps << ToneMapSeen{m, tm.width(), tm.height(), hdr};
            }
            if (useRealToneMap) return tm.enhancerToneMap(true, hdr);
            if (failToneMap) return QByteArray();
            return QByteArray(qsizetype(tm.width()) * tm.height() * 3 * 2, 'f');
        };
        // Records the inputs under the lock and returns a 16-bit RGB result of the Fusion object's
        // size, filled with 'u'.
        calls.fusion = [this](Fusion& f, QByteArray photos, const QByteArray& mask, int m) {
            std::lock_guard<std::mutex> lock(mutex);
            fusions << FusionSeen{m, f.width(), f.height(), f.imageCount(), photos, mask};
            return QByteArray(qsizetype(f.width()) * f.height() * 3 * 2, 'u');
        };
        // Writes the aligned photos to the already open file descriptor. Success means every byte
        // was written.
        calls.writeDump = [this](int fd, const char* data, size_t bytes) {
            if (failWrite) {
                // A full disk: part of it written, then no room.
                return ::write(fd, data, bytes / 2) < 0 && false;
            }
            return ::write(fd, data, bytes) == ssize_t(bytes);
        };
        controller->setJobCalls(calls);
    }

    /// Photo k of the list: level 20 + 50 k, with a ramp so the merge has a range.
    static QVariantMap photo(int k, QSize size) {
        QByteArray pixels(qsizetype(size.width()) * size.height() * 3, Qt::Uninitialized);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                for (int c = 0; c < 3; ++c)
                    pixels[(qsizetype(y) * size.width() + x) * 3 + c] =
                        char(std::min(255, 20 + 50 * k + x * 40 / size.width()));
        return {{"wImage", size.width()},
                {"hImage", size.height()},
                {"sppImage", 3},
                {"bpsImage", 8},
                {"imageBufData", pixels}};
    }

    // Writes the bytes into the test's temporary folder under the given name and returns the full
    // path.
    QString write(const std::string& name, const Bytes& bytes) {
        const std::string p = path(name.c_str());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return QString::fromStdString(p);
    }

    /// Lists count JPEGs of w x h a stop or two apart, under the given name stem.
    void list(int count, const std::string& stem = "p", int w = 60, int h = 40) {
        QStringList paths;
        const uint32_t denominators[] = {500, 125, 30, 8};
        for (int i = 0; i < count; ++i)
            paths << write(stem + std::to_string(i) + ".jpg", jpeg_exposed(w, h, denominators[i]));
        ASSERT_EQ(controller->addPhotosWithPath(paths), count);
        controller->showSourceList();
    }

    // Runs the event loop until count end codes have arrived. It returns false if
    // processEventsUntil gives up first.
    bool waitEnded(qsizetype count) {
        return lvtest::processEventsUntil([&] { return ended.size() >= count; });
    }
    /// Next, then step 2 accepted with method; returns after the job's end on the GUI thread.
    void process(int m) {
        // Set before Next, because the step-2 fake reads the method when it accepts.
        method = m;
        const qsizetype before = ended.size();
        controller->clickNext();
        ASSERT_TRUE(waitEnded(before + 1));
    }
    /// Back from step 3, then step 2 accepted with method.
    void back(int m) {
        method = m;
        const qsizetype before = ended.size();
        ASSERT_NE(controller->adjustmentController(), nullptr);
        downsampled.clear();
        controller->cancelStep3(*controller->adjustmentController());
        ASSERT_TRUE(waitEnded(before + 1));
    }

    // The document's image information, read through getLVImageInfosDico.
    Infos infos() const { return controller->document()->getLVImageInfosDico(); }
    // Hidden files are included, so a dot-named temporary file is still counted.
    QStringList dumps() const { return QDir(dumpDir).entryList(QDir::Files | QDir::Hidden); }
    QString dumpPath() const { return controller->document()->getSourcePhotosDumpPath(); }
    // Progress texts in the order they reached the GUI thread.
    QStringList texts() const {
        QStringList out;
        for (const QVariantMap& r : shown)
            out << r.value(kProgressTextKey).toString();
        return out;
    }

    // Numbers each fresh() so that every case gets its own defaults file and dump folder.
    int run = 0;
    int method = 2;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<ImageSelectionController> controller;
    QString dumpDir;
    platform::LogSink previousSink;
    platform::NotificationCenter::Token postedToken = 0, shownToken = 0;

    // Guards the lists and sizes written from worker threads by the fakes and by the
    // posting-thread observer.
    std::mutex mutex;
    QStringList log, loads;
    QList<QVariantMap> posted, shown;
    bool offGuiThread = false;
    QList<int> ended;
    QList<Alert> alerts;
    // The button index the recorder returns for any alert with more than one button; in the
    // noise-reduction question, 0 is Yes and 1 is No.
    int answer = 1;
    int step3Runs = 0;
    QList<QSize> alignCalls, downsampled;
    QList<ToneMapSeen> toneMaps;
    QList<FusionSeen> fusions;
    QSize ghostSize;
    std::atomic<int> denoised{0};

    bool useRealToneMap = false, failToneMap = false, failWrite = false;
    // Read by the merge fake on a worker thread, hence atomic.
    std::atomic<bool> failMergeAtFullRes{false};
    // Step 2 was accepted: what the fakes see from here is the full-size pass's.
    std::atomic<bool> pastStep2{false};
    QString failLoad;
    QMap<QString, QSize> sizeOverride;
    QSize alignedSize;
    int downsampleResult = -1000;

    // Installed for the fixture's whole life. It records every alert with its thread and the
    // number of reports shown so far. An alert with one button gets 0, any other gets answer.
    platform::Alerts::ScopedHandler recorder{[this](const platform::AlertRequest& r) {
        alerts << Alert{r.title, r.message, r.buttons, platform::isMainThread(), int(shown.size())};
        return r.buttons.size() > 1 ? answer : 0;
    }};
};

// ----- Reuse of earlier passes

using FullResReuse = FullResTest;

TEST_F(FullResReuse, FirstPassLoadsAndAlignsThenBackWithTheSameMethodTonemapsTheStoredImage) {
    // A setting of 1 asks nothing and reduces nothing (see the question table), so this first pass
    // runs without an alert.
    defaults->setDictionary("NoiseReductionSettingsV3", {{"NeedNoiseReduction", 1}});
    list(3);
    process(2);
    EXPECT_EQ(ended, QList<int>{0});
    EXPECT_EQ(step3Runs, 1);
    // Photos are decoded on several threads, so the order of the loads varies.
    loads.sort();  // decoded on several threads
    EXPECT_EQ(loads, (QStringList{"p0.jpg", "p1.jpg", "p2.jpg"}));
    EXPECT_EQ(alignCalls, QList<QSize>{QSize(60, 40)});
    EXPECT_TRUE(alerts.isEmpty());
    ASSERT_EQ(toneMaps.size(), 1);
    EXPECT_EQ(toneMaps[0].method, 2);
    EXPECT_EQ(QSize(toneMaps[0].width, toneMaps[0].height), QSize(60, 40));
    const Infos g = infos();
    EXPECT_EQ(g.value("WidthFullRes"), 60);
    EXPECT_EQ(g.value("HeightFullRes"), 40);
    EXPECT_EQ(g.value("WidthOrigUncropped"), 60);
    // One row of 60 pixels × 3 bytes.
    EXPECT_EQ(g.value("RowFullRes"), 180);
    EXPECT_EQ(g.value("BitsPerSampleFinal"), 16);
    EXPECT_EQ(g.value("CountSourcePhotos"), 3);
    // 60 × 40 × 3 channels × 2 bytes = 14400, the 16-bit finished image.
    EXPECT_EQ(controller->document()->getFinalImageFullRes().size(), 60 * 40 * 3 * 2);
    EXPECT_EQ(controller->bpsOut(), 16);
    // The aligned photos wait in the temporary file, which the document records.
    ASSERT_EQ(dumps().size(), 1);
    EXPECT_EQ(QFileInfo(dumpPath()).fileName(), dumps()[0]);
    // Three 8-bit RGB photos of 60 × 40 = 21600 bytes. The file must not be readable by group or
    // others.
    EXPECT_EQ(QFileInfo(dumpPath()).size(), 3 * 60 * 40 * 3);
    EXPECT_EQ(QFileInfo(dumpPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // Back with the same method: the stored full-size HDR image is tone-mapped again, so nothing
    // is loaded, aligned or reduced, and no question is asked.
    back(2);
    EXPECT_TRUE(loads.isEmpty());
    EXPECT_TRUE(alignCalls.isEmpty());
    EXPECT_EQ(denoised, 0);
    EXPECT_TRUE(alerts.isEmpty());
    ASSERT_EQ(toneMaps.size(), 1);
    EXPECT_EQ(toneMaps[0].hdr, controller->document()->getMergedHdrFullRes());
    EXPECT_EQ(step3Runs, 2);
}

TEST_F(FullResReuse, FusionThenToneMappingReducesTheFilesPhotosUnaskedAndReplacesTheFile) {
    // "Never" does not hold for photos read back: they are reduced without a question.
    defaults->setDictionary("NoiseReductionSettingsV3", {{"NeedNoiseReduction", 1}});
    list(3);
    // Method 10 is a fusion, so the first pass leaves aligned photos rather than an HDR image in
    // the file.
    process(10);
    ASSERT_EQ(fusions.size(), 1);
    EXPECT_EQ(fusions[0].count, 3);
    EXPECT_EQ(QSize(fusions[0].width, fusions[0].height), QSize(60, 40));
    const QString first = dumpPath();
    ASSERT_TRUE(QFileInfo::exists(first));

    // Tone mapping needs an HDR image this job has not made yet, so the file's photos are reduced
    // and merged. The file is then replaced: a new path, and the old one is gone.
    back(2);
    EXPECT_TRUE(loads.isEmpty());
    EXPECT_TRUE(alignCalls.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_GT(denoised, 0);
    EXPECT_TRUE(texts().contains("Reducing noise..."));
    ASSERT_EQ(toneMaps.size(), 1);
    EXPECT_NE(dumpPath(), first);
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_EQ(dumps().size(), 1);
}

TEST_F(FullResReuse, ToneMappingThenFusionTakesTheFilesPhotosWithoutAlignmentOrANewFile) {
    defaults->setDictionary("NoiseReductionSettingsV3", {{"NeedNoiseReduction", 1}});
    list(3);
    process(2);
    const QString file = dumpPath();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();

    // Fusion takes the file's bytes exactly as written: nothing is loaded, and the recorded path
    // stays the same.
    back(10);
    EXPECT_TRUE(loads.isEmpty());
    EXPECT_TRUE(alignCalls.isEmpty());
    ASSERT_EQ(fusions.size(), 1);
    EXPECT_EQ(fusions[0].photos, bytes);
    EXPECT_EQ(dumpPath(), file);
    EXPECT_EQ(dumps().size(), 1);
}

TEST_F(FullResReuse, AShortFileIsNotUsedAndThePhotosAreLoadedAgain) {
    list(3);
    process(10);
    // One byte short of the 21600 the three photos need.
    ASSERT_TRUE(QFile::resize(dumpPath(), 3 * 60 * 40 * 3 - 1));
    back(10);
    // The short file is ignored: all three photos are loaded and aligned again, and fusion still
    // gets a full buffer.
    EXPECT_EQ(loads.size(), 3);
    EXPECT_EQ(alignCalls.size(), 1);
    ASSERT_EQ(fusions.size(), 1);
    EXPECT_EQ(fusions[0].photos.size(), 3 * 60 * 40 * 3);
}

// ----- The noise-reduction question

TEST_F(FullResTest, NoiseReductionFollowsThePreferenceOrTheAnswer) {
    const QString bracketed =
        "Do you want to reduce the noise on your bracketed photos before processing?";
    const QString one = "Do you want to reduce noise on your image before tone mapping it?";
    // The rows trace the rule. Setting 0 reduces without asking and 1 neither asks nor reduces.
    // When the setting is absent or 2, tone-mapping methods ask: answer 0 (Yes) reduces and 1 (No)
    // does not. One photo gets the shorter question, and fusion (method 10) is not asked here.
    struct Case {
        int setting;  // -1: absent
        int photos, method, answer;
        QString question;
        bool reduced;
    } cases[] = {
        {-1, 3, 2, 0, bracketed, true}, {2, 1, 2, 1, one, false}, {2, 3, 1, 1, bracketed, false},
        {0, 3, 2, 1, "", true},         {1, 3, 2, 0, "", false},  {2, 3, 10, 1, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.setting << " " << c.photos << " " << c.method);
        fresh();
        if (c.setting >= 0)
            defaults->setDictionary("NoiseReductionSettingsV3",
                                    {{"NeedNoiseReduction", c.setting}});
        answer = c.answer;
        list(c.photos);
        process(c.method);
        EXPECT_EQ(ended, QList<int>{0});
        if (c.question.isEmpty()) {
            EXPECT_TRUE(alerts.isEmpty());
        } else {
            ASSERT_EQ(alerts.size(), 1);
            EXPECT_EQ(alerts[0].title, c.question);
            EXPECT_EQ(alerts[0].buttons, (QStringList{"Yes", "No"}));
            EXPECT_EQ(alerts[0].message,
                      c.photos == 1
                          ? "\n(Note: You can switch this prompt off in Preferences)"
                          : "Noise reduction adds processing times, but is recommended if your "
                            "photos are RAW files.\n\n(Note: You can switch this prompt off in "
                            "Preferences)");
        }
        EXPECT_EQ(texts().contains("Reducing noise..."), c.reduced);
    }
}

TEST_F(FullResTest, NoiseReductionBesideLoadingGivesTheMergeTheReducedPhotosInListOrder) {
    // With EXIF exposures the darkest photos are reduced on their loading threads; the merge
    // buffer (written to the temporary file as it was merged) holds them in list order, each
    // reduced once. A reduction that fails there is tried again by the merge, and a photo
    // whose reduction fails both times is merged as it was.
    struct Case {
        // Photo k's first sample is 20 + 50 k, so 20 selects photo 0.
        int failing;  // the photo whose reduction fails (its first sample), -1: none
        int calls;
        bool reduced[3];
    } cases[] = {{-1, 2, {true, true, false}}, {20, 3, {false, true, false}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        fresh();
        defaults->setDictionary("NoiseReductionSettingsV3",
                                {{"NeedNoiseReduction", 0}, {"NoiseReductionWhere", 1}});
        list(3);
        // Without EXIF exposures the darkest photos could not be picked out.
        ASSERT_GT(controller->exifFound(), 0);
        ImageSelectionController::JobCalls calls = controller->jobCalls();
        // A reduction that adds one to every byte, so a reduced photo is recognisable in the file.
        // A failure fills the output with 7 and returns -4; the expectation below shows that
        // output is not used.
        calls.denoise = [&](int w, int h, int spp, int, int, int, int, NRParams*, void*,
                            const void* src, void* out) {
            const size_t len = size_t(w) * size_t(h) * size_t(spp);
            const auto* in = static_cast<const uint8_t*>(src);
            auto* to = static_cast<uint8_t*>(out);
            ++denoised;
            if (in[0] == c.failing) {
                std::memset(out, 7, len);
                return -4;
            }
            for (size_t i = 0; i < len; ++i)
                to[i] = uint8_t(in[i] + 1);
            return 1;
        };
        controller->setJobCalls(calls);
        process(2);
        EXPECT_EQ(ended, QList<int>{0});
        EXPECT_TRUE(texts().contains("Reducing noise..."));
        EXPECT_EQ(denoised.load(), c.calls);
        QFile f(dumpPath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray merged = f.readAll();
        const qsizetype len = 60 * 40 * 3;
        // The file holds the merge buffer: three photos of 7200 bytes each, in list order.
        ASSERT_EQ(merged.size(), 3 * len);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            QByteArray expected = photo(k, QSize(60, 40)).value("imageBufData").toByteArray();
            // A reduced photo is expected one level up in every byte, for example 21 instead of
            // 20.
            if (c.reduced[k])
                for (char& b : expected)
                    b = char(uint8_t(b) + 1);
            EXPECT_EQ(merged.mid(k * len, len), expected);
        }
    }
}

TEST_F(FullResTest, QuitWhileAPhotoIsReducedBesideLoadingWaitsForTheWorkerAndDropsTheJob) {
    defaults->setDictionary("NoiseReductionSettingsV3", {{"NeedNoiseReduction", 0}});
    list(2);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> waiting{0};
    ImageSelectionController::JobCalls calls = controller->jobCalls();
    // Blocks only the full-size job's reductions, counting each one that waits, until released.
    calls.denoise = [&, released](int w, int h, int spp, int, int, int, int, NRParams*, void*,
                                  const void* src, void* out) {
        // The preview merge reduces before step 2; the full-size job after it.
        if (pastStep2) {
            ++waiting;
            released.wait();
        }
        std::memcpy(out, src, size_t(w) * size_t(h) * size_t(spp));
        return 1;
    };
    controller->setJobCalls(calls);
    method = 2;
    controller->clickNext();
    ASSERT_TRUE(controller->workerRunning());
    ASSERT_TRUE(lvtest::processEventsUntil([&] { return waiting > 0; }));
    // The release comes from a GUI-thread timer 20 ms later, so endJobForQuit has to let events
    // run while it waits for the worker, or it would never return.
    QTimer::singleShot(20, [&] { release.set_value(); });
    controller->endJobForQuit();
    EXPECT_FALSE(controller->workerRunning());
    // Lets any queued hand-over reach the GUI thread; the dropped job must produce neither step 3
    // nor an end code.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_GE(waiting.load(), 1);
    EXPECT_EQ(step3Runs, 0);
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_EQ(controller->document(), nullptr);
    EXPECT_TRUE(dumps().isEmpty());
}

// ----- A crop in step 3, a cropping alignment

using BackFromStep3 = FullResTest;

TEST_F(BackFromStep3, AfterACropWorksAtTheUncroppedSize) {
    defaults->setDictionary("NoiseReductionSettingsV3", {{"NeedNoiseReduction", 1}});
    list(3);
    process(2);
    const QByteArray firstHdr = toneMaps.value(0).hdr;
    // What the crop of step 3 does at Save: the finished image and its size change.
    controller->document()->setLVImageInfosFrom({{"WidthFullRes", 30}, {"HeightFullRes", 20}});
    controller->document()->setFinalImageFullRes(QByteArray(30 * 20 * 6, 'c'));

    back(2);
    // The preview is rebuilt once from the full-size HDR image at the uncropped 60 × 40, not at
    // the crop.
    EXPECT_EQ(downsampled, QList<QSize>{QSize(60, 40)});
    EXPECT_EQ(controller->hasPreviewInputFromFullRes(), 1);
    ASSERT_EQ(toneMaps.size(), 1);
    EXPECT_EQ(QSize(toneMaps[0].width, toneMaps[0].height), QSize(60, 40));
    EXPECT_EQ(toneMaps[0].hdr, firstHdr);

    // The crop is recorded again, since the second pass must also ignore it.
    controller->document()->setLVImageInfosFrom({{"WidthFullRes", 30}, {"HeightFullRes", 20}});
    back(10);
    // The preview was made once; the file's photos are cut at their true size.
    EXPECT_TRUE(downsampled.isEmpty());
    EXPECT_TRUE(loads.isEmpty());
    ASSERT_EQ(fusions.size(), 1);
    EXPECT_EQ(QSize(fusions[0].width, fusions[0].height), QSize(60, 40));
    // Three uncropped 60 × 40 photos, 21600 bytes, as they lie in the file.
    EXPECT_EQ(fusions[0].photos.size(), 3 * 60 * 40 * 3);
}

TEST_F(FullResTest, CroppingAlignmentGivesTheAlignedSizeToTheMaskDetectionAndFusion) {
    defaults->setDictionary("GhostRemovalSettings", {{"NeedGhostRemoval", 1}});
    list(3);
    alignedSize = QSize(54, 37);  // cut back to 54 x 36, the photos' 3:2
    process(10);
    EXPECT_EQ(ghostSize, QSize(54, 36));
    ASSERT_EQ(fusions.size(), 1);
    EXPECT_EQ(QSize(fusions[0].width, fusions[0].height), QSize(54, 36));
    // One bit per pixel: 54 × 36 = 1944 pixels, 243 bytes, plus one.
    EXPECT_EQ(fusions[0].mask.size(), (54 * 36 >> 3) + 1);
    EXPECT_EQ(infos().value("WidthFullRes"), 54);
    // 54 × 36 × 3 × 2 = 11664 bytes.
    EXPECT_EQ(controller->document()->getFinalImageFullRes().size(), 54 * 36 * 3 * 2);
    // The file is as long as the loaded buffer, the photos packed at the aligned size.
    EXPECT_EQ(QFileInfo(dumpPath()).size(), 3 * 60 * 40 * 3);
}

// ----- cancelStep3

TEST_F(BackFromStep3, LeavesThePreviewWhenItCannotBeMade) {
    struct Case {
        const char* name;
        bool dropHdr;
        int downsample;
    } cases[] = {{"no full-size HDR image", true, -1000}, {"reduction fails", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        defaults->setDictionary("NoiseReductionSettingsV3", {{"NeedNoiseReduction", 1}});
        list(2);
        process(2);
        LVHdrImageDocument* doc = controller->document();
        const QByteArray preview = doc->getMergedHdrForPreview();
        if (c.dropHdr) doc->setMergedHdrFullRes({});
        downsampleResult = c.downsample;
        back(10);
        EXPECT_EQ(controller->hasPreviewInputFromFullRes(), 0);
        EXPECT_EQ(controller->document()->getMergedHdrForPreview(), preview);
        // Only the failing reduction reaches the downsampler; a missing HDR image stops before it.
        EXPECT_EQ(downsampled.size(), c.dropHdr ? 0 : 1);
    }
}

// ----- Order of the reports, failures

TEST_F(FullResTest, EveryReportReachesTheGuiThreadInPostingOrderBeforeTheHandOver) {
    defaults->setDictionary("NoiseReductionSettingsV3", {{"NeedNoiseReduction", 0}});
    // Tall enough for the merge to report its progress.
    list(3, "a_rather_long_photo_name_", 12, 832);
    useRealToneMap = true;
    int shownAtHandOver = -1;
    bool progressOpenAtHandOver = true;
    ImageSelectionController::JobCalls calls = controller->jobCalls();
    // Records, when step 3 is handed the job, how many reports were shown and whether the progress
    // window was still open.
    calls.step3 = [&] {
        shownAtHandOver = int(shown.size());
        progressOpenAtHandOver = controller->progressWindow() != nullptr;
    };
    controller->setJobCalls(calls);
    process(1);
    ASSERT_EQ(ended, QList<int>{0});
    EXPECT_FALSE(offGuiThread);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Every report posted was shown on the GUI thread, in the same order.
        EXPECT_EQ(shown, posted);
    }
    // No report arrives after the hand-over, and the progress window is already closed by then.
    EXPECT_EQ(shownAtHandOver, int(shown.size()));
    EXPECT_FALSE(progressOpenAtHandOver);
    const QStringList t = texts();
    ASSERT_GE(t.size(), 3);
    // The first and third texts are the loads of photos 0 and 2.
    EXPECT_EQ(t[0], "Loading a_rathe...name_0.jpg...");
    EXPECT_EQ(t[2], "Loading a_rathe...name_2.jpg...");
    EXPECT_TRUE(t.contains("Reducing noise..."));
    EXPECT_TRUE(t.contains("Aligning source images..."));
    EXPECT_LT(t.indexOf("Reducing noise..."), t.indexOf("Aligning source images..."));
    // The merge's and the tone mapping's own percentages, each rising.
    for (const char* stage : {"Merging to HDR...", "Tone mapping..."}) {
        SCOPED_TRACE(stage);
        // Starting below zero lets a first report of 0 pass; only reports above zero count as
        // percentages.
        float last = -2;
        int percentages = 0;
        for (const QVariantMap& r : shown) {
            if (r.value(kProgressTextKey).toString() != stage) continue;
            // The window shows 100 and above alike (the enhancer may overshoot to 102).
            const float p = std::min(r.value(kProgressStatusKey).toFloat(), 100.0f);
            if (p > 0) ++percentages;
            EXPECT_GE(p, last);
            last = p;
        }
        EXPECT_GT(percentages, 0);
    }
    // 12 × 832 × 3 × 2 = 59904 bytes.
    EXPECT_EQ(controller->document()->getFinalImageFullRes().size(), 12 * 832 * 3 * 2);
}

TEST_F(FullResTest, EachFailureAlertsAfterTheLastReportThenEndsTheJob) {
    // The arrange step scripts one failure: photo 1 will not load (-1); photo 2 comes in at 40 ×
    // 60 against 60 × 40 (-2); the full-size merge fails (-6); tone mapping returns nothing (-7).
    struct Case {
        int code;
        std::function<void(FullResTest&)> arrange;
        int method;
    } cases[] = {
        {-1, [](FullResTest& t) { t.failLoad = "p1.jpg"; }, 2},
        {-2, [](FullResTest& t) { t.sizeOverride["p2.jpg"] = QSize(40, 60); }, 10},
        {-6, [](FullResTest& t) { t.failMergeAtFullRes = true; }, 2},
        {-7, [](FullResTest& t) { t.failToneMap = true; }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        fresh();
        defaults->setDictionary("NoiseReductionSettingsV3", {{"NeedNoiseReduction", 1}});
        c.arrange(*this);
        list(3);
        process(c.method);
        EXPECT_EQ(ended, QList<int>{c.code});
        EXPECT_EQ(step3Runs, 0);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].title, "Error");
        EXPECT_EQ(
            alerts[0].message,
            QString("Could not process image at full resolution - return code is: %1").arg(c.code));
        EXPECT_TRUE(alerts[0].onGuiThread);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The alert saw every posted report already delivered on the GUI thread, and there was
            // at least one.
            EXPECT_EQ(alerts[0].reportsShownBefore, int(posted.size()));
            EXPECT_GT(posted.size(), 0);
        }
        // A failed job leaves no progress window, document or step-2 controller, gives the step-1
        // buttons back and leaves no temporary file.
        EXPECT_EQ(controller->progressWindow(), nullptr);
        EXPECT_EQ(controller->document(), nullptr);
        EXPECT_EQ(controller->adjustmentController(), nullptr);
        EXPECT_TRUE(controller->step1ButtonsEnabled());
        EXPECT_EQ(controller->isDuringProcessAndSave(), 0);
        EXPECT_TRUE(dumps().isEmpty());
    }
}

// ----- The temporary file

using TemporaryFile = FullResTest;

TEST_F(TemporaryFile, ATakenNameGivesASuffixedNameThatIsRecorded) {
    const QString base = ImageSelectionController::sourceDumpBaseName();
    // A file of someone else's already has the base name in the dump folder.
    const QString planted = dumpDir + "/" + base;
    {
        QFile f(planted);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("theirs");
    }
    list(2);
    process(10);
    const QString name = QFileInfo(dumpPath()).fileName();
    ASSERT_TRUE(name.startsWith(base));
    EXPECT_GT(name.size(), base.size());
    bool digits = false;
    // The suffix after the base name must be all digits.
    name.mid(base.size()).toLongLong(&digits);
    EXPECT_TRUE(digits);
    QFile f(planted);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The planted file's content is untouched.
    EXPECT_EQ(f.readAll(), "theirs");
}

TEST_F(TemporaryFile, AFailedWriteLeavesNoFileAndNoPathAndTheJobGoesOn) {
    struct Case {
        int method;
        const char* line;
    } cases[] = {{2, "after merged to HDR - dumping 2 source photos to disk failed"},
                 {10, "after alignment for Fusion - dumping 2 source photos to disk failed"}};
    // Both methods carry on after the failed dump, end with 0 and record no path. The log line
    // names the stage at which the dump was attempted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        fresh();
        failWrite = true;
        list(2);
        process(c.method);
        EXPECT_EQ(ended, QList<int>{0});
        EXPECT_TRUE(dumpPath().isEmpty());
        EXPECT_TRUE(dumps().isEmpty());
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(log.contains(c.line));
    }
}

TEST_F(TemporaryFile, IsWrittenWhileStep3RunsAndRecordedWholeWhenItEnds) {
    // Tone mapping and the Natural fusion leave the photos as they are: their file is written
    // once the finished image is made, beside step 3. The Interior fusion works in the photos,
    // which are written before it.
    struct Case {
        int method;
        bool whileStep3;
    } cases[] = {{2, true}, {10, true}, {15, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        fresh();
        list(2);
        // Shared so the step-3 seam, which may outlive the case, can still fulfil the promise.
        auto step3 = std::make_shared<std::promise<void>>();
        std::shared_future<void> step3Begun = step3->get_future().share();
        std::atomic<bool> rendered{false}, duringStep3{false};
        ImageSelectionController::JobCalls calls = controller->jobCalls();
        const auto toneMap = calls.toneMap;
        const auto fusion = calls.fusion;
        // Wrappers around the fixture's own fakes mark that the finished image has been rendered.
        calls.toneMap = [&](ToneMap& tm, int k, const QByteArray& hdr) {
            rendered = true;
            return toneMap(tm, k, hdr);
        };
        calls.fusion = [&](Fusion& f, QByteArray photos, const QByteArray& mask, int k) {
            rendered = true;
            return fusion(f, std::move(photos), mask, k);
        };
        calls.step3 = [this, step3] {
            ++step3Runs;
            step3->set_value();
        };
        calls.writeDump = [&, step3Begun](int fd, const char* data, size_t bytes) {
            // Written before step 3, the file would never see it begin: the wait is bounded.
            const auto wait = c.whileStep3 ? std::chrono::seconds(60) : std::chrono::seconds(0);
            // With a zero wait, wait_for only reports whether step 3 has already begun. The write
            // counts as during step 3 only if step 3 began and rendering happened first.
            duringStep3 = step3Begun.wait_for(wait) == std::future_status::ready && rendered;
            return ::write(fd, data, bytes) == ssize_t(bytes);
        };
        controller->setJobCalls(calls);
        process(c.method);
        EXPECT_EQ(ended, QList<int>{0});
        EXPECT_EQ(step3Runs, 1);
        EXPECT_EQ(duringStep3, c.whileStep3);
        ASSERT_EQ(dumps().size(), 1);
        EXPECT_EQ(QFileInfo(dumpPath()).fileName(), dumps()[0]);
        // Two photos of 7200 bytes each.
        EXPECT_EQ(QFileInfo(dumpPath()).size(), 2 * 60 * 40 * 3);
        // For the fusions (10 and 15) the file must hold exactly the photos fusion was given.
        if (c.method >= 10) {
            QFile f(dumpPath());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            ASSERT_EQ(fusions.size(), 1);
            EXPECT_EQ(f.readAll(), fusions[0].photos);
        }
    }
}

TEST_F(TemporaryFile, QuitRemovesAnOpenJobsFileAndTheResetToo) {
    // Quitting and cancelling the step-2 controller must each delete the job's file.
    for (bool quit : {true, false}) {
        SCOPED_TRACE(quit);
        fresh();
        list(2);
        process(2);
        const QString file = dumpPath();
        ASSERT_TRUE(QFileInfo::exists(file));
        if (quit)
            controller->endJobForQuit();
        else
            controller->cancelAdjustmentController();
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_TRUE(dumps().isEmpty());
    }
}

TEST_F(TemporaryFile, QuitWaitsForARunningWorkerDropsItsHandOverAndReleasesTheJob) {
    defaults->setDictionary("NoiseReductionSettingsV3", {{"NeedNoiseReduction", 1}});
    list(2);
    // The worker waits for an alert on the GUI thread while the application quits.
    ImageSelectionController::JobCalls calls = controller->jobCalls();
    // The worker raises an alert of its own, which is still pending when the quit starts.
    calls.toneMap = [](ToneMap& tm, int, const QByteArray&) {
        platform::Alerts::run("Tone mapping", "asks on its way", {"OK"});
        return QByteArray(qsizetype(tm.width()) * tm.height() * 6, 't');
    };
    controller->setJobCalls(calls);
    method = 2;
    controller->clickNext();
    ASSERT_TRUE(controller->workerRunning());
    controller->endJobForQuit();
    EXPECT_FALSE(controller->workerRunning());
    // endJobForQuit let the pending alert run before the job was dropped.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].title, "Tone mapping");
    // Any hand-over still queued is flushed; it must not start step 3 or report an end.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(step3Runs, 0);
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_EQ(controller->document(), nullptr);
    EXPECT_EQ(controller->progressWindow(), nullptr);
    EXPECT_TRUE(dumps().isEmpty());
}

TEST_F(TemporaryFile, StartUpSweepRemovesUnlockedLeftoversAndKeepsALockedFile) {
    list(2);
    process(10);
    const QString held = dumpPath();
    const QString base = ImageSelectionController::sourceDumpBaseName();
    // A numbered leftover with no lock, which the sweep should remove.
    const QString leftover = dumpDir + "/" + base + "42";
    const QString lockedElsewhere = dumpDir + "/" + base + "7";
    // A name with a non-numeric suffix, which the sweep leaves alone.
    const QString other = dumpDir + "/" + base + ".keep";
    for (const QString& p : {leftover, lockedElsewhere, other}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // flock on a separate descriptor, as another process would hold it.
    const int fd = ::open(QFile::encodeName(lockedElsewhere).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    // Only the unlocked numbered leftover is removed, so the count is 1.
    EXPECT_EQ(ImageSelectionController::removeLeftoverSourceDumps(dumpDir), 1);
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(lockedElsewhere));
    EXPECT_TRUE(QFileInfo::exists(held));  // the running job's own file
    EXPECT_TRUE(QFileInfo::exists(other));
    ::close(fd);
}

// ----- Placement of the progress window

TEST(FullResPlacement, CentredOverStepTwoTenAboveItsTopAndTenBelowTheVisibleTop) {
    // Coordinates grow upward. x is left + (width − progressWidth) / 2, so 100 + (800 − 400) / 2 =
    // 300. y is top + 10, but at most visibleTop − 10: for a top of 995, 1005 is cut to 990.
    struct Case {
        double left, width, top, progressWidth, visibleTop;
        QPointF want;
    } cases[] = {
        {100, 800, 700, 400, 1000, {300, 710}},  // room above step 2
        {100, 800, 995, 400, 1000, {300, 990}},  // step 2 at the top of the screen
        {0, 300, 500, 420, 877, {-60, 510}},     // a progress window wider than step 2
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageSelectionController::progressTopLeftYUp(c.left, c.width, c.top,
                                                               c.progressWidth, c.visibleTop),
                  c.want);
}

TEST_F(FullResTest, GetWinCtrlForNibFindsTheWindowOfAnInterfaceName) {
    // Two parentless widgets tagged with the property the lookup searches; a name no widget
    // carries gives null.
    QWidget progress, other;
    progress.setProperty("nibName", "ProgressLVA");
    other.setProperty("nibName", "ImageSelection");
    EXPECT_EQ(ImageSelectionController::getWinCtrlForNib("ProgressLVA"), &progress);
    EXPECT_EQ(ImageSelectionController::getWinCtrlForNib("ImageSelection"), &other);
    EXPECT_EQ(ImageSelectionController::getWinCtrlForNib("ImageAdjustment"), nullptr);
}

// ----- The real objects

using FullResRealData = FullResTest;

TEST_F(FullResRealData, DeskJpegsToAFinishedImageByToneCompressorAndFusionNatural) {
    // Needs the bundled test data, and uses the real seams except step 2 and step 3.
    LV_REQUIRE_TESTDATA();
    for (int m : {2, 10}) {
        SCOPED_TRACE(m);
        fresh();
        defaults->setDictionary("NoiseReductionSettingsV3", {{"NeedNoiseReduction", 1}});
        ImageSelectionController::JobCalls calls;
        calls.dumpFolder = dumpDir;
        calls.step2 = [this](ImageAdjustmentController& a) {
            a.buildInitialSettingValuesDico();
            a.setCurMethod(method);
            return 1;
        };
        calls.step3 = [this] { ++step3Runs; };
        controller->setJobCalls(calls);
        QStringList paths;
        // Five bracketed desk photos from −4 to +4 EV.
        for (const char* ev : {"-4", "-2", "+0", "+2", "+4"})
            paths << QString::fromStdString(
                lvtest::testdata_file(std::string("brackets/desk_synthetic/desk_ev") + ev + ".jpg")
                    .string());
        ASSERT_EQ(controller->addPhotosWithPath(paths), 5);
        controller->showSourceList();
        process(m);
        ASSERT_EQ(ended, QList<int>{0});
        const Infos g = infos();
        const int w = g.value("WidthFullRes").toInt(), h = g.value("HeightFullRes").toInt();
        // Alignment may crop, so the size is checked within bounds rather than exactly.
        EXPECT_GT(w, 600);
        EXPECT_GT(h, 800);
        EXPECT_LE(w, 644);
        EXPECT_LE(h, 874);
        EXPECT_EQ(g.value("BitsPerSampleFinal"), 16);
        EXPECT_EQ(controller->document()->getFinalImageFullRes().size(), qsizetype(w) * h * 6);
        const QString file = dumpPath();
        EXPECT_TRUE(QFileInfo::exists(file));
        // Cancelling the step-2 controller deletes the job's temporary file.
        controller->cancelAdjustmentController();
        EXPECT_FALSE(QFileInfo::exists(file));
    }
}

// ----- The run of step 3

TEST(Step3RunPlacement, TheCornerStaysWhereTheWindowCanBeReached) {
    // A 1280 x 800 screen with a 25-point bar at its top.
    const QRectF visible(0, 25, 1280, 775);
    struct Case {
        const char* name;
        std::optional<QPointF> step2;
        QPointF expected;
    } cases[] = {
        {"at step 2", QPointF(100, 80), QPointF(100, 80)},
        {"no step 2: 200 above the bottom", std::nullopt, QPointF(0, 600)},
        {"far right", QPointF(1250, 80), QPointF(1080, 80)},
        {"left of the screen", QPointF(-50, 80), QPointF(0, 80)},
        {"above the visible top", QPointF(100, 0), QPointF(100, 25)},
        {"low on the screen", QPointF(100, 700), QPointF(100, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(finish::step3TopLeft(c.step2, visible), c.expected);
    }
}

using Step3Run = FullResTest;

TEST_F(Step3Run, BackButtonAndCloseControlReturnToStep2AndProcessComesBack) {
    struct Case {
        const char* name;
        std::function<void(FinishWindow*)> leave;
    } cases[] = {
        {"back button", [](FinishWindow* w) { w->btnBackToStep2()->click(); }},
        {"close control", [](FinishWindow* w) { w->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        list(3);
        // Local counts that shadow the fixture's own step3Runs.
        int step2Runs = 0, step3Runs = 0;
        bool progressOpen = false, documentSet = true, windowShown = false;
        ImageSelectionController::JobCalls calls = controller->jobCalls();
        const auto step2 = calls.step2;
        calls.step2 = [&, step2](ImageAdjustmentController& a) {
            ++step2Runs;
            return step2(a);
        };
        calls.step3 = {};
        // The first run shows the real finish window and leaves it by the case's action. Any later
        // run returns 7, which ends the job.
        calls.step3Modal = [&](FinishController& finish) {
            ++step3Runs;
            progressOpen = progressOpen || controller->progressWindow() != nullptr;
            documentSet = documentSet && finish.lvHdrImageDoc() == controller->document();
            if (step3Runs > 1) return 7;
            FinishWindow* w = finish.window();
            // A zero timer fires from within the modal loop, so the window is already visible when
            // the case leaves it.
            QTimer::singleShot(0, w, [&, w] {
                windowShown = w->isVisible();
                c.leave(w);
            });
            return finish.runModal();
        };
        controller->setJobCalls(calls);
        process(2);
        // Two ends: one for the first pass and one after the way back, once the second step 3
        // returns 7.
        ASSERT_TRUE(waitEnded(2));
        EXPECT_EQ(ended, (QList<int>{0, 0}));
        EXPECT_TRUE(windowShown);
        EXPECT_EQ(step3Runs, 2);
        EXPECT_EQ(step2Runs, 2);
        EXPECT_FALSE(progressOpen);
        EXPECT_TRUE(documentSet);
        // The second pass started from the full-size HDR image: no photo loaded again.
        EXPECT_TRUE(loads.isEmpty()) << loads.join(' ').toStdString();
        // Any end but the way back and Save ends the job.
        EXPECT_EQ(controller->document(), nullptr);
        EXPECT_EQ(controller->finishController(), nullptr);
    }
}

TEST_F(Step3Run, EveryOtherEndEndsTheJob) {
    // Save (1) has its own tests (step3_save_test.cpp).
    for (int code : {7, -1}) {
        SCOPED_TRACE(code);
        fresh();
        list(2);
        ImageSelectionController::JobCalls calls = controller->jobCalls();
        calls.step3 = {};
        calls.step3Modal = [code](FinishController&) { return code; };
        controller->setJobCalls(calls);
        process(2);
        // No document left for the next Next to pick up, the step-1 buttons back.
        EXPECT_EQ(controller->document(), nullptr);
        EXPECT_EQ(controller->adjustmentController(), nullptr);
        EXPECT_EQ(controller->finishController(), nullptr);
        EXPECT_TRUE(controller->step1ButtonsEnabled());
        EXPECT_EQ(controller->isDuringProcessAndSave(), 0);
        EXPECT_EQ(ended, QList<int>{0});
    }
}

// ----- The worker's inputs are its own

using FullResWorkerInputs = FullResTest;

TEST_F(FullResWorkerInputs, TheGuiThreadChangingTheListAndSettingsMidRunLeavesTheResultAlone) {
    // The worker is held at its first photo while the GUI thread changes everything it could
    // have read: the list, its boxes and exclusions, the merge settings, the current image, the
    // metadata and the method's record, and a drop of photos arrives. Under ThreadSanitizer a
    // shared read shows as a race; here the pass must also come out as an undisturbed one.
    struct Outcome {
        QByteArray hdr, finished;
        // base of -1 means "not read yet".
        int width = 0, height = 0, base = -1;
    };
    Outcome outcomes[2];
    for (bool disturb : {false, true}) {
        SCOPED_TRACE(disturb);
        fresh();
        list(3);
        alignedSize = QSize(50, 30);
        defaults->setDictionary("NoiseReductionSettingsV3", {{"NeedNoiseReduction", 0}});
        const QStringList paths = controller->sourcePath();
        // Shared so the copy of the loader held by the job keeps the flag and the gate alive.
        auto reached = std::make_shared<std::atomic<bool>>(false);
        auto gate = std::make_shared<std::promise<void>>();
        std::shared_future<void> open = gate->get_future().share();
        ImageSelectionController::JobCalls calls = controller->jobCalls();
        // The loader knows the list as it was: the fixture's own reads the live one.
        calls.loadPhoto = [paths, reached, open](const QString& p, int type) {
            if (type == 0 && p == paths[0]) {
                *reached = true;
                // Bounded, so a stuck gate cannot hang the run.
                open.wait_for(std::chrono::seconds(60));
            }
            return photo(int(paths.indexOf(p)), QSize(60, 40));
        };
        controller->setJobCalls(calls);
        method = 2;
        controller->clickNext();
        if (disturb) {
            ASSERT_TRUE(lvtest::processEventsUntil([&] { return reached->load(); }));
            const QString added = write("added.jpg", jpeg_exposed(60, 40, 60));
            // While the job runs, a drop of photos is refused with -1.
            EXPECT_EQ(controller->addPhotosWithPath({added}), -1);
            controller->setExcludedPhotos({0, -1, 0});
            defaults->setDictionary("AlignmentSettingsV3", {{"Crop", 0}});
            defaults->setDictionary("GhostRemovalSettings",
                                    {{"NeedGhostRemoval", 1}, {"DeghostingStrength", 20}});
            defaults->setDictionary("NoiseReductionSettingsV3", {{"NoiseReductionWhere", 2}});
            controller->setCurImage(7, 5, 1, 8);
            controller->setSelectedMetadata({});
            controller->setCurParam(QByteArray(240, 'x'));
            ImageSelectionController::JobCalls other = controller->jobCalls();
            // A tone map that returns nothing would end the job with a failure if the running
            // worker picked up these new seams.
            other.toneMap = [](ToneMap&, int, const QByteArray&) { return QByteArray(); };
            controller->setJobCalls(other);
        }
        gate->set_value();
        ASSERT_TRUE(waitEnded(1));
        EXPECT_EQ(ended, QList<int>{0});
        ASSERT_EQ(toneMaps.size(), 1);
        Outcome& o = outcomes[disturb ? 1 : 0];
        o.hdr = toneMaps[0].hdr;
        o.finished = controller->document()->getFinalImageFullRes();
        o.width = infos().value("WidthFullRes").toInt();
        o.height = infos().value("HeightFullRes").toInt();
        o.base = controller->indexBasePhoto();
    }
    // The scripted 50 × 30 alignment crop shows in both runs.
    EXPECT_LT(outcomes[0].width, 60);  // cropped by the alignment, as set when it began
    EXPECT_EQ(outcomes[1].width, outcomes[0].width);
    EXPECT_EQ(outcomes[1].height, outcomes[0].height);
    EXPECT_EQ(outcomes[1].base, outcomes[0].base);
    EXPECT_FALSE(outcomes[0].hdr.isEmpty());
    // The disturbed run must match the undisturbed one byte for byte: the same HDR image and the
    // same finished image.
    EXPECT_TRUE(outcomes[1].hdr == outcomes[0].hdr);
    EXPECT_TRUE(outcomes[1].finished == outcomes[0].finished);
}

}  // namespace
}  // namespace lvtest_app
