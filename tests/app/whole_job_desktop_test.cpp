// The whole job as a user meets it: the built program started with the five brackets of the desk
// scene, as scripts/run starts it, and driven only through its windows with keys and clicks
// sent from outside (xdotool): step 1 listed, Next, "Tone Compressor" in step 2, Process, "No"
// to noise reduction, the progress window, a 4:3 crop in step 3, Save, the save panel with the
// TIFF format and a path typed in a temporary folder; then step 1 ready for the next set.
//
// A screenshot of the screen after each step is kept in LV_WHOLE_JOB_SHOTS_DIR (overwritten
// on each run); the saved TIFF is checked as the offscreen whole-job test checks its own.
// Clicks are placed from the window's size and its layout's anchors; every wait polls for a
// window, a file or a picture that stops changing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>

#include "adjust/adjustment_window.h"
#include "adjust/image_adjustment_controller.h"
#include "app/finish_window.h"
#include "platform/bundle.h"
#include "tests/app/program_desktop.h"
#include "tests/app/saved_file_checks.h"
#include "tests/support/desktop.h"
#include "tests/support/testdata.h"

namespace lvtest_app {
namespace {

namespace fs = std::filesystem;

// What xdotool prints for args, trimmed; empty when it fails (a window gone meanwhile).
QString xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The mapped windows whose title matches the pattern, oldest first.
QList<WId> windowsTitled(const QString& pattern) {
    QList<WId> ids;
    const QString out = xdotool({"search", "--onlyvisible", "--name", pattern});
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        bool ok = false;
        const WId id = line.trimmed().toULongLong(&ok);
        if (ok) ids << id;
    }
    return ids;
}

// A window's place on the screen (its inside, without the frame), from xwininfo.
QRect windowRect(WId id) {
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {"-id", QString::number(id)});
    if (!p.waitForFinished(60'000) || p.exitCode() != 0) return {};
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    auto field = [&](const char* name) {
        const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)"));
        return re.match(out).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                 field("Height"));
}

WId activeWindow() {
    return xdotool({"getactivewindow"}).toULongLong();
}

// Keys to whichever window has the focus, as typed on the keyboard.
void keys(const QStringList& names) {
    xdotool(QStringList{"key", "--delay", "120"} + names);
}

void typeText(const QString& text) {
    xdotool({"type", "--delay", "40", text});
}

void clickAt(WId window, QPoint at) {
    xdotool({"mousemove", "--window", QString::number(window), QString::number(at.x()),
             QString::number(at.y()), "click", "1"});
}

// A drag with the left button from one point of the window to another, in steps, as a hand
// moves.
void drag(WId window, QPoint from, QPoint to) {
    const QString id = QString::number(window);
    xdotool({"mousemove", "--window", id, QString::number(from.x()), QString::number(from.y()),
             "mousedown", "1"});
    const int steps = 24;
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = from + (to - from) * i / steps;
        xdotool({"mousemove", "--window", id, QString::number(at.x()), QString::number(at.y())});
    }
    xdotool({"mouseup", "1"});
}

// Pixels of the picture whose channels differ by more than a grey's: the window's controls are
// greys, the photos are not.
int colouredPixels(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < rgb.height(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); x += 2) {
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            if (std::max({r, g, b}) - std::min({r, g, b}) > 40) ++count;
        }
    }
    return count;
}

// Whether two looks at a window differ by more than a text cursor's blink: a focused field's
// cursor comes and goes twice a second, which is no change of what the window shows.
bool differs(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return true;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            if (p[col] != q[col] && ++count > 64) return true;
    }
    return false;
}

class WholeJobDesktop : public ProgramDesktopTest {
  protected:
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
        ProgramDesktopTest::TearDown();
    }

    // The window's picture has stopped changing: the same over several looks in a row, so that
    // a render in the background is not taken for the end (a blinking text cursor aside).
    static bool settles(WId window, const std::function<bool(const QImage&)>& shows = {}) {
        QImage before;
        int same = 0;
        return waitFor([&] {
            const QImage now = shot(window);
            if (now.isNull() || (shows && !shows(now))) {
                same = 0;
            } else {
                same = !before.isNull() && !differs(now, before) ? same + 1 : 0;
            }
            before = now;
            return same >= 4;
        });
    }

    // Does what the user does to window and waits for its answer: the picture changes, then
    // settles. A busy program repaints nothing meanwhile, so a still picture alone could be
    // taken for the answer.
    static bool answers(WId window, const std::function<void()>& act) {
        const QImage before = shot(window);
        act();
        return waitFor([&] { return differs(shot(window), before); }) && settles(window);
    }

    // The one window titled like the pattern that is not among known, once it is mapped.
    static WId newWindowTitled(const QString& pattern, const QList<WId>& known = {},
                               int intervalMs = 100) {
        WId found = 0;
        waitFor(
            [&] {
                for (WId id : windowsTitled(pattern))
                    if (!known.contains(id)) found = id;
                return found != 0;
            },
            120, intervalMs);
        return found;
    }

    static bool becomesActive(WId window) {
        return waitFor([&] { return activeWindow() == window; });
    }

    // Whole on the screen: not placed off it, nor clipped by its edges.
    static void expectOnScreen(WId window, const char* what) {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect r = windowRect(window);
        EXPECT_TRUE(!r.isEmpty() && screen.contains(r))
            << what << " at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    }

    void keepScreen(const char* name) const {
        const QString file = QDir(QStringLiteral(LV_WHOLE_JOB_SHOTS_DIR)).filePath(name);
        EXPECT_TRUE(shot(0).save(file)) << file.toStdString();
    }

    QProcess program;
};

TEST_F(WholeJobDesktop, RealDataFromThePhotosToTheSavedTiffThroughTheWindows) {
    LV_REQUIRE_DESKTOP();
    LV_REQUIRE_TESTDATA();
    for (const char* tool : {"xdotool", "xwininfo"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " not installed (scripts/install-deps installs it)";
    const fs::path folder = lvtest::testdata_file("brackets/desk_synthetic");
    // The photos as the shell expands desk_synthetic/*.jpg, named from their folder.
    const QDir photoDir(QString::fromStdString(folder.string()));
    const QStringList photos = photoDir.entryList({"*.jpg"}, QDir::Files, QDir::Name);
    ASSERT_EQ(photos.size(), 5);

    const QDir shots(QStringLiteral(LV_WHOLE_JOB_SHOTS_DIR));
    ASSERT_TRUE(shots.mkpath("."));
    for (const QString& old : shots.entryList({"*.png"}, QDir::Files))
        QFile::remove(shots.filePath(old));
    fs::create_directories(dir_ / "out");

    const QString name = QRegularExpression::escape(platform::Bundle::name());
    const QString stepOneTitle = QStringLiteral(" - Step 1: Load Bracketed Photos$");
    const QString stepTitle = QStringLiteral("^") + name + QStringLiteral("$");

    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.setWorkingDirectory(photoDir.absolutePath());
    program.start(QStringLiteral(LV_PROGRAM_PATH), photos);
    ASSERT_TRUE(program.waitForStarted());

    // ----- Step 1: the list of the five photos, their thumbnails drawn.
    const WId step1 = newWindowTitled(stepOneTitle);
    ASSERT_NE(step1, 0u) << "no step-1 window";
    ASSERT_TRUE(settles(step1, [](const QImage& i) { return colouredPixels(i) > 200; }))
        << "the step-1 window never showed the photos";
    ASSERT_TRUE(becomesActive(step1));
    expectOnScreen(step1, "step 1");
    keepScreen("01-step1.png");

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
    keepScreen("02-step2.png");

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

    // ----- The progress window, while the full-size image is made.
    const WId progress = newWindowTitled(QStringLiteral("^Proceeding to Step 3$"), {}, 20);
    ASSERT_NE(progress, 0u) << "no progress window";
    keepScreen("03-progress.png");
    expectOnScreen(progress, "the progress window");

    // ----- Step 3: C turns the crop tool on; a drag over the picture's middle draws the crop,
    // held at 4:3 by the box that is on at each opening; Return applies it.
    const WId step3 = newWindowTitled(stepTitle, {step1, step2, question});
    ASSERT_NE(step3, 0u) << "no step-3 window";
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
    keepScreen("04-step3-crop.png");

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
    keepScreen("05-save-panel.png");
    keys({"Return"});

    // ----- Saved: step 1 comes back to the front, reset for the next set.
    const QString tif = typed + QStringLiteral(".tif");
    ASSERT_TRUE(waitFor([&] { return QFileInfo(tif).isFile(); })) << "no " << tif.toStdString();
    ASSERT_TRUE(waitFor([&] { return windowsTitled(stepTitle).isEmpty(); }))
        << "a window of the job stayed on the screen";
    ASSERT_TRUE(becomesActive(step1)) << "step 1 did not come back to the front";
    ASSERT_TRUE(settles(step1));
    keepScreen("06-step1-reset.png");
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
    EXPECT_LT(t.width, 644u);
    EXPECT_LT(t.height, 874u);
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
