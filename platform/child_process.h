// Child processes: a program run with an argument vector, waited for within a time limit.
#pragma once

#include <functional>
#include "platform/scoped_handler.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

/// One program to run.
struct ChildProcessRequest {
    QString program;          // an absolute path, or a name looked up on PATH by the system
    QStringList arguments;    // handed over as they are: no shell reads them
    int timeoutMs = 120'000;  // the longest wait, then the program is killed; 0 or less: no limit
};

/// How it ended.
struct ChildProcessResult {
    bool started = false;   // false: the program could not be started (missing, not executable)
    bool timedOut = false;  // killed after the time limit
    bool crashed = false;   // ended by a signal (a kill after the limit included)
    int exitStatus = -1;    // the program's exit status; -1 when it did not exit normally
    QByteArray standardOutput;
    QByteArray standardError;
};

/// Runs programs as child processes, never through a shell: a file name with blanks, quotes or
/// a leading "-" stays one argument, and only what the program itself makes of it counts.
///
/// Threads: any thread; run() blocks its caller until the program has ended or been killed.
class ChildProcess {
  public:
    /// Carries out a request (tests install one to record the arguments or fake a program).
    using Handler = std::function<ChildProcessResult(const ChildProcessRequest&)>;

    /// Starts request.program with its arguments, collects both output streams and waits for
    /// it to end; past the time limit it is killed and reaped. The standard input is closed.
    static ChildProcessResult run(const ChildProcessRequest& request);

    /// Installs handler in place of the real run; an empty handler restores it. Returns the
    /// previous handler.
    static Handler setHandler(Handler handler);

    /// Installs a handler for its lifetime and restores the previous one afterwards.
    using ScopedHandler = platform::ScopedHandler<ChildProcess>;

    /// The real run, whatever handler is installed (a test's handler may pass some requests
    /// on to it).
    static ChildProcessResult runProgram(const ChildProcessRequest& request);
};

}  // namespace platform
