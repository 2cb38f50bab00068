// Radiance readers: the whole file into a PlanarRgbeImage, or a decimated copy of it for a
// preview. The file chooses its encoding by its first scanline bytes (2, 2 and a byte below
// 128: run-length rows, else flat rows, which may hold old-style repeat markers); each row is
// decoded by the shared decoder straight into the planes of its output row, and the rows of an
// XYZE file are turned into RGB there. Only the declared rows are read: bytes after them are
// left alone. Every read is bounded by the file: a short file, a bad run or a row header of
// another width ends the read with a code and a line on the error stream saying why, the
// output partly written.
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

int map_full(RowFault f) {
    switch (f) {
        case RowFault::kBadHeader:
            return kRgbeBadRowHeader;
        case RowFault::kBadLength:
            return kErrNoMemory;
        case RowFault::kBadRun:
        case RowFault::kBadOldRun:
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
    if (const int h = read_rgbe_header(*in, &header); h != kHeaderOk) {
        report_rgbe_header("lv_io_read_rgbe", h, header);
        return kErrOpen;
    }
    if (header.width != width || header.height != height || width < 1 || height < 1) {
        std::fprintf(stderr,
                     "lv_io_read_rgbe - dim found in Radiance file is %d x %d  while should be "
                     "%d x %d\n",
                     header.width, header.height, width, height);
        return kRgbeDimMismatch;
    }
    uint8_t start[4];
    if (in->peek(start, 4) != 4) {
        report_rgbe_row("lv_io_read_rgbe", RowFault::kShortFlat, 0);
        return kErrOpen;
    }
    RgbeRowState state;
    state.rle = rgbe_rle_start(start, width);
    const size_t w = size_t(width);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = out + size_t(y) * 4 * w;
        const RowFault f = decode_rgbe_row(*in, width, state, row);
        if (f != RowFault::kNone) {
            report_rgbe_row("lv_io_read_rgbe", f, y);
            return map_full(f);
        }
        if (header.xyz) rgbe_xyz_to_rgb(row, w);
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
    if (const int h = read_rgbe_header(*in, &header); h != kHeaderOk) {
        report_rgbe_header("lv_io_read_preview_rgbe", h, header);
        return kErrOpen;
    }
    if (header.width != width || header.height != height || width < 1 || height < 1 ||
        outWidth < 1 || outHeight < 1)
        return kRgbeDimMismatch;
    uint8_t start[4];
    if (in->peek(start, 4) != 4) {
        std::printf("lv_io_read_preview_rgbe - fread failed\n");
        return kRgbeShortRead;
    }
    RgbeRowState state;
    state.rle = rgbe_rle_start(start, width);
    const size_t w = size_t(width), ow = size_t(outWidth);
    WorkBuffer<uint8_t> scan = alloc_work<uint8_t>(4 * w);
    WorkBuffer<int> columns = alloc_work<int>(ow);
    if (!scan || !columns) return kErrNoMemory;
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
        const RowFault f = decode_rgbe_row(*in, width, state, scan.get());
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
                report_rgbe_row("lv_io_read_preview_rgbe", f, y);
                return map_full(f);
        }
        for (; k < outHeight && source_row(k) == y; ++k) {
            uint8_t* dst = out + size_t(k) * 4 * ow;
            for (size_t c = 0; c < 4; ++c)
                for (size_t i = 0; i < ow; ++i)
                    dst[c * ow + i] = scan[c * w + size_t(columns[i])];
            if (header.xyz) rgbe_xyz_to_rgb(dst, ow);
        }
    }
    return outHeight;
}
