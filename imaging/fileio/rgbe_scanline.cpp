// Radiance scanlines and header lines: the one decoder and the one encoder that every Radiance
// reader and writer uses, and the buffered reader under them.
//
// Run-length rows (the "new" Radiance form): row header 2, 2, width >> 8, width & 255, then the
// red, green, blue and exponent components one after another; in each, a count byte above 128
// is followed by one value repeated count - 128 times, a count of 1 to 128 by that many literal
// values. The older form (repeat markers 1, 1, 1) is not read. The encoder writes runs only
// from 5 equal values on: shorter ones cost as much as literals and break literal blocks.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "imaging/core/core.h"
#include "imaging/fileio/radiance_internal.h"

namespace lv::fileio {

bool RgbeReader::fill() {
    base_ += end_;
    pos_ = 0;
    end_ = std::fread(buf_, 1, sizeof buf_, f_);
    return end_ > 0;
}

size_t RgbeReader::read(uint8_t* dst, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (pos_ == end_ && !fill()) break;
        const size_t take = std::min(n - done, end_ - pos_);
        std::memcpy(dst + done, buf_ + pos_, take);
        pos_ += take;
        done += take;
    }
    return done;
}

size_t RgbeReader::peek(uint8_t* dst, size_t n) {
    if (end_ - pos_ < n) {
        // Move what is left to the front and top the buffer up.
        const size_t left = end_ - pos_;
        base_ += pos_;
        std::memmove(buf_, buf_ + pos_, left);
        pos_ = 0;
        end_ = left;
        while (end_ < n) {
            const size_t got = std::fread(buf_ + end_, 1, sizeof buf_ - end_, f_);
            if (got == 0) break;
            end_ += got;
        }
    }
    const size_t have = std::min(n, end_ - pos_);
    std::memcpy(dst, buf_ + pos_, have);
    return have;
}

int RgbeReader::line(char* buf) {
    continued_ = midLine_;
    int n = 0;
    while (n < kRgbeLineBytes - 1) {
        const int c = get();
        if (c < 0) break;
        buf[n++] = char(c);
        if (c == '\n') break;
    }
    buf[n] = '\0';
    midLine_ = n > 0 && buf[n - 1] != '\n';
    return n;
}

bool parse_rgbe_resolution(const char* line, int* width, int* height) {
    auto skip = [](const char*& p) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f')
            ++p;
    };
    auto number = [](const char*& p, int* v) {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(p, &end, 10);
        if (end == p || errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
        *v = int(n);
        p = end;
        return true;
    };
    const char* p = line;
    skip(p);
    if (p[0] != '-' || p[1] != 'Y') return false;
    p += 2;
    if (!number(p, height)) return false;
    skip(p);
    if (p[0] != '+' || p[1] != 'X') return false;
    p += 2;
    if (!number(p, width)) return false;
    skip(p);
    return *p == '\n';
}

int read_rgbe_header(RgbeReader& in, RgbeHeader* header) {
    char buf[kRgbeLineBytes];
    header->lines = 0;
    for (;;) {
        const int n = in.line(buf);
        if (n == 0) return kHeaderNoEnd;
        if (in.continued()) continue;
        ++header->lines;
        if (rgbe_end_of_header(buf, n)) break;
    }
    if (in.line(buf) == 0) return kHeaderNoResolution;
    if (!parse_rgbe_resolution(buf, &header->width, &header->height)) return kHeaderNoResolution;
    return kHeaderOk;
}

namespace {

RowFault decode_component(RgbeReader& in, size_t width, uint8_t* dst) {
    size_t pos = 0;
    while (pos < width) {
        const int count = in.get();
        if (count < 0) return RowFault::kEofInRuns;
        if (count > 128) {
            const size_t n = size_t(count - 128);
            const int value = in.get();
            if (value < 0) return RowFault::kEofInRuns;
            if (n > width - pos) return RowFault::kBadRun;
            std::memset(dst + pos, value, n);
            pos += n;
        } else {
            const size_t n = size_t(count);
            if (n == 0 || n > width - pos) return RowFault::kBadRun;
            if (in.read(dst + pos, n) != n) return RowFault::kEofInRuns;
            pos += n;
        }
    }
    return RowFault::kNone;
}

}  // namespace

RowFault decode_rgbe_row(RgbeReader& in, bool rle, int width, uint8_t* flat, uint8_t* scan) {
    const size_t w = size_t(width);
    if (!rle) {
        if (in.read(flat, 4 * w) != 4 * w) return RowFault::kShortFlat;
        for (size_t x = 0; x < w; ++x) {
            scan[x] = flat[4 * x];
            scan[w + x] = flat[4 * x + 1];
            scan[2 * w + x] = flat[4 * x + 2];
            scan[3 * w + x] = flat[4 * x + 3];
        }
        return RowFault::kNone;
    }
    uint8_t head[4];
    if (in.read(head, 4) != 4) return RowFault::kShortHeader;
    if (head[2] >= 128) return RowFault::kBadHeader;
    if ((size_t(head[2]) << 8 | head[3]) != w) return RowFault::kBadLength;
    for (size_t c = 0; c < 4; ++c) {
        const RowFault f = decode_component(in, w, scan + c * w);
        if (f != RowFault::kNone) return f;
    }
    return RowFault::kNone;
}

size_t rgbe_rle_plane(const uint8_t* src, size_t n, uint8_t* out) {
    constexpr size_t kMinRun = 5, kMaxBlock = 127;
    // Length of the run of equal values at i, at most kMaxBlock.
    auto run_at = [&](size_t i) {
        const size_t limit = std::min(n, i + kMaxBlock);
        size_t j = i + 1;
        while (j < limit && src[j] == src[i])
            ++j;
        return j - i;
    };
    size_t o = 0, i = 0;
    while (i < n) {
        size_t run = run_at(i);
        if (run >= kMinRun) {
            out[o++] = uint8_t(128 + run);
            out[o++] = src[i];
            i += run;
            continue;
        }
        // A literal block up to the next run of kMinRun or the block limit.
        const size_t start = i;
        i += run;
        while (i < n && i - start < kMaxBlock) {
            run = run_at(i);
            if (run >= kMinRun) break;
            i = std::min(i + run, start + kMaxBlock);
        }
        out[o++] = uint8_t(i - start);
        std::memcpy(out + o, src + start, i - start);
        o += i - start;
    }
    return o;
}

int write_rgbe_rows(RgbeSink sink, void* context, const uint8_t* image, int width, int rows,
                    int firstRow, const char* who) {
    const size_t w = size_t(width);
    if (width >= kRgbeFlatWidth) {
        WorkBuffer<uint8_t> flat = alloc_work<uint8_t>(4 * w);
        if (!flat) return kErrNoMemory;
        for (int y = 0; y < rows; ++y) {
            const uint8_t* scan = image + size_t(y) * 4 * w;
            for (size_t x = 0; x < w; ++x) {
                flat[4 * x] = scan[x];
                flat[4 * x + 1] = scan[w + x];
                flat[4 * x + 2] = scan[2 * w + x];
                flat[4 * x + 3] = scan[3 * w + x];
            }
            if (!sink(context, flat.get(), 4 * w)) {
                std::fprintf(stderr, "%s uncompressed failed on line %d\n", who, firstRow + y);
                return kRgbeShortRead;
            }
        }
        return rows;
    }
    // One row: its header and the four encoded planes, at most 2 x width bytes each.
    WorkBuffer<uint8_t> work = alloc_work<uint8_t>(4 + 8 * w);
    if (!work) return kErrNoMemory;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* scan = image + size_t(y) * 4 * w;
        uint8_t* o = work.get();
        o[0] = 2;
        o[1] = 2;
        o[2] = uint8_t(w >> 8);
        o[3] = uint8_t(w & 0xFF);
        size_t len = 4;
        for (size_t c = 0; c < 4; ++c)
            len += rgbe_rle_plane(scan + c * w, w, o + len);
        if (!sink(context, o, len)) return kErrOpen;
    }
    return rows;
}

}  // namespace lv::fileio

int rgbe_end_of_header(const char* line, int length) {
    if (!line) return 0;
    if (length <= 0 || line[0] == '\0' || line[0] == '\n') return 1;
    if (line[0] != ' ' && line[0] != '\t') return 0;
    for (int i = 1; i < length && line[i] != '\0'; ++i)
        if (line[i] != ' ' && line[i] != '\t' && line[i] != '\n') return 0;
    return 1;
}
