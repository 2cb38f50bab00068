// PSD/PSB header reader and ICC profile reader (Photoshop file format: 26-byte header,
// colour-mode data, image resources of "8BIM" blocks), and the big-endian file readers.
// The resource walk stays inside the resources section and the file; each block moves it on
// by at least 12 bytes, so it always ends. A block's name is taken to be empty (2 bytes).
#include <cstring>

#include "imaging/core/status.h"
#include "imaging/fileio/fileio_internal.h"

namespace lv::fileio {
namespace {

constexpr uint16_t kResResolution = 1005;
constexpr uint16_t kResIccProfile = 1039;
constexpr uint16_t kResExif = 1058;

struct PsdIcc {
    bool found = false;
    uint64_t pos = 0;
    uint32_t size = 0;
};

// Header checks, then the resource walk. Fills info when given; returns the end of the
// resources section, or -1 / -2 / -3.
int read_psd(ByteReader& in, ImageFileInfo* info, PsdIcc& icc) {
    in.set_order(ByteOrder::Big);
    uint8_t sig[4];
    if (!in.read(sig, 4)) return kErrOpen;
    if (std::memcmp(sig, "8BPS", 4) != 0) return -2;
    uint16_t channels, depth, mode;
    uint32_t height, width;
    if (!in.skip(2 + 6) || !in.u16(channels)) return kErrOpen;
    if (channels <= 2) return -3;
    if (!in.u32(height) || !in.u32(width) || !in.u16(depth) || !in.u16(mode)) return kErrOpen;
    if (info) {
        // Absurd sizes are reported as read; the pixel reader limits them.
        info->words[3] = channels;
        info->words[1] = int32_t(height);
        info->words[0] = int32_t(width);
        info->words[2] = depth;
    }
    if (mode != 3) return -3;

    uint32_t mode_data, section;
    if (!in.u32(mode_data) || !in.skip(mode_data) || !in.u32(section)) return kErrOpen;
    const uint64_t start = in.tell();
    const uint64_t end = start + section;
    // A section that runs past the file cannot be read, and its end would be a bogus
    // position for the pixel reader (and may not fit the int result).
    if (!in.has(start, section) || end > uint64_t(INT32_MAX)) return kErrOpen;
    if (info) info->words[7] = int32_t(end);

    uint64_t pos = start;
    while (pos < end) {
        uint8_t head[12];
        if (!in.read_at(pos, head, 12) || std::memcmp(head, "8BIM", 4) != 0) break;
        const uint16_t id = load_be16(head + 4);
        const uint32_t size = load_be32(head + 8);
        const uint64_t data = pos + 12;
        if (id == kResResolution && info) {
            uint8_t res[10];
            if (in.read_at(data, res, 10)) {
                info->words[4] = load_be16(res);
                info->words[5] = load_be16(res + 8);
            }
        } else if (id == kResExif && info) {
            info->words[8] = int32_t(data);
        } else if (id == kResIccProfile && !icc.found) {
            icc.found = true;
            icc.pos = data;
            icc.size = size;
            if (info && size > 0 && size <= kMaxIccProfileBytes) info->words[6] = int32_t(size);
        }
        pos = data + size + (size & 1);
    }
    return int(end);
}

}  // namespace

int psd_info(ByteReader& in, ImageFileInfo* info) {
    PsdIcc icc;
    return read_psd(in, info, icc);
}

int psd_profile_from(ByteReader& in, uint8_t* buf, size_t capacity) {
    PsdIcc icc;
    const int r = read_psd(in, nullptr, icc);
    if (r < 0) return r;
    if (!icc.found) return -1;
    if (icc.size == 0 || icc.size > kMaxIccProfileBytes || icc.size > capacity || !buf) return 0;
    if (!in.read_at(icc.pos, buf, icc.size)) return 0;
    return int(icc.size);
}

}  // namespace lv::fileio

int getPsdInfo(const char* path, ImageFileInfo* info) {
    lv::fileio::ByteReader in(path);
    if (!in.ok() || !info) return kErrOpen;
    return lv::fileio::psd_info(in, info);
}

int psd_profile(const char* path, uint8_t* buf, size_t capacity) {
    lv::fileio::ByteReader in(path);
    if (!in.ok()) return kErrOpen;
    return lv::fileio::psd_profile_from(in, buf, capacity);
}

int32_t fget2m(FILE* f) {
    uint8_t b[2];
    if (!f || std::fread(b, 1, 2, f) != 2) return -1;
    return lv::fileio::load_be16(b);
}

int32_t fget4m(FILE* f) {
    uint8_t b[4];
    if (!f || std::fread(b, 1, 4, f) != 4) return -1;
    return int32_t(lv::fileio::load_be32(b));
}

int64_t fget8m(FILE* f) {
    uint8_t b[8];
    if (!f || std::fread(b, 1, 8, f) != 8) return -1;
    return int64_t(uint64_t(lv::fileio::load_be32(b)) << 32 | lv::fileio::load_be32(b + 4));
}
