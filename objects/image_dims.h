// The image geometry record that the steps hand to the objects that merge, tone-map, fuse,
// preview and save an image: thirteen 32-bit words passed as a 52-byte byte array. A receiver
// copies the 52 bytes and uses only the words it needs; a shorter array is refused whole, never
// read past.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include <QByteArray>

#include "platform/diagnostics.h"

/// An ImageDimsRecord, word by word. Every record starts zero-filled; its maker sets the words
/// its receiver reads. Words 9 and 12 are always 0.
struct ImageDimsRecord {
    int32_t width = 0;             ///< 0: pixels
    int32_t height = 0;            ///< 1: pixels
    int32_t samplesPerPixel = 0;   ///< 2
    int32_t bitsPerSample = 0;     ///< 3: of the source samples, 8, 16 or 32
    int32_t bitsPerSampleOut = 0;  ///< 4: of the output samples, 8 or 16
    /// 5: the photos' resolution in dots per inch in the step-1 and step-2 records, the
    /// samples of an output row in the records made for tone mapping and fusion. Readers of a
    /// row length take output_row_length(), which covers both.
    int32_t resolutionOrRowLength = 0;
    int32_t iccLength = 0;         ///< 6: bytes of the photos' ICC profile
    int32_t is16to8 = 0;           ///< 7: always 0
    int32_t iptcLength = 0;        ///< 8: bytes of the IPTC block
    int32_t word9 = 0;             ///< 9: always 0
    int32_t orientation = 0;       ///< 10: the photos' orientation code
    int32_t previewSizeLevel = 0;  ///< 11: the preview zoom level, set only for step 2
    int32_t word12 = 0;            ///< 12: always 0
};
static_assert(sizeof(ImageDimsRecord) == 52, "ImageDimsRecord is 13 int32");

/// The 52 bytes of record, as the objects pass it.
inline QByteArray image_dims_to_data(const ImageDimsRecord& record) {
    return QByteArray(reinterpret_cast<const char*>(&record), qsizetype(sizeof record));
}

/// The record held by the first 52 bytes of data; nothing when data is shorter (longer data
/// is read as its first 52 bytes).
inline std::optional<ImageDimsRecord> image_dims_from_data(const QByteArray& data) {
    if (size_t(data.size()) < sizeof(ImageDimsRecord)) return std::nullopt;
    ImageDimsRecord record;
    std::memcpy(&record, data.constData(), sizeof record);
    return record;
}

/// The row length, in samples, of a record whose word 5 may hold either a resolution or the
/// row length: the larger of word 5 and width x samples per pixel.
inline int64_t output_row_length(const ImageDimsRecord& record) {
    return std::max<int64_t>(record.resolutionOrRowLength,
                             int64_t(record.width) * record.samplesPerPixel);
}

/// Words 0 to 5 of an ImageDimsRecord: width, height, samples per pixel, input bits, output
/// bits and output row length in samples (word 5 as it stands: the caller takes the larger of
/// it and width x samples). A record shorter than 52 bytes leaves every output unchanged, logs
/// a line under logCategory and gives false.
inline bool read_image_dims(const QByteArray& data, const char* logCategory, int& width,
                            int& height, int& spp, int& bpsIn, int& bpsOut, int& rowOut) {
    const std::optional<ImageDimsRecord> record = image_dims_from_data(data);
    if (!record) {
        platform::logFormat(logCategory, "image dimensions record of %lld bytes ignored",
                            static_cast<long long>(data.size()));
        return false;
    }
    width = record->width;
    height = record->height;
    spp = record->samplesPerPixel;
    bpsIn = record->bitsPerSample;
    bpsOut = record->bitsPerSampleOut;
    rowOut = record->resolutionOrRowLength;
    return true;
}
