// Replacing a file whole: the new content goes to a fresh file in the target's folder (so that
// the rename stays inside one file system and is atomic), which is renamed over the target
// only once everything was written. A symbolic link is followed to the file it leads to, which
// is the one replaced. Before anything is created, a target that is not a regular file (a
// folder, a device, a pipe) or that the user may not write is refused. Permissions and owner
// follow the file being replaced; a new file gets the process's file-creation mask, read
// without changing it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// Links followed at most, as the system's own limit on a path.
constexpr int kMaxLinks = 40;

// The file a path leads to through symbolic links (the path itself when it is none or does
// not exist). Returns false with errno set when a link cannot be read or they loop.
bool follow_links(std::string& path) {
    for (int k = 0; k < kMaxLinks; ++k) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string to(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n < 0) return false;
        if (size_t(n) >= to.size()) {  // grew since lstat: read again
            continue;
        }
        to.resize(size_t(n));
        if (to.empty()) {
            errno = ENOENT;
            return false;
        }
        if (to[0] != '/') {
            const size_t slash = path.rfind('/');
            to = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + to;
        }
        path = to;
    }
    errno = ELOOP;
    return false;
}

}  // namespace

void ReplacingFile::fail(int error) {
    try {
        reason_ = std::strerror(error);
    } catch (const std::bad_alloc&) {
    }
}

ReplacingFile::ReplacingFile(const char* target) {
    if (!target || !*target) {
        fail(ENOENT);
        return;
    }
    std::string folder;
    try {
        target_ = target;
        if (!follow_links(target_)) {
            fail(errno);
            return;
        }
        const size_t slash = target_.rfind('/');
        folder = slash == std::string::npos ? "./" : target_.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        if (name.empty()) {
            reason_ = "not a regular file";
            return;
        }
        temp_ = folder + "." + name + ".XXXXXX";
    } catch (const std::bad_alloc&) {
        fail(ENOMEM);
        return;
    }

    struct stat st;
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        fail(errno);
        return;
    }
    if (exists) {
        if (!S_ISREG(st.st_mode)) {
            reason_ = "not a regular file";
            return;
        }
        // A file marked read-only stays so, even for a process that could write it anyway.
        if ((st.st_mode & 0222) == 0 ||
            ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
            fail(EACCES);
            return;
        }
    }
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        fail(errno);
        return;
    }
    ::fchmod(fd_, exists ? (st.st_mode & 07777) : (0666 & ~current_umask()));
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Only a privileged process may give the file away; the group may be one of ours.
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0 && ::fchown(fd_, uid_t(-1), st.st_gid) != 0) {
            // Neither is ours to give: the file stays the process's own.
        }
        ::fchmod(fd_, st.st_mode & 07777);  // a change of owner clears set-id bits
    }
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
            fail(errno);
            return false;
        }
        if (n == 0) {
            fail(ENOSPC);
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

ReplacingFile::Commit ReplacingFile::commit(bool sync) {
    if (fd_ < 0) return Commit::kWriteFailed;
    if (sync && ::fsync(fd_) != 0) {
        fail(errno);
        discard();
        return Commit::kWriteFailed;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        fail(errno);
        ::unlink(temp_.c_str());
        return Commit::kWriteFailed;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        fail(errno);
        ::unlink(temp_.c_str());
        return Commit::kRenameFailed;
    }
    reason_.clear();
    return Commit::kDone;
}
