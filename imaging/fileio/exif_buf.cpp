// Conversions of the reader records into ExifBuf and GpsBuf, the records that travel through
// the system, and the relative exposure of an ExifBuf.
//
// The rational rule turns a float into a numerator/denominator pair: v >= 1 gives
// (v x scale, scale), 0 < v < 1 gives (scale, scale / v), both computed in double precision
// from the float and rounded to the nearest integer (f/7.1, the float 7.0999999, gives
// (710, 100) and 1/160 s (100, 16000), where truncation wrote f/7.09 and 1/159.99 s). A value
// read from a file may be huge or infinite (ShutterSpeedValue -1000 is 2^1000 s): non-finite
// values store nothing and results are clamped to int32 while still floating point, since
// converting an out-of-range double to int is undefined.
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/fileio/fileio_internal.h"

namespace lv::fileio {
namespace {

int32_t clamp_to_int32(double v) {
    constexpr double kMax = double(std::numeric_limits<int32_t>::max());
    const double r = std::floor(v + 0.5);
    return r >= kMax ? std::numeric_limits<int32_t>::max() : int32_t(r);
}

void store(float v, int32_t scale, int32_t* words) {
    rational_from_value(v, scale, &words[0], &words[1]);
}

// The fields both reader records share, with the rational rule at scale.
template <typename Record>
void convert_common(const Record& r, int32_t scale, ExifBuf* exif) {
    int32_t* w = exif->words;
    store(r.exposureTime, scale, &w[kExifWordExposureTime]);
    store(r.fNumber, scale, &w[kExifWordFNumber]);
    store(r.focalLength, scale, &w[kExifWordFocalLength]);
    store(r.focalPlaneXResolution, scale, &w[kExifWordFocalPlaneXResolution]);
    w[kExifWordIso] = r.iso;
    w[kExifWordFlag] = r.flag;
    w[kExifWordFocalLength35mm] = r.focalLength35mm;
    w[kExifWordResolutionUnit] = r.focalPlaneResolutionUnit;
    w[kExifWordThumbnailPosition] = r.thumbnailPosition;
    w[kExifWordThumbnailLength] = r.thumbnailLength;
    std::memcpy(exif->model, r.model, sizeof exif->model);
    std::memcpy(exif->date, r.dateTime, sizeof exif->date);
}

}  // namespace

bool rational_from_value(float v, int32_t scale, int32_t* num, int32_t* den) {
    if (!std::isfinite(v) || !(v > 0.0f)) return false;
    const double d = v;
    if (d >= 1.0) {
        *num = clamp_to_int32(d * scale);
        *den = scale;
    } else {
        *num = scale;
        *den = clamp_to_int32(scale / d);
    }
    return true;
}

}  // namespace lv::fileio

int metadataBufFromExifInfo(const ExifInfo* info, ExifBuf* exif, GpsBuf* gps) {
    if (!info || !exif || !gps) return 0;
    lv::fileio::convert_common(*info, 100, exif);
    int32_t* w = exif->words;
    w[kExifWordIptcPosition] = info->iptcPosition;
    w[kExifWordIptcLength] = info->iptcLength;
    w[kExifWordOrientation] = info->orientation;
    w[kExifWordXmpPosition] = info->xmpPosition;
    w[kExifWordXmpLength] = info->xmpLength;
    std::memcpy(exif->lens, info->lens, sizeof exif->lens);

    std::memcpy(&gps->words[kGpsWordLatitude], info->gpsLatitude, sizeof info->gpsLatitude);
    std::memcpy(&gps->words[kGpsWordLongitude], info->gpsLongitude, sizeof info->gpsLongitude);
    std::memcpy(&gps->words[kGpsWordAltitude], info->gpsAltitude, sizeof info->gpsAltitude);
    std::memcpy(&gps->words[kGpsWordTime], info->gpsTime, sizeof info->gpsTime);
    gps->latitudeRef = info->gpsLatitudeRef;
    gps->longitudeRef = info->gpsLongitudeRef;
    gps->altitudeRef = info->gpsAltitudeRef;
    std::memcpy(gps->date, info->gpsDate, sizeof gps->date);
    return w[kExifWordExposureTime];
}

int bufFromExifInfo(const OldExifInfo* info, ExifBuf* exif) {
    if (!info || !exif) return 0;
    lv::fileio::convert_common(*info, 100000, exif);
    return exif->words[kExifWordExposureTime];
}

int relativeEVfromExifBuf(const ExifBuf* exif, float* ev) {
    if (!exif || !ev) return 0;
    const int32_t* w = exif->words;
    float x = w[kExifWordExposureTime + 1] != 0
                  ? float(w[kExifWordExposureTime]) / float(w[kExifWordExposureTime + 1])
                  : 0.0f;
    if (w[kExifWordFNumber] > 0 && w[kExifWordFNumber + 1] > 0 && w[kExifWordIso] > 0) {
        const float n = float(w[kExifWordFNumber]) / float(w[kExifWordFNumber + 1]);
        x = x * float(w[kExifWordIso]) / (n * n);
    }
    *ev = x;
    return x > 0.0f ? 1 : 0;
}

void initExifInfo(OldExifInfo* info) {
    if (!info) return;
    auto* bytes = reinterpret_cast<unsigned char*>(info);
    std::memset(bytes, 0, 40);
    std::memset(bytes + 124, 0, 148 - 124);
}
