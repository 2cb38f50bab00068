// What the step-1 controller works out when step 3 saves: the name it proposes, the extension a
// chosen format gives the typed name, the base photo whose tags the copy brings, and the
// reduction of the finished picture to a smaller output size. No widget is included here.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace saving {

/// The save panel's formats, in menu order: "TIFF 16-bit" (index 0) and "JPEG" (index 1).
QStringList formatTitles();
/// The extension of a format title by its first four characters: "tif" for "TIFF", "jpg" for
/// "JPEG", empty for anything else.
QString extensionForFormat(const QString& formatTitle);

/// The proposed path: firstCheckedPath without its extension, "_<w>x<h>" of the output size
/// (wS x hS when both are at least 1, else the full size), and the photo's own extension.
QString proposedSavePath(const QString& firstCheckedPath, int wS, int hS, int wFull, int hFull);

/// The path to write for the name chosen in the panel and the format's extension (without the
/// dot): the extension appended, or put in place of a typed ending that already names the
/// format in any case and either spelling (".tif"/".tiff", ".jpg"/".jpeg"), so that
/// "house.JPEG" becomes "house.jpg", never "house.JPEG.jpg".
QString withFormatExtension(const QString& chosen, const QString& extension);

/// The position among the job's merged photos of the base photo whose tags are copied:
/// indexBasePhoto, or 0 when it is negative or not below count.
int basePhotoPosition(int indexBasePhoto, int count);

/// Failures to inject into the reduction (tests).
struct ReductionHooks {
    bool failAllocation = false;     // no memory for the reduced image
    bool failScaledPicture = false;  // the scaled picture cannot be made
};

/// The finished picture reduced to wS x hS: an 8-bit picture of the high bytes (grey for one
/// sample per pixel, RGB otherwise, profile attached) scaled with Qt's smooth transformation,
/// read back one pixel per output pixel, each 8-bit sample v stored as v x 256; when that
/// picture cannot be made, lv_downsample (type 16) of the 16-bit image.
/// @param image16  w x h x spp native 16-bit samples, rows packed.
/// @param spp      1 or 3.
/// Returns: wS x hS x spp 16-bit samples; null without memory for them or when neither way
///          works (the caller then saves at full size).
QByteArray reduceForSaving(const QByteArray& image16, int w, int h, int spp, int wS, int hS,
                           const QByteArray& profile, const ReductionHooks& hooks = {});

/// True when the two paths name one file (the same device and inode, through links).
bool sameFile(const QString& a, const QString& b);

}  // namespace saving
