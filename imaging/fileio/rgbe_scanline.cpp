// Radiance scanlines and header lines: the one decoder and the one encoder that every Radiance
// reader and writer uses, and the buffered reader under them.
//
// Run-length rows (the "new" Radiance form): row header 2, 2, width >> 8, width & 255, then the
// red, green, blue and exponent components one after another; in each, a count byte above 128
// is followed by one value repeated count - 128 times, a count of 1 to 128 by that many literal
// values. Other files hold pixels in the older form: four bytes each, where a pixel 1, 1, 1, n
// is no pixel but repeats the one before it n << s times, s being 0 for the first of
// consecutive repeat markers and 8 more for each further one. The encoder writes runs only
// from 5 equal values on: shorter ones cost as much as literals and break literal blocks; in
// flat rows it writes a pixel 1, 1, 1, e as its equal 2, 2, 2, e - 1, so that no reader takes
// it for a repeat marker.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

namespace {

// The line without its trailing blanks, tabs, carriage return and line feed.
std::string_view trimmed(const char* line) {
    std::string_view s(line);
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

int read_rgbe_header(RgbeReader& in, RgbeHeader* header) {
    char buf[kRgbeLineBytes];
    header->lines = 0;
    header->xyz = false;
    header->format[0] = '\0';
    for (;;) {
        const int n = in.line(buf);
        if (n == 0) return header->lines == 0 ? kHeaderBadMagic : kHeaderNoEnd;
        if (in.continued()) continue;
        ++header->lines;
        if (header->lines == 1) {
            const std::string_view magic = trimmed(buf);
            if (magic != "#?RADIANCE" && magic != "#?RGBE") return kHeaderBadMagic;
            continue;
        }
        if (rgbe_end_of_header(buf, n)) break;
        if (std::strncmp(buf, "FORMAT=", 7) == 0) {
            const std::string_view value = trimmed(buf + 7);
            std::memcpy(header->format, value.data(), value.size());
            header->format[value.size()] = '\0';
            if (value == "32-bit_rle_rgbe")
                header->xyz = false;
            else if (value == "32-bit_rle_xyze")
                header->xyz = true;
            else
                return kHeaderBadFormat;
        }
    }
    if (in.line(buf) == 0) return kHeaderNoResolution;
    if (!parse_rgbe_resolution(buf, &header->width, &header->height)) return kHeaderNoResolution;
    return kHeaderOk;
}

void report_rgbe_header(const char* who, int code, const RgbeHeader& header) {
    switch (code) {
        case kHeaderBadMagic:
            std::fprintf(stderr,
                         "%s: not a Radiance file (the first line is not #?RADIANCE or #?RGBE)\n",
                         who);
            break;
        case kHeaderBadFormat: {
            // The value comes from the file: only printable bytes reach the log.
            char shown[kRgbeLineBytes];
            size_t n = 0;
            for (; header.format[n] != '\0' && n + 1 < sizeof shown; ++n)
                shown[n] =
                    header.format[n] >= 0x20 && header.format[n] < 0x7f ? header.format[n] : '?';
            shown[n] = '\0';
            std::fprintf(stderr,
                         "%s: pixel format \"%s\" is not read (only 32-bit_rle_rgbe and "
                         "32-bit_rle_xyze)\n",
                         who, shown);
            break;
        }
        case kHeaderNoEnd:
            std::fprintf(stderr, "%s: damaged header: the file ends before the empty line\n", who);
            break;
        case kHeaderNoResolution:
            std::fprintf(
                stderr, "%s: damaged header: no resolution line \"-Y <height> +X <width>\"\n", who);
            break;
        default:
            break;
    }
}

bool rgbe_rle_start(const uint8_t* b, int width) {
    // From kRgbeFlatWidth on, the row header cannot hold the width (its high byte would reach
    // 128), so such rows are flat whatever their first pixel is.
    return width < kRgbeFlatWidth && b[0] == 2 && b[1] == 2 && b[2] < 128;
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

// A flat row, pixel by pixel so that a row with repeat markers takes only its own bytes.
RowFault decode_flat_row(RgbeReader& in, size_t w, RgbeRowState& state, uint8_t* scan) {
    size_t x = 0;
    unsigned shift = 0;  // of the next repeat marker; 0 after a pixel, 8 more after a marker
    while (x < w) {
        uint8_t px[4];
        if (!in.read4(px)) return RowFault::kShortFlat;
        if (px[0] == 1 && px[1] == 1 && px[2] == 1) {
            if (!state.havePrevious) return RowFault::kBadOldRun;
            // From a shift of 32 on any non-zero count passes every row's end.
            const uint64_t count = shift < 32 ? uint64_t(px[3]) << shift : px[3] ? UINT64_MAX : 0;
            if (count > w - x) return RowFault::kBadOldRun;
            for (size_t c = 0; c < 4; ++c)
                std::memset(scan + c * w + x, state.previous[c], size_t(count));
            x += size_t(count);
            if (shift < 32) shift += 8;
            continue;
        }
        scan[x] = px[0];
        scan[w + x] = px[1];
        scan[2 * w + x] = px[2];
        scan[3 * w + x] = px[3];
        std::memcpy(state.previous, px, 4);
        state.havePrevious = true;
        shift = 0;
        ++x;
    }
    return RowFault::kNone;
}

}  // namespace

RowFault decode_rgbe_row(RgbeReader& in, int width, RgbeRowState& state, uint8_t* scan) {
    const size_t w = size_t(width);
    if (!state.rle) return decode_flat_row(in, w, state, scan);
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

void report_rgbe_row(const char* who, RowFault fault, int row) {
    const char* why = nullptr;
    switch (fault) {
        case RowFault::kNone:
            return;
        case RowFault::kShortFlat:
        case RowFault::kShortHeader:
        case RowFault::kEofInRuns:
            why = "the file ends inside the row (truncated)";
            break;
        case RowFault::kBadHeader:
            why = "run-length row header with a length byte of 128 or more";
            break;
        case RowFault::kBadLength:
            why = "run-length row header of another width";
            break;
        case RowFault::kBadRun:
            why = "a run count of 0, or a run or literal past the end of the row";
            break;
        case RowFault::kBadOldRun:
            why = "a repeat marker 1, 1, 1 with no pixel before it or past the end of the row";
            break;
    }
    std::fprintf(stderr, "%s: row %d: %s\n", who, row, why);
}

namespace {

// XYZ to RGB on the sRGB primaries, each row scaled by the inverse of its sum so that the
// format's white X = Y = Z (equal energy) maps to R = G = B: the white the RGB form of the
// format has too, so a grey stays grey whichever of the two forms it was written in. In double,
// so that a grey's three values round to the same float.
constexpr std::array<double, 9> make_xyz_to_rgb() {
    std::array<double, 9> m{};
    for (size_t r = 0; r < 3; ++r) {
        const double sum = double(xyz2rgb_sRGB[3 * r]) + double(xyz2rgb_sRGB[3 * r + 1]) +
                           double(xyz2rgb_sRGB[3 * r + 2]);
        for (size_t c = 0; c < 3; ++c)
            m[3 * r + c] = double(xyz2rgb_sRGB[3 * r + c]) / sum;
    }
    return m;
}

constexpr std::array<double, 9> kXyzToRgb = make_xyz_to_rgb();

}  // namespace

void rgbe_xyz_to_rgb(uint8_t* scan, size_t width) {
    const std::array<double, 9>& m = kXyzToRgb;
    for (size_t x = 0; x < width; ++x) {
        const int e = scan[3 * width + x];
        if (e == 0) continue;  // black in either form
        const double X = scan[x], Y = scan[width + x], Z = scan[2 * width + x];
        // In units of the pixel's own scale 2^(e - 136); the exponent is put back after.
        const RgbePixel p = rgbe_encode(float(m[0] * X + m[1] * Y + m[2] * Z),
                                        float(m[3] * X + m[4] * Y + m[5] * Z),
                                        float(m[6] * X + m[7] * Y + m[8] * Z));
        const int exponent = p.e == 0 ? 0 : int(p.e) + e - 136;
        if (exponent <= 0)
            rgbe_store(scan, width, x, RgbePixel{0, 0, 0, 0});
        else if (exponent > 255)
            rgbe_store(scan, width, x, RgbePixel{255, 255, 255, 255});
        else
            rgbe_store(scan, width, x, RgbePixel{p.r, p.g, p.b, uint8_t(exponent)});
    }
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
                // 1, 1, 1 would read as a repeat marker: the same value one exponent lower,
                // or black when it has none (2^-135 and below).
                if (scan[x] == 1 && scan[w + x] == 1 && scan[2 * w + x] == 1) {
                    const uint8_t e = scan[3 * w + x];
                    const uint8_t v = e > 1 ? 2 : 0;
                    flat[4 * x] = flat[4 * x + 1] = flat[4 * x + 2] = v;
                    flat[4 * x + 3] = e > 1 ? uint8_t(e - 1) : 0;
                }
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
