// Where the window manager framed a window, read from the X server for the desktop tests: Qt's
// own reading of a frame can be caught half made, or miss the frame's size when it comes late.
#pragma once

#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include "tests/platform/gui_application.h"

namespace lvtest {

// What the X server holds of window's frame: its inside grown by the frame that the window
// manager put around it (_NET_FRAME_EXTENTS); empty before it has framed it. Read from the
// server, not from Qt, whose reading of a frame can be caught half made.
inline QRect frameOnScreen(const QWidget& window) {
    const QString id = QString::number(window.winId());
    QProcess info, extents;
    info.start(QStringLiteral("xwininfo"), {"-id", id});
    extents.start(QStringLiteral("xprop"), {"-id", id, "_NET_FRAME_EXTENTS"});
    if (!info.waitForFinished(60'000) || !extents.waitForFinished(60'000)) return {};
    const QString in = QString::fromUtf8(info.readAllStandardOutput());
    const auto field = [&](const char* name) {
        return QRegularExpression(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)"))
            .match(in)
            .captured(1)
            .toInt();
    };
    const auto frame =
        QRegularExpression(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"))
            .match(QString::fromUtf8(extents.readAllStandardOutput()));
    if (!frame.hasMatch()) return {};
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                 field("Height"))
        .adjusted(-frame.captured(1).toInt(), -frame.captured(3).toInt(), frame.captured(2).toInt(),
                  frame.captured(4).toInt());
}

// The frame of window once the window manager has framed it and it stays where it is; empty
// when it never was.
inline QRect lastingFrame(const QWidget& window) {
    QRect last;
    int same = 0;
    lvtest::processEventsUntil([&] {
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(40);
        lvtest::processEventsUntil([&] { return !wait.isActive(); }, 200);
        const QRect now = frameOnScreen(window);
        same = !now.isEmpty() && now == last ? same + 1 : 0;
        last = now;
        return same >= 5;
    });
    return same >= 5 ? last : QRect();
}

}  // namespace lvtest
