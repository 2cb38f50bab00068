// The worker threads of one operator call (see work_team.h).
#include "imaging/core/work_team.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "imaging/core/core_internal.h"
#include "imaging/core/operator_frame.h"
#include "imaging/core/status.h"

struct WorkTeam::State {
    std::mutex mutex;
    std::condition_variable wake;  // helpers: a new job or the end
    std::condition_variable idle;  // caller: every chunk of the job done
    // Changed under the mutex; read without it while a thread spins.
    std::atomic<uint64_t> generation{0};
    std::atomic<bool> stop{false};
    bool busy = false;  // a job is running: a chunk that runs a job itself does it alone
    // The current job.
    Body body = nullptr;
    void* context = nullptr;
    int chunks = 0, maxWorkers = 0;
    int next = 0;                 // next chunk to take
    std::atomic<int> pending{0};  // chunks not finished
    int firstFailure = 0, failedChunk = -1, lastResult = 0;
    std::vector<std::thread> threads;

    // Takes and runs chunks until none is left; called with the lock held, returns with it.
    void work(std::unique_lock<std::mutex>& lock, int worker) {
        while (next < chunks) {
            const int i = next++;
            lock.unlock();
            int r;
            try {
                r = body(context, i, worker);
            } catch (const std::bad_alloc&) {
                r = kErrNoMemory;
            }
            lock.lock();
            if (r < 0 && (failedChunk < 0 || i < failedChunk)) {
                failedChunk = i;
                firstFailure = r;
            }
            if (i == chunks - 1) lastResult = r;
            if (--pending == 0) idle.notify_one();
        }
    }

    void helper(int worker) {
        std::unique_lock<std::mutex> lock(mutex);
        uint64_t seen = 0;
        for (;;) {
            auto woken = [&] { return stop || generation != seen; };
            lock.unlock();
            lv_core_internal::spin_until(woken);
            lock.lock();
            wake.wait(lock, woken);
            if (stop) return;
            seen = generation;
            if (worker < maxWorkers) work(lock, worker);
        }
    }
};

WorkTeam::WorkTeam(int threads) : state_(new (std::nothrow) State) {
    if (!state_) return;
    const int n = std::clamp(threads, 1, kMaxThreads);
    try {
        state_->threads.reserve(size_t(n - 1));
    } catch (const std::bad_alloc&) {
        return;  // no helpers: the caller runs every chunk
    }
    for (int i = 1; i < n; ++i) {
        std::thread t;
        State* s = state_;
        if (!start_helper_thread(t, [s, i] { s->helper(i); })) break;
        state_->threads.push_back(std::move(t));
        ++helpers_;
    }
}

WorkTeam::~WorkTeam() {
    if (!state_) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    for (auto& t : state_->threads)
        t.join();
    delete state_;
}

int WorkTeam::run_erased(int chunks, int maxWorkers, Body body, void* context) {
    if (chunks < 1) return 0;
    auto alone = [&] {
        int first = 0, last = 0;
        for (int i = 0; i < chunks; ++i) {
            last = body(context, i, 0);
            if (last < 0 && first == 0) first = last;
        }
        return first < 0 ? first : last;
    };
    if (!state_ || helpers_ == 0 || maxWorkers < 2 || chunks < 2) return alone();
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.busy) {
        lock.unlock();
        return alone();
    }
    s.busy = true;
    s.body = body;
    s.context = context;
    s.chunks = chunks;
    s.maxWorkers = maxWorkers;
    s.next = 0;
    s.pending = chunks;
    s.failedChunk = -1;
    s.firstFailure = 0;
    s.lastResult = 0;
    ++s.generation;
    s.wake.notify_all();
    s.work(lock, 0);
    auto finished = [&] { return s.pending == 0; };
    lock.unlock();
    lv_core_internal::spin_until(finished);
    lock.lock();
    s.idle.wait(lock, finished);
    s.busy = false;
    return s.failedChunk >= 0 ? s.firstFailure : s.lastResult;
}
