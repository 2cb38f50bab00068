// load_psd: the merged image of a PSD or PSB file (Photoshop file format: after the image
// resources, the layer and mask section, then the image data: a compression code and the
// channels as planes, raw or PackBits with a table of per-row byte counts first).
// The first three channels become interleaved 8/16-bit RGB or BGR; 32-bit raw planes become
// a PlanarRgbeImage through the file's float decode (exponent bias 128, so half the IEEE
// value) and the shared clamped encoding rule. Every size comes from header words of a user
// file: each is checked against the bytes the file holds before anything is allocated, and
// a PackBits stream can write only inside its plane.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imaging/core/core.h"
#include "imaging/fileio/fileio_internal.h"

namespace lv::fileio {
namespace {

constexpr int kErrCompression = -2;
constexpr int kErrPackBits = -3;

// A PackBits run of two input bytes can give at most 128 output bytes.
constexpr uint64_t kPackBitsMaxRatio = 64;

// Decodes PackBits from data[pos, end) until the plane is full; pos moves on. A run that
// would pass the plane's end, or data that end first, fail.
bool unpack_plane(const uint8_t* data, size_t end, size_t& pos, uint8_t* plane, size_t size) {
    size_t out = 0;
    while (out < size) {
        if (pos >= end) return false;
        const int n = int8_t(data[pos++]);
        if (n >= 0) {
            const size_t count = size_t(n) + 1;
            if (count > end - pos || count > size - out) return false;
            std::memcpy(plane + out, data + pos, count);
            pos += count;
            out += count;
        } else if (n != -128) {
            const size_t count = size_t(1 - n);
            if (pos >= end || count > size - out) return false;
            std::memset(plane + out, data[pos++], count);
            out += count;
        }
    }
    return true;
}

// Interleaves the three planes into the output rows in one pass, so that each output line is
// written once; planes[k] is the channel that goes to sample k.
template <typename T>
void interleave(const uint8_t* const planes[3], size_t width, size_t height, size_t row, T* out) {
    for (size_t y = 0; y < height; ++y) {
        const size_t first = y * width * sizeof(T);
        const uint8_t* a = planes[0] + first;
        const uint8_t* b = planes[1] + first;
        const uint8_t* c = planes[2] + first;
        T* d = out + y * row;
        for (size_t x = 0; x < width; ++x) {
            if constexpr (sizeof(T) == 1) {
                d[3 * x] = a[x];
                d[3 * x + 1] = b[x];
                d[3 * x + 2] = c[x];
            } else {
                d[3 * x] = T(a[2 * x] << 8 | a[2 * x + 1]);
                d[3 * x + 1] = T(b[2 * x] << 8 | b[2 * x + 1]);
                d[3 * x + 2] = T(c[2 * x] << 8 | c[2 * x + 1]);
            }
        }
    }
}

int load_rgbe(ByteReader& in, size_t width, size_t height, uint8_t* out) {
    const uint64_t start = in.tell();
    const uint64_t plane = uint64_t(width) * height * 4;
    if (plane > in.remaining() / 3) return kErrOpen;
    WorkBuffer<uint8_t> rows = alloc_work<uint8_t>(width * 12);
    if (!rows) return kErrNoMemory;
    const size_t rowBytes = width * 4;
    for (size_t y = 0; y < height; ++y) {
        for (size_t c = 0; c < 3; ++c)
            if (!in.read_at(start + c * plane + y * rowBytes, rows.get() + c * rowBytes, rowBytes))
                return kErrOpen;
        uint8_t* scan = out + y * 4 * width;
        for (size_t x = 0; x < width; ++x) {
            const float r = m_order2float(rows.get() + 4 * x);
            const float g = m_order2float(rows.get() + rowBytes + 4 * x);
            const float b = m_order2float(rows.get() + 2 * rowBytes + 4 * x);
            rgbe_store(scan, width, x, rgbe_encode_floored(r, g, b));
        }
    }
    return int(height);
}

}  // namespace

int psd_pixels(ByteReader& in, int order, const ImageFileInfo* info, int rowLength, void* pixels) {
    if (!info || !pixels) return kErrOpen;
    const int32_t* w = info->words;
    const int bits = w[2];
    if (bits != 8 && bits != 16 && bits != 32) return kErrOpen;
    const bool psb = w[10] == 64;
    if (w[0] < 1 || w[1] < 1 || w[3] < 3 || w[7] < 0) return kErrOpen;
    const size_t width = size_t(w[0]), height = size_t(w[1]);
    const size_t maxSide = psb ? kMaxPsbSide : kMaxPsdSide;
    if (width > maxSide || height > maxSide) return kErrOpen;

    if (!in.seek(uint64_t(w[7]))) {
        std::fprintf(stderr, "load_psd fseek %d failed \n", w[7]);
        return kErrOpen;
    }
    uint64_t layers = 0;
    uint32_t layers32 = 0;
    if (psb ? !in.be64(layers) : !in.be32(layers32)) return kErrOpen;
    if (!psb) layers = layers32;
    uint16_t compression;
    if (!in.skip(layers) || !in.be16(compression)) return kErrOpen;
    if (compression > 1) {
        std::fprintf(stderr, "load_psd compression %d not supported\n", compression);
        return kErrCompression;
    }
    if (bits == 32 && compression != 0) {
        std::fprintf(stderr, "load_psd rle %d not supported for 32-bit PSD\n", compression);
        return kErrCompression;
    }
    if (in.remaining() == 0) return kErrOpen;
    if (bits == 32) return load_rgbe(in, width, height, static_cast<uint8_t*>(pixels));

    const size_t bytes = size_t(bits / 8);
    const size_t planeBytes = width * height * bytes;
    const size_t row =
        rowLength > 0 && size_t(rowLength) > 3 * width ? size_t(rowLength) : 3 * width;
    WorkBuffer<uint8_t> data;
    size_t dataEnd = 0, dataPos = 0;
    if (compression == 1) {
        const uint64_t table = uint64_t(w[3]) * height * (psb ? 4 : 2);
        if (!in.skip(table) || in.remaining() == 0) return kErrOpen;
        // The planes cannot hold more than the compressed bytes can expand to.
        if (planeBytes * 3 > in.remaining() * kPackBitsMaxRatio) return kErrPackBits;
        dataEnd = size_t(in.remaining());
        data = alloc_work<uint8_t>(dataEnd);
        if (!data) return kErrNoMemory;
        if (!in.read(data.get(), dataEnd)) return kErrPackBits;
    } else if (planeBytes > in.remaining() / 3) {
        return kErrOpen;
    }
    WorkBuffer<uint8_t> planes = alloc_work<uint8_t>(3 * planeBytes);
    if (!planes) return kErrNoMemory;

    for (size_t k = 0; k < 3; ++k) {
        uint8_t* plane = planes.get() + k * planeBytes;
        if (compression == 1) {
            if (!unpack_plane(data.get(), dataEnd, dataPos, plane, planeBytes)) return kErrPackBits;
        } else if (!in.read(plane, planeBytes)) {
            return kErrOpen;
        }
    }
    const uint8_t* p = planes.get();
    const uint8_t* const rgb[3] = {p, p + planeBytes, p + 2 * planeBytes};
    const uint8_t* const bgr[3] = {rgb[2], rgb[1], rgb[0]};
    if (bits == 8)
        interleave(order > 0 ? rgb : bgr, width, height, row, static_cast<uint8_t*>(pixels));
    else
        interleave(order > 0 ? rgb : bgr, width, height, row, static_cast<uint16_t*>(pixels));
    return int(height);
}

}  // namespace lv::fileio

int load_psd(int order, const char* path, const ImageFileInfo* info, int rowLength, void* pixels) {
    const int32_t bits = info ? info->words[2] : 0;
    if (bits != 8 && bits != 16 && bits != 32) return kErrOpen;
    lv::fileio::ByteReader in(path);
    if (!in.ok()) return kErrOpen;
    return lv::fileio::psd_pixels(in, order, info, rowLength, pixels);
}

float m_order2float(const uint8_t* bytes) {
    const uint32_t v = lv::fileio::load_be32(bytes);
    if (v == 0) return 0.0f;
    const int exponent = int(v >> 23 & 0xff);
    const float value = std::ldexp(1.0f + float(v & 0x7fffff) * 0x1p-23f, exponent - 128);
    return (v & 0x80000000u) ? -value : value;
}
