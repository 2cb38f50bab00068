#include "platform/threads.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QThread>

#include <gtest/gtest.h>

#include "tests/platform/gui_application.h"

namespace {

using platform::runOnMainThread;

TEST(Threads, WaitingCallOnTheGuiThreadRunsAtOnce) {
    lvtest::guiApplication();
    EXPECT_TRUE(platform::isMainThread());
    bool ran = false;
    runOnMainThread([&] { ran = true; }, true);
    EXPECT_TRUE(ran);
}

TEST(Threads, QueuedCallOnTheGuiThreadRunsAfterTheCurrentWork) {
    lvtest::guiApplication();
    bool ran = false;
    runOnMainThread([&] { ran = true; }, false);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(lvtest::processEventsUntil([&] { return ran; }));
}

TEST(Threads, CallsFromAWorkerRunOnTheGuiThreadInOrder) {
    QApplication& app = lvtest::guiApplication();
    std::vector<int> order;
    std::vector<bool> onGui;
    bool workerOnMain = true;
    int blockingResult = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        workerOnMain = platform::isMainThread();
        for (int i = 0; i < 100; ++i)
            runOnMainThread(
                [&, i] {
                    order.push_back(i);
                    onGui.push_back(QThread::currentThread() == app.thread());
                },
                false);
        // Waits behind the hundred queued calls and returns after running.
        runOnMainThread([&] { blockingResult = static_cast<int>(order.size()); }, true);
        done = true;
    });
    ASSERT_TRUE(lvtest::processEventsUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_FALSE(workerOnMain);
    EXPECT_EQ(blockingResult, 100);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
        EXPECT_TRUE(onGui[static_cast<size_t>(i)]);
    }
}

// A call posted to a receiver runs on its thread, in order; one posted to a receiver that is
// destroyed before the queue runs is dropped.
TEST(Threads, CallsPostedToAReceiverRunOnItsThreadOrAreDroppedWithIt) {
    QApplication& app = lvtest::guiApplication();
    QObject kept;
    auto gone = std::make_unique<QObject>();
    std::vector<int> order;
    bool onGui = true;
    int dropped = 0;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            platform::postTo(&kept, [&, i] {
                order.push_back(i);
                onGui = onGui && QThread::currentThread() == app.thread();
            });
        platform::postTo(gone.get(), [&] { ++dropped; });
    });
    worker.join();
    gone.reset();
    ASSERT_TRUE(lvtest::processEventsUntil([&] { return order.size() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(onGui);
    EXPECT_EQ(dropped, 0);
}

// The GUI thread keeps handling its queue while the work runs: a call the work waits for would
// never run on a blocked GUI thread. The work's calls run in order, and it has returned when the
// call returns.
TEST(Threads, WorkKeepingWindowsAliveRunsOffTheGuiThreadWhileItsCallsRun) {
    QApplication& app = lvtest::guiApplication();
    std::vector<int> order;
    bool workOnGui = true;
    bool returned = false;
    platform::runKeepingWindowsAlive([&] {
        workOnGui = QThread::currentThread() == app.thread();
        runOnMainThread([&] { order.push_back(1); }, false);
        runOnMainThread([&] { order.push_back(2); }, true);
        returned = true;
    });
    EXPECT_FALSE(workOnGui);
    EXPECT_TRUE(returned);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    EXPECT_THROW(platform::runKeepingWindowsAlive([] { throw std::runtime_error("failed"); }),
                 std::runtime_error);

    // Off the GUI thread the work runs where it is called.
    std::thread::id caller, ranOn;
    std::thread other([&] {
        caller = std::this_thread::get_id();
        platform::runKeepingWindowsAlive([&] { ranOn = std::this_thread::get_id(); });
    });
    other.join();
    EXPECT_EQ(ranOn, caller);
}

TEST(Threads, ThreadCountIsClampedToOneToThirtyTwo) {
    struct Case {
        long long count;
        int expected;
    };
    const Case cases[] = {{-1, 1}, {0, 1}, {1, 1}, {8, 8}, {32, 32}, {33, 32}, {1024, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(platform::clampThreadCount(c.count), c.expected);
    }
    EXPECT_GE(platform::cpuCount(), 1);
    EXPECT_LE(platform::cpuCount(), 32);
}

}  // namespace
