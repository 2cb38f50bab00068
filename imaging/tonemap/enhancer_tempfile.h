// Temporary-file I/O of the Details Enhancer's temporary-file mode: every open, seek, read,
// write and close of that mode goes through these few calls, so that a test can make the
// k-th call of one kind fail. A transfer of n floats is one buffered-stream call of 4 items
// of n bytes and has failed unless it moved 4 items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

enum class EnhancerTempIo { Open = 0, Seek = 1, Read = 2, Write = 3 };

/// Opens a caller-given temporary path with "rb", "wb" or "wb+". Files are created with mode
/// 0600, and a symbolic link at the path is refused rather than followed. Returns null on
/// failure (or for another mode).
FILE* enhancer_tf_open(const char* path, const char* mode);

/// Positions the stream at byte `offset` (64-bit). Returns 0, or -1 on failure.
int enhancer_tf_seek(FILE* file, int64_t offset);

/// Reads n floats as 4 items of n bytes; returns the items read (4 on success).
size_t enhancer_tf_read(void* data, size_t n, FILE* file);

/// Writes n floats (or 4n bytes) as 4 items of n bytes; returns the items written.
size_t enhancer_tf_write(const void* data, size_t n, FILE* file);

/// Closes the stream (null is ignored).
void enhancer_tf_close(FILE* file);

/// A stream closed when it goes out of scope.
struct EnhancerTfCloser {
    void operator()(FILE* f) const { enhancer_tf_close(f); }
};
using EnhancerTempFile = std::unique_ptr<FILE, EnhancerTfCloser>;

/// Test hook: while alive, the k-th call (k >= 1) of the given kind from now on fails as if
/// the system refused it. Not nestable.
class ScopedEnhancerTempIoFailure {
  public:
    ScopedEnhancerTempIoFailure(EnhancerTempIo kind, int k);
    ~ScopedEnhancerTempIoFailure();
    ScopedEnhancerTempIoFailure(const ScopedEnhancerTempIoFailure&) = delete;
    ScopedEnhancerTempIoFailure& operator=(const ScopedEnhancerTempIoFailure&) = delete;
};

/// Calls of each kind made so far in this process (tests count the I/O of a run with it).
int64_t enhancer_tf_calls(EnhancerTempIo kind);
