/*
 * Checks RunRowBands under the thread budgets that ThreadScope installs. A per-pixel map is run at
 * several budgets and must give the same bytes as a single-threaded reference, even when
 * ScopedEngineThreadStartFailure makes worker starts fail. Logged bands must be whole, contiguous,
 * balanced runs of rows whose count follows the budget, the row count and the pixel count. The
 * remaining tests cover the budget of 1 outside any scope, nested calls running inline, failed
 * starts falling back to the caller, and an exception reaching the caller only after every band
 * has been joined, with the first failing band in band order winning.
 */
#include "ImagingLibs/ToneBalancer/ToneBalancer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace TmEngine;

namespace {

// The image is 600,600 pixels, so 32 bands hold about 18,768 pixels each.
constexpr int kWidth = 600;  // 1001 rows of 600 pixels: enough for 32 bands of 16k pixels
constexpr int kHeight = 1001;

// A per-pixel map over the rows of one band.
void MapRows(const std::vector<float>& in, std::vector<float>& out, int first, int count) {
    // Each band writes only rows first to first + count - 1, so bands on different threads never
    // share an output element and the result cannot depend on how the rows were split.
    for (int y = first; y < first + count; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t i = std::size_t(y) * kWidth + std::size_t(x);
            // Inputs lie in [0, 1], so the square root is defined and no output can equal the -1
            // sentinel.
            out[i] = std::sqrt(in[i]) * 0.75f + in[i] * in[i];
        }
}

std::vector<float> Input() {
    // The multiply and modulo spread the indices over 0..999, and dividing by 999 maps them into
    // [0, 1].
    std::vector<float> in(std::size_t(kWidth) * kHeight);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = float((i * 2654435761u) % 1000) / 999.0f;
    return in;
}

std::vector<float> RunMap(const std::vector<float>& in) {
    // Every element starts at -1, so any row that no band wrote still holds -1 afterwards.
    std::vector<float> out(in.size(), -1.0f);
    RunRowBands(kHeight, kWidth, [&](int first, int count) { MapRows(in, out, first, count); });
    return out;
}

struct BandLog {
    std::mutex mutex;
    std::vector<std::pair<int, int>> bands;
    std::set<std::thread::id> threads;
    void Add(int first, int count) {
        std::lock_guard<std::mutex> lock(mutex);
        bands.emplace_back(first, count);
        threads.insert(std::this_thread::get_id());
    }
};

}  // namespace

TEST(EngineThreads, SameBytesForEveryThreadCount) {
    const std::vector<float> in = Input();
    std::vector<float> reference;
    {
        // A budget of 1 gives one band on the caller, which serves as the reference for every
        // other count.
        ThreadScope scope(1);
        reference = RunMap(in);
    }
    // No -1 left means the single band covered every pixel.
    ASSERT_EQ(std::count(reference.begin(), reference.end(), -1.0f), 0);
    for (int n : {2, 8, 32}) {
        SCOPED_TRACE(n);
        ThreadScope scope(n);
        const std::vector<float> out = RunMap(in);
        EXPECT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(float)), 0);
        // The failing starts are expected to change only where bands run, not the bytes they
        // produce.
        ScopedEngineThreadStartFailure failing(2, 2);  // the second and third starts fail
        const std::vector<float> degraded = RunMap(in);
        EXPECT_EQ(std::memcmp(degraded.data(), reference.data(), out.size() * sizeof(float)), 0);
    }
}

TEST(EngineThreads, BandsAreWholeRowsCoveringTheImage) {
    struct Case {
        int budget, height;
        std::int64_t width;
        int bands;
    };
    // For {8, 1000, 40, 2}, 40,000 pixels split into three bands would give about 13,333 pixels
    // each, under 16k, so only two bands of 20,000 are allowed. For {8, 100, 100, 1}, 10,000
    // pixels are too few even for two bands.
    const Case cases[] = {
        {8, 1001, 600, 8},    // the budget decides
        {64, 1001, 600, 32},  // at most 32 threads
        {8, 1000, 40, 2},     // 40,000 pixels: two bands of 16k or more
        {8, 10, 100000, 8},   // wide rows: the budget still decides
        {8, 3, 100000, 3},    // never more bands than rows
        {8, 100, 100, 1},     // small work stays on the caller
        {0, 1001, 600, 1},    // a budget below 1 counts as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.budget << " threads, " << c.height << " rows");
        ThreadScope scope(c.budget);
        BandLog log;
        RunRowBands(c.height, c.width, [&](int first, int count) { log.Add(first, count); });
        ASSERT_EQ(int(log.bands.size()), c.bands);
        // Bands are logged in the order their threads finish, so they are sorted by first row
        // before checking contiguity.
        std::sort(log.bands.begin(), log.bands.end());
        int next = 0;
        for (const auto& [first, count] : log.bands) {
            EXPECT_EQ(first, next);
            // Band sizes differ by at most one row. For 1001 rows in 8 bands, 1001 / 8 = 125, so
            // each band holds 125 or 126 rows.
            EXPECT_GE(count, c.height / c.bands);
            EXPECT_LE(count, c.height / c.bands + 1);
            next = first + count;
        }
        EXPECT_EQ(next, c.height);
    }
}

TEST(EngineThreads, WithoutAScopeEverythingRunsOnTheCaller) {
    // No ThreadScope is open in this test, so the budget is 1.
    EXPECT_EQ(GetThreadBudget(), 1);
    BandLog log;
    RunRowBands(kHeight, kWidth, [&](int first, int count) { log.Add(first, count); });
    ASSERT_EQ(log.bands.size(), 1u);
    EXPECT_EQ(*log.threads.begin(), std::this_thread::get_id());

    // Workers open no scope, and the caller's bands run with a budget of 1: nothing nests.
    ThreadScope scope(4);
    // From here the caller's budget is 4, which splits the image into four bands.
    EXPECT_EQ(GetThreadBudget(), 4);
    std::atomic<int> nestedBands{0};
    std::atomic<int> budgetsSeen{0};
    RunRowBands(kHeight, kWidth, [&](int, int) {
        budgetsSeen += GetThreadBudget();
        RunRowBands(kHeight, kWidth, [&](int, int) { ++nestedBands; });
    });
    // Each of the four bands sees a budget of 1, so the sum is 4, and each nested RunRowBands runs
    // as a single band, which also makes 4.
    EXPECT_EQ(budgetsSeen.load(), 4);
    EXPECT_EQ(nestedBands.load(), 4);
    {
        ThreadScope inner(2);
        EXPECT_EQ(GetThreadBudget(), 2);
    }
    // The inner scope restored the outer budget when it closed.
    EXPECT_EQ(GetThreadBudget(), 4);
}

TEST(EngineThreads, FailedStartsRunOnTheCaller) {
    ThreadScope scope(4);
    // With a budget of 4 the three worker starts are all made to fail.
    ScopedEngineThreadStartFailure failing(1, 3);  // every worker start fails
    BandLog log;
    RunRowBands(kHeight, kWidth, [&](int first, int count) { log.Add(first, count); });
    // All four bands still run, and all of them run on the calling thread.
    EXPECT_EQ(log.bands.size(), 4u);
    ASSERT_EQ(log.threads.size(), 1u);
    EXPECT_EQ(*log.threads.begin(), std::this_thread::get_id());
}

TEST(EngineThreads, ExceptionReachesTheCallerAfterEveryBandJoined) {
    for (int failing : {0, 2, 5}) {
        SCOPED_TRACE(failing);
        ThreadScope scope(8);
        std::atomic<int> finished{0};
        try {
            RunRowBands(kHeight, kWidth, [&](int first, int count) {
                // Band i is taken to start at i * kHeight / 8, computed in 64 bits. For failing 5
                // that is 5005 / 8 = 625.
                if (first == int(std::int64_t(failing) * kHeight / 8))
                    throw cInvalidOperationException("band failed.", count, "f", "t", "s");
                // The sleep keeps the other bands running when the throw happens, so finished == 7
                // shows they were joined before the exception was rethrown.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++finished;
            });
            ADD_FAILURE() << "nothing thrown";
        } catch (const cInvalidOperationException& e) {
            EXPECT_STREQ(e.what(), "band failed.");
            EXPECT_EQ(finished.load(), 7);  // every other band ran to its end first
        }
    }
    // The first failing band in band order wins.
    ThreadScope scope(8);
    try {
        RunRowBands(kHeight, kWidth, [&](int first, int) {
            // The eight bands start at 0, 125, 250, 375, 500, 625, 750 and 875. Bands 625 and 750
            // throw "early" and band 875 throws "late", and band 625 comes first in band order.
            if (first > 500) throw std::runtime_error(first > 800 ? "late" : "early");
        });
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "early");
    }
}
