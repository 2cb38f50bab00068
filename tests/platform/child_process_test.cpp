/*
 * Tests ChildProcess::run, which starts a program from a request and reports the result. The
 * request gives the program, its arguments and a time limit. The result says whether the program
 * started, timed out or crashed, and gives its exit status and both outputs. A ScopedHandler swaps
 * in a function that answers requests in place of real programs for as long as the handler lives.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

namespace {

using platform::ChildProcess;
using platform::ChildProcessRequest;
using platform::ChildProcessResult;

TEST(ChildProcess, ArgumentsReachTheProgramAsGivenWithoutAShell) {
    ChildProcessRequest request;
    request.program = QStringLiteral("printf");
    // printf reuses "%s|" for each remaining argument, so the four arguments give four pipe-ended
    // fields, the empty one just "|". The $( ), quotes and * come out literally, which they would
    // not if a shell parsed them.
    request.arguments = {QStringLiteral("%s|"), QStringLiteral("two words"),
                         QStringLiteral("-leading"), QStringLiteral("$(id); \"q\" 'q' *"),
                         QStringLiteral("")};
    const ChildProcessResult r = ChildProcess::run(request);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.standardOutput, QByteArray("two words|-leading|$(id); \"q\" 'q' *||"));
}

TEST(ChildProcess, ReportsTheExitStatusErrorOutputAndAProgramThatCannotStart) {
    ChildProcessRequest request;
    request.program = QStringLiteral("sh");
    request.arguments = {QStringLiteral("-c"), QStringLiteral("echo oops >&2; exit 3")};
    ChildProcessResult r = ChildProcess::run(request);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.standardError, QByteArray("oops\n"));

    // The same request is reused with a path that does not exist: started is false and the exit
    // status is -1.
    request.program = QStringLiteral("/nonexistent/program");
    r = ChildProcess::run(request);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.exitStatus, -1);
}

TEST(ChildProcess, AProgramPastTheTimeLimitIsKilled) {
    ChildProcessRequest request;
    request.program = QStringLiteral("sleep");
    request.arguments = {QStringLiteral("60")};
    // sleep asks for 60 seconds but the limit is 100 ms; the kill counts as a crash and leaves the
    // exit status at -1.
    request.timeoutMs = 100;
    const ChildProcessResult r = ChildProcess::run(request);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_TRUE(r.crashed);
    EXPECT_EQ(r.exitStatus, -1);
}

TEST(ChildProcess, AnInstalledHandlerAnswersInPlaceOfTheProgram) {
    QStringList seen;
    {
        ChildProcess::ScopedHandler handler([&](const ChildProcessRequest& r) {
            seen = QStringList{r.program} + r.arguments;
            ChildProcessResult result;
            result.started = true;
            result.exitStatus = 7;
            return result;
        });
        EXPECT_EQ(ChildProcess::run({QStringLiteral("tool"), {QStringLiteral("a")}, 5}).exitStatus,
                  7);
    }
    EXPECT_EQ(seen, (QStringList{QStringLiteral("tool"), QStringLiteral("a")}));
    // Once the handler is destroyed the real program runs again, and this one cannot start.
    EXPECT_FALSE(ChildProcess::run({QStringLiteral("/nonexistent/tool"), {}, 5}).started);
}

}  // namespace
