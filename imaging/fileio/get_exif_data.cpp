// getExifData: finds the TIFF structure that holds a photo's EXIF data and reads it.
//   JPEG  the first APP1 segment that is not an XMP one, which must be "Exif\0\0"; the first
//         XMP APP1 (the XMP standard's JPEG identifier) before it or among up to 10 segments
//         after it, whose aux:Lens and settings method the settings parser reads; after the
//         structure, a second walk reads the first APP13 "Photoshop 3.0" segment. A photo
//         without an EXIF segment still gets its XMP and Photoshop blocks (result -2).
//   PSD   image resource 1058 (through the PSD header reader).
//   TIFF  the file itself.
// Segment lengths come from the file: an XMP APP1 shorter than its identifier and an APP13
// shorter than its own would give negative lengths, so such segments are skipped. At the end
// every recorded block (thumbnail, IPTC, XMP) is checked against the file, because callers
// allocate and read them by these words.
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/core/status.h"
#include "imaging/fileio/fileio_internal.h"

namespace lv::fileio {
namespace {

// Sub-IFD and Photoshop walks of one photo; real files need three.
constexpr int kMaxSubWalks = 8;
constexpr int kXmpLookahead = 10;
constexpr uint64_t kPhotoshopIdBytes = 14;

constexpr int kMarkerEnd = -1;      // the data ended
constexpr int kMarkerPadding = -2;  // a fifth 0xFF in a row
constexpr int kMarkerNotFF = -3;    // the first byte is not 0xFF (second walk only)

// Reads one marker: 0xFF fill bytes, then the code. A fifth 0xFF in a row counts as garbage.
// require_ff: the marker must start with 0xFF.
int read_marker(ByteReader& in, bool require_ff) {
    uint8_t c;
    if (!in.u8(c)) return kMarkerEnd;
    if (c != 0xFF) return require_ff ? kMarkerNotFF : c;
    for (int run = 1;; ++run) {
        if (!in.u8(c)) return kMarkerEnd;
        if (c != 0xFF) return c;
        if (run + 1 == 5) return kMarkerPadding;
    }
}

int too_many_padding() {
    std::fputs("too many padding bytes\n", stderr);
    return -1;
}

int invalid_marker() {
    std::fputs("invalid marker\n", stderr);
    return -1;
}

bool is_settings_method(int id) {
    switch (id) {
        case kMethodDetailsEnhancer:
        case kMethodToneCompressor:
        case kMethodContrastOptimizer:
        case kMethodToneBalancer:
        case kMethodFusionNatural:
        case kMethodFusionIntensive:
        case kMethodFusionInterior:
            return true;
        default:
            return false;
    }
}

// Reads the XMP packet of L - 31 bytes at the reader's position: the lens always, the block's
// position and length only for a packet of a rendering method.
void read_xmp_packet(ByteReader& in, uint64_t length, ExifInfo* info) {
    const uint64_t pos = in.tell();
    info->xmpPosition = 0;
    info->xmpLength = 0;
    std::vector<char> packet(size_t(length) + 1, 0);  // length < 64 KiB: a segment
    if (!in.read(packet.data(), size_t(length))) return;
    const int n = int(packet.size());
    get_settings_from_xmp(100, n, packet.data(), info->lens, nullptr);
    if (is_settings_method(get_settings_from_xmp(-1, n, packet.data(), nullptr, nullptr))) {
        info->xmpPosition = record_position(pos);
        info->xmpLength = int32_t(length);
    }
}

// Looks for the XMP APP1 among the segments after the EXIF one. Returns 0, or -1 for an
// invalid marker.
int xmp_lookahead(ByteReader& in, ExifInfo* info) {
    for (int k = 0; k < kXmpLookahead; ++k) {
        const int code = read_marker(in, false);
        if (code < 0 || code == 0xD9 || code == 0xDA) return 0;
        uint16_t len;
        if (code != 0xE1) {
            if (!in.be16(len) || len < 2) return invalid_marker();
            if (!in.skip(len - 2)) return 0;
            continue;
        }
        if (!in.be16(len) || len < 2) return 0;
        // Shorter than its identifier and 2 length bytes: not an XMP segment.
        if (len < kXmpIdBytes + 2) {
            if (!in.skip(len - 2)) return 0;
            continue;
        }
        char id[kXmpIdBytes];
        if (!in.read(id, sizeof id) || std::memcmp(id, kXmpId, sizeof id) != 0) return 0;
        read_xmp_packet(in, len - kXmpIdBytes - 2, info);
        return 0;
    }
    return 0;
}

// The second JPEG walk: the first APP13 segment. Returns 1, -1 or -10.
int jpeg_photoshop(ByteReader& in, ExifInfo* info, int& walks_left) {
    if (!in.seek(2)) return -10;
    for (;;) {
        const int code = read_marker(in, true);
        if (code == kMarkerPadding) return too_many_padding();
        if (code < 0) return -10;
        if (code == 0xD9 || code == 0xDA) return 1;
        uint16_t len;
        if (!in.be16(len) || len < 2) return invalid_marker();
        if (code != 0xED || len < kPhotoshopIdBytes + 2) {
            // Every segment moves the walk on by at least 4 bytes, so it ends.
            if (!in.skip(len - 2)) return -10;
            continue;
        }
        char id[kPhotoshopIdBytes];
        if (in.read(id, sizeof id) && std::memcmp(id, "Photoshop 3.0", sizeof id) == 0 &&
            walks_left > 0) {
            --walks_left;
            parse_photoshop_data(in, len - kPhotoshopIdBytes - 2, info);
        }
        return 1;
    }
}

// True when the APP1 segment of length len at the reader's position (after its length) is an
// XMP one; the reader is left where it was.
bool is_xmp_segment(ByteReader& in, uint16_t len) {
    if (len < kXmpIdBytes + 2) return false;
    char id[kXmpIdBytes];
    return in.read_at(in.tell(), id, sizeof id) && std::memcmp(id, kXmpId, sizeof id) == 0;
}

int jpeg_exif(ByteReader& in, ExifInfo* info, int& walks_left) {
    uint8_t soi[2];
    if (!in.read(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return -1;
    // An XMP segment may stand before the EXIF one, and a photo may have no EXIF segment at
    // all: the blocks found are kept either way, and the Photoshop walk always runs.
    bool xmp_read = false;
    for (;;) {
        const int code = read_marker(in, false);
        if (code == kMarkerPadding) return too_many_padding();
        if (code == kMarkerEnd) return invalid_marker();
        if (code == 0xD9 || code == 0xDA) {
            jpeg_photoshop(in, info, walks_left);
            return -2;
        }
        uint16_t len;
        if (!in.be16(len) || len < 2) return invalid_marker();
        if (code == 0xE1 && is_xmp_segment(in, len)) {
            const uint64_t end = in.tell() - 2 + len;
            if (!xmp_read) {
                xmp_read = true;
                in.skip(kXmpIdBytes);
                read_xmp_packet(in, len - kXmpIdBytes - 2, info);
            }
            if (!in.seek(end)) return invalid_marker();
            continue;
        }
        if (code == 0xE1) {
            const uint64_t end = in.tell() - 2 + len;
            uint8_t id[6];
            const bool exif = in.read(id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0;
            if (!exif) {
                // Only the first APP1 is taken as the EXIF block; a structure right here would
                // be read with positions from the start of the file.
                const int r = tiff_structure(in, in.tell(), 0, kExifJpeg, info, walks_left);
                const int photoshop = jpeg_photoshop(in, info, walks_left);
                return r < 0 ? r : photoshop;
            }
            const uint64_t base = in.tell();
            if (!xmp_read && in.seek(end) && xmp_lookahead(in, info) < 0) return -1;
            const int r = tiff_structure(in, base, base, kExifJpeg, info, walks_left);
            if (r < 0) return r;
            return jpeg_photoshop(in, info, walks_left);
        }
        if (!in.skip(len - 2)) return invalid_marker();
    }
}

int psd_exif(ByteReader& in, ExifInfo* info, int& walks_left) {
    ImageFileInfo psd;
    const int r = psd_info(in, &psd);
    if (r < 0) return r;
    if (psd.words[8] <= 0) return -1;
    const uint64_t base = uint64_t(psd.words[8]);
    return tiff_structure(in, base, base, kExifPsd, info, walks_left);
}

// A block the callers will allocate and read by its words: both words, or neither.
void check_block(int32_t& position, int32_t& length, uint64_t file_size) {
    if (position < 0 || length < 0 || uint64_t(position) + uint64_t(length) > file_size)
        position = length = 0;
}

}  // namespace

int exif_data(ByteReader& in, int kind, ExifInfo* info) {
    init_exifInfo(info);
    int walks_left = kMaxSubWalks;
    int r;
    switch (kind) {
        case kExifTiff:
            r = tiff_structure(in, 0, 0, kind, info, walks_left);
            break;
        case kExifJpeg:
            r = jpeg_exif(in, info, walks_left);
            break;
        case kExifPsd:
            r = psd_exif(in, info, walks_left);
            break;
        default:
            r = -1;
            break;
    }
    check_block(info->thumbnailPosition, info->thumbnailLength, in.size());
    check_block(info->iptcPosition, info->iptcLength, in.size());
    check_block(info->xmpPosition, info->xmpLength, in.size());
    return r;
}

}  // namespace lv::fileio

int getExifData(const char* path, int kind, ExifInfo* info) {
    if (!info) return kErrOpen;
    init_exifInfo(info);
    lv::fileio::ByteReader in(path);
    if (!in.ok()) return kErrOpen;
    return lv::fileio::exif_data(in, kind, info);
}

void init_exifInfo(ExifInfo* info) {
    if (info) std::memset(info, 0, sizeof *info);
}
