// A saved file is written beside its target under a fresh name and renamed over the target
// only once complete, so that a failed save never leaves a half-written picture in place of
// the user's file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "imaging/fileio/fileio_internal.h"

namespace lv::fileio {

ReplacingFile::ReplacingFile(const char* path) {
    if (!path || !*path) return;
    target_ = path;
    const size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (name.empty()) return;

    // A name nobody else uses: O_EXCL refuses one that exists, and the mode is the one an
    // ordinary create gives (0666 less the process's mask).
    static std::atomic<unsigned> counter{0};
    int fd = -1;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        const unsigned long tag = (unsigned long)now ^ ((unsigned long)::getpid() << 20) ^
                                  (unsigned long)counter.fetch_add(1) * 2654435761UL;
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08lx", tag & 0xFFFFFFFFUL);
        temp_ = folder + "." + name + suffix;
        fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        temp_.clear();
        return;
    }
    // A replaced file keeps its permissions.
    struct stat st;
    if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

ReplacingFile::~ReplacingFile() {
    if (file_) std::fclose(file_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

int ReplacingFile::commit() {
    if (!file_) return -1;
    FILE* f = file_;
    file_ = nullptr;
    const bool written = std::fflush(f) == 0 && !std::ferror(f);
    if (std::fclose(f) != 0 || !written) return -3;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return -1;
    temp_.clear();
    return 0;
}

}  // namespace lv::fileio
