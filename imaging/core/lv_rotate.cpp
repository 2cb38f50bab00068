// lv_rotate: quarter turns of an image (the step-1 controller turns raw and JPEG
// photos by their orientation with it).
//
// The output has height pixels a row and width rows; output row i is source
// column i, read from the bottom up (90, clockwise), from the top down into row
// width - 1 - i (270, counter-clockwise) or from the top down into row i (-90, a
// transposition). Another angle repeats source pixel (i, 0) along output row i.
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

template <typename T>
void rotate_interleaved(Turn turn, int spp, const T* src, T* dst) {
    const lv_core_internal::Channels c = lv_core_internal::three_channels(spp);
    const size_t inRow = size_t(turn.width) * size_t(spp);
    const size_t outRow = size_t(turn.height) * size_t(spp);
    for (int i = 0; i < turn.width; ++i) {
        const T* column = src + size_t(i) * size_t(spp);
        T* out = dst + size_t(turn.out_row(i)) * outRow;
        for (int j = 0; j < turn.height; ++j)
            lv_core_internal::copy_three(column + size_t(turn.src_row(j)) * inRow,
                                         out + size_t(j) * size_t(spp), c);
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
