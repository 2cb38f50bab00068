// MetaData over the plain EXIF functions of lv_fileio. ExifBuf records travel as 240-byte
// QByteArrays; a blob of another size is read as far as it goes, the rest as zeros.
#include "objects/fileio/meta_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "objects/byte_arrays.h"
#include "platform/diagnostics.h"

namespace {

// Copies at most sizeof(ExifBuf) bytes, and the value-initialised record keeps zeros beyond a
// short blob, so an empty blob gives an all-zero record.
ExifBuf exif_buf_from(const QByteArray& blob) {
    ExifBuf buf{};
    const size_t n = std::min(sizeof buf, static_cast<size_t>(blob.size()));
    std::memcpy(&buf, blob.constData(), n);
    return buf;
}

// The relative exposure of one record; 20.64516 scales f/8, ISO 100, 1/100 s to about 0.32.
float relative_exposure(const ExifBuf& buf) {
    const int32_t* time = &buf.words[kExifWordExposureTime];
    const int32_t* fNumber = &buf.words[kExifWordFNumber];
    const int32_t iso = buf.words[kExifWordIso];
    // Words 0 and 1 are the exposure time as numerator and denominator; with both zero the EV word
    // in thousandths is used instead, so a zero word gives 2^0 = 1.
    if (time[0] == 0 && time[1] == 0) return std::exp2(float(buf.words[kExifWordEv]) * 0.001f);
    // A zero denominator with a non-zero numerator gives t = 0, so that photo's exposure is 0.
    const float t = time[1] != 0 ? float(time[0]) / float(time[1]) : 0.0f;
    const float n =
        (fNumber[0] >= 1 && fNumber[1] >= 1) ? float(fNumber[0]) / float(fNumber[1]) : 8.0f;
    return t * (iso >= 1 ? float(iso) : 100.0f) * 20.64516f / (n * n);
}

}  // namespace

QByteArray MetaData::getEV(const QVariantList& exifBufs) const {
    // Each photo gets one float written in host byte order; a null array means the allocation
    // failed and nothing was computed.
    QByteArray out = lv_objects::new_bytes(size_t(exifBufs.size()) * sizeof(float));
    if (out.isNull()) return out;
    char* at = out.data();
    for (const QVariant& v : exifBufs) {
        const float ev = relative_exposure(exif_buf_from(v.toByteArray()));
        std::memcpy(at, &ev, sizeof ev);
        at += sizeof ev;
    }
    return out;
}

QByteArray MetaData::getMetaData(const QByteArray& data) const {
    ExifBuf buf;
    bool headerOk = true;
    // headerOk only drives the log line: the record is returned whether or not the header was
    // accepted.
    get_meta_data(reinterpret_cast<const uint8_t*>(data.constData()),
                  static_cast<size_t>(data.size()), &buf, &headerOk);
    if (!headerOk)
        platform::logMessage(QStringLiteral("metadata"), QStringLiteral("Incorrect Exif header"));
    return QByteArray(reinterpret_cast<const char*>(&buf), sizeof buf);
}

int MetaData::getExifTags(int position, const QByteArray& base, int cntDir, int ordre,
                          ExifTagState& state) const {
    // The blob's own size is passed so the parser can bound its reads by it.
    return ::getExifTags(position, reinterpret_cast<const uint8_t*>(base.constData()),
                         static_cast<size_t>(base.size()), cntDir, ordre, &state);
}

int MetaData::scanExif(const QByteArray& exifBuf) const {
    const ExifBuf buf = exif_buf_from(exifBuf);
    // Either part of the exposure-time rational being zero counts as no exposure data.
    if (buf.words[kExifWordExposureTime] == 0 || buf.words[kExifWordExposureTime + 1] == 0)
        return 0;
    return buf.words[kExifWordFlag] == 2 ? 2 : 1;
}

QVariant MetaData::getMatchingAndCompatibleLensesForFile(const QString&, const QVariant&) const {
    return {};
}
