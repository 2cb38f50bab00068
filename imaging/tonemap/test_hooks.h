// Test hooks of lv_tonemap: replacements that tests install for the length of a scope.
#pragma once

#include <cstdint>

#include "imaging/tonemap/tonemap.h"

/// One engine call as the test hook sees it.
using TmBalancerEngineFunction = int (*)(void* context, int outColorSpace, float* settings,
                                         const void* source, uint16_t* destination, DimParams dim,
                                         OptimParams optim);

/// Test hook: while alive, lv_tm_balancer calls fn instead of the engine. Not nestable.
class ScopedTmBalancerEngine {
  public:
    ScopedTmBalancerEngine(TmBalancerEngineFunction fn, void* context);
    ~ScopedTmBalancerEngine();
    ScopedTmBalancerEngine(const ScopedTmBalancerEngine&) = delete;
    ScopedTmBalancerEngine& operator=(const ScopedTmBalancerEngine&) = delete;
};
