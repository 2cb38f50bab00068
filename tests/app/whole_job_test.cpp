// The whole job on real photos, offscreen: the five brackets of the desk scene chosen through
// the open panel, Next, step 2 ("Tone Compressor"), the worker, step 3, back to step 2 and again,
// then the contrast, a 4:3 crop and half size saved as a TIFF; then a second job fused with
// "Fusion/Natural" and saved as a JPEG at full size. The panels, alerts and the two windows'
// loops are scripted; everything between them is the application's own, ExifTool included.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>

#include "adjust/image_adjustment_controller.h"
#include "app/finish_controller.h"
#include "app/image_selection_controller.h"
#include "app/save_panel.h"
#include "imaging/core/settings.h"
#include "imaging/fileio/image_files.h"
#include "imaging/merge/progress_report.h"
#include "objects/app/lv_hdr_image_document.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/child_process.h"
#include "platform/file_panels.h"
#include "platform/notification_center.h"
#include "platform/threads.h"
#include "tests/app/gui_defaults_fixture.h"
#include "tests/app/saved_file_checks.h"
#include "tests/support/testdata.h"

namespace {

namespace fs = std::filesystem;
using platform::FilePanelRequest;

using lvtest_app::exifTool;
using lvtest_app::newValidationWarnings;
using lvtest_app::readTiff;
using lvtest_app::tag;
using lvtest_app::tiffProfile;
using lvtest_app::xmpMethod;

// Fixture for the whole-job tests: each test subscribes to progress reports and records their
// texts in arrival order, and whether any report reached the handler away from the main thread.
class WholeJob : public lvtest_app::GuiDefaultsTest {
  protected:
    // The base SetUp must run first, because the folders below are made under dir_. The observer
    // is added before any job starts, so the reports from the first clickNext are caught.
    void SetUp() override {
        GuiDefaultsTest::SetUp();
        fs::create_directories(dir_ / "out");
        fs::create_directories(dir_ / "dump");
        auto& centre = platform::NotificationCenter::defaultCenter();
        // The token is the only handle for removing this observer, and the lambda captures this,
        // so TearDown has to remove it before the fixture goes away.
        reportToken = centre.addObserver(
            QString::fromLatin1(kProgressReportUpdated), nullptr, platform::Delivery::GuiThread,
            [this](const platform::Notification& n) {
                // Delivery is asked for on the GUI thread; this flag records any report that came
                // on another thread, and the two-job test expects it to stay false.
                if (!platform::isMainThread()) offGuiThread = true;
                reports << n.userInfo.value(kProgressTextKey).toString();
            });
    }
    void TearDown() override {
        // The observer is removed before the base TearDown, so no late report reaches a
        // half-destroyed fixture.
        platform::NotificationCenter::defaultCenter().removeObserver(reportToken);
        GuiDefaultsTest::TearDown();
    }
    // Makes a path under the test folder as a QString; q("out/desk") is the name typed into the
    // save panel, without an extension.
    QString q(const char* name) const { return QString::fromStdString(path(name)); }

    platform::NotificationCenter::Token reportToken = 0;
    QStringList reports;
    bool offGuiThread = false;
};

// Two jobs in one controller. Job 1 goes to step 3, back to step 2 once, then crops, saves at half
// size as TIFF. Job 2 fuses and saves at full size as JPEG. The saved files' sizes and tags are
// checked against the photos.
TEST_F(WholeJob, RealDataTwoJobsFromThePhotosToSavedFilesWithTheirMetadata) {
    LV_REQUIRE_TESTDATA();
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    const fs::path folder = lvtest::testdata_file("brackets/desk_synthetic");
    QStringList photos;
    // The five brackets are named explicitly, from -4 to +4 EV, rather than read from the folder.
    for (const char* ev : {"-4", "-2", "+0", "+2", "+4"})
        photos << QString::fromStdString(
            (folder / ("desk_ev" + std::string(ev) + ".jpg")).string());

    // The user: chooses the photos, saves where the job says, answers "No" to noise reduction.
    struct SaveAnswer {
        // The base name the save panel returns; the format decides the extension, so "out/desk"
        // becomes desk.tif with format 0 and desk.jpg with format 1.
        QString typed;
        // Index set on the accessory's format box: 0 gives a TIFF and 1 a JPEG in these jobs.
        int format;
    } saveAnswer;
    // The open panel returns the photo list. The save panel sets the format on its accessory (when
    // the accessory is a SaveAccessoryView) and returns the typed path.
    platform::FilePanels::ScopedHandler panels([&](const FilePanelRequest& r) -> QStringList {
        if (r.kind == FilePanelRequest::Kind::OpenFiles) return photos;
        if (auto* view = qobject_cast<SaveAccessoryView*>(r.accessory))
            view->cmbFormat()->setCurrentIndex(saveAnswer.format);
        return {saveAnswer.typed};
    });
    QStringList questions;
    // Each alert is recorded. The answer is the button labelled "No", or button 0 when there is no
    // such button.
    platform::Alerts::ScopedHandler alerts([&](const platform::AlertRequest& r) {
        questions << r.title + " | " + r.message;
        const int no = int(r.buttons.indexOf("No"));
        return no >= 0 ? no : 0;
    });

    ImageSelectionController controller(*defaults, platform::Bundle::main());
    // Read by step2 on every run, so changing it to 10 before job 2 switches the method for that
    // job.
    int method = 2;
    int step2Runs = 0;
    std::function<int(FinishController&)> step3;
    QString basePhoto;
    ImageSelectionController::JobCalls calls;
    calls.dumpFolder = q("dump");
    // Stands in for the adjustment window's loop. It builds the initial settings, picks the
    // method, and resets that method's settings to its defaults. Returning 1 goes on to
    // processing.
    calls.step2 = [&](ImageAdjustmentController& a) {
        ++step2Runs;
        a.buildInitialSettingValuesDico();
        a.setCurMethod(method);
        a.updateSettingValuesDicoMethod(method, a.getDefaultParam());
        return 1;
    };
    // Stands in for the finish window's loop. It records the base photo's path from the job's
    // list, through basePhotoPosition, then runs the current step3 script. A result of 1 presses
    // Save; 0 returns to step 2.
    calls.step3Modal = [&](FinishController& finish) {
        const auto& job = controller.jobPhotos();
        basePhoto =
            job.value(saving::basePhotoPosition(controller.indexBasePhoto(), int(job.size()))).path;
        const int code = step3(finish);
        if (code == 1) finish.clickSave();
        return code;
    };
    controller.setJobCalls(calls);
    // savedAndReset is counted across both jobs, so runUntilSaved takes the running total: 1 after
    // job 1, then 2 after job 2.
    QSignalSpy reset(&controller, &ImageSelectionController::savedAndReset);
    auto runUntilSaved = [&](int saves) {
        return lvtest::processEventsUntil(
            [&] { return reset.count() == saves && !controller.isDuringProcessAndSave(); });
    };

    // ----- Job 1: "Tone Compressor", back once, then contrast, a 4:3 crop, half size, TIFF.
    controller.showOpenPanel();
    ASSERT_EQ(controller.sourcePath().size(), 5);
    int step3Runs = 0;
    QStringList reportsBeforeBack;
    QSize cropped;
    // On the first call, the reports so far are kept and 0 goes back to step 2. The second call
    // does the contrast, the crop and the save size.
    step3 = [&](FinishController& finish) {
        if (++step3Runs == 1) {
            reportsBeforeBack = reports;
            return 0;  // back to step 2
        }
        finish.chooseContrastPreset(3);  // "Medium Contrast"
        finish.clickToolCrop();
        // A 4:3 rectangle in the view, away from the edges.
        finish.cropRectangleDrawn({QStringLiteral("CropRectangleDrawn"),
                                   nullptr,
                                   {{QStringLiteral("cropRectPath"), QRectF(20, 30, 120, 90)}}});
        finish.clickCropApply();
        // After the crop is applied, wOrig and hOrig give the crop's size in image pixels. The
        // half-size save is then expected at half of each, with integer division. For example, a
        // 1201x900 crop would be saved at 600x450.
        cropped = QSize(finish.wOrig(), finish.hOrig());
        finish.setSaveRatio(1);  // "Half Size"
        return 1;
    };
    saveAnswer = {q("out/desk"), 0};
    controller.clickNext();
    ASSERT_TRUE(runUntilSaved(1));
    // Going back once makes each step run twice.
    EXPECT_EQ(step2Runs, 2);
    EXPECT_EQ(step3Runs, 2);
    // Reports after the return to step 2 must contain no "Loading", so the photos are not
    // reloaded. Before the return there is one "Loading" per job photo, five here.
    const QStringList secondPass = reports.mid(reportsBeforeBack.size());
    for (const QString& r : secondPass)
        EXPECT_FALSE(r.startsWith("Loading")) << r.toStdString();
    EXPECT_EQ(reportsBeforeBack.filter(QRegularExpression("^Loading")).size(),
              controller.jobPhotos().size());

    const QString tif = q("out/desk.tif");
    ASSERT_TRUE(QFileInfo(tif).isFile());
    ASSERT_GT(cropped.width(), 0);
    EXPECT_NEAR(double(cropped.width()) / cropped.height(), 4.0 / 3.0, 0.02);
    const lvtest_app::TiffFacts t = readTiff(tif);
    EXPECT_TRUE(t.read);
    EXPECT_TRUE(t.messages.isEmpty()) << t.messages.join('\n').toStdString();
    EXPECT_EQ(QSize(int(t.width), int(t.height)), QSize(cropped.width() / 2, cropped.height() / 2));
    EXPECT_EQ(t.bits, 16);
    EXPECT_EQ(t.spp, 3);
    EXPECT_EQ(xmpMethod(tif), 2);
    const QString base1 = basePhoto;
    EXPECT_EQ(tag(tif, "Make"), "synthetic");
    EXPECT_EQ(tag(tif, "Model"), tag(base1, "Model"));
    EXPECT_EQ(tag(tif, "ExposureTime"), tag(base1, "ExposureTime"));
    EXPECT_EQ(tag(tif, "DateTimeOriginal"), tag(base1, "DateTimeOriginal"));
    EXPECT_EQ(tag(tif, "Orientation#"), "1");
    EXPECT_EQ(tag(tif, "XResolution"), "300");
    EXPECT_EQ(tag(tif, "ResolutionUnit"), "inches");
    // The base photo's own size and thumbnail stay behind; nothing ExifTool finds amiss that
    // the photo did not have.
    EXPECT_EQ(tag(tif, "ExifImageWidth"), "");
    EXPECT_EQ(tag(tif, "ThumbnailImage"), "");
    EXPECT_TRUE(newValidationWarnings(tif, base1).isEmpty())
        << newValidationWarnings(tif, base1).join('\n').toStdString();
    EXPECT_EQ(tag(tif, "Software"),
              (platform::Bundle::name() + " " + platform::Bundle::shortVersion()).toStdString());
    // The chosen format is remembered in the defaults: 0 after the TIFF here, 1 after the JPEG in
    // job 2.
    EXPECT_EQ(defaults->integerForKey("LastSaveFormat"), 0);
    // After the save the controller is reset: no sources, first tab, no document.
    EXPECT_TRUE(controller.sourcePath().isEmpty());
    EXPECT_EQ(controller.currentTab(), 0);
    EXPECT_EQ(controller.document(), nullptr);

    // ----- Job 2: "Fusion/Natural", full size, JPEG.
    controller.showOpenPanel();
    ASSERT_EQ(controller.sourcePath().size(), 5);
    method = 10;
    const qsizetype reportsBefore = reports.size();
    QSize full;
    step3 = [&](FinishController& finish) {
        // The save ratio carries over from the last save (half), so it is set back to full
        // explicitly.
        finish.setSaveRatio(0);  // "Full Size" (the last save chose half)
        full = QSize(finish.wOrig(), finish.hOrig());
        return 1;
    };
    // Same base name as job 1, but as JPEG, so desk.jpg is written next to desk.tif. The check at
    // the end expects the TIFF to still be there.
    saveAnswer = {q("out/desk"), 1};
    controller.clickNext();
    ASSERT_TRUE(runUntilSaved(2));
    EXPECT_GT(reports.size(), reportsBefore);
    const QString jpg = q("out/desk.jpg");
    ImageFileInfo info;
    // infojpg must return 8. words[0] and words[1] are then compared with the full size, and
    // words[2] is expected to be 3.
    ASSERT_EQ(infojpg(QFile::encodeName(jpg).constData(), &info), 8);
    EXPECT_EQ(QSize(info.words[0], info.words[1]), full);
    EXPECT_EQ(info.words[2], 3);
    EXPECT_EQ(xmpMethod(jpg), 10);
    EXPECT_EQ(tag(jpg, "Make"), "synthetic");
    EXPECT_EQ(tag(jpg, "ExposureTime"), tag(basePhoto, "ExposureTime"));
    EXPECT_EQ(tag(jpg, "Orientation#"), "1");
    EXPECT_EQ(tag(jpg, "XResolution"), "300");
    // One resolution in one unit in the JFIF and EXIF headers, and the picture's own size.
    EXPECT_EQ(exifTool({"-a", "-s3", "-ResolutionUnit", jpg}), "inches\ninches");
    EXPECT_EQ(tag(jpg, "ExifImageWidth"), std::to_string(full.width()));
    EXPECT_EQ(tag(jpg, "ExifImageHeight"), std::to_string(full.height()));
    EXPECT_TRUE(newValidationWarnings(jpg, basePhoto).isEmpty())
        << newValidationWarnings(jpg, basePhoto).join('\n').toStdString();
    EXPECT_EQ(defaults->integerForKey("LastSaveFormat"), 1);
    EXPECT_TRUE(controller.sourcePath().isEmpty());

    EXPECT_FALSE(offGuiThread);
    // Both jobs are done, so the dump folder is expected to hold no aligned photos.
    EXPECT_TRUE(fs::is_empty(dir_ / "dump")) << "the temporary file of aligned photos is gone";
    EXPECT_TRUE(QFileInfo(tif).isFile()) << "the first job's file stays";
}

// One photo makes a job too: the saved file keeps what the writer's own EXIF block leaves out
// (the GPS position, the Make), the source's profile, and comes out upright.
TEST_F(WholeJob, RealDataSinglePhotoJobsSavedWithTheirOwnMetadata) {
    LV_REQUIRE_TESTDATA();
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    enum class Check { GpsAndMake, SameProfile, Upright };
    const struct Case {
        const char* photo;
        int format;  // 0 TIFF, 1 JPEG
        const char* saved;
        Check check;
        // A JPEG photo without a camera's data gets no EXIF block of the writer's own, and the
        // copy leaves the source's Orientation out: no tag at all, which readers take as 1.
        bool orientationMayBeAbsent;
    } cases[] = {
        {"jpeg/exif_samples/gps_DSCN0010.jpg", 1, "out/gps.jpg", Check::GpsAndMake, false},
        {"tiff/derived_from_raw/g2_adobergb_16bit.tif", 0, "out/g2.tif", Check::SameProfile, false},
        {"jpeg/exif_samples/orientation_landscape_6.jpg", 1, "out/rotated.jpg", Check::Upright,
         true},
    };

    QString photo, typed;
    int format = 0;
    platform::FilePanels::ScopedHandler panels([&](const FilePanelRequest& r) -> QStringList {
        if (r.kind == FilePanelRequest::Kind::OpenFiles) return {photo};
        if (auto* view = qobject_cast<SaveAccessoryView*>(r.accessory))
            view->cmbFormat()->setCurrentIndex(format);
        return {typed};
    });
    QStringList alertsSeen;
    platform::Alerts::ScopedHandler alerts([&](const platform::AlertRequest& r) {
        alertsSeen << r.title + " | " + r.message;
        const int no = int(r.buttons.indexOf("No"));
        return no >= 0 ? no : 0;
    });

    ImageSelectionController controller(*defaults, platform::Bundle::main());
    ImageSelectionController::JobCalls calls;
    calls.dumpFolder = q("dump");
    calls.step2 = [](ImageAdjustmentController& a) {
        a.buildInitialSettingValuesDico();
        a.setCurMethod(2);  // "Tone Compressor"
        a.updateSettingValuesDicoMethod(2, a.getDefaultParam());
        return 1;
    };
    calls.step3Modal = [](FinishController& finish) {
        finish.setSaveRatio(0);  // "Full Size"
        finish.clickSave();
        return 1;
    };
    controller.setJobCalls(calls);
    QSignalSpy reset(&controller, &ImageSelectionController::savedAndReset);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo);
        photo = QString::fromStdString(lvtest::testdata_file(c.photo).string());
        typed = q(c.saved);
        format = c.format;
        // The spy keeps counting across cases, so each case waits for one more reset than the
        // count so far.
        const int saves = int(reset.count()) + 1;
        controller.showOpenPanel();
        ASSERT_EQ(controller.sourcePath().size(), 1);
        controller.clickNext();
        ASSERT_TRUE(lvtest::processEventsUntil([&] {
            return reset.count() == saves && !controller.isDuringProcessAndSave();
        })) << alertsSeen.join('\n').toStdString();
        const QString out = q(c.saved);
        ASSERT_TRUE(QFileInfo(out).isFile()) << alertsSeen.join('\n').toStdString();
        const std::string orientation = tag(out, "Orientation#");
        // A missing tag is accepted only when the case allows it. Otherwise the saved file must
        // say 1.
        if (!(c.orientationMayBeAbsent && orientation.empty())) {
            EXPECT_EQ(orientation, "1");
        }
        switch (c.check) {
            case Check::GpsAndMake:
                // The writer's own EXIF block does not carry GPS or Make, so these values prove
                // they were copied from the source.
                EXPECT_EQ(tag(out, "GPSPosition"), tag(photo, "GPSPosition"));
                EXPECT_FALSE(tag(out, "GPSPosition").empty());
                EXPECT_EQ(tag(out, "Make"), "NIKON");
                break;
            case Check::SameProfile: {
                const QByteArray source = tiffProfile(photo);
                ASSERT_FALSE(source.isEmpty());
                // The ICC profile is compared byte for byte with the source TIFF's.
                EXPECT_TRUE(tiffProfile(out) == source) << "the source's profile, byte for byte";
                break;
            }
            case Check::Upright: {
                ImageFileInfo info;
                ASSERT_EQ(infojpg(QFile::encodeName(out).constData(), &info), 8);
                // The source is tagged with orientation 6. The saved pixels themselves are
                // expected at 600x450, landscape, with the orientation tag at 1 or absent.
                EXPECT_EQ(QSize(info.words[0], info.words[1]), QSize(600, 450));
                break;
            }
        }
    }
    // filter matches the substring "Error" anywhere in "title | message", case-sensitively, over
    // all three cases.
    EXPECT_TRUE(alertsSeen.filter("Error").isEmpty()) << alertsSeen.join('\n').toStdString();
}

}  // namespace
