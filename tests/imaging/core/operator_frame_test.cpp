/*
 * Tests the frame helpers shared by operators: the initialisers of the dimension and optimisation
 * records, the progress wrapper around a stop callback, elapsed-time measurement, the float
 * max/min helpers and ProfileLog. ProfileLog prints to standard output and appends to a log file
 * under HOME. Records are first filled with the byte 0x5a, so any field an initialiser skips shows
 * up as non-zero. Tests that change HOME restore it through HomeGuard, because later tests in the
 * same process read it.
 */
#include "imaging/core/core.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

TEST(OperatorFrame, RecordDefaults) {
    DimParams dim;
    std::memset(&dim, 0x5a, sizeof dim);
    init_dim_param(&dim);
    EXPECT_EQ(dim.width, 0);
    EXPECT_EQ(dim.height, 0);
    EXPECT_EQ(dim.spp, 3);
    EXPECT_EQ(dim.bpsIn, 8);
    EXPECT_EQ(dim.bpsOut, 8);
    // OR-ing the five fields checks that all of them are zero in one assertion.
    EXPECT_EQ(dim.rowIn | dim.rowOut | dim.bgrOrder | dim.layout1 | dim.layout2, 0);

    OptimParams optim;
    std::memset(&optim, 0x5a, sizeof optim);
    init_optim_param(&optim);
    EXPECT_EQ(optim.nbProc | optim.tempFileMode | optim.runMode, 0);
    for (char* p : {optim.sourceFile, optim.tempPath1, optim.tempPath2, optim.tempPath3,
                    optim.tempPath4, optim.tempPath5, optim.tempPath6})
        EXPECT_EQ(p, nullptr);
}

namespace {
// Holds the last fraction keep_going received; -1 means it was never called.
float g_seen = -1;
void keep_going(int32_t* stop, float fraction) {
    g_seen = fraction;
    (void)stop;
}
// Sets the stop flag handed to the callback, which progress turns into a 0 return.
void ask_to_stop(int32_t* stop, float) {
    *stop = 1;
}
}  // namespace

TEST(Progress, NullCallbackGoesOnAndAStopRequestGivesZero) {
    // A null callback is allowed and progress reports 1, meaning carry on.
    EXPECT_EQ(progress(nullptr, 0.5f), 1);
    EXPECT_EQ(progress(keep_going, 0.25f), 1);
    EXPECT_EQ(g_seen, 0.25f);
    EXPECT_EQ(progress(ask_to_stop, 0.5f), 0);
}

TEST(OperatorFrame, ElapsedTimeBorrowsMicroseconds) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    // Start 2 s earlier but with more microseconds than now: the difference borrows.
    struct timeval start {
        now.tv_sec - 3, 999999
    };
    // The gap is 2.000001 s plus the sub-second part of now, so it lies in [2, 3) s; the upper
    // bound 3.5 leaves slack for a slow run.
    const float t = ElapsedTime(start);
    EXPECT_GT(t, 2.0f);
    EXPECT_LT(t, 3.5f);
}

TEST(OperatorFrame, MaxAndMinKeepTheSecondUnlessTheFirstWins) {
    EXPECT_EQ(max(2.0f, 1.0f), 2.0f);
    EXPECT_EQ(max(1.0f, 2.0f), 2.0f);
    EXPECT_EQ(min(2.0f, 1.0f), 1.0f);
    EXPECT_EQ(min(-1.0f, 2.0f), -1.0f);
    // With NaN as the first argument the comparison fails, so the second argument comes back from
    // both max and min.
    EXPECT_EQ(max(NAN, 1.0f), 1.0f);
    EXPECT_EQ(min(NAN, 1.0f), 1.0f);
}

namespace {

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p);
    // Returns the whole file, or an empty string if the file cannot be opened.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Restores HOME after a test changed it.
struct HomeGuard {
    std::string saved;
    bool had;
    // Records whether HOME was set at all, so the destructor can unset it instead of setting it to
    // an empty value.
    HomeGuard() : had(std::getenv("HOME") != nullptr) {
        if (had) saved = std::getenv("HOME");
    }
    ~HomeGuard() {
        if (had)
            setenv("HOME", saved.c_str(), 1);
        else
            unsetenv("HOME");
    }
};

}  // namespace

TEST(OperatorFrame, ProfileLogAppendsToTheFileInHome) {
    HomeGuard guard;
    // Naming the directory after the process id keeps test processes running at the same time from
    // sharing it.
    const auto dir =
        std::filesystem::temp_directory_path() / ("lv_profile_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("HOME", dir.c_str(), 1);
    testing::internal::CaptureStdout();
    ProfileLog("step %d took %.1f s\n", 1, 0.5);
    ProfileLog("step %d took %.1f s\n", 2, 1.5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "step 1 took 0.5 s\nstep 2 took 1.5 s\n");
    // Both lines appear in order in the file, so each call appends rather than rewriting the file.
    EXPECT_EQ(read_all(dir / "LVProfileLog.txt"), "step 1 took 0.5 s\nstep 2 took 1.5 s\n");
    std::filesystem::remove_all(dir);
}

// HOME comes from outside; a value longer than any fixed path buffer must not
// overflow (ASan), and the text still reaches the standard output.
TEST(OperatorFrame, ProfileLogWithOverlongHomeWritesStdoutOnly) {
    HomeGuard guard;
    const std::string overlong = "/tmp/" + std::string(5000, 'h');
    for (const char* home : {overlong.c_str(), static_cast<const char*>(nullptr)}) {
        if (home)
            setenv("HOME", home, 1);
        else
            unsetenv("HOME");
        testing::internal::CaptureStdout();
        ProfileLog("x=%d\n", 7);
        // Only standard output is checked here, for the overlong HOME and for HOME unset.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "x=7\n");
    }
}
