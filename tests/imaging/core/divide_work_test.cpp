/*
 * Checks how DivideWork and DivideWorkDynamic split an index range into copies of a caller's
 * argument record and run a callback on each copy. Each copy carries its own WorkRange plus a
 * pointer to one shared Journal, so every callback run logs its piece, thread and events into the
 * same place under one mutex. The cases cover static splits, the chunked dynamic form, the order
 * of init, work and finish callbacks, hooks that make thread starts or allocations fail, and the
 * stderr trace printed while _debugThreading is set.
 */
#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One logged work range. Ordering ignores onThread, so sorting lines pieces up by index, while
// equality still compares where each piece ran.
struct Piece {
    int index, first, end, onThread;
    bool operator==(const Piece&) const = default;
    bool operator<(const Piece& o) const {
        return std::tie(index, first, end) < std::tie(o.index, o.first, o.end);
    }
};

// What the copies of one run saw; reached through the argument record.
struct Journal {
    std::mutex mutex;
    std::vector<Piece> pieces;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    // One counter per index, so every range used in these tests must lie within 0 to 199; record
    // bumps these outside the lock because they are atomic.
    std::vector<std::atomic<int>> hits = std::vector<std::atomic<int>>(200);
    std::atomic<int> inits{0};

    void note(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    std::vector<Piece> sorted() {
        std::vector<Piece> p = pieces;
        std::sort(p.begin(), p.end());
        return p;
    }
};

// Handed to the splitter by pointer and size; the tests expect each copy to get its own range
// while all copies share the journal pointer.
struct Args {
    WorkRange range;
    Journal* journal;
};

void record(void* arg) {
    Args* a = static_cast<Args*>(arg);
    Journal& j = *a->journal;
    for (int i = a->range.first; i < a->range.end; ++i)
        j.hits[size_t(i)]++;
    // pieces and threads are pushed under one lock, so entry k of each describes the same call,
    // which StaticSplits relies on when pairing them.
    std::lock_guard<std::mutex> lock(j.mutex);
    j.pieces.push_back({a->range.index, a->range.first, a->range.end, a->range.onThread});
    j.threads.push_back(std::this_thread::get_id());
    j.events.push_back("work " + std::to_string(a->range.index));
}
void init_copy(void* arg) {
    Args* a = static_cast<Args*>(arg);
    a->journal->inits++;
    a->journal->note("init " + std::to_string(a->range.index));
}
void finish_copy(void* arg) {
    Args* a = static_cast<Args*>(arg);
    a->journal->note("finish " + std::to_string(a->range.index));
}

Args args_for(Journal& j) {
    // All range fields are -1, so a test can tell whether the caller's own record was written
    // instead of a copy.
    return Args{WorkRange{-1, -1, -1, -1}, &j};
}

}  // namespace

TEST(DivideWork, StaticSplits) {
    struct Case {
        const char* name;
        int first, last, nThreads;
        std::vector<Piece> pieces;  // onThread as expected
    };
    const Case cases[] = {
        {"0-10 over 4", 0, 10, 4, {{0, 0, 2, 1}, {1, 2, 4, 1}, {2, 4, 6, 1}, {3, 6, 10, 1}}},
        {"0-3 over 8: one index each", 0, 3, 8, {{0, 0, 1, 1}, {1, 1, 2, 1}, {2, 2, 3, 1}}},
        {"offset range", 100, 107, 2, {{0, 100, 103, 1}, {1, 103, 107, 1}}},
        {"empty range, several threads: nothing", 5, 5, 4, {}},
        {"one thread: on the caller", 0, 10, 1, {{0, 0, 10, 0}}},
        {"empty range, one thread: one empty copy", 5, 5, 1, {{0, 5, 5, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal j;
        Args a = args_for(j);
        // The record goes in with its size, so the splitter works on copies; the check below
        // expects the caller's range to stay at -1.
        EXPECT_EQ(DivideWork(c.first, c.last, c.nThreads, record, &a, sizeof a), 0);
        EXPECT_EQ(j.sorted(), c.pieces);
        // A piece flagged onThread 1 must have run off the test's own thread, and a piece flagged
        // 0 on it.
        for (size_t k = 0; k < j.pieces.size(); ++k)
            EXPECT_EQ(j.pieces[k].onThread == 1, j.threads[k] != std::this_thread::get_id());
        EXPECT_EQ(a.range.index, -1) << "the caller's record is not touched";
    }
}

TEST(DivideWork, DynamicFormChoosesStaticPiecesOrWorkers) {
    struct Case {
        const char* name;
        int first, last, chunk, nThreads;
        std::vector<Piece> pieces;  // empty: dynamic, checked by coverage only
    };
    const Case cases[] = {
        {"chunk 30 over 0-100/4: four static copies",
         0,
         100,
         30,
         4,
         {{0, 0, 30, 1}, {1, 30, 60, 1}, {2, 60, 90, 1}, {3, 90, 100, 1}}},
        {"chunk 50 over 0-101/4: two copies", 0, 101, 50, 4, {{0, 0, 50, 1}, {1, 50, 101, 1}}},
        {"chunk -1 is DivideWork",
         0,
         10,
         -1,
         4,
         {{0, 0, 2, 1}, {1, 2, 4, 1}, {2, 4, 6, 1}, {3, 6, 10, 1}}},
        // A range far below one chunk still gets its one copy.
        {"range 3, chunk 100: one copy of the whole range", 0, 3, 100, 4, {{0, 0, 3, 0}}},
        {"chunk 10 over 0-100/4: dynamic", 0, 100, 10, 4, {}},
        {"chunk 7 over 0-200/8: dynamic, short last chunk", 0, 200, 7, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal j;
        Args a = args_for(j);
        EXPECT_EQ(DivideWorkDynamic(c.first, c.last, c.chunk, c.nThreads, init_copy, record,
                                    finish_copy, &a, sizeof a),
                  0);
        // Each index inside the range is hit exactly once and none outside it; ASSERT ends the
        // case at the first bad index.
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(j.hits[size_t(i)].load(), i >= c.first && i < c.last ? 1 : 0) << i;
        if (!c.pieces.empty()) {
            EXPECT_EQ(j.sorted(), c.pieces);
        } else {
            // Dynamic pieces start on a chunk boundary counted from first and end at the next
            // boundary or at last; for chunk 7 over 0-200 the final piece is 196-200, since 28 x 7
            // is 196.
            for (const Piece& p : j.pieces) {
                EXPECT_EQ((p.first - c.first) % c.chunk, 0);
                EXPECT_EQ(p.end, std::min(p.first + c.chunk, c.last));
            }
            // Only the dynamic cases check this: each of the nThreads workers gets one init,
            // however many chunks it takes.
            EXPECT_EQ(j.inits.load(), c.nThreads) << "one init per worker";
        }
    }
}

TEST(DivideWork, InitBeforeWorkAndFinishInCopyOrderAfterIt) {
    Journal j;
    Args a = args_for(j);
    // Chunk -1 splits 0-40 evenly, giving four copies of ten indices each.
    ASSERT_EQ(DivideWorkDynamic(0, 40, -1, 4, init_copy, record, finish_copy, &a, sizeof a), 0);
    // Position of the first event with this text, or events.size() if there is none.
    auto at = [&](const std::string& e) {
        return std::find(j.events.begin(), j.events.end(), e) - j.events.begin();
    };
    std::vector<std::string> finishes;
    for (const std::string& e : j.events)
        if (e.rfind("finish", 0) == 0) finishes.push_back(e);
    // Init and work events of different copies may interleave, but finishes must come strictly in
    // copy order.
    EXPECT_EQ(finishes, (std::vector<std::string>{"finish 0", "finish 1", "finish 2", "finish 3"}));
    for (int k = 0; k < 4; ++k) {
        const std::string n = std::to_string(k);
        EXPECT_LT(at("init " + n), at("work " + n));
        EXPECT_LT(at("work " + n), at("finish " + n));
    }
    EXPECT_EQ(j.inits.load(), 4);
}

TEST(DivideWork, CopyWhoseThreadCannotStartRunsOnTheCaller) {
    Journal j;
    Args a = args_for(j);
    {
        // The hook lasts only for this block; the expected pieces show the second thread start
        // refused and copy 1 running on the caller.
        ScopedThreadStartFailure failSecond(2);
        ASSERT_EQ(DivideWorkDynamic(0, 8, -1, 4, init_copy, record, nullptr, &a, sizeof a), 0);
    }
    EXPECT_EQ(j.sorted(),
              (std::vector<Piece>{{0, 0, 2, 1}, {1, 2, 4, 0}, {2, 4, 6, 1}, {3, 6, 8, 1}}));
    EXPECT_EQ(j.inits.load(), 4) << "init once per copy, also for the copy moved to the caller";

    // Dynamic mode: the refused worker takes chunks on the caller's thread.
    Journal d;
    Args b = args_for(d);
    {
        ScopedThreadStartFailure failFirst(1);
        // No init or finish callbacks here; worker 0's start is refused, yet coverage must stay
        // complete and some chunk of copy 0 must be logged as run on the caller.
        ASSERT_EQ(DivideWorkDynamic(0, 100, 10, 4, nullptr, record, nullptr, &b, sizeof b), 0);
    }
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(d.hits[size_t(i)].load(), 1) << i;
    EXPECT_TRUE(std::any_of(d.pieces.begin(), d.pieces.end(),
                            [](const Piece& p) { return p.index == 0 && p.onThread == 0; }));
}

TEST(DivideWork, CopiesThatCannotBeAllocatedRunNothing) {
    Journal j;
    Args a = args_for(j);
    // Not scoped to a block, so the hook stays in force until the test ends.
    ScopedWorkAllocFailure failFirst(1);
    // A failed allocation aborts the whole call with kErrNoMemory before any callback runs.
    EXPECT_EQ(DivideWork(0, 10, 4, record, &a, sizeof a), kErrNoMemory);
    EXPECT_TRUE(j.pieces.empty());
}

TEST(DivideWork, TraceLinesWhileDebugThreadingIsSet) {
    Journal j;
    Args a = args_for(j);
    testing::internal::CaptureStderr();
    // The flag is global and is reset right after the call. perThread in the header is 10 / 4 = 2,
    // and the last line takes the remainder, 6 - 10.
    _debugThreading = 1;
    DivideWork(0, 10, 4, record, &a, sizeof a);
    _debugThreading = 0;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "START=0 END=10 perThread=2\n"
              "----> 0: 0 - 2\n"
              "----> 1: 2 - 4\n"
              "----> 2: 4 - 6\n"
              "----> 3: 6 - 10\n");
    testing::internal::CaptureStderr();
    DivideWork(0, 10, 4, record, &a, sizeof a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "silent while the flag is 0";
}
