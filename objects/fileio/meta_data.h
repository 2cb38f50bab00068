// MetaData: turns the photos' ExifBuf records into relative exposures for the merge, the noise
// reduction and the fusion, and checks whether a photo carries exposure data. Also the older
// EXIF parser over a block in memory, and a lens query without a body. No instance state:
// callers make one for each use, on any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include "imaging/fileio/fileio.h"

class MetaData {
  public:
    /// Relative exposure of each photo, proportional to the light it collected:
    /// t x ISO x 20.64516 / N^2 in single precision, with N 8 and ISO 100 standing in for
    /// missing values; a photo without an exposure time gets 2^(word 4 x 0.001), i.e. 1.
    /// @param exifBufs  QByteArray ExifBuf records (a shorter blob reads as zero-padded).
    /// Returns: one float per photo, in order, as raw bytes; null when the memory for them
    /// cannot be had.
    QByteArray getEV(const QVariantList& exifBufs) const;

    /// The older parser: a TIFF structure or a JPEG APP1 EXIF segment in memory into a
    /// 240-byte ExifBuf (all 0 without a usable structure). A wrong "Exif" identifier is
    /// logged ("Incorrect Exif header") and what follows is parsed all the same.
    QByteArray getMetaData(const QByteArray& data) const;

    /// One IFD of the structure in base into state (see getExifTags in fileio.h).
    /// Returns: the EXIF sub-IFD position when the IFD holds tag 34665, else 0.
    int getExifTags(int position, const QByteArray& base, int cntDir, int ordre,
                    ExifTagState& state) const;

    /// Returns: 0 when the exposure time (words 0 and 1) is missing, 2 when word 6 is 2,
    /// else 1.
    int scanExif(const QByteArray& exifBuf) const;

    /// Lenses known to match a photo: none are known. Returns a null QVariant.
    QVariant getMatchingAndCompatibleLensesForFile(const QString& path,
                                                   const QVariant& lensInfo) const;
};
