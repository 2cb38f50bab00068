// The application delegate on the offscreen platform: launch, the application's lifetime, the
// preferences window, files opened from outside and from a later start, and the help material.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include "app/image_selection_controller.h"
#include "platform/app_icon.h"
#include "platform/notification_center.h"
#include "platform/single_instance.h"
#include "platform/workspace.h"
#include "tests/app/delegate_fixture.h"
#include "tests/app/source_fixtures.h"
#include "tests/platform/single_instance_client.h"

namespace lvtest_app {
namespace {

using AppDelegateTest = DelegateTest;

/// Records the "draggedFilesToIcon" notifications the delegate posts.
class DraggedFilesRecorder {
  public:
    explicit DraggedFilesRecorder(const AppDelegate* sender)
        : m_token(platform::NotificationCenter::defaultCenter().addObserver(
              QStringLiteral("draggedFilesToIcon"), sender, platform::Delivery::PostingThread,
              [this](const platform::Notification& n) {
                  posted << n.userInfo.value(QStringLiteral("draggedFiles")).toStringList();
              })) {}
    ~DraggedFilesRecorder() {
        platform::NotificationCenter::defaultCenter().removeObserver(m_token);
    }
    QList<QStringList> posted;

  private:
    platform::NotificationCenter::Token m_token;
};

/// Runs the application's event loop until something ends it; false when only the guard
/// did, which keeps a loop that never ends from holding the run (it times nothing).
bool loopEnds() {
    bool guardFired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        guardFired = true;
        QCoreApplication::exit(1);
    });
    guard.start(60'000);
    QApplication::exec();
    return !guardFired;
}

TEST_F(AppDelegateTest, LaunchOpensOneStepOneWindowAndCopiesTheIcon) {
    EXPECT_EQ(delegate->lvAppIconImageView(), nullptr);
    delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(AppDelegate::isRealtorEdition());
    const auto windows = delegate->openSelectionWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0]->windowTitle().endsWith(" - Step 1: Load Bracketed Photos"));
    EXPECT_TRUE(windows[0]->controller().isObserving());
    EXPECT_EQ(delegate->frontSelectionWindow(), windows[0]);
    ASSERT_NE(delegate->lvAppIconImageView(), nullptr);
    EXPECT_EQ(delegate->lvAppIconImageView()->size(),
              QSize(platform::AppIcon::kSize, platform::AppIcon::kSize));
    EXPECT_EQ(*delegate->lvAppIconImageView(), platform::AppIcon::defaultImage());
    EXPECT_FALSE(AppDelegate::applicationShouldOpenUntitledFile());
    EXPECT_EQ(AppDelegate::applicationShouldTerminate(), AppDelegate::TerminateReply::Now);
}

TEST_F(AppDelegateTest, ClosingTheOnlyStepOneWindowEndsTheEventLoopEvenWithItsHelpPanelOpen) {
    delegate->applicationDidFinishLaunching();
    SelectionWindow* window = delegate->frontSelectionWindow();
    ASSERT_NE(window, nullptr);
    // The help panel is a window of its own, but it belongs to the step-1 window: it does not
    // keep the application running.
    window->clickHelp(window->helpLink(SelectionWindow::HelpTopic::BracketedPhotos));
    ASSERT_NE(window->helpPanel(), nullptr);
    ASSERT_TRUE(window->helpPanel()->isVisible());
    QTimer::singleShot(0, window, [window] { window->close(); });
    EXPECT_TRUE(loopEnds());
    EXPECT_TRUE(delegate->openSelectionWindows().empty());
}

TEST_F(AppDelegateTest, ThePreferencesWindowIsMadeOnceAndKeepsTheApplicationRunning) {
    delegate->applicationDidFinishLaunching();
    SelectionWindow* window = delegate->frontSelectionWindow();
    ASSERT_NE(window, nullptr);

    // Without a creator there is no preferences window to show.
    emit window->preferencesRequested();
    EXPECT_EQ(delegate->preferencesWindow(), nullptr);

    int made = 0;
    delegate->setPreferencesCreator([&made] {
        ++made;
        auto* preferences = new QWidget;
        preferences->setWindowTitle(QStringLiteral("Preferences"));
        return preferences;
    });
    emit window->preferencesRequested();
    QWidget* preferences = delegate->preferencesWindow();
    ASSERT_NE(preferences, nullptr);
    EXPECT_TRUE(preferences->isVisible());
    preferences->close();
    delegate->clickPreferences();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(delegate->preferencesWindow(), preferences);
    EXPECT_TRUE(preferences->isVisible());

    // The step-1 window closes while the preferences window stays: the loop goes on until
    // that one closes too.
    bool runningWithPreferencesOnly = false;
    QTimer::singleShot(0, window, [&] {
        window->close();
        QTimer::singleShot(0, preferences, [&] {
            runningWithPreferencesOnly = delegate->openSelectionWindows().empty();
            preferences->close();
        });
    });
    EXPECT_TRUE(loopEnds());
    EXPECT_TRUE(runningWithPreferencesOnly);
}

// The preferences window opens centred on the window that asked for it, or on the screen, and
// on the screen in either case.
TEST_F(AppDelegateTest, ThePreferencesWindowOpensCentredOnTheWindowThatAsked) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget origin;
    origin.setGeometry(screen.x() + 40, screen.y() + 30, 400, 300);
    origin.show();
    QWidget preferences;
    preferences.resize(200, 100);
    // Placed before it shows, its frame estimated: within a few points once framed.
    AppDelegate::placeCentred(&preferences, &origin);
    preferences.show();
    EXPECT_LE(
        (preferences.frameGeometry().center() - origin.frameGeometry().center()).manhattanLength(),
        4);
    preferences.hide();

    // Without a window to learn the frame from, a title bar's height is allowed for.
    AppDelegate::placeCentred(&preferences, nullptr);
    preferences.show();
    EXPECT_LE((preferences.frameGeometry().center() - screen.center()).manhattanLength(), 16);
    preferences.hide();

    // An origin at the screen's right edge: kept on the screen.
    origin.move(screen.right() - 250, screen.y());
    AppDelegate::placeCentred(&preferences, &origin);
    EXPECT_LE(preferences.frameGeometry().right(), screen.right());

    // Through the command, from the step-1 window.
    delegate->applicationDidFinishLaunching();
    SelectionWindow* window = delegate->frontSelectionWindow();
    ASSERT_NE(window, nullptr);
    delegate->setPreferencesCreator([] {
        auto* made = new QWidget;
        made->resize(220, 120);
        return made;
    });
    QApplication::setActiveWindow(window);
    emit window->preferencesRequested();
    QWidget* shown = delegate->preferencesWindow();
    ASSERT_NE(shown, nullptr);
    const QRect expected = window->frameGeometry() & screen;
    EXPECT_TRUE(expected.contains(shown->frameGeometry().center()));
    shown->close();
}

class AppDelegateFiles : public AppDelegateTest {
  protected:
    QStringList photos(int n) {
        const Bytes bytes = make_jpeg({});
        QStringList paths;
        for (int i = 0; i < n; ++i) {
            const std::string p = path(("photo" + std::to_string(i) + ".jpg").c_str());
            std::ofstream(p, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            paths << QString::fromStdString(p);
        }
        return paths;
    }
};

TEST_F(AppDelegateFiles, OpenedFilesAreListedInEveryOpenStepOneWindow) {
    delegate->applicationDidFinishLaunching();
    delegate->clickNewWindow();
    const auto windows = delegate->openSelectionWindows();
    ASSERT_EQ(windows.size(), 2u);
    DraggedFilesRecorder recorder(delegate.get());

    const QStringList paths = photos(3);
    EXPECT_TRUE(delegate->applicationOpenFile(paths[0]));
    delegate->applicationOpenFiles(paths);
    EXPECT_EQ(recorder.posted, QList<QStringList>{paths});
    for (SelectionWindow* window : windows)
        EXPECT_EQ(window->controller().sourcePath(), paths);
    EXPECT_TRUE(alerts.isEmpty());
}

// A later start hands its photos over through the single-instance channel; the paths arrive
// once, absolute, as files opened from outside.
class SingleInstanceToDelegate : public AppDelegateTest {};

TEST_F(SingleInstanceToDelegate, ALaterStartsPhotosArriveOnceAbsoluteAndAWindowIsThere) {
    const QString socketPath = QString::fromStdString(path("instance"));
    platform::SingleInstance running(socketPath);
    ASSERT_EQ(running.start({}, "/"), platform::SingleInstance::Start::Running);
    delegate->acceptOpenRequestsFrom(running);
    delegate->applicationDidFinishLaunching();
    DraggedFilesRecorder recorder(delegate.get());

    EXPECT_EQ(lvtest::startLater(socketPath, {"rel/a.jpg", "/abs/b.jpg"}, "/home/u"),
              platform::SingleInstance::Start::HandedOver);
    lvtest::processEventsUntil([&] { return !recorder.posted.isEmpty(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.posted,
              QList<QStringList>{QStringList({"/home/u/rel/a.jpg", "/abs/b.jpg"})});
    EXPECT_EQ(delegate->openSelectionWindows().size(), 1u);

    // Started again without photos while no step-1 window is open: one opens, nothing is posted.
    delegate->frontSelectionWindow()->closeByProgram();
    ASSERT_TRUE(delegate->openSelectionWindows().empty());
    EXPECT_EQ(lvtest::startLater(socketPath, {}, "/"), platform::SingleInstance::Start::HandedOver);
    lvtest::processEventsUntil([&] { return !delegate->openSelectionWindows().empty(); });
    EXPECT_EQ(delegate->openSelectionWindows().size(), 1u);
    EXPECT_EQ(recorder.posted.size(), 1);
}

TEST_F(AppDelegateTest, HelpOpensTheSupportAddressAndNoManualShips) {
    QList<platform::WorkspaceRequest> requests;
    platform::Workspace::ScopedHandler recording([&](const platform::WorkspaceRequest& r) {
        requests << r;
        return true;
    });
    delegate->showManual();
    EXPECT_TRUE(requests.isEmpty());

    delegate->onlineHelp();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].kind, platform::WorkspaceRequest::Kind::WebAddress);
    EXPECT_EQ(requests[0].url,
              QUrl(platform::Bundle::main().localizedString(QStringLiteral("SupportURL"))));
    EXPECT_TRUE(requests[0].url.scheme().startsWith(QLatin1String("http")));
    EXPECT_TRUE(alerts.isEmpty());

    // Without a browser an alert gives the address.
    platform::Workspace::ScopedHandler noBrowser(
        [](const platform::WorkspaceRequest&) { return false; });
    delegate->onlineHelp();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].title, "The web page could not be opened.");
    EXPECT_TRUE(alerts[0].message.endsWith(requests[0].url.toDisplayString()));
}

TEST_F(AppDelegateTest, AManualAmongTheResourcesOpensInItsProgram) {
    QTemporaryDir resources;
    ASSERT_TRUE(resources.isValid());
    QDir(resources.path()).mkpath(QStringLiteral("strings"));
    QFile table(resources.filePath(QStringLiteral("strings/en.json")));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write(R"({"LumivexAurelManual": "Aurel Manual"})");
    table.close();
    QFile manual(resources.filePath(QStringLiteral("Aurel Manual.pdf")));
    ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
    manual.write("%PDF-1.4\n");
    manual.close();

    const platform::Bundle bundle(resources.path(), QStringLiteral("en_US"));
    AppDelegate withManual(*defaults, bundle);
    QList<platform::WorkspaceRequest> requests;
    platform::Workspace::ScopedHandler recording([&](const platform::WorkspaceRequest& r) {
        requests << r;
        return true;
    });
    withManual.showManual();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].kind, platform::WorkspaceRequest::Kind::File);
    EXPECT_EQ(requests[0].path, QFileInfo(manual).absoluteFilePath());
}

}  // namespace
}  // namespace lvtest_app
