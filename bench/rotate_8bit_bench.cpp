// rotate_8bit (lv_rotate's 8-bit quarter turn) of a 6000 x 4000 x 3 photo, clockwise and
// counter-clockwise, against a memcpy of the same 72 MB measured in the same run (counter
// ratio_to_memcpy).
//
// Goal: turning an upright photo a small share of its loading: well under 10 x the memcpy.
//
// Shared 8-core VM under heavy load, Release: about 85 ms of CPU a turn (100-150 ms wall),
// 6.3-7.3 x the memcpy (12-20 ms).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_timing.h"
#include "imaging/fileio/fileio.h"

namespace {

void BM_rotate_8bit_6000x4000(benchmark::State& state) {
    constexpr int kWidth = 6000, kHeight = 4000;
    const int orientation = int(state.range(0));
    std::vector<uint8_t> src(size_t(kWidth) * kHeight * 3), dst(src.size());
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 7 + i / 9973);
    const double memcpySeconds = lvbench::memcpy_seconds(src.size());
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        rotate_8bit(orientation, kWidth, kHeight, 3, src.data(), dst.data());
        benchmark::DoNotOptimize(dst.data());
    });
    state.counters["memcpy_ms"] = memcpySeconds * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / memcpySeconds;
}
BENCHMARK(BM_rotate_8bit_6000x4000)->Arg(6)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
