// The worker threads of one operator call. Operators whose stages are many and short (every
// pyramid level, every photo) would spend more on a thread start and join per stage than on
// the work at preview sizes, and on a busy machine every band would wait for a core of its
// own. A team starts its helpers once; a job hands out its chunks from a shared counter to
// the caller and whichever helper is awake, so a helper that the system holds back delays
// nothing it has not taken. Every chunk is computed by the same code whoever runs it, so the
// bytes never depend on the number of workers.
#pragma once

#include <type_traits>

class WorkTeam {
  public:
    /// Starts threads - 1 helpers (clamped to 0..kMaxThreads - 1) through start_helper_thread;
    /// a helper that cannot start leaves the team smaller, which changes no byte.
    explicit WorkTeam(int threads);
    ~WorkTeam();
    WorkTeam(const WorkTeam&) = delete;
    WorkTeam& operator=(const WorkTeam&) = delete;

    /// Workers: the helpers that started and the caller.
    int workers() const { return helpers_ + 1; }

    /// Runs body(chunk, worker) -> int for chunks 0 .. chunks - 1, taken in order from a
    /// shared counter by the caller (worker 0) and the helpers numbered below maxWorkers
    /// (1, 2, ...). A job started from inside a chunk runs its chunks alone, as worker 0. A
    /// chunk that runs out of memory (std::bad_alloc) counts as kErrNoMemory.
    /// Returns: the result of the first failing chunk in chunk order, else the last chunk's.
    template <typename F>
    int run(int chunks, int maxWorkers, F&& body) {
        using Fn = std::remove_reference_t<F>;
        const Body call = [](void* context, int chunk, int worker) -> int {
            return (*static_cast<Fn*>(context))(chunk, worker);
        };
        return run_erased(chunks, maxWorkers, call,
                          const_cast<void*>(static_cast<const void*>(&body)));
    }

  private:
    using Body = int (*)(void* context, int chunk, int worker);
    struct State;
    int run_erased(int chunks, int maxWorkers, Body body, void* context);
    State* state_ = nullptr;
    int helpers_ = 0;
};
