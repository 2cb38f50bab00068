// raw_convert type 0 (the live fallback: PPG, camera balance, sRGB, BT.709 curve) of a
// generated 24 MP DNG mosaic, beside LibRaw's own open, unpack, dcraw_process at the same
// quality and a copy of its 16-bit output through its own curve. Both read the same file, so
// the ratio of the two times is the cost of running the steps ourselves and of our output.
// Shared 8-core machine, Release, mean of 3: raw_convert 1435 ms, LibRaw 1560 ms (ratio 0.92);
// a copy of the 144 MB output takes 18 ms.
#include <benchmark/benchmark.h>

#include <libraw/libraw.h>

#include <memory>
#include <vector>

#include "imaging/fileio/fileio.h"
#include "imaging/fileio/raw_internal.h"
#include "tests/support/file_builders.h"

namespace {

const lvtest::BuiltFile& dng_24mp() {
    static const lvtest::BuiltFile file = [] {
        lvtest::DngSpec spec;
        spec.width = 6000;
        spec.height = 4000;
        return lvtest::BuiltFile(lvtest::build_dng(spec), ".dng");
    }();
    return file;
}

void BM_raw_convert_type0(benchmark::State& state) {
    const char* path = dng_24mp().c_str();
    OutColorSpaceInfo cs;
    RawInfo probed;
    if (get_raw_info(path, &cs, &probed) != 16) {
        state.SkipWithError("probe failed");
        return;
    }
    std::vector<uint16_t> buf(lv::fileio::raw_buffer_bytes(&probed) / 2);
    const RawConvertOptions options;
    for (auto _ : state) {
        RawInfo ri = probed;
        const int rows = raw_convert2(0, path, &options, &ri, 0, 0, buf.data());
        if (rows != 4000) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(buf.data());
    }
}
BENCHMARK(BM_raw_convert_type0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_libraw_dcraw_process(benchmark::State& state) {
    const char* path = dng_24mp().c_str();
    std::vector<uint16_t> buf(size_t(6000) * 4000 * 3);
    for (auto _ : state) {
        auto raw = std::make_unique<LibRaw>();
        raw->open_file(path);
        raw->unpack();
        raw->imgdata.params.user_qual = 2;
        raw->imgdata.params.use_camera_wb = 1;
        raw->imgdata.params.output_bps = 16;
        if (raw->dcraw_process() != LIBRAW_SUCCESS ||
            raw->copy_mem_image(buf.data(), 6000 * 6, 0) != LIBRAW_SUCCESS)
            state.SkipWithError("LibRaw failed");
        benchmark::DoNotOptimize(buf.data());
    }
}
BENCHMARK(BM_libraw_dcraw_process)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
