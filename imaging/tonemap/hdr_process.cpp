// hdr_process: runs one rendering method over buffers that the caller owns. It prepares what
// the tone-mapping operators share (camera curve, exponent table, statistics copy, DimParams,
// OptimParams), sets the cache mode of the record for the call and hands the statistics back.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "imaging/fusion/fusion.h"
#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

using namespace lv_tonemap_internal;

namespace {

struct BranchHook {
    int method;
    HdrBranchFunction fn;
    void* context;
};
std::atomic<const BranchHook*> gBranchHook{nullptr};

/// Calls the replacement callee when one is installed for the call's method, else `real`.
template <typename Real>
int call_branch(HdrBranchCall& call, Real real) {
    const BranchHook* hook = gBranchHook.load(std::memory_order_acquire);
    if (hook && hook->method == call.method) return hook->fn(hook->context, call);
    return real();
}

/// The camera curve of n entries: (i / (n - 1))^2.2 x (n - 1), entry 0 = 0.
void fill_curve(float* curve, int n) {
    curve[0] = 0.0f;
    const float top = float(n - 1);
    for (int i = 1; i < n; ++i) {
        const float q = float(i) / top;
        curve[i] = float(std::pow(double(q), 2.2)) * top;
    }
}

}  // namespace

namespace lv_tonemap_internal {

ScopedHdrBranch::ScopedHdrBranch(int method, HdrBranchFunction fn, void* context) {
    gBranchHook.store(new BranchHook{method, fn, context}, std::memory_order_release);
}

ScopedHdrBranch::~ScopedHdrBranch() {
    delete gBranchHook.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace lv_tonemap_internal

namespace {

/// One hdr_process call: its arguments and what the dispatcher prepared for the method.
struct HdrRun {
    int32_t count = 0, width = 0, height = 0, spp = 0, rowOut = 0, bitsIn = 0, bitsOut = 0;
    float* settings = nullptr;
    uint8_t* map = nullptr;
    int32_t reuseCore = 0, keepCore = 0, statsGiven = 0, usePoints = 0;
    uint8_t* cache = nullptr;
    int32_t* indexFixedExpo = nullptr;
    uint8_t* ghostMask = nullptr;
    uint8_t* source = nullptr;
    void* destination = nullptr;

    size_t w = 0, h = 0;
    bool partial = false;    ///< a reuse that renders a column range only
    size_t sourceBytes = 0;  ///< the source image's bytes
    size_t outBytes = 0;     ///< the output image's bytes
    int kind = 0;            ///< tone mapping: 0 PlanarRgbeImage, 1 16-bit, 2 8-bit samples
    WorkBuffer<LogLumStats> statsCopy{nullptr, WorkFree{0}};  ///< the statistics' copy
    WorkBuffer<float> curveTable{nullptr, WorkFree{0}};
    float expTable[256] = {};
    LogLumStats* stats = nullptr;  ///< the call's copy of the statistics (tone mapping)
    const float* curve = nullptr;  ///< the camera curve (tone mapping)
    int prepared = 0;              ///< 256 once the tone-mapping tables are ready
    DimParams dim{};
    OptimParams optim{};
    HdrBranchCall call{};
};

// The tables of the tone-mapping methods: the camera curve of the source's depth, the
// exponent table and the call's copy of the statistics (the caller's for a method-1 reuse or
// a method-2 run with given statistics). Returns 0; kErrNoMemory.
int prepare_tone_tables(HdrRun& r, int method, const LogLumStats* stats) {
    r.kind = r.bitsIn == 16 ? 1 : r.bitsIn == 8 ? 2 : 0;
    const int n = r.kind == 1 ? 65536 : r.kind == 2 ? 256 : 1;
    r.statsCopy = alloc_work<LogLumStats>(1, true);
    if (r.statsCopy) r.curveTable = alloc_work<float>(size_t(n));
    if (!r.statsCopy || !r.curveTable) return kErrNoMemory;
    fill_curve(r.curveTable.get(), n);
    exp_lut(r.expTable, -8);
    if (stats && ((method == kMethodDetailsEnhancer && r.reuseCore) ||
                  (method == kMethodToneCompressor && r.statsGiven)))
        r.statsCopy[0] = *stats;
    r.stats = r.statsCopy.get();
    r.curve = r.curveTable.get();
    r.prepared = 256;
    return 0;
}

// The runners: each hands the call to its method's operator (or the test seam's replacement)
// and returns the operator's result.

// Details Enhancer: the source is copied into the cache, which the operator works from; the
// kept core goes to the work block before and back to the cache after.
int run_enhancer(HdrRun& r) {
    int64_t plan[2] = {0, 0};
    size_t total = 0;
    mem4enhancer(r.kind, r.settings, plan, &total, r.dim);
    WorkBuffer<uint8_t> work = alloc_work<uint8_t>(total, true);
    if (!work) return kErrNoMemory;
    const size_t core = size_t(plan[0]);
    const size_t coreBytes = r.w * r.h * 4;
    if (r.reuseCore) std::memcpy(work.get() + core, r.cache, coreBytes);
    if (r.partial) std::memcpy(work.get(), r.destination, r.outBytes);
    std::memcpy(r.cache, r.source, r.sourceBytes);
    HdrBranchCall& call = r.call;
    call.stats = r.stats;
    call.table = r.expTable;
    call.curve = r.curve;
    call.kind = r.kind;
    call.source = r.cache;
    call.work = work.get();
    const int result = call_branch(call, [&] {
        return lv_tm_enhancer(r.kind, r.settings, r.map, r.stats, r.expTable, r.curve, r.dim,
                              r.optim, nullptr, r.cache, work.get());
    });
    if (result >= 0) {
        std::memcpy(r.destination, work.get(), r.outBytes);
        if (r.keepCore) std::memcpy(r.cache, work.get() + core, coreBytes);
    }
    return result;
}

// Tone Compressor: 8- and 16-bit sources go through the camera curve into RGBE first; the
// statistics are measured unless the caller gives them.
int run_compressor(HdrRun& r) {
    int result = r.prepared;
    const uint8_t* src = r.source;
    WorkBuffer<uint8_t> converted(nullptr, WorkFree{0});
    if (r.bitsIn == 8 || r.bitsIn == 16) {
        converted = alloc_work<uint8_t>(r.w * r.h * 4, true);
        if (!converted) return kErrNoMemory;
        result = convert_to_rgbe(r.bitsIn, r.width, r.height, r.spp, r.width * r.spp, 0, r.curve,
                                 r.source, converted.get());
        src = converted.get();
    }
    if (!r.statsGiven)
        result =
            logMinMaxMoy(r.width, r.height, r.expTable, src, r.stats, std::max(r.optim.nbProc, 1));
    if (result <= 0) return result;
    HdrBranchCall& call = r.call;
    call.stats = r.stats;
    call.table = r.expTable;
    call.source = src;
    return call_branch(call, [&] {
        return tm_simple(r.settings, r.map, r.stats, r.expTable, src, r.destination, r.dim,
                         r.optim);
    });
}

// Contrast Optimizer: the cache is its pyramid, and a reuse renders from the map kept there.
int run_optimizer(HdrRun& r) {
    r.call.sameCore = r.reuseCore;
    r.call.source = r.source;
    return call_branch(r.call, [&] {
        return lv_tm_optimizer(nullptr, r.settings, r.map, r.reuseCore,
                               reinterpret_cast<float*>(r.cache), r.source, r.dim, r.optim, 0,
                               r.destination);
    });
}

// Tone Balancer: the points of the record are used (run mode 1) when asked and usable.
int run_balancer(HdrRun& r) {
    const float black = r.settings[tb_slot::kBlackPoint], white = r.settings[tb_slot::kWhitePoint];
    r.optim.runMode = (r.usePoints && white > 0.0f && white > black) ? 1 : 0;
    r.call.optim = r.optim;
    r.call.source = r.source;
    return call_branch(r.call, [&] {
        return lv_tm_balancer(0, r.settings, r.map, r.cache, r.source, r.destination, r.dim,
                              r.optim);
    });
}

// Exposure fusion, natural and interior: the record comes back as it was given.
int run_fusion(HdrRun& r) {
    float* settings = r.settings;
    float saved[kMethodSettingsSlots];
    std::memcpy(saved, settings, sizeof saved);
    const int wrap = setting_int(settings, fn_slot::kPano360);
    if (r.call.method == kMethodFusionInterior) settings[fi_slot::kInterior] = 1.0f;
    HdrBranchCall& call = r.call;
    call.count = r.count;
    call.wrap = wrap;
    call.reserved = nullptr;
    call.spareBytes = 0;
    call.photos = r.source;
    call.indexFixedExpo = r.indexFixedExpo;
    call.ghostMask = r.ghostMask;
    const int result = call_branch(call, [&] {
        return lv_fusion5(nullptr, reinterpret_cast<MethodSettings*>(settings), r.map, r.count, 16,
                          16, r.optim, r.dim, wrap, nullptr, r.cache, r.source, r.indexFixedExpo,
                          r.ghostMask, uint64_t(0), r.destination);
    });
    std::memcpy(settings, saved, sizeof saved);
    return result;
}

int run_intensive(HdrRun& r) {
    r.call.count = r.count;
    r.call.photos = r.source;
    return call_branch(r.call, [&] {
        return lv_combi_intensive(r.optim.nbProc,
                                  reinterpret_cast<const MethodSettings*>(r.settings), r.map,
                                  r.count, r.cache, r.source, r.dim, r.destination);
    });
}

int run_average(HdrRun& r) {
    r.call.count = r.count;
    r.call.photos = r.source;
    return call_branch(r.call, [&] {
        return moyenne(r.optim.nbProc, reinterpret_cast<const MethodSettings*>(r.settings), r.map,
                       r.count, r.source, r.destination, r.dim);
    });
}

int run_auto_combining(HdrRun& r) {
    r.call.count = r.count;
    r.call.photos = r.source;
    return call_branch(r.call, [&] {
        return hsauto(r.count, r.width, r.height, r.rowOut, 0, r.bitsIn, r.bitsOut, r.spp, r.cache,
                      r.source, r.destination);
    });
}

int run_two_images(HdrRun& r) {
    r.call.count = r.count;
    r.call.photos = r.source;
    return call_branch(r.call, [&] {
        return lv_combi_2images(r.optim.nbProc, reinterpret_cast<const MethodSettings*>(r.settings),
                                r.map, r.count, r.source, r.destination, r.dim);
    });
}

/// A method the dispatcher renders: its runner, whether it works on a set of photos (else an
/// HDR image), and whether it keeps a core or render in the cache on request.
struct HdrMethod {
    int method;
    int (*run)(HdrRun&);
    bool fusion;
    bool keeps;
};

constexpr HdrMethod kHdrMethods[] = {
    {kMethodDetailsEnhancer, run_enhancer, false, true},
    {kMethodToneCompressor, run_compressor, false, false},
    {kMethodContrastOptimizer, run_optimizer, false, true},
    {kMethodToneBalancer, run_balancer, false, true},
    {kMethodFusionNatural, run_fusion, true, false},
    {kMethodFusionInterior, run_fusion, true, false},
    {kMethodFusionIntensive, run_intensive, true, false},
    {kMethodAutoCombining, run_auto_combining, true, false},
    {kMethodAverage, run_average, true, false},
    {kMethodFusionTwoImages, run_two_images, true, false},
};

const HdrMethod* find_method(int method) {
    for (const HdrMethod& m : kHdrMethods)
        if (m.method == method) return &m;
    return nullptr;
}

}  // namespace

int hdr_process(int32_t threads, int32_t count, int32_t width, int32_t height, int32_t spp,
                int32_t rowOut, int32_t bitsIn, int32_t bitsOut, int32_t method, float* settings,
                uint8_t* map, LogLumStats* stats, int32_t reuseCore, int32_t keepCore,
                int32_t statsGiven, int32_t usePoints, uint8_t* cache, int32_t* indexFixedExpo,
                uint8_t* ghostMask, uint8_t* source, void* destination) {
    if (!settings) return -1;
    settings[common_slot::kCacheMode] = 0.0f;
    // Every id without a branch answers -1, as do sizes and depths the method cannot take:
    // nothing is written and the cache mode stays 0.
    const HdrMethod* runner = find_method(method);
    if (!runner) return -1;
    if (width < 1 || height < 1 || spp < 1 || !sample_bits_ok(bitsOut)) return -1;
    const bool fusion = runner->fusion;
    if (fusion ? !sample_bits_ok(bitsIn) : (!sample_bits_ok(bitsIn) && bitsIn != 32)) return -1;
    if (method == kMethodDetailsEnhancer && !cache) return -1;

    HdrRun r;
    r.count = count, r.width = width, r.height = height, r.spp = spp, r.rowOut = rowOut;
    r.bitsIn = bitsIn, r.bitsOut = bitsOut, r.settings = settings, r.map = map;
    r.reuseCore = reuseCore, r.keepCore = keepCore, r.statsGiven = statsGiven;
    r.usePoints = usePoints, r.cache = cache, r.indexFixedExpo = indexFixedExpo;
    r.ghostMask = ghostMask, r.source = source, r.destination = destination;
    const size_t w = size_t(width), h = size_t(height);
    r.w = w, r.h = h;
    r.partial =
        reuseCore != 0 && ((setting(settings, common_slot::kFirstColumn) > 0.0f &&
                            setting(settings, common_slot::kFirstColumn) < float(width - 1)) ||
                           (setting(settings, common_slot::kLastColumn) > 0.0f &&
                            setting(settings, common_slot::kLastColumn) < float(width)));
    r.sourceBytes = bitsIn == 32 ? w * h * 4 : w * h * size_t(spp) * size_t(bitsIn) / 8;
    r.outBytes = h * size_t(std::max(rowOut, 0)) * size_t(bitsOut / 8);

    OptimParams optim;
    init_optim_param(&optim);
    optim.nbProc = std::clamp(threads, 0, 32);

    if (runner->keeps && keepCore)
        settings[common_slot::kCacheMode] = 2.0f;
    else if (method != kMethodContrastOptimizer && reuseCore)
        settings[common_slot::kCacheMode] = 1.0f;

    // Tables of the tone-mapping methods.
    if (!fusion && prepare_tone_tables(r, method, stats) < 0) {
        settings[common_slot::kCacheMode] = 0.0f;
        return kErrNoMemory;
    }
    const int kind = r.kind;

    const int32_t bpsIn = fusion ? bitsIn : (kind == 1 ? 16 : kind == 2 ? 8 : 32);
    const DimParams dim = make_dim_params(width, height, spp, bpsIn, bitsOut, width * spp, rowOut);

    r.dim = dim;
    r.optim = optim;
    r.call = HdrBranchCall{};
    r.call.method = method;
    r.call.settings = settings;
    r.call.map = map;
    r.call.cache = cache;
    r.call.destination = destination;
    r.call.dim = dim;
    r.call.optim = optim;
    const int result = runner->run(r);

    settings[common_slot::kCacheMode] = 0.0f;
    if (!fusion && stats) *stats = r.statsCopy[0];
    return result;
}
