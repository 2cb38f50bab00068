// The step-2 preset pictures: the whole batch of the window's 42 presets through hdr_process,
// on the job fixture's synthetic interior with 5 photos, with each method's mean time per
// picture, beside a memcpy of the pictures' bytes in the same run (ratio_to_memcpy).
//
// BM_preset_thumbs: job (0: 3872 x 2592 photos, buffers 1824 x 1221, pictures 456 x 306; 1:
// photos of 880 x 587, pictures 440 x 294), the batch's thread count.
// BM_preset_thumbs_preview: the step-2 preview's level-0 render on the GUI thread (as
// step2_preview's form 0) while batches run one after another in the background, per method,
// with the batch's thread count (the window gives it 2).
//
// Goals: the whole batch under 3 s, so that the column fills while the user starts working;
// the preview beside it under 100 ms.
//
// Run with --benchmark_filter=preset_thumbs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "adjust/image_adjustment_controller.h"
#include "adjust/preset_thumbs.h"
#include "bench/bench_timing.h"
#include "bench/step2_bench_job.h"
#include "imaging/core/core.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/image_dims.h"
#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "tests/support/step2_job.h"

namespace {

using Fixture = lvbench::Step2BenchJob;

// 0: the fixture's own job (3872 x 2592); 1: a job whose largest preview is 880 x 587. Null
// (and the benchmark skipped, saying what is missing) when the job cannot be made.
Fixture* fixture(int which, benchmark::State& state) {
    std::string missing;
    Fixture* f = lvbench::step2BenchJob(which == 1 ? QSize(880, 587) : QSize(), &missing);
    if (!f) state.SkipWithError(missing.c_str());
    return f;
}

// The snapshot the window hands its batch: every preset of the list that the job offers.
adjust::PresetThumbJob batchJob(const lvtest::Step2Job& job, int threads) {
    adjust::PresetThumbJob b;
    for (const QVariantMap& entry : ImageAdjustmentController::windowPresetList()) {
        const int method = entry.value(QStringLiteral("PresetMethod")).toInt();
        if (method > 10 && method != 15) continue;
        const std::optional<QByteArray> record =
            ImageAdjustmentController::factoryPresetRecord(entry);
        if (!record) continue;
        b.presets.push_back(
            {entry.value(QStringLiteral("PresetName")).toString(), method, *record});
    }
    b.w0 = job.previewSize.width();
    b.h0 = job.previewSize.height();
    b.spp = image_dims_from_data(job.imageDims)->samplesPerPixel;
    b.photoCount = job.imageCount;
    b.threads = threads;
    b.hdrImage = job.document->getMergedHdrForPreview();
    b.photos = job.document->getAlignedPhotosForPreview();
    return b;
}

void BM_preset_thumbs(benchmark::State& state) {
    Fixture* fx = fixture(int(state.range(0)), state);
    if (!fx) return;
    Fixture& f = *fx;
    const adjust::PresetThumbJob job = batchJob(f.job, int(state.range(1)));
    // Each method's time per picture, over every run.
    std::map<int, std::pair<double, int>> perMethod;
    const adjust::HdrProcessFn timed =
        [&](int32_t threads, int32_t count, int32_t w, int32_t h, int32_t spp, int32_t rowOut,
            int32_t bitsIn, int32_t bitsOut, int32_t method, float* settings, uint8_t* map,
            LogLumStats* stats, int32_t reuseCore, int32_t keepCore, int32_t statsGiven,
            int32_t usePoints, uint8_t* cache, int32_t* fixedExpo, uint8_t* ghost, uint8_t* source,
            void* destination) {
            const auto t0 = lvbench::Clock::now();
            const int r = hdr_process(threads, count, w, h, spp, rowOut, bitsIn, bitsOut, method,
                                      settings, map, stats, reuseCore, keepCore, statsGiven,
                                      usePoints, cache, fixedExpo, ghost, source, destination);
            auto& m = perMethod[method];
            m.first += lvbench::seconds_since(t0);
            m.second += 1;
            return r;
        };
    std::atomic<bool> stop{false};
    size_t pictures = 0, bytes = 0;
    double total = 0, first = -1;
    for (auto _ : state) {
        pictures = bytes = 0;
        const auto t0 = lvbench::Clock::now();
        adjust::calculateThumbImages(
            job, stop,
            [&](adjust::PresetThumbPicture p) {
                ++pictures;
                bytes += size_t(p.pixels.size());
            },
            timed);
        const double t = lvbench::seconds_since(t0);
        if (first < 0) first = t;
        total += t;
        state.SetIterationTime(t);
    }
    if (pictures != job.presets.size()) state.SkipWithError("a picture is missing");
    const QSize calcul = adjust::presetThumbCalculSize(job.w0, job.h0);
    const double perRun = total / double(state.iterations());
    const double ref = lvbench::memcpy_best_seconds(bytes);
    state.counters["pictures"] = double(pictures);
    state.counters["w"] = calcul.width();
    state.counters["h"] = calcul.height();
    state.counters["first_ms"] = first * 1e3;
    state.counters["batch_ms"] = perRun * 1e3;
    state.counters["memcpy_ms"] = ref * 1e3;
    state.counters["ratio_to_memcpy"] = perRun / ref;
    for (const auto& [method, m] : perMethod)
        state.counters[std::string("m").append(std::to_string(method)).append("_ms")] =
            m.first / m.second * 1e3;
}
BENCHMARK(BM_preset_thumbs)
    ->ArgsProduct({{0, 1}, {8, 4, 2}})
    ->ArgNames({"job", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void BM_preset_thumbs_preview(benchmark::State& state) {
    const int method = int(state.range(0));
    Fixture* fx = fixture(0, state);
    if (!fx) return;
    Fixture& f = *fx;
    // Batches one after another while the preview renders.
    const adjust::PresetThumbJob job = batchJob(f.job, int(state.range(1)));
    std::atomic<bool> stop{false};
    std::thread background([&] {
        while (!stop.load())
            adjust::calculateThumbImages(
                job, stop, [](adjust::PresetThumbPicture) {}, adjust::HdrProcessFn(hdr_process));
    });
    ImageAdjustmentController controller(*f.defaults, f.centre, ToneMap::systemProcessorCount);
    controller.setRenderOnThread(false);
    lvtest::setup_step2_controller(controller, f.job);
    controller.buildInitialSettingValuesDico();
    controller.setCurMethod(method);
    controller.changeBasePreviewSizeTo(0);
    int flip = 0;
    bool ok = true;
    double total = 0;
    for (auto _ : state) {
        flip ^= 1;
        QByteArray record = controller.recordForMethod(method);
        float value = 0;
        std::memcpy(&value, record.constData(), sizeof value);
        value += flip ? 1.0f : -1.0f;
        std::memcpy(record.data(), &value, sizeof value);
        controller.updateSettingValuesDicoMethod(method, record);
        const auto t0 = lvbench::Clock::now();
        ok = ok && !controller.refreshPreview().isNull();
        const double t = lvbench::seconds_since(t0);
        total += t;
        state.SetIterationTime(t);
    }
    stop.store(true);
    background.join();
    if (!ok) state.SkipWithError("no picture");
    state.counters["call_ms"] = total / double(state.iterations()) * 1e3;
    state.counters["shown_w"] = controller.previewSize().width();
}
BENCHMARK(BM_preset_thumbs_preview)
    ->ArgsProduct({{1, 2, 3, 4, 10, 15}, {8, 4, 2}})
    ->ArgNames({"method", "batch_threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(1.0);

}  // namespace
