// Save in step 3, from the step-1 side: a small job run for real (Next, the worker with "Tone
// Compressor", step 3) with the step-3 loop, the save panel, the alerts, the metadata program
// and the launcher scripted, and what the files, the document and the defaults hold after each
// way out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include "adjust/adjustment_window.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/preset_thumb_view.h"
#include "app/finish_controller.h"
#include "app/image_selection_controller.h"
#include "app/save_panel.h"
#include "imaging/core/resample.h"
#include "imaging/fileio/image_files.h"
#include "objects/app/lv_hdr_image_document.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/child_process.h"
#include "platform/defaults.h"
#include "platform/file_panels.h"
#include "platform/threads.h"
#include "platform/workspace.h"
#include "tests/app/gui_defaults_fixture.h"
#include "tests/app/saved_file_checks.h"
#include "tests/support/file_builders.h"

namespace {

namespace fs = std::filesystem;
using platform::FilePanelRequest;

// The size a saved TIFF or JPEG declares, and its bits per sample; empty when unreadable.
struct Saved {
    QSize size;
    int bits = 0;
};
Saved savedFile(const QString& path) {
    ImageFileInfo info;
    const QByteArray file = QFile::encodeName(path);
    Saved s;
    const int r = path.endsWith(".tif") ? getTiffInfo(file.constData(), &info)
                                        : infojpg(file.constData(), &info);
    if (r <= 0) return s;
    s.size = QSize(info.words[0], info.words[1]);
    s.bits = path.endsWith(".tif") ? info.words[2] : 8;
    return s;
}

constexpr int kW = 48, kH = 32;

// A JPEG of w x h (kW x kH unless given) with a ramp at level, exposure time 1/d.
lvtest::Bytes photoJpeg(int level, uint32_t d, int w = kW, int h = kH, int components = 3) {
    lvtest::JpegImage img;
    img.width = w;
    img.height = h;
    img.components = components;
    img.quality = 95;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c)
                img.pixels.push_back(uint8_t(std::min(255, level + x * 2 + c * 10)));
    lvtest::TiffBuilder b;
    const int ifd0 = b.add_ifd();
    b.add_ascii(ifd0, 271, "synthetic");
    const int exif = b.add_ifd(false);
    b.add_sub_ifd(ifd0, 34665, exif);
    b.add_rationals(exif, 33434, {{1, d}});
    return lvtest::JpegBuilder(img).exif(b.bytes()).bytes();
}

class SaveFlow : public lvtest_app::GuiDefaultsTest {
  protected:
    void SetUp() override {
        GuiDefaultsTest::SetUp();
        fs::create_directories(dir_ / "photos");
        fs::create_directories(dir_ / "out");
        fs::create_directories(dir_ / "apps");
        previousFolders = platform::Workspace::setApplicationFolders({q("apps")});
        defaults->setInteger("SkipMergeOptions", 1);
        defaults->setDictionary("NoiseReductionSettingsV3", {{"NeedNoiseReduction", 1}});
        controller =
            std::make_unique<ImageSelectionController>(*defaults, platform::Bundle::main());
        QStringList paths;
        const int levels[] = {30, 90, 150};
        const uint32_t times[] = {400, 100, 25};
        for (int i = 0; i < 3; ++i) {
            const std::string p = path(("photos/IMG_" + std::to_string(i + 1) + ".jpg").c_str());
            const lvtest::Bytes bytes = photoJpeg(levels[i], times[i]);
            std::ofstream(p, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            paths << QString::fromStdString(p);
        }
        ASSERT_EQ(controller->addPhotosWithPath(paths), 3);
        ImageSelectionController::JobCalls calls;
        calls.dumpFolder = q("out");
        calls.step2 = [](ImageAdjustmentController& a) {
            a.buildInitialSettingValuesDico();
            a.setCurMethod(2);
            a.updateSettingValuesDicoMethod(2, a.getDefaultParam());
            return 1;
        };
        calls.step3Modal = [this](FinishController& finish) {
            // A loop that never saves ends the job (any code but 0 and 1) instead of the test.
            if (++modalRuns > 4) return 2;
            finalAtModal << controller->document()->getFinalImageFullRes();
            const int code = modal ? modal(finish) : 1;
            if (code == 1) finish.clickSave();
            return code;
        };
        calls.reductionHooks = hooks;
        jobCalls = calls;
        controller->setJobCalls(calls);
    }
    void TearDown() override {
        controller.reset();
        platform::Workspace::setApplicationFolders(previousFolders);
        GuiDefaultsTest::TearDown();
    }
    QString q(const char* name) const { return QString::fromStdString(path(name)); }

    // Runs the job from Next to the end of step 3.
    void runJob() {
        QSignalSpy ended(controller.get(), &ImageSelectionController::fullResJobEnded);
        controller->clickNext();
        ASSERT_TRUE(lvtest::processEventsUntil(
            [&] { return !controller->isDuringProcessAndSave() && ended.count() > 0; }));
    }

    std::unique_ptr<ImageSelectionController> controller;
    ImageSelectionController::JobCalls jobCalls;
    saving::ReductionHooks hooks;
    QStringList previousFolders;
    std::function<int(FinishController&)> modal;
    int modalRuns = 0;
    QList<QByteArray> finalAtModal;

    // The save panel answers from this list, one a panel (empty: cancelled), format by index.
    struct Answer {
        QString typed;
        int format;
    };
    QList<Answer> answers;
    std::vector<FilePanelRequest> panels;
    platform::FilePanels::ScopedHandler panelHandler{[this](const FilePanelRequest& r) {
        panels.push_back(r);
        if (answers.isEmpty()) return QStringList();
        const Answer a = answers.takeFirst();
        if (auto* view = qobject_cast<SaveAccessoryView*>(r.accessory))
            view->cmbFormat()->setCurrentIndex(a.format);
        return a.typed.isEmpty() ? QStringList() : QStringList{a.typed};
    }};
    std::vector<platform::AlertRequest> alerts;
    platform::Alerts::ScopedHandler alertHandler{[this](const platform::AlertRequest& r) {
        alerts.push_back(r);
        return 0;  // "Replace", "OK"
    }};
    std::vector<platform::ChildProcessRequest> copies;
    platform::ChildProcess::ScopedHandler copier{[this](const platform::ChildProcessRequest& r) {
        copies.push_back(r);
        platform::ChildProcessResult result;
        result.started = true;
        result.exitStatus = 0;
        return result;
    }};
};

TEST_F(SaveFlow, SavesAtTheChosenSizeUnderTheProposedNameAndStartsOver) {
    QSignalSpy reset(controller.get(), &ImageSelectionController::savedAndReset);
    modal = [](FinishController& finish) {
        finish.setSaveRatio(1);  // "Half Size"
        return 1;
    };
    answers << Answer{q("out/house"), 1};
    runJob();
    ASSERT_EQ(panels.size(), 1u);
    const QString expectedName = QStringLiteral("IMG_1_%1x%2").arg(kW / 2).arg(kH / 2);
    EXPECT_EQ(panels[0].proposedName, expectedName);
    EXPECT_EQ(savedFile(q("out/house.jpg")).size, QSize(kW / 2, kH / 2));
    EXPECT_EQ(controller->lastSavedPath(), q("out/house.jpg"));
    EXPECT_EQ(defaults->integerForKey("LastSaveFormat"), 1);
    EXPECT_EQ(defaults->stringForKey("LastSaveDirectory"), q("out"));
    EXPECT_TRUE(alerts.empty());

    // The job ended and the list starts over.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(controller->document(), nullptr);
    EXPECT_TRUE(controller->sourcePath().isEmpty());
    EXPECT_EQ(controller->currentTab(), 0);
    EXPECT_TRUE(controller->step1ButtonsEnabled());

    // The tags came from a photo the job merged.
    if (!copies.empty()) {
        ASSERT_EQ(copies.size(), 1u);
        const QString source = copies[0].arguments.value(2);
        EXPECT_TRUE(source.startsWith(q("photos/IMG_"))) << source.toStdString();
        EXPECT_EQ(copies[0].arguments.back(), QFileInfo(q("out/house.jpg")).canonicalFilePath());
    }
}

TEST_F(SaveFlow, ACancelledPanelRunsStep3AgainAndSaveAsksAnew) {
    answers << Answer{{}, 0} << Answer{q("out/again"), 0};
    runJob();
    EXPECT_EQ(modalRuns, 2);
    EXPECT_EQ(panels.size(), 2u);
    ASSERT_EQ(finalAtModal.size(), 2);
    EXPECT_EQ(finalAtModal[1], finalAtModal[0]) << "the picture as the first run left it";
    const Saved saved = savedFile(q("out/again.tif"));
    EXPECT_EQ(saved.size, QSize(kW, kH));
    EXPECT_EQ(saved.bits, 16);
    EXPECT_EQ(defaults->integerForKey("LastSaveFormat"), 0);
}

TEST_F(SaveFlow, AFailedSaveKeepsTheRenderAndRunsStep3Again) {
    std::ofstream(dir_ / "out" / "locked.tif") << "keep";
    fs::permissions(dir_ / "out" / "locked.tif", fs::perms::owner_read);
    modal = [](FinishController& finish) {
        finish.chooseContrastPreset(3);  // "Medium Contrast": the refresh changes the picture
        return 1;
    };
    answers << Answer{q("out/locked"), 0} << Answer{q("out/fine"), 0};
    runJob();
    EXPECT_EQ(modalRuns, 2);
    ASSERT_EQ(finalAtModal.size(), 2);
    EXPECT_EQ(finalAtModal[1], finalAtModal[0]) << "the finished image as Save found it";

    // The Replace question, the writer's alert with its reason, then the caller's.
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[0].buttons, (QStringList{"Replace", "Cancel"}));
    EXPECT_EQ(alerts[1].message, "Could not save file " + q("out/locked.tif") +
                                     " \r\nError code: -1\nPermission denied");
    EXPECT_EQ(alerts[2].title, "Error");
    EXPECT_EQ(alerts[2].message,
              "Could not save image file: " + q("out/locked.tif") + "\r\nError code is: -1");
    EXPECT_EQ(fs::file_size(dir_ / "out" / "locked.tif"), 4u);
    // The second run saved, with the contrast applied once.
    EXPECT_EQ(savedFile(q("out/fine.tif")).size, QSize(kW, kH));
    EXPECT_EQ(copies.size() <= 1, true);
    EXPECT_EQ(controller->document(), nullptr);
}

TEST_F(SaveFlow, WithoutMemoryForTheReductionTheFullSizeIsSavedUnderTheSizedName) {
    jobCalls.reductionHooks.failAllocation = true;
    controller->setJobCalls(jobCalls);
    modal = [](FinishController& finish) {
        finish.setSaveRatio(1);
        return 1;
    };
    answers << Answer{q("out/small"), 0};
    runJob();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].proposedName, QStringLiteral("IMG_1_%1x%2").arg(kW / 2).arg(kH / 2));
    EXPECT_EQ(savedFile(q("out/small.tif")).size, QSize(kW, kH));
}

// The saved file states the resolution of the photo, in dots per inch, from whichever of its
// headers states it: a TIFF in pixels per centimetre, a JPEG whose only resolution is in its
// EXIF block; the default of 300 dpi only for a photo that states none.
TEST_F(SaveFlow, TheSavedFileStatesThePhotosResolution) {
    // One 48 x 32 photo with a camera model and an exposure time, as a camera writes them: a
    // TIFF stating x per unit, or a JPEG without JFIF header whose EXIF block states it (unit 0:
    // no resolution at all).
    auto camera = [](lvtest::TiffBuilder& b, int ifd0) {
        b.add_ascii(ifd0, 272, "synthetic");
        const int exif = b.add_ifd(false);
        b.add_sub_ifd(ifd0, 34665, exif);
        b.add_rationals(exif, 33434, {{1, 125}});
    };
    auto tiffPhoto = [&](lvtest::Rational x, uint16_t unit) {
        lvtest::TiffBuilder b;
        const int ifd = b.add_ifd();
        lvtest::TiffImage img;
        img.width = kW;
        img.height = kH;
        b.add_image(ifd, img);
        camera(b, ifd);
        b.add_rationals(ifd, 282, {x}).add_rationals(ifd, 283, {x}).add_shorts(ifd, 296, {unit});
        return b.bytes();
    };
    auto exifOnlyJpeg = [&](lvtest::Rational x, uint16_t unit) {
        lvtest::JpegImage img;
        img.width = kW;
        img.height = kH;
        img.jfif = false;
        lvtest::TiffBuilder b;
        const int ifd0 = b.add_ifd();
        camera(b, ifd0);
        if (unit) {
            b.add_rationals(ifd0, 282, {x}).add_rationals(ifd0, 283, {x});
            b.add_shorts(ifd0, 296, {unit});
        }
        return lvtest::JpegBuilder(img).exif(b.bytes()).bytes();
    };
    struct Case {
        const char* name;
        const char* photo;
        lvtest::Bytes bytes;
        int format;  // 0 TIFF, 1 JPEG
        int dpi;
    };
    const Case cases[] = {
        {"TIFF at 94.49 per cm to TIFF", "cm.tif", tiffPhoto({9449, 100}, 3), 0, 240},
        {"TIFF at 94.49 per cm to JPEG", "cm2.tif", tiffPhoto({9449, 100}, 3), 1, 240},
        {"JPEG at 180 per inch in EXIF to JPEG", "exif.jpg", exifOnlyJpeg({180, 1}, 2), 1, 180},
        {"JPEG at 180 per inch in EXIF to TIFF", "exif2.jpg", exifOnlyJpeg({180, 1}, 2), 0, 180},
        {"TIFF at 72.5 per inch to TIFF", "half.tif", tiffPhoto({725, 10}, 2), 0, 73},
        {"JPEG stating none to JPEG", "none.jpg", exifOnlyJpeg({}, 0), 1, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path((std::string("photos/") + c.photo).c_str());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        controller =
            std::make_unique<ImageSelectionController>(*defaults, platform::Bundle::main());
        ASSERT_EQ(controller->addPhotosWithPath({QString::fromStdString(p)}), 1);
        controller->setJobCalls(jobCalls);
        modalRuns = 0;
        const QString out = q("out/") + QFileInfo(c.photo).completeBaseName();
        answers << Answer{out, c.format};
        runJob();
        const QString saved = out + (c.format ? ".jpg" : ".tif");
        ImageFileInfo info;
        const QByteArray file = QFile::encodeName(saved);
        ASSERT_GT(
            c.format ? infojpg(file.constData(), &info) : getTiffInfo(file.constData(), &info), 0);
        EXPECT_EQ(info.words[4], c.dpi);
        // Every header of the file states it, in inches (JPEG: the JFIF header and IFD0).
        if (lvtest_app::exifTool({"-ver"}).empty()) continue;
        const std::string dpi = std::to_string(c.dpi);
        EXPECT_EQ(lvtest_app::exifTool({"-a", "-s3", "-XResolution", saved}),
                  c.format ? dpi + "\n" + dpi : dpi);
        EXPECT_EQ(lvtest_app::exifTool({"-a", "-s3", "-ResolutionUnit", saved}),
                  c.format ? "inches\ninches" : "inches");
    }
    EXPECT_TRUE(alerts.empty());
}

// ----- Work off the GUI thread

// What one piece of Save's work saw: whether it ran on the GUI thread, and whether the GUI
// thread ran a call queued to it while the work waited for the answer.
struct WorkSeen {
    bool onGuiThread = true;
    bool guiAnswered = false;
    void note() {
        onGuiThread = platform::isMainThread();
        platform::runOnMainThread([this] { guiAnswered = true; }, true);
    }
};

// post_adj as the window's refresh runs it, with a note of each full-size (16-bit) run.
FinishController::ImagingCalls noteFullSizeRuns(const std::function<void()>& atFullSize) {
    FinishController::ImagingCalls calls;
    calls.postAdj = [atFullSize](int n, int w, int h, int spp, int bf, int row, int bits,
                                 const uint16_t* lut, const float* sharpening, const uint8_t* hsl,
                                 void* image) {
        if (bits == 16) atFullSize();
        return post_adj(n, w, h, spp, bf, row, bits, lut, sharpening, hsl, image);
    };
    return calls;
}

// The full-size refresh, the writer and the metadata copy run off the GUI thread, which keeps
// running what is queued to it; Save takes their results in its own order: the adjusted
// picture written, the tags copied into the written file, then the defaults and the job's end.
TEST_F(SaveFlow, SaveWorksOffTheGuiThreadWhichKeepsRunningItsQueue) {
    QSignalSpy reset(controller.get(), &ImageSelectionController::savedAndReset);
    WorkSeen refresh, copy;
    modal = [&](FinishController& finish) {
        finish.setImagingCalls(noteFullSizeRuns([&] { refresh.note(); }));
        finish.chooseContrastPreset(3);  // "Medium Contrast": the full-size refresh runs
        return 1;
    };
    bool fileWrittenAtCopy = false, defaultsWrittenAtCopy = true;
    platform::ChildProcess::ScopedHandler copier([&](const platform::ChildProcessRequest& r) {
        copy.note();
        fileWrittenAtCopy = savedFile(r.arguments.back()).size == QSize(kW, kH);
        defaultsWrittenAtCopy = defaults->stringForKey("LastSaveDirectory").has_value();
        platform::ChildProcessResult result;
        result.started = true;
        result.exitStatus = 0;
        return result;
    });
    answers << Answer{q("out/alive"), 0};
    runJob();
    for (const WorkSeen* seen : {&refresh, &copy}) {
        EXPECT_FALSE(seen->onGuiThread);
        EXPECT_TRUE(seen->guiAnswered);
    }
    EXPECT_TRUE(fileWrittenAtCopy);
    EXPECT_FALSE(defaultsWrittenAtCopy);
    EXPECT_EQ(defaults->stringForKey("LastSaveDirectory"), q("out"));
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(controller->document(), nullptr);
}

// The job ended for the application's quit while Save's work runs: the work finishes on what
// it was handed, Save touches nothing of the job afterwards and shows no alert, and step 1 is
// free again. A quit during the metadata copy leaves the written file whole; a quit during the
// full-size refresh writes nothing.
TEST_F(SaveFlow, AQuitWhileSavesWorkRunsEndsTheJobWithoutTouchingIt) {
    const QStringList set = controller->sourcePath();
    const struct {
        const char* name;
        bool duringCopy;
    } cases[] = {{"during the full-size refresh", false}, {"during the metadata copy", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller =
            std::make_unique<ImageSelectionController>(*defaults, platform::Bundle::main());
        ASSERT_EQ(controller->addPhotosWithPath(set), 3);
        controller->setJobCalls(jobCalls);
        auto quit = [this] {
            platform::runOnMainThread([this] { controller->endJobForQuit(); }, true);
        };
        modal = [&](FinishController& finish) {
            if (!c.duringCopy) finish.setImagingCalls(noteFullSizeRuns(quit));
            finish.chooseContrastPreset(3);
            return 1;
        };
        platform::ChildProcess::ScopedHandler copier([&](const platform::ChildProcessRequest&) {
            if (c.duringCopy) quit();
            platform::ChildProcessResult result;
            result.started = true;
            result.exitStatus = 0;
            return result;
        });
        modalRuns = 0;
        alerts.clear();
        const QString file = q(c.duringCopy ? "out/quit_copy.tif" : "out/quit_refresh.tif");
        answers << Answer{file.chopped(4), 0};
        runJob();
        EXPECT_EQ(modalRuns, 1);
        EXPECT_TRUE(alerts.empty());
        EXPECT_EQ(controller->document(), nullptr);
        EXPECT_EQ(controller->finishController(), nullptr);
        EXPECT_TRUE(controller->step1ButtonsEnabled());
        EXPECT_EQ(savedFile(file).size, c.duringCopy ? QSize(kW, kH) : QSize());
    }
}

// The way back from step 3 makes the preview HDR image off the GUI thread; the step-1 window
// closed meanwhile (its close runs on the GUI thread as the work waits) changes nothing of the
// job: step 2 runs again on the preview made from the full size, and the job saves.
TEST_F(SaveFlow, TheWayBackWorksOffTheGuiThreadWhileTheWindowCloses) {
    WorkSeen reduction;
    ImageSelectionController::JobCalls calls = jobCalls;
    calls.downsample = [&](int wi, int hi, int rowIn, int wo, int ho, int rowOut, int spp, int type,
                           const void* in, void* out) {
        if (type == 32) {
            reduction.onGuiThread = platform::isMainThread();
            platform::runOnMainThread(
                [&] {
                    controller->windowClosed();
                    reduction.guiAnswered = true;
                },
                true);
        }
        return lv_downsample(wi, hi, rowIn, wo, ho, rowOut, spp, type, in, out);
    };
    int step2Runs = 0;
    const auto process = calls.step2;
    calls.step2 = [&, process](ImageAdjustmentController& a) {
        ++step2Runs;
        return process(a);
    };
    controller->setJobCalls(calls);
    int previewFromFullSize = -1;
    modal = [&](FinishController&) {
        if (modalRuns == 1) return 0;  // back to step 2
        previewFromFullSize = controller->hasPreviewInputFromFullRes();
        return 1;
    };
    answers << Answer{q("out/after_back"), 0};
    runJob();
    EXPECT_FALSE(reduction.onGuiThread);
    EXPECT_TRUE(reduction.guiAnswered);
    EXPECT_EQ(step2Runs, 2);
    EXPECT_EQ(modalRuns, 2);
    EXPECT_EQ(previewFromFullSize, 1);
    EXPECT_EQ(savedFile(q("out/after_back.tif")).size, QSize(kW, kH));
    EXPECT_TRUE(alerts.empty());
}

// Whatever ends a job, the list the next set lands in is the one a new window has: a grey,
// portrait set of another size lists with thumbnails of its own shape and samples. A list the
// job leaves standing keeps its own thumbnails' shape.
TEST_F(SaveFlow, EveryEndOfAJobLeavesTheListAsANewWindowWouldTakeTheNextSet) {
    const int grey[] = {40, 100, 160};
    const uint32_t times[] = {200, 50, 12};
    QStringList nextSet;
    for (int i = 0; i < 3; ++i) {
        const std::string p = path(("photos/GREY_" + std::to_string(i + 1) + ".jpg").c_str());
        const lvtest::Bytes bytes = photoJpeg(grey[i], times[i], 20, 36, 1);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        nextSet << QString::fromStdString(p);
    }
    const QStringList firstSet = controller->sourcePath();
    struct Shape {
        int w, h, spp;
        bool operator==(const Shape&) const = default;
    };
    auto shapeOf = [](const ImageSelectionController& c) {
        return Shape{c.wCurImage(), c.hCurImage(), c.sppCurImage()};
    };
    auto freshShape = [&](const QStringList& set) {
        ImageSelectionController fresh(*defaults, platform::Bundle::main());
        EXPECT_EQ(fresh.addPhotosWithPath(set), 3);
        return shapeOf(fresh);
    };
    const Shape firstShape = freshShape(firstSet), nextShape = freshShape(nextSet);
    ASSERT_NE(firstShape, nextShape);
    ASSERT_EQ(nextShape.spp, 1);

    enum class End { Save, CancelInStep2, BackFromStep3ThenCancel, WorkerFailure };
    const struct {
        const char* name;
        End end;
    } cases[] = {{"save", End::Save},
                 {"cancel in step 2", End::CancelInStep2},
                 {"back from step 3, then cancel in step 2", End::BackFromStep3ThenCancel},
                 {"the worker fails", End::WorkerFailure}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller =
            std::make_unique<ImageSelectionController>(*defaults, platform::Bundle::main());
        ASSERT_EQ(controller->addPhotosWithPath(firstSet), 3);
        ImageSelectionController::JobCalls calls = jobCalls;
        int step2Runs = 0;
        const auto process = calls.step2;
        calls.step2 = [&, process](ImageAdjustmentController& a) {
            ++step2Runs;
            const bool cancel = c.end == End::CancelInStep2 ||
                                (c.end == End::BackFromStep3ThenCancel && step2Runs > 1);
            return cancel ? 0 : process(a);
        };
        if (c.end == End::WorkerFailure)
            calls.toneMap = [](ToneMap&, int, const QByteArray&) { return QByteArray(); };
        modal = [&](FinishController&) { return c.end == End::Save ? 1 : 0; };
        modalRuns = 0;
        answers.clear();
        answers << Answer{q("out/next_set"), 0};
        controller->setJobCalls(calls);
        controller->clickNext();
        ASSERT_TRUE(lvtest::processEventsUntil([&] {
            return !controller->isDuringProcessAndSave() && controller->document() == nullptr;
        }));
        if (c.end == End::Save) {
            EXPECT_TRUE(controller->sourcePath().isEmpty());
        } else {
            // The list stands: its thumbnails keep their shape, and so would photos added to it.
            EXPECT_EQ(controller->sourcePath(), firstSet);
            EXPECT_EQ(shapeOf(*controller), firstShape);
            controller->resetImageSelection();
        }
        ASSERT_EQ(controller->addPhotosWithPath(nextSet), 3);
        EXPECT_EQ(shapeOf(*controller), nextShape);
        for (const SourcePhoto& photo : controller->sources())
            EXPECT_EQ(photo.thumbnail.size(), qsizetype(nextShape.w) * nextShape.h * nextShape.spp);
    }
}

// A grey set is taken as three equal samples: step 2 opens on "Fusion/Interior" and every
// method it offers renders, with every preset picture; the saved picture is RGB and grey.
TEST_F(SaveFlow, AGreySetRendersEveryMethodWithItsPresetPicturesAndSavesGrey) {
    QStringList greySet;
    const int levels[] = {30, 90, 150};
    const uint32_t times[] = {400, 100, 25};
    for (int i = 0; i < 3; ++i) {
        const std::string p = path(("photos/GREY_" + std::to_string(i + 1) + ".jpg").c_str());
        const lvtest::Bytes bytes = photoJpeg(levels[i], times[i], kW, kH, 1);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        greySet << QString::fromStdString(p);
    }
    controller = std::make_unique<ImageSelectionController>(*defaults, platform::Bundle::main());
    ASSERT_EQ(controller->addPhotosWithPath(greySet), 3);
    EXPECT_EQ(controller->sppCurImage(), 1) << "the list's thumbnails stay grey";
    ImageSelectionController::JobCalls calls = jobCalls;
    int openedOn = 0;
    std::vector<int> rendered;
    int presetViews = 0, presetPictures = 0;
    calls.step2 = [&](ImageAdjustmentController& a) {
        AdjustmentWindow& w = *a.window();
        w.show();
        openedOn = a.curMethod();
        EXPECT_TRUE(a.waitForThumbnails(600000));
        for (const AdjustmentWindow::FactoryViewRecord& r : w.factoryViewArr()) {
            ++presetViews;
            if (r.view && !r.view->picture().isNull()) ++presetPictures;
        }
        for (int method : {1, 2, 3, 4, 10, 15}) {
            if (!a.isMethodAvailable(method)) continue;
            w.handleBulkSettingsUpdateForMethod(method);
            EXPECT_TRUE(a.waitForPreview(120000));
            if (!w.previewPicture().isNull()) rendered.push_back(method);
        }
        w.hide();
        return 1;
    };
    controller->setJobCalls(calls);
    answers << Answer{q("out/grey"), 0};
    runJob();
    EXPECT_EQ(openedOn, 15);
    EXPECT_EQ(rendered, (std::vector<int>{1, 2, 3, 4, 10, 15}));
    EXPECT_GT(presetViews, 0);
    EXPECT_EQ(presetPictures, presetViews);
    EXPECT_TRUE(alerts.empty()) << alerts.front().message.toStdString();
    const lvtest_app::TiffFacts saved = lvtest_app::readTiff(q("out/grey.tif"));
    EXPECT_TRUE(saved.read);
    EXPECT_EQ(QSize(int(saved.width), int(saved.height)), QSize(kW, kH));
    EXPECT_EQ(saved.spp, 3);
}

}  // namespace
