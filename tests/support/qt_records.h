// The byte arrays the job-object tests hand to the objects: buffers, records and the 13-word
// image geometry. Header only: lv_test_support does not link Qt, the object suites do.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include <QByteArray>

#include "objects/image_dims.h"

namespace lvtest {

/// A copy of a byte buffer.
inline QByteArray qbytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

/// A copy of a plain record's bytes (a MethodSettings record, an ExifBuf, ...).
template <typename Record>
QByteArray record_bytes(const Record& r) {
    static_assert(std::is_trivially_copyable_v<Record>);
    return QByteArray(reinterpret_cast<const char*>(&r), qsizetype(sizeof r));
}

/// The image geometry record the objects read (13 int32 words): width, height, samples a
/// pixel, input and output bits a sample, output row length (0: packed rows), the rest 0.
inline QByteArray dims_record(int w, int h, int spp, int bpsIn, int bpsOut, int rowOut = 0) {
    return image_dims_to_data({w, h, spp, bpsIn, bpsOut, rowOut});
}

}  // namespace lvtest
