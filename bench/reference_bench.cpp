// Reference figure for every other benchmark: a plain copy of the same number
// of bytes. Kernels report their time and, where useful, a ratio to this copy
// measured in the same run, so that figures from different machines compare.
//
// Goal: none of its own; it is the yardstick of the others.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

static void BM_memcpy(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> src(bytes, 1), dst(bytes, 0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
// 1 MB, 24 MP x 1 byte, 24 MP x 3 x 2 bytes (a 16-bit RGB photo).
BENCHMARK(BM_memcpy)
    ->Arg(1 << 20)
    ->Arg(24'000'000)
    ->Arg(144'000'000)
    ->Unit(benchmark::kMillisecond);
