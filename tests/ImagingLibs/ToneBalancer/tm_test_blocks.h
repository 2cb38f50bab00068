// Block pairs for the engine's bitmap tests: one that counts what it hands out and can refuse
// the k-th block, and one that maps address space without touching it, for tile layouts of
// full-size images that the tests only measure.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"

namespace tmtest {

struct BlockLog {
    int allocs = 0;
    int frees = 0;
    int failAt = 0;  // 0: never
    std::size_t liveBytes = 0;
};
inline BlockLog gBlocks;

inline void* CountingAlloc(std::size_t bytes) {
    if (++gBlocks.allocs == gBlocks.failAt) return nullptr;
    gBlocks.liveBytes += bytes;
    return std::malloc(bytes);
}

inline void CountingFree(void* block, std::size_t bytes) {
    ++gBlocks.frees;
    gBlocks.liveBytes -= bytes;
    std::free(block);
}

/// Installs the counting pair for one scope (failAt: the block number to refuse, 0 none).
class ScopedCountingBlocks {
  public:
    explicit ScopedCountingBlocks(int failAt = 0) {
        gBlocks = BlockLog{};
        gBlocks.failAt = failAt;
        TmEngine::cMemUtils::SetBlockFunctions(CountingAlloc, CountingFree);
    }
    ~ScopedCountingBlocks() { TmEngine::cMemUtils::SetBlockFunctions(nullptr, nullptr); }
};

inline void* ReserveAlloc(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

inline void ReserveFree(void* block, std::size_t bytes) {
    munmap(block, bytes);
}

/// Blocks are mapped, not touched: only the pages written to cost memory.
class ScopedReservedBlocks {
  public:
    ScopedReservedBlocks() { TmEngine::cMemUtils::SetBlockFunctions(ReserveAlloc, ReserveFree); }
    ~ScopedReservedBlocks() { TmEngine::cMemUtils::SetBlockFunctions(nullptr, nullptr); }
};

/// Expects call() to throw class E (the family's classes are siblings) with the message.
template <typename E>
void ExpectThrow(const std::function<void()>& call, const char* message) {
    try {
        call();
        ADD_FAILURE() << "nothing thrown, expected " << message;
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), message);
    } catch (const TmEngine::cException& e) {
        ADD_FAILURE() << "wrong class " << e.GetType() << ": " << e.what();
    }
}

}  // namespace tmtest
