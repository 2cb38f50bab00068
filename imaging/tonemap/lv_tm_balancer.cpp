// The Tone Balancer operator: the measuring pass on a reduced copy, the engine render, the
// caller's cache and the colour settings.
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"
#include "imaging/tonemap/test_hooks.h"
#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace {

constexpr int kMeasureSide = 1024;
constexpr int kMeasureAbove = 2048;

struct EngineHook {
    TmBalancerEngineFunction fn;
    void* context;
};
std::atomic<const EngineHook*> gHook{nullptr};

/// The engine's pixel blocks come from lv_core's work blocks (huge pages, kept blocks).
void install_block_functions() {
    static std::once_flag once;
    std::call_once(
        once, [] { TmEngine::cMemUtils::SetBlockFunctions(alloc_work_bytes, free_work_bytes); });
}

int engine(int cs, float* settings, const void* source, void* destination, DimParams dim,
           OptimParams optim) {
    if (const EngineHook* hook = gHook.load(std::memory_order_acquire))
        return hook->fn(hook->context, cs, settings, source, static_cast<uint16_t*>(destination),
                        dim, optim);
    install_block_functions();
    return cpp_tm_balancer(cs, settings, source, static_cast<uint16_t*>(destination), dim, optim);
}

/// Bytes of one pixel of the source for the copy (a PlanarRgbeImage has 4).
size_t source_pixel_bytes(const DimParams& dim) {
    if (dim.bpsIn == 32) return 4;
    return size_t(std::max(dim.spp, 0)) * size_t(dim.bpsIn / 8);
}

/// Measures the black and white points on a reduced copy into slots 17 and 18.
/// Returns the engine's result, or 0 when no copy could be made.
int measure_on_copy(int cs, float* settings, const uint8_t* source, DimParams dim,
                    OptimParams optim, int mw, int mh) {
    if (mw < 2 || mh < 2) return 0;
    const size_t bytes = size_t(mw) * size_t(mh) * source_pixel_bytes(dim);
    if (bytes == 0) return 0;
    void* copy = alloc_work_bytes(bytes);
    if (!copy) return 0;
    std::memset(copy, 0, bytes);
    const int type = dim.bpsIn;
    const int down = lv_downsample(dim.width, dim.height, dim.rowIn, mw, mh, mw * dim.spp, dim.spp,
                                   type, source, copy);
    int rc = 0;
    if (down > 0) {
        DimParams m = dim;
        m.width = mw;
        m.height = mh;
        m.rowIn = mw * dim.spp;
        m.rowOut = mw * dim.spp;
        OptimParams o = optim;
        o.runMode = 9;
        rc = engine(cs, settings, copy, nullptr, m, o);
    }
    free_work_bytes(copy, bytes);
    return rc;
}

}  // namespace

ScopedTmBalancerEngine::ScopedTmBalancerEngine(TmBalancerEngineFunction fn, void* context) {
    gHook.store(new EngineHook{fn, context}, std::memory_order_release);
}

ScopedTmBalancerEngine::~ScopedTmBalancerEngine() {
    delete gHook.exchange(nullptr, std::memory_order_acq_rel);
}

bool tm_balancer_measure_size(int width, int height, int* measureWidth, int* measureHeight) {
    if (width < 1 || height < 1) return false;
    const int longer = std::max(width, height);
    const int shorter = std::min(width, height);
    if (longer <= kMeasureAbove) return false;
    const double ratio = double(longer) / double(shorter);
    const int side = int(double(kMeasureSide) / ratio);
    *measureWidth = width >= height ? kMeasureSide : side;
    *measureHeight = width >= height ? side : kMeasureSide;
    return true;
}

int lv_tm_balancer(int outColorSpace, float* settings, const uint8_t* map, uint8_t* cache,
                   const uint8_t* source, void* destination, DimParams dim, OptimParams optim) {
    using lv_tonemap_internal::setting_int;
    const int cacheMode = setting_int(settings, common_slot::kCacheMode);
    const bool reuse = cacheMode == 1 && cache && dim.bpsOut == 8;
    const bool keep = cacheMode == 2 && cache;
    const size_t cacheBytes = size_t(std::max(dim.height, 0)) * size_t(std::max(dim.rowOut, 0));

    if (reuse) {
        std::memcpy(destination, cache, cacheBytes);
    } else {
        int runMode = optim.runMode;
        int mw = 0, mh = 0;
        const bool large = tm_balancer_measure_size(dim.width, dim.height, &mw, &mh);
        if (runMode == 9 || (runMode == 0 && large)) {
            int rc = 0;
            if (large) rc = measure_on_copy(outColorSpace, settings, source, dim, optim, mw, mh);
            if (runMode == 9) {
                // Measure only: on the source itself when it is small or no copy was made.
                if (rc <= 0) rc = engine(outColorSpace, settings, source, nullptr, dim, optim);
                return rc < 0 ? rc : 9;
            }
            // Points measured: render with them. Otherwise one full pass measures and renders.
            runMode = rc > 0 ? 1 : 0;
        }
        OptimParams o = optim;
        o.runMode = runMode;
        const int rc = engine(outColorSpace, settings, source, destination, dim, o);
        if (rc < 0) return rc;
        if (keep && dim.bpsOut == 8) std::memcpy(cache, destination, cacheBytes);
    }
    const int colours =
        lv_adjust_colors(optim.nbProc, 0, 4, reinterpret_cast<const MethodSettings*>(settings), map,
                         destination, dim);
    if (colours < 0) return colours;
    return 1;
}
