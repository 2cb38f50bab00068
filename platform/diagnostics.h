// The diagnostic log: one place for the application's log lines.
#pragma once

#include <functional>

#include <QString>

namespace platform {

/// Receives each log line; category and message as given to logMessage.
using LogSink = std::function<void(const QString& category, const QString& message)>;

/// Writes "<category>: <message>" as one line to stderr (or to the installed sink).
/// category: a short subsystem name such as "merge" or "defaults".
/// Threads: any thread; lines never interleave.
void logMessage(const QString& category, const QString& message);

/// logMessage with a printf-style message.
void logFormat(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// Routes log lines to sink instead of stderr (tests capture them this way); an empty sink
/// restores stderr. Returns the previous sink.
LogSink setLogSink(LogSink sink);

}  // namespace platform
