// An alert asked for on a worker is carried to the GUI thread with a blocking queued call,
// so that no widget is ever made off the GUI thread and the worker gets its answer. Without
// a widget application (imaging tests, tools) the alert goes to the log and is answered
// with the first button.
#include "platform/alerts.h"

#include <algorithm>
#include <mutex>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/bundle.h"
#include "platform/diagnostics.h"
#include "platform/threads.h"

namespace platform {

namespace {

std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}

Alerts::Handler& installedHandler() {
    static Alerts::Handler handler;
    return handler;
}

int escapeIndex(const QStringList& buttons) {
    const qsizetype cancel = buttons.indexOf(QStringLiteral("Cancel"));
    return static_cast<int>(cancel >= 0 ? cancel : buttons.size() - 1);
}

// The active window, or while none is (between two steps of a job) the first one shown.
const QWidget* windowSpokenFor() {
    if (const QWidget* active = QApplication::activeWindow()) return active;
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() != Qt::ToolTip) return w;
    return nullptr;
}

int showMessageBox(const AlertRequest& alert) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        logMessage(QStringLiteral("alert"), alert.title + QStringLiteral(": ") + alert.message);
        return 0;
    }
    QMessageBox box;
    // The alert takes the look of the window it speaks for: the dark windows get a dark alert.
    if (const QWidget* window = windowSpokenFor()) box.setPalette(window->palette());
    box.setWindowTitle(Bundle::name());
    box.setText(alert.title);
    box.setInformativeText(alert.message);
    std::vector<QPushButton*> buttons;
    for (const QString& text : alert.buttons) {
        // One role for all keeps the buttons in the order given.
        buttons.push_back(box.addButton(text, QMessageBox::ActionRole));
    }
    box.setDefaultButton(buttons.front());
    box.setEscapeButton(buttons[static_cast<size_t>(escapeIndex(alert.buttons))]);
    box.exec();
    const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    if (chosen == buttons.end()) return escapeIndex(alert.buttons);
    return static_cast<int>(chosen - buttons.begin());
}

}  // namespace

int Alerts::run(const QString& title, const QString& message, const QStringList& buttons) {
    AlertRequest alert{title, message, buttons};
    if (alert.buttons.isEmpty()) alert.buttons << QStringLiteral("OK");
    int answer = 0;
    runOnMainThread(
        [&] {
            Handler handler;
            {
                std::lock_guard lock(handlerMutex());
                handler = installedHandler();
            }
            answer = handler ? handler(alert) : showMessageBox(alert);
        },
        true);
    // A handler's answer outside the buttons would index past the caller's list.
    return std::clamp(answer, 0, static_cast<int>(alert.buttons.size()) - 1);
}

Alerts::Handler Alerts::setHandler(Handler handler) {
    std::lock_guard lock(handlerMutex());
    Handler previous = std::move(installedHandler());
    installedHandler() = std::move(handler);
    return previous;
}

}  // namespace platform
