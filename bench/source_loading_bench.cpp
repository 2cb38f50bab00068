// The step-1 loader (ImageSelectionController::getImageData) on 24 MP photos on disk: a
// 6000 x 4000 16-bit RGB TIFF (strips of 16 rows) and a 6000 x 4000 RGB JPEG with EXIF
// orientation 6 (quality 90, made as image_decoder_bench.cpp makes its inputs). Beside each, in
// the same run: the decoder alone on the file's bytes, the decoder on the file (read included,
// as the loader calls it) and the best memcpy of the decoded bytes. own_best_ms = the loader's
// best call - the decoder's best call on the file. BM_source_loading_own_work times the
// loader's own work alone (loadedPhotoFromBitmap: 8-bit conversion and turn into fresh memory)
// on 1 and 8 threads.
//
// Goal: the loader's own work small beside the decode, so that loading is the decoder's speed.
//
// Shared 8-core machine (load average about 20), Release, own work on 8 threads: TIFF 49 ms
// (best 30, first call 129), JPEG turned 65 ms (best 42, first 137); on 1 thread 81 and 101 ms.
// The memcpy of the 72 MB output takes 4-6 ms. Reading the 144 MB TIFF file dominates the whole
// load (1.7 s against 26 ms for decoding the bytes held in memory).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <QTemporaryDir>

#include "app/image_selection_controller.h"
#include "bench/bench_inputs.h"
#include "bench/bench_timing.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/image_decoder.h"
#include "tests/support/file_builders.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

lvtest::Bytes jpeg6() {
    lvtest::JpegImage img;
    img.width = kWidth;
    img.height = kHeight;
    lvtest::TiffBuilder exif;
    exif.add_shorts(exif.add_ifd(), 274, {6});
    return lvtest::JpegBuilder(img).exif(exif.bytes()).bytes();
}

void run(benchmark::State& state, const lvtest::Bytes& file, const char* name,
         platform::ImageDecoder::TypeHint hint, size_t decodedBytes) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QString::fromLatin1(name));
    FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    platform::Defaults defaults(folder.filePath("defaults.ini"));
    ImageSelectionController controller(defaults, platform::Bundle::main());

    // The decoder alone on the same bytes, timed first so that both see the same machine.
    double decoderBest = 1e9, decoderOfFileBest = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t0 = lvbench::Clock::now();
        const QList<platform::Bitmap> reps =
            platform::ImageDecoder::representations(std::span<const uint8_t>(file), hint);
        benchmark::DoNotOptimize(reps.isEmpty() ? nullptr : reps[0].pixels());
        decoderBest = std::min(decoderBest, lvbench::seconds_since(t0));
        // The same with the file read first, as the loader calls it.
        t0 = lvbench::Clock::now();
        const QList<platform::Bitmap> fromFile =
            platform::ImageDecoder::representationsOfFile(path, hint);
        benchmark::DoNotOptimize(fromFile.isEmpty() ? nullptr : fromFile[0].pixels());
        decoderOfFileBest = std::min(decoderOfFileBest, lvbench::seconds_since(t0));
    }
    bool ok = true;
    double loaderBest = 1e9;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        const auto t0 = lvbench::Clock::now();
        const QVariantMap photo = controller.getImageData(path, 1);
        loaderBest = std::min(loaderBest, lvbench::seconds_since(t0));
        ok = ok &&
             photo.value("imageBufData").toByteArray().size() == qsizetype(kWidth) * kHeight * 3;
    });
    if (!ok) state.SkipWithError("a load failed");
    state.counters["loader_ms"] = t.perCall * 1e3;
    state.counters["loader_best_ms"] = loaderBest * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["decoder_best_ms"] = decoderBest * 1e3;
    state.counters["decoder_of_file_best_ms"] = decoderOfFileBest * 1e3;
    // The loader's own work: the 8-bit conversion and the turn.
    state.counters["own_best_ms"] = (loaderBest - decoderOfFileBest) * 1e3;
    state.counters["memcpy_ms"] = lvbench::memcpy_best_seconds(decodedBytes) * 1e3;
    state.counters["x_memcpy"] = t.perCall / (state.counters["memcpy_ms"] / 1e3);
}

void BM_source_loading_tiff16(benchmark::State& state) {
    run(state, lvbench::tiff16_with_profile(kWidth, kHeight), "photo.tif",
        platform::ImageDecoder::TypeHint::Tiff, size_t(kWidth) * kHeight * 6);
}
BENCHMARK(BM_source_loading_tiff16)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_source_loading_jpeg_orientation6(benchmark::State& state) {
    run(state, jpeg6(), "photo.jpg", platform::ImageDecoder::TypeHint::Jpeg,
        size_t(kWidth) * kHeight * 3);
}
BENCHMARK(BM_source_loading_jpeg_orientation6)->Unit(benchmark::kMillisecond)->Iterations(5);

// The loader's own work alone on the decoded bitmap: the 8-bit conversion and the turn into a
// fresh output, on the controller's threads, beside a memcpy of the output's bytes.
void BM_source_loading_own_work(benchmark::State& state) {
    const bool tiff = state.range(0) == 0;
    const lvtest::Bytes file = tiff ? lvbench::tiff16_with_profile(kWidth, kHeight) : jpeg6();
    const QList<platform::Bitmap> reps = platform::ImageDecoder::representations(
        std::span<const uint8_t>(file),
        tiff ? platform::ImageDecoder::TypeHint::Tiff : platform::ImageDecoder::TypeHint::Jpeg);
    if (reps.isEmpty()) {
        state.SkipWithError("decoding failed");
        return;
    }
    const int threads = int(state.range(1));
    const int code = tiff ? 1 : 6;
    double best = 1e9;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        const auto t0 = lvbench::Clock::now();
        const QVariantMap photo =
            ImageSelectionController::loadedPhotoFromBitmap(reps[0], code, threads);
        best = std::min(best, lvbench::seconds_since(t0));
        benchmark::DoNotOptimize(photo.value("imageBufData").toByteArray().constData());
    });
    state.counters["own_ms"] = t.perCall * 1e3;
    state.counters["own_best_ms"] = best * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["memcpy_out_ms"] =
        lvbench::memcpy_best_seconds(size_t(kWidth) * kHeight * 3) * 1e3;
}
BENCHMARK(BM_source_loading_own_work)
    ->ArgNames({"jpeg6", "threads"})
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
