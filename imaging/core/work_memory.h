// Work memory of the imaging operators: allocations that fail with null instead of
// throwing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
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

/// Drops the large blocks kept for reuse and hands the heap's free pages back to the system
/// (for example at the end of a job: what the last job freed does not raise the next one's
/// peak).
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

// ---------------------------------------------------------------------------
// Work memory carved from a caller's block
//
// Some operators take their work memory from a block the caller hands them: the extra bytes
// after an output area, a spare area, a block planned by a mem4 function. Such a block starts
// wherever the image before it ends (a 16-bit image of an odd pixel count ends 2 bytes off a
// float), so every piece carved from it starts on the next kWorkAlignment boundary, and the
// mem4 functions ask for carve_bytes() of their pieces, which holds that padding:
//
//     WorkCarver extra(static_cast<uint8_t*>(out) + outArea, extraBytes);
//     float* level = extra.take<float>(pixels);  // null when it does not fit
//
// An offset planned inside a block (the Details Enhancer's core offset) is rounded with
// work_align_up(), so that it lies on the same boundary in a block from alloc_work().

/// Every piece of carved work memory starts on this boundary (a cache line).
constexpr size_t kWorkAlignment = 64;

/// bytes rounded up to a whole number of kWorkAlignment.
constexpr size_t work_align_up(size_t bytes) {
    return (bytes + (kWorkAlignment - 1)) & ~(kWorkAlignment - 1);
}

/// The bytes a block at any address must have to give pieces of these sizes, in this order:
/// each piece rounded up, and the slack to the block's first boundary.
constexpr size_t carve_bytes(std::initializer_list<size_t> pieces) {
    size_t total = kWorkAlignment - 1;
    for (const size_t piece : pieces)
        total += work_align_up(piece);
    return total;
}

/// Hands out the pieces of a caller's block in order, each on a kWorkAlignment boundary, while
/// they fit. A copy carves on independently (a callee can be given what is left).
class WorkCarver {
  public:
    WorkCarver() = default;
    /// The block of `bytes` bytes at `block`; null or too short for a boundary: nothing to give.
    WorkCarver(void* block, size_t bytes) {
        if (!block) return;
        const uintptr_t at = reinterpret_cast<uintptr_t>(block);
        const size_t skip = size_t(-at & (kWorkAlignment - 1));
        if (skip >= bytes) return;
        next_ = static_cast<unsigned char*>(block) + skip;
        left_ = bytes - skip;
    }

    /// The next `bytes` bytes, or null when they do not fit (nothing is taken then).
    void* take_bytes(size_t bytes) {
        if (!next_ || bytes > left_) return nullptr;
        unsigned char* piece = next_;
        // on to the next boundary, or to the end when that comes first
        const size_t pad = (kWorkAlignment - bytes % kWorkAlignment) % kWorkAlignment;
        const size_t step = bytes + (pad < left_ - bytes ? pad : left_ - bytes);
        next_ += step;
        left_ -= step;
        return piece;
    }

    /// count elements of T, or null when they do not fit.
    template <typename T>
    T* take(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) return nullptr;
        return static_cast<T*>(take_bytes(count * sizeof(T)));
    }

    /// Gives nothing more.
    void close() {
        next_ = nullptr;
        left_ = 0;
    }

    /// What is left: its start (on a boundary; null when nothing is) and its size.
    void* rest() const { return left_ ? next_ : nullptr; }
    size_t rest_bytes() const { return left_; }

  private:
    unsigned char* next_ = nullptr;
    size_t left_ = 0;
};
