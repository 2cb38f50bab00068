// The processing objects' own byte arrays: results and private copies of shared inputs. Qt
// throws std::bad_alloc when such an array cannot be had, and an exception must not end the
// application; these helpers answer a null array instead, which each object turns into its
// code (and its alert, where it has one) like any other shortage of memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <limits>
#include <new>
#include <utility>

#include <QByteArray>

#include "objects/fresh_pages.h"

namespace lv_objects {

/// The countdown behind ScopedByteArrayFailure (objects/test_hooks.h): 0 when unarmed.
inline std::atomic<int>& byte_array_failure_countdown() {
    static std::atomic<int> left{0};
    return left;
}

/// true when the test hook makes this request fail.
inline bool byte_array_refused() {
    std::atomic<int>& left = byte_array_failure_countdown();
    int n = left.load(std::memory_order_relaxed);
    while (n > 0)
        if (left.compare_exchange_weak(n, n - 1)) return n == 1;
    return false;
}

/// `bytes` uninitialised bytes, or a null array when they cannot be had. Never throws.
inline QByteArray new_bytes(size_t bytes) {
    if (bytes > size_t(std::numeric_limits<qsizetype>::max()) || byte_array_refused()) return {};
    try {
        return QByteArray(qsizetype(bytes), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

/// `bytes` zero bytes, cleared in parts on up to `threads` threads; null as new_bytes.
inline QByteArray zeroed_bytes(size_t bytes, int threads) {
    QByteArray a = new_bytes(bytes);
    if (a.isNull()) return a;
    advise_huge_pages(a.data(), bytes);
    fill_in_parts(a.data(), nullptr, bytes, threads);
    return a;
}

/// A copy of `bytes` bytes from `from`, copied in parts on up to `threads` threads; null as
/// new_bytes.
inline QByteArray copied_bytes(const char* from, size_t bytes, int threads) {
    QByteArray a = new_bytes(bytes);
    if (a.isNull()) return a;
    advise_huge_pages(a.data(), bytes);
    fill_in_parts(a.data(), from, bytes, threads);
    return a;
}

/// `bytes` bytes for a result, uninitialised: the pages of `spare` (an earlier result handed
/// back) when it has exactly that size and no other holder, since pages in use cost a fraction
/// of fresh ones to write; else new ones, asked for huge pages. `spare` is emptied either way,
/// before anything new is asked for. Null as new_bytes.
inline QByteArray result_bytes(QByteArray& spare, size_t bytes) {
    QByteArray given = std::move(spare);
    spare = QByteArray();
    if (!given.isNull() && given.isDetached() && size_t(given.size()) == bytes) return given;
    given = QByteArray();
    QByteArray a = new_bytes(bytes);
    if (!a.isNull()) advise_huge_pages(a.data(), bytes);
    return a;
}

/// result_bytes() cleared, or filled with a copy of `from` when it is not null, in parts on up
/// to `threads` threads.
inline QByteArray filled_result(QByteArray& spare, const char* from, size_t bytes, int threads) {
    QByteArray a = result_bytes(spare, bytes);
    if (!a.isNull()) fill_in_parts(a.data(), from, bytes, threads);
    return a;
}

/// Makes `a` the only holder of its bytes, so that writing through data() changes no other
/// holder's array: a shared array (or one over raw data) is replaced by a copy. Returns false,
/// `a` unchanged, when the copy cannot be had.
inline bool make_private(QByteArray& a, int threads) {
    if (a.isDetached()) return true;
    QByteArray copy = copied_bytes(a.constData(), size_t(a.size()), threads);
    if (copy.isNull()) return false;
    a = std::move(copy);
    return true;
}

}  // namespace lv_objects
