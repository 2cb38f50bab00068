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
    store(r.exposureTime, scale, &w[0]);
    store(r.fNumber, scale, &w[2]);
    store(r.focalLength, scale, &w[10]);
    store(r.focalPlaneXResolution, scale, &w[13]);
    w[5] = r.iso;
    w[6] = r.flag;
    w[12] = r.focalLength35mm;
    w[15] = r.focalPlaneResolutionUnit;
    w[16] = r.thumbnailPosition;
    w[17] = r.thumbnailLength;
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
    w[18] = info->iptcPosition;
    w[19] = info->iptcLength;
    w[20] = info->orientation;
    w[21] = info->xmpPosition;
    w[22] = info->xmpLength;
    std::memcpy(exif->lens, info->lens, sizeof exif->lens);

    std::memcpy(&gps->words[0], info->gpsLatitude, sizeof info->gpsLatitude);
    std::memcpy(&gps->words[6], info->gpsLongitude, sizeof info->gpsLongitude);
    std::memcpy(&gps->words[12], info->gpsAltitude, sizeof info->gpsAltitude);
    std::memcpy(&gps->words[14], info->gpsTime, sizeof info->gpsTime);
    gps->latitudeRef = info->gpsLatitudeRef;
    gps->longitudeRef = info->gpsLongitudeRef;
    gps->altitudeRef = info->gpsAltitudeRef;
    std::memcpy(gps->date, info->gpsDate, sizeof gps->date);
    return w[0];
}

int bufFromExifInfo(const OldExifInfo* info, ExifBuf* exif) {
    if (!info || !exif) return 0;
    lv::fileio::convert_common(*info, 100000, exif);
    return exif->words[0];
}

int relativeEVfromExifBuf(const ExifBuf* exif, float* ev) {
    if (!exif || !ev) return 0;
    const int32_t* w = exif->words;
    float x = w[1] != 0 ? float(w[0]) / float(w[1]) : 0.0f;
    if (w[2] > 0 && w[3] > 0 && w[5] > 0) {
        const float n = float(w[2]) / float(w[3]);
        x = x * float(w[5]) / (n * n);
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
