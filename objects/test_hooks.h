// Test hook of the processing objects: failing the k-th byte array they ask for. Present in
// every build (one atomic load a request when unused); only tests include this.
#pragma once

#include "objects/byte_arrays.h"

/// While alive, the k-th byte array from now on (k >= 1) that an object asks for through
/// objects/byte_arrays.h (a result, a private copy of a shared input) cannot be had. Not
/// nestable.
class ScopedByteArrayFailure {
  public:
    explicit ScopedByteArrayFailure(int k) {
        lv_objects::byte_array_failure_countdown().store(k > 0 ? k : 0);
    }
    ~ScopedByteArrayFailure() { lv_objects::byte_array_failure_countdown().store(0); }
    ScopedByteArrayFailure(const ScopedByteArrayFailure&) = delete;
    ScopedByteArrayFailure& operator=(const ScopedByteArrayFailure&) = delete;
};
