// Input files are opened with O_NONBLOCK: opening a FIFO for reading otherwise waits until
// some process opens it for writing, which may be never. Once fstat shows a regular file the
// flag is cleared again (it means nothing for regular files, but a descriptor handed on should
// not surprise its reader).
#include "imaging/core/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>

namespace {

void set_reason(std::string& reason, const char* text) {
    try {
        reason = text;
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

InputFile::InputFile(const char* path) {
    if (!path || !*path) {
        set_reason(reason_, std::strerror(ENOENT));
        return;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        set_reason(reason_, std::strerror(errno));
        return;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        set_reason(reason_, std::strerror(errno));
        ::close(fd);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        set_reason(reason_, "not a regular file");
        ::close(fd);
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    size_ = st.st_size > 0 ? uint64_t(st.st_size) : 0;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(other.fd_), size_(other.size_), reason_(std::move(other.reason_)) {
    other.fd_ = -1;
}

FILE* InputFile::release_stream() {
    if (fd_ < 0) return nullptr;
    FILE* f = ::fdopen(fd_, "rb");
    if (!f) {
        set_reason(reason_, std::strerror(errno));
        return nullptr;
    }
    fd_ = -1;
    return f;
}

FILE* open_input_stream(const char* path, uint64_t* size) {
    InputFile file(path);
    if (size) *size = file.size();
    return file.release_stream();
}

void ignore_file_size_signal() {
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}
