// The TIFF writer: one uncompressed, chunky strip (TIFF 6.0 baseline, little-endian) with the
// base photo's metadata. Layout: the 8-byte header, the pixels from position 8, a zero byte
// when their size is odd (the IFD starts on a word boundary), then the IFD (entries in
// ascending tag order) and its data area, every value at an even position. The metadata is laid out
// twice by the same code, once measuring and once writing into one zero-filled buffer, so the
// positions cannot disagree with the bytes; it is then written in one piece. Pixels go out
// straight from the caller's rows unless samples are narrowed or dropped.
//
// Classic TIFF holds 32-bit positions and SHORT sizes, so a file past 4 GiB, a side over
// 65535 or more than 4 samples a pixel is refused before anything is created. The file is
// written beside the target and renamed over it only when complete.
#include <algorithm>
#include <climits>
#include <cstring>

#include "imaging/core/core.h"
#include "imaging/fileio/fileio_internal.h"

namespace lv::fileio {
namespace {

constexpr int kErrSize = -5;
constexpr char kSoftwareFloat[] = "Lumivex Merge To 32-bit HDR";
constexpr char kSoftwareDng[] = "Lumivex Pro 5 Merge To HDR";
// XYZ to Adobe RGB (1998), each element x 1000 truncated toward zero, over 1000.
constexpr int32_t kColorMatrix1[9] = {2041, -565, -344, -969, 1875, 41, 13, -118, 1015};
// Output rows converted at a time when samples are narrowed or dropped.
constexpr size_t kBandBytes = size_t(1) << 20;

bool kept_settings_method(int id) {
    return id == 1 || id == 2 || id == 3 || id == 4 || id == 10 || id == 11 || id == 15;
}

enum class Xmp { None, Kept, Packet };

struct Plan {
    const ImageFileInfo* info;
    uint32_t width, height;
    int spp;  // input samples per pixel
    int s;    // samples written per pixel
    int sampleBytes;
    uint16_t bits;  // BitsPerSample value
    bool narrow, dng, isFloat;
    uint64_t rowIn;   // bytes from one input row to the next
    uint64_t rowOut;  // bytes of one written row
    uint64_t pixelBytes;
    ExifBuf exif{};
    GpsBuf gps{};
    ExifCounts c;
    const uint8_t* icc = nullptr;
    uint32_t iccLength = 0;
    const uint8_t* iptc = nullptr;
    uint32_t iptcLength = 0;
    Xmp xmp = Xmp::None;
    const char* xmpText = nullptr;
    uint32_t xmpLength = 0;  // kept text length, or the packet's measured length
    int method = 0;
    const MethodSettings* settings = nullptr;
};

int plan_geometry(const ImageFileInfo* info, int rowLength, Plan& p) {
    const int32_t* w = info->words;
    if (w[0] < 1 || w[0] > 65535 || w[1] < 1 || w[1] > 65535) return kErrSize;
    if (w[2] < 1 || w[2] > 4) return kErrSize;
    const int code = w[3];
    if (code != 8 && code != 16 && code != 32 && code != 3216) return kErrSize;
    if (w[7] != 0 && w[7] != 1) return kErrSize;
    p.info = info;
    p.width = uint32_t(w[0]);
    p.height = uint32_t(w[1]);
    p.spp = w[2];
    p.s = p.spp == 2 ? 1 : p.spp == 4 ? 3 : p.spp;
    p.narrow = w[7] == 1;
    if (p.narrow && code != 8) return kErrSize;
    p.sampleBytes = code == 3216 ? 2 : code / 8;
    p.bits = uint16_t(code == 3216 ? 16 : code);
    p.isFloat = code == 32 || code == 3216;
    p.dng = w[9] == 1;
    p.rowOut = uint64_t(p.width) * uint64_t(p.s) * uint64_t(p.sampleBytes);
    const uint64_t inSamples = uint64_t(p.width) * uint64_t(p.spp);
    if (rowLength < 1) return kErrSize;
    // With narrowing the row length counts 16-bit input samples.
    p.rowIn = p.narrow ? uint64_t(rowLength) * 2 : uint64_t(rowLength);
    const uint64_t inRowBytes = inSamples * (p.narrow ? 2 : uint64_t(p.sampleBytes));
    if (p.rowIn < inRowBytes) return kErrSize;
    p.pixelBytes = p.rowOut * p.height;
    return 0;
}

// Lays out (base null: measures) the IFD at origin and its data area.
void lay_out(const Plan& p, uint8_t* base, uint64_t origin, TiffDirWriter& d) {
    const int32_t* w = p.info->words;
    if (p.dng) d.value(kTagNewSubfileType, kTiffLong, 1, 0);
    d.value(kTagImageWidth, kTiffShort, 1, p.width);
    d.value(kTagImageLength, kTiffShort, 1, p.height);
    if (p.s == 1) {
        d.value(kTagBitsPerSample, kTiffShort, 1, p.bits);
    } else {
        uint8_t v[6];
        for (int k = 0; k < 3; ++k)
            store_le16(v + 2 * k, p.bits);
        d.data(kTagBitsPerSample, kTiffShort, 3, v);
    }
    d.value(kTagCompression, kTiffShort, 1, 1);
    d.value(kTagPhotometricInterpretation, kTiffShort, 1, p.s == 1 ? 1 : p.dng ? 34892 : 2);
    const ExifCounts& c = p.c;
    if (c.makerLength > 0)
        d.data(kTagMake, kTiffAscii, uint32_t(c.makerLength),
               TextValue(c.maker, 64, c.makerLength).bytes, true);
    if (c.modelLength > 0) {
        const TextValue model(p.exif.model, sizeof p.exif.model, c.modelLength);
        d.data(kTagModel, kTiffAscii, uint32_t(c.modelLength), model.bytes, true);
    }
    d.value(kTagStripOffsets, kTiffLong, 1, 8);
    d.value(kTagOrientation, kTiffShort, 1, w[10] >= 1 && w[10] <= 8 ? uint32_t(w[10]) : 1);
    d.value(kTagSamplesPerPixel, kTiffShort, 1, uint32_t(p.s));
    d.value(kTagRowsPerStrip, kTiffShort, 1, p.height);
    d.value(kTagStripByteCounts, kTiffLong, 1, uint32_t(p.pixelBytes));
    d.value(kTagPlanarConfiguration, kTiffShort, 1, 1);
    // Computed in 64 bits and held to what a RATIONAL can state.
    const int64_t num = std::clamp<int64_t>(int64_t(w[4]) * 1000, 0, int64_t(UINT32_MAX));
    uint8_t res[8];
    store_le32(res, uint32_t(num));
    store_le32(res + 4, 1000);
    d.data(kTagXResolution, kTiffRational, 1, res);
    d.data(kTagYResolution, kTiffRational, 1, res);
    d.value(kTagResolutionUnit, kTiffShort, 1, 2);
    if (p.isFloat) {
        uint8_t text[sizeof kSoftwareFloat + 1] = {};
        const char* software = p.dng ? kSoftwareDng : kSoftwareFloat;
        const size_t len = std::strlen(software);
        std::memcpy(text, software, len);
        d.data(kTagSoftware, kTiffAscii, uint32_t(len + 1 + (p.dng ? 1 : 0)), text);
        uint8_t v[6];
        for (int k = 0; k < 3; ++k)
            store_le16(v + 2 * k, 3);
        d.data(kTagSampleFormat, kTiffShort, 3, v);
    }
    if (p.iccLength > 0) d.data(kTagIccProfile, kTiffUndefined, p.iccLength, p.icc);
    if (p.xmp == Xmp::Kept) {
        d.data(kTagXmp, kTiffByte, p.xmpLength, p.xmpText);
    } else if (p.xmp == Xmp::Packet) {
        // The packet in its wrapper, then a blank; the entry counts them all.
        const uint32_t wrapped =
            uint32_t(kXpacketBeginBytes) + p.xmpLength + uint32_t(kXpacketEndBytes);
        if (uint8_t* dst = d.data(kTagXmp, kTiffByte, wrapped + 1, nullptr)) {
            std::memcpy(dst, kXpacketBegin, kXpacketBeginBytes);
            uint8_t* packet = dst + kXpacketBeginBytes;
            embed_xmp(1, p.method, p.settings, p.c.lensLength, p.exif.lens,
                      reinterpret_cast<char*>(packet));
            std::memcpy(packet + p.xmpLength, kXpacketEnd, kXpacketEndBytes);
            dst[wrapped] = ' ';
        }
    }
    if (p.iptcLength > 0) {
        const uint32_t padded = (p.iptcLength + 3) / 4 * 4;
        if (padded <= 4) {
            uint8_t v[4] = {};
            std::memcpy(v, p.iptc, p.iptcLength);
            d.data(kTagIptc, kTiffLong, padded / 4, v);
        } else if (uint8_t* dst = d.data(kTagIptc, kTiffLong, padded / 4, nullptr)) {
            std::memcpy(dst, p.iptc, p.iptcLength);
        }
    }
    if (c.exifEntries > 0 || c.gpsEntries > 0) {
        const uint64_t exifPos = d.data_end();
        const uint64_t gpsPos =
            exifPos + (c.exifEntries > 0
                           ? TiffDirWriter::dir_bytes(c.exifEntries) + uint64_t(c.exifBytes)
                           : 0);
        if (c.exifEntries > 0) d.position(kTagExifIfd, kTiffLong, 1, exifPos);
        if (c.gpsEntries > 0) d.position(kTagGpsIfd, kTiffLong, 1, gpsPos);
        const uint64_t at = d.reserve(exif_dirs_bytes(c));
        if (base) {
            uint64_t e, g;
            write_exif_dirs(base, origin, at, p.exif, p.gps, c, &e, &g);
        }
    }
    if (p.dng) {
        d.value(kTagDngVersion, kTiffByte, 4, 0x00000401);  // 1, 4, 0, 0
        d.data(kTagUniqueCameraModel, kTiffAscii, 5, "JPEG");
        uint8_t black[24];
        for (int k = 0; k < 3; ++k)
            store_le32(black + 8 * k, 0), store_le32(black + 8 * k + 4, 1);
        d.data(kTagBlackLevel, kTiffRational, 3, black);
        uint8_t white[12];
        for (int k = 0; k < 3; ++k) {
            if (p.isFloat)
                store_le32(white + 4 * k, 32768);
            else
                store_le16(white + 2 * k, 65535);
        }
        d.data(kTagWhiteLevel, p.isFloat ? kTiffLong : kTiffShort, 3, white);
        uint8_t matrix[72];
        for (int k = 0; k < 9; ++k)
            store_le32(matrix + 8 * k, uint32_t(kColorMatrix1[k])),
                store_le32(matrix + 8 * k + 4, 1000);
        d.data(kTagColorMatrix1, kTiffSRational, 9, matrix);
        uint8_t xy[16];
        store_le32(xy, 312), store_le32(xy + 4, 1000), store_le32(xy + 8, 328),
            store_le32(xy + 12, 1000);
        d.data(kTagAsShotWhiteXY, kTiffRational, 2, xy);
    }
}

// Writes the pixel rows; false when a write fails or the band buffer cannot be had (*noMemory).
bool write_pixels(const Plan& p, const void* pixels, ReplacingFile& file, bool* noMemory) {
    const auto* in = static_cast<const uint8_t*>(pixels);
    *noMemory = false;
    if (!p.narrow && p.s == p.spp) {
        if (p.rowIn == p.rowOut) return file.write(in, p.pixelBytes);
        for (uint32_t y = 0; y < p.height; ++y)
            if (!file.write(in + uint64_t(y) * p.rowIn, p.rowOut)) return false;
        return true;
    }
    const uint64_t bandRows = std::max<uint64_t>(1, kBandBytes / p.rowOut);
    WorkBuffer<uint8_t> band =
        alloc_work<uint8_t>(size_t(std::min<uint64_t>(bandRows, p.height) * p.rowOut));
    if (!band) {
        *noMemory = true;
        return false;
    }
    const int spp = p.spp, s = p.s, b = p.sampleBytes;
    for (uint32_t y0 = 0; y0 < p.height; y0 += uint32_t(bandRows)) {
        const uint32_t rows = uint32_t(std::min<uint64_t>(bandRows, p.height - y0));
        for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t* src = in + uint64_t(y0 + r) * p.rowIn;
            uint8_t* dst = band.get() + uint64_t(r) * p.rowOut;
            if (p.narrow) {
                // The high byte of each 16-bit sample; an alpha sample is dropped with it.
                const auto* s16 = reinterpret_cast<const uint16_t*>(src);
                if (s == spp) {
                    const size_t n = size_t(p.width) * size_t(s);
                    for (size_t i = 0; i < n; ++i)
                        dst[i] = uint8_t(s16[i] >> 8);
                } else {
                    for (uint32_t x = 0; x < p.width; ++x)
                        for (int k = 0; k < s; ++k)
                            dst[size_t(x) * s + k] = uint8_t(s16[size_t(x) * spp + k] >> 8);
                }
            } else {
                for (uint32_t x = 0; x < p.width; ++x)
                    std::memcpy(dst + size_t(x) * s * b, src + size_t(x) * spp * b, size_t(s * b));
            }
        }
        if (!file.write(band.get(), size_t(rows * p.rowOut))) return false;
    }
    return true;
}

// The failure line, then the system's reason on a line of its own.
int cannot_open(const char* path, const ReplacingFile& file, std::string* reason) {
    std::fprintf(stderr, "Could not open for writing file:  %s\n", path ? path : "");
    if (!file.reason().empty()) std::fprintf(stderr, "buf2tif: %s\n", file.reason().c_str());
    hand_reason(file.reason(), reason);
    return kErrOpen;
}

void write_failed(const ReplacingFile& file, std::string* reason) {
    if (!file.reason().empty())
        std::fprintf(stderr, "buf2tif: cannot write: %s\n", file.reason().c_str());
    hand_reason(file.reason(), reason);
}

}  // namespace
}  // namespace lv::fileio

int buf2tif(const void* pixels, const ImageFileInfo* info, int rowLength, const uint8_t* icc,
            const ExifBuf* exif, const GpsBuf* gps, int iptcLength, const uint8_t* iptc, int method,
            const MethodSettings* settings, int xmpLength, const char* xmp, const char* path,
            std::string* reason) {
    using namespace lv::fileio;
    if (!pixels || !info) return kErrSize;
    Plan p;
    if (const int r = plan_geometry(info, rowLength, p); r < 0) return r;
    if (exif) p.exif = *exif;
    if (gps) p.gps = *gps;
    p.c = exif_counts(p.exif, p.gps);

    // A profile of another colour space than RGB does not describe these pixels.
    const int32_t iccLength = info->words[6];
    if (icc && iccLength > 0 && (iccLength < 21 || std::memcmp(icc + 16, "RGB", 3) == 0)) {
        p.icc = icc;
        p.iccLength = uint32_t(iccLength);
    }
    // The EXIF directory, when there is one, carries what a TIFF's must.
    SavedFileTags tags;
    tags.format = SavedFileTags::Format::kTiff;
    tags.hasProfile = p.iccLength > 0;
    p.c = with_saved_file_tags(p.c, tags);
    if (iptc && iptcLength > 0) {
        p.iptc = iptc;
        p.iptcLength = uint32_t(iptcLength);
    }

    // XMP: a caller's text is kept when it holds a known method's settings or no method is
    // asked for; otherwise a new packet carries the method's settings and the lens.
    p.method = settings && method > 0 ? method : 0;
    p.settings = settings;
    if (xmp && xmpLength > 0 && xmpLength < INT_MAX) {
        WorkBuffer<char> text = alloc_work<char>(size_t(xmpLength) + 1, true);
        if (!text) return kErrOpen;
        std::memcpy(text.get(), xmp, size_t(xmpLength));
        const int found = get_settings_from_xmp(-1, xmpLength + 1, text.get(), nullptr, nullptr);
        if (kept_settings_method(found) || p.method == 0) {
            p.xmp = Xmp::Kept;
            p.xmpText = xmp;
            p.xmpLength = uint32_t(xmpLength);
        }
    }
    if (p.xmp == Xmp::None && (p.method != 0 || p.c.lensLength > 0)) {
        const int len = embed_xmp(0, p.method, p.settings, p.c.lensLength, p.exif.lens, nullptr);
        if (len < 0) return kErrOpen;
        p.xmp = Xmp::Packet;
        p.xmpLength = uint32_t(len);
    }

    // Measure, refuse what classic TIFF cannot hold, then lay out for real.
    const uint64_t origin = 8 + TiffDirWriter::padded(p.pixelBytes);
    TiffDirWriter measure(nullptr, origin, origin, origin);
    lay_out(p, nullptr, origin, measure);
    const int entries = measure.entries();
    const uint64_t metaBytes = TiffDirWriter::dir_bytes(entries) + (measure.data_end() - origin);
    if (origin + metaBytes > kMaxClassicTiffBytes) return kErrSize;

    WorkBuffer<uint8_t> meta = alloc_work<uint8_t>(size_t(metaBytes), true);
    if (!meta) return kErrOpen;
    TiffDirWriter d(meta.get(), origin, origin, origin + TiffDirWriter::dir_bytes(entries));
    lay_out(p, meta.get(), origin, d);

    ReplacingFile file(path);
    if (!file.ok()) return cannot_open(path, file, reason);
    uint8_t header[8] = {'I', 'I'};
    store_le16(header + 2, 42);
    store_le32(header + 4, uint32_t(origin));
    if (!file.write(header, sizeof header)) return write_failed(file, reason), -2;
    bool noMemory = false;
    if (!write_pixels(p, pixels, file, &noMemory))
        return noMemory ? kErrOpen : (write_failed(file, reason), -3);
    const uint8_t pad = 0;
    if ((p.pixelBytes & 1) && !file.write(&pad, 1)) return write_failed(file, reason), -3;
    if (!file.write(meta.get(), size_t(metaBytes))) return write_failed(file, reason), -12;
    switch (file.commit(false)) {
        case ReplacingFile::Commit::kDone:
            return int(p.height);
        case ReplacingFile::Commit::kWriteFailed:
            return write_failed(file, reason), -12;
        case ReplacingFile::Commit::kRenameFailed:
            break;
    }
    return cannot_open(path, file, reason);
}
