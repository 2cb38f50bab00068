// Corrections of a merged HDR image at full size: denoise1 at level 150 and ca_correct on a
// 6000 x 4000 PlanarRgbeImage of the synthetic interior with seeded noise (96 MB), each
// beside a memcpy of the image's bytes measured in the same run (counter ratio_to_memcpy).
// Both run on the caller's thread. The counters *_ms of the steps time each stage once by
// calling it alone on the same image, so that their shares can be read.
//
// Run with --benchmark_filter='denoise1|ca_correct'.
//
// Goal: a merge that asks for a correction still within the whole job's time
// (bench/job_pipeline); these figures show how far each is from it.
//
// Measured on this machine (8 threads of a Xeon, shared with other builds at a load average
// of 12 to 20), single-threaded as both operators are:
// denoise1 level 150: first call 3490 to 3560 ms, then 2680 to 2990 ms a call, memcpy 5.0 to
// 5.3 ms (ratio 536 to 560); stages: hdr_stats 460 to 540 ms (about 18 %), chroma pass
// 1270 ms (45 %), luma pass 1060 to 1150 ms (38 %).
// ca_correct 32 bits: first call 4370 ms, then 3540 ms a call, memcpy 4.7 ms (ratio 760);
// 190000 reference points; stages: green chain, reference points and red measurement
// 1490 ms (42 %), blue measurement 890 ms (25 %), resampling 520 ms a channel (2 x 15 %),
// the rest loading and writing the channels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/merge/merge.h"
#include "tests/support/rgbe_scene.h"

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr size_t kPixels = size_t(kW) * kH;

const std::vector<uint8_t>& merged_image() {
    static const std::vector<uint8_t> img = lvtest::scene_rgbe(kW, kH, 0.003, 17);
    return img;
}

template <typename F>
double time_once(F&& f) {
    const auto t0 = lvbench::Clock::now();
    f();
    return lvbench::seconds_since(t0);
}

void BM_denoise1_level150(benchmark::State& state) {
    const std::vector<uint8_t>& source = merged_image();
    std::vector<uint8_t> image(source.size()), out(source.size());
    int rc = 0;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        std::memcpy(image.data(), source.data(), source.size());  // denoise1 rewrites its input
        rc = denoise1(150, kW, kH, kW * 4, 3, 32, image.data(), out.data());
    });
    if (rc != kH) state.SkipWithError("denoise1 failed");
    const double copy = lvbench::memcpy_best_seconds(source.size());

    // The stages alone, as denoise1 runs them at level 150.
    float stats[6];
    std::vector<float> planes(5 * kPixels);
    std::memcpy(image.data(), source.data(), source.size());
    const double statsTime =
        time_once([&] { hdr_stats(0, kW, kH, 0, 0, 0, 1.0f / 300, image.data(), stats); });
    const double chromaTime = time_once([&] {
        denoise_chroma(1, kW, kH, 0, 0, 32, 1.0f, std::exp(stats[0]), std::exp(stats[1]),
                       planes.data(), image.data(), out.data());
    });
    std::memcpy(image.data(), out.data(), out.size());
    const double luminTime = time_once([&] {
        denoise_lumin(1, kW, kH, 0, 0, 32, stats[2], stats[3], stats[4], stats[5], planes.data(),
                      image.data(), out.data());
    });

    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["memcpy_ms"] = copy * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / copy;
    state.counters["hdr_stats_ms"] = statsTime * 1e3;
    state.counters["chroma_ms"] = chromaTime * 1e3;
    state.counters["lumin_ms"] = luminTime * 1e3;
}

void BM_ca_correct_32bit(benchmark::State& state) {
    const std::vector<uint8_t>& source = merged_image();
    std::vector<uint8_t> out(source.size());
    int rc = 0;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        rc = ca_correct(kW, kH, kW * 4, 32, nullptr, source.data(), 0,
                        reinterpret_cast<short*>(out.data()));
    });
    if (rc != 1) state.SkipWithError("ca_correct failed");
    const double copy = lvbench::memcpy_best_seconds(source.size());

    // The stages alone, as ca_correct runs them.
    std::vector<float> green(kPixels), chan(kPixels), scratch(kPixels), resampled(kPixels);
    const size_t cap = size_t(kCaPointLimit);
    std::vector<float> values(cap);
    std::vector<uint8_t> cellX(cap), cellY(cap);
    std::vector<short> inX(cap), inY(cap);
    CaPoints ref{values.data(), cellX.data(), cellY.data(), inX.data(), inY.data(), -1};
    int largest = 0;
    for (size_t y = 0; y < size_t(kH); ++y)
        for (size_t x = 0; x < size_t(kW); ++x)
            largest = std::max<int>(largest, source[y * 4 * kW + 3 * kW + x]);
    const int bias = 136 - largest;
    float minMax[2] = {0, 0};
    load_channel(1, kW, kH, kW * 4, 32, bias, nullptr, source.data(), minMax, green.data());
    const float scale = 65536.0f / (minMax[1] - minMax[0]);
    double energy = 0;
    float grid[2][200];
    load_channel(0, kW, kH, kW * 4, 32, bias, nullptr, source.data(), nullptr, chan.data());
    const double redTime = time_once([&] {
        ch_match(kW, kH, 32, minMax[0], scale, green.data(), chan.data(), scratch.data(), &ref,
                 &energy, grid[0]);
    });
    load_channel(2, kW, kH, kW * 4, 32, bias, nullptr, source.data(), nullptr, chan.data());
    const double blueTime = time_once([&] {
        ch_match(kW, kH, 32, minMax[0], scale, nullptr, chan.data(), scratch.data(), &ref, &energy,
                 grid[1]);
    });
    load_channel(0, kW, kH, kW * 4, 32, bias, nullptr, source.data(), nullptr, chan.data());
    const double resampleTime =
        time_once([&] { BicubMatcher(chan.data(), resampled.data(), grid[0], kW, kH); });

    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["memcpy_ms"] = copy * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / copy;
    state.counters["points"] = ref.count;
    state.counters["red_with_reference_ms"] = redTime * 1e3;
    state.counters["blue_ms"] = blueTime * 1e3;
    state.counters["resample_one_ms"] = resampleTime * 1e3;
}

}  // namespace

BENCHMARK(BM_denoise1_level150)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ca_correct_32bit)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
