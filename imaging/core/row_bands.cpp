// The row-band runner behind every threaded operator: the rows are cut into n
// bands of height / n rows (the last band takes the rest), each band runs on a
// thread of its own and the bands are joined in order. A failing band wins over
// the bands after it, so that an out-of-memory in band 1 of 4 is not reported as
// the success of band 3. A thread that cannot start stops the run: the bands
// already started are joined before returning, since they use the caller's frame; the
// row_bands_or_caller variant then runs the bands not handed out on the caller instead.
#include <algorithm>
#include <array>
#include <new>
#include <thread>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"
#include "imaging/core/test_hooks.h"

namespace lv_core_internal {

FailureCountdown& thread_start_countdown() {
    static FailureCountdown countdown;
    return countdown;
}

}  // namespace lv_core_internal

using lv_core_internal::start_thread;
using lv_core_internal::thread_start_countdown;

namespace {

int run_band(RowBandBody body, void* context, const RowBand& band) {
    try {
        return body(context, band);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

// Runs the bands; when a thread cannot start, the bands already started are joined and then
// either the run fails with kErrThreadStart or, with callerRunsRest, the caller runs the bands
// not handed out, in band order.
int run_bands_joined(int nThreads, int height, RowBandBody body, void* context,
                     bool callerRunsRest) {
    if (nThreads < 2) return run_band(body, context, RowBand{0, 1, 0, height});
    const int n = std::min(nThreads, kMaxThreads);
    const int per = height / n;

    std::array<int, kMaxThreads> results{};
    std::array<std::thread, kMaxThreads> threads;
    auto band_of = [&](int i) {
        const int firstRow = i * per;
        return RowBand{i, n, firstRow, i == n - 1 ? height - firstRow : per};
    };
    int started = 0;
    for (; started < n; ++started) {
        const RowBand band = band_of(started);
        int* result = &results[size_t(started)];
        if (!start_thread(threads[size_t(started)],
                          [=] { *result = run_band(body, context, band); }))
            break;
    }
    for (int i = 0; i < started; ++i)
        threads[size_t(i)].join();
    if (started < n && !callerRunsRest) return kErrThreadStart;
    for (int i = started; i < n; ++i)
        results[size_t(i)] = run_band(body, context, band_of(i));

    for (int i = 0; i < n; ++i) {
        if (results[size_t(i)] < 0) return results[size_t(i)];
    }
    return results[size_t(n - 1)];
}

}  // namespace

int run_row_bands(int nThreads, int height, RowBandBody body, void* context) {
    return run_bands_joined(nThreads, height, body, context, false);
}

int run_row_bands_or_caller(int nThreads, int height, RowBandBody body, void* context) {
    return run_bands_joined(nThreads, height, body, context, true);
}

int clamp_thread_count(long long count) {
    return int(std::clamp<long long>(count, 1, kMaxThreads));
}

int merge_thread_count() {
    return clamp_thread_count(std::thread::hardware_concurrency());
}

int sized_band_count(int nThreads, int rows, size_t rowWork, int64_t minBandWork) {
    const int64_t byWork =
        int64_t(rows) * int64_t(rowWork > 0 ? rowWork : 1) / std::max<int64_t>(minBandWork, 1);
    return int(std::clamp<int64_t>(std::min<int64_t>(nThreads, byWork), 1,
                                   std::max(1, std::min(rows, kMaxThreads))));
}

bool start_helper_thread(std::thread& thread, std::function<void()> fn) {
    return lv_core_internal::start_thread(thread, std::move(fn));
}

ScopedThreadStartFailure::ScopedThreadStartFailure(int k) {
    thread_start_countdown().arm(k);
}

ScopedThreadStartFailure::~ScopedThreadStartFailure() {
    thread_start_countdown().disarm();
}
