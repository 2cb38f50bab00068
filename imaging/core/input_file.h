// Opening a file to read it as input, and the process setting that lets a save that meets the
// file-size limit clean up after itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// ---------------------------------------------------------------------------
// Opening an input file

/// A file opened read-only as the input of a reader. The open itself never waits: it is
/// non-blocking, so a FIFO without a writer is not waited on, and anything but a regular file
/// (a FIFO, a folder, a device, a socket) is refused before a byte is read, with the reason
/// "not a regular file". Every reader of the imaging libraries opens its input through this
/// class, so none of them can hang on a pipe dropped among the photos or feed a device's
/// endless bytes to a parser.
class InputFile {
  public:
    explicit InputFile(const char* path);
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    /// The descriptor (blocking again, so reads behave as on any file); -1 when not ok().
    int fd() const { return fd_; }
    /// The file's size in bytes when it was opened (64-bit: files beyond 2 and 4 GiB).
    uint64_t size() const { return size_; }
    /// Why the open failed: the system's words ("No such file or directory", "Permission
    /// denied") or "not a regular file"; empty when ok().
    const std::string& reason() const { return reason_; }

    /// Hands the descriptor over to a stdio stream opened "rb", which the caller closes; the
    /// object no longer owns it. Null when not ok() or the stream cannot be made.
    FILE* release_stream();

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
    std::string reason_;
};

/// fopen(path, "rb") for a reader's input, through InputFile: null for anything but a regular
/// file that can be opened. size, when given, receives the file's size.
FILE* open_input_stream(const char* path, uint64_t* size = nullptr);

// ---------------------------------------------------------------------------
// Saving under the file-size limit

/// Makes a write beyond the process's file-size limit (RLIMIT_FSIZE) fail with EFBIG rather
/// than end the process with SIGXFSZ, so that a save that meets the limit fails as any other
/// failed write does: its writer removes the temporary file it was writing and the old file
/// stays. Every program that saves files calls this once at start, before any thread starts.
void ignore_file_size_signal();
