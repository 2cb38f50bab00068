// Timing helpers shared by the benchmarks: wall time since a point, and the reference time of a
// memcpy of the same bytes measured in the same run (figures are reported as ratios to it).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace lvbench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

/// Mean time of a memcpy of `bytes` between warm buffers.
inline double memcpy_seconds(size_t bytes, int reps = 20) {
    std::vector<unsigned char> src(bytes, 1), dst(bytes, 0);
    std::memcpy(dst.data(), src.data(), bytes);
    const auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    return seconds_since(t0) / reps;
}

}  // namespace lvbench
