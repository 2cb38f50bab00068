// The application object for tests that need a GUI thread: made once, on the test's main
// thread, and kept for the whole run.
#pragma once

#include <functional>

#include <QApplication>
#include <QDeadlineTimer>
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

/// Runs the GUI thread's events until done() holds. The bound only keeps a broken test from
/// hanging the run; it measures nothing. Returns done().
inline bool processEventsUntil(const std::function<bool()>& done) {
    QDeadlineTimer guard(60'000);
    while (!done() && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
