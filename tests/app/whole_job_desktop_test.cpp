// The whole job as a user meets it: the built program started with the five brackets of the desk
// scene (enlarged copies), as scripts/run starts it, and driven only through its windows with keys
// and clicks sent from outside (xdotool): step 1 listed, Next, "Tone Compressor" in step 2,
// Process, "No" to noise reduction, the progress window, a 4:3 crop in step 3, Save, the save panel
// with the TIFF format and a path typed in a temporary folder; then step 1 ready for the next set.
//
// A screenshot of the screen after each step is kept in LV_WHOLE_JOB_SHOTS_DIR (overwritten
// on each run); the saved TIFF is checked as the offscreen whole-job test checks its own.
// Clicks are placed from the window's size and its layout's anchors; every wait polls for a
// window, a file or a picture that stops changing.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>

#include "adjust/adjustment_window.h"
#include "adjust/image_adjustment_controller.h"
#include "app/finish_window.h"
#include "platform/bundle.h"
#include "tests/app/saved_file_checks.h"
#include "tests/app/window_driver.h"
#include "tests/support/desktop.h"
#include "tests/support/testdata.h"

namespace lvtest_app {
namespace {

namespace fs = std::filesystem;

class WholeJobDesktop : public ProgramDriverTest {};

/// The JPEG at source enlarged `scale` times into target, with the source's APPn segments (EXIF,
/// resolution, profile) in place of the encoder's own; false when it cannot be made.
bool enlargedJpeg(const QString& source, const QString& target, int scale) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray original = in.readAll();
    // The markers right after SOI that are APP0 to APP15: (end of the last, its position).
    auto appEnd = [](const QByteArray& jpeg) {
        qsizetype at = 2;
        while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF &&
               (uchar(jpeg[at + 1]) & 0xF0) == 0xE0)
            at += 2 + (uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]));
        return at;
    };
    const QImage image = QImage::fromData(original, "JPEG");
    if (image.isNull()) return false;
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!image.scaled(image.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
             .save(&buffer, "JPEG", 92))
        return false;
    QFile out(target);
    return out.open(QIODevice::WriteOnly) &&
           out.write(original.left(appEnd(original)) + encoded.mid(appEnd(encoded))) > 0;
}

TEST_F(WholeJobDesktop, RealDataFromThePhotosToTheSavedTiffThroughTheWindows) {
    LV_REQUIRE_DESKTOP();
    LV_REQUIRE_TESTDATA();
    for (const char* tool : {"xdotool", "xwininfo"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " not installed (scripts/install-deps installs it)";
    const fs::path folder = lvtest::testdata_file("brackets/desk_synthetic");
    // The photos as the shell expands desk_synthetic/*.jpg, named from their folder, enlarged
    // three times, with their metadata: a full-size job long enough that the progress window
    // is looked at while it is up.
    const QDir desk(QString::fromStdString(folder.string()));
    const QStringList photos = desk.entryList({"*.jpg"}, QDir::Files, QDir::Name);
    ASSERT_EQ(photos.size(), 5);
    constexpr int kScale = 3;
    fs::create_directories(dir_ / "photos");
    const QDir photoDir(QString::fromStdString((dir_ / "photos").string()));
    for (const QString& photo : photos)
        ASSERT_TRUE(enlargedJpeg(desk.filePath(photo), photoDir.filePath(photo), kScale))
            << photo.toStdString();
    const QSize photoSize = QImage(photoDir.filePath(photos.first())).size();

    const QString shots = QStringLiteral(LV_WHOLE_JOB_SHOTS_DIR);
    clearScreens(shots);
    fs::create_directories(dir_ / "out");

    const QString name = QRegularExpression::escape(platform::Bundle::name());
    const QString stepOneTitle = QStringLiteral(" - Step 1: Load Bracketed Photos$");
    const QString stepTitle = QStringLiteral("^") + name + QStringLiteral("$");

    startProgram(photoDir.absolutePath(), photos);
    ASSERT_TRUE(program.waitForStarted());

    // ----- Step 1: the list of the five photos, their thumbnails drawn.
    const WId step1 = newWindowTitled(stepOneTitle);
    ASSERT_NE(step1, 0u) << "no step-1 window";
    ASSERT_TRUE(settles(step1, [](const QImage& i) { return colouredPixels(i) > 200; }))
        << "the step-1 window never showed the photos";
    ASSERT_TRUE(becomesActive(step1));
    expectOnScreen(step1, "step 1");
    keepScreen(shots, "01-step1.png");

    // ----- Step 2: Return presses Next.
    keys({"Return"});
    const WId step2 = newWindowTitled(stepTitle, {step1});
    ASSERT_NE(step2, 0u) << "no step-2 window";
    ASSERT_TRUE(becomesActive(step2));
    ASSERT_TRUE(settles(step2, [](const QImage& i) { return colouredPixels(i) > 2000; }))
        << "the step-2 preview never settled";
    expectOnScreen(step2, "step 2");
    // "Tone Compressor": the arrow keys step through the preset column from the preset marked
    // at the opening ("Interior" for a set of photos) to "Photographic", the method's own.
    QStringList column;
    for (const QVariantMap& preset : ImageAdjustmentController::windowPresetList())
        column << preset.value("PresetName").toString();
    const qsizetype from = column.indexOf("Interior"), to = column.indexOf("Photographic");
    ASSERT_TRUE(from >= 0 && to > from) << column.join(", ").toStdString();
    for (qsizetype k = from; k < to; ++k) {
        // One preset at a time: each key marks the next and renders the preview before the
        // next key is read.
        ASSERT_TRUE(answers(step2, [] { keys({"Down"}); }));
    }
    keepScreen(shots, "02-step2.png");

    // Process, in the content's bottom-right corner.
    const QRect step2Rect = windowRect(step2);
    const QSize process = AdjustmentWindow::kProcessButtonSize;
    clickAt(step2, QPoint(step2Rect.width() - AdjustmentWindow::kMargin - process.width() / 2,
                          step2Rect.height() - AdjustmentWindow::kMargin - process.height() / 2));

    // ----- The noise-reduction question (a small window of the application's name): "No" is
    // its escape button.
    WId question = 0;
    ASSERT_TRUE(waitFor([&] {
        for (WId id : windowsTitled(stepTitle))
            if (id != step2 && windowRect(id).width() < 800) question = id;
        return question != 0;
    })) << "no noise-reduction question";
    ASSERT_TRUE(becomesActive(question));
    expectOnScreen(question, "the question");
    keys({"Escape"});

    // ----- The progress window, while the full-size image is made (the better part of a
    // second on a fast build, many looks). The program is held (stopped) the moment the window
    // is seen, so that its frame is read and its screenshot kept while it surely stays up, then
    // let go; a window seen as it went keeps the looks going.
    const QString progressTitle = QStringLiteral("Proceeding to Step 3");
    const pid_t pid = pid_t(program.processId());
    WId progress = 0, step3 = 0;
    WindowLook progressLook;
    ASSERT_TRUE(waitFor(
        [&] {
            progress = windowsTitled(QStringLiteral("^Proceeding to Step 3$")).value(0);
            if (progress != 0) {
                // Only a running program is held: once it has gone its id reads 0, which would
                // stop this test's own process group.
                const bool held =
                    pid > 0 && program.state() == QProcess::Running && ::kill(pid, SIGSTOP) == 0;
                progressLook = lookAt(progress);
                keepScreen(shots, "03-progress.png");
                if (held) ::kill(pid, SIGCONT);
            }
            for (WId id : windowsTitled(stepTitle))
                if (id != step1 && id != step2 && id != question) step3 = id;
            return progressLook.mapped || step3 != 0;
        },
        120, 20))
        << "neither the progress window nor step 3";
    ASSERT_TRUE(progressLook.mapped) << "the progress window was not seen while it was up";
    expectOnScreen(progressLook.rect, "the progress window");
    std::cout << "the progress window's inside at " << progressLook.rect.x() << ","
              << progressLook.rect.y() << " " << progressLook.rect.width() << "x"
              << progressLook.rect.height() << "\n";

    // ----- Step 3: C turns the crop tool on; a drag over the picture's middle draws the crop,
    // held at 4:3 by the box that is on at each opening; Return applies it.
    if (step3 == 0) step3 = newWindowTitled(stepTitle, {step1, step2, question});
    ASSERT_NE(step3, 0u) << "no step-3 window";
    EXPECT_EQ(windowsShown(progressTitle), 1) << "no progress window";
    ASSERT_TRUE(waitFor([&] { return windowsTitled("^Proceeding to Step 3$").isEmpty(); }));
    ASSERT_TRUE(becomesActive(step3));
    ASSERT_TRUE(settles(step3, [](const QImage& i) { return colouredPixels(i) > 2000; }));
    expectOnScreen(step3, "step 3");
    ASSERT_TRUE(answers(step3, [] { keys({"c"}); })) << "C did not turn the crop tool on";
    const QRect step3Rect = windowRect(step3);
    const int pictureLeft =
        FinishWindow::kMargin + FinishWindow::kPanelWidth + FinishWindow::kMargin;
    const QPoint middle((pictureLeft + step3Rect.width() - FinishWindow::kMargin) / 2,
                        step3Rect.height() / 2);
    ASSERT_TRUE(answers(step3, [&] {
        drag(step3, middle - QPoint(160, 110), middle + QPoint(160, 110));
    })) << "no crop rectangle drawn";
    ASSERT_TRUE(answers(step3, [] { keys({"Return"}); })) << "Return did not apply the crop";
    keepScreen(shots, "04-step3-crop.png");

    // ----- Save (Return again, the crop applied): the save panel over step 3. Alt+F reaches
    // the format and T chooses "TIFF 16-bit"; Alt+N goes back to the name, which takes a path in
    // the temporary folder. The format comes first: while a path is typed the name field's
    // completer may open a list of its own, which would take the keys meant for the panel.
    keys({"Return"});
    const WId panel = newWindowTitled(QStringLiteral("^Save$"));
    ASSERT_NE(panel, 0u) << "no save panel";
    ASSERT_TRUE(becomesActive(panel));
    EXPECT_TRUE(windowsTitled(stepTitle).contains(step3))
        << "the step-3 window left the screen under its save panel";
    expectOnScreen(panel, "the save panel");
    ASSERT_TRUE(settles(panel));
    ASSERT_TRUE(answers(panel, [] { keys({"alt+f", "t"}); }));
    const QString typed = QString::fromStdString(path("out/desk"));
    ASSERT_TRUE(answers(panel, [&] {
        keys({"alt+n", "ctrl+a"});
        typeText(typed);
    }));
    keepScreen(shots, "05-save-panel.png");
    keys({"Return"});

    // ----- Saved: step 1 comes back to the front, reset for the next set.
    const QString tif = typed + QStringLiteral(".tif");
    ASSERT_TRUE(waitFor([&] { return QFileInfo(tif).isFile(); })) << "no " << tif.toStdString();
    ASSERT_TRUE(waitFor([&] { return windowsTitled(stepTitle).isEmpty(); }))
        << "a window of the job stayed on the screen";
    ASSERT_TRUE(becomesActive(step1)) << "step 1 did not come back to the front";
    ASSERT_TRUE(settles(step1));
    keepScreen(shots, "06-step1-reset.png");
    // Reset: Return presses Browse (the list's Next is gone), which opens the open panel.
    keys({"Return"});
    const WId browse = newWindowTitled(QStringLiteral("^Select bracketed photos$"));
    EXPECT_NE(browse, 0u) << "step 1 still showed a list";
    if (browse != 0) {
        keys({"Escape"});
        EXPECT_TRUE(waitFor([&] { return windowsTitled("^Select bracketed photos$").isEmpty(); }));
    }

    // ----- The saved file.
    const TiffFacts t = readTiff(tif);
    EXPECT_TRUE(t.read);
    EXPECT_TRUE(t.messages.isEmpty()) << t.messages.join('\n').toStdString();
    EXPECT_EQ(t.bits, 16);
    EXPECT_EQ(t.spp, 3);
    // The crop: 4:3 and within the photos, a part of them rather than the whole.
    ASSERT_GT(t.height, 0u);
    EXPECT_NEAR(double(t.width) / t.height, 4.0 / 3.0, 0.02);
    EXPECT_LT(t.width, uint32_t(photoSize.width()));
    EXPECT_LT(t.height, uint32_t(photoSize.height()));
    EXPECT_GT(t.width, 100u);
    if (QStandardPaths::findExecutable("exiftool").isEmpty()) {
        std::cout << "exiftool is not installed (libimage-exiftool-perl): tags not checked\n";
    } else {
        EXPECT_EQ(xmpMethod(tif), 2) << "the settings of \"Tone Compressor\"";
        EXPECT_EQ(tag(tif, "Make"), "synthetic");
        std::set<std::string> exposures;
        for (const QString& photo : photos)
            exposures.insert(tag(photoDir.filePath(photo), "ExposureTime"));
        EXPECT_EQ(exposures.count(tag(tif, "ExposureTime")), 1u) << "the base photo's";
        EXPECT_EQ(tag(tif, "Orientation#"), "1");
        EXPECT_EQ(tag(tif, "XResolution"), "300");
        EXPECT_EQ(
            tag(tif, "Software"),
            (platform::Bundle::name() + " " + platform::Bundle::shortVersion()).toStdString());
    }

    program.terminate();
    EXPECT_TRUE(program.waitForFinished(120'000));
}

}  // namespace
}  // namespace lvtest_app
