// The application object for tests that need a GUI thread: made once, on the test's main
// thread, and kept for the whole run.
#pragma once

#include <functional>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace lvtest {

inline QApplication& guiApplication() {
    static int argc = 1;
    static char name[] = "lv_platform_gui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

/// Runs the GUI thread's events until done() holds, for up to boundMs. The bound only keeps a
/// broken test from hanging the run; it measures nothing. Returns done().
///
/// The thread sleeps until an event comes instead of polling: a benchmark that waits here
/// leaves its core to the work it times. A short timer wakes it as well, for conditions that
/// another thread changes without posting an event.
inline bool processEventsUntil(const std::function<bool()>& done, int boundMs = 60'000) {
    QDeadlineTimer guard(boundMs);
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(2);
    while (!done() && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

/// Runs the GUI thread's events until the window manager has framed window: it is exposed and
/// its frame lies outside its contents (the frame's size arrives after the window is mapped).
inline bool waitUntilFramed(QWidget& window) {
    return processEventsUntil([&] {
        return window.windowHandle() && window.windowHandle()->isExposed() &&
               window.frameGeometry().top() < window.geometry().top();
    });
}

}  // namespace lvtest
