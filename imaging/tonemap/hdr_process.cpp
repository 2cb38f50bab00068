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

bool is_fusion(int method) {
    return method == kMethodFusionNatural || method == kMethodFusionInterior ||
           method == kMethodFusionIntensive || method == kMethodAutoCombining ||
           method == kMethodAverage || method == kMethodFusionTwoImages;
}

bool has_branch(int method) {
    return (method >= kMethodDetailsEnhancer && method <= kMethodToneBalancer) || is_fusion(method);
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

ScopedHdrBranch::~ScopedHdrBranch() { delete gBranchHook.exchange(nullptr, std::memory_order_acq_rel); }

}  // namespace lv_tonemap_internal

int hdr_process(int32_t threads, int32_t count, int32_t width, int32_t height, int32_t spp,
                int32_t rowOut, int32_t bitsIn, int32_t bitsOut, int32_t method, float* settings,
                uint8_t* map, LogLumStats* stats, int32_t reuseCore, int32_t keepCore,
                int32_t statsGiven, int32_t usePoints, uint8_t* cache, int32_t* indexFixedExpo,
                uint8_t* ghostMask, uint8_t* source, void* destination) {
    if (!settings) return -1;
    settings[common_slot::kCacheMode] = 0.0f;
    // Every id without a branch answers -1, as do sizes and depths the method cannot take:
    // nothing is written and the cache mode stays 0.
    if (!has_branch(method)) return -1;
    if (width < 1 || height < 1 || spp < 1 || !sample_bits_ok(bitsOut)) return -1;
    const bool fusion = is_fusion(method);
    if (fusion ? !sample_bits_ok(bitsIn) : (!sample_bits_ok(bitsIn) && bitsIn != 32)) return -1;
    if (method == kMethodDetailsEnhancer && !cache) return -1;

    const size_t w = size_t(width), h = size_t(height);
    const bool partial =
        reuseCore != 0 && ((setting(settings, common_slot::kFirstColumn) > 0.0f &&
                            setting(settings, common_slot::kFirstColumn) < float(width - 1)) ||
                           (setting(settings, common_slot::kLastColumn) > 0.0f &&
                            setting(settings, common_slot::kLastColumn) < float(width)));
    const size_t sourceBytes = bitsIn == 32 ? w * h * 4 : w * h * size_t(spp) * size_t(bitsIn) / 8;
    const size_t outBytes = h * size_t(std::max(rowOut, 0)) * size_t(bitsOut / 8);

    OptimParams optim;
    init_optim_param(&optim);
    optim.nbProc = std::clamp(threads, 0, 32);

    if ((method == kMethodDetailsEnhancer || method == kMethodContrastOptimizer ||
         method == kMethodToneBalancer) && keepCore)
        settings[common_slot::kCacheMode] = 2.0f;
    else if (method != kMethodContrastOptimizer && reuseCore)
        settings[common_slot::kCacheMode] = 1.0f;

    // Tables of the tone-mapping methods.
    int kind = 0;
    WorkBuffer<LogLumStats> statsCopy(nullptr, WorkFree{0});
    WorkBuffer<float> curve(nullptr, WorkFree{0});
    float expTable[256];
    int result = 0;
    if (!fusion) {
        kind = bitsIn == 16 ? 1 : bitsIn == 8 ? 2 : 0;
        const int n = kind == 1 ? 65536 : kind == 2 ? 256 : 1;
        statsCopy = alloc_work<LogLumStats>(1, true);
        if (statsCopy) curve = alloc_work<float>(size_t(n));
        if (!statsCopy || !curve) {
            settings[common_slot::kCacheMode] = 0.0f;
            return kErrNoMemory;
        }
        fill_curve(curve.get(), n);
        exp_lut(expTable, -8);
        if (stats && ((method == kMethodDetailsEnhancer && reuseCore) ||
                      (method == kMethodToneCompressor && statsGiven)))
            statsCopy[0] = *stats;
        result = 256;
    }

    const int32_t bpsIn = fusion ? bitsIn : (kind == 1 ? 16 : kind == 2 ? 8 : 32);
    const DimParams dim = make_dim_params(width, height, spp, bpsIn, bitsOut, width * spp, rowOut);

    HdrBranchCall call{};
    call.method = method;
    call.settings = settings;
    call.map = map;
    call.cache = cache;
    call.destination = destination;
    call.dim = dim;
    call.optim = optim;

    switch (method) {
    case kMethodDetailsEnhancer: {
        int64_t plan[2] = {0, 0};
        size_t total = 0;
        mem4enhancer(kind, settings, plan, &total, dim);
        WorkBuffer<uint8_t> work = alloc_work<uint8_t>(total, true);
        if (!work) {
            result = kErrNoMemory;
            break;
        }
        const size_t core = size_t(plan[0]);
        const size_t coreBytes = w * h * 4;
        if (reuseCore) std::memcpy(work.get() + core, cache, coreBytes);
        if (partial) std::memcpy(work.get(), destination, outBytes);
        std::memcpy(cache, source, sourceBytes);
        call.stats = statsCopy.get();
        call.table = expTable;
        call.curve = curve.get();
        call.kind = kind;
        call.source = cache;
        call.work = work.get();
        result = call_branch(call, [&] {
            return lv_tm_enhancer(kind, settings, map, statsCopy.get(), expTable, curve.get(), dim,
                                  optim, nullptr, cache, work.get());
        });
        if (result >= 0) {
            std::memcpy(destination, work.get(), outBytes);
            if (keepCore) std::memcpy(cache, work.get() + core, coreBytes);
        }
        break;
    }
    case kMethodToneCompressor: {
        const uint8_t* src = source;
        WorkBuffer<uint8_t> converted(nullptr, WorkFree{0});
        if (bitsIn == 8 || bitsIn == 16) {
            converted = alloc_work<uint8_t>(w * h * 4, true);
            if (!converted) {
                result = kErrNoMemory;
                break;
            }
            result = convert_to_rgbe(bitsIn, width, height, spp, width * spp, 0, curve.get(),
                                     source, converted.get());
            src = converted.get();
        }
        if (!statsGiven)
            result = logMinMaxMoy(width, height, expTable, src, statsCopy.get(),
                                  std::max(optim.nbProc, 1));
        if (result <= 0) break;
        call.stats = statsCopy.get();
        call.table = expTable;
        call.source = src;
        result = call_branch(call, [&] {
            return tm_simple(settings, map, statsCopy.get(), expTable, src, destination, dim, optim);
        });
        break;
    }
    case kMethodContrastOptimizer:
        call.sameCore = reuseCore;
        call.source = source;
        result = call_branch(call, [&] {
            return lv_tm_optimizer(nullptr, settings, map, reuseCore,
                                   reinterpret_cast<float*>(cache), source, dim, optim, 0,
                                   destination);
        });
        break;
    case kMethodToneBalancer: {
        const float black = settings[tb_slot::kBlackPoint], white = settings[tb_slot::kWhitePoint];
        optim.runMode = (usePoints && white > 0.0f && white > black) ? 1 : 0;
        call.optim = optim;
        call.source = source;
        result = call_branch(call, [&] {
            return lv_tm_balancer(0, settings, map, cache, source, destination, dim, optim);
        });
        break;
    }
    case kMethodFusionNatural:
    case kMethodFusionInterior: {
        float saved[kMethodSettingsSlots];
        std::memcpy(saved, settings, sizeof saved);
        const int wrap = setting_int(settings, fn_slot::kPano360);
        if (method == kMethodFusionInterior) settings[fi_slot::kInterior] = 1.0f;
        call.count = count;
        call.wrap = wrap;
        call.reserved = nullptr;
        call.spareBytes = 0;
        call.photos = source;
        call.indexFixedExpo = indexFixedExpo;
        call.ghostMask = ghostMask;
        result = call_branch(call, [&] {
            return lv_fusion5(nullptr, reinterpret_cast<MethodSettings*>(settings), map, count,
                              16, 16, optim, dim, wrap, nullptr, cache, source, indexFixedExpo,
                              ghostMask, uint64_t(0), destination);
        });
        std::memcpy(settings, saved, sizeof saved);
        break;
    }
    case kMethodFusionIntensive:
        call.count = count;
        call.photos = source;
        result = call_branch(call, [&] {
            return lv_combi_intensive(optim.nbProc,
                                      reinterpret_cast<const MethodSettings*>(settings), map,
                                      count, cache, source, dim, destination);
        });
        break;
    case kMethodAverage:
        call.count = count;
        call.photos = source;
        result = call_branch(call, [&] {
            return moyenne(optim.nbProc, reinterpret_cast<const MethodSettings*>(settings), map,
                           count, source, destination, dim);
        });
        break;
    case kMethodAutoCombining:
        call.count = count;
        call.photos = source;
        result = call_branch(call, [&] {
            return hsauto(count, width, height, rowOut, 0, bitsIn, bitsOut, spp, cache, source,
                          destination);
        });
        break;
    case kMethodFusionTwoImages:
        call.count = count;
        call.photos = source;
        result = call_branch(call, [&] {
            return lv_combi_2images(optim.nbProc, reinterpret_cast<const MethodSettings*>(settings),
                                    map, count, source, destination, dim);
        });
        break;
    default:
        break;
    }

    settings[common_slot::kCacheMode] = 0.0f;
    if (!fusion && stats) *stats = statsCopy[0];
    return result;
}
