// The GUI thread and the processor count.
#pragma once

#include <functional>

class QObject;

namespace platform {

/// True on the thread of the application object (the GUI thread); false when there is none.
bool isMainThread();

/// Runs fn on the GUI thread. wait false: queues it behind what is already queued there and
/// returns at once (also when called on the GUI thread). wait true: returns after fn has run;
/// on the GUI thread itself fn runs at once, so that the call cannot deadlock. Without an
/// application object fn runs on the calling thread.
/// Threads: any thread. With wait true the GUI thread must be running its event loop.
void runOnMainThread(std::function<void()> fn, bool wait);

/// Queues fn to run on receiver's thread behind what is already queued there, and returns at
/// once; fn is dropped when receiver is destroyed before it runs. Nothing is queued for a null
/// receiver or an empty fn. Threads: any thread.
void postTo(QObject* receiver, std::function<void()> fn);

/// Runs work on a thread of its own and returns once it has returned, so that a long step of a
/// job leaves the windows painting. On the GUI thread, that thread meanwhile handles its events
/// (painting, timers, calls queued to it) but not the user's input, which waits until the work
/// is done; elsewhere, or without an application object, work runs on the calling thread. An
/// exception that work throws is thrown again here.
/// Threads: work must not touch widgets; it may queue calls to the GUI thread (postTo,
/// runOnMainThread), which run while it works.
void runKeepingWindowsAlive(const std::function<void()>& work);

/// The thread count for parallel work: std::thread::hardware_concurrency() clamped to
/// 1..kMaxThreads (32), as the imaging operators clamp it.
int cpuCount();

/// count clamped to 1..kMaxThreads (32); 0 or less, e.g. an unknown count, gives 1.
int clampThreadCount(long long count);

}  // namespace platform
