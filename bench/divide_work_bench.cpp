// Overhead of DivideWork beside the row-band runner: empty work over 0 to 4000
// for 1, 2, 8 and 32 threads, time per call.
//
// Goal: no more overhead than the row-band runner (bench/row_bands_bench.cpp): well under a
// millisecond for 8 threads on an idle machine.
#include <benchmark/benchmark.h>

#include "imaging/core/core.h"

namespace {

struct EmptyArgs {
    WorkRange range;
};

void empty_work(void* arg) {
    benchmark::DoNotOptimize(static_cast<EmptyArgs*>(arg)->range.end);
}

void BM_DivideWork_empty_4000(benchmark::State& state) {
    const int n = int(state.range(0));
    EmptyArgs args{};
    for (auto _ : state)
        DivideWork(0, 4000, n, empty_work, &args, sizeof args);
}
BENCHMARK(BM_DivideWork_empty_4000)->Arg(1)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace
