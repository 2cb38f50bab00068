// The header side of Radiance files: the photo metadata lines read back into an ExifBuf, and
// the size of a file for a caller that allocates before reading.
//
// Values come from a file, so none is trusted: a number that is not finite, or whose pair of
// words would leave the int32 range, is skipped or held to it in floating point before the
// conversion; rgbe_dim refuses a size that the file's bytes cannot hold, and says why it
// refuses a file on the error stream.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/core/core.h"
#include "imaging/fileio/radiance_internal.h"

namespace lv::fileio {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool starts_with(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

int32_t to_int32(double v) {
    if (!(v > double(INT32_MIN))) return INT32_MIN;  // NaN included, though callers pass none
    if (v >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(v);
}

// A value v as the pair (v x 100000, 100000) or (100000, 100000 / v); false when skipped.
bool read_pair(const char* text, int32_t* pair) {
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    if (end == text || !std::isfinite(v) || !(v > 0.0f)) return false;
    if (v >= 1.0f) {
        pair[0] = to_int32(double(v) * 100000.0);
        pair[1] = 100000;
    } else {
        pair[0] = 100000;
        pair[1] = to_int32(100000.0 / double(v));
    }
    return true;
}

bool read_int(const char* text, int32_t* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *out = int32_t(v);
    return true;
}

// Copies the text up to a line feed, a NUL or `limit` bytes into a cleared field.
void read_text(const char* text, char* field, size_t limit) {
    std::memset(field, 0, limit);
    for (size_t i = 0; i < limit && text[i] != '\0' && text[i] != '\n'; ++i)
        field[i] = text[i];
}

void apply_line(const char* line, ExifBuf* out) {
    if (starts_with(line, "CAMERA=")) {
        read_text(line + 7, out->model, sizeof out->model);
    } else if (starts_with(line, "CAPDATE=")) {
        read_text(line + 8, out->date, sizeof out->date);
    } else if (starts_with(line, "ICC_PROFILE=")) {
        const char* name = line + 12;
        if (starts_with(name, "sRGB"))
            out->words[7] = 0;
        else if (starts_with(name, "Adobe RGB"))
            out->words[7] = 1;
        else if (starts_with(name, "ProPhoto RGB"))
            out->words[7] = 2;
    } else if (starts_with(line, "SHUTTER=")) {
        read_pair(line + 8, &out->words[0]);
    } else if (starts_with(line, "APERTURE=")) {
        read_pair(line + 9, &out->words[2]);
    } else if (starts_with(line, "ISO=")) {
        read_int(line + 4, &out->words[5]);
    } else if (starts_with(line, "FOCAL_LENGTH=")) {
        read_pair(line + 13, &out->words[10]);
    }
}

}  // namespace
}  // namespace lv::fileio

using namespace lv::fileio;

int extract_rgbe_exif(const char* path, ExifBuf* out) {
    if (!out) return kErrOpen;
    File file(open_input_stream(path));
    if (!file) return kErrOpen;
    std::unique_ptr<RgbeReader> in(new (std::nothrow) RgbeReader(file.get()));
    if (!in) return kErrNoMemory;
    out->words[7] = -1;
    char line[kRgbeLineBytes];
    int lines = 0;
    for (;;) {
        const int n = in->line(line);
        if (n == 0) return kErrOpen;
        if (in->continued()) continue;
        ++lines;
        if (rgbe_end_of_header(line, n)) break;
        apply_line(line, out);
    }
    if (in->line(line) == 0) return kErrOpen;  // the resolution line, not interpreted
    return lines;
}

int rgbe_dim(const char* path, int* out) {
    if (!out) return kErrOpen;
    uint64_t size = 0;
    File file(open_input_stream(path, &size));
    if (!file) return kErrOpen;
    std::unique_ptr<RgbeReader> in(new (std::nothrow) RgbeReader(file.get()));
    if (!in) return kErrNoMemory;
    RgbeHeader header;
    const int r = read_rgbe_header(*in, &header);
    if (r != kHeaderOk) report_rgbe_header("rgbe_dim", r, header);
    if (r == kHeaderNoEnd) return kRgbeShortRead;
    if (r != kHeaderOk) return kErrOpen;
    out[0] = header.width;
    out[1] = header.height;
    out[2] = size > uint64_t(INT_MAX) ? INT_MAX : int(size);
    if (header.width < 1 || header.height < 1) {
        std::fprintf(stderr, "rgbe_dim: size %d x %d has a side below 1\n", header.width,
                     header.height);
        return kRgbeBadSize;
    }
    // The least a row can take. Run-length rows: every component in runs of 127. Flat rows:
    // nothing but old-style repeat markers, one for each base-256 digit of the width.
    uint8_t start[4] = {0, 0, 0, 0};
    const bool rle = in->peek(start, 4) == 4 && rgbe_rle_start(start, header.width);
    const uint64_t w = uint64_t(header.width);
    uint64_t minRow = 4 + 8 * ((w + 126) / 127);
    if (!rle) {
        minRow = 0;
        for (uint64_t left = w; left > 0; left >>= 8)
            minRow += 4;
    }
    const uint64_t left = uint64_t(size) > in->consumed() ? uint64_t(size) - in->consumed() : 0;
    if (minRow > left / uint64_t(header.height)) {
        std::fprintf(stderr,
                     "rgbe_dim: %d x %d pixels cannot lie in the %llu bytes after the header "
                     "(truncated or damaged)\n",
                     header.width, header.height, (unsigned long long)left);
        return kRgbeBadSize;
    }
    return header.lines;
}
