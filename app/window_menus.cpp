// Each item carries the name of the delegate's method it sends as its object name, the way a
// menu item carries its action: validation tells the items apart by it, whatever the titles
// have become after the real-estate adaptation.
#include "app/window_menus.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "app/app_delegate.h"
#include "app/selection_window.h"

namespace {

QAction* addItem(QMenu* menu, const QString& title, const char* name,
                 const QKeySequence& shortcut = {}) {
    QAction* item = menu->addAction(title);
    item->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty()) item->setShortcut(shortcut);
    return item;
}

void validateMenu(AppDelegate& delegate, QMenu* menu) {
    for (QAction* item : menu->actions()) {
        if (!item->isSeparator()) item->setEnabled(delegate.validateMenuItem(item));
    }
}

}  // namespace

QMenuBar* buildSelectionWindowMenus(AppDelegate& delegate, SelectionWindow& window) {
    using namespace window_menus;
    auto* bar = new QMenuBar(&window);

    QMenu* application = bar->addMenu(QStringLiteral("Lumivex Aurel VK"));
    QObject::connect(addItem(application, QStringLiteral("About Lumivex Aurel"), kAbout),
                     &QAction::triggered, &delegate, &AppDelegate::showAbout);
    application->addSeparator();
    QObject::connect(addItem(application, QStringLiteral("Preferences..."), kPreferences,
                             QKeySequence(Qt::CTRL | Qt::Key_Comma)),
                     &QAction::triggered, &delegate, &AppDelegate::clickPreferences);
    application->addSeparator();
    QObject::connect(
        addItem(application, QStringLiteral("Quit Lumivex Aurel"), kQuit, QKeySequence::Quit),
        &QAction::triggered, &delegate, &AppDelegate::terminate);

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    QObject::connect(addItem(file, QStringLiteral("New Window"), kNewWindow, QKeySequence::New),
                     &QAction::triggered, &delegate, &AppDelegate::clickNewWindow);
    QObject::connect(addItem(file, QStringLiteral("Close Window"), kCloseWindow,
                             QKeySequence(Qt::CTRL | Qt::Key_W)),
                     &QAction::triggered, &window, &QWidget::close);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    QObject::connect(addItem(help, QStringLiteral("User Manual"), kManual), &QAction::triggered,
                     &delegate, &AppDelegate::showManual);
    QObject::connect(
        addItem(help, QStringLiteral("Online Support"), kOnlineHelp, QKeySequence::HelpContents),
        &QAction::triggered, &delegate, &AppDelegate::onlineHelp);

    for (QMenu* menu : {application, file, help}) {
        // A menu opens as a window of its own, which takes no palette from the bar: it is
        // given the window's dark one.
        menu->setPalette(window.palette());
        QObject::connect(menu, &QMenu::aboutToShow, &delegate,
                         [&delegate, menu] { validateMenu(delegate, menu); });
    }
    validateMenuBar(delegate, bar);
    return bar;
}

void validateMenuBar(AppDelegate& delegate, QMenuBar* bar) {
    if (!bar) return;
    for (QAction* top : bar->actions()) {
        if (QMenu* menu = top->menu()) validateMenu(delegate, menu);
    }
}
