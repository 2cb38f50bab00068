// The temporary-file calls of the Details Enhancer and their test hook.
#include "imaging/tonemap/enhancer_tempfile.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// Per kind of call, `left` counts down the calls still to pass before one is forced to fail (0
// means none is armed), and `calls` counts every call made.
struct Countdown {
    std::atomic<int> left{0};
    std::atomic<int64_t> calls{0};
    // Each call is counted first. With left = k, the k-th call takes it from 1 to 0 and fails: for
    // k = 2 the first call goes 2 to 1 and passes, the second fails, and later calls see 0 and
    // pass. The compare-exchange loop lets concurrent callers each take one step, so only one of
    // them sees 1.
    bool fail() {
        calls.fetch_add(1, std::memory_order_relaxed);
        int l = left.load(std::memory_order_relaxed);
        while (l > 0)
            if (left.compare_exchange_weak(l, l - 1)) return l == 1;
        return false;
    }
};

// One countdown for each EnhancerTempIo value, indexed by its number 0 to 3.
Countdown g_countdown[4];

Countdown& of(EnhancerTempIo kind) {
    return g_countdown[int(kind)];
}

}  // namespace

FILE* enhancer_tf_open(const char* path, const char* mode) {
    // The countdown runs before the argument checks, so a call with a null path or mode still
    // counts and can still be the forced failure.
    if (of(EnhancerTempIo::Open).fail() || path == nullptr || mode == nullptr) return nullptr;
    int flags = 0;
    if (std::strcmp(mode, "rb") == 0)
        flags = O_RDONLY;
    else if (std::strcmp(mode, "wb") == 0)
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    else if (std::strcmp(mode, "wb+") == 0)
        flags = O_RDWR | O_CREAT | O_TRUNC;
    else
        return nullptr;
    // Mode 0600 only takes effect when the file is created; "rb" never creates it.
    const int fd = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, mode);
    // Close the descriptor if fdopen fails, since no stream owns it yet.
    if (f == nullptr) ::close(fd);
    return f;
}

int enhancer_tf_seek(FILE* file, int64_t offset) {
    if (of(EnhancerTempIo::Seek).fail() || file == nullptr || offset < 0) return -1;
    return ::fseeko(file, off_t(offset), SEEK_SET) == 0 ? 0 : -1;
}

size_t enhancer_tf_read(void* data, size_t n, FILE* file) {
    if (of(EnhancerTempIo::Read).fail() || file == nullptr) return 0;
    // A zero-size transfer reports the 4 items of success at once, because fread and fwrite return
    // 0 for items of size 0.
    if (n == 0) return 4;
    return std::fread(data, n, 4, file);
}

size_t enhancer_tf_write(const void* data, size_t n, FILE* file) {
    if (of(EnhancerTempIo::Write).fail() || file == nullptr) return 0;
    if (n == 0) return 4;
    return std::fwrite(data, n, 4, file);
}

void enhancer_tf_close(FILE* file) {
    if (file != nullptr) std::fclose(file);
}

// All kinds are disarmed first, so only the given kind is armed; a k of 0 or less arms none.
ScopedEnhancerTempIoFailure::ScopedEnhancerTempIoFailure(EnhancerTempIo kind, int k) {
    for (Countdown& c : g_countdown)
        c.left.store(0);
    of(kind).left.store(k > 0 ? k : 0);
}

ScopedEnhancerTempIoFailure::~ScopedEnhancerTempIoFailure() {
    for (Countdown& c : g_countdown)
        c.left.store(0);
}

int64_t enhancer_tf_calls(EnhancerTempIo kind) {
    return of(kind).calls.load();
}
