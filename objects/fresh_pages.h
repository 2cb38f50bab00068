// Large results of the processing objects land in fresh memory: at full size the first touch
// of its pages costs more than the work done in them. These helpers ask for huge pages and
// touch a block in 2 MiB parts on several threads at once, so the page faults spread.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "imaging/core/operator_frame.h"

namespace lv_objects {

constexpr size_t kHugePage = size_t(2) << 20;

/// Asks for huge pages on the 2 MiB-aligned part of a block of at least two huge pages.
inline void advise_huge_pages(void* block, size_t bytes) {
    if (bytes < 2 * kHugePage) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

/// Copies `bytes` from `from` to `to`, or zero-fills `to` when `from` is null, in 2 MiB parts
/// on up to `threads` threads; on the calling thread when threads cannot be had.
inline void fill_in_parts(char* to, const char* from, size_t bytes, int threads) {
    const size_t parts = (bytes + kHugePage - 1) / kHugePage;
    const int n = int(std::min<size_t>(size_t(std::clamp(threads, 1, 32)), parts));
    if (n >= 2 && parts <= size_t(std::numeric_limits<int>::max())) {
        const int rc = row_bands(n, int(parts), [&](const RowBand& b) {
            const size_t begin = size_t(b.firstRow) * kHugePage;
            const size_t end = std::min(bytes, size_t(b.firstRow + b.rows) * kHugePage);
            if (from)
                std::memcpy(to + begin, from + begin, end - begin);
            else
                std::memset(to + begin, 0, end - begin);
            return b.rows;
        });
        if (rc >= 0) return;
    }
    if (from)
        std::memcpy(to, from, bytes);
    else
        std::memset(to, 0, bytes);
}

}  // namespace lv_objects
