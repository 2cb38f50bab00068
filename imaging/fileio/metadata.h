// Metadata of TIFF, JPEG and PSD photos: the EXIF, GPS, IPTC and XMP readers, the records
// that carry a photo's metadata through the system, and the EXIF block writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "imaging/fileio/image_files.h"

// ---------------------------------------------------------------------------------------------
// Metadata reading: EXIF, GPS, IPTC and XMP blocks of TIFF, JPEG and PSD photos.

/// The reader record of getExifData: 368 bytes at fixed byte positions, cleared before
/// anything is read. Fields a photo lacks stay 0. Text fields are NUL-terminated.
struct ExifInfo {
    int32_t flag;        ///< no reader sets it
    float exposureTime;  ///< seconds: ExposureTime, else ShutterSpeedValue
    float fNumber;       ///< FNumber, else ApertureValue, else MaxApertureValue
    int32_t iso;         ///< ISOSpeedRatings, else ExposureIndex
    uint8_t unused16[4];
    float focalLength;        ///< mm
    int32_t focalLength35mm;  ///< FocalLengthIn35mmFilm
    float focalPlaneXResolution;
    int32_t focalPlaneResolutionUnit;
    char model[64];  ///< at most 63 characters
    uint8_t unused100;
    char dateTime[20];  ///< "year:month:day hour:minute:second"
    uint8_t unused121;
    char lens[64];  ///< aux:Lens of a JPEG's XMP block
    uint8_t unused186[2];
    int32_t thumbnailWidth;     ///< Photoshop thumbnail resource only
    int32_t thumbnailHeight;    ///< Photoshop thumbnail resource only
    int32_t thumbnailRowBytes;  ///< Photoshop thumbnail resource only
    int32_t thumbnailLength;    ///< bytes
    int32_t thumbnailPosition;  ///< in the file
    int32_t orientation;        ///< 1 to 8, 0 = none
    int32_t iptcLength;
    int32_t iptcPosition;
    int32_t xmpLength;
    int32_t xmpPosition;
    uint8_t unused228[36];
    char gpsLatitudeRef;  ///< 'N' or 'S'
    uint8_t pad265[3];
    int32_t gpsLatitude[6];  ///< degrees, minutes, seconds as numerator/denominator pairs
    char gpsLongitudeRef;    ///< 'E' or 'W'
    uint8_t pad293[3];
    int32_t gpsLongitude[6];
    char gpsAltitudeRef;  ///< 0 above, 1 below sea level
    uint8_t pad321[3];
    int32_t gpsAltitude[2];
    int32_t gpsTime[6];  ///< hours, minutes, seconds as pairs
    char gpsDate[11];    ///< "year:month:day"
    uint8_t pad367;
};
static_assert(sizeof(ExifInfo) == 368);
static_assert(offsetof(ExifInfo, model) == 36 && offsetof(ExifInfo, dateTime) == 101);
static_assert(offsetof(ExifInfo, lens) == 122 && offsetof(ExifInfo, thumbnailWidth) == 188);
static_assert(offsetof(ExifInfo, thumbnailLength) == 200 && offsetof(ExifInfo, xmpPosition) == 224);
static_assert(offsetof(ExifInfo, gpsLatitudeRef) == 264 && offsetof(ExifInfo, gpsLatitude) == 268);
static_assert(offsetof(ExifInfo, gpsLongitudeRef) == 292 &&
              offsetof(ExifInfo, gpsLongitude) == 296);
static_assert(offsetof(ExifInfo, gpsAltitudeRef) == 320 && offsetof(ExifInfo, gpsAltitude) == 324);
static_assert(offsetof(ExifInfo, gpsTime) == 332 && offsetof(ExifInfo, gpsDate) == 356);

/// One photo's exposure data, camera and block positions as it travels through the system:
/// 60 signed 32-bit words (240 bytes), zero-filled by its owner. Rationals are
/// numerator/denominator pairs; a field is present when both are above 0.
///   words 0,1 exposure time   2,3 F-number   4 EV x 1000 (0 here)   5 ISO   6 flag
///   7-9 0   10,11 focal length   12 35 mm focal length   13,14 focal-plane X resolution
///   15 resolution unit   16,17 thumbnail position and length   18,19 IPTC position and
///   length   20 orientation   21,22 XMP position and length
///   bytes 92-155 model, 156-175 capture date, 176-239 lens name
struct ExifBuf {
    int32_t words[23];
    char model[64];
    char date[20];
    char lens[64];
};
static_assert(sizeof(ExifBuf) == 240 && offsetof(ExifBuf, model) == 92);
static_assert(offsetof(ExifBuf, date) == 156 && offsetof(ExifBuf, lens) == 176);

/// Word indexes of ExifBuf::words; a rational's denominator follows its numerator.
enum ExifWord : int {
    kExifWordExposureTime = 0,  ///< seconds, a rational
    kExifWordFNumber = 2,       ///< a rational
    kExifWordEv = 4,            ///< EV x 1000
    kExifWordIso = 5,
    kExifWordFlag = 6,
    kExifWordFocalLength = 10,  ///< mm, a rational
    kExifWordFocalLength35mm = 12,
    kExifWordFocalPlaneXResolution = 13,  ///< a rational
    kExifWordResolutionUnit = 15,
    kExifWordThumbnailPosition = 16,
    kExifWordThumbnailLength = 17,
    kExifWordIptcPosition = 18,
    kExifWordIptcLength = 19,
    kExifWordOrientation = 20,
    kExifWordXmpPosition = 21,
    kExifWordXmpLength = 22,
};

/// The GPS position of one photo: 24 words (96 bytes), zero-filled by its owner. Words 0-5
/// latitude, 6-11 longitude (degrees, minutes, seconds as pairs, as stored in the file),
/// 12,13 altitude, 14-19 GPS time.
struct GpsBuf {
    int32_t words[20];
    char latitudeRef;
    char longitudeRef;
    char altitudeRef;
    char unused83;
    char date[11];
    char unused95;
};
static_assert(sizeof(GpsBuf) == 96 && offsetof(GpsBuf, latitudeRef) == 80);
static_assert(offsetof(GpsBuf, date) == 84);

/// Word indexes of GpsBuf::words: three rationals (degrees, minutes, seconds; hours,
/// minutes, seconds for the time) or one (the altitude).
enum GpsWord : int {
    kGpsWordLatitude = 0,
    kGpsWordLongitude = 6,
    kGpsWordAltitude = 12,
    kGpsWordTime = 14,
};

/// The older reader record that bufFromExifInfo converts and initExifInfo clears: the first
/// 121 bytes as in ExifInfo, the thumbnail length and position at bytes 136 and 140.
struct OldExifInfo {
    int32_t flag;
    float exposureTime;
    float fNumber;
    int32_t iso;
    uint8_t unused16[4];
    float focalLength;
    int32_t focalLength35mm;
    float focalPlaneXResolution;
    int32_t focalPlaneResolutionUnit;
    char model[64];
    uint8_t unused100;
    char dateTime[20];
    uint8_t unused121[15];
    int32_t thumbnailLength;
    int32_t thumbnailPosition;
    int32_t unused144;
};
static_assert(sizeof(OldExifInfo) == 148 && offsetof(OldExifInfo, thumbnailLength) == 136);

/// Kinds of file getExifData reads.
enum ExifFileKind { kExifTiff = 0, kExifJpeg = 1, kExifPsd = 2 };

/// Reads the EXIF structure of a photo into info. JPEG: the first APP1 segment must be the
/// EXIF one; up to 10 segments after it are searched for an XMP APP1 (its aux:Lens fills the
/// lens; its position and length are kept only for a settings packet of method 1, 2, 3, 4,
/// 10, 11 or 15); then the first APP13 Photoshop segment is read. PSD: the EXIF resource
/// 1058. TIFF: the file itself. IFD0 to IFD2 are read (thumbnail tags in IFD1 and IFD2 only),
/// with the EXIF, GPS and (TIFF only) Photoshop tags. A thumbnail, IPTC or XMP block is
/// recorded only when it lies inside the file, else both its words stay 0.
/// @param kind  kExifTiff, kExifJpeg or kExifPsd.
/// @param info  cleared first; holds what was read before a failure.
/// Returns: 1 read; -1 cannot open, not a JPEG, a PSD read failure or no EXIF resource, "too
///          many padding bytes" or "invalid marker" (both printed to stderr); -2 no "II"/"MM"
///          where the TIFF structure should start, PSD signature, or a JPEG whose image data
///          or another APP1 comes before the EXIF one; -3 the number after the mark is not
///          42, or a PSD with fewer than 3 channels or not RGB; -10 a JPEG byte that should
///          open a marker is not 0xFF.
int getExifData(const char* path, int kind, ExifInfo* info);

/// Converts the reader record. Positive values v of 1 or more become (v x 100, 100), smaller
/// ones (100, 100 / v), computed in double precision from the float and clamped to int32;
/// 0, negative and non-finite values store nothing. Copies ISO, flag, 35 mm focal length,
/// unit, block positions and lengths, orientation, model, date and lens, and the GPS fields.
/// Returns: word 0 of exif (0 when a pointer is null).
int metadataBufFromExifInfo(const ExifInfo* info, ExifBuf* exif, GpsBuf* gps);

/// The same conversion with 100000 in place of 100 from the older record, for words 0 to 3,
/// 5, 6, 10 to 15, the thumbnail (17 length, 16 position), the model and the date.
/// Returns: word 0 of exif.
int bufFromExifInfo(const OldExifInfo* info, ExifBuf* exif);

/// Relative exposure of a record: t = word 0 / word 1 (0 when word 1 is 0); when words 2, 3
/// and 5 are above 0, t x ISO / N^2 with N = word 2 / word 3.
/// Returns: 1 when the value is above 0, else 0.
int relativeEVfromExifBuf(const ExifBuf* exif, float* ev);

/// Clears the whole record, as getExifData does.
void init_exifInfo(ExifInfo* info);
/// Clears bytes 0 to 39 and 124 to 147 of the older record.
void initExifInfo(OldExifInfo* info);

/// Reads the IPTC block of a photo.
/// @param length, position  words 19 and 18 of its ExifBuf.
/// @param out  length bytes (the caller allocates one more, zero-filled).
/// Returns: length when the whole block was read and begins with 0x1C; -2 it does not begin
///          with 0x1C; -1 cannot open, or fewer bytes read; 0 when position + length is not
///          below the file size (also for a negative position or a length under 1).
int read_iptc(const char* path, int length, int position, uint8_t* out);

/// Reads an XMP block and asks the settings parser for its method.
/// @param out  length + 1 zero-filled bytes.
/// Returns: the packet's method id (the parser's mode -1: -5 without a method tag, 0 without
///          the settings namespace); 0 when position + length is not below the file size;
///          -1 cannot open or read.
int extract_xmp(const char* path, int length, int position, char* out);

/// Seconds from a capture date "%d:%d:%d %d:%d:%d" (local time) to the calendar time t.
/// Returns: 1 and *seconds; -1 the text does not hold six such numbers; -2 the date cannot
///          be converted.
int time_from_datetime(const char* text, time_t t, double* seconds);

/// The next 2 or 4 bytes of f, little-endian when order is 0x4949 ("II"), else big-endian
/// (2 bytes unsigned, 4 bytes signed); -1 when the file ends first.
int32_t fgetmi2(FILE* f, int order);
int32_t fgetmi4(FILE* f, int order);
/// The next 2 or 4 bytes of f, big-endian, as fget2m and fget4m.
int32_t fgetm2(FILE* f);
int32_t fgetm4(FILE* f);

/// State of the older EXIF block parser (getExifTags, get_meta_data): one per call.
struct ExifTagState {
    int32_t numExposure, denExposure;
    float shutter;  ///< seconds, from ShutterSpeedValue
    int32_t numAperture, denAperture;
    int32_t iso;
    int32_t numFocal, denFocal;
    int32_t focal35;
    int32_t numFPX, denFPX;
    int32_t fpUnit;
    int32_t thumb_offset, thumb_datalen;
    char model[64];      ///< at most 63 characters
    char date_time[20];  ///< at most 19 characters
};

/// Reads the entries of one IFD of a TIFF structure held in memory into state. Values are read
/// only where they lie inside tiff; model and date are cut to 63 and 19 characters.
/// @param position  of the IFD in tiff.
/// @param cntDir    its entry count.
/// @param ordre     1 big-endian, 0 little-endian.
/// Returns: the EXIF sub-IFD position when the IFD holds tag 34665, else 0.
int getExifTags(int64_t position, const uint8_t* tiff, size_t tiffLength, int cntDir, int ordre,
                ExifTagState* state);

/// The older parser: turns a TIFF structure, or a JPEG APP1 EXIF segment, held in memory into
/// an ExifBuf (words 0-3, 5, 10-17, model and date; word 16 the thumbnail's position in data,
/// recorded only when the thumbnail lies inside data).
/// @param exifHeaderOk  out (may be null): false when the segment's "Exif" identifier is wrong;
///                      the structure after it is parsed all the same.
/// Returns: 1 when a TIFF structure was parsed, 0 when there is none (exif all 0).
int get_meta_data(const uint8_t* data, size_t length, ExifBuf* exif, bool* exifHeaderOk);

// ---------------------------------------------------------------------------------------------
// Metadata writing: the EXIF and GPS directories that the TIFF and JPEG writers embed.

/// Decides which EXIF and GPS tags an ExifBuf and a GpsBuf give and how many bytes they take,
/// and names the camera's maker from the model's prefix (a later match of the prefix table
/// wins; no match leaves maker empty). Text lengths count the terminating zero and are 0 for
/// an empty text; a 64-character model or lens (no zero) counts as 63, a 20-character date as
/// 21. Only the record fields are read.
/// @param exif, gps    the records (null reads as all zero).
/// @param exifEntries  out: EXIF entries (ExposureTime, FNumber, ISO, DateTimeOriginal,
///                     FocalLength); exifBytes out: their data bytes.
/// @param gpsEntries   out: GPS entries, GPSVersionID included when any other is present;
///                     gpsBytes out: their data bytes.
/// @param maker        out, 64 bytes, cleared first.
/// Returns: exif entries + gps entries.
int get_exif_count(const ExifBuf* exif, int* exifEntries, int* exifBytes, const GpsBuf* gps,
                   int* gpsEntries, int* gpsBytes, int* modelLength, int* makerLength,
                   int* dateLength, int* gpsDateLength, int* lensLength, char* maker);

/// Length of the EXIF block write_exif_buf makes from get_exif_count's results:
/// 14 + 12 x IFD0 entries + maker + model + (EXIF: 6 + 12 x entries + bytes) + (GPS: the same).
/// Returns: 0 when there is nothing to write.
int64_t exif_buf_length(int exifEntries, int exifBytes, int gpsEntries, int gpsBytes,
                        int modelLength, int makerLength);

/// Builds the little-endian TIFF block of a JPEG's APP1 EXIF segment: IFD0 with Make, Model,
/// Orientation (1 to 8, else 1), ExifIFD and GPSInfo, then the maker and model texts, the EXIF
/// directory and the GPS directory with their data.
/// @param exifEntries ... gpsDateLength  get_exif_count's results for exif and gps; counts
///                    that the records do not give are refused (-1) rather than trusted.
/// @param out         zero-filled, exif_buf_length(...) bytes (26 for an orientation alone).
/// Returns: the block length; -1 when there is neither maker, model, EXIF nor GPS entry nor an
///          orientation of 2 to 8, or the counts do not match the records (nothing is
///          written).
int write_exif_buf(int exifEntries, int exifBytes, int gpsEntries, int gpsBytes, int modelLength,
                   int makerLength, int dateLength, int gpsDateLength, int orientation,
                   const ExifBuf* exif, const GpsBuf* gps, const char* maker, uint8_t* out);

/// Inserts a Keywords dataset (2:25) into an IPTC block: after the last Keywords dataset, else
/// after the last dataset of record 2 (or the first dataset); into an empty block after a new
/// record-version dataset (2:00, value 2, 0).
/// @param out  length + keywordLength + 5 bytes (+ 7 when length is 0).
/// Returns: the position of the inserted dataset; -1 when a dataset runs past the block's end,
///          the keyword is longer than 65535 bytes, or an argument is negative or null.
int add_iptc_keyword(int length, const uint8_t* iptc, int keywordLength, const char* keyword,
                     uint8_t* out);
