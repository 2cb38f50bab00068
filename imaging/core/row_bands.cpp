// The row-band runner behind every threaded operator: the rows are cut into n
// bands of height / n rows (the last band takes the rest), each band runs on a
// thread of its own and the bands are joined in order. A failing band wins over
// the bands after it, so that an out-of-memory in band 1 of 4 is not reported as
// the success of band 3. A thread that cannot start stops the run: the bands
// already started are joined before returning, since they use the caller's frame; the
// row_bands_or_caller variant then runs the bands not handed out on the caller instead.
//
// The threads are kept between calls: an iterative solver makes hundreds of short band runs,
// and starting and joining a thread for each band cost more than the bands at preview sizes.
// Band i of a run goes to kept thread i, so every band still runs at the same time as the
// others, on a thread that runs nothing else meanwhile. One run at a time has the kept
// threads; a run that starts while they are busy (another caller, or a band that runs bands
// itself) starts threads of its own as before, and so does every run while a test makes
// thread starts fail.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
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

using lv_core_internal::spin_until;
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

RowBand band_of(int i, int n, int height) {
    const int per = height / n;
    const int firstRow = i * per;
    return RowBand{i, n, firstRow, i == n - 1 ? height - firstRow : per};
}

// The kept threads. Made once and never destroyed: its threads wait for work until the
// process ends. Each thread has a slot of its own that the caller fills when the thread is
// idle, so what a thread reads of a run is never written meanwhile.
class BandThreads {
  public:
    static BandThreads& get() {
        static BandThreads* const kept = new BandThreads;
        return *kept;
    }

    /// Runs the n bands of `height` rows on kept threads, band i on thread i, and waits for
    /// them; results[i] takes band i's result. False, with nothing run, when the threads are
    /// busy with another run or n of them cannot be had.
    bool run(int n, int height, RowBandBody body, void* context, int* results) {
        bool idle = false;
        if (!busy_.compare_exchange_strong(idle, true, std::memory_order_acquire)) return false;
        if (!have(n)) {
            busy_.store(false, std::memory_order_release);
            return false;
        }
        const Run run{body, context, results, n, height};
        pending_.store(n, std::memory_order_relaxed);
        for (int i = 0; i < n; ++i)
            slots_[size_t(i)].run.store(&run, std::memory_order_release);
        {
            // Under the lock, so that a thread about to sleep sees its run first.
            std::lock_guard<std::mutex> lock(mutex_);
            wake_.notify_all();
        }
        auto finished = [&] { return pending_.load(std::memory_order_acquire) == 0; };
        if (!spin_until(finished)) {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, finished);
        }
        busy_.store(false, std::memory_order_release);
        return true;
    }

  private:
    struct Run {
        RowBandBody body;
        void* context;
        int* results;
        int bands, height;
    };
    struct Slot {
        std::atomic<const Run*> run{nullptr};
    };

    BandThreads() = default;

    // Starts threads until there are n; false when one cannot start.
    bool have(int n) {
        std::lock_guard<std::mutex> lock(mutex_);
        while (started_ < n) {
            std::thread t;
            const int index = started_;
            if (!lv_core_internal::start_thread(t, [this, index] { serve(index); })) return false;
            t.detach();
            ++started_;
        }
        return true;
    }

    void serve(int index) {
        Slot& slot = slots_[size_t(index)];
        auto given = [&] { return slot.run.load(std::memory_order_acquire) != nullptr; };
        for (;;) {
            if (!spin_until(given)) {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, given);
            }
            const Run* run = slot.run.exchange(nullptr, std::memory_order_acquire);
            run->results[index] =
                run_band(run->body, run->context, band_of(index, run->bands, run->height));
            if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_one();
            }
        }
    }

    std::array<Slot, kMaxThreads> slots_;
    std::atomic<bool> busy_{false};
    std::atomic<int> pending_{0};
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    int started_ = 0;
};

// Runs the bands; when a thread cannot start, the bands already started are joined and then
// either the run fails with kErrThreadStart or, with callerRunsRest, the caller runs the bands
// not handed out, in band order.
int run_bands_joined(int nThreads, int height, RowBandBody body, void* context,
                     bool callerRunsRest) {
    if (nThreads < 2) return run_band(body, context, RowBand{0, 1, 0, height});
    const int n = std::min(nThreads, kMaxThreads);

    std::array<int, kMaxThreads> results{};
    auto outcome = [&] {
        for (int i = 0; i < n; ++i) {
            if (results[size_t(i)] < 0) return results[size_t(i)];
        }
        return results[size_t(n - 1)];
    };
    if (!lv_core_internal::thread_start_countdown().armed() &&
        BandThreads::get().run(n, height, body, context, results.data()))
        return outcome();

    std::array<std::thread, kMaxThreads> threads;
    int started = 0;
    for (; started < n; ++started) {
        const RowBand band = band_of(started, n, height);
        int* result = &results[size_t(started)];
        if (!start_thread(threads[size_t(started)],
                          [=] { *result = run_band(body, context, band); }))
            break;
    }
    for (int i = 0; i < started; ++i)
        threads[size_t(i)].join();
    if (started < n && !callerRunsRest) return kErrThreadStart;
    for (int i = started; i < n; ++i)
        results[size_t(i)] = run_band(body, context, band_of(i, n, height));
    return outcome();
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
