// The step-2 preview's render thread on its own: what its owner's end does to a render under
// way, to the request waiting behind it and to a result still on its way to the receiver.
#include "adjust/preview_render_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QObject>

#include "platform/alerts.h"
#include "tests/platform/gui_application.h"

namespace {

// What the renderer and the test tell each other.
struct Renders {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int ended = 0;

    void mark(int Renders::*count) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++(this->*count);
        }
        changed.notify_all();
    }
    void waitFor(int Renders::*count, int n) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return this->*count >= n; });
    }
    int count(int Renders::*count) {
        std::lock_guard<std::mutex> lock(mutex);
        return this->*count;
    }
};

adjust::PreviewRenderResult someBytes() {
    adjust::PreviewRenderResult r;
    r.bytes = QByteArray(12, char(7));
    return r;
}

// A render under way cannot be stopped, and the one under way here waits on an alert that only
// the GUI thread answers: the owner's end answers it, waits for the render, and drops both its
// result and the request made while it ran.
TEST(PreviewRenderThread, EndingWhileARenderWaitsOnAnAlertJoinsItAndDropsTheRest) {
    lvtest::guiApplication();
    std::atomic<int> alerts{0};
    platform::Alerts::ScopedHandler handler([&](const platform::AlertRequest&) {
        ++alerts;
        return 0;
    });
    auto renders = std::make_shared<Renders>();
    QObject receiver;
    int delivered = 0;
    auto thread = std::make_unique<adjust::PreviewRenderThread>(
        [renders](const adjust::PreviewRenderRequest&) {
            renders->mark(&Renders::started);
            platform::Alerts::run(QStringLiteral("Error"),
                                  QStringLiteral("Error with exposure fusion"));
            renders->mark(&Renders::ended);
            return someBytes();
        },
        &receiver, [&](uint64_t, adjust::PreviewRenderResult) { ++delivered; });

    thread->submit(1, {});
    renders->waitFor(&Renders::started, 1);
    thread->submit(2, {});  // a new render while the first runs: it waits
    thread.reset();

    EXPECT_EQ(renders->count(&Renders::ended), 1) << "the render under way has ended";
    EXPECT_EQ(renders->count(&Renders::started), 1) << "the waiting request was dropped";
    EXPECT_EQ(alerts, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

// As at quit: the event loop has stopped while a result was on its way, and the owner goes
// before the receiver; the result is not delivered when events run again.
TEST(PreviewRenderThread, AResultQueuedWhenTheOwnerGoesIsNotDelivered) {
    lvtest::guiApplication();
    auto renders = std::make_shared<Renders>();
    QObject receiver;
    int delivered = 0;
    auto thread = std::make_unique<adjust::PreviewRenderThread>(
        [renders](const adjust::PreviewRenderRequest&) {
            renders->mark(&Renders::ended);
            return someBytes();
        },
        &receiver, [&](uint64_t, adjust::PreviewRenderResult) { ++delivered; });

    thread->submit(1, {});
    renders->waitFor(&Renders::ended, 1);
    thread.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

}  // namespace
