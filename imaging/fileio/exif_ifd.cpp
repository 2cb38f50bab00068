// The TIFF structure inside a photo's EXIF block (TIFF 6.0 IFDs; EXIF 2.3 sub-IFDs and GPS
// tags; Photoshop image resources): IFD0 to IFD2, the EXIF and GPS sub-IFDs and Photoshop
// resource blocks, read into ExifInfo. Positions are relative to the base B of the structure.
//
// Every value is read through the bounds-checked reader, so a position past the data reads
// nothing. An entry whose value field is negative as a signed number is not a position and
// is skipped. Walks are bounded: three IFDs in the chain, an entry table by the bytes there,
// and at most kMaxSubWalks sub-IFDs and Photoshop blocks per photo, so that a file whose
// entries all point at one huge sub-IFD cannot make the reader loop for long.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "imaging/core/status.h"
#include "imaging/fileio/fileio_internal.h"

namespace lv::fileio {
namespace {

constexpr int kMaxChainIfds = 3;

void set_order(ByteReader& in, int order) {
    in.set_order(order == 0x4949 ? ByteOrder::Little : ByteOrder::Big);
}

// Reads the entry count at the reader's position and calls on_entry for each entry whose value
// field can be a position. A table cut short by the end of the data keeps its whole entries.
// Leaves the reader after the table and returns the stated count, or -1 when it cannot be read.
template <typename OnEntry>
int walk_entries(ByteReader& in, OnEntry&& on_entry) {
    uint16_t n;
    if (!in.u16(n)) return -1;
    const uint64_t whole = std::min<uint64_t>(n, in.remaining() / 12);
    std::vector<uint8_t> table(size_t(whole) * 12);
    if (!in.read(table.data(), table.size())) return -1;
    if (whole < n) in.skip(in.remaining());
    const uint64_t after = in.tell();
    for (uint64_t i = 0; i < whole; ++i) {
        const TiffEntry e = decode_tiff_entry(in, table.data() + i * 12);
        if (e.value > uint32_t(std::numeric_limits<int32_t>::max())) continue;
        on_entry(e);
    }
    // on_entry may move the reader (sub-IFDs, values); the next IFD offset follows the table.
    in.seek(after);
    return n;
}

// Reads at most max characters at pos into out (max + 1 bytes, cleared first, so that a
// shorter text leaves nothing of an earlier one), stopping after a line feed or at a NUL as a
// line read does. Only bytes inside the data are read.
void read_line(ByteReader& in, uint64_t pos, size_t max, char* out) {
    std::memset(out, 0, max + 1);
    if (!in.has(pos, 0)) return;
    const size_t n = size_t(std::min<uint64_t>(max, in.size() - pos));
    char buf[64];
    if (!in.read_at(pos, buf, n)) return;
    size_t k = 0;
    while (k < n && buf[k] != 0) {
        out[k] = buf[k];
        if (buf[k++] == '\n') break;
    }
}

bool read_rational(ByteReader& in, uint64_t pos, uint32_t& num, uint32_t& den) {
    uint8_t b[8];
    if (!in.read_at(pos, b, 8)) return false;
    num = in.get32(b);
    den = in.get32(b + 4);
    return true;
}

// Model (kTagModel): a text of up to 4 bytes stands in the value field and is padded with blanks to
// 4 characters; a longer one is read from its position, at most 63 characters.
void read_model(ByteReader& in, const TiffEntry& e, uint64_t base, ExifInfo* info) {
    const uint64_t bytes = uint64_t(e.count) * tiff_type_bytes(e.type);
    if (bytes <= 4) {
        std::memset(info->model, 0, sizeof info->model);
        const size_t chars = e.count > 0 ? e.count - 1 : 0;
        for (size_t k = 0; k < 4; ++k)
            info->model[k] = k < chars ? char(e.field[k]) : ' ';
        return;
    }
    if (e.count <= 2) return;
    std::memset(info->model, 0, sizeof info->model);
    read_line(in, base + e.value, std::min<uint32_t>(e.count, 64) - 1, info->model);
}

// Integer part of a signed rational for ExposureIndex: the numerator when the denominator is
// not above 0.
int32_t exposure_index(uint32_t num, uint32_t den) {
    const int32_t n = int32_t(num), d = int32_t(den);
    return d > 0 ? n / d : n;
}

}  // namespace

int parse_exif_data(ByteReader& in, int, int order, uint64_t base, ExifInfo* info) {
    set_order(in, order);
    float shutter = 0.0f;
    walk_entries(in, [&](const TiffEntry& e) {
        const uint64_t at = base + e.value;
        uint32_t num, den;
        switch (e.tag) {
            case kTagExposureTime:
                if (read_rational(in, at, num, den) && den > 0)
                    info->exposureTime = float(num) / float(den);
                break;
            case kTagIsoSpeedRatings:
                info->iso = int32_t(e.value);
                break;
            case kTagDateTimeOriginal:
                read_line(in, at, 19, info->dateTime);
                break;
            case kTagShutterSpeedValue:  // an APEX value: t = 2^-v
                if (read_rational(in, at, num, den)) {
                    const float v = int32_t(den) != 0 ? float(int32_t(num)) / float(int32_t(den))
                                                      : float(int32_t(num));
                    if (v != 0.0f) shutter = std::pow(2.0f, -v);
                }
                break;
            case kTagFNumber:
                if (read_rational(in, at, num, den) && den > 0)
                    info->fNumber = float(num) / float(den);
                break;
            case kTagApertureValue:
            case kTagMaxApertureValue:  // APEX a gives N = 2^(a/2)
                if (info->fNumber == 0.0f && read_rational(in, at, num, den) && den > 0)
                    info->fNumber = std::pow(2.0f, float(num) / float(den) / 2.0f);
                break;
            case kTagFocalLength:
                if (read_rational(in, at, num, den) && den > 0)
                    info->focalLength = float(num) / float(den);
                break;
            case kTagFocalPlaneXResolution:
                if (read_rational(in, at, num, den) && den > 0)
                    info->focalPlaneXResolution = float(num) / float(den);
                break;
            case kTagFocalPlaneResolutionUnit:
                info->focalPlaneResolutionUnit = int32_t(e.value);
                break;
            case kTagFocalLengthIn35mmFilm:
                info->focalLength35mm = int32_t(e.value);
                break;
            case kTagExposureIndex:  // only without ISOSpeedRatings
                if (info->iso == 0 && read_rational(in, at, num, den))
                    info->iso = exposure_index(num, den);
                break;
            default:
                break;
        }
    });
    if (info->exposureTime == 0.0f && shutter > 0.0f) info->exposureTime = shutter;
    return 1;
}

int parse_gps_data(ByteReader& in, int, int order, uint64_t base, ExifInfo* info) {
    set_order(in, order);
    auto rationals = [&](uint64_t at, uint32_t count, int32_t* out) {
        for (uint32_t k = 0; k < std::min<uint32_t>(count, 3); ++k) {
            uint32_t num, den;
            if (!read_rational(in, at + 8 * k, num, den)) break;
            out[2 * k] = int32_t(num);
            out[2 * k + 1] = int32_t(den);
        }
    };
    walk_entries(in, [&](const TiffEntry& e) {
        const uint64_t at = base + e.value;
        uint32_t num, den;
        switch (e.tag) {
            case kTagGpsLatitudeRef:
                info->gpsLatitudeRef = char(e.field[0]);
                break;
            case kTagGpsLongitudeRef:
                info->gpsLongitudeRef = char(e.field[0]);
                break;
            case kTagGpsAltitudeRef:
                info->gpsAltitudeRef = char(e.field[0]);
                break;
            case kTagGpsLatitude:
                rationals(at, e.count, info->gpsLatitude);
                break;
            case kTagGpsLongitude:
                rationals(at, e.count, info->gpsLongitude);
                break;
            case kTagGpsTimeStamp:
                rationals(at, e.count, info->gpsTime);
                break;
            case kTagGpsAltitude:
                if (read_rational(in, at, num, den)) {
                    info->gpsAltitude[0] = int32_t(num);
                    info->gpsAltitude[1] = int32_t(den);
                }
                break;
            case kTagGpsDateStamp:
                if (e.count > 5) {
                    std::memset(info->gpsDate, 0, sizeof info->gpsDate);
                    read_line(in, at, std::min<uint32_t>(e.count, 11) - 1, info->gpsDate);
                }
                break;
            default:
                break;
        }
    });
    return 1;
}

int parse_photoshop_data(ByteReader& in, uint64_t length, ExifInfo* info) {
    const uint64_t start = in.tell();
    // The length comes from the file: nothing is allocated for bytes that are not there.
    if (!in.has(start, length)) return 1;
    std::vector<uint8_t> block;
    try {
        block.resize(size_t(length));
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    if (!in.read(block.data(), block.size())) return 1;

    // A thumbnail the EXIF structure already gave, whole inside the file, stays.
    const bool exifThumbnail =
        info->thumbnailPosition > 0 && info->thumbnailLength > 0 &&
        in.has(uint64_t(info->thumbnailPosition), uint64_t(info->thumbnailLength));
    int result = 1;
    const uint8_t* b = block.data();
    const uint64_t n = length;
    // Resource blocks: "8BIM", the id (2 bytes), the name (a length byte and its characters,
    // padded to an even size), the data size (4 bytes), the data (padded to an even size). A
    // block that does not fit ends the walk.
    uint64_t i = 0;
    while (i + 12 <= n && std::memcmp(b + i, "8BIM", 4) == 0) {
        const uint16_t id = load_be16(b + i + 4);
        const uint64_t sizeAt = i + 6 + ((uint64_t(b[i + 6]) + 2) & ~uint64_t(1));
        if (sizeAt + 4 > n) break;
        const uint64_t data = sizeAt + 4;
        const uint64_t size = load_be32(b + sizeAt);
        if (size > n - data) break;
        if (id == 0x040C && size >= 28) {
            // Thumbnail: format (1 = JPEG), width, height, row bytes, total size, compressed
            // size, bits per pixel and planes, then the JPEG data.
            const uint8_t* t = b + data;
            const uint32_t compressed = load_be32(t + 20);
            const bool jpeg = load_be32(t) == 1 && compressed >= 2 && compressed <= size - 28 &&
                              t[28] == 0xFF && t[29] == 0xD8;
            if (jpeg && !exifThumbnail) {
                info->thumbnailWidth = int32_t(load_be32(t + 4));
                info->thumbnailHeight = int32_t(load_be32(t + 8));
                info->thumbnailRowBytes = int32_t(load_be32(t + 12));
                info->thumbnailLength = record_position(compressed);
                info->thumbnailPosition = record_position(start + data + 28);
            }
            if (jpeg) result = int(std::min<uint32_t>(compressed, uint32_t(INT32_MAX)));
        } else if (id == 0x0404) {
            info->iptcLength = record_position(size);
            info->iptcPosition = record_position(start + data);
        }
        i = data + size;
        // Some writers leave an odd size unpadded: the next block then starts at once.
        if ((size & 1) && !(i + 4 <= n && std::memcmp(b + i, "8BIM", 4) == 0)) ++i;
    }
    return result;
}

int tiff_structure(ByteReader& in, uint64_t header, uint64_t base, int kind, ExifInfo* info,
                   int& walks_left) {
    uint8_t mark[2];
    if (!in.read_at(header, mark, 2)) return -2;
    int order;
    if (mark[0] == 'I' && mark[1] == 'I')
        order = 0x4949;
    else if (mark[0] == 'M' && mark[1] == 'M')
        order = 0x4D4D;
    else
        return -2;
    set_order(in, order);
    uint16_t magic;
    if (!in.seek(header + 2) || !in.u16(magic) || magic != 42) return -3;

    uint32_t next;
    if (!in.u32(next)) return 1;
    for (int ifd = 0; ifd < kMaxChainIfds && next != 0; ++ifd) {
        if (!in.seek(base + next)) break;
        const int n = walk_entries(in, [&](const TiffEntry& e) {
            const uint64_t at = base + e.value;
            switch (e.tag) {
                case kTagModel:
                    read_model(in, e, base, info);
                    break;
                case kTagOrientation:
                    if (e.type == kTiffShort && info->orientation == 0)
                        info->orientation = int32_t(e.value);
                    break;
                case kTagJpegInterchangeFormat:
                    if (ifd > 0) info->thumbnailPosition = record_position(at);
                    break;
                case kTagJpegInterchangeFormatLength:
                    if (ifd > 0) info->thumbnailLength = int32_t(e.value);
                    break;
                case kTagXmp:
                    info->xmpLength = record_position(e.count);
                    info->xmpPosition = record_position(at);
                    break;
                case kTagIptc: {
                    // A count of LONGs is a count of 4-byte words; in 64 bits it cannot wrap.
                    const uint64_t bytes = uint64_t(e.count) * (e.type == kTiffLong ? 4 : 1);
                    info->iptcLength = record_position(bytes);
                    info->iptcPosition = record_position(at);
                    break;
                }
                case kTagPhotoshop:
                    if (kind == kExifTiff && walks_left > 0 && in.seek(at)) {
                        --walks_left;
                        parse_photoshop_data(in, e.count, info);
                    }
                    break;
                case kTagExifIfd:
                case kTagGpsIfd:
                    if (walks_left > 0 && in.seek(at)) {
                        --walks_left;
                        if (e.tag == kTagExifIfd)
                            parse_exif_data(in, 0, order, base, info);
                        else
                            parse_gps_data(in, 0, order, base, info);
                    }
                    break;
                default:
                    break;
            }
        });
        if (n < 0 || n == 255) break;
        if (!in.u32(next)) break;
    }
    return 1;
}

}  // namespace lv::fileio
