// The engine's threads. The engine runs on its caller's thread unless the caller opens a
// ThreadScope: then work whose result cannot depend on the split (per-pixel maps, order-free
// minima and maxima, integer counts) runs in bands of whole rows on up to that many threads.
#pragma once

#include <cstdint>
#include <type_traits>

namespace TmEngine {

/// Most threads one engine call uses.
inline constexpr int kMaxEngineThreads = 32;
/// Fewest pixels a band is given; smaller work is not worth a thread.
inline constexpr std::int64_t kMinBandPixels = 16384;

/// While alive, RunRowBands on this thread may use up to pThreadCount threads (clamped to
/// 1..kMaxEngineThreads). Scopes nest by replacing and restoring the budget; the engine's
/// entry opens one from its thread count. Threads started by RunRowBands open none.
class ThreadScope {
  public:
    explicit ThreadScope(int pThreadCount);
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

  private:
    int fPrevious;
};

/// The current thread's budget: 1 outside any scope.
int GetThreadBudget();

/// Body of a band: rows pFirstRow to pFirstRow + pRowCount - 1.
using RowBandFunction = void (*)(void* pContext, int pFirstRow, int pRowCount);

/// Runs pBody over rows 0 to pHeight - 1 cut into bands of whole rows: as many as the budget
/// allows, each of about kMinBandPixels or more (pPixelsPerRow pixels a row). Band i covers
/// rows i x pHeight / n to (i + 1) x pHeight / n - 1. Band 0, and any band whose thread cannot
/// start, runs on the calling thread. When bands throw, the first exception in band order is
/// rethrown after every band has finished.
void RunRowBands(int pHeight, std::int64_t pPixelsPerRow, RowBandFunction pBody, void* pContext);

/// The same with a callable body(int firstRow, int rowCount).
template <typename Body>
void RunRowBands(int pHeight, std::int64_t pPixelsPerRow, Body&& pBody) {
    using Fn = std::remove_reference_t<Body>;
    const RowBandFunction call = [](void* pContext, int pFirstRow, int pRowCount) {
        (*static_cast<Fn*>(pContext))(pFirstRow, pRowCount);
    };
    RunRowBands(pHeight, pPixelsPerRow, call, const_cast<void*>(static_cast<const void*>(&pBody)));
}

// ---------------------------------------------------------------------------------------------
// Test hook

/// While alive, thread starts number pFirst to pFirst + pCount - 1 from now on (counted over
/// every RunRowBands call) fail as if the system refused them. Not nestable.
class ScopedEngineThreadStartFailure {
  public:
    explicit ScopedEngineThreadStartFailure(int pFirst, int pCount = 1);
    ~ScopedEngineThreadStartFailure();
    ScopedEngineThreadStartFailure(const ScopedEngineThreadStartFailure&) = delete;
    ScopedEngineThreadStartFailure& operator=(const ScopedEngineThreadStartFailure&) = delete;
};

}  // namespace TmEngine
