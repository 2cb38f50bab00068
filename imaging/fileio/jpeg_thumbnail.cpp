// Decoder of the small JPEG thumbnails that cameras embed in their photos, from memory.
//
// The bytes come straight from photo files and raw previews, so they are hostile: the source
// manager never reads past them (running out raises a library error), a header whose decoded
// size is absurd (past the limit, or more pixels than the bytes can code) is refused before
// anyone allocates for it, and the decoder never stores more rows than the height its caller
// sized the buffer for.
//
// Library errors long-jump back to lvread_jpg_thumbnail through the call's own error manager;
// the frame that calls setjmp holds no object with a destructor, and the row buffer, the only
// resource taken after the jump target is armed, is released on both paths.
#include <algorithm>
#include <cstring>

#include "imaging/core/core.h"
#include "imaging/core/status.h"
#include "imaging/fileio/fileio_internal.h"

#include <jerror.h>

namespace lv::fileio {
namespace {

constexpr uint64_t kThumbnailPixelsPerByte = 512;

// The in-memory source of one call: the library's manager first, so that the library's
// pointer to it is also a pointer to the record.
struct ThumbnailSource {
    jpeg_source_mgr pub;
    const JOCTET* thumb_compdata;
    size_t thumb_datalen;
};

ThumbnailSource* source_of(j_decompress_ptr cinfo) {
    return reinterpret_cast<ThumbnailSource*>(cinfo->src);
}

// A row is dark when every pixel's first + middle + last component is at most 30.
bool dark_row(const uint8_t* row, int width, int c) {
    const int middle = c / 2;
    for (int x = 0; x < width; ++x, row += c)
        if (row[0] + row[middle] + row[c - 1] > 30) return false;
    return true;
}

// Top band T: dark rows from the top without a break. Bottom band B: only with a top band,
// over the last T + 2 rows, where a bright row starts the count again.
void dark_bands(const uint8_t* out, int rows, size_t rowBytes, int width, int c, int& top,
                int& bottom) {
    top = 0;
    while (top < rows && dark_row(out + size_t(top) * rowBytes, width, c))
        ++top;
    bottom = 0;
    if (top == 0) return;
    for (int y = std::max(0, rows - top - 2); y < rows; ++y)
        bottom = dark_row(out + size_t(y) * rowBytes, width, c) ? bottom + 1 : 0;
}

void store_row(const uint8_t* in, uint8_t* out, int width, int c, bool reverse) {
    if (!reverse) {
        std::memcpy(out, in, size_t(width) * size_t(c));
        return;
    }
    for (int x = 0; x < width; ++x, in += c, out += c) {
        std::memcpy(out, in, size_t(c));
        out[0] = in[c - 1];
        out[c - 1] = in[0];
    }
}

}  // namespace

void thumbnail_src_init(j_decompress_ptr cinfo) {
    ThumbnailSource* src = source_of(cinfo);
    src->pub.next_input_byte = src->thumb_compdata;
    src->pub.bytes_in_buffer = src->thumb_datalen;
}

boolean thumbnail_src_fill(j_decompress_ptr cinfo) {
    // Everything there is was handed over at the start: asking for more means the thumbnail
    // is cut short. The error ends the call with -3 and the caller decodes the photo instead.
    ERREXIT(cinfo, JERR_INPUT_EOF);
    return FALSE;
}

void thumbnail_src_skip(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    ThumbnailSource* src = source_of(cinfo);
    const size_t n = std::min(size_t(count), src->pub.bytes_in_buffer);
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
}

void thumbnail_src_term(j_decompress_ptr) {}

}  // namespace lv::fileio

int lvread_jpg_thumbnail(const uint8_t* data, size_t length, int mode, int* width, int* height,
                         int* components, int rowHint, uint8_t* out) {
    using namespace lv::fileio;
    if (!width || !height || !components || (mode != 1 && !out)) return -3;

    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    ThumbnailSource src{};
    src.thumb_compdata = data;
    src.thumb_datalen = data ? length : 0;  // nothing to read: the first read fails
    uint8_t* volatile rowBuffer = nullptr;
    volatile size_t rowBufferBytes = 0;
    cinfo.err = jpeg_errors_init(err);
    if (setjmp(err.jpeglib_erreur)) {
        std::fprintf(stderr, "jpeglib call from lvread_jpg_thumbnail returned an error\n");
        free_work_bytes(rowBuffer, rowBufferBytes);
        jpeg_destroy_decompress(&cinfo);
        return -3;
    }
    jpeg_create_decompress(&cinfo);
    src.pub.init_source = thumbnail_src_init;
    src.pub.fill_input_buffer = thumbnail_src_fill;
    src.pub.skip_input_data = thumbnail_src_skip;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = thumbnail_src_term;
    cinfo.src = &src.pub;
    jpeg_read_header(&cinfo, TRUE);
    jpeg_calc_output_dimensions(&cinfo);

    const int w = int(cinfo.output_width);
    const int h = int(cinfo.output_height);
    const int c = cinfo.output_components;
    // Callers allocate width x height x components from what mode 1 reports. Every 8 x 8
    // block of a scan costs at least a bit, so the bytes there hold at most 512 pixels each:
    // a header stating more is forged, and nobody allocates for it.
    if (uint64_t(w) * uint64_t(h) * uint64_t(c) > kMaxThumbnailBytes ||
        uint64_t(w) * uint64_t(h) > kThumbnailPixelsPerByte * uint64_t(src.thumb_datalen))
        ERREXIT(&cinfo, JERR_IMAGE_TOO_BIG);
    if (mode == 1) {
        *width = w;
        *height = h;
        *components = c;
        jpeg_destroy_decompress(&cinfo);
        return h;
    }

    jpeg_start_decompress(&cinfo);
    const size_t pixelBytes = size_t(w) * size_t(c);
    const bool reverse = rowHint > 0;
    const size_t rowBytes = reverse ? std::max(pixelBytes, size_t(rowHint)) : pixelBytes;
    rowBufferBytes = rowBytes;
    rowBuffer = static_cast<uint8_t*>(alloc_work_bytes(rowBytes));
    if (!rowBuffer) {
        jpeg_destroy_decompress(&cinfo);
        return kErrNoMemory;
    }
    std::memset(rowBuffer, 0, rowBytes);

    // The caller sized the buffer for the height it passed: never store more rows.
    const int limit = std::max(*height, 0);
    int rows = 0;
    while (cinfo.output_scanline < cinfo.output_height && rows < limit) {
        JSAMPROW line = rowBuffer;
        jpeg_read_scanlines(&cinfo, &line, 1);
        store_row(rowBuffer, out + size_t(rows) * rowBytes, w, c, reverse);
        ++rows;
    }
    if (cinfo.output_scanline == cinfo.output_height)
        jpeg_finish_decompress(&cinfo);
    else
        jpeg_abort_decompress(&cinfo);
    free_work_bytes(rowBuffer, rowBufferBytes);
    rowBuffer = nullptr;
    jpeg_destroy_decompress(&cinfo);

    const int decoded = int(std::min(size_t(rows) * rowBytes, size_t(INT32_MAX)));
    if (mode == 2) {
        int top = 0, bottom = 0;
        dark_bands(out, rows, rowBytes, w, c, top, bottom);
        if ((top > 0 || bottom > 0) && top + bottom < rows / 4) {
            const int kept = rows - top - bottom;
            std::memmove(out, out + size_t(top) * rowBytes, size_t(kept) * rowBytes);
            *height = kept;
        }
    } else {
        *height = rows;
    }
    *width = w;
    *components = c;
    return decoded;
}
