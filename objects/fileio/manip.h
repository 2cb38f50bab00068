// Manip: image operations on bitmaps and PlanarRgbeImage data for the windows: PSD photos
// decoded into a bitmap, the ICC profiles carried among the resources, quarter turns, crops,
// sharpening, a log-luminance histogram, a tiled merge of bracketed TIFF files into a
// Radiance file and a colour-space name. No state of its own beyond the bundle it reads
// resources from: make one for each use, on any thread.
#pragma once

#include <memory>

#include <QByteArray>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "imaging/fileio/fileio.h"
#include "platform/bitmap.h"
#include "platform/bundle.h"

class Manip {
  public:
    /// Resources are looked up in bundle (the application's own by default), which must
    /// outlive the object.
    explicit Manip(const platform::Bundle& bundle = platform::Bundle::main());

    /// Quarter turn of an 8- or 16-bit bitmap (source rows bytesPerRow apart): 90 clockwise,
    /// 270 counter-clockwise, any other angle repeats source pixel (i, 0) along output row i.
    /// The result is height x width with 1 sample for 1 or 2 source samples, 3 for 3 or 4,
    /// else the source's count (of which the first three are written).
    /// Returns: the new bitmap; null for a null or empty source, or without memory.
    std::shared_ptr<platform::Bitmap> ldrRotate(const std::shared_ptr<platform::Bitmap>& bitmap,
                                                int angle) const;

    /// The same turn on a PlanarRgbeImage of largeur x hauteur (all four planes).
    /// Returns: a new image of hauteur x largeur; empty when a size is below 1 or data is
    /// shorter than largeur x hauteur x 4 bytes.
    QByteArray hdrRotate(const QByteArray& data, int largeur, int hauteur, int angle) const;

    /// The rectangle (origin and size truncated to integers, y counting rows from the top) of
    /// a PlanarRgbeImage whose rows are largeur pixels; its height is what data holds.
    /// Returns: rectangle width x height x 4 bytes; empty when the rectangle is empty or not
    /// inside the image.
    QByteArray hdrCrop(const QByteArray& data, int largeur, const QRectF& cropRect) const;

    /// The rectangle of an 8- or 16-bit bitmap as a new bitmap (samples as ldrRotate).
    /// Returns: null when the rectangle is empty or not inside the bitmap.
    std::shared_ptr<platform::Bitmap> ldrCrop(const std::shared_ptr<platform::Bitmap>& bitmap,
                                              const QRectF& cropRect) const;

    /// Laplacian sharpening: each written sample minus amount x L, L the sum of the sample
    /// over the in-image neighbours of its 3 x 3 neighbourhood minus 8 x the sample (so it
    /// leans negative at the borders). 8-bit results are rounded (ties to even), 16-bit ones
    /// truncated, both clamped. Samples as ldrRotate; source rows bytesPerRow apart.
    /// Returns: the sharpened bitmap; null for a null or empty source, or without memory.
    std::shared_ptr<platform::Bitmap> plusNet(const std::shared_ptr<platform::Bitmap>& bitmap,
                                              float pourcentage) const;

    /// Decodes an 8- or 16-bit PSD/PSB photo (RGB, rows of 3 x width samples) with load_psd.
    /// Sets word 10 of dims to 64 when the extension is "PSB" or "psb", else 32.
    /// @param dims  the record getPsdInfo filled.
    /// Returns: the bitmap; null for other bits (without opening the file), when load_psd
    /// fails, or without memory.
    std::shared_ptr<platform::Bitmap> readPSD(const QString& path, ImageFileInfo* dims) const;

    /// Merges num uncompressed, chunky, single-strip TIFF photos (paths num x seq onwards;
    /// exposure k from exifBufs[k] through MetaData::getEV) into a flat Radiance file, one
    /// row at a time.
    /// @param deltaT  EV step above 0: exposure factors from the photos' brightness ranking,
    ///                2^((m - num / 2) x deltaT) for the m-th brightest; else 1 / exposure
    ///                (1 for a non-positive exposure), scaled so the median photo gets 2.
    /// @param courbe  1 or 2: linear samples; others: gamma 2.2.
    /// Returns: rows written; -1 a file cannot be opened, a line or row cannot be written, or
    /// a photo ends early (also for deltaT above 0 with fewer than 5 rows); -2 a photo
    /// outside the path list, a TIFF header that cannot be read, a compressed, planar or
    /// multi-strip file, or pixels that the file cannot hold; -3 the photos differ in size,
    /// bits or samples; -4 out of memory.
    int hdrTileProcess(const QStringList& paths, const QVariantList& exifBufs, float deltaT,
                       int courbe, int seq, int num, const QString& resFile) const;

    /// Histogram of ln Y over [ln min, ln max] in 65536 bins for the pixels with a non-zero
    /// exponent, Y = ((54 R + 183 G + 19 B) >> 8) x 2^(E - 128).
    /// Returns: 65536 uint32 counters (262144 bytes); empty when ln max is not above 0,
    /// equals ln min, or data is shorter than largeur x hauteur x 4 bytes.
    QByteArray getHisto32(const QByteArray& data, int largeur, int hauteur, float min,
                          float max) const;

    /// "NSCalibratedWhiteColorSpace" for 1 sample, "NSCalibratedRGBColorSpace" otherwise.
    QString csNameFromSpp(int spp) const;

    /// Reads the first iccLength bytes of a profile among the resources: code 0 "sRGB
    /// Profile.icc", 1 "AdobeRGB1998.icc", 2 "ProPhoto.icm".
    /// Returns: iccLength; -(code + 10) for a code above 2; -1 no resources folder; -2 a
    /// negative code, a missing resource or a file that cannot be opened; -3 fewer than 4
    /// bytes; -5 the file holds fewer than iccLength bytes (or iccLength is negative).
    int extract_profile(int code, int iccLength, char* profileBuf) const;

    /// The size in bytes of a profile resource, to pass as extract_profile's length.
    /// Returns: the size; negative codes as extract_profile.
    int profileLength(int code) const;

  private:
    // The bodies of readPSD and hdrTileProcess, which turn a thrown std::bad_alloc into their
    // answer for no memory.
    std::shared_ptr<platform::Bitmap> readPsdFile(const QString& path, ImageFileInfo* dims) const;
    int mergeTiles(const QStringList& paths, const QVariantList& exifBufs, float deltaT, int courbe,
                   int seq, int num, const QString& resFile) const;

    const platform::Bundle& m_bundle;
};
