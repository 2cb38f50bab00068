// upright_8bit: turns an 8-bit interleaved photo upright by its EXIF orientation code, so that
// every photo of a set is listed, merged and saved the way it is meant to be seen.
//
// The quarter turns (6 clockwise, 8 counter-clockwise) are rotate_8bit's; the mirrored quarter
// turns (5 transposed, 7 transversed) are those turns followed by a mirror of each output row;
// the half turn (3) and the two mirrors (2, 4) are row walks of their own. Code 1, and any code
// outside 1 to 8 (a damaged tag), copies the image unchanged.
//
// On several threads a quarter turn is cut into strips of source columns: a strip is gathered
// into a small buffer (a plain row copy) and turned by rotate_8bit straight into its own
// contiguous run of output rows, so no thread touches another's output and the bytes are those
// of one whole turn.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/fileio/fileio.h"

namespace {

// Source columns a strip holds: 64 columns of a 4000-row RGB photo are 768 KB, which stay in
// cache between the gather and the turn.
constexpr int kStripColumns = 64;
// Below this many pixels a band costs more to start than it saves.
constexpr int64_t kMinPixelsPerBand = int64_t(1) << 18;

// Output row y of a width x height image whose pixels are read from srcRow, left to right or
// (mirrored) right to left.
void copy_row(const uint8_t* srcRow, uint8_t* dstRow, int width, int spp, bool mirrored) {
    const size_t rowBytes = size_t(width) * size_t(spp);
    if (!mirrored) {
        std::memcpy(dstRow, srcRow, rowBytes);
        return;
    }
    const uint8_t* from = srcRow + rowBytes - size_t(spp);
    for (int x = 0; x < width; ++x, from -= spp, dstRow += spp)
        std::memcpy(dstRow, from, size_t(spp));
}

// Mirrors rows [first, first + rows) of an image of width pixels a row, in place.
void mirror_rows(uint8_t* image, int width, int spp, int first, int rows) {
    const size_t rowBytes = size_t(width) * size_t(spp);
    for (int y = first; y < first + rows; ++y) {
        uint8_t* row = image + size_t(y) * rowBytes;
        for (int l = 0, r = width - 1; l < r; ++l, --r)
            std::swap_ranges(row + size_t(l) * size_t(spp), row + size_t(l + 1) * size_t(spp),
                             row + size_t(r) * size_t(spp));
    }
}

// Turns source columns [c0, c1) a quarter turn (turn 6 clockwise, 5 counter-clockwise) into
// their output rows, through strips gathered into strip.
int turn_columns(int turn, int width, int height, int spp, int c0, int c1, const uint8_t* src,
                 uint8_t* dst, std::vector<uint8_t>& strip) {
    const size_t inRow = size_t(width) * size_t(spp);
    const size_t outRow = size_t(height) * size_t(spp);
    for (int s0 = c0; s0 < c1; s0 += kStripColumns) {
        const int cw = std::min(kStripColumns, c1 - s0);
        const size_t stripRow = size_t(cw) * size_t(spp);
        for (int y = 0; y < height; ++y)
            std::memcpy(strip.data() + size_t(y) * stripRow,
                        src + size_t(y) * inRow + size_t(s0) * size_t(spp), stripRow);
        // Clockwise, output row i is source column i; counter-clockwise, source column
        // width - 1 - i, so a strip lands reversed, starting at row width - (s0 + cw).
        const int firstOutRow = turn == 6 ? s0 : width - (s0 + cw);
        if (!rotate_8bit(turn, cw, height, spp, strip.data(), dst + size_t(firstOutRow) * outRow))
            return -1;
    }
    return c1 - c0;
}

int quarter_turn(int turn, int width, int height, int spp, const uint8_t* src, uint8_t* dst,
                 int bands) {
    if (bands < 2) return rotate_8bit(turn, width, height, spp, src, dst) ? 0 : -1;
    // Bands of source columns: row_bands splits "rows" 0..width, here the columns.
    return row_bands(bands, width, [&](const RowBand& b) {
        std::vector<uint8_t> strip(size_t(std::min(kStripColumns, b.rows)) * size_t(height) *
                                   size_t(spp));
        return turn_columns(turn, width, height, spp, b.firstRow, b.firstRow + b.rows, src, dst,
                            strip);
    });
}

}  // namespace

int upright_8bit(int orientation, int width, int height, int spp, const uint8_t* src, uint8_t* dst,
                 int nThreads) {
    if (width < 1 || height < 1 || spp < 1 || !src || !dst) return 0;
    const int bands = int(std::clamp<int64_t>(int64_t(width) * height / kMinPixelsPerBand, 1,
                                              clamp_thread_count(nThreads)));
    const size_t rowBytes = size_t(width) * size_t(spp);
    try {
        switch (orientation) {
            case 6:
            case 8:
                return quarter_turn(orientation == 6 ? 6 : 5, width, height, spp, src, dst, bands) <
                               0
                           ? 0
                           : height;
            case 5:
            case 7: {
                // Transposition = clockwise turn, then each row mirrored; transversion likewise
                // from the counter-clockwise turn.
                if (quarter_turn(orientation == 5 ? 6 : 5, width, height, spp, src, dst, bands) < 0)
                    return 0;
                const int rc = row_bands(bands, width, [&](const RowBand& b) {
                    mirror_rows(dst, height, spp, b.firstRow, b.rows);
                    return b.rows;
                });
                return rc < 0 ? 0 : height;
            }
            case 2:
            case 3:
            case 4: {
                const bool mirrored = orientation != 4;
                const bool flipped = orientation != 2;
                const int rc = row_bands(bands, height, [&](const RowBand& b) {
                    for (int y = b.firstRow; y < b.firstRow + b.rows; ++y) {
                        const int from = flipped ? height - 1 - y : y;
                        copy_row(src + size_t(from) * rowBytes, dst + size_t(y) * rowBytes, width,
                                 spp, mirrored);
                    }
                    return b.rows;
                });
                return rc < 0 ? 0 : width;
            }
            default: {
                const int rc = row_bands(bands, height, [&](const RowBand& b) {
                    std::memcpy(dst + size_t(b.firstRow) * rowBytes,
                                src + size_t(b.firstRow) * rowBytes, size_t(b.rows) * rowBytes);
                    return b.rows;
                });
                return rc < 0 ? 0 : width;
            }
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
