/*
 * Checks that each line reaches the sink set with setLogSink together with its category, with
 * logFormat filling printf-style fields. With no sink set, lines go to stderr as "category:
 * message", one per line.
 */
#include "platform/diagnostics.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

TEST(Diagnostics, LinesReachTheSinkWithTheirCategory) {
    QStringList lines;
    const platform::LogSink previous =
        platform::setLogSink([&](const QString& category, const QString& message) {
            lines << category + "|" + message;
        });
    platform::logMessage("merge", "plain");
    platform::logFormat("tonemap", "Unexpected error: Message=%s  Line=%d", "bad size", 42);
    // Putting the previous sink back keeps later tests' lines away from this list, which is a
    // local that dies with the test.
    platform::setLogSink(previous);
    EXPECT_EQ(lines,
              (QStringList{"merge|plain", "tonemap|Unexpected error: Message=bad size  Line=42"}));
}

TEST(Diagnostics, WithoutASinkLinesGoToStderr) {
    testing::internal::CaptureStderr();
    platform::logMessage("defaults", "cannot write prefs.ini");
    platform::logFormat("merge", "error code is: %d", -2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "defaults: cannot write prefs.ini\nmerge: error code is: -2\n");
}

}  // namespace
