// Hover help through event filters on the registered widgets: Enter and Leave reach a widget
// whether or not it is enabled, as the help of a greyed control is still worth showing. The
// filters are removed when the watcher goes, and a watcher never outlives its window's
// members, so a late Leave (a widget hidden while being torn down) calls nothing. The windows
// of the widgets are watched too: shown or activated under a resting pointer, they get no
// Enter, so the widget under the pointer is looked up once the window is up.
#include "platform/hover_help.h"

#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace platform {

HoverHelp::HoverHelp(Handler handler) : m_handler(std::move(handler)) {}

HoverHelp::~HoverHelp() {
    for (auto& [widget, key] : m_entries)
        if (widget) widget->removeEventFilter(this);
    for (const QPointer<QWidget>& window : m_windows)
        if (window) window->removeEventFilter(this);
}

void HoverHelp::watchWindowOf(QWidget* widget) {
    QWidget* window = widget->window();
    std::erase_if(m_windows, [](const QPointer<QWidget>& w) { return w.isNull(); });
    for (const QPointer<QWidget>& w : m_windows)
        if (w == window) return;
    m_windows.emplace_back(window);
    window->installEventFilter(this);
}

void HoverHelp::showForPointer() {
    if (!m_handler) return;
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    for (QWidget* w = under; w; w = w->parentWidget()) {
        if (w->isWindow() && w != under) break;
        for (const auto& [registered, key] : m_entries) {
            if (registered != w) continue;
            if (!w->window()->isActiveWindow()) return;
            const QString copy = key;  // the handler may change the registrations
            m_handler(copy);
            return;
        }
    }
}

void HoverHelp::registerWidget(QWidget* widget, const QString& key) {
    if (!widget) return;
    for (auto& [w, k] : m_entries) {
        if (w == widget) {
            k = key;
            return;
        }
    }
    // Dead entries go when a new one comes, so the list does not grow with dead widgets.
    std::erase_if(m_entries, [](const auto& entry) { return entry.first.isNull(); });
    m_entries.emplace_back(widget, key);
    widget->installEventFilter(this);
    watchWindowOf(widget);
}

void HoverHelp::unregisterWidget(QWidget* widget) {
    if (!widget) return;
    const auto removed =
        std::erase_if(m_entries, [widget](const auto& e) { return e.first == widget; });
    if (removed) widget->removeEventFilter(this);
}

QString HoverHelp::keyForWidget(const QWidget* widget) const {
    for (const auto& [w, k] : m_entries)
        if (w && w == widget) return k;
    return {};
}

bool HoverHelp::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::WindowActivate) {
        for (const QPointer<QWidget>& window : m_windows) {
            if (window != watched) continue;
            // Once the window is placed and drawn: the pointer's widget is known only then.
            QTimer::singleShot(0, this, [this] { showForPointer(); });
            break;
        }
    }
    if ((type == QEvent::Enter || type == QEvent::Leave) && m_handler) {
        for (const auto& [w, k] : m_entries) {
            if (w != watched) continue;
            // A copy: the handler may change the registrations.
            const QString key = type == QEvent::Enter ? k : QString();
            m_handler(key);
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace platform
