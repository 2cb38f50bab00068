// Test hooks of the operator frame: failing the k-th thread start or work allocation.
// Present in every build (one atomic load each when unused); only tests include this.
#pragma once

/// While alive, the k-th thread start from now on (k >= 1, counted over row_bands,
/// DivideWork and start_helper_thread together) fails as if the system refused it. Not nestable.
class ScopedThreadStartFailure {
  public:
    explicit ScopedThreadStartFailure(int k);
    ~ScopedThreadStartFailure();
    ScopedThreadStartFailure(const ScopedThreadStartFailure&) = delete;
    ScopedThreadStartFailure& operator=(const ScopedThreadStartFailure&) = delete;
};

/// While alive, the k-th call of alloc_work_bytes() from now on (k >= 1) returns
/// null. Not nestable.
class ScopedWorkAllocFailure {
  public:
    explicit ScopedWorkAllocFailure(int k);
    ~ScopedWorkAllocFailure();
    ScopedWorkAllocFailure(const ScopedWorkAllocFailure&) = delete;
    ScopedWorkAllocFailure& operator=(const ScopedWorkAllocFailure&) = delete;
};

/// While alive, measures the work memory of alloc_work_bytes(): the bytes of its blocks
/// still held and the most held at once since the meter started (blocks older than the
/// meter count when they are released, so measure calls that allocate their own). Not
/// nestable.
class ScopedWorkAllocMeter {
  public:
    ScopedWorkAllocMeter();
    ~ScopedWorkAllocMeter();
    ScopedWorkAllocMeter(const ScopedWorkAllocMeter&) = delete;
    ScopedWorkAllocMeter& operator=(const ScopedWorkAllocMeter&) = delete;
    long long peak_bytes() const;
    long long held_bytes() const;
};
