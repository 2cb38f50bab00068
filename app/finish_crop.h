// The arithmetic of step 3's crop and output sizes, as plain functions of values: where a crop
// rectangle drawn on the picture view falls in the step-3 image's pixels, which part of the
// rectangle lies under the pointer, and the sizes the picture can be saved at. The step-3
// controller applies them to its state.
#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace lv_app {

/// A crop in pixels of the step-3 image, origin at its top-left corner.
struct CropPixels {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const CropPixels&, const CropPixels&) = default;
};

/// The pixels under a crop rectangle of the picture view, in single precision:
/// - rect: the rectangle in the view's y-up coordinates (origin at its lower left);
/// - viewHeight: the view's bounds height; zoom: view points per pixel (1 = 100 %);
/// - imageWidth, imageHeight: the step-3 image.
/// The size is w / zoom by h / zoom (the shorter side derived from the longer one's scale), the
/// left and top edges are raised to 0, and a side that reaches or passes the image's right or
/// bottom edge is cut one pixel inside it (W - left - 1); each value is rounded half up.
/// Returns nothing for a rectangle without a positive width and height, a zoom that is not
/// above 0, or a value that is not finite or beyond an int: such a rectangle crops nothing.
/// The result may still be too small or lie outside the image; extract_crop checks that.
std::optional<CropPixels> cropPixelsForViewRect(const QRectF& rect, float viewHeight, float zoom,
                                                int imageWidth, int imageHeight);

/// The crop of an interleaved image of width x height pixels, spp samples of bits (8 or 16)
/// each, rows rowLength samples apart, through extract_crop: a new array of crop.width x
/// crop.height pixels with packed rows. Null when the crop has a side below 5 or does not lie
/// inside the image, when the image holds fewer bytes than its geometry, or when the memory
/// cannot be had (the array comes from objects/byte_arrays.h, whose test hook refuses it).
QByteArray cropInterleaved(const QByteArray& image, int width, int height, int spp, int rowLength,
                           int bits, const CropPixels& crop);

/// Area codes of the part of the crop rectangle under the pointer.
enum CropArea : int {
    kCropAreaOutside = 0,
    kCropAreaBandCut = 10,  // in the band, on no side (where the band is cut at the view's edge)
    kCropAreaUpperLeft = 11,
    kCropAreaUpperRight = 12,
    kCropAreaLowerRight = 13,
    kCropAreaLowerLeft = 14,
    kCropAreaUpper = 15,
    kCropAreaRight = 16,
    kCropAreaLower = 17,
    kCropAreaLeft = 18,
    kCropAreaInside = 20,
};

/// The area code of point for the crop rectangle rect (both y-up view coordinates) in a view of
/// viewWidth x viewHeight, in single precision: 20 inside the inner rectangle (x + 5, y + 5,
/// w - 8, h - 8); 0 outside the outer band (x - 4, y - 4, w + 8, h + 8, its origin raised to
/// 0, and the rectangle's own x and w, or y and h, where the band reaches the view's right or
/// top side); between them a corner (11 to 14), a side (15 to 18), or 10 where the band is cut.
/// Rectangles contain their left and lower edges, not their right and upper ones; the sides
/// are the half-open intervals between the band's and the inner rectangle's edges.
int cropAreaCodeAt(const QRectF& rect, const QPointF& point, float viewWidth, float viewHeight);

/// The three low-resolution sizes of a width x height picture: the long side 1280, 1024 and
/// 800, the short side in proportion (single-precision product, truncated); a square picture
/// counts as upright. Keys "WidthLoRes1", "HeightLoRes1" to "WidthLoRes3", "HeightLoRes3"
/// (ints).
QVariantMap loResWithAndHeight(int width, int height);

/// The kinds of output size. The menu lists only the sizes a picture reaches, so a place in it
/// means another size on another picture; a choice is kept by its kind instead. The numbers are
/// the places in the menu of a picture that offers all five sizes.
enum SaveSizeType : int {
    kSaveSizeFull = 0,
    kSaveSizeHalf = 1,
    kSaveSizeLoRes1280 = 2,
    kSaveSizeLoRes1024 = 3,
    kSaveSizeLoRes800 = 4,
};

/// One entry of the output-size menu: the localised word, the size and its kind.
struct SaveSizeEntry {
    QString word;
    int width = 0;
    int height = 0;
    int type = kSaveSizeFull;
    /// "<word> (<width> x <height>)".
    QString title() const;
};

/// The output sizes of a width x height picture, in menu order: "Full Size", "Half Size"
/// (halves by integer division), then each "Low-res" size that the picture reaches in both
/// width and height.
std::vector<SaveSizeEntry> saveSizeEntries(int width, int height);

/// The kind of the entry at index of entries; the full size for an index outside them.
int saveSizeTypeOf(const std::vector<SaveSizeEntry>& entries, int index);

/// The entry of entries that gives the size of kind type: the entry of that kind; for a
/// low-resolution size that the picture does not reach, the full size, which comes closest to
/// it without enlarging the picture; 0 for an unknown kind.
int saveSizeIndexFor(const std::vector<SaveSizeEntry>& entries, int type);

/// The kind of size stored in "LastCropAndSavingSizeOptions": its "SavingSizeType" when it is
/// one of the five kinds, else the full size. A file written before the choice was kept by its
/// kind holds the chosen entry's place in its picture's menu, which is the kind for the usual
/// picture that offers all five sizes.
int storedSaveSizeType(const QVariant& storedOptions);

/// {"WidthForSaving", "HeightForSaving"} (ints) for the menu entry titled selectedTitle of a
/// width x height picture: "Half Size" or one of the "Low-res" sizes, compared by the whole
/// title; an empty map (no reduction) for "Full Size", any other title, or a size whose width
/// or height is not above 0.
QVariantMap sizeForSavingTitle(const QString& selectedTitle, int width, int height);

}  // namespace lv_app
