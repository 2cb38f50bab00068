// The image decoder on 24 MP photos held in memory: a 6000 x 4000 16-bit RGB TIFF (uncompressed
// strips of 16 rows, as converters write them) and a 6000 x 4000 RGB JPEG (quality 90, 4:2:0,
// its profile in three APP2 chunks). x_memcpy compares each call with a copy of the decoded
// bytes (144 MB and 72 MB) between warm buffers, measured in the same run.
// Shared 8-core machine (load average about 50), Release, one decoding thread: TIFF 34 ms
// (first call 58-84 ms, x_memcpy 1.4-1.6); JPEG smooth 73-76 ms (first 91-95 ms, x_memcpy
// 4.6-5.0), textured 239-252 ms (first 242-272 ms, x_memcpy 13-16).
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/bench_timing.h"
#include "platform/image_decoder.h"
#include "tests/support/file_builders.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

void run(benchmark::State& state, const lvtest::Bytes& file, platform::ImageDecoder::TypeHint hint,
         size_t decodedBytes) {
    bool ok = true;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        const QList<platform::Bitmap> reps =
            platform::ImageDecoder::representations(std::span<const uint8_t>(file), hint);
        ok = reps.size() == 1 && reps[0].byteCount() == decodedBytes && ok;
        if (!reps.isEmpty()) benchmark::DoNotOptimize(reps[0].pixels());
    });
    if (!ok) state.SkipWithError("a decode failed");
    state.counters["ms_per_call"] = t.perCall * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["memcpy_ms"] = lvbench::memcpy_seconds(decodedBytes, 5) * 1e3;
    state.counters["x_memcpy"] = t.perCall / (state.counters["memcpy_ms"] / 1e3);
}

void BM_image_decoder_tiff16(benchmark::State& state) {
    lvtest::TiffImage img;
    img.width = kWidth;
    img.height = kHeight;
    img.bits = 16;
    img.rows_per_strip = 16;
    lvtest::TiffBuilder b;
    const int ifd = b.add_ifd();
    b.add_image(ifd, img);
    b.add_bytes(ifd, 34675, lvtest::tiff::kUndefined, lvtest::build_icc());
    run(state, b.bytes(), platform::ImageDecoder::TypeHint::Tiff, size_t(kWidth) * kHeight * 6);
}
BENCHMARK(BM_image_decoder_tiff16)->Unit(benchmark::kMillisecond)->Iterations(5);

// textured: the smooth pattern with +-24 of hashed noise, so that the entropy decoder works
// about as hard as on a detailed photo (a file of 9.7 MB in place of 0.5 MB).
void BM_image_decoder_jpeg(benchmark::State& state) {
    lvtest::JpegImage img;
    img.width = kWidth;
    img.height = kHeight;
    if (state.range(0)) {
        img.pixels = lvtest::jpeg_pattern(img);
        uint32_t h = 12345;
        for (uint8_t& v : img.pixels) {
            h = h * 1664525u + 1013904223u;
            v = uint8_t(std::clamp(int(v) + int(h >> 24) % 49 - 24, 0, 255));
        }
    }
    const lvtest::Bytes icc = lvtest::build_icc();
    const auto parts = lvtest::icc_chunk_payloads(icc, 3);
    lvtest::JpegBuilder b(img);
    b.icc_chunk(2, 3, parts[1]).icc_chunk(1, 3, parts[0]).icc_chunk(3, 3, parts[2]);
    const lvtest::Bytes file = b.bytes();
    state.counters["file_MB"] = double(file.size()) / 1e6;
    run(state, file, platform::ImageDecoder::TypeHint::Jpeg, size_t(kWidth) * kHeight * 3);
}
BENCHMARK(BM_image_decoder_jpeg)
    ->ArgName("textured")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
