// The geometry of the step-1 source list: the size its thumbnails are drawn at and where each
// image and check box goes in the list's box, as plain values for the window to apply.
#pragma once

#include <vector>

#include <QRect>
#include <QRectF>
#include <QSize>

namespace lv_app {

/// The smallest list box the window should allow: in a box at least this size every frame of a
/// list of up to 19 photos lies inside the box, whatever the thumbnails' size. Smaller boxes
/// still get frames of at least one pixel, some of them outside the box.
inline constexpr QSize kSourceListMinimumBox(205, 290);

/// A frame placed with y growing upward from the bottom of a box boxHeight high, as the list's
/// placement rules are written, in Qt's coordinates of that box (y growing downward from its
/// top): the same x and size, the top at boxHeight - (y + height). Rounded to whole pixels.
QRect qtFrameFromYUp(const QRectF& frame, double boxHeight);

/// The size at which a list thumbnail of thumbnail pixels is drawn, before the layout fits the
/// list into its box: a portrait thumbnail taller than 80 is drawn 80 high, any other thumbnail
/// wider than 120 is drawn 120 wide, in proportion (whole pixels, at least 1); other thumbnails
/// keep their size (also one no wider than 120 and taller than 80 that is not portrait).
/// An empty size for a thumbnail without pixels.
QSize sourceListDrawnSize(QSize thumbnail);

/// Where the list's views go in its box.
struct SourceListLayout {
    int rows = 0;     // 1 to 5 photos: one per row; more: two columns of ceil(n / 2) rows
    int columns = 0;  // 1 or 2; 0 for an empty list
    /// The drawn size after a box too short for the rows made it smaller: the size of the
    /// thumbnails' images wherever they are shown.
    QSize drawnSize;
    /// Each image view's size: drawnSize, or narrower for two columns in a narrow box.
    QSize imageSize;
    /// The image views' frames, Qt coordinates in the box, in list order.
    std::vector<QRect> imageFrames;
    /// The check boxes' frames (30 x 20, left of their images, centred on them); only when the
    /// list has two or more check boxes, and then for the first photos that have one.
    std::vector<QRect> checkBoxFrames;
};

/// Lays out count thumbnails of thumbnail pixels each (the list's common size) with
/// checkBoxCount check boxes in a box of box size:
/// - rows are 10 to 30 apart, and as far from the box's top; a taller box centres the rows 30
///   apart; a shorter one puts the first row at the top and spreads the rows over the box, and
///   when they would still be less than 10 apart, sets them 10 apart and shrinks the images to
///   fit (drawnSize changes);
/// - one column starts 55 from the box's left (check box, then image); two columns start at 20
///   and split the width, their images narrowed when the columns would be less than 30 apart.
/// Sizes are at least one pixel however small the box. A thumbnail without pixels gives an
/// empty layout; count < 1 gives only the sizes.
SourceListLayout layoutSourceList(QSize thumbnail, int count, int checkBoxCount, QSize box);

}  // namespace lv_app
