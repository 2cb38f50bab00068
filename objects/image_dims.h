// Reading the image-dimensions record that the step-1 controller hands to the processing
// objects (an ImageDimsRecord in a byte array), shared by the fusion and tone-mapping objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <QByteArray>

#include "imaging/merge/progress_report.h"
#include "platform/diagnostics.h"

/// Words 0 to 5 of an ImageDimsRecord: width, height, samples per pixel, input bits, output
/// bits and output row length in samples. A record shorter than the 52 bytes of an
/// ImageDimsRecord leaves every output unchanged, logs a line under logCategory and gives false.
inline bool read_image_dims(const QByteArray& record, const char* logCategory, int& width,
                            int& height, int& spp, int& bpsIn, int& bpsOut, int& rowOut) {
    if (size_t(record.size()) < sizeof(ImageDimsRecord)) {
        platform::logFormat(logCategory, "image dimensions record of %lld bytes ignored",
                            static_cast<long long>(record.size()));
        return false;
    }
    int32_t words[6];
    std::memcpy(words, record.constData(), sizeof words);
    width = words[0];
    height = words[1];
    spp = words[2];
    bpsIn = words[3];
    bpsOut = words[4];
    rowOut = words[5];
    return true;
}
