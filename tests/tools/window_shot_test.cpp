#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include <QImage>

#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

TEST(WindowShot, ControlsGalleryIsWrittenDarkAndFitsTheSmallScreen) {
    std::string pattern = (fs::temp_directory_path() / "windowshotXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string out = (fs::path(pattern) / "controls.png").string();

    const lvtest::ProgramResult r = lvtest::run_program({LV_WINDOW_SHOT, "controls", out});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    QImage shot;
    ASSERT_TRUE(shot.load(QString::fromStdString(out), "PNG"));
    EXPECT_LE(shot.width(), 1280);
    EXPECT_LE(shot.height(), 800);
    // The corner shows the window's background, grey 62/256.
    EXPECT_NEAR(qGray(shot.pixel(2, 2)), 62, 1);

    EXPECT_EQ(lvtest::run_program({LV_WINDOW_SHOT, "no-such-window", out}).exitCode, 2);
    std::error_code ec;
    fs::remove_all(pattern, ec);
}

}  // namespace
