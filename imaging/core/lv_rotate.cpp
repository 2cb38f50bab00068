// lv_rotate: quarter turns of an image (the step-1 controller turns raw and JPEG
// photos by their orientation with it).
//
// The output has height pixels a row and width rows; output row i is source
// column i, read from the bottom up (90, clockwise), from the top down into row
// width - 1 - i (270, counter-clockwise) or from the top down into row i (-90, a
// transposition). Another angle repeats source pixel (i, 0) along output row i.
#include <algorithm>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

namespace {

// Source row that output column j of output row `row` reads, and the output row
// that source column i fills.
struct Turn {
    int angle, width, height;
    int out_row(int i) const { return angle == 270 ? width - 1 - i : i; }
    int src_row(int j) const {
        if (angle == 90) return height - 1 - j;
        if (angle == 270 || angle == -90) return j;
        return 0;
    }
};

// Pixels a side of the square tiles the turn walks: a tile's source and output rows (48 KiB
// each way for 8-bit RGB) stay in cache, so each source line is fetched once instead of once
// per output row. The plain column walk took 13 x a memcpy of the image; tiles of 64 took 9 x,
// 128 about 7 x, 256 about 6.5 x (bench/rotate_8bit_bench.cpp).
constexpr int kTile = 128;

template <typename T>
void rotate_interleaved(Turn turn, int spp, const T* src, T* dst) {
    const lv_core_internal::Channels c = lv_core_internal::three_channels(spp);
    const size_t inRow = size_t(turn.width) * size_t(spp);
    const size_t outRow = size_t(turn.height) * size_t(spp);
    // Consecutive output pixels walk the source column up, down, or stay on row 0.
    const ptrdiff_t step = turn.angle == 90                         ? -ptrdiff_t(inRow)
                           : turn.angle == 270 || turn.angle == -90 ? ptrdiff_t(inRow)
                                                                    : 0;
    for (int i0 = 0; i0 < turn.width; i0 += kTile) {
        const int i1 = std::min(i0 + kTile, turn.width);
        for (int j0 = 0; j0 < turn.height; j0 += kTile) {
            const int j1 = std::min(j0 + kTile, turn.height);
            for (int i = i0; i < i1; ++i) {
                const T* from = src + size_t(i) * size_t(spp) + size_t(turn.src_row(j0)) * inRow;
                T* to = dst + size_t(turn.out_row(i)) * outRow + size_t(j0) * size_t(spp);
                for (int j = j0; j < j1; ++j, from += step, to += spp)
                    lv_core_internal::copy_three(from, to, c);
            }
        }
    }
}

void rotate_rgbe(Turn turn, const uint8_t* src, uint8_t* dst) {
    const size_t w = size_t(turn.width), h = size_t(turn.height);
    for (int i = 0; i < turn.width; ++i) {
        uint8_t* out = dst + size_t(turn.out_row(i)) * 4 * h;
        for (int j = 0; j < turn.height; ++j) {
            const uint8_t* s = src + size_t(turn.src_row(j)) * 4 * w + size_t(i);
            for (size_t plane = 0; plane < 4; ++plane)
                out[plane * h + size_t(j)] = s[plane * w];
        }
    }
}

}  // namespace

int lv_rotate(int angle, int width, int height, int spp, int bits, const void* src, void* dst) {
    if (width < 1 || height < 1 || !src || !dst) return 0;
    if ((bits == 8 || bits == 16) && spp < 1) return 0;
    const Turn turn{angle, width, height};
    switch (bits) {
        case 8:
            rotate_interleaved(turn, spp, static_cast<const uint8_t*>(src),
                               static_cast<uint8_t*>(dst));
            break;
        case 16:
            rotate_interleaved(turn, spp, static_cast<const uint16_t*>(src),
                               static_cast<uint16_t*>(dst));
            break;
        case 32:
            rotate_rgbe(turn, static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst));
            break;
        default:
            return 0;
    }
    return width;
}
