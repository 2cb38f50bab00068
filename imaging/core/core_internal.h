// Helpers shared inside lv_core: the test-hook countdowns and the one way the
// frame starts a thread.
#pragma once

#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace lv_core_internal {

/// Fails exactly the k-th consume() after arm(k); 0 = disarmed. Unused, it costs one
/// relaxed load.
class FailureCountdown {
  public:
    void arm(int k) { left_.store(k > 0 ? k : 0); }
    void disarm() { left_.store(0); }
    bool consume() {
        int left = left_.load(std::memory_order_relaxed);
        while (left > 0) {
            if (left_.compare_exchange_weak(left, left - 1)) return left == 1;
        }
        return false;
    }

  private:
    std::atomic<int> left_{0};
};

FailureCountdown& thread_start_countdown();
FailureCountdown& work_alloc_countdown();

/// Starts fn on a new thread in `thread`; false when the system (or the test hook)
/// refuses, and then nothing runs.
template <typename Fn>
bool start_thread(std::thread& thread, Fn&& fn) {
    if (thread_start_countdown().consume()) return false;
    try {
        thread = std::thread(std::forward<Fn>(fn));
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace lv_core_internal
