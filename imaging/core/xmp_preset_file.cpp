// Preset files: one settings packet (block 1, no lens) and nothing else.
// Reading takes the file whole, up to 1 MiB, and parses it NUL-terminated; a
// packet that stops before its end (a file cut short by a failed copy or a full
// disk) is refused rather than read as far as it goes.
// Writing goes through ReplacingFile, flushed to disk, so that a failed or
// interrupted write never leaves a half preset: the old file stays until the
// new one is complete.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"
#include "imaging/core/status.h"

namespace {

// Whether the settings packet in text (up to its first NUL) runs to its end: the
// closing tag of its outermost element follows the settings namespace. A cut
// anywhere but in the final line feed loses that tag. Text without the namespace
// passes: the parser then reports that it holds no settings.
bool packet_is_whole(std::string_view text) {
    using lv_core_internal::find_any_quote;
    const size_t ns = find_any_quote(text, lv_core_internal::settings_namespace_pattern(), 0);
    if (ns == std::string_view::npos) return true;
    const size_t meta = text.find("<x:xmpmeta");
    const std::string_view closing =
        meta != std::string_view::npos && meta < ns ? "</x:xmpmeta>" : "</rdf:RDF>";
    return text.find(closing, ns) != std::string_view::npos;
}

}  // namespace

int parse_xmp_text(int method, int length, const char* text, MethodSettings* out) {
    if (text && length >= 1 && text[length - 1] == '\0' &&
        !packet_is_whole(std::string_view(text, strnlen(text, static_cast<size_t>(length)))))
        return kXmpPresetCut;
    return get_settings_from_xmp(method, length, text, nullptr, out);
}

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
    return parse_xmp_text(method, static_cast<int>(size + 1), buffer.data(), out);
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
