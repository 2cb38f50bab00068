// The texts the full-size job shows in its progress window, shared by the worker and the merge.
#pragma once

#include <cstddef>
#include <functional>

#include <QByteArray>
#include <QList>
#include <QVariantMap>

#include "imaging/merge/merge.h"

namespace lv_fullres {

/// The worker's failure codes, which its alert "Could not process image at full resolution -
/// return code is: %d" shows.
enum Failure : int {
    kFailurePhotoNotLoaded = -1,   ///< a photo could not be loaded
    kFailureSizesDiffer = -2,      ///< the loaded photos differ in size
    kFailureNoMemory = -4,         ///< no memory to pack the photos for fusion
    kFailureNoHdrImage = -6,       ///< the merge gave no HDR image
    kFailureNoFinishedImage = -7,  ///< tone mapping or fusion gave no finished image
};

/// Packs the first len bytes of each photo into one new buffer, in order (a short photo is
/// completed with zeros), letting go of each photo once copied; threads share the copy. A null
/// array without memory.
QByteArray packPhotos(QList<QByteArray>& photos, size_t len, int threads);

/// A loaded photo (the loader's dictionary) with the noise of its 8-bit samples reduced by
/// denoise as the merge reduces a photo of its buffer, into a new array of the photo's size;
/// null when the photo is not 8-bit, holds fewer samples than its size, no memory is left or
/// the reduction fails (the merge then takes the photo itself).
QByteArray reducedNoiseCopy(const std::function<decltype(denoise2)>& denoise,
                            const QVariantMap& photo, int threads);

/// The tile size of noise reduction for the processor count.
constexpr int noiseReductionTile(int processors) {
    return processors > 4 ? 512 : 1024;
}

constexpr char kReducingNoiseDescription[] =
    "To reveal the highlight and shadow details in an HDR scene, local contrast and detail are "
    "enhanced, but this enhancement can also make noise more prominent. Noise reduction lessens "
    "the noise in the images before the details are enhanced, and is therefore recommended for "
    "HDR processing.";

constexpr char kAligningDescription[] =
    "Bracketed photos must be of exactly the same scene for good results with HDR, but any "
    "movement of the camera when taking the photos makes them slightly different from each "
    "other. The image alignment step subtly transforms each photo to compensate for the "
    "movement, so that features match up when the photos are merged to HDR.";

}  // namespace lv_fullres
