// The engine's row-band runner. A thread-local budget, set by a ThreadScope, says how many
// threads the current call may use; without a scope everything runs on the caller. The rows
// are cut into bands of whole rows, band 0 runs on the caller and the others on threads of
// their own; a band whose thread cannot start runs on the caller afterwards. While the bands
// run, the budget of every thread involved is 1, so a band that calls the runner again does
// not multiply the threads. Exceptions are kept per band and the first in band order is
// rethrown once every band has been joined, since the bands use the caller's memory.
#include "ImagingLibs/ToneBalancer/EngineThreads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace TmEngine {

namespace {

thread_local int tBudget = 1;

// Test hook: the starts numbered [gFailFirst, gFailEnd) from arming fail.
std::atomic<int> gStartCount{0};
std::atomic<int> gFailFirst{0};
std::atomic<int> gFailEnd{0};

bool StartThread(std::thread& pThread, void (*pEntry)(void*), void* pArg) {
    if (gFailEnd.load(std::memory_order_relaxed) > 0) {
        const int start = gStartCount.fetch_add(1) + 1;
        if (start >= gFailFirst.load() && start < gFailEnd.load()) return false;
    }
    try {
        pThread = std::thread(pEntry, pArg);
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

struct sBand {
    RowBandFunction fBody;
    void* fContext;
    int fFirstRow;
    int fRowCount;
    std::exception_ptr fError;
};

void RunBand(sBand& pBand) {
    try {
        pBand.fBody(pBand.fContext, pBand.fFirstRow, pBand.fRowCount);
    } catch (...) {
        pBand.fError = std::current_exception();
    }
}

void ThreadEntry(void* pBand) {
    RunBand(*static_cast<sBand*>(pBand));
}

}  // namespace

ThreadScope::ThreadScope(int pThreadCount) : fPrevious(tBudget) {
    tBudget = std::clamp(pThreadCount, 1, kMaxEngineThreads);
}

ThreadScope::~ThreadScope() {
    tBudget = fPrevious;
}

int GetThreadBudget() {
    return tBudget;
}

void RunRowBands(int pHeight, std::int64_t pPixelsPerRow, RowBandFunction pBody, void* pContext) {
    if (pHeight < 1) return;
    const std::int64_t pixels = std::int64_t(pHeight) * std::max<std::int64_t>(pPixelsPerRow, 1);
    const int n = int(std::clamp<std::int64_t>(
        std::min<std::int64_t>({tBudget, pHeight, pixels / kMinBandPixels}), 1, kMaxEngineThreads));
    if (n == 1) {
        pBody(pContext, 0, pHeight);
        return;
    }

    std::array<sBand, kMaxEngineThreads> bands;
    std::array<std::thread, kMaxEngineThreads> threads;
    std::array<bool, kMaxEngineThreads> onCaller{};
    for (int i = 0; i < n; ++i) {
        const int first = int(std::int64_t(i) * pHeight / n);
        const int end = int(std::int64_t(i + 1) * pHeight / n);
        bands[std::size_t(i)] = {pBody, pContext, first, end - first, nullptr};
    }
    for (int i = 1; i < n; ++i)
        onCaller[std::size_t(i)] =
            !StartThread(threads[std::size_t(i)], ThreadEntry, &bands[std::size_t(i)]);

    const int budget = tBudget;
    tBudget = 1;
    RunBand(bands[0]);
    for (int i = 1; i < n; ++i)
        if (onCaller[std::size_t(i)]) RunBand(bands[std::size_t(i)]);
    tBudget = budget;

    for (int i = 1; i < n; ++i)
        if (threads[std::size_t(i)].joinable()) threads[std::size_t(i)].join();
    for (int i = 0; i < n; ++i)
        if (bands[std::size_t(i)].fError) std::rethrow_exception(bands[std::size_t(i)].fError);
}

ScopedEngineThreadStartFailure::ScopedEngineThreadStartFailure(int pFirst, int pCount) {
    gStartCount.store(0);
    gFailFirst.store(pFirst);
    gFailEnd.store(pFirst + std::max(pCount, 0));
}

ScopedEngineThreadStartFailure::~ScopedEngineThreadStartFailure() {
    gFailEnd.store(0);
    gFailFirst.store(0);
    gStartCount.store(0);
}

}  // namespace TmEngine
