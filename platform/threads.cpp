// Work reaches the GUI thread as queued calls on the application object (or on a given
// receiver): Qt keeps calls queued from one thread in order, and a blocking call from the GUI
// thread itself is run directly instead of waiting on its own queue.
#include "platform/threads.h"

#include <exception>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include "imaging/core/operator_frame.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace platform {

namespace {

// Qt carries a queued call through the GUI thread's event queue, and wakes a blocked caller
// with a semaphore, both inside the Qt libraries, which ThreadSanitizer does not see (they are
// not built with it). These marks tell it what Qt guarantees: the queue is taken under one lock,
// so all that a caller did before posting happens before the call, and the call happens before
// a blocked caller goes on. The caller's own writes while Qt builds the queued call (its copy
// of the function) are left out of ThreadSanitizer's view, as the queue orders them before the
// call too. In other builds the marks do nothing.
char eventQueue;

void handOver(const void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(token));
#else
    (void)token;
#endif
}

void takeOver(const void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(token));
#else
    (void)token;
#endif
}

struct QueuingUnseen {
#if defined(__SANITIZE_THREAD__)
    QueuingUnseen() {
        __tsan_ignore_thread_begin();
    }
    ~QueuingUnseen() {
        __tsan_ignore_thread_end();
    }
#endif
};

}  // namespace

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
    char done = 0;  // a blocked caller's mark: the call has run
    auto call = [fn = std::move(fn), ran = wait ? &done : nullptr] {
        takeOver(&eventQueue);
        fn();
        if (ran) handOver(ran);
    };
    handOver(&eventQueue);
    {
        [[maybe_unused]] const QueuingUnseen unseen;
        QMetaObject::invokeMethod(app, std::move(call),
                                  wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
    }
    if (wait) takeOver(&done);
}

void postTo(QObject* receiver, std::function<void()> fn) {
    if (!receiver || !fn) return;
    auto call = [fn = std::move(fn)] {
        takeOver(&eventQueue);
        fn();
    };
    handOver(&eventQueue);
    {
        [[maybe_unused]] const QueuingUnseen unseen;
        QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
    }
}

void runKeepingWindowsAlive(const std::function<void()>& work) {
    if (!work) return;
    if (!isMainThread()) {
        work();
        return;
    }
    // The local loop ends by a call the work queues behind its own calls: an application
    // quit meanwhile ends the loop early, and the join below still waits for the work.
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        postTo(&loop, [&loop] { loop.quit(); });
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

// The operators' own clamp: more threads than they split an image into would idle.
int clampThreadCount(long long count) {
    return clamp_thread_count(count);
}

int cpuCount() {
    return merge_thread_count();
}

}  // namespace platform
