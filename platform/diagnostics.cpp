// Log lines go to stderr whole: the line is built first and written with one call under a
// lock, so that lines from the worker and the GUI thread never mix. Tests swap in a sink.
#include "platform/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace platform {

namespace {

std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

}  // namespace

void logMessage(const QString& category, const QString& message) {
    LogSink sink;
    {
        std::lock_guard lock(logMutex());
        sink = currentSink();
        if (!sink) {
            const QByteArray line = (category + QStringLiteral(": ") + message + u'\n').toUtf8();
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
            return;
        }
    }
    // Outside the lock, so that a sink may log or swap sinks itself.
    sink(category, message);
}

void logFormat(const char* category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    QString message;
    if (length > 0) {
        std::vector<char> text(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        message = QString::fromUtf8(text.data(), length);
    }
    va_end(args);
    logMessage(QString::fromUtf8(category), message);
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(logMutex());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

}  // namespace platform
