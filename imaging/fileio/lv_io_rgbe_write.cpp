// Radiance writers: a whole PlanarRgbeImage with the photo's metadata in the header, and a
// strip writer that creates the file with its first strip and appends the others. Rows go
// through the shared encoder (run-length below width 32768, flat from there on).
//
// The metadata fields of an ExifBuf need not end in a NUL (a 64-character model fills its
// field), so each text is written up to its field's size, and it stops at a line feed too: a
// line feed inside it would start a header line of its own, and an empty one would end the
// header early and make the file unreadable.
//
// Every failure says why on the error stream ("lv_io_rgbe_write: <path>: <the system's
// reason>"), as the TIFF and JPEG writers do.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string>

#include "imaging/core/core.h"
#include "imaging/fileio/radiance_internal.h"

namespace lv::fileio {
namespace {

void appendf(std::string& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& s, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) s.append(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

// "KEY=" + the text up to limit bytes, a NUL or a line feed + "\n".
void append_text(std::string& s, const char* key, const char* text, size_t limit) {
    size_t n = 0;
    while (n < limit && text[n] != '\0' && text[n] != '\n')
        ++n;
    s += key;
    s.append(text, n);
    s += '\n';
}

std::string metadata_header(int width, int height, const ExifBuf* exif, const char* profile) {
    std::string h = "#?RADIANCE\n";
    if (exif) {
        const int32_t* w = exif->words;
        if (exif->model[0] != '\0') append_text(h, "CAMERA=", exif->model, sizeof exif->model);
        if (exif->date[0] != '\0') append_text(h, "CAPDATE=", exif->date, sizeof exif->date);
        if (profile && profile[0] != '\0') append_text(h, "ICC_PROFILE=", profile, 32);
        if (w[0] >= 1 && w[1] >= 1) appendf(h, "SHUTTER=%f\n", double(float(w[0]) / float(w[1])));
        if (w[2] >= 1 && w[3] >= 1)
            appendf(h, "APERTURE=%1.2f\n", double(float(w[2]) / float(w[3])));
        if (w[5] >= 1) appendf(h, "ISO=%d\n", w[5]);
        if (w[10] >= 1 && w[11] >= 1)
            appendf(h, "FOCAL_LENGTH=%1.2f\n", double(float(w[10]) / float(w[11])));
        if (w[12] >= 1) appendf(h, "35MM_EQUIV=%d\n", w[12]);
        if (w[13] >= 1 && w[14] >= 1)
            appendf(h, "FOCAL_PLANE_XRESOLUTION=%1.2f\n", double(float(w[13]) / float(w[14])));
        if (w[15] >= 1) appendf(h, "FOCAL_PLANE_RESOLUTIONUNIT=%d\n", w[15]);
    } else if (profile && profile[0] != '\0') {
        append_text(h, "ICC_PROFILE=", profile, 32);
    }
    h += "Generated with Lumivex Pro 4.1 for Mac OS X\n";
    h += "FORMAT=32-bit_rle_rgbe\n\n";
    appendf(h, "-Y %d +X %d\n", height, width);
    return h;
}

bool to_replacing(void* context, const void* data, size_t size) {
    return static_cast<ReplacingFile*>(context)->write(data, size);
}

bool to_file(void* context, const void* data, size_t size) {
    return std::fwrite(data, 1, size, static_cast<FILE*>(context)) == size;
}

constexpr const char* kWho = "lv_io_rgbe_write";

void say_why(const char* path, const char* why) {
    std::fprintf(stderr, "%s: %s: %s\n", kWho, path, why && *why ? why : "write failed");
}

void say_why(const char* path, const ReplacingFile& file) {
    say_why(path, file.reason().c_str());
}

}  // namespace
}  // namespace lv::fileio

using namespace lv::fileio;

int lv_io_rgbe_write(const char* path, int width, int height, const ExifBuf* exif,
                     const char* profileName, const uint8_t* image) {
    if (!path || !image || width < 1 || height < 1) {
        std::fprintf(stderr, "%s: no image to write (%d x %d)\n", kWho, width, height);
        return kErrOpen;
    }
    std::string header;
    try {
        header = metadata_header(width, height, exif, profileName);
    } catch (const std::bad_alloc&) {
        say_why(path, "no memory");
        return kErrNoMemory;
    }
    ReplacingFile file(path);
    if (!file.ok() || !file.write(header.data(), header.size())) {
        say_why(path, file);
        return kErrOpen;
    }
    const int r = write_rgbe_rows(to_replacing, &file, image, width, height, 0, kWho);
    if (r < 0) {
        say_why(path, r == kErrNoMemory ? "no memory" : file.reason().c_str());
        return r;
    }
    if (file.commit(false) != ReplacingFile::Commit::kDone) {
        say_why(path, file);
        return kErrOpen;
    }
    return height;
}

int lv_write_strip_rgbe(const char* path, int stripIndex, int stripHeight, int width, int height,
                        int /*unused*/, const uint8_t* strip) {
    if (!path || !strip || stripIndex < 0 || stripHeight < 1 || width < 1 || height < 1) return 0;
    const int64_t first = int64_t(stripIndex) * stripHeight;
    if (first >= height) return 0;
    const int rows = int(std::min<int64_t>(stripHeight, height - first));
    FILE* f = std::fopen(path, stripIndex == 0 ? "wb" : "ab");
    if (!f) {
        say_why(path, std::strerror(errno));
        return kErrOpen;
    }
    errno = 0;
    if (stripIndex == 0) {
        char head[160];
        const int n = std::snprintf(head, sizeof head,
                                    "#?RADIANCE\n# Generated by Lumivex Pro v4.1 for Mac OS X\n"
                                    "FORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n",
                                    height, width);
        if (n <= 0 || std::fwrite(head, 1, size_t(n), f) != size_t(n)) {
            say_why(path, errno ? std::strerror(errno) : nullptr);
            std::fclose(f);
            return kErrOpen;
        }
    }
    int r = write_rgbe_rows(to_file, f, strip, width, rows, int(first), kWho);
    const int writeError = errno;
    if (std::fclose(f) != 0 && r >= 0) r = kErrOpen;
    if (r < 0) {
        const int why = writeError ? writeError : errno;
        say_why(path, r == kErrNoMemory ? "no memory" : why ? std::strerror(why) : nullptr);
    }
    return r;
}
