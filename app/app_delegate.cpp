// AppDelegate: launch, the step-1 windows, the preferences window, files opened from outside
// and the help material.
//
// The application loop's questions (untitled documents, the last window, termination) have
// fixed answers; main.cpp and the step-1 windows' menus act on them. The last window closing
// ends the loop through QApplication's own rule (quitOnLastWindowClosed): a window that should
// not keep the application running (a panel of a step-1 window) opts out of it itself.
#include "app/app_delegate.h"

#include <algorithm>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenuBar>
#include <QScreen>
#include <QUrl>
#include <QVariantMap>

#include "app/image_selection_controller.h"
#include "app/menu_adaptation.h"
#include "app/selection_window.h"
#include "app/window_menus.h"
#include "platform/alerts.h"
#include "platform/app_icon.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "platform/single_instance.h"
#include "platform/workspace.h"

namespace {

// The edition flag: one byte for the whole process, set first thing at launch.
unsigned char isRealtorEditionFlag = 0;

}  // namespace

struct AppDelegate::StepOne {
    std::unique_ptr<ImageSelectionController> controller;
    std::unique_ptr<SelectionWindow> window;
    QMenuBar* menuBar = nullptr;
};

AppDelegate::AppDelegate(QObject* parent)
    : AppDelegate(platform::Defaults::standard(), platform::Bundle::main(), parent) {}

AppDelegate::AppDelegate(platform::Defaults& defaults, const platform::Bundle& bundle,
                         QObject* parent)
    : QObject(parent), m_defaults(defaults), m_bundle(bundle) {
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}

AppDelegate::~AppDelegate() {
    // Windows before their controllers: a window reads its controller until it goes.
    for (auto& stepOne : m_stepOne)
        stepOne->window.reset();
    m_stepOne.clear();
    delete m_prefCtrl.data();
}

bool AppDelegate::isRealtorEdition() {
    return isRealtorEditionFlag != 0;
}

void AppDelegate::applicationDidFinishLaunching() {
    isRealtorEditionFlag = 1;

    // The progress window draws into this copy of the icon, at the icon's own size.
    m_lvAppIconImageView = platform::AppIcon::defaultImage();

    // Each window carries its own bar: the bars there are are adapted now, and every later
    // one as its window is made.
    for (const auto& stepOne : m_stepOne)
        adaptMenuBarForRealEstate(stepOne->menuBar);

    std::thread(&AppDelegate::doNothing).detach();

    showImageSelectionWindow();
}

SelectionWindow* AppDelegate::showImageSelectionWindow() {
    auto stepOne = std::make_unique<StepOne>();
    stepOne->controller = std::make_unique<ImageSelectionController>(m_defaults, m_bundle);
    stepOne->window = std::make_unique<SelectionWindow>(*stepOne->controller, m_defaults);
    SelectionWindow* window = stepOne->window.get();
    stepOne->menuBar = buildSelectionWindowMenus(*this, *window);
    if (isRealtorEdition()) adaptMenuBarForRealEstate(stepOne->menuBar);
    window->setMenuBar(stepOne->menuBar);
    window->setPreferencesAvailable(preferencesAvailable());
    connect(window, &SelectionWindow::preferencesRequested, this, &AppDelegate::showPreferences);
    window->installEventFilter(this);
    m_stepOne.push_back(std::move(stepOne));

    window->show();
    window->raise();
    window->activateWindow();
    m_lastActive = window;
    return window;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowActivate) {
        for (const auto& stepOne : m_stepOne) {
            if (stepOne->window.get() == watched) m_lastActive = stepOne->window.get();
        }
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::showPreferences() {
    // The window asking: the active one, else the step-1 window active last.
    QWidget* origin = QApplication::activeWindow();
    if (!origin || origin == m_prefCtrl) origin = m_lastActive.data();
    if (!m_prefCtrl) {
        if (!m_preferencesCreator) return;
        m_prefCtrl = m_preferencesCreator();
        if (!m_prefCtrl) return;
    }
    if (!m_prefCtrl->isVisible()) placeCentred(m_prefCtrl, origin);
    m_prefCtrl->show();
    m_prefCtrl->raise();
    m_prefCtrl->activateWindow();
}

void AppDelegate::placeCentred(QWidget* window, const QWidget* over) {
    if (!window) return;
    if (over && !over->isVisible()) over = nullptr;
    const QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const QRect target = over ? over->frameGeometry() : available;
    // A window not shown yet has no frame: the window manager will give it one like the
    // origin's (or about a title bar's height).
    QSize frame = window->frameGeometry().size();
    if (!window->isVisible()) {
        const QSize border = over ? over->frameGeometry().size() - over->size() : QSize(0, 28);
        frame = window->size() + border;
    }
    QPoint topLeft = target.center() - QPoint(frame.width() / 2, frame.height() / 2);
    topLeft.setX(std::clamp(topLeft.x(), available.left(),
                            std::max(available.left(), available.right() + 1 - frame.width())));
    topLeft.setY(std::clamp(topLeft.y(), available.top(),
                            std::max(available.top(), available.bottom() + 1 - frame.height())));
    window->move(topLeft);
}

QWidget* AppDelegate::preferencesWindow() const {
    return m_prefCtrl.data();
}

void AppDelegate::setPreferencesCreator(PreferencesCreator creator) {
    m_preferencesCreator = std::move(creator);
    for (const auto& stepOne : m_stepOne) {
        stepOne->window->setPreferencesAvailable(preferencesAvailable());
        validateMenuBar(*this, stepOne->menuBar);
    }
}

bool AppDelegate::validateMenuItem(QAction* item) const {
    if (!item) return false;
    const QString action = item->objectName();
    if (action == QLatin1String(window_menus::kNewWindow)) return true;
    if (isRealtorEdition() && action == QLatin1String(window_menus::kOnlineHelp)) {
        item->setText(QStringLiteral("Contact Lumivex Support"));
        return true;
    }
    if (action == QLatin1String(window_menus::kPreferences)) return preferencesAvailable();
    return true;
}

void AppDelegate::terminate() {
    // The loop's end is where the program calls applicationWillTerminate.
    if (applicationShouldTerminate() == TerminateReply::Now) QCoreApplication::quit();
}

void AppDelegate::applicationOpenFiles(const QStringList& paths) {
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("draggedFilesToIcon"), this,
        QVariantMap{{QStringLiteral("draggedFiles"), paths}});
}

void AppDelegate::openRequestedByLaterStart(const QStringList& paths) {
    // With no step-1 window open (the preferences window keeping the application running),
    // the photos would reach nobody: a window is opened for them first.
    if (openSelectionWindows().empty()) showImageSelectionWindow();
    if (!paths.isEmpty()) applicationOpenFiles(paths);
    if (SelectionWindow* front = frontSelectionWindow()) {
        if (front->isMinimized()) front->showNormal();
        front->raise();
        front->activateWindow();
    }
}

void AppDelegate::acceptOpenRequestsFrom(platform::SingleInstance& instance) {
    connect(&instance, &platform::SingleInstance::openRequested, this,
            &AppDelegate::openRequestedByLaterStart);
}

void AppDelegate::showManual() {
    // Without an entry the name is empty, and so is the lookup: nothing opens.
    const QString key = QStringLiteral("LumivexAurelManual");
    QString name = m_bundle.localizedString(key);
    if (name == key) name.clear();
    const QString path = m_bundle.pathForResource(name, QStringLiteral("pdf"));
    if (!path.isEmpty()) platform::Workspace::openFile(path);
}

void AppDelegate::onlineHelp() {
    platform::Workspace::openUrlOrShowAddress(
        QUrl(m_bundle.localizedString(QStringLiteral("SupportURL"))));
}

void AppDelegate::showAbout() {
    platform::Alerts::run(realEstateMenuTitle(QStringLiteral("About Lumivex Aurel")),
                          QStringLiteral("%1\nVersion %2")
                              .arg(platform::Bundle::name(), platform::Bundle::shortVersion()));
}

QImage* AppDelegate::lvAppIconImageView() {
    return m_lvAppIconImageView.isNull() ? nullptr : &m_lvAppIconImageView;
}

std::vector<SelectionWindow*> AppDelegate::selectionWindows() const {
    std::vector<SelectionWindow*> windows;
    for (const auto& stepOne : m_stepOne)
        windows.push_back(stepOne->window.get());
    return windows;
}

std::vector<SelectionWindow*> AppDelegate::openSelectionWindows() const {
    std::vector<SelectionWindow*> windows;
    for (const auto& stepOne : m_stepOne) {
        if (stepOne->window->isVisible()) windows.push_back(stepOne->window.get());
    }
    return windows;
}

SelectionWindow* AppDelegate::frontSelectionWindow() const {
    if (m_lastActive && m_lastActive->isVisible()) return m_lastActive;
    const std::vector<SelectionWindow*> open = openSelectionWindows();
    return open.empty() ? nullptr : open.back();
}
