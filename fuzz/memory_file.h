// Shared by the fuzz targets whose readers take a path: the input bytes as an anonymous
// in-memory file, named through /proc/self/fd, so nothing touches the disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

/// The fuzz input as a file the readers can open by path; closed when it goes out of scope.
class MemoryFile {
  public:
    MemoryFile(const uint8_t* data, size_t size) {
        fd_ = memfd_create("lv_fuzz", MFD_CLOEXEC);
        if (fd_ < 0) return;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    const char* path() const { return path_.c_str(); }

  private:
    int fd_ = -1;
    std::string path_;
};
