// Overhead of the row-band runner: empty bands over 4000 rows, time per call, for
// 1, 2, 8 and 32 threads (thread start and join dominate).
//
// Goal: overhead far below the band work it splits: well under a millisecond for 8 threads on
// an idle machine.
//
// Shared 8-core VM, Release, lightly loaded: n = 1 5 ns (no thread), n = 2 45 us,
// n = 8 270 us, n = 32 1 ms; DivideWork within noise of the same. Under heavy load
// the wall time grows to milliseconds while the CPU time stays as above.
#include <benchmark/benchmark.h>

#include "imaging/core/core.h"

namespace {

void BM_row_bands_empty_4000_rows(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        const int r = row_bands(n, 4000, [](const RowBand& b) { return b.rows; });
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_row_bands_empty_4000_rows)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
