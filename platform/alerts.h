// Alert panels: a title, a message and buttons, answered by the user.
#pragma once

#include <functional>
#include "platform/scoped_handler.h"

#include <QString>
#include <QStringList>

namespace platform {

/// What one alert shows.
struct AlertRequest {
    QString title;        // the bold first line
    QString message;      // the explanation below it
    QStringList buttons;  // left to right as read; the first is the default
};

/// The width an alert window needs for the window manager's title bar to show windowTitle
/// whole: the title in a bold face and the frame's icon and buttons. GUI thread.
int alertTitleBarWidth(const QString& windowTitle);

/// Alert panels, shown on the GUI thread whoever asks.
class Alerts {
  public:
    /// Answers an alert with the index of the chosen button. Called on the GUI thread.
    using Handler = std::function<int(const AlertRequest&)>;

    /// Shows an alert and returns the index of the button chosen (0 for the first). buttons
    /// empty means one button "OK". The texts are shown as given: callers localise them.
    /// Closing the panel without a button chooses "Cancel" when there is one, else the last
    /// button. Threads: any thread; from a worker the call blocks until the GUI thread has
    /// shown and closed the alert (the GUI thread must be running its event loop).
    static int run(const QString& title, const QString& message, const QStringList& buttons = {});

    /// Installs handler in place of the message box (tests record and answer alerts this
    /// way); an empty handler restores the message box. Returns the previous handler.
    static Handler setHandler(Handler handler);

    /// Installs a handler for its lifetime and restores the previous one afterwards.
    using ScopedHandler = platform::ScopedHandler<Alerts>;
};

}  // namespace platform
