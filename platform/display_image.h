// The pictures the windows show: 8-bit samples rendered for the photos' colour space, turned
// into sRGB for the screen. Nothing on Linux colour-manages a widget, so a picture whose samples
// are in Adobe RGB (1998) would otherwise look dull.
#pragma once

#include <cstddef>

#include <QByteArray>
#include <QImage>

namespace platform {

/// Profiles larger than this are not handed to Qt (the file layer caps profiles at 16 MiB).
inline constexpr qsizetype kMaxDisplayProfileBytes = qsizetype(16) << 20;

/// A picture for the screen from 8-bit interleaved samples.
/// @param samples      height rows of bytesPerRow bytes; not kept
/// @param width, height  pixels, from 1 on
/// @param spp          1 (grey) or 3 (R, G, B)
/// @param bytesPerRow  at least width x spp
/// @param iccProfile   the samples' ICC profile, or null
/// Returns: a deep copy in sRGB: RGB888 for 3 samples, Grayscale8 for 1. The samples are
/// converted only when the profile is an RGB profile that Qt reads and that is not sRGB; an
/// sRGB profile, none, one larger than kMaxDisplayProfileBytes, one Qt rejects, and grey
/// samples (whose profile would only change the tone curve) keep the samples as they are.
/// A null image for arguments out of range or when the memory cannot be had.
///
/// Threads: any thread.
QImage imageForDisplay(const uchar* samples, int width, int height, int spp, qsizetype bytesPerRow,
                       const QByteArray& iccProfile);

}  // namespace platform
