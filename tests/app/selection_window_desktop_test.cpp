// The step-1 window under a real window manager: closed by the user at a place, it opens there
// again, frame for frame, also after several cycles (no creeping by the title bar's height); a
// batch with an unreadable photo, refused with its alert over the window, leaves the drawn list
// as it was. Screenshots of that stay in step1-desktop/ of the build's test folder.
#include <gtest/gtest.h>

#include <filesystem>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "adjust/custom_controls.h"
#include "app/selection_window.h"
#include "tests/app/source_fixtures.h"
#include "tests/platform/gui_application.h"
#include "tests/support/desktop.h"

namespace lvtest_app {
namespace {

using StepOneDesktop = lvtest::TempDirTest;

/// Shows window and waits until the window manager has framed it.
bool showFramed(QWidget& window) {
    window.show();
    return lvtest::waitUntilFramed(window);
}

/// Closes window as the user's close control does, and waits until it is gone.
void userClose(QWidget& window) {
    window.close();
    lvtest::processEventsUntil([&] { return !window.windowHandle()->isExposed(); });
}

TEST_F(StepOneDesktop, WindowReopensWhereTheUserClosedIt) {
    LV_REQUIRE_DESKTOP();
    lvtest::guiApplication();
    platform::Defaults defaults(QString::fromStdString(path("defaults.ini")));
    const QPoint place(210, 140);
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ImageSelectionController controller(defaults, platform::Bundle::main());
        SelectionWindow window(controller, defaults);
        if (cycle == 0) window.move(place);
        ASSERT_TRUE(showFramed(window));
        EXPECT_EQ(window.frameGeometry().topLeft(), place);
        userClose(window);
    }
}

TEST_F(StepOneDesktop, StoredCornerOnNoScreenOpensAtTheDefaultPlace) {
    LV_REQUIRE_DESKTOP();
    lvtest::guiApplication();
    platform::Defaults defaults(QString::fromStdString(path("defaults.ini")));
    defaults.setArray(SelectionWindow::kPositionKey, {-5000.0f, -5000.0f});
    ImageSelectionController controller(defaults, platform::Bundle::main());
    SelectionWindow window(controller, defaults);
    ASSERT_TRUE(showFramed(window));
    const QPoint expected =
        QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(50, 50);
    EXPECT_EQ(window.frameGeometry().topLeft(), expected);
}

/// The frames of the thumbnails and check boxes drawn in the window's list.
std::vector<QRect> drawnList(const SelectionWindow& window) {
    std::vector<QRect> frames;
    for (QWidget* w : window.sourceBox()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible()) frames.push_back(w->geometry());
    return frames;
}

TEST_F(StepOneDesktop, ABatchWithAnUnreadablePhotoLeavesTheDrawnListAsItWas) {
    LV_REQUIRE_DESKTOP();
    lvtest::guiApplication();
    const QString shots = QStringLiteral(LV_STEP1_SHOTS_DIR);
    QDir().mkpath(shots);
    auto write = [this](const std::string& name, const Bytes& bytes) {
        const std::string p = path(name.c_str());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return QString::fromStdString(p);
    };
    const Bytes tiff = make_tiff({.width = 600, .height = 400});
    // The middle photo's header is whole; its strips, which follow it, end half-way.
    Bytes cut = tiff;
    cut.resize(cut.size() - 600 * 400 * 3 / 2);
    std::filesystem::create_directories(path("set"));
    const QStringList set = {write("set/a.tif", tiff), write("set/b.tif", tiff)};
    const QStringList batch = {write("c.tif", tiff), write("d.tif", cut), write("e.tif", tiff)};

    platform::Defaults defaults(QString::fromStdString(path("defaults.ini")));
    ImageSelectionController controller(defaults, platform::Bundle::main());
    SelectionWindow window(controller, defaults);
    ASSERT_TRUE(showFramed(window));
    window.activateWindow();
    controller.performDrop(set);
    ASSERT_EQ(controller.sourcePath(), set);
    QApplication::processEvents();
    const std::vector<QRect> before = drawnList(window);
    ASSERT_EQ(before.size(), 4u);  // two thumbnails, two check boxes

    // The alert is the real one: looked at on the screen over the window, then answered.
    QString alertText;
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !alertText.isEmpty()) return;
        lvtest::processEventsUntil([&] { return box->windowHandle()->isExposed(); }, 5000);
        QApplication::processEvents();
        alertText = box->text() + QLatin1Char('\n') + box->informativeText();
        QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/refused-batch-alert.png");
        if (!box->buttons().isEmpty()) box->buttons().first()->click();
    });
    answer.start();
    controller.performDrop(batch);
    answer.stop();

    EXPECT_TRUE(alertText.contains("Could not read d.tif")) << alertText.toStdString();
    EXPECT_EQ(controller.sourcePath(), set);
    QApplication::processEvents();
    EXPECT_EQ(drawnList(window), before);
    EXPECT_FALSE(window.refreshLabel()->isVisible());
    EXPECT_EQ(window.tabs()->currentIndex(), 1);
    window.grab().save(shots + "/refused-batch-after.png");
}

}  // namespace
}  // namespace lvtest_app
