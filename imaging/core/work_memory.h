// Work memory of the imaging operators: allocations that fail with null instead of
// throwing.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

// ---------------------------------------------------------------------------
// Work memory
//
// All operator work memory comes from alloc_work(): it returns null instead of
// throwing, so an operator turns a failure into kErrNoMemory at its edge:
//
//     WorkBuffer<float> plane = alloc_work<float>(size_t(width) * height);
//     if (!plane) return kErrNoMemory;
//
// Blocks above kHugeBlockBytes are aligned to 2 MiB and advised for transparent
// huge pages, since the first touch of fresh 4 KiB pages costs more than most
// pixel work; a few freed large blocks are kept for the next call.

/// Blocks from this size on get 2 MiB alignment and huge pages.
constexpr size_t kHugeBlockBytes = size_t(4) << 20;

/// Allocates `bytes` bytes of uninitialised memory (64-byte aligned, 2 MiB from
/// kHugeBlockBytes on). Returns null on failure; never throws. Release with
/// free_work_bytes() and the same size.
void* alloc_work_bytes(size_t bytes);

/// Releases a block of alloc_work_bytes(); null is ignored.
void free_work_bytes(void* block, size_t bytes);

/// Drops the large blocks kept for reuse (for example at the end of a job).
void release_work_cache();

/// Deleter of WorkBuffer; remembers the block's size.
struct WorkFree {
    size_t bytes = 0;
    void operator()(void* block) const { free_work_bytes(block, bytes); }
};

/// Operator work memory: an array of trivial T owned like std::unique_ptr<T[]>.
template <typename T>
using WorkBuffer = std::unique_ptr<T[], WorkFree>;

/// count elements of T, uninitialised, or zero-filled when zero is true.
/// Returns null when the memory cannot be had or count x sizeof(T) overflows.
template <typename T>
WorkBuffer<T> alloc_work(size_t count, bool zero = false) {
    static_assert(
        std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
        "work memory holds plain samples and records");
    if (count > SIZE_MAX / sizeof(T)) return WorkBuffer<T>(nullptr, WorkFree{0});
    const size_t bytes = count * sizeof(T);
    void* block = alloc_work_bytes(bytes);
    if (block && zero) std::memset(block, 0, bytes);
    return WorkBuffer<T>(static_cast<T*>(block), WorkFree{block ? bytes : 0});
}
