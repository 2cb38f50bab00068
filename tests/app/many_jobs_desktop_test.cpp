// A photographer's sitting in one run of the program: the built program started once, then set
// after set handed to it as the file manager hands photos to a running instance, each taken
// through the windows with keys and clicks sent from outside (xdotool) and saved:
//
//   1. a landscape colour set: Escape in step 2 (which stays), the close control (cancelled),
//      Next again, Process, step 3 with Escape leaving the crop tool, back to step 2 with the
//      close control, Process again, saved as TIFF;
//   2. the same photos turned to portrait, saved as JPEG;
//   3. files that cannot be listed (a folder, a FIFO, a broken JPEG, a photo of another size
//      than the set it joins), each refused with an alert, then a grey set, saved as TIFF;
//   4. a single photo, saved as JPEG;
//   5. a colour set of another size, saved as TIFF;
//   6. a single photo saved at its third size entry, "Low-res" 800, and a larger one after it,
//      which opens on that size, not on its own third entry.
//
// Preferences ask before full size whether to reduce noise. The single photo opens step 2 on a
// tone-mapping method, which the next set keeps: the question that Process asks there is
// caught on the screen and checked whole (the size of the box that shows its texts whole).
//
// After each save the file is read back (size, samples, orientation, the photos' tags through
// ExifTool) and step 1 is checked ready and empty; every listing is checked from the program's
// log to have thumbnails of the new set's shape and samples. The sets are made here from the
// synthetic interior. A screenshot of the screen after each job is kept in
// LV_MANY_JOBS_SHOTS_DIR.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include "adjust/adjustment_window.h"
#include "app/finish_window.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "tests/app/saved_file_checks.h"
#include "tests/app/window_driver.h"
#include "tests/platform/alert_checks.h"
#include "tests/platform/window_frames.h"
#include "tests/support/bracket.h"
#include "tests/support/desktop.h"
#include "tests/support/file_builders.h"

namespace lvtest_app {
namespace {

namespace fs = std::filesystem;

enum class Shape { Landscape, Portrait };

// A set of the synthetic interior, w x h before turning, one photo per EV, each a JPEG with
// the maker "synthetic" and its exposure time in its EXIF; grey sets keep the green channel.
QStringList writeSet(const fs::path& folder, const char* stem, int w, int h, Shape shape, bool grey,
                     const std::vector<double>& evs) {
    fs::create_directories(folder);
    lvtest::BracketOptions options;
    options.evs = evs;
    const lvtest::Bracket bracket = lvtest::make_bracket(w, h, options);
    const bool turned = shape == Shape::Portrait;
    QStringList paths;
    for (size_t i = 0; i < bracket.photos.size(); ++i) {
        lvtest::JpegImage img;
        img.width = turned ? h : w;
        img.height = turned ? w : h;
        img.components = grey ? 1 : 3;
        img.quality = 92;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                // A quarter turn clockwise: the photo's left column becomes the top row.
                const int sx = turned ? y : x, sy = turned ? h - 1 - x : y;
                for (int c = 0; c < img.components; ++c)
                    img.pixels.push_back(uint8_t(bracket.at(i, sx, sy, grey ? 1 : c)));
            }
        lvtest::TiffBuilder exif;
        const int ifd0 = exif.add_ifd();
        exif.add_ascii(ifd0, 271, "synthetic");
        const int sub = exif.add_ifd(false);
        exif.add_sub_ifd(ifd0, 34665, sub);
        const double t = bracket.photos[i].exposureTime;
        exif.add_rationals(sub, 33434, {{1, uint32_t(std::lround(1.0 / t))}});
        const lvtest::Bytes bytes = lvtest::JpegBuilder(img).exif(exif.bytes()).bytes();
        const fs::path file = folder / (std::string(stem) + "_" + std::to_string(i + 1) + ".jpg");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        paths << QString::fromStdString(file.string());
    }
    return paths;
}

// One listing as the program logs it.
struct Listing {
    int photos = 0, w = 0, h = 0, spp = 0;
};

// A window's frame on the screen: its inside grown by the frame the window manager put around
// it (_NET_FRAME_EXTENTS).
QRect frameRect(WId id) {
    QProcess p;
    p.start(QStringLiteral("xprop"), {"-id", QString::number(id), "_NET_FRAME_EXTENTS"});
    if (!p.waitForFinished(60'000) || p.exitCode() != 0) return {};
    static const QRegularExpression re(
        QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"));
    const auto m = re.match(QString::fromUtf8(p.readAllStandardOutput()));
    if (!m.hasMatch()) return {};
    return windowRect(id).adjusted(-m.captured(1).toInt(), -m.captured(3).toInt(),
                                   m.captured(2).toInt(), m.captured(4).toInt());
}

// The noise question for a set, as the program asks it.
const char kNoiseQuestion[] =
    "Do you want to reduce the noise on your bracketed photos before processing?";
const char kNoiseQuestionMessage[] =
    "Noise reduction adds processing times, but is recommended if your photos are RAW "
    "files.\n\n(Note: You can switch this prompt off in Preferences)";

// The size of the box that shows the noise question whole, laid out by this process on the same
// display (its labels checked to show their texts whole); empty when the box did not. The box
// is looked for until it is up and framed where it stays, then closed whatever was found, so
// that a look made before it shows cannot leave it waiting.
QSize wholeNoiseQuestionSize() {
    QSize size;
    bool seen = false;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || seen) return;
        seen = true;
        look.stop();
        bool whole = !lvtest::lastingFrame(*box).isEmpty();
        EXPECT_TRUE(whole) << "the question was never framed";
        for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
            const auto* label = box->findChild<QLabel*>(name);
            const testing::AssertionResult shows =
                label ? lvtest::showsWhole(*label) : testing::AssertionFailure() << "no label";
            EXPECT_TRUE(shows) << name;
            whole = whole && shows;
        }
        if (whole) size = box->size();
        box->close();
    });
    look.start();
    platform::Alerts::run(QString::fromLatin1(kNoiseQuestion),
                          QString::fromLatin1(kNoiseQuestionMessage), {"Yes", "No"});
    look.stop();
    EXPECT_TRUE(seen) << "the question never showed";
    return size;
}

class ManyJobsDesktop : public ProgramDriverTest {
  protected:
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
        if (HasFailure()) std::cout << "program log:\n" << programLog().toStdString() << "\n";
        ProgramDriverTest::TearDown();
    }

    // Starts the program again with paths: it hands them to the running instance and ends.
    void handOver(const QStringList& paths) {
        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(QStringLiteral(LV_PROGRAM_PATH), paths);
        ASSERT_TRUE(second.waitForFinished(120'000));
        EXPECT_EQ(second.exitCode(), 0) << "the hand-over to the running program failed";
    }

    QList<Listing> listings() const {
        static const QRegularExpression re(
            QStringLiteral("step1: listed (\\d+) photos, thumbnails (\\d+) x (\\d+) with (\\d+) "
                           "samples"));
        QList<Listing> all;
        auto it = re.globalMatch(programLog());
        while (it.hasNext()) {
            const auto m = it.next();
            all << Listing{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                           m.captured(4).toInt()};
        }
        return all;
    }

    // Waits for the listing after the ones already seen, and for step 1 to show it.
    Listing nextListing(qsizetype seen) {
        Listing l;
        if (!waitFor([&] { return listings().size() > seen; })) return l;
        l = listings().value(seen);
        settles(step1);
        return l;
    }

    // The alert the program shows now (a small window titled with its name), answered with
    // Return once it is active. Returns whether one came.
    bool answerAlert(const char* shotName) {
        WId alert = 0;
        if (!waitFor([&] {
                for (WId id : windowsTitled(appTitle))
                    if (id != step1 && windowRect(id).width() < 800) alert = id;
                return alert != 0;
            }))
            return false;
        EXPECT_TRUE(becomesActive(alert));
        expectOnScreen(alert, "an alert");
        settles(alert);
        if (shotName) keepScreen(shots, shotName);
        keys({"Return"});
        return waitFor([&] { return !windowsTitled(appTitle).contains(alert); });
    }

    // The step-2 window of the job, once it is active and its preview has settled.
    WId openStep2() {
        keys({"Return"});  // Next
        const WId step2 = newWindowTitled(appTitle, {step1});
        EXPECT_NE(step2, 0u) << "no step-2 window";
        if (step2 == 0) return 0;
        EXPECT_TRUE(becomesActive(step2));
        EXPECT_TRUE(settles(step2));
        expectOnScreen(step2, "step 2");
        return step2;
    }

    // Process in step 2; "No" to the noise-reduction question when it comes; the step-3
    // window once active and settled. The progress window is read from the program's record.
    WId process(WId step2) {
        const int progressBefore = windowsShown(QStringLiteral("Proceeding to Step 3"));
        const QRect r = windowRect(step2);
        const QSize button = AdjustmentWindow::kProcessButtonSize;
        clickAt(step2, QPoint(r.width() - AdjustmentWindow::kMargin - button.width() / 2,
                              r.height() - AdjustmentWindow::kMargin - button.height() / 2));
        WId step3 = 0;
        QList<WId> answered;
        const bool found = waitFor([&] {
            for (WId id : windowsTitled(appTitle)) {
                if (id == step1 || id == step2 || answered.contains(id)) continue;
                if (windowRect(id).width() < 800) {
                    // The question: "No" is its escape button.
                    if (activeWindow() == id) {
                        if (questionShot) catchNoiseQuestion(id);
                        keys({"Escape"});
                        answered << id;
                    }
                } else {
                    step3 = id;
                }
            }
            return step3 != 0;
        });
        EXPECT_TRUE(found) << "no step-3 window";
        if (!found) return 0;
        EXPECT_TRUE(becomesActive(step3));
        EXPECT_TRUE(settles(step3));
        expectOnScreen(step3, "step 3");
        EXPECT_EQ(windowsShown(QStringLiteral("Proceeding to Step 3")), progressBefore + 1)
            << "no progress window";
        return step3;
    }

    // The noise question on the screen, frame and title bar included, as large as the box that
    // shows its texts whole; its screenshot kept as questionShot.
    void catchNoiseQuestion(WId question) {
        settles(question);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect frame = frameRect(question);
        EXPECT_TRUE(!frame.isEmpty() && screen.contains(frame))
            << "the question at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
            << frame.height();
        EXPECT_EQ(windowRect(question).size(), wholeQuestion)
            << "not the size of the box that shows the question whole";
        keepScreen(shots, questionShot);
        ++questionsCaught;
    }

    // Save in step 3 through the save panel, format by its first letter ("t" TIFF, "j" JPEG),
    // the path typed; then step 1 back at the front, reset. Returns the saved file.
    QString save(WId step3, const char* format, const QString& typed, const char* extension,
                 const char* shotName) {
        keys({"Return"});
        const WId panel = newWindowTitled(QStringLiteral("^Save$"));
        EXPECT_NE(panel, 0u) << "no save panel";
        if (panel == 0) return {};
        EXPECT_TRUE(becomesActive(panel));
        EXPECT_TRUE(windowsTitled(appTitle).contains(step3));
        settles(panel);
        EXPECT_TRUE(answers(panel, [&] { keys({"alt+f", format}); }));
        EXPECT_TRUE(answers(panel, [&] {
            keys({"alt+n", "ctrl+a"});
            typeText(typed);
        }));
        keys({"Return"});
        const QString file = typed + QString::fromLatin1(extension);
        EXPECT_TRUE(waitFor([&] { return QFileInfo(file).isFile(); })) << file.toStdString();
        EXPECT_TRUE(waitFor([&] { return windowsTitled(appTitle).size() == 0; }))
            << "a window of the job stayed on the screen";
        EXPECT_TRUE(becomesActive(step1)) << "step 1 did not come back to the front";
        settles(step1);
        keepScreen(shots, shotName);
        // Reset: Return presses Browse (no list, no Next), which opens the open panel.
        keys({"Return"});
        const WId browse = newWindowTitled(QStringLiteral("^Select bracketed photos$"));
        EXPECT_NE(browse, 0u) << "step 1 still showed a list";
        if (browse != 0) {
            keys({"Escape"});
            EXPECT_TRUE(
                waitFor([&] { return windowsTitled("^Select bracketed photos$").isEmpty(); }));
            EXPECT_TRUE(becomesActive(step1));
        }
        return file;
    }

    // The saved file: its size (the photos' own, less the edge that aligning a set may crop),
    // samples and bits, and the tags the photos gave it.
    void checkSaved(const QString& file, QSize size, int spp, const QStringList& photos) {
        SCOPED_TRACE(file.toStdString());
        QSize saved;
        if (file.endsWith(QStringLiteral(".tif"))) {
            const TiffFacts t = readTiff(file);
            EXPECT_TRUE(t.read);
            saved = QSize(int(t.width), int(t.height));
            EXPECT_EQ(t.spp, spp);
            EXPECT_EQ(t.bits, 16);
        } else {
            QImageReader reader(file);
            const QImage image = reader.read();
            ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
            saved = image.size();
            EXPECT_EQ(image.isGrayscale(), spp == 1);
        }
        EXPECT_TRUE(saved.width() <= size.width() && saved.height() <= size.height() &&
                    saved.width() >= size.width() * 0.98 && saved.height() >= size.height() * 0.98)
            << saved.width() << " x " << saved.height();
        if (QStandardPaths::findExecutable("exiftool").isEmpty()) return;
        EXPECT_EQ(tag(file, "Make"), "synthetic");
        EXPECT_EQ(tag(file, "Orientation#"), "1");
        QStringList times;
        for (const QString& photo : photos)
            times << QString::fromStdString(tag(photo, "ExposureTime"));
        EXPECT_TRUE(times.contains(QString::fromStdString(tag(file, "ExposureTime"))))
            << "the exposure time of one of the photos";
        EXPECT_EQ(
            tag(file, "Software"),
            (platform::Bundle::name() + " " + platform::Bundle::shortVersion()).toStdString());
    }

    // A set handed over, listed, taken through step 2 and step 3 on their defaults and saved as
    // stem in format ("t" TIFF, "j" JPEG); the listing and the saved file checked.
    void listAndSave(const QStringList& set, QSize size, const char* format, const QString& stem,
                     const char* listedShot, const char* savedShot) {
        const qsizetype seen = listings().size();
        handOver(set);
        expectListing(nextListing(seen), int(set.size()), size.width(), size.height(), 3);
        if (listedShot) keepScreen(shots, listedShot);
        const WId step2 = openStep2();
        ASSERT_NE(step2, 0u);
        const WId step3 = process(step2);
        ASSERT_NE(step3, 0u);
        const bool tiff = std::string(format) == "t";
        const QString file = save(step3, format, stem, tiff ? ".tif" : ".jpg", savedShot);
        checkSaved(file, size, 3, set);
    }

    // A listing of n photos whose thumbnails have the shape of w x h photos and spp samples.
    static void expectListing(const Listing& l, int n, int w, int h, int spp) {
        EXPECT_EQ(l.photos, n);
        EXPECT_EQ(l.spp, spp);
        ASSERT_GT(l.h, 0);
        EXPECT_EQ(l.w > l.h, w > h) << l.w << " x " << l.h;
        EXPECT_NEAR(double(l.w) / l.h, double(w) / h, 0.05) << l.w << " x " << l.h;
    }

    QString appTitle, shots;
    WId step1 = 0;
    const char* questionShot = nullptr;  // where Process's noise question is caught, when set
    QSize wholeQuestion;                 // the size of the box that shows the question whole
    int questionsCaught = 0;
};

TEST_F(ManyJobsDesktop, JobAfterJobInOneRunOfTheProgram) {
    LV_REQUIRE_DESKTOP();
    for (const char* tool : {"xdotool", "xwininfo"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " not installed (scripts/install-deps installs it)";
    shots = QStringLiteral(LV_MANY_JOBS_SHOTS_DIR);
    clearScreens(shots);
    appTitle = QStringLiteral("^") + QRegularExpression::escape(platform::Bundle::name()) +
               QStringLiteral("$");
    const fs::path sets = dir_ / "sets";
    const QString out = QString::fromStdString((dir_ / "out").string());
    fs::create_directories(dir_ / "out");
    const QStringList landscape =
        writeSet(sets / "landscape", "house", 360, 240, Shape::Landscape, false, {-2, 0, 2});
    const QStringList portrait =
        writeSet(sets / "portrait", "stairs", 360, 240, Shape::Portrait, false, {-2, 0, 2});
    const QStringList greySet =
        writeSet(sets / "grey", "hall", 300, 220, Shape::Landscape, true, {-1, 0, 1});
    const QStringList single =
        writeSet(sets / "single", "porch", 320, 240, Shape::Landscape, false, {0});
    const QStringList larger =
        writeSet(sets / "larger", "garden", 480, 320, Shape::Landscape, false, {-2, 0, 2});
    // Bad input: a folder and a FIFO named as photos, a broken JPEG, and a colour photo of
    // another size than the grey set it is added to.
    fs::create_directories(sets / "bad" / "folder.jpg");
    const std::string fifo = (sets / "bad" / "pipe.jpg").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(sets / "bad" / "broken.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0 not a photo";
    const QString badDir = QString::fromStdString((sets / "bad").string());

    // Preferences: "Ask before full size" whether to reduce noise.
    {
        platform::Defaults prefs(QString::fromStdString((dir_ / "config" / "Lumivex").string()) +
                                 "/" + platform::Bundle::name() + ".ini");
        prefs.setDictionary("NoiseReductionSettingsV3", {{"NeedNoiseReduction", 2}});
        ASSERT_TRUE(prefs.synchronize());
    }
    // Laid out here before the program shows a window of the same title.
    wholeQuestion = wholeNoiseQuestionSize();
    ASSERT_FALSE(wholeQuestion.isEmpty());

    startProgram(QString::fromStdString(sets.string()), landscape);
    ASSERT_TRUE(program.waitForStarted());
    step1 = newWindowTitled(QStringLiteral(" - Step 1: Load Bracketed Photos$"));
    ASSERT_NE(step1, 0u) << "no step-1 window";
    ASSERT_TRUE(becomesActive(step1));

    // ----- 1. Landscape colour set: cancelled in step 2, back from step 3, saved as TIFF.
    {
        SCOPED_TRACE("landscape set");
        expectListing(nextListing(0), 3, 360, 240, 3);
        keepScreen(shots, "01-landscape-listed.png");
        WId step2 = openStep2();
        ASSERT_NE(step2, 0u);
        ASSERT_TRUE(settles(step2, [](const QImage& i) { return colouredPixels(i) > 2000; }));
        // Escape, as pressed to leave a text field, does not end step 2.
        keys({"Escape"});
        settles(step2);
        EXPECT_TRUE(windowsTitled(appTitle).contains(step2)) << "Escape ended step 2";
        // The close control cancels step 2: back to step 1 with the list as it was.
        keys({"alt+F4"});
        ASSERT_TRUE(waitFor([&] { return !windowsTitled(appTitle).contains(step2); }))
            << "the close control did not end step 2";
        ASSERT_TRUE(becomesActive(step1));
        settles(step1);
        EXPECT_EQ(listings().size(), 1) << "the cancel listed the photos again";

        step2 = openStep2();
        ASSERT_NE(step2, 0u);
        WId step3 = process(step2);
        ASSERT_NE(step3, 0u);
        // Escape with the crop tool on leaves the tool, not step 3.
        ASSERT_TRUE(answers(step3, [] { keys({"c"}); })) << "C did not turn the crop tool on";
        const QRect r = windowRect(step3);
        const int left = FinishWindow::kMargin + FinishWindow::kPanelWidth + FinishWindow::kMargin;
        const QPoint middle((left + r.width() - FinishWindow::kMargin) / 2, r.height() / 2);
        ASSERT_TRUE(
            answers(step3, [&] { drag(step3, middle - QPoint(80, 60), middle + QPoint(80, 60)); }));
        ASSERT_TRUE(answers(step3, [] { keys({"Escape"}); })) << "Escape did nothing";
        EXPECT_TRUE(windowsTitled(appTitle).contains(step3)) << "Escape ended step 3";
        keys({"Escape"});
        settles(step3);
        EXPECT_TRUE(windowsTitled(appTitle).contains(step3)) << "Escape ended step 3";
        // The close control goes back to step 2; Process makes the picture again.
        keys({"alt+F4"});
        ASSERT_TRUE(waitFor([&] { return !windowsTitled(appTitle).contains(step3); }));
        step2 = 0;
        ASSERT_TRUE(waitFor([&] {
            for (WId id : windowsTitled(appTitle))
                if (id != step1 && activeWindow() == id) step2 = id;
            return step2 != 0;
        })) << "step 2 did not come back";
        settles(step2);
        step3 = process(step2);
        ASSERT_NE(step3, 0u);
        keepScreen(shots, "02-landscape-step3.png");
        const QString file = save(step3, "t", out + "/landscape", ".tif", "03-landscape-saved.png");
        checkSaved(file, QSize(360, 240), 3, landscape);
    }

    // ----- 2. The same photos turned: a portrait set, saved as JPEG.
    {
        SCOPED_TRACE("portrait set");
        listAndSave(portrait, QSize(240, 360), "j", out + "/portrait", "04-portrait-listed.png",
                    "05-portrait-saved.png");
    }

    // ----- 3. Files that cannot be listed, each with its alert; then a grey set.
    {
        SCOPED_TRACE("bad input, then a grey set");
        int alerts = 0;
        for (const char* name : {"folder.jpg", "pipe.jpg", "broken.jpg"}) {
            SCOPED_TRACE(name);
            handOver({badDir + "/" + name});
            if (answerAlert(alerts == 0 ? "06-bad-input-alert.png" : nullptr)) ++alerts;
        }
        EXPECT_EQ(alerts, 3);
        const qsizetype seen = listings().size();
        handOver(greySet);
        expectListing(nextListing(seen), 3, 300, 220, 1);
        // A photo of another size joins no set: refused with its alert, the list unchanged.
        handOver({larger.first()});
        EXPECT_TRUE(answerAlert(nullptr)) << "no alert for a photo of another size";
        EXPECT_EQ(listings().size(), seen + 1);
        keepScreen(shots, "07-grey-listed.png");
        // Step 2 opens on a method that renders a grey set: no alert comes with it.
        const WId step2 = openStep2();
        ASSERT_NE(step2, 0u);
        EXPECT_EQ(windowsTitled(appTitle).size(), 1) << "an alert came with step 2";
        keepScreen(shots, "08-grey-step2.png");
        const WId step3 = process(step2);
        ASSERT_NE(step3, 0u);
        const QString file = save(step3, "t", out + "/grey", ".tif", "09-grey-saved.png");
        // Grey photos are merged as three equal samples: the picture is saved as RGB.
        checkSaved(file, QSize(300, 220), 3, greySet);
    }

    // ----- 4. A single photo, saved as JPEG; 5. a set of another size, saved as TIFF.
    {
        SCOPED_TRACE("single photo");
        listAndSave(single, QSize(320, 240), "j", out + "/single", nullptr, "10-single-saved.png");
    }
    {
        SCOPED_TRACE("larger set");
        // The single photo's tone-mapping method stays: Process asks the noise question.
        questionShot = "11-larger-noise-question.png";
        listAndSave(larger, QSize(480, 320), "t", out + "/larger", nullptr, "11-larger-saved.png");
        questionShot = nullptr;
        EXPECT_EQ(questionsCaught, 1) << "no noise question caught";
    }

    // ----- 6. The output size is kept by its size: 800 x 533, the third entry of a 900 x 600
    // photo, opens the next, larger photo on 800 again, where its third entry is 1280.
    {
        SCOPED_TRACE("saved at a reduced size, then a larger photo");
        const QStringList small =
            writeSet(sets / "small", "den", 900, 600, Shape::Landscape, false, {0});
        const QStringList big =
            writeSet(sets / "big", "loft", 1280, 853, Shape::Landscape, false, {0});
        qsizetype seen = listings().size();
        handOver(small);
        expectListing(nextListing(seen), 1, 900, 600, 3);
        WId step2 = openStep2();
        ASSERT_NE(step2, 0u);
        WId step3 = process(step2);
        ASSERT_NE(step3, 0u);
        // Alt+S reaches the size menu: Full, Half, then "Low-res (800 x 533)".
        ASSERT_TRUE(answers(step3, [] { keys({"alt+s", "Down", "Down"}); }));
        keepScreen(shots, "12-small-reduced-size.png");
        QString file = save(step3, "j", out + "/small", ".jpg", "13-small-saved.png");
        checkSaved(file, QSize(800, 533), 3, small);

        seen = listings().size();
        handOver(big);
        expectListing(nextListing(seen), 1, 1280, 853, 3);
        step2 = openStep2();
        ASSERT_NE(step2, 0u);
        step3 = process(step2);
        ASSERT_NE(step3, 0u);
        keepScreen(shots, "14-big-step3.png");
        file = save(step3, "j", out + "/big", ".jpg", "15-big-saved.png");
        checkSaved(file, QSize(800, 533), 3, big);
    }

    program.terminate();
    EXPECT_TRUE(program.waitForFinished(120'000));
}

}  // namespace
}  // namespace lvtest_app
