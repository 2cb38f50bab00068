// Saving a file so that it is replaced whole or not at all.
#pragma once

#include <cstddef>
#include <string>

// ---------------------------------------------------------------------------
// Replacing a file whole

/// A file written beside its target and renamed over it by commit(), so that the target is
/// replaced whole or left as it was: a failed or interrupted write never leaves half a file
/// under the target's name. Dropped without a successful commit, the partial file is removed.
/// A replaced file keeps its permissions; a new one gets those an ordinary create gives.
class ReplacingFile {
  public:
    /// Creates a fresh temporary file in the target's folder; ok() is false when it cannot.
    explicit ReplacingFile(const char* target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool ok() const { return fd_ >= 0; }

    /// Appends size bytes. Returns false when they cannot all be written.
    bool write(const void* data, size_t size);

    enum class Commit { kDone, kWriteFailed, kRenameFailed };
    /// Flushes to disk when sync is true, closes, and renames over the target. Anything but
    /// kDone leaves the target as it was and removes the temporary file.
    Commit commit(bool sync);

  private:
    void discard();
    std::string target_;
    std::string temp_;
    int fd_ = -1;
};
