// A child process through QProcess, given the program and its argument list separately, so that
// nothing is ever parsed by a shell. The wait is bounded: a program that hangs (a metadata tool
// stuck on a network folder) is killed and reaped, and the caller goes on with what it has.
#include "platform/child_process.h"

#include <mutex>

#include <QProcess>

namespace platform {

namespace {

std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}

ChildProcess::Handler& installedHandler() {
    static ChildProcess::Handler handler;
    return handler;
}

}  // namespace

ChildProcessResult ChildProcess::runProgram(const ChildProcessRequest& request) {
    ChildProcessResult result;
    QProcess process;
    process.setProgram(request.program);
    process.setArguments(request.arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) return result;
    result.started = true;
    const int limit = request.timeoutMs > 0 ? request.timeoutMs : -1;
    if (!process.waitForFinished(limit) && process.state() != QProcess::NotRunning) {
        result.timedOut = true;
        process.kill();
        process.waitForFinished(-1);
    }
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit && !result.timedOut) {
        result.exitStatus = process.exitCode();
    } else {
        result.crashed = true;
    }
    return result;
}

ChildProcessResult ChildProcess::run(const ChildProcessRequest& request) {
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex());
        handler = installedHandler();
    }
    return handler ? handler(request) : runProgram(request);
}

ChildProcess::Handler ChildProcess::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex());
    Handler previous = std::move(installedHandler());
    installedHandler() = std::move(handler);
    return previous;
}

}  // namespace platform
