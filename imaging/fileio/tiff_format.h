// The TIFF structure as lv_fileio reads and writes it: field types, the tags of the TIFF, EXIF,
// GPS and DNG directories that the readers and writers use, and the decoding of one directory
// entry. Shared by the TIFF header reader, the EXIF readers, the EXIF block writer and the
// TIFF writer, and by the tests that build such structures.
#pragma once

#include <cstdint>

#include "imaging/fileio/byte_reader.h"

namespace lv::fileio {

/// TIFF field types.
inline constexpr uint16_t kTiffByte = 1;
inline constexpr uint16_t kTiffAscii = 2;
inline constexpr uint16_t kTiffShort = 3;
inline constexpr uint16_t kTiffLong = 4;
inline constexpr uint16_t kTiffRational = 5;
inline constexpr uint16_t kTiffUndefined = 7;
inline constexpr uint16_t kTiffSRational = 10;

/// Tag numbers. The GPS tags are numbered inside the GPS directory.
enum TiffTag : uint16_t {
    // IFD0 (TIFF 6.0 and the blocks photo software stores there)
    kTagNewSubfileType = 254,
    kTagImageWidth = 256,
    kTagImageLength = 257,
    kTagBitsPerSample = 258,
    kTagCompression = 259,
    kTagPhotometricInterpretation = 262,
    kTagMake = 271,
    kTagModel = 272,
    kTagStripOffsets = 273,
    kTagOrientation = 274,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
    kTagXResolution = 282,
    kTagYResolution = 283,
    kTagPlanarConfiguration = 284,
    kTagResolutionUnit = 296,
    kTagSoftware = 305,
    kTagYCbCrPositioning = 531,
    kTagSampleFormat = 339,
    kTagJpegInterchangeFormat = 513,        ///< the thumbnail's position
    kTagJpegInterchangeFormatLength = 514,  ///< and length
    kTagXmp = 700,
    kTagIptc = 33723,
    kTagPhotoshop = 34377,
    kTagExifIfd = 34665,
    kTagIccProfile = 34675,
    kTagGpsIfd = 34853,
    // EXIF directory
    kTagExposureTime = 33434,
    kTagFNumber = 33437,
    kTagIsoSpeedRatings = 34855,
    kTagExifVersion = 36864,
    kTagDateTimeOriginal = 36867,
    kTagComponentsConfiguration = 37121,
    kTagShutterSpeedValue = 37377,
    kTagApertureValue = 37378,
    kTagMaxApertureValue = 37381,
    kTagFocalLength = 37386,
    kTagMakerNote = 37500,
    kTagFlashpixVersion = 40960,
    kTagColorSpace = 40961,
    kTagPixelXDimension = 40962,
    kTagPixelYDimension = 40963,
    kTagFocalPlaneXResolution = 41486,
    kTagFocalPlaneResolutionUnit = 41488,
    kTagExposureIndex = 41493,
    kTagFocalLengthIn35mmFilm = 41989,
    // GPS directory
    kTagGpsVersionId = 0,
    kTagGpsLatitudeRef = 1,
    kTagGpsLatitude = 2,
    kTagGpsLongitudeRef = 3,
    kTagGpsLongitude = 4,
    kTagGpsAltitudeRef = 5,
    kTagGpsAltitude = 6,
    kTagGpsTimeStamp = 7,
    kTagGpsDateStamp = 29,
    // DNG
    kTagDngVersion = 50706,
    kTagUniqueCameraModel = 50708,
    kTagBlackLevel = 50714,
    kTagWhiteLevel = 50717,
    kTagColorMatrix1 = 50721,
    kTagAsShotWhiteXY = 50729,
};

/// One 12-byte IFD entry of a TIFF structure.
struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint8_t field[4];  // the value field in file order
    uint32_t value;    // the first SHORT for SHORT x 1 or 2, else the 32-bit field
};

/// Decodes an entry in the reader's byte order.
inline TiffEntry decode_tiff_entry(const ByteReader& in, const uint8_t* raw) {
    TiffEntry e;
    e.tag = in.get16(raw);
    e.type = in.get16(raw + 2);
    e.count = in.get32(raw + 4);
    for (int k = 0; k < 4; ++k)
        e.field[k] = raw[8 + k];
    e.value = (e.type == kTiffShort && (e.count == 1 || e.count == 2)) ? in.get16(raw + 8)
                                                                       : in.get32(raw + 8);
    return e;
}

/// Reads the TIFF header at base; on success the reader has the structure's byte order and
/// first_ifd the position of IFD0 (relative to base).
inline bool tiff_header(ByteReader& in, uint64_t base, uint32_t* first_ifd) {
    uint8_t h[8];
    if (!in.read_at(base, h, 8)) return false;
    if (h[0] == 'I' && h[1] == 'I')
        in.set_order(ByteOrder::Little);
    else if (h[0] == 'M' && h[1] == 'M')
        in.set_order(ByteOrder::Big);
    else
        return false;
    if (in.get16(h + 2) != 42) return false;
    *first_ifd = in.get32(h + 4);
    return true;
}

/// Bytes per value of the TIFF types 0 to 12 (BYTE 1, ASCII 2, SHORT 3, LONG 4, RATIONAL 5,
/// ... DOUBLE 12); other types count as 0.
inline uint64_t tiff_type_bytes(uint16_t type) {
    constexpr uint8_t kBytes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < 13 ? kBytes[type] : 0;
}

/// The largest file classic TIFF can address: its positions are 32-bit.
inline constexpr uint64_t kMaxClassicTiffBytes = 0xFFFFFFFFull;

}  // namespace lv::fileio
