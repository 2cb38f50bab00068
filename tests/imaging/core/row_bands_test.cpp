/*
 * Tests row_bands and row_bands_or_caller, which split a height into row bands and run a callback
 * once per band, on the caller or on their own threads. Each test passes a lambda that records its
 * RowBand, its thread or a chosen return value, then checks the band sizes, which rows were
 * covered, which result came back and which thread ran each band. ScopedThreadStartFailure and
 * ScopedWorkAllocFailure are scoped objects that make the k-th thread start or work allocation
 * fail while they live. BandLog gathers what the bands report, under a mutex, because bands call
 * it from several threads at once.
 */
#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"

#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Records each band together with the thread that ran it; the two vectors grow in step, so entry i
// of threads belongs to entry i of bands.
struct BandLog {
    std::mutex mutex;
    std::vector<RowBand> bands;
    std::vector<std::thread::id> threads;

    void add(const RowBand& b) {
        std::lock_guard<std::mutex> lock(mutex);
        bands.push_back(b);
        threads.push_back(std::this_thread::get_id());
    }
    // Places each band's row count at its band index rather than in arrival order, since threads
    // finish in any order; -1 would mark an index that no band reported.
    std::vector<int> rows_by_band() {
        std::vector<int> rows(bands.size(), -1);
        for (const RowBand& b : bands)
            rows[size_t(b.index)] = b.rows;
        return rows;
    }
};

}  // namespace

// With n at most 1, including 0 and negative counts, a single band of all 10 rows runs on the
// calling thread, and its return value is the result.
TEST(RowBands, FewerThanTwoThreadsRunOnceOnTheCaller) {
    for (int n : {0, 1, -3}) {
        SCOPED_TRACE(n);
        BandLog log;
        const int r = row_bands(n, 10, [&](const RowBand& b) {
            log.add(b);
            return 7;
        });
        EXPECT_EQ(r, 7);
        ASSERT_EQ(log.bands.size(), 1u);
        EXPECT_EQ(log.bands[0].firstRow, 0);
        EXPECT_EQ(log.bands[0].rows, 10);
        EXPECT_EQ(log.bands[0].count, 1);
        EXPECT_EQ(log.threads[0], std::this_thread::get_id());
    }
}

// Each band gets height / n rows and the last band also takes the remainder: for H=10 and n=4 that
// is 2, 2, 2 and 2 + 2 = 4. For H=3 and n=4 the first three bands are empty. For n=40 the count is
// capped at 32, giving 64 / 32 = 2 rows each.
TEST(RowBands, SplitsRowsWithTheRemainderInTheLastBand) {
    struct Case {
        const char* name;
        int n, height;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"H=10 n=4", 4, 10, {2, 2, 2, 4}},
        {"H=8 n=2", 2, 8, {4, 4}},
        {"fewer rows than bands", 4, 3, {0, 0, 0, 3}},
        {"n above 32 is 32", 40, 64, std::vector<int>(32, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandLog log;
        row_bands(c.n, c.height, [&](const RowBand& b) {
            log.add(b);
            return 0;
        });
        EXPECT_EQ(log.rows_by_band(), c.rows);
        for (size_t i = 0; i < log.bands.size(); ++i) {
            // count is the number of bands after the cap, and with two or more bands none of them
            // runs on the caller.
            EXPECT_EQ(log.bands[i].count, int(c.rows.size()));
            EXPECT_NE(log.threads[i], std::this_thread::get_id())
                << "bands run on their own threads";
        }
    }
}

// Any thread count writes every row exactly once, so a per-row operator's output
// cannot depend on the thread count.
TEST(RowBands, EveryRowIsCoveredExactlyOnceForAnyThreadCount) {
    for (int height : {1, 7, 100, 4001}) {
        for (int n : {1, 2, 3, 4, 8, 32}) {
            SCOPED_TRACE(testing::Message() << "H=" << height << " n=" << n);
            // The counters are atomic because bands increment them concurrently; a row hit twice
            // or never shows up as a count other than 1.
            std::vector<std::atomic<int>> hits(static_cast<size_t>(height));
            row_bands(n, height, [&](const RowBand& b) {
                for (int y = b.firstRow; y < b.firstRow + b.rows; ++y)
                    hits[size_t(y)]++;
                return 0;
            });
            for (int y = 0; y < height; ++y)
                ASSERT_EQ(hits[size_t(y)].load(), 1) << "row " << y;
        }
    }
}

// The result is the first failing band's value in band order, not in time order, or else the last
// band's value: {1, -5, 1, kErrNoMemory} gives -5 even if band 3 finishes first.
TEST(RowBands, ReportsTheFirstFailingBandElseTheLastBandsResult) {
    struct Case {
        const char* name;
        std::vector<int> bandResults;
        int expected;
    };
    const Case cases[] = {
        {"all bands fine: last band's value", {10, 11, 12, 13}, 13},
        {"band 1 of 4 out of memory", {1, kErrNoMemory, 1, 1}, kErrNoMemory},
        {"first failure in band order wins", {1, -5, 1, kErrNoMemory}, -5},
        {"last band fails", {1, 1, 1, -7}, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int r = row_bands(int(c.bandResults.size()), 100,
                                [&](const RowBand& b) { return c.bandResults[size_t(b.index)]; });
        EXPECT_EQ(r, c.expected);
    }
}

// A std::bad_alloc thrown inside a band is reported as kErrNoMemory rather than escaping the
// band's thread.
TEST(RowBands, BandThatThrowsBadAllocIsOutOfMemory) {
    const int r = row_bands(4, 40, [](const RowBand& b) -> int {
        if (b.index == 2) throw std::bad_alloc();
        return 1;
    });
    EXPECT_EQ(r, kErrNoMemory);
}

// The bands live in the caller's frame: when a start fails, the running bands
// must be joined before the splitter returns (ASan reports a use after return
// otherwise), and no later band may run.
TEST(RowBands, ThreadThatCannotStartJoinsStartedBandsAndReturnsMinus2) {
    std::atomic<int> finished{0};
    std::vector<int> ran(4, 0);
    int r;
    {
        // The third thread start fails while bands 0 and 1 sleep for 20 ms, so they are still
        // running at that moment; finished can only be 2 on return if row_bands joined them first.
        ScopedThreadStartFailure failThird(3);
        r = row_bands(4, 40, [&](const RowBand& b) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ran[size_t(b.index)] = 1;
            finished++;
            return 1;
        });
        EXPECT_EQ(finished.load(), 2) << "bands 0 and 1 were joined before returning";
    }
    EXPECT_EQ(r, kErrThreadStart);
    // Bands 2 and 3 never ran: no band after the failed start is run.
    EXPECT_EQ(ran, (std::vector<int>{1, 1, 0, 0}));
}

// The lambda stands for an operator that allocates a row buffer in each band; any band's
// allocation failure must become the whole call's result.
TEST(RowBands, WorkAllocationFailureInOneBandFailsTheOperator) {
    // A fake operator that allocates a row buffer per band, as real operators do.
    auto op = [](int n) {
        return row_bands(n, 64, [](const RowBand& b) {
            WorkBuffer<float> row = alloc_work<float>(size_t(b.rows) * 16);
            if (!row) return kErrNoMemory;
            row[0] = 1.0f;
            return 1;
        });
    };
    EXPECT_EQ(op(4), 1);
    // The second allocation of the next call fails, so one of its four bands returns kErrNoMemory;
    // the third call succeeds because the hook fires only once.
    ScopedWorkAllocFailure failSecond(2);
    EXPECT_EQ(op(4), kErrNoMemory);
    EXPECT_EQ(op(4), 1) << "the hook fails one allocation only";
}

TEST(RowBandsOrCaller, BandsWhoseThreadCannotStartRunOnTheCallerAfterTheOthers) {
    std::vector<int> ran(4, 0);
    std::vector<std::thread::id> who(4);
    std::atomic<int> finished{0};
    int r = 0;
    {
        ScopedThreadStartFailure failThird(3);
        r = row_bands_or_caller(4, 40, [&](const RowBand& b) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (b.index >= 2) {
                EXPECT_EQ(finished.load(), b.index) << "started bands joined first";
            }
            ran[size_t(b.index)] = b.rows;
            who[size_t(b.index)] = std::this_thread::get_id();
            finished++;
            return b.index == 3 ? 7 : 1;
        });
    }
    // Even with two bands run on the caller, the result is still the last band's value, 7.
    EXPECT_EQ(r, 7) << "the last band's result, as with all threads";
    EXPECT_EQ(ran, (std::vector<int>{10, 10, 10, 10}));
    EXPECT_EQ(who[2], std::this_thread::get_id());
    EXPECT_EQ(who[3], std::this_thread::get_id());
    EXPECT_NE(who[0], std::this_thread::get_id());
}

TEST(RowBandsOrCaller, ReportsTheFirstFailingBand) {
    // Band 1 returns kErrNoMemory and band 2 returns -9, so the first failure in band order wins
    // even when a thread start has failed.
    ScopedThreadStartFailure failFirst(1);
    const int r = row_bands_or_caller(3, 9, [](const RowBand& b) {
        return b.index == 1 ? kErrNoMemory : b.index == 2 ? -9 : 1;
    });
    EXPECT_EQ(r, kErrNoMemory);
}

// Runs after one another reuse kept threads, and every band of a run still runs at the same
// time as the others: each band waits until all of them have started, which would never end
// if two bands shared a thread.
TEST(RowBandsKeptThreads, EveryBandOfARunRunsAtOnceOnAThreadOfItsOwnRunAfterRun) {
    // n cycles through 2 to 8 across 200 runs. Each band spins until all n have arrived, so a run
    // ends only if all n bands run at the same time on distinct threads. The result is the last
    // band's index + 1 = n.
    for (int run = 0; run < 200; ++run) {
        const int n = 2 + run % 7;
        SCOPED_TRACE(n);
        std::atomic<int> arrived{0};
        BandLog log;
        const int r = row_bands(n, 100, [&](const RowBand& b) {
            log.add(b);
            arrived.fetch_add(1);
            while (arrived.load() < n)
                std::this_thread::yield();
            return b.index + 1;
        });
        ASSERT_EQ(r, n);
        ASSERT_EQ(log.bands.size(), size_t(n));
        for (std::thread::id id : log.threads)
            EXPECT_NE(id, std::this_thread::get_id());
    }
}

// A band that runs bands itself, and two callers at once: each run gets its own bands and
// results, whichever of them has the kept threads.
TEST(RowBandsKeptThreads, NestedRunsAndCallersAtOnceEachGetTheirOwnBands) {
    // Fills 64 rows with seed + y in four bands. It returns -1 if any row holds another run's
    // value, else row_bands' result, 1.
    auto inner = [](int seed) {
        std::vector<int> rows(64, 0);
        const int r = row_bands(4, 64, [&](const RowBand& b) {
            for (int y = b.firstRow; y < b.firstRow + b.rows; ++y)
                rows[size_t(y)] = seed + y;
            return 1;
        });
        for (int y = 0; y < 64; ++y)
            if (rows[size_t(y)] != seed + y) return -1;
        return r;
    };
    // Each of three one-row bands runs inner with its own seed, so row_bands is called from inside
    // a band. Two threads run this 50 times each with seeds 0 and 1000, so crossed bands would
    // leave wrong row values.
    auto outer = [&](int seed, std::atomic<int>* failures) {
        for (int k = 0; k < 50; ++k) {
            const int r = row_bands(3, 3, [&](const RowBand& b) { return inner(seed + b.index); });
            if (r != 1) failures->fetch_add(1);
        }
    };
    std::atomic<int> failures{0};
    std::thread other(outer, 1000, &failures);
    outer(0, &failures);
    other.join();
    EXPECT_EQ(failures.load(), 0);
}
