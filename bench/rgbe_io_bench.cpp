// Radiance files of a 6000 x 4000 PlanarRgbeImage of the synthetic interior: lv_io_rgbe_write
// (run-length rows, written beside the target and renamed) and lv_io_read_rgbe, beside an
// fwrite and an fread of the same 96 MB of pixel bytes in the same folder and run (counters
// ratio_to_fwrite / ratio_to_fread). Files go to $TMPDIR (default /tmp).
//
// Goal: each under 0.5 s.
//
// Shared 8-core VM, Release, other builds running: write 245 ms (8.9 x an fwrite of the raw
// 96 MB, 27.5 ms; the smooth scene packs well), read 28 ms (4.1 x an fread, 6.9 ms), both from
// and to the page cache.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/core/core.h"
#include "imaging/fileio/fileio.h"
#include "tests/support/rgbe_images.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

const std::vector<uint8_t>& scene() {
    static const std::vector<uint8_t> image = lvtest::make_scene_rgbe(kWidth, kHeight);
    return image;
}

std::string bench_path(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

double fwrite_seconds(const std::string& path, const std::vector<uint8_t>& bytes) {
    const auto t0 = lvbench::Clock::now();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return lvbench::seconds_since(t0);
}

double fread_seconds(const std::string& path, std::vector<uint8_t>& bytes) {
    const auto t0 = lvbench::Clock::now();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
        benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
    }
    return lvbench::seconds_since(t0);
}

// The reference: the best of three plain fwrites (freads) of the same bytes in the same folder.
double best_of_three(const std::function<double()>& once) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i)
        best = std::min(best, once());
    return best;
}

void BM_rgbe_io_write_6000x4000(benchmark::State& state) {
    const std::vector<uint8_t>& image = scene();
    const std::string path = bench_path("lv_bench_rgbe_io.hdr");
    const std::string raw = bench_path("lv_bench_rgbe_io.raw");
    const double fwriteSeconds = best_of_three([&] { return fwrite_seconds(raw, image); });
    std::remove(raw.c_str());
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        if (lv_io_rgbe_write(path.c_str(), kWidth, kHeight, nullptr, nullptr, image.data()) !=
            kHeight)
            state.SkipWithError("lv_io_rgbe_write failed");
    });
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["fwrite_ms"] = fwriteSeconds * 1e3;
    state.counters["ratio_to_fwrite"] = t.perCall / fwriteSeconds;
    std::remove(path.c_str());
}
BENCHMARK(BM_rgbe_io_write_6000x4000)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_rgbe_io_read_6000x4000(benchmark::State& state) {
    const std::vector<uint8_t>& image = scene();
    const std::string path = bench_path("lv_bench_rgbe_io.hdr");
    const std::string raw = bench_path("lv_bench_rgbe_io.raw");
    if (lv_io_rgbe_write(path.c_str(), kWidth, kHeight, nullptr, nullptr, image.data()) !=
        kHeight) {
        state.SkipWithError("lv_io_rgbe_write failed");
        return;
    }
    fwrite_seconds(raw, image);
    std::vector<uint8_t> out(image.size()), bytes(image.size());
    const double freadSeconds = best_of_three([&] { return fread_seconds(raw, bytes); });
    std::remove(raw.c_str());
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        if (lv_io_read_rgbe(kWidth, kHeight, path.c_str(), out.data()) != kHeight)
            state.SkipWithError("lv_io_read_rgbe failed");
    });
    if (out != image) state.SkipWithError("read back differs");
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["fread_ms"] = freadSeconds * 1e3;
    state.counters["ratio_to_fread"] = t.perCall / freadSeconds;
    std::remove(path.c_str());
}
BENCHMARK(BM_rgbe_io_read_6000x4000)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
