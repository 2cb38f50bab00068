// Work reaches the GUI thread as queued calls on the application object: Qt keeps calls
// queued from one thread in order, and a blocking call from the GUI thread itself is run
// directly instead of waiting on its own queue.
#include "platform/threads.h"

#include <algorithm>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace platform {

bool isMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void runOnMainThread(std::function<void()> fn, bool wait) {
    if (!fn) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || (wait && isMainThread())) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn),
                              wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

int clampThreadCount(long long count) {
    // 32 is the most bands the imaging operators split an image into.
    return static_cast<int>(std::clamp<long long>(count, 1, 32));
}

int cpuCount() {
    return clampThreadCount(std::thread::hardware_concurrency());
}

}  // namespace platform
