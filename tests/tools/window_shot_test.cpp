/*
 * Runs the window-shot program at LV_WINDOW_SHOT as a child process for each window name, checks
 * its exit status and the PNG files it writes, then removes the test's temporary folder. The tests
 * expect exit 0 when the picture is written, 2 for a bad command line (unknown window, missing
 * icon path, option without value, options where none are taken) and 1 for a value or key the
 * window rejects.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QImage>

#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

TEST(WindowShot, ControlsGalleryIsWrittenDarkAndFitsTheSmallScreen) {
    std::string pattern = (fs::temp_directory_path() / "windowshotXXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the string's own buffer, so pattern holds the created
    // folder's path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string out = (fs::path(pattern) / "controls.png").string();

    const lvtest::ProgramResult r = lvtest::run_program({LV_WINDOW_SHOT, "controls", out});
    // Streaming r.out shows the program's own output when the status check fails.
    ASSERT_EQ(r.exitCode, 0) << r.out;
    QImage shot;
    ASSERT_TRUE(shot.load(QString::fromStdString(out), "PNG"));
    EXPECT_LE(shot.width(), 1280);
    EXPECT_LE(shot.height(), 800);
    // The corner shows the window's background, grey 62/256.
    EXPECT_NEAR(qGray(shot.pixel(2, 2)), 62, 1);

    // The same output path is reused; only the status matters for an unknown window name.
    EXPECT_EQ(lvtest::run_program({LV_WINDOW_SHOT, "no-such-window", out}).exitCode, 2);
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing at the end of the test.
    fs::remove_all(pattern, ec);
}

TEST(WindowShot, ProgressWindowAndIconAreWrittenAfterTheLastReport) {
    std::string pattern = (fs::temp_directory_path() / "windowshotXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string window = (fs::path(pattern) / "progress.png").string();
    const std::string icon = (fs::path(pattern) / "icon.png").string();

    const lvtest::ProgramResult r = lvtest::run_program({LV_WINDOW_SHOT, "progress", window, icon});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    QImage shot, band;
    ASSERT_TRUE(shot.load(QString::fromStdString(window), "PNG"));
    ASSERT_TRUE(band.load(QString::fromStdString(icon), "PNG"));
    EXPECT_NEAR(qGray(shot.pixel(2, 2)), 62, 1);
    // The last report is 62 percent of the tone mapping: white to column 79 of 128, grey after.
    ASSERT_EQ(band.size(), QSize(128, 128));
    // Column 79 is the boundary and is left unchecked; the columns on either side must be pure
    // white and mid grey.
    EXPECT_EQ(band.pixel(78, 127), qRgb(255, 255, 255));
    EXPECT_EQ(band.pixel(80, 127), qRgb(128, 128, 128));

    // Without the icon path the progress window counts as a bad command line.
    EXPECT_EQ(lvtest::run_program({LV_WINDOW_SHOT, "progress", window}).exitCode, 2);
    std::error_code ec;
    fs::remove_all(pattern, ec);
}

TEST(WindowShot, Step2TakesChangesAndAHoverOnceShown) {
    std::string pattern = (fs::temp_directory_path() / "windowshotXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string out = (fs::path(pattern) / "step2.png").string();
    // Every call shares the step2 output and the 240x160 size, so each case differs only in its
    // options.
    auto run = [&](std::vector<std::string> options) {
        std::vector<std::string> args{LV_WINDOW_SHOT, "step2", out, "--size", "240x160"};
        args.insert(args.end(), options.begin(), options.end());
        return lvtest::run_program(args);
    };

    const lvtest::ProgramResult r =
        run({"--method", "2", "--set", "2:1=50", "--set", "1:16=0", "--hover", "Compression"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // A load failure leaves a null image of width 0, so this also checks that a readable PNG was
    // written.
    EXPECT_TRUE(QImage(QString::fromStdString(out), "PNG").width() > 0);

    EXPECT_EQ(run({"--set", "2:1"}).exitCode, 2) << "no value";
    EXPECT_EQ(run({"--set", "1:16=0.5"}).exitCode, 1) << "the check box stores 0 or 1";
    EXPECT_EQ(run({"--set", "2:3=1"}).exitCode, 1) << "no control for the slot";
    EXPECT_EQ(run({"--hover", "NoSuchKey"}).exitCode, 1);
    std::error_code ec;
    fs::remove_all(pattern, ec);
}

TEST(WindowShot, CropDrawsARectangleOnStepThree) {
    std::string pattern = (fs::temp_directory_path() / "windowshotXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string out = (fs::path(pattern) / "crop.png").string();
    const lvtest::ProgramResult r = lvtest::run_program({LV_WINDOW_SHOT, "crop", out});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(QImage(QString::fromStdString(out), "PNG").width() > 0);
    // The crop window takes no options, so any extra one is a usage error.
    EXPECT_EQ(lvtest::run_program({LV_WINDOW_SHOT, "crop", out, "--zoom", "2"}).exitCode, 2)
        << "no options";
    std::error_code ec;
    fs::remove_all(pattern, ec);
}

}  // namespace
