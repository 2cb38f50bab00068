// raw_convert type 0 (the live fallback: PPG, camera balance, sRGB, BT.709 curve) of a
// generated 24 MP DNG mosaic, beside LibRaw's own open, unpack and dcraw_process at the same
// quality with a copy of its 16-bit output through its own curve. Both read the same file, so
// x_libraw is the cost of running the steps ourselves and of our output; x_memcpy compares with
// a copy of the 144 MB output.
//
// Goal: x_libraw at most 1: converting a raw photo ourselves costs no more than LibRaw's own.
//
// Shared 8-core machine, Release: raw_convert 1514 ms (first call 1486 ms), LibRaw 1574 ms
// (x_libraw 0.96), x_memcpy 79.
#include <benchmark/benchmark.h>

#include <libraw/libraw.h>

#include <memory>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/fileio/fileio.h"
#include "imaging/fileio/raw_rules.h"
#include "tests/support/file_builders.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

void BM_raw_convert_type0(benchmark::State& state) {
    lvtest::DngSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    const lvtest::BuiltFile file(lvtest::build_dng(spec), ".dng");
    const char* path = file.c_str();
    OutColorSpaceInfo cs;
    RawInfo probed;
    if (get_raw_info(path, &cs, &probed) != 16) {
        state.SkipWithError("probe failed");
        return;
    }
    std::vector<uint16_t> buf(lv::fileio::raw_buffer_bytes(&probed) / 2);
    const RawConvertOptions options;
    bool ok = true;
    const lvbench::CallTimes ours = lvbench::time_calls(state, [&] {
        RawInfo ri = probed;
        ok = raw_convert2(0, path, &options, &ri, 0, 0, buf.data()) == kHeight && ok;
        benchmark::DoNotOptimize(buf.data());
    });

    // LibRaw's own processing of the same file, timed the same number of times.
    double libraw_total = 0;
    const int reps = static_cast<int>(state.iterations());
    for (int i = 0; i < reps; ++i) {
        const auto t0 = lvbench::Clock::now();
        auto raw = std::make_unique<LibRaw>();
        raw->open_file(path);
        raw->unpack();
        raw->imgdata.params.user_qual = 2;
        raw->imgdata.params.use_camera_wb = 1;
        raw->imgdata.params.output_bps = 16;
        ok = raw->dcraw_process() == LIBRAW_SUCCESS &&
             raw->copy_mem_image(buf.data(), kWidth * 6, 0) == LIBRAW_SUCCESS && ok;
        benchmark::DoNotOptimize(buf.data());
        libraw_total += lvbench::seconds_since(t0);
    }
    if (!ok) state.SkipWithError("a conversion failed");
    const double libraw = libraw_total / reps;
    state.counters["ms_per_call"] = ours.perCall * 1e3;
    state.counters["first_call_ms"] = ours.first * 1e3;
    state.counters["libraw_ms"] = libraw * 1e3;
    state.counters["x_libraw"] = ours.perCall / libraw;
    state.counters["x_memcpy"] =
        ours.perCall / lvbench::memcpy_seconds(size_t(kWidth) * kHeight * 6, 5);
}
BENCHMARK(BM_raw_convert_type0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
