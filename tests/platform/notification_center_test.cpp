/*
 * Tests NotificationCenter's contract: observers register with a name, an optional sender and a
 * Delivery mode, and are called only for posts that match both filters. GuiThread observers run on
 * the GUI thread, keep each posting thread's order and run before post returns when posted from
 * the GUI thread, while PostingThread observers run inside post itself. A token from addObserver
 * removes an observer, dropping deliveries already queued for it and waiting out a call running on
 * another thread, and an observer may remove itself or post again from inside its own call.
 */
#include "platform/notification_center.h"

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include <QThread>

#include <gtest/gtest.h>

#include "tests/platform/gui_application.h"

namespace {

using platform::Delivery;
using platform::Notification;
using platform::NotificationCenter;

// The application object lives on the GUI thread, so its thread identifies that thread.
bool onGuiThread() {
    return QThread::currentThread() == lvtest::guiApplication().thread();
}

TEST(NotificationCenter, PostsFromTwoWorkersArriveOnTheGuiThreadInOrder) {
    lvtest::guiApplication();
    NotificationCenter center;
    struct Received {
        bool onGui;
        int thread, seq;
        QString text;
    };
    std::vector<Received> received;
    // Delivery happens on the GUI thread only, so received is touched by one thread and needs no
    // lock.
    center.addObserver("progressReportUpdated", nullptr, Delivery::GuiThread,
                       [&](const Notification& n) {
                           received.push_back({onGuiThread(), n.userInfo.value("thread").toInt(),
                                               n.userInfo.value("seq").toInt(),
                                               n.userInfo.value("progressText").toString()});
                       });
    constexpr int kPerThread = 500;
    std::vector<std::thread> workers;
    // The two workers post at the same time, so how their posts interleave is arbitrary; only each
    // thread's own order is checked.
    for (int t = 0; t < 2; ++t)
        workers.emplace_back([&center, t] {
            for (int i = 0; i < kPerThread; ++i)
                center.post("progressReportUpdated", nullptr,
                            {{"thread", t},
                             {"seq", i},
                             {"progressText", QStringLiteral("step %1 of %2").arg(i).arg(t)}});
        });
    for (auto& w : workers)
        w.join();
    // Events are pumped until all 1000 deliveries arrive; the exact count check that follows
    // catches duplicates.
    ASSERT_TRUE(lvtest::processEventsUntil([&] { return received.size() >= 2 * kPerThread; }));
    EXPECT_EQ(received.size(), size_t{2 * kPerThread});

    // next[t] is the seq expected next from thread t; after seq 4 from thread 1, next[1] is 5, so
    // a skipped or reordered post fails.
    int next[2] = {0, 0};
    for (const Received& r : received) {
        ASSERT_TRUE(r.thread == 0 || r.thread == 1);
        EXPECT_TRUE(r.onGui);
        EXPECT_EQ(r.seq, next[r.thread]) << "thread " << r.thread;
        EXPECT_EQ(r.text, QStringLiteral("step %1 of %2").arg(r.seq).arg(r.thread));
        next[r.thread] = r.seq + 1;
    }
}

TEST(NotificationCenter, PostOnTheGuiThreadIsDeliveredBeforePostReturns) {
    lvtest::guiApplication();
    NotificationCenter center;
    int calls = 0;
    center.addObserver("SliderDoubleClicked", nullptr, Delivery::GuiThread,
                       [&](const Notification&) { ++calls; });
    // No events are processed here, so the call must have happened synchronously inside post.
    center.post("SliderDoubleClicked");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, ObserversSeeOnlyTheirNameAndSender) {
    lvtest::guiApplication();
    NotificationCenter center;
    int senderA = 0, senderB = 0;
    std::map<std::string, int> seen;
    auto count = [&](const char* who) {
        return [&seen, who](const Notification&) { ++seen[who]; };
    };
    // A null sender and an empty name act as wildcards: of the four posts, "A only" matches the
    // first, "any sender" the three CropRectangleDrawn posts, and "any name" all four.
    center.addObserver("CropRectangleDrawn", &senderA, Delivery::PostingThread, count("A only"));
    center.addObserver("CropRectangleDrawn", nullptr, Delivery::PostingThread, count("any sender"));
    center.addObserver("", nullptr, Delivery::PostingThread, count("any name"));
    center.post("CropRectangleDrawn", &senderA);
    center.post("CropRectangleDrawn", &senderB);
    center.post("CropRectangleDrawn");
    center.post("PresetThumbSelected", &senderA);
    EXPECT_EQ(seen["A only"], 1);
    EXPECT_EQ(seen["any sender"], 3);
    EXPECT_EQ(seen["any name"], 4);
}

TEST(NotificationCenter, RemovedObserverSeesNothingMoreEvenWhatWasQueued) {
    lvtest::guiApplication();
    NotificationCenter center;
    int removedCalls = 0, keptCalls = 0;
    const auto token = center.addObserver("progressReportUpdated", nullptr, Delivery::GuiThread,
                                          [&](const Notification&) { ++removedCalls; });
    center.addObserver("progressReportUpdated", nullptr, Delivery::GuiThread,
                       [&](const Notification&) { ++keptCalls; });
    std::thread worker([&] {
        for (int i = 0; i < 10; ++i)
            center.post("progressReportUpdated");
    });
    worker.join();
    center.removeObserver(token);  // ten deliveries are still queued
    // Waiting for the kept observer's ten calls shows the queue was drained, so removedCalls
    // staying 0 proves queued deliveries were dropped for the removed token.
    ASSERT_TRUE(lvtest::processEventsUntil([&] { return keptCalls == 10; }));
    center.post("progressReportUpdated");
    EXPECT_EQ(removedCalls, 0);
    EXPECT_EQ(keptCalls, 11);
    center.removeObserver(token);  // a second removal is harmless
    // Removing a zero token must also do nothing.
    center.removeObserver(0);
}

// No GUI application is needed, because PostingThread delivery runs on the poster thread without
// an event loop.
TEST(NotificationCenter, RemovalWaitsForACallRunningOnAnotherThread) {
    NotificationCenter center;
    std::atomic<bool> entered{false}, removalStarted{false}, removed{false}, stop{false};
    std::atomic<int> callsAfterRemoval{0}, finishedAfterRemoval{0};
    // The callback flags entry, then spins until removal has begun plus extra yields, so
    // removeObserver is called while this call is still in progress.
    const auto token =
        center.addObserver("busy", nullptr, Delivery::PostingThread, [&](const Notification&) {
            if (removed) ++callsAfterRemoval;
            entered = true;
            while (!removalStarted)
                std::this_thread::yield();
            for (int i = 0; i < 1000; ++i)
                std::this_thread::yield();
            if (removed) ++finishedAfterRemoval;
        });
    std::thread poster([&] {
        while (!stop)
            center.post("busy");
    });
    while (!entered)
        std::this_thread::yield();
    removalStarted = true;
    // removeObserver must block until the running call returns; returning early would let the
    // callback see removed set and bump finishedAfterRemoval.
    center.removeObserver(token);
    removed = true;
    // The poster keeps posting for a while after removal, and callsAfterRemoval catches any new
    // call that starts then.
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    stop = true;
    poster.join();
    EXPECT_EQ(finishedAfterRemoval, 0);
    EXPECT_EQ(callsAfterRemoval, 0);
}

TEST(NotificationCenter, ObserverMayRemoveItselfAndPostDuringItsCall) {
    NotificationCenter center;
    NotificationCenter::Token token = 0;
    int calls = 0, echoes = 0;
    // The callback captures token by reference, so it reads the value assigned once addObserver
    // returns.
    token = center.addObserver("once", nullptr, Delivery::PostingThread, [&](const Notification&) {
        ++calls;
        // Removing itself and posting a nested notification inside its own call must not deadlock;
        // the second "once" post finds no observer, so both counts stay at 1.
        center.removeObserver(token);
        center.post("echo");
    });
    center.addObserver("echo", nullptr, Delivery::PostingThread,
                       [&](const Notification&) { ++echoes; });
    center.post("once");
    center.post("once");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(echoes, 1);
}

TEST(NotificationCenter, DefaultCenterIsOneObject) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

}  // namespace
