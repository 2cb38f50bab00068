// Probing a batch of photos: every photo's header, profile and metadata are read (for a camera
// raw file, the raw probe's record) and checked against the list's reference. The probe changes
// nothing but the default folder: the reference values, the job's metadata blocks and the
// photos' records are staged in a SourceBatch, which joins the list only once its thumbnails
// are made too (listBatch).
//
// Every photo is listed at its upright size (the loader turns it by its own code) and the job's
// orientation is 1. A raw set carries the sRGB profile resource, the space the converter is
// asked for. Equal profile lengths are not taken for equal profiles: later profiles are
// compared byte for byte with the reference.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <QFile>
#include <QFileInfo>

#include "app/image_selection_controller.h"
#include "app/sources_internal.h"
#include "imaging/fileio/fileio.h"
#include "objects/fileio/manip.h"
#include "objects/fileio/meta_data.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/image_decoder.h"

namespace lv_app_internal {

int upright_code_from_raw(int rawTurn) {
    switch (rawTurn) {
        case 3:
            return 3;
        case 5:
            return 8;
        case 6:
            return 6;
        default:
            return 1;
    }
}

int upright_code(int type, int exifOrientation, int headerOrientation) {
    if (exifOrientation >= 1 && exifOrientation <= 8) return exifOrientation;
    if (type == 1 && headerOrientation >= 1 && headerOrientation <= 8) return headerOrientation;
    return 1;
}

int upright_code_of_file(const QString& path, int type) {
    const QByteArray name = QFile::encodeName(path);
    const int kind = type == 1 ? kExifTiff : type == 2 ? kExifJpeg : kExifPsd;
    ExifInfo info{};
    getExifData(name.constData(), kind, &info);
    ImageFileInfo header;
    if (type == 1 && !(info.orientation >= 1 && info.orientation <= 8))
        getTiffInfo(name.constData(), &header);
    return upright_code(type, info.orientation, header.words[10]);
}

}  // namespace lv_app_internal

using namespace lv_app_internal;

namespace {

constexpr int kTypeTiff = 1, kTypeJpeg = 2, kTypePsd = 3, kFirstRawType = 10;
// The smallest side of a photo that every method renders (the "Details Enhancer" plans nothing
// below 10 x 10; the merge and the alignment take smaller ones).
constexpr int kMinPhotoSide = 10;

QByteArray bytes_of(const void* data, size_t size) {
    return QByteArray(static_cast<const char*>(data), qsizetype(size));
}

// The ExifBuf of a camera raw file, from its RawInfo: rationals over 100000, as the probe
// scales them.
ExifBuf exif_from_raw(const RawInfo& raw) {
    ExifBuf exif;
    std::memset(&exif, 0, sizeof exif);
    auto rational = [&](int word, int rawWord) {
        exif.words[word] = raw.words[rawWord];
        if (raw.words[rawWord] > 0) exif.words[word + 1] = 100000;
    };
    rational(kExifWordExposureTime, 7);
    rational(kExifWordFNumber, 8);
    exif.words[kExifWordIso] = raw.words[9];
    rational(kExifWordFocalLength, 11);
    exif.words[kExifWordFocalLength35mm] = raw.words[12];
    rational(kExifWordFocalPlaneXResolution, 13);
    exif.words[kExifWordResolutionUnit] = raw.words[14];
    exif.words[kExifWordThumbnailPosition] = raw.words[16];
    exif.words[kExifWordThumbnailLength] = raw.words[17];
    const char* text = reinterpret_cast<const char*>(raw.words);
    std::memcpy(exif.model, text + 140, sizeof exif.model);
    std::memcpy(exif.date, text + 204, sizeof exif.date);
    return exif;
}

// One photo's values as the checks see them.
struct PhotoValues {
    int type = 0;
    int width = 0, height = 0, spp = 3, bps = 8;
    int loadedSpp = 3;  // the samples the loader gives: 1 grey, 3 colour
    int dpi = 0, iccLength = 0;
    int orientation = 1;  // the EXIF code that turns it upright on loading
    ExifBuf exif{};
    GpsBuf gps{};
};

using SourceBatch = ImageSelectionController::SourceBatch;

}  // namespace

// The probe's stages are file-local functions, so they work on this record through its base.
struct ImageSelectionController::ProbedPhoto : PhotoValues {};

int ImageSelectionController::refuse(const QString& message) const {
    platform::Alerts::run(m_bundle.localizedString(QStringLiteral("Error")), message,
                          {m_bundle.localizedString(QStringLiteral("OK"))});
    return -1;
}

namespace {

// The embedded profile of a photo (the sRGB resource for a raw file), length bytes; empty when
// it cannot be read whole.
QByteArray read_profile(const QString& path, int type, int length, const platform::Bundle& bundle) {
    if (length < 1 || size_t(length) > kMaxIccProfileBytes) return {};
    // The readers want room for one byte more than the length their header reported.
    std::vector<uint8_t> buf;
    try {
        buf.assign(size_t(length) + 1, 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    const QByteArray name = QFile::encodeName(path);
    int got = 0;
    if (type == kTypeTiff)
        got = tif_profile(name.constData(), buf.data(), buf.size());
    else if (type == kTypePsd)
        got = psd_profile(name.constData(), buf.data(), buf.size());
    else if (type == kTypeJpeg)
        got = jpg_profile(name.constData(), buf.data(), buf.size());
    else
        got = Manip(bundle).extract_profile(0, length, reinterpret_cast<char*>(buf.data()));
    if (got != length) return {};
    return bytes_of(buf.data(), size_t(length));
}

// A photo whose extension is not the batch's first one is refused, whatever its type.
QString extensionRefusal(const QString& path, int index, SourceBatch& batch,
                         const platform::Bundle& bundle) {
    const QString extension = QFileInfo(path).suffix();
    if (index == 0) batch.firstExtension = extension;
    if (extension.compare(batch.firstExtension, Qt::CaseInsensitive) != 0)
        return bundle.localizedString(
            QStringLiteral("All images should have the same file extension.\r\n\r\n"));
    return {};
}

// The EXIF (for a camera raw file, the raw probe's record) as the job keeps it, and the code
// that turns a raw file upright; the raw probe's result, negative when it cannot read the file.
int readPhotoMetadata(const QByteArray& name, PhotoValues& photo, RawInfo& rawInfo) {
    if (photo.type >= kFirstRawType) {
        OutColorSpaceInfo cs;
        const int result = get_raw_info(name.constData(), &cs, &rawInfo);
        if (result < 0) return result;
        photo.exif = exif_from_raw(rawInfo);
        photo.orientation = upright_code_from_raw(rawInfo.words[18]);
        return result;
    }
    ExifInfo info{};
    const int kind = photo.type == kTypeJpeg   ? kExifJpeg
                     : photo.type == kTypeTiff ? kExifTiff
                                               : kExifPsd;
    getExifData(name.constData(), kind, &info);
    metadataBufFromExifInfo(&info, &photo.exif, &photo.gps);
    return 0;
}

// The photo's ExifBuf as its record keeps it; one without an exposure time clears the batch's
// exposure flag.
QByteArray recordMetadata(const PhotoValues& photo, int index, SourceBatch& batch) {
    const QByteArray metadata = bytes_of(&photo.exif, sizeof photo.exif);
    if (index == 0) batch.reference.exifData = metadata;
    if (MetaData().scanExif(metadata) == 0) batch.exposureFlag = 0;
    return metadata;
}

// The photo's header; for a camera raw file only the profile length, with the raw probe's
// result standing as the header's.
int readHeader(const QByteArray& name, int type, int rawResult, ImageFileInfo& header,
               const platform::Bundle& bundle) {
    if (type >= kFirstRawType) {
        // The converter is asked for sRGB, so a raw set carries the sRGB profile, whole.
        const int length = Manip(bundle).profileLength(0);
        header.words[6] = length > 0 ? length : 0;
        return rawResult;
    }
    if (type == kTypeTiff) return getTiffInfo(name.constData(), &header);
    if (type == kTypePsd) return getPsdInfo(name.constData(), &header);
    return infojpg(name.constData(), &header);
}

// The samples of a TIFF whose header states spp samples per pixel: grey (with or without
// alpha) as one, colour (with or without alpha) as three. The tag's default is 1.
int tiff_colour_samples(int spp) {
    return spp >= 3 ? 3 : 1;
}

// The samples the loader gives a photo: for a TIFF, as the decoder reads its kind (a palette or
// 1 to 4-bit grey TIFF states one sample and decodes as colour); for the others, the header's.
// A TIFF that the decoder cannot read keeps its header's, and fails where it is loaded.
int loaded_samples(const QString& path, const PhotoValues& photo) {
    if (photo.type != kTypeTiff) return photo.spp;
    const int decoded = platform::ImageDecoder::tiffColourSamplesOfFile(path);
    return decoded > 0 ? decoded : photo.spp;
}

// The photo's upright size, samples, bits, resolution and profile length; false when the
// loader could not hold it.
bool takePhotoValues(const RawInfo& rawInfo, ImageFileInfo& header, PhotoValues& photo) {
    if (photo.type >= kFirstRawType) {
        // The probe's size is already the upright one.
        photo.width = rawInfo.words[0];
        photo.height = rawInfo.words[1];
        photo.spp = 3;
        photo.bps = 16;
    } else {
        photo.orientation =
            upright_code(photo.type, photo.exif.words[kExifWordOrientation], header.words[10]);
        photo.width = header.words[0];
        photo.height = header.words[1];
        photo.bps = photo.type == kTypeJpeg ? 8 : header.words[2];
        photo.spp = photo.type == kTypeJpeg   ? header.words[2]
                    : photo.type == kTypeTiff ? tiff_colour_samples(header.words[3])
                                              : 3;
        if (swaps_sides(photo.orientation)) std::swap(photo.width, photo.height);
    }
    // Every photo is loaded upright, so the job's pixels need no turning when saved.
    header.words[10] = 1;
    photo.dpi = header.words[4];
    photo.iccLength = header.words[6];
    // A photo that the loader could not hold is refused at the probe, not left to fail at Next.
    return photo.width >= 1 && photo.height >= 1 &&
           int64_t(photo.width) * photo.height <= platform::ImageDecoder::kMaxPixels;
}

// A later photo against the reference: a different resolution or profile only drops it from
// the job; a different size, sample count or depth refuses the photo.
QString referenceRefusal(const QString& path, int index, const PhotoValues& photo,
                         SetReference& reference, const platform::Bundle& bundle) {
    if (photo.dpi != reference.dpi) reference.dpi = 0;
    if (photo.iccLength != reference.iccLength) {
        reference.iccLength = 0;
    } else if (reference.iccLength > 0 &&
               read_profile(path, photo.type, photo.iccLength, bundle) != reference.profile) {
        // Profiles of the same length may still describe different spaces.
        reference.iccLength = 0;
    }
    if (photo.width != reference.width || photo.height != reference.height)
        return QString::asprintf(
            bundle
                .localizedString(QStringLiteral("Images do not have the same dimension - "
                                                "first image is %dx%d but image # %d is %dx%d"))
                .toUtf8()
                .constData(),
            reference.width, reference.height, index + 1, photo.width, photo.height);
    // Both the stated and the loaded samples: a set of photos that load as different kinds
    // has thumbnails and pixels that cannot be taken together, and a palette TIFF among colour
    // ones still differs by what its header states.
    if (photo.spp != reference.spp || photo.loadedSpp != reference.loadedSpp)
        return bundle.localizedString(
            QStringLiteral("Images do not have the same number of channels"));
    if (photo.bps != reference.bps)
        return bundle.localizedString(
            QStringLiteral("Images do not have the same number of bits per channel. "));
    return {};
}

// The photo's IPTC block, empty when it has none or it cannot be read.
QByteArray readIptcBlock(const QByteArray& name, const ExifBuf& exif) {
    const int iptcLength = exif.words[kExifWordIptcLength];
    if (iptcLength <= 0) return {};
    // The metadata reader keeps a block only when it lies inside the file, so this length is
    // bounded by the file's size; read_iptc checks the position again.
    std::vector<uint8_t> block;
    try {
        block.assign(size_t(iptcLength) + 1, 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    if (read_iptc(name.constData(), iptcLength, exif.words[kExifWordIptcPosition], block.data()) <=
        0)
        return {};
    return bytes_of(block.data(), size_t(iptcLength));
}

// The first photo of an empty list sets the reference and the job's profile, GPS and IPTC
// blocks.
void setReference(const QString& path, const QByteArray& name, const PhotoValues& photo,
                  const ImageFileInfo& header, SetReference& reference,
                  const platform::Bundle& bundle) {
    reference.dpi = photo.dpi;
    reference.iccLength = photo.iccLength;
    reference.orientation = header.words[10];
    reference.width = photo.width;
    reference.height = photo.height;
    reference.spp = photo.spp;
    reference.loadedSpp = photo.loadedSpp;
    reference.bps = photo.bps;
    reference.profile.clear();
    if (reference.iccLength > 0) {
        reference.profile = read_profile(path, photo.type, reference.iccLength, bundle);
        // A grey set is merged as RGB: a grey profile cannot describe that picture.
        if (photo.spp == 1 && !is_rgb_profile(reference.profile)) reference.profile.clear();
        if (reference.profile.isEmpty()) reference.iccLength = 0;
    }
    reference.gpsData = bytes_of(&photo.gps, sizeof photo.gps);
    reference.iptcData = readIptcBlock(name, photo.exif);
    reference.iptcLen = reference.iptcData.isEmpty() ? 0 : int(reference.iptcData.size());
}

}  // namespace

int ImageSelectionController::probePhoto(const QString& path, int index, SourceBatch& batch) const {
    const QString fileName = QFileInfo(path).fileName();
    const QByteArray name = QFile::encodeName(path);

    const QString wrongExtension = extensionRefusal(path, index, batch, m_bundle);
    if (!wrongExtension.isEmpty()) return refuse(wrongExtension);

    const QString couldNotRead = m_bundle.localizedString(QStringLiteral("Could not read %@\r\n"));
    ProbedPhoto photo;
    photo.type = determineTypeFichier(path);
    // A file outside the extension table has nothing to probe and could not be loaded.
    if (photo.type <= 0)
        return refuse(QString(couldNotRead).replace(QStringLiteral("%@"), fileName));
    // Only a regular file is a photo: a folder named like one has nothing to read, and opening a
    // FIFO would wait for a writer that may never come, holding the window.
    if (!QFileInfo(path).isFile())
        return refuse(QString(couldNotRead).replace(QStringLiteral("%@"), fileName));

    RawInfo rawInfo;
    const int rawResult = readPhotoMetadata(name, photo, rawInfo);
    if (rawResult < 0) return refuse(QString(couldNotRead).replace(QStringLiteral("%@"), fileName));
    SourcePhoto record;
    record.path = path;
    record.metadata = recordMetadata(photo, index, batch);

    ImageFileInfo header;
    const int headerResult = readHeader(name, photo.type, rawResult, header, m_bundle);
    const QString noInformation =
        QString(
            m_bundle.localizedString(QStringLiteral("Could not get image information for %@\r\n")))
            .replace(QStringLiteral("%@"), fileName);
    if (headerResult < 0) return refuse(noInformation);
    if (!takePhotoValues(rawInfo, header, photo)) return refuse(noInformation);
    photo.loadedSpp = loaded_samples(path, photo);
    // Refused at the probe with what is wrong: listed, a smaller set would fail at Next or in
    // step 2, and a one-pixel photo's histogram reads as black to the exposure analysis.
    if (photo.width < kMinPhotoSide || photo.height < kMinPhotoSide)
        return refuse(
            QString::asprintf(m_bundle
                                  .localizedString(QStringLiteral(
                                      "%@ is too small to process - it is %dx%d but photos "
                                      "must be at least %dx%d"))
                                  .replace(QStringLiteral("%@"), QStringLiteral("%%@"))
                                  .toUtf8()
                                  .constData(),
                              photo.width, photo.height, kMinPhotoSide, kMinPhotoSide)
                .replace(QStringLiteral("%@"), fileName));

    if (index > 0 || !batch.listWasEmpty) {
        const QString mismatch = referenceRefusal(path, index, photo, batch.reference, m_bundle);
        if (!mismatch.isEmpty()) return refuse(mismatch);
    } else {
        setReference(path, name, photo, header, batch.reference, m_bundle);
    }
    record.orientation = photo.orientation;
    batch.photos << record;
    return 0;
}

int ImageSelectionController::checkSourceAndGetInfo(const QStringList& paths, SourceBatch& batch) {
    batch = SourceBatch();
    if (paths.isEmpty()) return 0;
    m_defaults.setString(QStringLiteral("ImageSelectionDefaultFolder"), paths.first());
    m_defaults.synchronize();

    batch.listWasEmpty = _sources.isEmpty();
    batch.reference = _reference;
    for (qsizetype i = 0; i < paths.size(); ++i)
        if (probePhoto(paths[i], int(i), batch) < 0) {
            batch.photos.clear();
            return -1;
        }
    return 0;
}
