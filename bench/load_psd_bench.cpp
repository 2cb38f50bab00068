// load_psd of a 6000 x 4000 16-bit PackBits PSD (the whole image data read at once, three
// planes unpacked and spread into interleaved RGB), against a memcpy of the 144 MB output
// measured in the same run (counter ratio_to_memcpy). The file is built once and stays in
// the page cache, so the figure is the decoder's own cost.
//
// Goal: loading a PSD photo no slower than decoding a JPEG of the same size
// (bench/image_decoder_bench.cpp): about 10 x the memcpy.
//
// Shared 8-core VM under heavy load (load average above 30), Release: about 250 ms a call
// (160 ms of CPU), 10 x the memcpy (25 ms); first call 300 ms. One interleaving pass over the
// three decoded planes writes each output line once. The builder's default pattern (bytes
// repeating in pairs) is the worst case for PackBits: about 390 ms of CPU.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/fileio/fileio.h"
#include "tests/support/file_builders.h"

namespace {

void BM_load_psd_16bit_rle_6000x4000(benchmark::State& state) {
    lvtest::PsdImage img;
    img.width = 6000;
    img.height = 4000;
    img.depth = 16;
    img.compression = 1;
    // A photo-like scene: smooth ramps with a little noise, so that 16-bit rows pack mostly
    // into literal runs, as camera data do.
    img.samples.resize(size_t(3) * img.width * img.height);
    uint32_t noise = 12345;
    size_t i = 0;
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t y = 0; y < img.height; ++y)
            for (uint32_t x = 0; x < img.width; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const uint32_t base = 40000u * x / img.width + 8000u * y / img.height + 3000u * c;
                img.samples[i++] = std::min<uint32_t>(base + (noise >> 25), 65535);
            }
    const lvtest::BuiltFile file(lvtest::build_psd(img), ".psd");
    ImageFileInfo info;
    if (getPsdInfo(file.c_str(), &info) < 0) {
        state.SkipWithError("getPsdInfo failed");
        return;
    }
    info.words[10] = 32;
    std::vector<uint16_t> out(size_t(img.width) * img.height * 3);
    const double memcpySeconds = lvbench::memcpy_seconds(out.size() * sizeof(uint16_t));
    int result = 0;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        result = load_psd(1, file.c_str(), &info, 0, out.data());
        benchmark::DoNotOptimize(out.data());
    });
    if (result != int(img.height)) state.SkipWithError("load_psd failed");
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["memcpy_ms"] = memcpySeconds * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / memcpySeconds;
}
BENCHMARK(BM_load_psd_16bit_rle_6000x4000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
