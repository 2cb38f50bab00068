// The system image decoder: TIFF (libtiff), JPEG (libjpeg) and camera raw (LibRaw) files held
// in memory become bitmap representations with their ICC profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <QByteArray>
#include <QList>
#include <QString>

#include "platform/bitmap.h"

namespace platform {

/// Decodes photo files into bitmaps. Each call keeps its own state (libtiff handlers, the JPEG
/// error manager) and reads raw files with its thread's own LibRaw object, so calls may run
/// on several threads at once. Between calls a thread keeps that object (about 1 MB) but no
/// image memory.
///
/// The file is hostile: a truncated, corrupt or forged file gives no representation and a
/// reason, never a crash or a hang, and nothing is allocated beyond the image's declared size,
/// which is refused above kMaxPixels or when the file is too small to hold that many pixels.
class ImageDecoder {
  public:
    /// Which decoder the file is meant for. TIFF-structured raw files (DNG, CR2, NEF, ...) must
    /// be announced as Raw, or they decode as the TIFF image they also are.
    enum class TypeHint { Any, Tiff, Jpeg, Raw };

    /// The largest image decoded, in pixels.
    static constexpr int64_t kMaxPixels = int64_t(1) << 31;

    /// The hint for a source type code of the step-1 extension table: 1 TIFF, 2 JPEG, 10 and
    /// above camera raw, anything else Any.
    static TypeHint hintForSourceType(int typeCode);

    /// The bitmap representations of a file's bytes, largest pixel area first.
    /// - TIFF (hint Tiff or Any, "II*\0"/"MM\0*"): the first image, 8 or 16 bits, 1 to 4
    ///   samples (the last one alpha for 2 and 4 samples) as stored, any compression,
    ///   strips or tiles, contiguous or separate planes; white-is-zero grey is inverted;
    ///   palette, YCbCr, CMYK, Lab and 1 to 4-bit images come as 8-bit RGB (RGBA with alpha);
    ///   the profile from the ICC tag.
    /// - JPEG (hint Jpeg or Any, FF D8 FF): one 8-bit grey or RGB bitmap, the profile
    ///   reassembled from its APP2 chunks; CMYK is refused.
    /// - Raw (hint Raw, or Any and neither of the above): the processed image (camera white
    ///   balance, sRGB, 16-bit RGB, the camera's orientation applied) and, when the file embeds
    ///   one, the preview (8-bit, same orientation). When the raw data cannot be processed the
    ///   preview alone is returned.
    /// reason: when not null, receives why nothing (or only a raw preview) was decoded;
    ///   the same line goes to the log under "decoder".
    /// Returns: the bitmaps; empty on failure.
    static QList<Bitmap> representations(std::span<const uint8_t> bytes, TypeHint hint,
                                         QString* reason = nullptr);
    static QList<Bitmap> representations(const QByteArray& bytes, TypeHint hint,
                                         QString* reason = nullptr);

    /// The representations of the file at path, read whole into memory first. The file is
    /// opened as every input is (InputFile): anything but a regular file (a FIFO, a folder, a
    /// device) is refused at once with the reason "not a regular file"; a file that cannot be
    /// opened or read whole gives the system's reason.
    static QList<Bitmap> representationsOfFile(const QString& path, TypeHint hint,
                                               QString* reason = nullptr);

    /// Whether the TIFF at path decodes as grey or colour, from the tags of its first image
    /// alone (nothing is decoded; the file is opened as representationsOfFile opens it): grey
    /// of 8 or 16 bits, with or without alpha, stays grey; palette, 1 to 4-bit grey and every
    /// kind above that is not 8 or 16-bit grey or RGB come as colour.
    /// Returns: the colour samples of the bitmap, alpha not counted: 1 or 3; 0 when the file
    ///          cannot be opened or libtiff cannot read its tags.
    static int tiffColourSamplesOfFile(const QString& path);
};

}  // namespace platform
