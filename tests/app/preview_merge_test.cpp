// Next, the preview merge and the hand-off to step 2, with fakes behind the controller's seams:
// a loader of small synthetic photos (the listed files are real and probed), a recording
// aligner and noise reduction, a step-2 runner that answers as scripted, a recording alert
// handler and the log captured.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

#include "adjust/custom_controls.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/vexo_misc_utils.h"
#include "app/merge_options.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/fileio/meta_data.h"
#include "objects/image_dims.h"
#include "platform/diagnostics.h"
#include "tests/app/source_fixtures.h"
#include "tests/platform/gui_application.h"
#include "tests/support/testdata.h"

namespace lvtest_app {
namespace {

// Fakes each seam of ImageSelectionController's job through JobCalls, drives clickNext, and checks
// what the step-2 callback saw, what was alerted and logged, and the reset state left behind.
// fresh() rebuilds the defaults (a new file each call) and the controller, clears every scripted
// answer and record, and reinstalls the fakes; table cases start with it. The fake loader gives
// each photo a ramp whose first sample identifies its list position, which the noise-reduction and
// downsample fakes use to tell photos apart. mergeCalls is copied in by installCalls, so changing
// it needs installCalls again.
struct Alert {
    QString title, message;
};

/// What step 2 saw when it ran.
struct Step2Seen {
    bool ran = false;
    // The sentinels −2 and −99 differ from the values step 2 reports in these tests, so a field
    // that was never read shows up.
    int imageCount = 0, indexBasePhoto = -2, minLevel = 0, maxLevel = 0, word11 = -99;
    QSizeF origDim, biggestPreview;
    // Job flags read from the controller while step 2 runs; −1 means they were never read.
    int during = -1, exifFound = -1;
    // CountSourcePhotos from the document's info dictionary, left at 0 when there is no document.
    int alignedPhotos = 0;
    QList<ImageSelectionController::JobPhoto> jobPhotos;
};

class PreviewMergeTest : public lvtest::TempDirTest {
  public:
    void SetUp() override {
        lvtest::guiApplication();
        TempDirTest::SetUp();
        // Log messages go into log, which the tests search with contains; the previous sink is
        // kept and put back in TearDown.
        previousSink = platform::setLogSink(
            [this](const QString&, const QString& message) { log << message; });
        fresh();
    }
    void TearDown() override {
        // The controller goes first, then the defaults it was built over, then the log sink is
        // restored.
        controller.reset();
        defaults.reset();
        platform::setLogSink(previousSink);
        TempDirTest::TearDown();
    }

    /// A new controller on new defaults, with nothing recorded: a case of a table starts here.
    void fresh() {
        controller.reset();
        // A new file name per call, defaults1.ini, defaults2.ini and so on, so a case never reads
        // keys the previous case's controller wrote.
        defaults = std::make_unique<platform::Defaults>(
            QString::fromStdString(path(("defaults" + std::to_string(++run) + ".ini").c_str())));
        controller =
            std::make_unique<ImageSelectionController>(*defaults, platform::Bundle::main());
        log.clear();
        loads.clear();
        alerts.clear();
        failLoad.clear();
        sizeOverride.clear();
        brightness.clear();
        alignCalls.clear();
        denoised.clear();
        // The default script: alignment succeeds at the input size, noise reduction succeeds, the
        // dialog answers 1 and step 2 answers 0.
        alignResult = 0;
        cropFlag = -1;
        denoiseResult = 1;
        alignedSize = QSize();
        ghostStrength = -1;
        ghostEvStep = 0;
        dialogRuns = 0;
        dialogCode = 1;
        step2Code = 0;
        duringStep2 = nullptr;
        seen = {};
        installCalls();
    }

    void installCalls() {
        // Built from scratch: installing replaces any wrapping a test put around
        // controller->jobCalls() earlier.
        ImageSelectionController::JobCalls calls;
        // Photos other than raw load on threads of their own: the fakes lock what they record.
        calls.loadPhoto = [this](const QString& p, int type) {
            EXPECT_EQ(type, 1);
            {
                std::lock_guard<std::mutex> lock(fakeMutex);
                loads << QFileInfo(p).fileName();
            }
            return fakePhoto(p);
        };
        calls.align = [this](int, int, int, int, int count, int w, int h, int, int, int* size,
                             uint8_t*, ProgressCallback) {
            // Records the photo count and the crop flag the controller passes in size[0], which
            // the tests expect as 0 with crop on and 1 with crop off. A negative scripted result
            // returns before size is written; otherwise size gets alignedSize, or the input width
            // and height when that is empty.
            alignCalls << count;
            cropFlag = size[0];
            if (alignResult < 0) return alignResult;
            size[0] = alignedSize.isEmpty() ? w : alignedSize.width();
            size[1] = alignedSize.isEmpty() ? h : alignedSize.height();
            return 0;
        };
        calls.denoise = [this](int w, int h, int spp, int, int, int, int, NRParams*, void*,
                               const void* src, void* out) {
            const size_t len = size_t(w) * size_t(h) * size_t(spp);
            // Which photo: its first sample tells (the fake photos differ there).
            denoised.push_back(int(static_cast<const uint8_t*>(src)[0]));
            // A failure still fills the output with 7s, so a caller that kept the output of a
            // failed call would change the buffer.
            if (denoiseResult < 0) {
                std::memset(out, 7, len);
                return denoiseResult;
            }
            // Success fills the output with 1s, which is how a reduced photo is recognised
            // afterwards.
            std::memset(out, 1, len);
            return 1;
        };
        calls.ghostDetect = [this](DeghostParams* p, int, int, int, int, int, float evStep, int,
                                   float*, const uint8_t*, uint8_t*) {
            // Records the strength entry and the EV step handed to preview detection; the tests
            // expect 70, and an EV step of 2.0 without EXIF exposures and −1.0 with them.
            ghostStrength = p[kDeghostStrength];
            ghostEvStep = evStep;
            return 0;
        };
        // Stands in for the dialog: counts the runs and answers the scripted code without showing
        // anything.
        calls.mergeOptions = [this](const QRect&) {
            ++dialogRuns;
            return dialogCode;
        };
        calls.step2 = [this](ImageAdjustmentController& a) {
            // What the window does when it opens: the settings store filled.
            a.buildInitialSettingValuesDico();
            seen.ran = true;
            seen.imageCount = a.imageCount();
            seen.indexBasePhoto = a.indexBasePhoto();
            seen.origDim = a.origImageDim();
            seen.biggestPreview = a.biggestPreviewDim();
            seen.minLevel = a.sizeMinLevel();
            seen.maxLevel = a.sizeMaxLevel();
            // word11 is set only when the dims data parses.
            if (auto dims = image_dims_from_data(a.imageDimsData()))
                seen.word11 = dims->previewSizeLevel;
            // Read while the job is still running, so the tests expect 1 here.
            seen.during = controller->isDuringProcessAndSave();
            seen.exifFound = controller->exifFound();
            seen.jobPhotos = controller->jobPhotos();
            if (LVHdrImageDocument* doc = controller->document())
                seen.alignedPhotos = doc->getLVImageInfosDico().value("CountSourcePhotos").toInt();
            // A test's own hook, run while step 2 is open and the job still holds its state.
            if (duringStep2) duringStep2();
            return step2Code;
        };
        // mergeCalls is copied here, so a test that changes it must call installCalls again.
        calls.mergeCalls = mergeCalls;
        controller->setJobCalls(calls);
    }

    /// A ramp photo at the loader's size: photo k of the list is brighter with k (its level at
    /// x = 0 is 10 + 40 k, so that the fakes can tell the photos apart).
    QVariantMap fakePhoto(const QString& p) {
        const QString name = QFileInfo(p).fileName();
        // An empty map is how a failed load is scripted.
        if (failLoad == name) return {};
        // The size defaults to the controller's original size unless a per-name override says
        // otherwise.
        QSize size(controller->wOrigImage(), controller->hOrigImage());
        if (sizeOverride.contains(name)) size = sizeOverride[name];
        // k is the photo's position in the source list, so the base level is 10 + 40 k unless
        // overridden: photo 2 starts at 90. The ramp adds x × 60 / width, from 0 up to 59 at any
        // width, clipped at 255.
        const int k = int(controller->sourcePath().indexOf(p));
        const int base = brightness.contains(name) ? brightness[name] : 10 + 40 * k;
        QByteArray pixels(qsizetype(size.width()) * size.height() * 3, Qt::Uninitialized);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                for (int c = 0; c < 3; ++c)
                    pixels[(qsizetype(y) * size.width() + x) * 3 + c] =
                        char(std::min(255, base + x * 60 / std::max(1, size.width())));
        // The keys the loader's result carries: size, three samples per pixel, 8 bits per sample
        // and the pixel bytes.
        QVariantMap photo;
        photo.insert("wImage", size.width());
        photo.insert("hImage", size.height());
        photo.insert("sppImage", 3);
        photo.insert("bpsImage", 8);
        photo.insert("imageBufData", pixels);
        return photo;
    }

    QString write(const std::string& name, const Bytes& bytes) {
        // Writes the bytes under the temp dir and returns the path as a QString.
        const std::string p = path(name.c_str());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return QString::fromStdString(p);
    }

    /// Lists flat JPEGs of w x h at level with the exposure times 1/d (0: no EXIF exposure).
    QStringList list(const std::vector<uint32_t>& denominators, int w = 60, int h = 40,
                     uint8_t level = 120) {
        // Names the files p0.jpg, p1.jpg and so on in order, so p<k> is list index k; every file
        // must be accepted before the list is shown.
        QStringList paths;
        for (size_t i = 0; i < denominators.size(); ++i)
            paths << write(std::string("p").append(std::to_string(i)).append(".jpg"),
                           jpeg_exposed(w, h, denominators[i], level));
        EXPECT_EQ(controller->addPhotosWithPath(paths), int(paths.size()));
        controller->showSourceList();
        return paths;
    }

    /// The state a reset leaves.
    void expectReset() {
        // After a reset the current image takes the thumbnail's dimensions again, bpsOut is back
        // to 8 and the job flag is 0.
        EXPECT_EQ(controller->document(), nullptr);
        EXPECT_EQ(controller->adjustmentController(), nullptr);
        EXPECT_TRUE(controller->step1ButtonsEnabled());
        EXPECT_EQ(controller->wCurImage(), controller->wThumbImage());
        EXPECT_EQ(controller->hCurImage(), controller->hThumbImage());
        EXPECT_EQ(controller->sppCurImage(), controller->sppThumbImage());
        EXPECT_EQ(controller->bpsOut(), 8);
        EXPECT_EQ(controller->isDuringProcessAndSave(), 0);
    }

    int run = 0;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<ImageSelectionController> controller;
    platform::LogSink previousSink;
    QStringList log, loads;
    QList<Alert> alerts;
    // Every alert must offer one OK button; it is recorded and answered with button 0.
    platform::Alerts::ScopedHandler recorder{[this](const platform::AlertRequest& r) {
        EXPECT_EQ(r.buttons, QStringList{"OK"});
        alerts << Alert{r.title, r.message};
        return 0;
    }};

    // Scripted answers and what the fakes saw.
    std::mutex fakeMutex;
    QString failLoad;
    QMap<QString, QSize> sizeOverride;
    QMap<QString, int> brightness;
    QList<int> alignCalls;
    std::vector<int> denoised;  // std::vector: Qt compares two empty lists through a null pointer
    int alignResult = 0, cropFlag = -1, denoiseResult = 1;
    QSize alignedSize;
    float ghostStrength = -1, ghostEvStep = 0;
    int dialogRuns = 0, dialogCode = 1, step2Code = 0;
    std::function<void()> duringStep2;
    Step2Seen seen;
    MergeToHDR::ImagingCalls mergeCalls;
};

using PreviewMergeNext = PreviewMergeTest;

TEST_F(PreviewMergeNext, OnePhotoGoesStraightToStepTwoWithoutDialogAnalysisOrAlignment) {
    // Skip 0 would run the dialog for several photos; with one photo it is not run.
    defaults->setInteger("SkipMergeOptions", 0);
    list({125});
    controller->clickNext();
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(dialogRuns, 0);
    EXPECT_TRUE(alignCalls.isEmpty());
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.jobPhotos.size(), 1);
    EXPECT_EQ(seen.imageCount, 1);
    EXPECT_EQ(seen.alignedPhotos, 1);
    // Step 2 cancelled: the job is reset and the settings are stored all the same.
    expectReset();
    EXPECT_TRUE(defaults->integerForKey("LastSettingsMethod").has_value());
    EXPECT_EQ(defaults->integerForKey("LastSettingsMethod").value(), controller->curMethod());
    EXPECT_TRUE(defaults
                    ->dataForKey(
                        QStringLiteral("LastSettingsParamForMethod%1").arg(controller->curMethod()))
                    .has_value());
    // With no preset the stored name is "NoPreset".
    EXPECT_EQ(defaults->stringForKey("LastSettingsPresetName").value_or(""), "NoPreset");
}

TEST_F(PreviewMergeNext, MergeOptionsDialogOnlyWhenSkipIsPresentAndNotOne) {
    // The dialog runs only when the skip key is present and not 1: absent and 1 go straight on to
    // step 2, 0 runs it, and a 0 answer stops before step 2. The cases share one controller and
    // one list, each resetting the counters, and each Next must leave the controller reset for the
    // next.
    struct Case {
        const char* name;
        int skip;  // -1: absent
        int code;
        int runs;
        bool step2;
    } cases[] = {
        {"absent", -1, 1, 0, true},
        {"one", 1, 1, 0, true},
        {"zero", 0, 1, 1, true},
        {"zero, cancelled", 0, 0, 1, false},
    };
    list({500, 125, 30});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.skip < 0)
            defaults->remove("SkipMergeOptions");
        else
            defaults->setInteger("SkipMergeOptions", c.skip);
        dialogRuns = 0;
        dialogCode = c.code;
        seen = {};
        controller->clickNext();
        EXPECT_EQ(dialogRuns, c.runs);
        EXPECT_EQ(seen.ran, c.step2);
        EXPECT_TRUE(alerts.isEmpty());
        expectReset();
    }
}

TEST_F(PreviewMergeNext, MergeOptionsDialogItselfShowsAndItsChoicesReachTheMerge) {
    // Next's own runner: the real dialog, answered by a queued look for it on screen.
    int mergeStrength = -1;
    // Records the strength the merge receives, then runs the real detection so the merge goes on
    // as usual.
    mergeCalls.ghostDetect = [&](DeghostParams* p, int a, int b, int c, int d, int e, float f,
                                 int g, float* h, const uint8_t* i, uint8_t* j) {
        mergeStrength = p[kDeghostStrength];
        return lv_ghost_detect(p, a, b, c, d, e, f, g, h, i, j);
    };
    int shown = 0;
    std::function<void(MergeOptions&)> answer;
    // Looks for the dialog until Next returns: a single queued look could run while the
    // photos are still being listed, before the dialog exists, and leave it waiting.
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<MergeOptions*>(w); d && d->isVisible()) {
                ++shown;
                answer(*d);
            }
    });
    // Reinstalls the fakes, then clears mergeOptions so Next uses its own runner and shows the
    // real dialog.
    auto useTheDialog = [&] {
        installCalls();
        ImageSelectionController::JobCalls c = controller->jobCalls();
        c.mergeOptions = nullptr;
        controller->setJobCalls(c);
    };
    // Polling runs only while clickNext does, so the 5 ms look fires inside the dialog's modal
    // loop whenever that appears.
    auto next = [&](auto&&... args) {
        look.start();
        controller->clickNext(args...);
        look.stop();
    };

    // OK with align off and ghost removal at "Very Mild".
    useTheDialog();
    defaults->setInteger("SkipMergeOptions", 0);
    list({500, 125});
    answer = [](MergeOptions& d) {
        d.chkAlign->click();
        d.chkGhost->click();
        d.cmbDeghosting->setCurrentIndex(0);
        d.btnOK->click();
    };
    next(QRect(100, 100, 600, 400));
    EXPECT_EQ(shown, 1);
    ASSERT_TRUE(seen.ran);
    // OK with align off: the aligner is never called.
    EXPECT_TRUE(alignCalls.isEmpty());
    EXPECT_EQ(mergeStrength, 112);

    // Cancel: back to step 1.
    fresh();
    useTheDialog();
    defaults->setInteger("SkipMergeOptions", 0);
    list({500, 125});
    shown = 0;
    answer = [](MergeOptions& d) { d.btnCancel->click(); };
    next();
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(seen.ran);
    expectReset();

    // One photo: no dialog (one would stay open and fail the count).
    fresh();
    useTheDialog();
    defaults->setInteger("SkipMergeOptions", 0);
    list({125});
    shown = 0;
    next();
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(seen.ran);
}

TEST_F(PreviewMergeNext, EachFailureShowsItsAlertAndResetsTheJob) {
    struct Case {
        const char* name;
        std::function<void(PreviewMergeTest&)> arrange;
        QString message;
        // The level of the listed photos, 120 unless a row gives its own.
        uint8_t level = 120;  // of the listed photos
    } cases[] = {
        {"load", [](PreviewMergeTest& t) { t.failLoad = "p1.jpg"; }, "Could not read p1.jpg\r\n"},
        {"size of a photo that is not raw",
         [](PreviewMergeTest& t) { t.sizeOverride["p2.jpg"] = QSize(40, 60); },
         "Images do not have the same dimension - first image is 60x40 but image # 3 is "
         "40x60"},
        {"plain merge",
         [](PreviewMergeTest& t) {
             t.mergeCalls.hdrMerge = [](auto&&...) { return -3; };
             t.installCalls();
         },
         "Could not merge images to HDR - return code is: -3"},
        // Photos of level 10: every pixel below 30.
        {"every photo too dark", [](PreviewMergeTest&) {},
         "The underexposed photos are too dark. Lumivex won't be able to use them.", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // mergeCalls is cleared before fresh, which reinstalls it, so the previous row's failing
        // merge does not carry over.
        mergeCalls = {};
        fresh();
        list({500, 125, 30}, 60, 40, c.level);
        // The arrangement comes after listing, so a scripted load or size failure hits only the
        // Next.
        c.arrange(*this);
        controller->clickNext();
        // Exactly one alert, titled Error, then the reset and no step 2.
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].title, "Error");
        EXPECT_EQ(alerts[0].message, c.message);
        EXPECT_FALSE(seen.ran);
        expectReset();
    }
}

TEST_F(PreviewMergeNext, LoadAndMergeLeaveTheGuiThreadItsEventsAndTheStatusLineInOrder) {
    // Each stage holds its work until the GUI thread has handled a call queued to it: a
    // blocked GUI thread would leave the work waiting (bounded) and the call unseen. A photo
    // dropped meanwhile waits for the job; the status line keeps its order.
    list({500, 125, 30});
    QStringList statuses;
    QObject::connect(controller.get(), &ImageSelectionController::statusShownNow,
                     [this, &statuses] { statuses << controller->statusText(); });
    // Atomic because the GUI thread writes it while a worker thread reads it.
    std::atomic<int> handled{0};
    int dropped = 0;
    const QString added = write("added.jpg", jpeg_exposed(60, 40, 60));
    // Queues a call on the controller's thread, then sleeps on the worker in 5 ms steps, at most
    // 2000 of them (10 s), until that call has run; it ends early only if the GUI thread keeps
    // handling events during the stage.
    auto holdUntilHandled = [&](int stage) {
        QTimer::singleShot(0, controller.get(), [&, stage] {
            // The photo dropped during the load is queued, not added: addPhotosWithPath returns
            // −1, and the photo is listed once the job ends, giving four.
            if (stage == 1) dropped = controller->addPhotosWithPath({added});
            handled = stage;
        });
        for (int i = 0; i < 2000 && handled < stage; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    ImageSelectionController::JobCalls calls = controller->jobCalls();
    const auto load = calls.loadPhoto;
    const auto align = calls.align;
    calls.loadPhoto = [&, load](const QString& p, int type) {
        if (QFileInfo(p).fileName() == "p0.jpg") holdUntilHandled(1);
        return load(p, type);
    };
    // Generic lambda: forwards whatever arguments the aligner gets, after holding until stage 2 is
    // handled.
    calls.align = [&, align](auto... a) {
        holdUntilHandled(2);
        return align(a...);
    };
    controller->setJobCalls(calls);
    controller->clickNext();
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(dropped, -1);
    EXPECT_TRUE(seen.ran);
    // Next's own lines, among the drop's (waiting, then its thumbnails once the job ended).
    QStringList next;
    for (const QString& line : statuses)
        if (line == "Loading images..." || line == "Preparing preview image..." || line.isEmpty())
            next << line;
    EXPECT_EQ(next.mid(0, 3), (QStringList{"Loading images...", "Preparing preview image...", ""}));
    EXPECT_TRUE(alerts.isEmpty());
    // Step 2 closed: the job ended, and the photo that waited is listed.
    EXPECT_EQ(controller->sourcePath().size(), 4);
}

TEST_F(PreviewMergeNext, AQuitWhileTheWorkRunsReleasesTheJobWithoutStepTwoOrAlert) {
    for (const char* stage : {"load", "merge"}) {
        SCOPED_TRACE(stage);
        fresh();
        list({500, 125, 30});
        std::atomic<bool> quit{false};
        // Queues endJobForQuit on the GUI thread and waits, bounded as above, until it has run, so
        // the stage carries on only after the job was released.
        auto quitMeanwhile = [&] {
            QTimer::singleShot(0, controller.get(), [&] {
                controller->endJobForQuit();
                quit = true;
            });
            for (int i = 0; i < 2000 && !quit; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        ImageSelectionController::JobCalls calls = controller->jobCalls();
        const auto load = calls.loadPhoto;
        const auto align = calls.align;
        // Picks where the quit happens: during the load of p1.jpg, or at alignment, after all
        // loads.
        const bool atLoad = std::string(stage) == "load";
        calls.loadPhoto = [&, load, atLoad](const QString& p, int type) {
            if (atLoad && QFileInfo(p).fileName() == "p1.jpg") quitMeanwhile();
            return load(p, type);
        };
        calls.align = [&, align, atLoad](auto... a) {
            if (!atLoad) quitMeanwhile();
            return align(a...);
        };
        controller->setJobCalls(calls);
        controller->clickNext();
        EXPECT_TRUE(quit);
        EXPECT_FALSE(seen.ran);
        EXPECT_TRUE(alerts.isEmpty());
        // The quit leaves neither a document nor an adjustment controller behind.
        EXPECT_EQ(controller->document(), nullptr);
        EXPECT_EQ(controller->adjustmentController(), nullptr);
    }
}

TEST_F(PreviewMergeNext, GhostRemovalMergeAlertsItsOwnFailureOnceButNotARefusal) {
    list({500, 125, 30});
    // A 60 x 40 RGB 8-bit current image gives the direct merge call below its sizes.
    controller->setCurImage(60, 40, 3, 8);
    defaults->setDictionary("GhostRemovalSettings", {{"NeedGhostRemoval", 1}});
    // Refused (fewer exposures than photos): no alert of the merge object's own.
    const QByteArray photos(60 * 40 * 3 * 3, '\x50');
    // Three photos' worth of flat bytes merged directly: the merge refuses with kBadInput, returns
    // a null result, and records that it raised no alert of its own.
    EXPECT_TRUE(controller->processGenerateHDR(3, photos, false, {}, 1, 0, true, 0, {}).isNull());
    EXPECT_EQ(controller->lastMergeResult(), MergeToHDR::kBadInput);
    EXPECT_FALSE(controller->lastMergeAlerted());
    EXPECT_TRUE(alerts.isEmpty());

    // A ghost removal failing otherwise alerts itself; Next adds no second alert.
    mergeCalls.ghostDetect = [](auto&&...) { return -4; };
    installCalls();
    controller->clickNext();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].message.startsWith("Insufficient memory"))
        << alerts[0].message.toStdString();
    EXPECT_FALSE(seen.ran);
    EXPECT_TRUE(log.contains("clickNext - could not merge into HDR image"));
    expectReset();
}

TEST_F(PreviewMergeNext, StepTwoReceivesTheJobsValues) {
    // The preview default size 3 reaches step 2 as the dims data's preview size level, word11 3.
    defaults->setInteger("PreviewDefaultSize", 3);
    list({500, 125, 30, 8}, 2000, 1000);
    EXPECT_EQ(controller->statusText(), "");
    QStringList statuses;
    QObject::connect(controller.get(), &ImageSelectionController::statusShownNow,
                     [&] { statuses << controller->statusText(); });
    controller->clickNext();
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(statuses, QStringList({"Loading images...", "Preparing preview image...", ""}));
    EXPECT_EQ(seen.imageCount, 4);
    EXPECT_EQ(seen.origDim, QSizeF(2000, 1000));
    // The buffers are at the size "Contrast Optimizer" renders the largest level at.
    const QSizeF largest = VexoMiscUtils::previewDimForSizeLevel(4, 2000, 1000);
    const QSizeF buffers = VexoMiscUtils::tm3BasePreviewSize(largest, QSizeF(2000, 1000));
    // Step 2 gets the buffer size truncated to whole pixels, never narrower than the largest
    // level's preview.
    EXPECT_EQ(seen.biggestPreview, QSizeF(int(buffers.width()), int(buffers.height())));
    EXPECT_GE(seen.biggestPreview.width(), int(largest.width()));
    EXPECT_EQ(seen.minLevel, -3);
    EXPECT_EQ(seen.maxLevel, 4);
    EXPECT_EQ(seen.word11, 3);
    EXPECT_EQ(seen.during, 1);
    // One alignment call with all four photos.
    EXPECT_EQ(alignCalls, QList<int>{4});
    EXPECT_EQ(cropFlag, 0);  // crop on when "AlignmentSettingsV3" is absent
}

TEST_F(PreviewMergeNext, RawOfAnotherSizeIsAdoptedWithAPreviewOfItsOwnShape) {
    const QString raw = write("a.dng", lvtest::build_dng());
    ASSERT_EQ(controller->addPhotosWithPath({raw}), 1);
    // The probed size is only printed, as context when step 2 did not run.
    const int probedW = controller->wOrigImage(), probedH = controller->hOrigImage();
    // The conversion comes out at another, wider size than the probe said.
    sizeOverride["a.dng"] = QSize(3000, 1000);
    controller->clickNext();
    ASSERT_TRUE(seen.ran) << probedW << "x" << probedH;
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(seen.origDim, QSizeF(3000, 1000));
    const double aspect = seen.biggestPreview.width() / seen.biggestPreview.height();
    // The preview keeps the 3:1 shape of the 3000 x 1000 conversion, within 0.02.
    EXPECT_NEAR(aspect, 3.0, 0.02);
    EXPECT_EQ(seen.maxLevel, 4);

    // Another photo type of another size stops the job.
    fresh();
    // For JPEGs another size is not adopted: photo 1 at 62 x 40 against 60 x 40 alerts once and
    // logs both sizes with their three samples.
    list({125, 60});
    sizeOverride["p1.jpg"] = QSize(62, 40);
    controller->clickNext();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(
        log.contains("inconsistent dimensions for loaded images - 60 x 40  3   vs   62 x "
                     "40  3"));
}

TEST_F(PreviewMergeNext, RawNamesAreShortenedInTheStatusLine) {
    // A 19-letter name plus .dng is cut to abcd...qrs.dng, while a 10-letter one plus .dng is
    // shown whole.
    struct Case {
        const char* file;
        const char* shown;
    } cases[] = {
        {"abcdefghijklmnopqrs.dng", "Loading RAW file abcd...qrs.dng..."},
        {"abcdefghij.dng", "Loading RAW file abcdefghij.dng..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fresh();
        ASSERT_EQ(controller->addPhotosWithPath({write(c.file, lvtest::build_dng())}), 1);
        QStringList statuses;
        QObject::connect(controller.get(), &ImageSelectionController::statusShownNow,
                         [&] { statuses << controller->statusText(); });
        controller->clickNext();
        EXPECT_TRUE(statuses.contains(c.shown)) << statuses.join(" | ").toStdString();
    }
}

TEST_F(PreviewMergeNext, EqualNeighboursStopTheExposuresForTheJobOnly) {
    // Two neighbours at 1/125: during the job exifFound is 0, while the controller's own value
    // stays positive afterwards.
    list({125, 125, 30});
    ASSERT_GT(controller->exifFound(), 0);
    controller->clickNext();
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.exifFound, 0);
    EXPECT_GT(controller->exifFound(), 0);
}

TEST_F(PreviewMergeNext, WithoutExifTheBasePhotoIsTheMiddleOfTheBrightnessRanking) {
    list({0, 0, 0, 0});
    ASSERT_EQ(controller->exifFound(), 0);
    // Brightness 20, 200, 90, 140: ranked brightest first 1, 3, 2, 0; position 4 / 2 is photo 2.
    brightness = {{"p0.jpg", 20}, {"p1.jpg", 190}, {"p2.jpg", 90}, {"p3.jpg", 140}};
    controller->clickNext();
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.indexBasePhoto, 2);
}

TEST_F(PreviewMergeNext, JobRecordsItsPhotosOnceAndHoldsTheFlagUntilTheReset) {
    const QStringList paths = list({500, 125, 30});
    // Photo 1 is unchecked before Next, so the job takes photos 0 and 2.
    controller->clickCheckBox(1);
    duringStep2 = [this] {
        // Toggling during the job changes neither the list nor the record.
        controller->clickCheckBox(0);
        controller->handleChangedStateAtIndex(2);
        // The list's flags reflect the toggles, yet the job's record still holds two photos.
        EXPECT_EQ(eachListed(*controller, &SourcePhoto::checkbox), QList<int>({1, 0, 1}));
        EXPECT_EQ(controller->jobPhotos().size(), 2);
    };
    controller->clickNext();
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.during, 1);
    ASSERT_EQ(seen.jobPhotos.size(), 2);
    EXPECT_EQ(seen.jobPhotos[0].listIndex, 0);
    EXPECT_EQ(seen.jobPhotos[1].listIndex, 2);
    EXPECT_EQ(seen.jobPhotos[1].path, paths[2]);
    EXPECT_EQ(seen.jobPhotos[1].type, 2);
    EXPECT_EQ(seen.jobPhotos[1].exifBuf, controller->sources()[2].metadata);
    EXPECT_EQ(controller->jobFirstCheckedPath(), paths[0]);
    // Loads run on several threads and arrive in any order, hence the sort.
    loads.sort();
    EXPECT_EQ(loads, QStringList({"p0.jpg", "p2.jpg"}));
    // After step 2 the reset brings the flag back to 0.
    EXPECT_EQ(controller->isDuringProcessAndSave(), 0);
}

TEST_F(PreviewMergeNext, StaleExclusionListIsNotCounted) {
    list({500, 125});
    // An earlier Next left both photos out; this one judges them again.
    controller->setExcludedPhotos({40, 40});
    controller->clickNext();
    EXPECT_TRUE(alerts.isEmpty());
    ASSERT_TRUE(seen.ran);
    // Both photos count again despite the exclusions left by the earlier Next.
    EXPECT_EQ(seen.imageCount, 2);
    expectReset();
}

using PreviewMergeMerge = PreviewMergeTest;

TEST_F(PreviewMergeMerge, CropPacksThePhotosAndTheCurrentSizeFollows) {
    list({500, 125, 30});
    // The fake aligner reports 54 x 37; the height is cut to 36 so that 54 : 36 keeps the 3 : 2
    // shape of 60 x 40.
    alignedSize = QSize(54, 37);
    controller->clickNext();
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(cropFlag, 0);
    // Cut back to the 3:2 shape of the photos.
    EXPECT_EQ(seen.biggestPreview, QSizeF(54, 36));
}

TEST_F(PreviewMergeMerge, KeepsTheFrameWithCropOffAndMergesUnalignedWhenAlignmentFails) {
    // Crop 0 alone: alignment still runs, with the crop flag 1.
    defaults->setDictionary("AlignmentSettingsV3", {{"Crop", 0}});
    list({500, 125, 30});
    // Alignment fails with −4: it is logged, and the merge goes on with the unaligned 60 x 40
    // photos.
    alignResult = -4;
    controller->clickNext();
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(cropFlag, 1);
    EXPECT_TRUE(log.contains("alignment could not proceed - returned code is:  -4"));
    EXPECT_EQ(seen.biggestPreview, QSizeF(60, 40));

    // "NeedAlignment" 0: no alignment at all.
    fresh();
    defaults->setDictionary("AlignmentSettingsV3", {{"NeedAlignment", 0}});
    list({500, 125, 30});
    // fresh already clears it; cleared again so only this Next's calls count.
    alignCalls.clear();
    controller->clickNext();
    EXPECT_TRUE(alignCalls.isEmpty());
}

TEST_F(PreviewMergeMerge, DocumentHoldsThePreviewBuffersAndMasksDetectedAtSeventy) {
    struct Case {
        const char* name;
        uint32_t d;  // 0: no EXIF exposures
        // The EV step detection is expected to receive: 2.0 without EXIF exposures, −1.0 with
        // them.
        float evStep;
    } cases[] = {{"without EXIF", 0, 2.0f}, {"with EXIF", 125, -1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mergeCalls = {};
        fresh();
        defaults->setDictionary("GhostRemovalSettings",
                                {{"NeedGhostRemoval", 1}, {"DeghostingStrength", 0}});
        int mergeGhostCalls = 0;
        // Counts detections inside the merge; with strength 0 the merge runs plain so it stays 0,
        // while preview detection still runs at 70.
        mergeCalls.ghostDetect = [&](auto&&...) { return ++mergeGhostCalls, 0; };
        installCalls();
        // Exposures 1/d, 1/(4d) and 1/(16d), or none at all when d is 0.
        list({c.d, c.d ? c.d * 4 : 0, c.d ? c.d * 16 : 0});
        QByteArray masks, aligned, hdr;
        QVariantMap infos;
        duringStep2 = [&] {
            const LVHdrImageDocument* doc = controller->document();
            masks = doc->getGhostMasksForPreview();
            aligned = doc->getAlignedPhotosForPreview();
            hdr = doc->getMergedHdrForPreview();
            infos = doc->getLVImageInfosDico();
        };
        controller->clickNext();
        ASSERT_TRUE(seen.ran);
        EXPECT_EQ(mergeGhostCalls, 0);  // strength 0: the merge runs plain
        EXPECT_EQ(ghostStrength, 70.0f);
        EXPECT_EQ(ghostEvStep, c.evStep);
        // One bit per pixel: 60 × 40 = 2400 pixels give 2400 >> 3 = 300 bytes, plus one.
        EXPECT_EQ(masks.size(), (60 * 40 >> 3) + 1);
        // Three aligned 60 x 40 RGB photos, and the merged HDR at four bytes per pixel.
        EXPECT_EQ(aligned.size(), 3 * 60 * 40 * 3);
        EXPECT_EQ(hdr.size(), 60 * 40 * 4);
        EXPECT_EQ(infos.value("WidthPreview").toInt(), 60);
        EXPECT_EQ(infos.value("HeightPreview").toInt(), 40);
        EXPECT_EQ(infos.value("SamplesPerPixel").toInt(), 3);
        EXPECT_EQ(infos.value("BitsPerSampleOrig").toInt(), 8);
        EXPECT_EQ(infos.value("CountSourcePhotos").toInt(), 3);
    }
}

TEST_F(PreviewMergeMerge, PhotoWhoseReductionFailsIsLeftOut_fault3) {
    // Photos whose halving holds the largest level's preview: they are reduced.
    list({500, 125, 30}, 4000, 2000);
    ImageSelectionController::JobCalls c = controller->jobCalls();
    // The second photo's ramp starts at 50.
    c.downsample = [&](int inW, int inH, int inRow, int outW, int outH, int outRow, int spp,
                       int type, const void* src, void* dst) {
        // Returning 0 for photo 1 makes its reduction fail; the other photos go through the real
        // downsample.
        if (static_cast<const uint8_t*>(src)[0] == 50) return 0;
        return lv_downsample(inW, inH, inRow, outW, outH, outRow, spp, type, src, dst);
    };
    controller->setJobCalls(c);
    controller->clickNext();
    ASSERT_TRUE(seen.ran);
    // The job goes on with photos 0 and 2, and the second job photo keeps list index 2.
    EXPECT_EQ(seen.imageCount, 2);
    ASSERT_EQ(seen.jobPhotos.size(), 2);
    EXPECT_EQ(seen.jobPhotos[1].listIndex, 2);
    EXPECT_TRUE(log.contains("photo 2 could not be reduced: left out"));
}

TEST_F(PreviewMergeMerge, NoiseReductionAtPreviewOnlyForNeedNoiseReductionZero) {
    struct Case {
        const char* name;
        int need;  // -1: absent
        std::vector<uint32_t> d;
        std::vector<int> reduced;  // first samples of the photos reduced, darkest first
    } cases[] = {
        // Exposures 1/500, 1/125, 1/30, 1/8, 1/2: the two darkest are photos 0 and 1.
        {"0, by exposure", 0, {500, 125, 30, 8, 2}, {10, 50}},
        // Without EXIF by brightness: photo k starts at 10 + 40 k, photos 0 and 1 darkest.
        {"0, by brightness", 0, {0, 0, 0, 0, 0}, {10, 50}},
        {"1", 1, {500, 125, 30, 8, 2}, {}},
        {"2", 2, {500, 125, 30, 8, 2}, {}},
        {"absent", -1, {500, 125, 30, 8, 2}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // A need of −1 leaves the key absent.
        if (c.need >= 0)
            defaults->setDictionary("NoiseReductionSettingsV3", {{"NeedNoiseReduction", c.need}});
        list(c.d);
        controller->clickNext();
        ASSERT_TRUE(seen.ran);
        // Each entry is a reduced photo's first sample: 10 and 50 are photos 0 and 1.
        EXPECT_EQ(denoised, c.reduced);
    }
}

TEST_F(PreviewMergeMerge, FailingNoiseReductionLeavesItsPhotoUnchanged) {
    list({500, 125, 30});
    // A 4 x 2 RGB current image: each photo takes 24 bytes, and photo k is filled with 10 + k.
    controller->setCurImage(4, 2, 3, 8);
    controller->setSelectedMetadata(listedMetadata(*controller));
    // Where 1 with need absent: of three photos the two darkest are reduced.
    defaults->setDictionary("NoiseReductionSettingsV3", {{"NoiseReductionWhere", 1}});
    QByteArray buffer(3 * 4 * 2 * 3, '\0');
    for (int k = 0; k < 3; ++k)
        std::memset(buffer.data() + k * 24, 10 + k, 24);
    denoiseResult = -4;
    const QByteArray before = buffer;
    controller->applyNoiseReductionTo(buffer, listedMetadata(*controller));
    EXPECT_EQ(denoised.size(), 2);  // three photos, where 1: the two darkest
    // Both calls fail and the buffer is unchanged, so the 7s the fake wrote never reach it.
    EXPECT_EQ(buffer, before);
    denoiseResult = 1;
    denoised.clear();
    controller->applyNoiseReductionTo(buffer, listedMetadata(*controller));
    // The first samples 10 and 11 are photos 0 and 1.
    EXPECT_EQ(denoised, std::vector<int>({10, 11}));
    // Their 48 bytes become the fake's 1s while photo 2's bytes stay as they were.
    EXPECT_EQ(buffer.mid(0, 48), QByteArray(48, '\1'));
    EXPECT_EQ(buffer.mid(48), before.mid(48));
}

// The real loader, aligner and merge on the synthetic desk bracket.
using PreviewMergeRealData = lvtest::TempDirTest;

TEST_F(PreviewMergeRealData, DeskBracketMergesToAPreviewOfItsOwnSize) {
    LV_REQUIRE_TESTDATA();
    lvtest::guiApplication();
    const QString folder =
        QString::fromStdString(lvtest::testdata_file("brackets/desk_synthetic").string());
    QStringList paths;
    // Sorted by name, so the list follows the file names.
    for (const QFileInfo& f : QDir(folder).entryInfoList({"*.jpg"}, QDir::Files, QDir::Name))
        paths << f.absoluteFilePath();
    ASSERT_EQ(paths.size(), 5);
    platform::Defaults defaults(QString::fromStdString(path("defaults.ini")));
    ImageSelectionController controller(defaults, platform::Bundle::main());
    // Any alert fails the test, with its message printed.
    platform::Alerts::ScopedHandler recorder([](const platform::AlertRequest& r) {
        ADD_FAILURE() << r.message.toStdString();
        return 0;
    });
    ASSERT_EQ(controller.addPhotosWithPath(paths), 5);
    QByteArray aligned, hdr;
    QVariantMap infos;
    int base = -1;
    ImageSelectionController::JobCalls calls;
    // Captures the document's buffers and the base photo, then answers 0.
    calls.step2 = [&](ImageAdjustmentController& a) {
        aligned = controller.document()->getAlignedPhotosForPreview();
        hdr = controller.document()->getMergedHdrForPreview();
        infos = controller.document()->getLVImageInfosDico();
        base = a.indexBasePhoto();
        return 0;
    };
    controller.setJobCalls(calls);
    const int origW = controller.wOrigImage(), origH = controller.hOrigImage();
    controller.clickNext();
    const int w = infos.value("WidthPreview").toInt(), h = infos.value("HeightPreview").toInt();
    ASSERT_GT(w, 0);
    EXPECT_EQ(infos.value("CountSourcePhotos").toInt(), 5);
    EXPECT_LE(w, origW);
    EXPECT_LE(h, origH);
    ASSERT_EQ(hdr.size(), qsizetype(w) * h * 4);
    EXPECT_GE(aligned.size(), qsizetype(w) * h * 3 * 5);
    // Finite and not black: a decoded PlanarRgbeImage has mantissas above 0 somewhere.
    qint64 lit = 0;
    for (qsizetype i = 0; i < hdr.size(); ++i)
        lit += uint8_t(hdr[i]) > 0;
    // More than w × h nonzero bytes out of the 4 w h.
    EXPECT_GT(lit, qsizetype(w) * h);
    // The photo of median exposure is the base.
    ASSERT_GE(base, 0);
    ASSERT_LT(base, 5);
    // getEV gives one float per listed photo; the base must hold the median, sorted[2] of the
    // five.
    const QByteArray ev = MetaData().getEV(listedMetadata(controller));
    std::vector<float> e(5);
    std::memcpy(e.data(), ev.constData(), 5 * sizeof(float));
    std::vector<float> sorted = e;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(e[size_t(base)], sorted[2]);
}

}  // namespace
}  // namespace lvtest_app
