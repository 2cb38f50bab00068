// convert_to_rgbe on a 6000 x 4000 16-bit RGB photo through a 65536-entry
// linearising table, against a memcpy of the same 144 MB measured in the same
// run (counter ratio_to_memcpy). Repeated calls write into a buffer already
// touched; first_call_ms and first_call_hugepages_ms show one call into fresh
// memory, from the plain heap and from alloc_work.
//
// Goal: the conversion of five photos a small share of the merge (bench/job_pipeline).
//
// Shared 8-core VM (AVX-512 capable, AVX2 clone used), Release, under load:
// about 220 ms a call, 14-15 x the memcpy (16 ms); first call 260 ms into the heap,
// 240 ms into alloc_work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/core/core.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// A smooth scene with a clipped sky band and a black band, plus a little noise,
// so that every branch of the conversion runs in realistic proportions.
std::vector<uint16_t> make_photo() {
    std::vector<uint16_t> px(size_t(kWidth) * kHeight * 3);
    uint32_t noise = 12345;
    for (size_t y = 0; y < size_t(kHeight); ++y)
        for (size_t x = 0; x < size_t(kWidth); ++x) {
            uint16_t* p = &px[(y * kWidth + x) * 3];
            noise = noise * 1664525u + 1013904223u;
            const int n = int(noise >> 24) - 128;
            int base = int(65535.0 * x / kWidth * (0.3 + 0.7 * y / kHeight));
            if (y < size_t(kHeight) / 10) base = 65535;
            if (y > size_t(kHeight) * 19 / 20) base = 600;
            for (int c = 0; c < 3; ++c)
                p[c] = uint16_t(std::clamp(base * (8 + c) / 10 + n, 0, 65535));
        }
    return px;
}

std::vector<float> make_table() {
    std::vector<float> t(65536);
    for (int i = 1; i < 65536; ++i)
        t[size_t(i)] = float(std::pow(i / 65535.0, 2.2) * 65535.0);
    return t;
}

void BM_convert_to_rgbe_16bit_6000x4000(benchmark::State& state) {
    const std::vector<uint16_t> photo = make_photo();
    const std::vector<float> table = make_table();
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    const double memcpySeconds = lvbench::memcpy_seconds(photo.size() * sizeof(uint16_t));
    auto convert_into = [&](uint8_t* dst) {
        convert_to_rgbe(16, kWidth, kHeight, 3, kWidth * 3, 0, table.data(), photo.data(), dst);
    };
    // A first call writes into fresh memory and pays its page faults: once into a
    // plain heap block, once into a work block with huge pages.
    auto seconds_into = [&](uint8_t* dst) {
        const auto t0 = lvbench::Clock::now();
        convert_into(dst);
        benchmark::ClobberMemory();
        return lvbench::seconds_since(t0);
    };
    const std::unique_ptr<uint8_t[]> fresh(new uint8_t[out.size()]);
    const double firstSeconds = seconds_into(fresh.get());
    release_work_cache();
    const WorkBuffer<uint8_t> huge = alloc_work<uint8_t>(out.size());
    const double firstHugeSeconds = huge ? seconds_into(huge.get()) : 0.0;

    const lvbench::CallTimes t = lvbench::time_calls(state, [&] { convert_into(out.data()); });
    state.counters["memcpy_ms"] = memcpySeconds * 1e3;
    state.counters["first_call_ms"] = firstSeconds * 1e3;
    state.counters["first_call_hugepages_ms"] = firstHugeSeconds * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / memcpySeconds;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(photo.size() * sizeof(uint16_t)));
}
BENCHMARK(BM_convert_to_rgbe_16bit_6000x4000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
