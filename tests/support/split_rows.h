// Row splitting for the fixture generators: rows are independent, so the result never depends on
// the number of threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace lvtest {

/// Calls fn(y0, y1) on disjoint row ranges covering [0, height), on up to `threads` threads
/// (0: one a core, at most 32), with no fewer than 16k pixels a thread. Rethrows the first
/// exception a band threw, after every band has ended.
template <typename Fn>
void split_rows(int width, int height, int threads, Fn&& fn) {
    int n = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
    n = std::clamp(n, 1, 32);
    const int64_t pixels = static_cast<int64_t>(width) * height;
    n = static_cast<int>(std::min<int64_t>({n, std::max<int64_t>(1, pixels / 16384), height}));
    if (n <= 1) {
        fn(0, height);
        return;
    }
    std::vector<std::exception_ptr> errors(static_cast<size_t>(n));
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(n));
    try {
        for (int t = 0; t < n; ++t) {
            const int y0 = static_cast<int>(static_cast<int64_t>(height) * t / n);
            const int y1 = static_cast<int>(static_cast<int64_t>(height) * (t + 1) / n);
            pool.emplace_back([&fn, &errors, t, y0, y1] {
                try {
                    fn(y0, y1);
                } catch (...) {
                    errors[static_cast<size_t>(t)] = std::current_exception();
                }
            });
        }
    } catch (...) {
        // A thread that cannot start: let the started ones finish before reporting it.
        for (auto& th : pool)
            th.join();
        throw;
    }
    for (auto& th : pool)
        th.join();
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace lvtest
