// The built program under a real window manager, as the desktop starts it: its step-1 window
// appears, and a second start with a photo hands the photo over and ends, leaving one window,
// which now shows the photo's list.
// The programs run with a home and XDG folders of their own, so that nothing of the user's
// settings is read or written.
#include <gtest/gtest.h>

#include <fstream>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include "tests/app/program_desktop.h"
#include "tests/app/source_fixtures.h"
#include "tests/support/desktop.h"

namespace lvtest_app {
namespace {

class AppDelegateProgram : public ProgramDesktopTest {
  protected:
    void TearDown() override {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished();
        }
        ProgramDesktopTest::TearDown();
    }

    /// The ids of the step-1 windows on the display, as xwininfo lists them by name.
    QList<WId> stepOneWindows() const {
        QProcess xwininfo;
        xwininfo.start(QStandardPaths::findExecutable("xwininfo"), {"-root", "-tree"});
        if (!xwininfo.waitForFinished(30'000)) return {};
        QList<WId> ids;
        for (const QByteArray& line : xwininfo.readAllStandardOutput().split('\n')) {
            if (!line.contains(" - Step 1: Load Bracketed Photos\"")) continue;
            bool ok = false;
            const WId id = line.trimmed().split(' ').value(0).toULongLong(&ok, 16);
            if (ok) ids << id;
        }
        return ids;
    }

    QProcess first;
};

TEST_F(AppDelegateProgram, ShowsItsStepOneWindowAndASecondStartHandsItsPhotoOver) {
    LV_REQUIRE_DESKTOP();
    if (QStandardPaths::findExecutable("xwininfo").isEmpty())
        GTEST_SKIP() << "xwininfo not installed (x11-utils, scripts/install-deps)";

    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QStringLiteral(LV_PROGRAM_PATH), {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return stepOneWindows().size() == 1; }));
    const WId window = stepOneWindows().value(0);
    // The window as it stands once drawn: two looks in a row alike.
    QImage before;
    ASSERT_TRUE(waitFor([&] {
        const QImage now = shot(window);
        const bool settled = !now.isNull() && now == before;
        before = now;
        return settled;
    }));

    // The photo by a name relative to the second start's folder.
    const Bytes bytes = make_jpeg({});
    std::ofstream(path("photo.jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.setWorkingDirectory(QString::fromStdString(dir_.string()));
    second.start(QStringLiteral(LV_PROGRAM_PATH), {"photo.jpg"});
    ASSERT_TRUE(second.waitForFinished(60'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    // The running window took the photo: it shows its list now.
    EXPECT_TRUE(waitFor([&] { return shot(window) != before; }));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(stepOneWindows(), QList<WId>{window});
    first.terminate();
    EXPECT_TRUE(first.waitForFinished(60'000));
}

}  // namespace
}  // namespace lvtest_app
