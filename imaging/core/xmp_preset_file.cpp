// Preset files: one settings packet (block 1, no lens) and nothing else.
// Reading takes the file whole, up to 1 MiB, and parses it NUL-terminated.
// Writing goes to a fresh file beside the target, flushed to disk and renamed
// over it, so that a failed or interrupted write never leaves a half preset:
// the old file stays until the new one is complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/core/status.h"

namespace {

// Closes a descriptor when the scope ends.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The process's file-creation mask, read without changing it (calling umask()
// to read it would race with other threads creating files).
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

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int parse_xmp(const char* path, int method, MethodSettings* out) {
    if (!path) return kErrOpen;
    // Non-blocking so that a FIFO dropped into the presets folder cannot stall
    // the reader; only regular files are presets.
    Fd file{::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return kErrOpen;
    struct stat st;
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return kErrOpen;
    if (st.st_size > kMaxXmpFileBytes) return -2;
    const size_t size = static_cast<size_t>(st.st_size);

    std::vector<char> buffer;
    try {
        buffer.assign(size + 1, '\0');
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(file.fd, buffer.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < size) return -2;
    return get_settings_from_xmp(method, static_cast<int>(size + 1), buffer.data(), nullptr, out);
}

int write_xmp(const char* path, int method, const MethodSettings* s) {
    if (method < 1 || method > 15) return -2;
    if (!path || !*path) return kErrOpen;

    std::vector<char> packet;
    std::string temp;
    try {
        const int length = embed_xmp(0, method, s, 0, nullptr, nullptr);
        if (length < 0) return length;
        packet.assign(static_cast<size_t>(length) + 1, '\0');
        if (embed_xmp(1, method, s, 0, nullptr, packet.data()) != length) return kErrNoMemory;
        packet.resize(static_cast<size_t>(length));

        const std::string target(path);
        const size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        if (name.empty()) return kErrOpen;
        temp = folder + "." + name + ".XXXXXX";
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }

    Fd file{::mkostemp(temp.data(), O_CLOEXEC)};
    if (file.fd < 0) return kErrOpen;
    // A replaced preset keeps its permissions; a new one gets those an ordinary
    // create would give it (mkostemp makes it private to the owner).
    struct stat st;
    const mode_t mode = ::stat(path, &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777)
                                                                      : (0666 & ~current_umask());
    ::fchmod(file.fd, mode);

    if (!write_all(file.fd, packet.data(), packet.size()) || ::fsync(file.fd) != 0) {
        ::unlink(temp.c_str());
        return -3;
    }
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        return -3;
    }
    if (::rename(temp.c_str(), path) != 0) {
        ::unlink(temp.c_str());
        return kErrOpen;
    }
    return 1;
}
