// Bitmap storage: one block of work memory shared by every copy, released with the last.
#include "platform/bitmap.h"

#include <limits>

#include "imaging/core/core.h"

namespace platform {

Bitmap Bitmap::allocate(int width, int height, int samplesPerPixel, int bitsPerSample,
                        bool hasAlpha, bool alphaFirst) {
    if (width < 1 || height < 1 || samplesPerPixel < 1 || samplesPerPixel > 4) return {};
    if (bitsPerSample != 8 && bitsPerSample != 16) return {};
    const size_t rowBytes = size_t(width) * size_t(samplesPerPixel) * size_t(bitsPerSample / 8);
    if (rowBytes > std::numeric_limits<size_t>::max() / size_t(height)) return {};
    const size_t bytes = rowBytes * size_t(height);
    void* block = alloc_work_bytes(bytes);
    if (!block) return {};
    Bitmap b;
    try {
        b.m_pixels = std::shared_ptr<uint8_t>(static_cast<uint8_t*>(block), WorkFree{bytes});
    } catch (...) {
        // shared_ptr has already released the block through its deleter.
        return {};
    }
    b.m_width = width;
    b.m_height = height;
    b.m_samplesPerPixel = samplesPerPixel;
    b.m_bitsPerSample = bitsPerSample;
    b.m_bytesPerRow = rowBytes;
    b.m_hasAlpha = hasAlpha;
    b.m_alphaFirst = hasAlpha && alphaFirst;
    return b;
}

}  // namespace platform
