// upright_8bit: turns an 8-bit interleaved photo upright by its EXIF orientation code, so that
// every photo of a set is listed, merged and saved the way it is meant to be seen.
//
// The quarter turns (6 clockwise, 8 counter-clockwise) are rotate_8bit's; the mirrored quarter
// turns (5 transposed, 7 transversed) are those turns followed by a mirror of each output row;
// the half turn (3) and the two mirrors (2, 4) are walks of their own. Code 1, and any code
// outside 1 to 8 (a damaged tag), copies the image unchanged.
#include <algorithm>
#include <cstring>

#include "imaging/fileio/fileio.h"

namespace {

// Output row y of a width x height image whose pixels are read from source row srcRow,
// left to right or (mirrored) right to left.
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

// Mirrors every row of a width x height image in place.
void mirror_rows(uint8_t* image, int width, int height, int spp) {
    const size_t rowBytes = size_t(width) * size_t(spp);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image + size_t(y) * rowBytes;
        for (int l = 0, r = width - 1; l < r; ++l, --r)
            std::swap_ranges(row + size_t(l) * size_t(spp), row + size_t(l + 1) * size_t(spp),
                             row + size_t(r) * size_t(spp));
    }
}

}  // namespace

int upright_8bit(int orientation, int width, int height, int spp, const uint8_t* src,
                 uint8_t* dst) {
    if (width < 1 || height < 1 || spp < 1 || !src || !dst) return 0;
    const size_t rowBytes = size_t(width) * size_t(spp);
    switch (orientation) {
        case 6:
        case 8:
            return rotate_8bit(orientation == 6 ? 6 : 5, width, height, spp, src, dst) ? height : 0;
        case 5:
        case 7:
            // Transposition = clockwise turn, then each row mirrored; transversion likewise
            // from the counter-clockwise turn.
            if (!rotate_8bit(orientation == 5 ? 6 : 5, width, height, spp, src, dst)) return 0;
            mirror_rows(dst, height, width, spp);
            return height;
        case 2:
        case 3:
        case 4: {
            const bool mirrored = orientation != 4;
            const bool flipped = orientation != 2;
            for (int y = 0; y < height; ++y) {
                const int from = flipped ? height - 1 - y : y;
                copy_row(src + size_t(from) * rowBytes, dst + size_t(y) * rowBytes, width, spp,
                         mirrored);
            }
            return width;
        }
        default:
            std::memcpy(dst, src, rowBytes * size_t(height));
            return width;
    }
}
