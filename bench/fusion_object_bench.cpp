// The Fusion object at the step-2 preview size: 880 x 589 8-bit photos of the synthetic interior
// (3 photos at EV -2, 0, +2 or 5 at EV -4 to +4) into 8-bit output, "Fusion/Natural" and
// "Fusion/Interior", as the preview re-renders on every control change (a fresh copy of the
// photos for each render, since "Fusion/Interior" works in them). Beside each figure a memcpy of
// the photos measured in the same run (counter ratio_to_memcpy).
//
// Goal: every render under the step-2 preview's 100 ms.
//
// Run with --benchmark_filter=FusionObject.
#include <benchmark/benchmark.h>

#include <vector>

#include <QByteArray>

#include "bench/bench_timing.h"
#include "objects/fusion/fusion.h"
#include "tests/support/bracket.h"

namespace {

QByteArray preview_photos(int count) {
    lvtest::BracketOptions o;
    o.evs = count == 3 ? std::vector<double>{-2, 0, 2} : std::vector<double>{-4, -2, 0, 2, 4};
    const auto v = lvtest::stacked_photos8(lvtest::make_bracket(880, 589, o));
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

void BM_FusionObject_preview_880x589(benchmark::State& state) {
    const int method = int(state.range(0)), count = int(state.range(1));
    static const QByteArray three = preview_photos(3), five = preview_photos(5);
    const QByteArray& photos = count == 3 ? three : five;
    MethodSettings s{};
    def_param(method, &s);
    const QByteArray settings(reinterpret_cast<const char*>(&s), sizeof s);
    const QByteArray record = image_dims_to_data({880, 589, 3, 8, 8, 880 * 3});
    bool ok = true;
    const auto t = lvbench::time_calls(state, [&] {
        Fusion f;
        f.setParam(settings);
        f.setImageDimsFrom(record);
        f.setImageCount(count);
        // The preview hands over a copy of its own (detached here, as the preview's copy is).
        QByteArray copy(photos.constData(), photos.size());
        ok = ok && !f.processFusion(std::move(copy), QByteArray(), method).isNull();
    });
    if (!ok) state.SkipWithError("processFusion failed");
    const double ref = lvbench::memcpy_best_seconds(size_t(photos.size()));
    state.counters["first_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["memcpy_ms"] = ref * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / ref;
}
BENCHMARK(BM_FusionObject_preview_880x589)
    ->Args({kMethodFusionNatural, 3})
    ->Args({kMethodFusionNatural, 5})
    ->Args({kMethodFusionInterior, 3})
    ->Args({kMethodFusionInterior, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

}  // namespace
