// An uncompressed floating-point TIFF into a PlanarRgbeImage, with its luminance statistics.
// The pixels are read from the position that the TIFF header reader reports, in one piece,
// in the byte order of the file's own first two bytes (per call: nothing process-wide).
//
// The four bytes of a sample are decoded with exponent bias 128, as the 32-bit samples of the
// PSD reader are, so every value is half its IEEE 754 value; the statistics and the image
// carry that factor alike. The pixel data must lie inside the file before anything is written:
// a file that ends early is refused rather than filled from past its end.
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/core/core.h"
#include "imaging/fileio/radiance.h"

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

constexpr int kOrderII = 0x4949;
constexpr int kOrderMM = 0x4D4D;

float decode(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {  // b0 most significant
    if ((b0 | b1 | b2 | b3) == 0) return 0.0f;
    const int exponent = (b0 & 0x7f) << 1 | b1 >> 7;
    const uint32_t fraction = uint32_t(b1 & 0x7f) << 16 | uint32_t(b2) << 8 | b3;
    const float v = float(std::ldexp(1.0 + fraction * 0x1p-23, exponent - 128));
    return (b0 & 0x80) ? -v : v;
}

}  // namespace

float morder2float(const uint8_t* bytes) {
    return decode(bytes[0], bytes[1], bytes[2], bytes[3]);
}

float readfloat(int order, FILE* f) {
    uint8_t b[4];
    if (!f || std::fread(b, 1, 4, f) != 4) return 0.0f;
    return order == kOrderII ? decode(b[3], b[2], b[1], b[0]) : decode(b[0], b[1], b[2], b[3]);
}

int fp2rgbe(const char* path, const ImageFileInfo* info, float* minLum, float* maxLum,
            float* meanLum, uint8_t* out) {
    File file(open_input_stream(path));
    if (!file || !info) return kErrOpen;
    const int width = info->words[0], height = info->words[1], spp = info->words[3];
    const int64_t offset = info->words[5];
    if (spp < 1 || spp > 4) return -2;

    uint8_t mark[2];
    const bool marked = std::fread(mark, 1, 2, file.get()) == 2;
    const int order = marked ? (mark[0] << 8 | mark[1]) : 0;
    float lmin = 1e11f, lmax = 0.0f;
    if ((order != kOrderII && order != kOrderMM) || height <= 0 || width <= 0) {
        *minLum = lmin * 256.0f;
        *maxLum = 0.0f;
        return 1;
    }

    const uint64_t w = uint64_t(width), h = uint64_t(height), step = uint64_t(spp);
    const uint64_t rowBytes = w * step * 4;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return kErrOpen;
    const long size = std::ftell(file.get());
    if (size < 0 || offset < 0 || uint64_t(offset) > uint64_t(size) ||
        rowBytes > (uint64_t(size) - uint64_t(offset)) / h)
        return -2;
    if (std::fseek(file.get(), long(offset), SEEK_SET) != 0) return kErrOpen;

    WorkBuffer<uint8_t> row = alloc_work<uint8_t>(rowBytes);
    if (!row) return kErrNoMemory;
    const size_t colours = (spp == 2 || spp == 4) ? step - 1 : step;  // alpha comes last
    const size_t channel[3] = {0, (colours - 1) / 2, colours - 1};
    double sum = 0.0;
    for (uint64_t y = 0; y < h; ++y) {
        // The size was checked above; a read that still comes short (the file shrank) ends
        // the image with the rows read so far.
        if (std::fread(row.get(), 1, rowBytes, file.get()) != rowBytes) return -2;
        uint8_t* scan = out + y * 4 * w;
        for (uint64_t x = 0; x < w; ++x) {
            float v[3];
            for (size_t c = 0; c < 3; ++c) {
                const uint8_t* b = row.get() + (x * step + channel[c]) * 4;
                v[c] = order == kOrderII ? decode(b[3], b[2], b[1], b[0])
                                         : decode(b[0], b[1], b[2], b[3]);
            }
            const float l = float(0.3 * v[0] + 0.6 * v[1] + 0.1 * v[2]);
            if (l > 0.0f && l < lmin) lmin = l;
            if (l > lmax) lmax = l;
            sum += l;
            rgbe_store(scan, w, x, rgbe_encode_floored(v[0], v[1], v[2]));
        }
    }
    *minLum = lmin * 256.0f;
    *maxLum = lmax * 256.0f;
    *meanLum = float(sum * 256.0 / (double(w) * double(h)));
    return 1;
}
