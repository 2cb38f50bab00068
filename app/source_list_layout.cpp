// The source list's layout. The rules are written with y growing upward from the box's bottom
// (bottom edge = H - (top + h + row x pitch)) and computed in single precision, taking integer
// parts wherever a size becomes whole; qtFrameFromYUp turns each frame into Qt's coordinates in
// one place. Two guards beyond those rules: a single
// row has no gap between rows to divide its spare height by, so it only shrinks when the box is
// shorter than the image; and every size is kept at one pixel or more, so that a box smaller
// than the rules allow for (19 photos in a few pixels) still gives drawable frames.
#include "app/source_list_layout.h"

namespace lv_app {

namespace {

constexpr int kMaxDrawnWidth = 120;
constexpr int kMaxDrawnHeight = 80;
constexpr int kOneColumnMaxPhotos = 5;
constexpr float kMaxRowGap = 30;
constexpr float kMinRowGap = 10;
constexpr float kMinColumnGap = 30;
constexpr float kCheckBoxWidth = 30;
constexpr float kCheckBoxHeight = 20;
constexpr float kOneColumnLeft = 55;
constexpr float kTwoColumnsLeft = 20;

// Integer part of a size, at least one pixel; NaN (a box of no height over no gaps) is 1 too.
int wholeSize(float value) {
    if (!(value >= 1)) return 1;
    return value >= 1e9f ? 1'000'000'000 : static_cast<int>(value);
}

}  // namespace

QRect qtFrameFromYUp(const QRectF& frame, double boxHeight) {
    return QRectF(frame.x(), boxHeight - (frame.y() + frame.height()), frame.width(),
                  frame.height())
        .toRect();
}

QSize sourceListDrawnSize(QSize thumbnail) {
    const int width = thumbnail.width(), height = thumbnail.height();
    if (width < 1 || height < 1) return {};
    if (width < height && height > kMaxDrawnHeight)
        return {wholeSize(float(width) * kMaxDrawnHeight / float(height)), kMaxDrawnHeight};
    if (width > kMaxDrawnWidth)
        return {kMaxDrawnWidth, wholeSize(float(height) * kMaxDrawnWidth / float(width))};
    return thumbnail;
}

SourceListLayout layoutSourceList(QSize thumbnail, int count, int checkBoxCount, QSize box) {
    SourceListLayout layout;
    const QSize drawn = sourceListDrawnSize(thumbnail);
    if (drawn.isEmpty()) return layout;
    layout.drawnSize = layout.imageSize = drawn;
    if (count < 1) return layout;

    const float boxH = float(box.height());  // H
    const float boxW = float(box.width());   // W
    const float thumbW = float(thumbnail.width()), thumbH = float(thumbnail.height());
    int w = drawn.width(), h = drawn.height();
    const int columns = count <= kOneColumnMaxPhotos ? 1 : 2;
    const int rows = columns == 1 ? count : (count + 1) / 2;

    // Rows: the gap between rows, and between the box's top and the first row.
    const float spare = boxH - float(rows) * float(h);
    float gap = spare / float(rows + 1);
    float top = 0;
    if (gap > kMaxRowGap) {
        gap = kMaxRowGap;
        top = (spare - float(rows - 1) * kMaxRowGap) / 2;
    } else if (gap >= kMinRowGap) {
        top = gap;
    } else if (rows == 1) {
        gap = 0;
        if (spare < 0) {
            h = wholeSize(boxH);
            w = wholeSize(thumbW * float(h) / thumbH);
            layout.drawnSize = QSize(w, h);
        }
    } else {
        gap = spare / float(rows - 1);
        if (gap < kMinRowGap) {
            gap = kMinRowGap;
            h = wholeSize((boxH - float(rows - 1) * kMinRowGap) / float(rows));
            w = wholeSize(thumbW * float(h) / thumbH);
            layout.drawnSize = QSize(w, h);
        }
    }

    // Columns: the gap between the two, the images narrowed when it would be below 30.
    float columnGap = 0;
    if (columns == 2) {
        columnGap = (boxW - kTwoColumnsLeft) - 2 * (float(w) + kCheckBoxWidth);
        if (columnGap < kMinColumnGap) {
            columnGap = kMinColumnGap;
            w = wholeSize(((boxW - kTwoColumnsLeft) - kMinColumnGap) / 2 - kCheckBoxWidth);
            h = wholeSize(thumbH * float(w) / thumbW);
        }
    }
    layout.rows = rows;
    layout.columns = columns;
    layout.imageSize = QSize(w, h);

    const float pitch = gap + float(h);
    const bool withCheckBoxes = checkBoxCount >= 2;
    for (int k = 0; k < count; ++k) {
        const int row = columns == 1 ? k : k % rows;
        const int column = k / rows;
        const float bottom = boxH - (top + float(h) + float(row) * pitch);
        const float left = columns == 1 ? kOneColumnLeft
                                        : float(column) * (columnGap + float(w) + kCheckBoxWidth) +
                                              kTwoColumnsLeft;
        if (withCheckBoxes && k < checkBoxCount) {
            // Centred on the image: half its height rounded down, less half the box's.
            const float boxBottom = bottom + float(h / 2) - kCheckBoxHeight / 2;
            layout.checkBoxFrames.push_back(
                qtFrameFromYUp(QRectF(left, boxBottom, kCheckBoxWidth, kCheckBoxHeight), boxH));
        }
        // The image keeps the check box's place even where there is none.
        layout.imageFrames.push_back(
            qtFrameFromYUp(QRectF(left + kCheckBoxWidth, bottom, w, h), boxH));
    }
    return layout;
}

}  // namespace lv_app
