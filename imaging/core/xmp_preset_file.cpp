// Preset files: one settings packet (block 1, no lens) and nothing else.
// Reading takes the file whole, up to 1 MiB, and parses it NUL-terminated.
// Writing goes through ReplacingFile, flushed to disk, so that a failed or
// interrupted write never leaves a half preset: the old file stays until the
// new one is complete.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/core/status.h"

int parse_xmp(const char* path, int method, MethodSettings* out) {
    // Only regular files are presets: a FIFO dropped into the presets folder must not stall
    // the reader.
    const InputFile file(path);
    if (!file.ok()) return kErrOpen;
    if (file.size() > uint64_t(kMaxXmpFileBytes)) return -2;
    const size_t size = static_cast<size_t>(file.size());

    std::vector<char> buffer;
    try {
        buffer.assign(size + 1, '\0');
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(file.fd(), buffer.data() + got, size - got);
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
    try {
        const int length = embed_xmp(0, method, s, 0, nullptr, nullptr);
        if (length < 0) return length;
        packet.assign(static_cast<size_t>(length) + 1, '\0');
        if (embed_xmp(1, method, s, 0, nullptr, packet.data()) != length) return kErrNoMemory;
        packet.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }

    ReplacingFile file(path);
    if (!file.ok()) return kErrOpen;
    if (!file.write(packet.data(), packet.size())) return -3;
    switch (file.commit(true)) {
        case ReplacingFile::Commit::kDone:
            return 1;
        case ReplacingFile::Commit::kWriteFailed:
            return -3;
        case ReplacingFile::Commit::kRenameFailed:
            break;
    }
    return kErrOpen;
}
