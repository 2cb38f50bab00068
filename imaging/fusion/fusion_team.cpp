// The worker threads of one fusion call. The caller and its helpers take the bands of a stage
// from a shared counter, so a stage costs a wake-up instead of a thread start per band; the
// band split is row_bands' split, and every row is computed by the same code whoever runs it,
// so the bytes never depend on the number of workers.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/fusion/fusion_internal.h"

namespace lv_fusion_internal {

namespace {
thread_local BandTeam* t_current = nullptr;
}  // namespace

struct BandTeam::State {
    std::mutex mutex;
    std::condition_variable wake;  // helpers: a new job or the end
    std::condition_variable idle;  // caller: every band of the job done
    uint64_t generation = 0;
    bool stop = false;
    bool busy = false;  // a job is running (a band that runs bands itself does them alone)
    // The current job.
    Body body = nullptr;
    void* context = nullptr;
    int bands = 0, rows = 0;
    int next = 0;     // next band to take
    int pending = 0;  // bands not finished
    std::array<int, kMaxThreads> results{};
    std::vector<std::thread> threads;

    RowBand band(int i) const {
        const int per = rows / bands;
        return RowBand{i, bands, i * per, i == bands - 1 ? rows - i * per : per};
    }

    // Takes and runs bands until none is left; called with the lock held, returns with it held.
    void work(std::unique_lock<std::mutex>& lock) {
        while (next < bands) {
            const int i = next++;
            lock.unlock();
            int r;
            try {
                r = body(context, band(i));
            } catch (const std::bad_alloc&) {
                r = kErrNoMemory;
            }
            lock.lock();
            results[size_t(i)] = r;
            if (--pending == 0) idle.notify_one();
        }
    }

    void helper() {
        std::unique_lock<std::mutex> lock(mutex);
        uint64_t seen = 0;
        for (;;) {
            wake.wait(lock, [&] { return stop || generation != seen; });
            if (stop) return;
            seen = generation;
            work(lock);
        }
    }
};

BandTeam::BandTeam(int nThreads) : state_(new State) {
    const int n = std::clamp(nThreads, 1, kMaxThreads);
    state_->threads.resize(size_t(n - 1));
    for (int i = 0; i < n - 1; ++i) {
        State* s = state_;
        if (!start_helper_thread(state_->threads[size_t(i)], [s] { s->helper(); })) break;
        ++helpers_;
    }
    state_->threads.resize(size_t(helpers_));
}

BandTeam::~BandTeam() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    for (auto& t : state_->threads)
        t.join();
    delete state_;
}

int BandTeam::run(int bands, int rows, Body body, void* context) {
    bands = std::clamp(bands, 1, kMaxThreads);
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.busy) {
        lock.unlock();
        const int per = rows / bands;
        int last = 0;
        for (int i = 0; i < bands; ++i) {
            const int r = body(context, RowBand{i, bands, i * per, i == bands - 1 ? rows - i * per : per});
            if (r < 0) return r;
            last = r;
        }
        return last;
    }
    s.busy = true;
    s.body = body;
    s.context = context;
    s.bands = bands;
    s.rows = rows;
    s.next = 0;
    s.pending = bands;
    if (bands > 1 && helpers_ > 0) {
        ++s.generation;
        s.wake.notify_all();
    }
    s.work(lock);
    s.idle.wait(lock, [&] { return s.pending == 0; });
    s.busy = false;
    for (int i = 0; i < bands; ++i)
        if (s.results[size_t(i)] < 0) return s.results[size_t(i)];
    return s.results[size_t(bands - 1)];
}

TeamScope::TeamScope(BandTeam* team) : previous_(t_current) { t_current = team; }

TeamScope::~TeamScope() { t_current = previous_; }

BandTeam* current_team() { return t_current; }

}  // namespace lv_fusion_internal
