/*
 * Checks that MoviePanel refuses addresses it cannot open and files the player cannot decode,
 * logging under the "movie" category without showing or keeping a movie. The fixture swaps in a
 * log sink that records only categories and puts the earlier sink back afterwards, so each test
 * can assert on what was logged.
 */
#include "platform/movie_panel.h"

#include <fstream>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "platform/diagnostics.h"
#include "tests/platform/gui_application.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::MoviePanel;

class MoviePanelTest : public lvtest::TempDirTest {
  protected:
    // The GUI application is created first so it exists before any panel is built.
    void SetUp() override {
        lvtest::guiApplication();
        TempDirTest::SetUp();
        // Only the category is kept and the message text is dropped, so tests match categories
        // alone.
        previousSink = platform::setLogSink(
            [this](const QString& category, const QString&) { logged << category; });
    }
    void TearDown() override {
        // The sink captures this, so it must be replaced before the fixture is destroyed.
        platform::setLogSink(previousSink);
        TempDirTest::TearDown();
    }

    platform::LogSink previousSink;
    QStringList logged;
};

TEST_F(MoviePanelTest, AnAddressItCannotOpenIsLoggedAndNothingShows) {
    const char* const addresses[] = {"file:///no/such/tutorial.mp4", "javascript:play()",
                                     "ftp://lumivex.example/tutorial.mp4", "https://"};
    MoviePanel panel;
    QSignalSpy shown(&panel, &MoviePanel::movieShown);
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        logged.clear();
        // Each bad address must be refused synchronously and log exactly one "movie" entry.
        EXPECT_FALSE(panel.play(QUrl(QString::fromUtf8(address)), "Video Tutorials"));
        EXPECT_EQ(logged, QStringList{"movie"});
        EXPECT_FALSE(panel.isVisible());
        EXPECT_FALSE(panel.hasMovie());
    }
    EXPECT_EQ(shown.count(), 0);
}

TEST_F(MoviePanelTest, AFileThePlayerCannotReadIsLoggedAndLetGo) {
    std::ofstream(dir_ / "tutorial.mp4") << "this is not a movie";
    MoviePanel panel;
    QSignalSpy shown(&panel, &MoviePanel::movieShown);
    QSignalSpy failed(&panel, &MoviePanel::movieFailed);
    panel.play(QUrl::fromLocalFile(QString::fromStdString(path("tutorial.mp4"))), "Video");
    // If play neither failed at once nor loaded anything, this platform has no media backend, so
    // the test is skipped instead of failed.
    if (failed.count() == 0 && !panel.hasMovie()) GTEST_SKIP() << "no media support here";
    // Decode failure arrives asynchronously, so events are pumped until movieFailed fires.
    ASSERT_TRUE(lvtest::processEventsUntil([&] { return failed.count() > 0; }));
    EXPECT_EQ(shown.count(), 0);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.hasMovie());
    EXPECT_TRUE(logged.contains("movie"));
}

}  // namespace
