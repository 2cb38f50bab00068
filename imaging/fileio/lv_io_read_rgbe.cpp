// Radiance readers: the whole file into a PlanarRgbeImage, or a decimated copy of it for a
// preview. The file chooses its encoding by its first scanline bytes (2, 2 and a byte below
// 128: run-length rows, else flat rows); each row is decoded by the shared decoder straight
// into the planes of its output row. Every read is bounded by the file: a short file, a bad
// run or a row header of another width ends the read with a code, the output partly written.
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

bool is_rle_start(const uint8_t* b) {
    return b[0] == 2 && b[1] == 2 && b[2] < 128;
}

int map_full(RowFault f) {
    switch (f) {
        case RowFault::kBadHeader:
            return kRgbeBadRowHeader;
        case RowFault::kBadLength:
            return kErrNoMemory;
        case RowFault::kBadRun:
            return kRgbeBadRun;
        default:
            return kErrOpen;
    }
}

}  // namespace
}  // namespace lv::fileio

using namespace lv::fileio;

int lv_io_read_rgbe(int width, int height, const char* path, uint8_t* out) {
    File file(open_input_stream(path));
    if (!file) {
        std::fprintf(stderr, "lv_io_read_rgbe - could not open input Radiance file\n");
        return kErrOpen;
    }
    std::unique_ptr<RgbeReader> in(new (std::nothrow) RgbeReader(file.get()));
    if (!in) return kErrNoMemory;
    RgbeHeader header;
    if (read_rgbe_header(*in, &header) != kHeaderOk) return kErrOpen;
    if (header.width != width || header.height != height || width < 1 || height < 1) {
        std::fprintf(stderr,
                     "lv_io_read_rgbe - dim found in Radiance file is %d x %d  while should be "
                     "%d x %d\n",
                     header.width, header.height, width, height);
        return kRgbeDimMismatch;
    }
    uint8_t start[4];
    if (in->peek(start, 4) != 4) return kErrOpen;
    const bool rle = is_rle_start(start);
    const size_t w = size_t(width);
    WorkBuffer<uint8_t> flat;
    if (!rle) {
        flat = alloc_work<uint8_t>(4 * w);
        if (!flat) return kErrNoMemory;
    }
    for (int y = 0; y < height; ++y) {
        const RowFault f = decode_rgbe_row(*in, rle, width, flat.get(), out + size_t(y) * 4 * w);
        if (f != RowFault::kNone) return map_full(f);
    }
    return height;
}

int decomp_rle(const char* path, const int* size, uint8_t* out) {
    if (!size) return kRgbeDimMismatch;
    return lv_io_read_rgbe(size[0], size[1], path, out);
}

int lv_io_read_preview_rgbe(int width, int height, int outWidth, int outHeight, const char* path,
                            uint8_t* out) {
    File file(open_input_stream(path));
    if (!file) {
        std::printf("lv_io_read_preview_rgbe - could not open input Radiance file\n");
        return kErrOpen;
    }
    std::unique_ptr<RgbeReader> in(new (std::nothrow) RgbeReader(file.get()));
    if (!in) return kErrNoMemory;
    RgbeHeader header;
    if (read_rgbe_header(*in, &header) != kHeaderOk) return kErrOpen;
    if (header.width != width || header.height != height || width < 1 || height < 1 ||
        outWidth < 1 || outHeight < 1)
        return kRgbeDimMismatch;
    uint8_t start[4];
    if (in->peek(start, 4) != 4) {
        std::printf("lv_io_read_preview_rgbe - fread failed\n");
        return kRgbeShortRead;
    }
    const bool rle = is_rle_start(start);
    const size_t w = size_t(width), ow = size_t(outWidth);
    WorkBuffer<uint8_t> scan = alloc_work<uint8_t>(4 * w);
    WorkBuffer<uint8_t> flat = alloc_work<uint8_t>(rle ? 1 : 4 * w);
    WorkBuffer<int> columns = alloc_work<int>(ow);
    if (!scan || !flat || !columns) return kErrNoMemory;
    // Ratios in single precision; the picks are held inside the file for any rounding.
    const float rx = float(width) / float(outWidth);
    const float ry = float(height) / float(outHeight);
    for (size_t i = 0; i < ow; ++i) {
        const int x = int(float(i) * rx);
        columns[i] = x < width ? x : width - 1;
    }
    auto source_row = [&](int k) {
        const int y = int(float(k) * ry);
        return y < height ? y : height - 1;
    };
    int k = 0;  // next output row
    for (int y = 0; y < height; ++y) {
        const RowFault f = decode_rgbe_row(*in, rle, width, flat.get(), scan.get());
        switch (f) {
            case RowFault::kNone:
                break;
            case RowFault::kShortFlat:
            case RowFault::kShortHeader:
                std::printf("lv_io_read_preview_rgbe - fread failed for row: %d\n", y);
                return kRgbeShortRead;
            case RowFault::kEofInRuns:
                std::printf("lv_io_read_preview_rgbe - EOF for row: %d\n", y);
                return kRgbeEofInRuns;
            default:
                return map_full(f);
        }
        for (; k < outHeight && source_row(k) == y; ++k) {
            uint8_t* dst = out + size_t(k) * 4 * ow;
            for (size_t c = 0; c < 4; ++c)
                for (size_t i = 0; i < ow; ++i)
                    dst[c * ow + i] = scan[c * w + size_t(columns[i])];
        }
    }
    return outHeight;
}
