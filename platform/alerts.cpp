// An alert asked for on a worker is carried to the GUI thread with a blocking queued call,
// so that no widget is ever made off the GUI thread and the worker gets its answer. Without
// a widget application (imaging tests, tools) the alert goes to the log and is answered
// with the first button.
//
// Width: the message box sizes itself to its words, so a short text gives a box narrower than
// the window title that the window manager draws over it (and cuts), and a path is broken
// inside itself. The text's minimum width makes room for the title bar and for the longest
// word or path, within the box's own limit of the screen. A text longer than a line is given
// the box's reading width: the box wraps its bold text only when it is wider than that, and
// keeps it on one line, cut at its edge, when a narrower minimum is set.
#include "platform/alerts.h"

#include <algorithm>
#include <mutex>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>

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

// The widest word of text in metrics, a path counting as one word: on a line, from a '/'
// that opens a word to the line's end (a folder's name may hold blanks).
int widestWord(const QString& text, const QFontMetrics& metrics) {
    int widest = 0;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    for (const QString& line : text.split(lineBreaks, Qt::SkipEmptyParts)) {
        for (const QString& word : line.split(blanks, Qt::SkipEmptyParts))
            widest = std::max(widest, metrics.horizontalAdvance(word));
        const qsizetype path =
            line.startsWith(QLatin1Char('/')) ? 0 : line.indexOf(QStringLiteral(" /"));
        if (path >= 0)
            widest = std::max(widest, metrics.horizontalAdvance(line.mid(path).trimmed()));
    }
    return widest;
}

// The widest line of text in metrics, as written (a line ends only at a line break).
int widestLine(const QString& text, const QFontMetrics& metrics) {
    int widest = 0;
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    for (const QString& line : text.split(lineBreaks, Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(line.trimmed()));
    return widest;
}

}  // namespace

int alertTitleBarWidth(const QString& windowTitle) {
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // The window manager's title bar: the title in a bold face, beside the window's icon and
    // its three buttons, each about a line and a half wide with their padding.
    return metrics.horizontalAdvance(windowTitle) + 8 * metrics.height();
}

namespace {

// Gives box's text the minimum width its title bar, its longest word and its lines need.
void fitWidth(QMessageBox& box, const AlertRequest& alert) {
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label || !box.layout()) return;
    const auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    const QFontMetrics bold = label->fontMetrics();
    int need = widestWord(alert.title, bold);
    int longestLine = widestLine(alert.title, bold);
    if (informative) {
        need = std::max(need, widestWord(alert.message, informative->fontMetrics()));
        longestLine = std::max(longestLine, widestLine(alert.message, informative->fontMetrics()));
    }
    // The wrapping layout rounds each glyph's advance: a word measured to the pixel may not fit.
    const int slack = 2 * bold.averageCharWidth();
    need += slack;
    const QMargins margins = box.layout()->contentsMargins();
    const int chrome = margins.left() + margins.right() + 2 * box.layout()->spacing();
    need = std::max(need, alertTitleBarWidth(box.windowTitle()) - chrome);
    // The box's own limits of the screen's width: it wraps its bold text only beyond the soft
    // one (half the screen, at most 500), which is a comfortable width to read; beyond the hard
    // one (the screen's width less 480, at most 1000) it wraps anywhere instead.
    const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 1280;
    const int softLimit = std::min(screenWidth / 2, 500);
    const int hardLimit = screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
    // A line that fits within the soft limit is shown whole on one line; a longer one makes the
    // box just wider than that limit, so that the box wraps it there.
    const int wrapWidth = softLimit + 1 - margins.left() - margins.right();
    need = std::max(need, std::min(longestLine + slack, wrapWidth));
    label->setMinimumWidth(std::min(need, hardLimit - chrome));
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
    fitWidth(box, alert);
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
