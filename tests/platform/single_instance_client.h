// A later start of the application inside a test process: the running instance lives on the
// GUI thread, the later start on a thread of its own (a QThread: local sockets need Qt's thread
// data), since handing over blocks until the running instance answers.
#pragma once

#include <atomic>
#include <memory>

#include <QThread>

#include "platform/single_instance.h"
#include "tests/platform/gui_application.h"

namespace lvtest {

/// Starts the application on socketPath with paths (relative ones against base) from another
/// thread while the GUI thread serves the running instance; returns what the start did.
inline platform::SingleInstance::Start startLater(const QString& socketPath,
                                                  const QStringList& paths, const QString& base) {
    std::atomic<bool> done{false};
    platform::SingleInstance::Start result = platform::SingleInstance::Start::Failed;
    std::unique_ptr<QThread> later(QThread::create([&] {
        platform::SingleInstance second(socketPath);
        result = second.start(paths, base);
        done = true;
    }));
    later->start();
    processEventsUntil([&] { return done.load(); });
    later->wait();
    return result;
}

}  // namespace lvtest
