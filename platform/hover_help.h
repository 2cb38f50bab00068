// Contextual help on hover: which registered widget the pointer has entered or left.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace platform {

/// Watches registered widgets, each with a help key: the pointer entering a widget calls the
/// handler with its key, leaving it calls the handler with an empty key. A window that shows
/// or becomes active under a pointer already resting on a registered widget (a dialog opened
/// under it, a window shown again) gets no entering event: then the handler is called with the
/// key of the widget under the pointer. A window keeps one as
/// a member, declared after whatever its handler uses: destroying it ends every registration,
/// so that no call reaches a window being destroyed. Widgets may die first; they are dropped.
///
/// Threads: GUI thread only.
class HoverHelp final : public QObject {
  public:
    using Handler = std::function<void(const QString& key)>;

    explicit HoverHelp(Handler handler);
    ~HoverHelp() override;
    HoverHelp(const HoverHelp&) = delete;
    HoverHelp& operator=(const HoverHelp&) = delete;

    /// Registers widget under key (a second call gives it the new key). Null is ignored.
    void registerWidget(QWidget* widget, const QString& key);
    /// Ends widget's registration; unknown widgets are ignored.
    void unregisterWidget(QWidget* widget);
    /// The key of widget, or a null string when it is not registered.
    QString keyForWidget(const QWidget* widget) const;
    /// Calls the handler with the key of the registered widget under the pointer, when there
    /// is one (its window shown and active).
    void showForPointer();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void watchWindowOf(QWidget* widget);

    Handler m_handler;
    std::vector<std::pair<QPointer<QWidget>, QString>> m_entries;
    std::vector<QPointer<QWidget>> m_windows;  // the registered widgets' windows
};

}  // namespace platform
