// DivideWork: a parallel-for over an index range. Each copy of the caller's
// argument record gets its own WorkRange. Static mode cuts the range into one
// piece per thread (or into pieces of `chunk` indexes when the threads would get
// fewer than that); dynamic mode runs one worker per thread that takes chunk
// indexes at a time from a counter shared under one mutex. A copy whose thread
// cannot start runs on the caller's thread instead, so the call never fails once
// its copies are allocated.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

using lv_core_internal::start_thread;

int _debugThreading = 0;

namespace {

struct Schedule {
    WorkRange* copy;
    WorkFunction work;
    int chunk;
    std::mutex* mutex;
    int* next;
    int last;
};

void run_worker(const Schedule& s) {
    for (;;) {
        int a;
        {
            std::lock_guard<std::mutex> lock(*s.mutex);
            a = *s.next;
            if (a >= s.last) break;
            *s.next = a + std::min(s.chunk, s.last - a);
        }
        s.copy->first = a;
        s.copy->end = a + std::min(s.chunk, s.last - a);
        s.work(s.copy);
    }
    if (_debugThreading) std::fprintf(stderr, "EXIT\n");
}

}  // namespace

int DivideWork(int first, int last, int nThreads, WorkFunction work, void* arg, size_t argSize) {
    return DivideWorkDynamic(first, last, -1, nThreads, nullptr, work, nullptr, arg, argSize);
}

int DivideWorkDynamic(int first, int last, int chunk, int nThreads, WorkFunction init,
                      WorkFunction work, WorkFunction finish, void* arg, size_t argSize) {
    nThreads = std::clamp(nThreads, 1, kMaxThreads);
    const int range = std::max(last - first, 0);
    int per = range / nThreads;
    int copies = 1;
    bool dynamic = false;
    if (nThreads == 1) {
        per = range;
    } else {
        if (per == 0) {
            nThreads = range;
            per = 1;
        }
        copies = nThreads;
        if (chunk > 0 && per >= chunk) {
            dynamic = true;
        } else if (chunk > 0) {
            per = chunk;
            // At least one piece: a range far below one chunk still gets processed.
            copies = std::max(1, int(double(float(range) / float(chunk)) + 0.95));
        }
    }
    if (_debugThreading) std::fprintf(stderr, "START=%d END=%d perThread=%d\n", first, last, per);
    if (copies == 0) return 0;

    WorkBuffer<unsigned char> block = alloc_work<unsigned char>(size_t(copies) * argSize);
    if (!block) return kErrNoMemory;
    auto copy_at = [&](int k) {
        return reinterpret_cast<WorkRange*>(block.get() + size_t(k) * argSize);
    };
    for (int k = 0; k < copies; ++k) {
        WorkRange* c = copy_at(k);
        std::memcpy(c, arg, argSize);
        c->index = k;
        if (!dynamic) {
            c->first = first + k * per;
            c->end = k == copies - 1 ? last : c->first + per;
            if (_debugThreading) std::fprintf(stderr, "----> %d: %d - %d\n", k, c->first, c->end);
        }
    }

    std::mutex mutex;
    int next = first;
    std::array<Schedule, kMaxThreads> schedules;
    if (dynamic) {
        for (int k = 0; k < copies; ++k)
            schedules[size_t(k)] = Schedule{copy_at(k), work, chunk, &mutex, &next, last};
        if (_debugThreading)
            std::fprintf(stderr, "scheds=%p\n", static_cast<void*>(schedules.data()));
    }

    std::array<std::thread, kMaxThreads> threads;
    std::array<bool, kMaxThreads> onThread{};
    for (int k = 0; k < copies; ++k) {
        WorkRange* c = copy_at(k);
        const Schedule* s = &schedules[size_t(k)];
        c->onThread = 1;
        if (init) init(c);
        if (copies >= 2) {
            onThread[size_t(k)] = dynamic
                                      ? start_thread(threads[size_t(k)], [s] { run_worker(*s); })
                                      : start_thread(threads[size_t(k)], [=] { work(c); });
        }
        if (!onThread[size_t(k)]) {
            c->onThread = 0;
            if (dynamic)
                run_worker(*s);
            else
                work(c);
        }
    }
    for (int k = 0; k < copies; ++k) {
        if (onThread[size_t(k)]) threads[size_t(k)].join();
        if (finish) finish(copy_at(k));
    }
    return 0;
}
