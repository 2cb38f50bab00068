// extract_basepreview: decimated copy of an image at one level of the halving
// pyramid (the step-2 preset thumbnails start from it).
//
// Each level halves both sides, rounding up, while both exceed 3; the output must
// be one of these levels, and the copy takes every 2^level-th pixel of every
// 2^level-th row from (0, 0). Because the sides round up, the last pixel taken
// always lies inside the image.
#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

namespace {

using lv_core_internal::Channels;
using lv_core_internal::three_channels;

// Output row i reads source row i x step and pixel j x step in it; rowLength counts samples of
// type In, while output rows are packed at exactly outW x spp with no padding.
template <typename In, typename Out>
void decimate(size_t step, size_t rowLength, size_t spp, size_t outW, size_t outH, const In* src,
              Out* dst) {
    const Channels c = three_channels(int(spp));
    for (size_t i = 0; i < outH; ++i) {
        const In* s = src + i * step * rowLength;
        Out* d = dst + i * outW * spp;
        for (size_t j = 0; j < outW; ++j)
            lv_core_internal::copy_three(s + j * step * spp, d + j * spp, c);
    }
}

}  // namespace

int extract_basepreview(int bits, int width, int height, int spp, int rowLength, int outWidth,
                        int outHeight, int highByteOnly, const void* src, const void* /*unused*/,
                        void* dst) {
    if (width < 5 || height < 5 || outWidth < 5 || outHeight < 5) return -1;
    size_t step = 1;
    // Equal sizes keep step 1, so the call is a plain copy at level 0.
    if (outWidth != width || outHeight != height) {
        int maxLevels = 0;
        // For 640 x 480 the halving 560, 280, ..., 2 counts 9 levels, which bounds the loop below.
        for (int64_t half = (int64_t(width) + height) / 2; half > 1; half >>= 1)
            ++maxLevels;  // floor(log2((width + height) / 2))
        int w = width, h = height;
        // For 640 x 480 to 160 x 120: 320 x 240 (step 2), then 160 x 120 (step 4), then 160 < 160
        // fails and the sizes match. Asking for 100 x 75 stops at 80 x 60 and gives -5.
        for (int level = 0; level < maxLevels && outWidth < w && w > 3 && h > 3; ++level) {
            w = (w + 1) / 2;
            h = (h + 1) / 2;
            step *= 2;
        }
        if (w != outWidth || h != outHeight) return -5;
    }
    // Null buffers return 0 only after the size checks, so a bad output size is still reported.
    if (!src || !dst) return 0;
    const size_t ow = size_t(outWidth), oh = size_t(outHeight);
    const bool interleaved = bits == 8 || bits == 16;
    // Only the interleaved depths read spp and rowLength; the 1-bit and 32-bit layouts ignore
    // them.
    if (interleaved && (spp < 1 || rowLength < 1)) return 0;
    switch (bits) {
        case 1: {
            const auto* s = static_cast<const uint8_t*>(src);
            auto* d = static_cast<uint8_t*>(dst);
            // Bits are packed high bit first with source rows exactly width bits apart; each
            // output bit is set or cleared, so dst need not be zeroed first.
            for (size_t i = 0; i < oh; ++i)
                for (size_t j = 0; j < ow; ++j) {
                    const size_t from = i * step * size_t(width) + j * step;
                    const size_t to = i * ow + j;
                    const uint8_t bit = uint8_t(0x80 >> (to & 7));
                    if (s[from >> 3] & (0x80 >> (from & 7)))
                        d[to >> 3] |= bit;
                    else
                        d[to >> 3] &= uint8_t(~bit);
                }
            break;
        }
        case 8:
            decimate(step, size_t(rowLength), size_t(spp), ow, oh, static_cast<const uint8_t*>(src),
                     static_cast<uint8_t*>(dst));
            break;
        case 16:
            if (highByteOnly)
                decimate(step, size_t(rowLength), size_t(spp), ow, oh,
                         static_cast<const uint16_t*>(src), static_cast<uint8_t*>(dst));
            else
                decimate(step, size_t(rowLength), size_t(spp), ow, oh,
                         static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst));
            break;
        // Each source row holds four planes of width bytes one after another; output rows keep
        // that layout at ow bytes a plane.
        case 32: {
            const auto* s = static_cast<const uint8_t*>(src);
            auto* d = static_cast<uint8_t*>(dst);
            const size_t w = size_t(width);
            for (size_t i = 0; i < oh; ++i)
                for (size_t plane = 0; plane < 4; ++plane)
                    for (size_t j = 0; j < ow; ++j)
                        d[i * 4 * ow + plane * ow + j] = s[i * step * 4 * w + plane * w + j * step];
            break;
        }
        // Other depths write nothing and return 0.
        default:
            return 0;
    }
    return outHeight;
}
