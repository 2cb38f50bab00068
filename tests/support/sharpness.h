// The fine detail of a picture, as a photographer judges a preview beside the saved picture:
// the mean absolute Laplacian of its luma, and a preview's against the saved picture brought
// to the preview's size the way the preview view reduces a larger rendering (an area average).
#pragma once

#include <QImage>
#include <QSize>

namespace lvtest {

/// Mean absolute 4-neighbour Laplacian of the luma (54 R + 183 G + 19 B) / 256 over the
/// pixels that have all four neighbours; 0 for a picture under 3 x 3 pixels.
double sharpness(const QImage& picture);

/// sharpness(preview) over the sharpness of saved reduced to the preview's size with
/// adjust::scaledForPreview (Qt's smooth scaling: an area average); 0 when saved has no
/// detail or is smaller than the preview.
double sharpness_against(const QImage& preview, const QImage& saved);

}  // namespace lvtest
