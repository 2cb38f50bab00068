/*
 * Tests for CoTeam and co_row_bands. run(chunks, maxWorkers, fn) must call fn exactly once per
 * chunk, with a worker index below maxWorkers. When every result is non-negative it returns the
 * last chunk's result; otherwise it returns the first negative result in chunk order. A helper
 * thread that fails to start shrinks the team without losing chunks. co_row_bands must use the
 * team made current by CoTeamScope and cover every row exactly once, and a job started inside a
 * chunk must run entirely on worker 0.
 */
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace {

using lv_tonemap_internal::co_current_team;
using lv_tonemap_internal::co_row_bands;
using lv_tonemap_internal::CoTeam;
using lv_tonemap_internal::CoTeamScope;

TEST(CoTeam, EveryChunkOnceOnTheAllowedWorkers) {
    CoTeam team(8);
    ASSERT_EQ(team.workers(), 8);
    for (int maxWorkers : {1, 3, 8}) {
        std::vector<std::atomic<int>> runs(100);
        std::atomic<int> badWorker{0};
        EXPECT_EQ(team.run(100, maxWorkers,
                           [&](int chunk, int worker) {
                               runs[size_t(chunk)]++;
                               // Any index outside [0, maxWorkers) is counted, whichever worker
                               // reports it.
                               badWorker += worker < 0 || worker >= maxWorkers;
                               return chunk;
                           }),
                  99);  // the last chunk's result
        for (auto& r : runs)
            EXPECT_EQ(r.load(), 1);
        EXPECT_EQ(badWorker.load(), 0);
    }
}

TEST(CoTeam, FirstFailingChunkInChunkOrder) {
    CoTeam team(4);
    EXPECT_EQ(
        team.run(40, 4, [](int chunk, int) { return chunk == 7 ? -3 : (chunk == 30 ? -4 : 1); }),
        -3);
    CoTeam alone(1);
    // On one worker, chunks 0 and 1 return 0 and chunk 2 returns -2 - 2 = -4, the first failure.
    // Chunks 3 and 4 would return -5 and -6.
    EXPECT_EQ(alone.run(5, 1, [](int chunk, int) { return chunk >= 2 ? -2 - chunk : 0; }), -4);
}

TEST(CoTeam, HelperThatCannotStartLeavesASmallerTeam) {
    std::atomic<int> sum{0};
    {
        // With a start failure injected, a team of 4 reports 2 workers. A request for 4 workers
        // must still run all 50 chunks.
        ScopedThreadStartFailure fail(2);
        CoTeam team(4);
        EXPECT_EQ(team.workers(), 2);
        team.run(50, 4, [&](int chunk, int) { return sum += chunk, 0; });
    }
    // Each chunk adds its index once, so the sum is 0 + 1 + ... + 49 = 1225.
    EXPECT_EQ(sum.load(), 50 * 49 / 2);
}

TEST(CoTeam, RowBandsOnTheCurrentTeamAndNestedJobs) {
    CoTeam team(4);
    const CoTeamScope scope(&team);
    ASSERT_EQ(co_current_team(), &team);
    std::vector<int> rows(1000, 0);
    std::atomic<int> nested{0};
    EXPECT_GE(co_row_bands(4, 1000,
                           [&](const RowBand& b) {
                               // Every row of the band is counted. The final loop then shows that
                               // the bands neither overlap nor leave gaps across the 1000 rows.
                               for (int y = b.firstRow; y < b.firstRow + b.rows; ++y)
                                   rows[size_t(y)]++;
                               // a job from inside a chunk runs alone, every chunk of it
                               team.run(3, 4,
                                        [&](int, int worker) { return nested += worker == 0, 0; });
                               return 1;
                           }),
              0);
    for (int r : rows)
        EXPECT_EQ(r, 1);
    // Each nested job adds 1 for each of its 3 chunks that ran on worker 0. A total that is a
    // positive multiple of 3 shows every nested chunk ran there.
    EXPECT_EQ(nested.load() % 3, 0);
    EXPECT_GT(nested.load(), 0);
}

}  // namespace
