// The EXIF and GPS directories that the TIFF and JPEG writers embed (TIFF 6.0 / EXIF 2.2
// layout, little-endian): which tags a photo's ExifBuf and GpsBuf give, their sizes, the
// maker's name derived from the model, and the JPEG's APP1 block. One writer of the two
// directories serves both the JPEG block and the TIFF file; only their base position differs.
//
// Texts are bounded by their record fields: a model or lens that fills its 64 bytes counts
// as 63 (62 characters and the zero are written), a date that fills its 20 bytes as 21.
//
// A saved picture's directories also carry what the EXIF standard requires of its
// format (SavedFileTags), so that they describe the picture written: the JPEG block states the
// picture's own size and the JFIF header's resolution in inches; the tags copied from the
// base photo afterwards leave these out.
#include <algorithm>
#include <cstring>

#include "imaging/fileio/fileio_internal.h"

namespace lv::fileio {
namespace {

struct MakerRule {
    const char* prefix;  // its length is also the model length the test needs
    const char* maker;
};

// Tested in this order; a later match replaces an earlier one.
constexpr MakerRule kMakerRules[] = {
    {"Canon", "Canon"},         {"NIKON", "NIKON CORPORATION"},
    {"SLT-A", "SONY"},          {"SONY", "SONY"},
    {"DMC-", "Panasonic"},      {"NEX-", "SONY"},
    {"X10 ", "FUJIFILM"},       {"PENTAX", "PENTAX"},
    {"DSLR-A", "SONY"},         {"E-1", "OLYMPUS"},
    {"E-2", "OLYMPUS"},         {"E-3", "OLYMPUS"},
    {"E-4", "OLYMPUS"},         {"E-5", "OLYMPUS"},
    {"E-6", "OLYMPUS"},         {"E-7", "OLYMPUS"},
    {"E-P", "OLYMPUS"},         {"E-M", "OLYMPUS"},
    {"SP3", "OLYMPUS"},         {"SP5", "OLYMPUS"},
    {"X10", "FUJIFILM"},        {"OLYMPUS", "OLYMPUS"},
    {"FinePix", "FUJIFILM"},    {"FUJIFILM", "FUJIFILM"},
    {"Panasonic", "Panasonic"},
};

// Characters before the zero plus 1; 0 for an empty text; full when no zero in size bytes.
int text_length(const char* text, size_t size, int full) {
    const size_t n = strnlen(text, size);
    if (n == 0) return 0;
    return n < size ? int(n) + 1 : full;
}

bool pair(const int32_t* w) {
    return w[0] > 0 && w[1] > 0;
}

// An entry of count rationals from the record's word pairs, when the first pair is above 0.
void rational_entry(TiffDirWriter& d, uint16_t tag, int count, const int32_t* words) {
    if (!pair(words)) return;
    uint8_t v[24];
    for (int k = 0; k < 2 * count; ++k)
        store_le32(v + 4 * k, uint32_t(words[k]));
    d.data(tag, kTiffRational, uint32_t(count), v);
}

// An exposure time of the form 1/n (100/16000) is written as 1/n, as cameras write it.
void exposure_time_entry(TiffDirWriter& d, const int32_t* words) {
    int32_t w[2] = {words[0], words[1]};
    if (w[0] > 1 && w[1] % w[0] == 0) w[1] /= w[0], w[0] = 1;
    rational_entry(d, kTagExposureTime, 1, w);
}

}  // namespace

ExifCounts exif_counts(const ExifBuf& exif, const GpsBuf& gps) {
    ExifCounts c;
    const int32_t* w = exif.words;
    c.modelLength = text_length(exif.model, sizeof exif.model, 63);
    c.dateLength = text_length(exif.date, sizeof exif.date, 21);
    c.lensLength = text_length(exif.lens, sizeof exif.lens, 63);
    c.gpsDateLength = strnlen(gps.date, sizeof gps.date) > 0 ? 11 : 0;

    const size_t n = strnlen(exif.model, sizeof exif.model);
    for (const MakerRule& r : kMakerRules) {
        const size_t len = std::strlen(r.prefix);
        if (n >= len && std::memcmp(exif.model, r.prefix, len) == 0) {
            std::memset(c.maker, 0, sizeof c.maker);
            std::memcpy(c.maker, r.maker, std::strlen(r.maker));
        }
    }
    c.makerLength = text_length(c.maker, sizeof c.maker, 63);

    for (int word : {kExifWordExposureTime, kExifWordFNumber, kExifWordFocalLength})
        if (pair(&w[word])) ++c.exifEntries, c.exifBytes += 8;
    if (w[kExifWordIso] > 0) ++c.exifEntries;
    // Out-of-line values take even sizes (see TiffDirWriter).
    if (c.dateLength > 0)
        ++c.exifEntries, c.exifBytes += int(TiffDirWriter::padded(uint64_t(c.dateLength)));

    const int32_t* g = gps.words;
    if (pair(&g[kGpsWordLatitude])) ++c.gpsEntries, c.gpsBytes += 24;
    if (pair(&g[kGpsWordLongitude])) ++c.gpsEntries, c.gpsBytes += 24;
    if (pair(&g[kGpsWordTime])) ++c.gpsEntries, c.gpsBytes += 24;
    if (pair(&g[kGpsWordAltitude])) ++c.gpsEntries, c.gpsBytes += 8;
    for (signed char ref : {gps.latitudeRef, gps.longitudeRef, gps.altitudeRef})
        if (ref > 0) ++c.gpsEntries;
    if (c.gpsDateLength > 0) ++c.gpsEntries, c.gpsBytes += 12;  // 11, padded to even
    if (c.gpsEntries > 0) ++c.gpsEntries;                       // GPSVersionID
    return c;
}

namespace {

// Entries the saved-file tags add to the EXIF directory (inline values) and to IFD0.
int saved_exif_entries(const SavedFileTags& t) {
    switch (t.format) {
        case SavedFileTags::Format::kTiff:
            return 3;  // ExifVersion, FlashpixVersion, ColorSpace
        case SavedFileTags::Format::kJpeg:
            return 6;  // and ComponentsConfiguration, PixelXDimension, PixelYDimension
        case SavedFileTags::Format::kNone:
            break;
    }
    return 0;
}

bool jpeg_tags(const ExifCounts& c) {
    return c.saved.format == SavedFileTags::Format::kJpeg;
}

}  // namespace

ExifCounts with_saved_file_tags(ExifCounts c, const SavedFileTags& tags) {
    c.saved = tags;
    if (c.exifEntries > 0) c.exifEntries += saved_exif_entries(tags);
    return c;
}

uint64_t exif_dirs_bytes(const ExifCounts& c) {
    uint64_t n = 0;
    if (c.exifEntries > 0) n += TiffDirWriter::dir_bytes(c.exifEntries) + uint64_t(c.exifBytes);
    if (c.gpsEntries > 0) n += TiffDirWriter::dir_bytes(c.gpsEntries) + uint64_t(c.gpsBytes);
    return n;
}

uint64_t write_exif_dirs(uint8_t* base, uint64_t origin, uint64_t pos, const ExifBuf& exif,
                         const GpsBuf& gps, const ExifCounts& c, uint64_t* exifPos,
                         uint64_t* gpsPos) {
    *exifPos = *gpsPos = 0;
    const int32_t* w = exif.words;
    if (c.exifEntries > 0) {
        *exifPos = pos;
        TiffDirWriter d(base, origin, pos, pos + TiffDirWriter::dir_bytes(c.exifEntries));
        exposure_time_entry(d, &w[kExifWordExposureTime]);
        rational_entry(d, kTagFNumber, 1, &w[kExifWordFNumber]);
        if (w[kExifWordIso] > 0)
            d.value(kTagIsoSpeedRatings, kTiffShort, 1, uint32_t(w[kExifWordIso]) & 0xFFFF);
        if (c.dateLength > 0) {
            const TextValue date(exif.date, sizeof exif.date, c.dateLength);
            d.data(kTagDateTimeOriginal, kTiffAscii, uint32_t(c.dateLength), date.bytes, true);
        }
        rational_entry(d, kTagFocalLength, 1, &w[kExifWordFocalLength]);
        // Four bytes or fewer each: in their fields, the data area as the record's alone.
        // The directory keeps its entries in tag order whatever the order written here.
        if (c.saved.format != SavedFileTags::Format::kNone) {
            d.data(kTagExifVersion, kTiffUndefined, 4, "0230");
            d.data(kTagFlashpixVersion, kTiffUndefined, 4, "0100");
            // With a profile the colours are the profile's: "uncalibrated" as EXIF says it.
            d.value(kTagColorSpace, kTiffShort, 1, c.saved.hasProfile ? 0xFFFF : 1);
        }
        if (jpeg_tags(c)) {
            const uint8_t ycbcr[4] = {1, 2, 3, 0}, grey[4] = {1, 0, 0, 0};
            d.data(kTagComponentsConfiguration, kTiffUndefined, 4,
                   c.saved.components == 1 ? grey : ycbcr);
            d.value(kTagPixelXDimension, kTiffLong, 1, c.saved.width);
            d.value(kTagPixelYDimension, kTiffLong, 1, c.saved.height);
        }
        pos = d.data_end();
    }
    if (c.gpsEntries > 0) {
        *gpsPos = pos;
        TiffDirWriter d(base, origin, pos, pos + TiffDirWriter::dir_bytes(c.gpsEntries));
        const int32_t* g = gps.words;
        const uint8_t version[4] = {2, 2, 0, 0};
        d.data(kTagGpsVersionId, kTiffByte, 4, version);
        auto ref = [&](uint16_t tag, char r) {
            const uint8_t text[2] = {uint8_t(r), 0};
            if (static_cast<signed char>(r) > 0) d.data(tag, kTiffAscii, 2, text);
        };
        ref(kTagGpsLatitudeRef, gps.latitudeRef);
        rational_entry(d, kTagGpsLatitude, 3, &g[kGpsWordLatitude]);
        ref(kTagGpsLongitudeRef, gps.longitudeRef);
        rational_entry(d, kTagGpsLongitude, 3, &g[kGpsWordLongitude]);
        if (static_cast<signed char>(gps.altitudeRef) > 0) {
            const uint8_t b = uint8_t(gps.altitudeRef);
            d.data(kTagGpsAltitudeRef, kTiffByte, 1, &b);
        }
        rational_entry(d, kTagGpsAltitude, 1, &g[kGpsWordAltitude]);
        rational_entry(d, kTagGpsTimeStamp, 3, &g[kGpsWordTime]);
        if (c.gpsDateLength > 0) {
            const TextValue date(gps.date, sizeof gps.date, 11);
            d.data(kTagGpsDateStamp, kTiffAscii, 11, date.bytes);
        }
        pos = d.data_end();
    }
    return pos;
}

}  // namespace lv::fileio

using lv::fileio::ExifCounts;

int get_exif_count(const ExifBuf* exif, int* exifEntries, int* exifBytes, const GpsBuf* gps,
                   int* gpsEntries, int* gpsBytes, int* modelLength, int* makerLength,
                   int* dateLength, int* gpsDateLength, int* lensLength, char* maker) {
    const ExifBuf noExif{};
    const GpsBuf noGps{};
    const ExifCounts c = lv::fileio::exif_counts(exif ? *exif : noExif, gps ? *gps : noGps);
    auto set = [](int* out, int v) {
        if (out) *out = v;
    };
    set(exifEntries, c.exifEntries);
    set(exifBytes, c.exifBytes);
    set(gpsEntries, c.gpsEntries);
    set(gpsBytes, c.gpsBytes);
    set(modelLength, c.modelLength);
    set(makerLength, c.makerLength);
    set(dateLength, c.dateLength);
    set(gpsDateLength, c.gpsDateLength);
    set(lensLength, c.lensLength);
    if (maker) std::memcpy(maker, c.maker, sizeof c.maker);
    return c.exifEntries + c.gpsEntries;
}

namespace {

int ifd0_entries(int exifEntries, int gpsEntries, int modelLength, int makerLength) {
    return 1 + (makerLength > 0) + (modelLength > 0) + (exifEntries > 0) + (gpsEntries > 0);
}

// XResolution, YResolution, ResolutionUnit and YCbCrPositioning of a JPEG's IFD0.
constexpr int kJpegIfd0Entries = 4;
constexpr uint64_t kJpegIfd0Bytes = 16;  // the two rationals

}  // namespace

namespace lv::fileio {

uint64_t exif_block_bytes(const ExifCounts& c, int orientation) {
    // An orientation other than 1 is worth a block of its own.
    const bool turned = orientation >= 2 && orientation <= 8;
    if (c.exifEntries <= 0 && c.gpsEntries <= 0 && c.modelLength <= 0 && c.makerLength <= 0 &&
        !turned)
        return 0;
    const bool jpeg = jpeg_tags(c);
    const int n = ifd0_entries(c.exifEntries, c.gpsEntries, c.modelLength, c.makerLength) +
                  (jpeg ? kJpegIfd0Entries : 0);
    return 8 + TiffDirWriter::dir_bytes(n) +
           TiffDirWriter::padded(uint64_t(std::max(c.makerLength, 0))) +
           TiffDirWriter::padded(uint64_t(std::max(c.modelLength, 0))) +
           (jpeg ? kJpegIfd0Bytes : 0) + exif_dirs_bytes(c);
}

uint64_t write_exif_block(const ExifCounts& c, int orientation, const ExifBuf& exif,
                          const GpsBuf& gps, uint8_t* out) {
    const bool jpeg = jpeg_tags(c);
    std::memcpy(out, "II", 2);
    store_le16(out + 2, 42);
    store_le32(out + 4, 8);
    const int n = ifd0_entries(c.exifEntries, c.gpsEntries, c.modelLength, c.makerLength) +
                  (jpeg ? kJpegIfd0Entries : 0);
    TiffDirWriter d(out, 0, 8, 8 + TiffDirWriter::dir_bytes(n));
    if (c.makerLength > 0)
        d.data(kTagMake, kTiffAscii, uint32_t(c.makerLength),
               TextValue(c.maker, 64, c.makerLength).bytes, true);
    if (c.modelLength > 0) {
        const TextValue model(exif.model, sizeof exif.model, c.modelLength);
        d.data(kTagModel, kTiffAscii, uint32_t(c.modelLength), model.bytes, true);
    }
    d.value(kTagOrientation, kTiffShort, 1,
            orientation >= 1 && orientation <= 8 ? uint32_t(orientation) : 1);
    if (jpeg) {
        // The JFIF header's resolution, in its unit.
        uint8_t res[16];
        store_le32(res, c.saved.xDpi);
        store_le32(res + 4, 1);
        store_le32(res + 8, c.saved.yDpi);
        store_le32(res + 12, 1);
        d.data(kTagXResolution, kTiffRational, 1, res);
        d.data(kTagYResolution, kTiffRational, 1, res + 8);
        d.value(kTagResolutionUnit, kTiffShort, 1, 2);
        d.value(kTagYCbCrPositioning, kTiffShort, 1, 1);  // centred, as libjpeg samples
    }
    // The sub-IFD entries come last; their positions are known once the texts are placed.
    const uint64_t dirs = d.data_end();
    const uint64_t exifDirPos = dirs;
    const uint64_t gpsDirPos =
        dirs + (c.exifEntries > 0 ? TiffDirWriter::dir_bytes(c.exifEntries) + c.exifBytes : 0);
    if (c.exifEntries > 0) d.position(kTagExifIfd, kTiffLong, 1, exifDirPos);
    if (c.gpsEntries > 0) d.position(kTagGpsIfd, kTiffLong, 1, gpsDirPos);
    uint64_t e, g;
    return write_exif_dirs(out, 0, dirs, exif, gps, c, &e, &g);
}

}  // namespace lv::fileio

int64_t exif_buf_length(int exifEntries, int exifBytes, int gpsEntries, int gpsBytes,
                        int modelLength, int makerLength) {
    if (exifEntries <= 0 && gpsEntries <= 0 && modelLength <= 0 && makerLength <= 0) return 0;
    ExifCounts c;
    c.exifEntries = exifEntries, c.exifBytes = exifBytes;
    c.gpsEntries = gpsEntries, c.gpsBytes = gpsBytes;
    const int n = ifd0_entries(exifEntries, gpsEntries, modelLength, makerLength);
    using lv::fileio::TiffDirWriter;
    return int64_t(8 + TiffDirWriter::dir_bytes(n)) +
           int64_t(TiffDirWriter::padded(uint64_t(std::max(makerLength, 0)))) +
           int64_t(TiffDirWriter::padded(uint64_t(std::max(modelLength, 0)))) +
           int64_t(lv::fileio::exif_dirs_bytes(c));
}

int write_exif_buf(int exifEntries, int exifBytes, int gpsEntries, int gpsBytes, int modelLength,
                   int makerLength, int dateLength, int gpsDateLength, int orientation,
                   const ExifBuf* exif, const GpsBuf* gps, const char* maker, uint8_t* out) {
    using namespace lv::fileio;
    if (!exif || !gps || !maker || !out) return -1;
    // The caller sized out from these counts: write only when the records give the same.
    const ExifCounts c = exif_counts(*exif, *gps);
    if (c.exifEntries != exifEntries || c.exifBytes != exifBytes || c.gpsEntries != gpsEntries ||
        c.gpsBytes != gpsBytes || c.modelLength != modelLength || c.dateLength != dateLength ||
        c.gpsDateLength != gpsDateLength || text_length(maker, 64, 63) != makerLength)
        return -1;
    // An orientation other than 1 is worth a block of its own.
    const bool turned = orientation >= 2 && orientation <= 8;
    if (makerLength <= 0 && modelLength <= 0 && exifEntries <= 0 && gpsEntries <= 0 && !turned)
        return -1;

    ExifCounts named = c;
    std::memcpy(named.maker, maker, sizeof named.maker);
    return int(write_exif_block(named, orientation, *exif, *gps, out));
}
