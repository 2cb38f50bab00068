// Work reaches the GUI thread as queued calls on the application object: Qt keeps calls
// queued from one thread in order, and a blocking call from the GUI thread itself is run
// directly instead of waiting on its own queue.
#include "platform/threads.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "imaging/core/operator_frame.h"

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

// The operators' own clamp: more threads than they split an image into would idle.
int clampThreadCount(long long count) {
    return clamp_thread_count(count);
}

int cpuCount() {
    return merge_thread_count();
}

}  // namespace platform
