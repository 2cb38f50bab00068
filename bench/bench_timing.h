// Timing helpers shared by the benchmarks: wall time since a point, the page faults so far, and
// the reference time of a memcpy of the same bytes measured in the same run (figures are reported
// as ratios to it).
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace lvbench {

using Clock = std::chrono::steady_clock;

/// The process's minor page faults so far (every thread's): fresh pages faulted in.
inline long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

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

/// Shortest of `reps` memcpys of `bytes` between warm buffers: the copy at its best, for
/// benchmarks that compare a single call against it.
inline double memcpy_best_seconds(size_t bytes, int reps = 5) {
    std::vector<unsigned char> src(bytes, 1), dst(bytes, 0);
    std::memcpy(dst.data(), src.data(), bytes);  // touch the pages first
    double best = 1e9;
    for (int i = 0; i < reps; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        const double t = seconds_since(t0);
        if (t < best) best = t;
    }
    return best;
}

/// Times `call` once before the loop (the first call) and then once per benchmark iteration.
struct CallTimes {
    double first = 0;    ///< seconds of the first call
    double perCall = 0;  ///< mean seconds of the calls in the loop
};

template <typename Call>
CallTimes time_calls(benchmark::State& state, Call&& call) {
    CallTimes t;
    auto t0 = Clock::now();
    call();
    t.first = seconds_since(t0);
    double total = 0;
    for (auto _ : state) {
        t0 = Clock::now();
        call();
        total += seconds_since(t0);
        benchmark::ClobberMemory();
    }
    t.perCall = total / static_cast<double>(state.iterations());
    return t;
}

}  // namespace lvbench
