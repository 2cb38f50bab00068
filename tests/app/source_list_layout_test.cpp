/*
 * Checks layoutSourceList, a pure function that turns a thumbnail size, a photo count, a check box
 * count and a box size into a SourceListLayout: its columns, the thumbnail's drawn size, the image
 * size actually placed, and one frame per image and per check box. One test traces a three-photo
 * list to exact frames. A table covers single photos, portrait and embedded shapes, short and
 * narrow boxes and a missing check box. A sweep checks sizes, containment and overlap for every
 * shape and box, and a last test covers thumbnails without pixels.
 */
#include "app/source_list_layout.h"

#include <gtest/gtest.h>

namespace {

using lv_app::layoutSourceList;
using lv_app::SourceListLayout;

// Renders a rect as "x,y wxh", for example QRect(85, 30, 120, 80) as "85,30 120x80", so that a
// failed EXPECT_EQ prints both frames in a readable form.
std::string show(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

// Three 1200 x 800 photos make 180 x 120 thumbnails, drawn 120 x 80; in a box 360 high the rows
// are 30 apart and 30 from the top.
TEST(SourceListLayout, ThreePhotosInABox360High) {
    // 180 x 120 is scaled by 2/3 to 120 x 80; three rows of 80 take 240 of the 360, and the spare
    // 120 splits into four gaps of 30, giving tops 30, 140 and 250.
    const SourceListLayout layout = layoutSourceList({180, 120}, 3, 3, {400, 360});
    EXPECT_EQ(layout.columns, 1);
    EXPECT_EQ(layout.drawnSize, QSize(120, 80));
    ASSERT_EQ(layout.imageFrames.size(), 3u);
    ASSERT_EQ(layout.checkBoxFrames.size(), 3u);
    const int tops[] = {30, 140, 250};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(show(layout.imageFrames[k]), show(QRect(85, tops[k], 120, 80)));
        // The 30 x 20 check box ends at x 85, where the image begins, and its top at top + 30
        // centres it on the 80-high image (30 + 20 + 30).
        EXPECT_EQ(show(layout.checkBoxFrames[k]), show(QRect(55, tops[k] + 30, 30, 20)));
    }
}

// drawn is the thumbnail scaled for the list; image is the size actually placed, which shrinks in
// short boxes or narrow columns. Rows are centred: two 90-high rows 30 apart take 210 of 360, so
// the first starts at (360 - 210) / 2 = 75. Four 80-high rows in 400 leave 80 spare, which is five
// gaps of 16.
TEST(SourceListLayout, SizesRowsAndColumnsByCase) {
    struct Case {
        const char* name;
        QSize thumbnail;
        int count, checkBoxes;
        QSize box;
        int columns;
        QSize drawn, image;
        QRect first, last;  // the first and the last image's frame
        size_t checkBoxFrames;
    } cases[] = {
        {"one photo: no check box, the image still at 85, centred in the spare height",
         {180, 120},
         1,
         1,
         {400, 360},
         1,
         {120, 80},
         {120, 80},
         {85, 140, 120, 80},
         {85, 140, 120, 80},
         0},
        {"an embedded 160 x 120 is drawn 120 x 90; a tall box centres rows 30 apart",
         {160, 120},
         2,
         2,
         {400, 360},
         1,
         {120, 90},
         {120, 90},
         {85, 75, 120, 90},
         {85, 195, 120, 90},
         2},
        {"portrait thumbnails are drawn 80 high",
         {90, 120},
         2,
         2,
         {400, 360},
         1,
         {60, 80},
         {60, 80},
         {85, 85, 60, 80},
         {85, 195, 60, 80},
         2},
        {"rows 16 apart and 16 from the top",
         {180, 120},
         4,
         4,
         {400, 400},
         1,
         {120, 80},
         {120, 80},
         {85, 16, 120, 80},
         {85, 304, 120, 80},
         4},
        {"a short box sets rows 10 apart and shrinks the images",
         {180, 120},
         5,
         5,
         {400, 300},
         1,
         {78, 52},
         {78, 52},
         {85, 0, 78, 52},
         {85, 248, 78, 52},
         5},
        {"eight photos in a box 300 wide: two columns of 95-pixel images",
         {180, 120},
         8,
         8,
         {300, 400},
         2,
         {120, 80},
         {95, 63},
         {50, 16, 95, 63},
         {205, 253, 95, 63},
         8},
        {"six photos in a wide box keep their drawn width",
         {180, 120},
         6,
         6,
         {600, 400},
         2,
         {120, 80},
         {120, 80},
         {50, 50, 120, 80},
         {480, 270, 120, 80},
         6},
        {"a batch whose last thumbnail has no check box yet",
         {180, 120},
         3,
         2,
         {400, 360},
         1,
         {120, 80},
         {120, 80},
         {85, 30, 120, 80},
         {85, 250, 120, 80},
         2},
        {"one photo in a box lower than its image shrinks to the box",
         {180, 120},
         1,
         1,
         {400, 40},
         1,
         {60, 40},
         {60, 40},
         {85, 0, 60, 40},
         {85, 0, 60, 40},
         0},
    };
    // SCOPED_TRACE adds the case's name to every failure inside the loop, since all cases share
    // one body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SourceListLayout layout = layoutSourceList(c.thumbnail, c.count, c.checkBoxes, c.box);
        EXPECT_EQ(layout.columns, c.columns);
        EXPECT_EQ(layout.drawnSize, c.drawn);
        EXPECT_EQ(layout.imageSize, c.image);
        // ASSERT rather than EXPECT, so front() and back() below never run on an empty vector.
        ASSERT_EQ(layout.imageFrames.size(), size_t(c.count));
        EXPECT_EQ(show(layout.imageFrames.front()), show(c.first));
        EXPECT_EQ(show(layout.imageFrames.back()), show(c.last));
        EXPECT_EQ(layout.checkBoxFrames.size(), c.checkBoxFrames);
    }
}

// Up to 19 photos of any shape in any box: every size is at least a pixel, and in a box of at
// least the window's minimum nothing leaves the box or covers another view.
TEST(SourceListLayout, AnyListDrawsInAnyBox) {
    // Extreme shapes such as 180 x 1, 1 x 120 and 2 x 2 test that scaling never rounds a side down
    // to zero.
    const QSize thumbnails[] = {{180, 120}, {90, 120},  {160, 120}, {180, 1},
                                {1, 120},   {120, 120}, {2, 2}};
    // Boxes run from empty to far larger than any screen, with the window's minimum box among
    // them.
    const QSize boxes[] = {
        {0, 0},     {1, 1},     {60, 40},   {112, 100},   lv_app::kSourceListMinimumBox,
        {206, 291}, {300, 400}, {640, 480}, {1920, 1080}, {200000, 200000}};
    for (const QSize& thumbnail : thumbnails) {
        for (const QSize& box : boxes) {
            // Boxes smaller than the minimum in either dimension are checked only for positive
            // sizes; containment and overlap are checked only in roomy boxes.
            const bool roomy = box.width() >= lv_app::kSourceListMinimumBox.width() &&
                               box.height() >= lv_app::kSourceListMinimumBox.height();
            const QRect inside(QPoint(0, 0), box);
            for (int count = 1; count <= 19; ++count) {
                SCOPED_TRACE(testing::Message()
                             << thumbnail.width() << "x" << thumbnail.height() << " in "
                             << box.width() << "x" << box.height() << ", " << count << " photos");
                const SourceListLayout layout = layoutSourceList(thumbnail, count, count, box);
                ASSERT_EQ(layout.imageFrames.size(), size_t(count));
                // A single photo has no check box; from two photos on, every photo has one.
                ASSERT_EQ(layout.checkBoxFrames.size(), count >= 2 ? size_t(count) : 0u);
                EXPECT_GE(layout.drawnSize.width(), 1);
                EXPECT_GE(layout.drawnSize.height(), 1);
                // Image and check box frames go into one list, so the pairwise check also catches
                // a check box covering an image.
                std::vector<QRect> views = layout.imageFrames;
                views.insert(views.end(), layout.checkBoxFrames.begin(),
                             layout.checkBoxFrames.end());
                for (size_t i = 0; i < views.size(); ++i) {
                    ASSERT_GE(views[i].width(), 1) << show(views[i]);
                    ASSERT_GE(views[i].height(), 1) << show(views[i]);
                    if (!roomy) continue;
                    EXPECT_TRUE(inside.contains(views[i])) << show(views[i]);
                    // j < i tests each pair once.
                    for (size_t j = 0; j < i; ++j)
                        EXPECT_FALSE(views[i].intersects(views[j]))
                            << show(views[i]) << " and " << show(views[j]);
                }
            }
        }
    }
}

// A zero or negative thumbnail side gives no frames and 0 columns, even with a valid count and
// box.
TEST(SourceListLayout, ThumbnailWithoutPixelsGivesNoLayout) {
    for (const QSize& thumbnail : {QSize(0, 120), QSize(180, 0), QSize(-1, -1)}) {
        const SourceListLayout layout = layoutSourceList(thumbnail, 3, 3, {400, 360});
        EXPECT_TRUE(layout.imageFrames.empty());
        EXPECT_TRUE(layout.checkBoxFrames.empty());
        EXPECT_EQ(layout.columns, 0);
    }
}

}  // namespace
