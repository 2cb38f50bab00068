// The one allocator of operator work memory. Small blocks come from the heap with
// 64-byte alignment. Large blocks are rounded up to whole 2 MiB pages, aligned to
// 2 MiB and advised for transparent huge pages: faulting in fresh 4 KiB pages costs
// about 3.7 s per GiB here, huge pages a small fraction of that. glibc returns big
// blocks to the system on free, so the next call would pay the faults again; a few
// freed large blocks are therefore kept and handed out again for a request of the same size
// or one up to half as large (the smallest that fits): a job's stages ask for planes of
// several sizes, and a kept block of another size is still cheaper than fresh pages.
// Sanitizer builds keep none, so that a use after free is still caught.
#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"
#include "imaging/core/test_hooks.h"

namespace lv_core_internal {

FailureCountdown& work_alloc_countdown() {
    static FailureCountdown countdown;
    return countdown;
}

}  // namespace lv_core_internal

using lv_core_internal::work_alloc_countdown;

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kSmallAlignment = 64;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kCachedBlocks = 0;
#else
constexpr int kCachedBlocks = 4;
#endif
// Bounds what an idle process keeps: a 50 MP float plane is 200 MB.
constexpr size_t kCachedBytesMax = size_t(1) << 30;

struct CachedBlock {
    void* block = nullptr;
    size_t capacity = 0;
};

struct BlockCache {
    std::mutex mutex;
    CachedBlock blocks[kCachedBlocks > 0 ? kCachedBlocks : 1];
    size_t bytes = 0;
    // The blocks handed out for a smaller request, by address, with their real capacity: the
    // caller frees them with the size it asked for.
    std::unordered_map<void*, size_t> larger;
};

BlockCache& block_cache() {
    static BlockCache cache;
    return cache;
}

size_t huge_capacity(size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// The smallest kept block of capacity to twice capacity, or null.
void* take_cached(size_t capacity) {
    BlockCache& cache = block_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    int best = -1;
    for (int i = 0; i < kCachedBlocks; ++i) {
        const CachedBlock& c = cache.blocks[i];
        if (!c.block || c.capacity < capacity || c.capacity / 2 > capacity) continue;
        if (best < 0 || c.capacity < cache.blocks[best].capacity) best = i;
    }
    if (best < 0) return nullptr;
    CachedBlock& c = cache.blocks[best];
    void* block = c.block;
    if (c.capacity != capacity) {
        try {
            cache.larger.emplace(block, c.capacity);
        } catch (const std::bad_alloc&) {
            return nullptr;  // the block stays kept
        }
    }
    cache.bytes -= c.capacity;
    c = CachedBlock{};
    return block;
}

// The capacity of a large block being freed: its own when it was handed out for a smaller
// request.
size_t capacity_of(void* block, size_t bytes) {
    BlockCache& cache = block_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto it = cache.larger.find(block);
    if (it == cache.larger.end()) return huge_capacity(bytes);
    const size_t capacity = it->second;
    cache.larger.erase(it);
    return capacity;
}

bool keep_cached(void* block, size_t capacity) {
    BlockCache& cache = block_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.bytes + capacity > kCachedBytesMax) return false;
    for (int i = 0; i < kCachedBlocks; ++i) {
        CachedBlock& c = cache.blocks[i];
        if (!c.block) {
            c = CachedBlock{block, capacity};
            cache.bytes += capacity;
            return true;
        }
    }
    return false;
}

// The test meter of ScopedWorkAllocMeter: one relaxed load per call while it is off.
struct AllocMeter {
    std::atomic<bool> on{false};
    std::atomic<long long> held{0}, peak{0};
    void add(long long bytes) {
        if (!on.load(std::memory_order_relaxed)) return;
        const long long now = held.fetch_add(bytes) + bytes;
        long long p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
    }
};

AllocMeter g_meter;

}  // namespace

void* alloc_work_bytes(size_t bytes) {
    if (work_alloc_countdown().consume()) return nullptr;
    if (bytes < kHugeBlockBytes) {
        void* block = nullptr;
        if (posix_memalign(&block, kSmallAlignment, bytes > 0 ? bytes : 1) != 0) return nullptr;
        g_meter.add((long long)bytes);
        return block;
    }
    if (bytes > SIZE_MAX - kHugePage) return nullptr;
    const size_t capacity = huge_capacity(bytes);
    if (void* block = take_cached(capacity)) {
        g_meter.add((long long)bytes);
        return block;
    }
    void* block = nullptr;
    if (posix_memalign(&block, kHugePage, capacity) != 0) return nullptr;
    // Advice only: without transparent huge pages the block still works.
    madvise(block, capacity, MADV_HUGEPAGE);
    g_meter.add((long long)bytes);
    return block;
}

void free_work_bytes(void* block, size_t bytes) {
    if (!block) return;
    g_meter.add(-(long long)bytes);
    if (bytes >= kHugeBlockBytes && keep_cached(block, capacity_of(block, bytes))) return;
    std::free(block);
}

void release_work_cache() {
    BlockCache& cache = block_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (int i = 0; i < kCachedBlocks; ++i) {
        std::free(cache.blocks[i].block);
        cache.blocks[i] = CachedBlock{};
    }
    cache.bytes = 0;
    // glibc keeps freed blocks below its mmap threshold (which grows up to 32 MiB as large
    // blocks are freed) in its arenas, in use by the process until it trims them.
    malloc_trim(0);
}

ScopedWorkAllocFailure::ScopedWorkAllocFailure(int k) {
    work_alloc_countdown().arm(k);
}

ScopedWorkAllocFailure::~ScopedWorkAllocFailure() {
    work_alloc_countdown().disarm();
}

ScopedWorkAllocMeter::ScopedWorkAllocMeter() {
    g_meter.held.store(0);
    g_meter.peak.store(0);
    g_meter.on.store(true);
}

ScopedWorkAllocMeter::~ScopedWorkAllocMeter() {
    g_meter.on.store(false);
}

long long ScopedWorkAllocMeter::peak_bytes() const {
    return g_meter.peak.load();
}

long long ScopedWorkAllocMeter::held_bytes() const {
    return g_meter.held.load();
}
