#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

#include "adjust/vexo_misc_utils.h"

namespace {

TEST(PreviewSizes, PreviewAndContrastOptimizerSizesAtEachLevel) {
    struct Case {
        double ow, oh;
        int level;
        double pw, ph;  // the preview, to 0.01
        double cw, ch;  // at rest: the halving at or above the preview; 0: the preview itself
        double rw, rh;  // while a slider moves: the nearer halving; 0: the preview itself
    } cases[] = {
        {3872, 2592, 0, 880, 589.09, 968, 648, 968, 648},
        {3872, 2592, 1, 1056, 706.91, 1936, 1296, 968, 648},
        {3872, 2592, -3, 545, 364.83, 968, 648, 484, 324},  // the 545 floor
        // 685^2 = 469225 against 968 x 484 = 468512: just nearer the one above.
        {2592, 3872, 0, 458.55, 685, 648, 968, 648, 968},
        {2592, 3872, 3, 792.38, 1183.68, 1296, 1936, 648, 968},
        {6000, 4000, 4, 1824.77, 1216.51, 3000, 2000, 1500, 1000},
        {2999, 1999, 0, 880, 586.57, 1500, 1000, 750, 500},  // halvings round up
        {600, 400, 2, 600, 400, 0, 0, 0, 0},                 // never enlarged
        // The halving 547 x 821 is a pixel narrower than the preview: at rest the one above it.
        {4375, 6562, 1, 548.04, 822, 1094, 1641, 547, 821},
        // The 545 floor cut to 544 wide over a halving 362 high: again the one above.
        {8689, 5792, -3, 545, 363.29, 1087, 724, 544, 362},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ow << " x " << c.oh << " at " << c.level);
        const QSizeF preview = VexoMiscUtils::previewDimForSizeLevel(c.level, c.ow, c.oh);
        EXPECT_NEAR(preview.width(), c.pw, 0.01);
        EXPECT_NEAR(preview.height(), c.ph, 0.01);
        const QSizeF co = VexoMiscUtils::tm3BasePreviewSize(preview, {c.ow, c.oh});
        if (c.cw == 0) {
            EXPECT_EQ(co, preview);
        } else {
            EXPECT_EQ(co, QSizeF(c.cw, c.ch));
        }
        const QSizeF rendered = VexoMiscUtils::renderedHalvingSize(preview, {c.ow, c.oh});
        if (c.rw == 0) {
            EXPECT_EQ(rendered, preview);
        } else {
            EXPECT_EQ(rendered, QSizeF(c.rw, c.rh));
        }
    }
}

// Whatever the photos' shape and size, a preview at rest is rendered at least at its own size
// in both directions and only ever reduced for the view.
TEST(PreviewSizes, RenderingAtRestIsNeverBelowThePreview) {
    for (int ow = 16; ow <= 9000; ow += 7) {
        for (const double shape : {2.0 / 3, 3.0 / 4, 1.0, 9.0 / 16, 3.0 / 2, 16.0 / 9, 1.0 / 3}) {
            const int oh = std::max(2, int(ow * shape));
            for (int level = -3; level <= 6; ++level) {
                const QSizeF p = VexoMiscUtils::previewDimForSizeLevel(level, ow, oh);
                const QSizeF rest = VexoMiscUtils::tm3BasePreviewSize(p, QSizeF(ow, oh));
                ASSERT_GE(int(rest.width()), int(p.width())) << ow << " x " << oh << " " << level;
                ASSERT_GE(int(rest.height()), int(p.height())) << ow << " x " << oh << " " << level;
            }
        }
    }
}

// A side below 2 pixels leaves no two pyramid levels to compare; below 1 there is no scale.
TEST(PreviewSizes, ThinPhotosKeepThePreviewSize) {
    struct Case {
        double ow, oh;
        double pw, ph;
    } cases[] = {
        {6000, 3, 880, 0.44}, {1, 1, 1, 1}, {2, 2000, 0.685, 685}, {0.5, 100, 0, 0}, {100, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ow << " x " << c.oh);
        const QSizeF preview = VexoMiscUtils::previewDimForSizeLevel(0, c.ow, c.oh);
        EXPECT_NEAR(preview.width(), c.pw, 0.001);
        EXPECT_NEAR(preview.height(), c.ph, 0.001);
        EXPECT_EQ(VexoMiscUtils::tm3BasePreviewSize(preview, {c.ow, c.oh}), preview);
        EXPECT_EQ(VexoMiscUtils::renderedHalvingSize(preview, {c.ow, c.oh}), preview);
    }
    // Levels far outside the allowed ones end at the cap and the floor.
    EXPECT_EQ(VexoMiscUtils::previewDimForSizeLevel(std::numeric_limits<int>::max(), 3872, 2592),
              QSizeF(3872, 2592));
    EXPECT_NEAR(
        VexoMiscUtils::previewDimForSizeLevel(std::numeric_limits<int>::min(), 3872, 2592).width(),
        545, 0.01);
}

}  // namespace
