// What probing and loading share: how a photo's turning code is found and what a code does to
// its size.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace lv_app_internal {

/// The turning code of a raw file: the raw probe's word 18 (0, 3 half turn, 5 counter-
/// clockwise, 6 clockwise) as an EXIF orientation code; anything else is upright (1).
int upright_code_from_raw(int rawTurn);

/// The EXIF orientation code of a TIFF, JPEG or PSD photo (type 1, 2 or 3): the EXIF
/// orientation, for a TIFF without one the header's Orientation tag; 1 when neither holds a
/// code from 1 to 8.
int upright_code_of_file(const QString& path, int type);

/// The same from codes already read: exifOrientation (ExifBuf word 20) first, then (TIFF only)
/// headerOrientation (ImageFileInfo word 10).
int upright_code(int type, int exifOrientation, int headerOrientation);

/// Codes 5 to 8 turn the photo a quarter turn, so that its width and height swap.
inline bool swaps_sides(int code) {
    return code >= 5 && code <= 8;
}

/// Whether an ICC profile describes RGB samples (its colour space "RGB ").
bool is_rgb_profile(const QByteArray& profile);

/// A loaded photo (getImageData's map) of one sample given as three equal ones, so that every
/// method takes a grey set as it takes a colour one; a profile that is not an RGB one goes with
/// it. Any other map comes back as it was; null pixels without memory for the copy.
QVariantMap grey_as_colour(QVariantMap photo);

}  // namespace lv_app_internal
