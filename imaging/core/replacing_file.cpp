// Replacing a file whole: the new content goes to a fresh file in the target's folder (so that
// the rename stays inside one file system and is atomic), which is renamed over the target
// only once everything was written. Permissions follow the file being replaced, or the
// process's file-creation mask for a new file, read without changing it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "imaging/core/core.h"

namespace {

// The process's file-creation mask, read without changing it (calling umask() to read it
// would race with other threads creating files).
mode_t current_umask() {
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        std::fclose(f);
    }
    return mask;
}

}  // namespace

ReplacingFile::ReplacingFile(const char* target) {
    if (!target || !*target) return;
    try {
        target_ = target;
        const size_t slash = target_.rfind('/');
        const std::string folder = slash == std::string::npos ? "./" : target_.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        if (name.empty()) return;
        temp_ = folder + "." + name + ".XXXXXX";
    } catch (const std::bad_alloc&) {
        return;
    }
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat st;
    const mode_t mode = ::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                            ? (st.st_mode & 07777)
                            : (0666 & ~current_umask());
    ::fchmod(fd_, mode);
}

ReplacingFile::~ReplacingFile() {
    discard();
}

void ReplacingFile::discard() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
}

bool ReplacingFile::write(const void* data, size_t size) {
    if (fd_ < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

ReplacingFile::Commit ReplacingFile::commit(bool sync) {
    if (fd_ < 0) return Commit::kWriteFailed;
    if (sync && ::fsync(fd_) != 0) {
        discard();
        return Commit::kWriteFailed;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        ::unlink(temp_.c_str());
        return Commit::kWriteFailed;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        ::unlink(temp_.c_str());
        return Commit::kRenameFailed;
    }
    return Commit::kDone;
}
