// extract_crop: copies a rectangle out of one image (bit mask, 8-bit, 16-bit or
// PlanarRgbeImage), or out of several 8-bit or 16-bit images into 8-bit crops.
//
// The rectangle comes from the user in step 3, so it must lie wholly inside the
// image: origin and far corner are both checked before anything is read.
#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

namespace {

using lv_core_internal::Channels;
using lv_core_internal::three_channels;

struct Rect {
    size_t x, y, w, h;
};

void crop_bits(size_t width, Rect r, const uint8_t* src, uint8_t* dst) {
    for (size_t row = 0; row < r.h; ++row)
        for (size_t col = 0; col < r.w; ++col) {
            const size_t from = width * (r.y + row) + r.x + col;
            if (src[from >> 3] & (0x80 >> (from & 7))) {
                const size_t to = row * r.w + col;
                dst[to >> 3] |= uint8_t(0x80 >> (to & 7));
            }
        }
}

// Copies three channels a pixel; Out narrower than In keeps the high byte.
template <typename In, typename Out>
void crop_interleaved(size_t rowLength, size_t spp, Rect r, const In* src, Out* dst) {
    const Channels c = three_channels(int(spp));
    for (size_t row = 0; row < r.h; ++row) {
        const In* s = src + (r.y + row) * rowLength + r.x * spp;
        Out* d = dst + row * r.w * spp;
        for (size_t col = 0; col < r.w; ++col)
            lv_core_internal::copy_three(s + col * spp, d + col * spp, c);
    }
}

void crop_rgbe(size_t width, Rect r, const uint8_t* src, uint8_t* dst) {
    for (size_t row = 0; row < r.h; ++row) {
        const uint8_t* s = src + (r.y + row) * 4 * width + r.x;
        uint8_t* d = dst + row * 4 * r.w;
        for (size_t plane = 0; plane < 4; ++plane)
            std::memcpy(d + plane * r.w, s + plane * width, r.w);
    }
}

}  // namespace

int extract_crop(int count, int width, int height, int spp, int rowLength, int bits, int cropWidth,
                 int cropHeight, int x, int y, const void* src, void* dst) {
    if (width < 5 || height < 5 || cropWidth < 5 || cropHeight < 5) return -1;
    if (x < 0 || y < 0 || x >= width || y >= height) return -2;
    if (int64_t(x) + cropWidth > width || int64_t(y) + cropHeight > height) return -2;
    if (!src || !dst || ((bits == 8 || bits == 16) && (spp < 1 || rowLength < 1))) return 0;
    const Rect r{size_t(x), size_t(y), size_t(cropWidth), size_t(cropHeight)};
    const size_t n = size_t(spp);
    if (count < 2) {
        switch (bits) {
            case 1:
                crop_bits(size_t(width), r, static_cast<const uint8_t*>(src),
                          static_cast<uint8_t*>(dst));
                break;
            case 8:
                crop_interleaved(size_t(rowLength), n, r, static_cast<const uint8_t*>(src),
                                 static_cast<uint8_t*>(dst));
                break;
            case 16:
                crop_interleaved(size_t(rowLength), n, r, static_cast<const uint16_t*>(src),
                                 static_cast<uint16_t*>(dst));
                break;
            case 32:
                crop_rgbe(size_t(width), r, static_cast<const uint8_t*>(src),
                          static_cast<uint8_t*>(dst));
                break;
            default:
                return 0;
        }
        return cropHeight;
    }
    if (bits != 8 && bits != 16) return 0;
    // Several images one after another; the crops are 8-bit whatever the input.
    const size_t image = size_t(rowLength) * size_t(height);
    const size_t crop = r.w * r.h * n;
    auto* out = static_cast<uint8_t*>(dst);
    for (size_t k = 0; k < size_t(count); ++k) {
        if (bits == 8)
            crop_interleaved(size_t(rowLength), n, r, static_cast<const uint8_t*>(src) + k * image,
                             out + k * crop);
        else
            crop_interleaved(size_t(rowLength), n, r, static_cast<const uint16_t*>(src) + k * image,
                             out + k * crop);
    }
    return y + cropHeight;
}
