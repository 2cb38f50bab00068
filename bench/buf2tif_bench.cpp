// buf2tif of a 6000 x 4000 16-bit RGB photo (144 MB of pixels) with a full set of metadata
// blocks into a temporary folder, against one fwrite of the same 144 MB into that folder
// measured in the same run (counter ratio_to_fwrite). The 16-to-8 path narrows the same
// pixels to 72 MB. Both writes land in the page cache (neither flushes to disk).
//
// Goal: saving costs no more than writing the pixels: a new file at about 1 x the fwrite.
//
// Shared 8-core VM, ext4, Release, under load from other builds (8 calls each):
//   new file:  16-bit 49-52 ms, 0.99-1.05 x the fwrite (47-52 ms); 16-to-8 46-47 ms.
//   replacing a file of the same size: 16-bit 139-143 ms against 91-100 ms for the fwrite
//   (1.44-1.53 x): the rename over the old 144 MB file makes ext4 free its blocks and start
//   write-back of the new one inside the call, the price of never leaving a half-written
//   file; 16-to-8 (72 MB) 90-95 ms, 0.9-1.06 x.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/core/core.h"
#include "imaging/fileio/fileio.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

const std::vector<uint16_t>& photo() {
    static const std::vector<uint16_t> px = [] {
        std::vector<uint16_t> v(size_t(kWidth) * kHeight * 3);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = uint16_t(i * 2654435761u >> 9);
        return v;
    }();
    return px;
}

std::string folder() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lv_buf2tif_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
}

double fwrite_seconds(const std::string& path, const void* data, size_t bytes) {
    const auto t0 = lvbench::Clock::now();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, bytes, f);
    std::fclose(f);
    return lvbench::seconds_since(t0);
}

void run(benchmark::State& state, bool narrow, bool replace) {
    const std::vector<uint16_t>& px = photo();
    const std::string dir = folder();
    const std::string out = dir + "/out.tif", ref = dir + "/ref.bin";
    ImageFileInfo info;
    info.words[0] = kWidth;
    info.words[1] = kHeight;
    info.words[2] = 3;
    info.words[3] = narrow ? 8 : 16;
    info.words[4] = 300;
    info.words[7] = narrow ? 1 : 0;
    info.words[10] = 1;
    ExifBuf exif{};
    std::strcpy(exif.model, "Canon EOS 5D");
    std::strcpy(exif.date, "2024:05:17 10:30:00");
    exif.words[0] = 100, exif.words[1] = 15999, exif.words[2] = 560, exif.words[3] = 100;
    GpsBuf gps{};
    gps.words[0] = 48, gps.words[1] = 1;
    gps.latitudeRef = 'N';
    MethodSettings s;
    def_param(1, &s);
    const int rowLength = narrow ? kWidth * 3 : kWidth * 6;
    const size_t bytes = px.size() * 2;
    auto call = [&] {
        return buf2tif(px.data(), &info, rowLength, nullptr, &exif, &gps, 0, nullptr, 1, &s, 0,
                       nullptr, out.c_str());
    };
    // The reference write alternates with the calls, so that both meet the same load and the
    // same amount of dirty page cache.
    auto t0 = lvbench::Clock::now();
    benchmark::DoNotOptimize(call());
    const double first = lvbench::seconds_since(t0);
    double total = 0, reference = 0;
    for (auto _ : state) {
        if (!replace) std::remove(ref.c_str());
        reference += fwrite_seconds(ref, px.data(), bytes);
        if (!replace) std::remove(out.c_str());
        t0 = lvbench::Clock::now();
        benchmark::DoNotOptimize(call());
        const double t = lvbench::seconds_since(t0);
        state.SetIterationTime(t);
        total += t;
    }
    const double n = double(state.iterations());
    state.counters["ms"] = total / n * 1e3;
    state.counters["first_call_ms"] = first * 1e3;
    state.counters["fwrite_144MB_ms"] = reference / n * 1e3;
    state.counters["ratio_to_fwrite"] = reference > 0 ? total / reference : 0;
    std::filesystem::remove_all(dir);
}

// A new file each time (the old one removed beforehand, untimed), and a file replacing one of
// the same size: buf2tif renames over it, the fwrite truncates it.
void BM_buf2tif_16bit(benchmark::State& state) {
    run(state, false, false);
}
void BM_buf2tif_16to8(benchmark::State& state) {
    run(state, true, false);
}
void BM_buf2tif_16bit_replacing(benchmark::State& state) {
    run(state, false, true);
}
void BM_buf2tif_16to8_replacing(benchmark::State& state) {
    run(state, true, true);
}

BENCHMARK(BM_buf2tif_16bit)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
BENCHMARK(BM_buf2tif_16to8)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
BENCHMARK(BM_buf2tif_16bit_replacing)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseManualTime();
BENCHMARK(BM_buf2tif_16to8_replacing)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseManualTime();

}  // namespace
