// Saving a file so that it is replaced whole or not at all.
#pragma once

#include <cstddef>
#include <string>

// ---------------------------------------------------------------------------
// Replacing a file whole

/// A file written beside its target and renamed over it by commit(), so that the target is
/// replaced whole or left as it was: a failed or interrupted write never leaves half a file
/// under the target's name. Dropped without a successful commit, the partial file is removed.
/// A symbolic link is followed: the file it leads to is replaced (the temporary file goes
/// beside that file) and the link stays. A target that exists must be a regular file the user
/// may write (one marked read-only is refused even where the process could override it); the
/// new file gets the replaced one's permissions and, where the process may, its owner and
/// group; a new file gets those an ordinary create gives. A replaced file with several hard
/// links is replaced under the name saved to only: the other names keep the old content.
class ReplacingFile {
  public:
    /// Creates a fresh temporary file beside the target; ok() is false when it cannot or the
    /// target is refused, and reason() says why.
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

    /// Why the last step failed, as the system words it ("Permission denied", "No such file
    /// or directory", "No space left on device") or "not a regular file"; empty after success.
    const std::string& reason() const { return reason_; }

  private:
    void discard();
    void fail(int error);
    std::string target_;
    std::string temp_;
    std::string reason_;
    int fd_ = -1;
};
