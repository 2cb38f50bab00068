// Ghost removal through the application's path: a bracket of a bright, hard-lit disc moving a
// few pixels beside a thin bright rail (make_ghost_edge_bracket), listed as three JPEGs one EV
// apart whose loader gives the bracket's pixels, Next with ghost removal on at a strength of the
// merge options, step 2 accepted, and the worker's full-size merge. Both merged images (the
// preview's and the full size's) show the disc once, its edge between the disc's and the
// surround's levels, and the rail without white speckles.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

#include <QFileInfo>

#include "adjust/image_adjustment_controller.h"
#include "app/image_selection_controller.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/app/merge_settings.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "tests/app/bracket_job.h"
#include "tests/app/source_fixtures.h"
#include "tests/platform/gui_application.h"
#include "tests/support/ghost_edge_bracket.h"

namespace lvtest_app {
namespace {

constexpr int kWidth = 320, kHeight = 240;

/// What a merged image shows where the disc and the rail are, on the scale of the EV 0 photo.
struct Edge {
    int ring = 0, speckles = 0;  // edge pixels of the base photo's disc, and those outside
                                 // the surround's and the disc's levels
    float darkestInside = 1e9f;  // within the base photo's disc
    float copies = 0;            // brightest where only another photo's disc stood
    int railWhite = 0;           // rail pixels brighter than the rail
};

Edge edgeOf(const lvtest::GhostEdgeBracket& b, const QByteArray& hdr, size_t base) {
    // The merge's unit follows the EXIF exposure times: brought to the EV 0 photo's scale by
    // a patch of the surround in the top left corner.
    double patch = 0, expected = 0;
    for (int y = 2; y < 12; ++y)
        for (int x = 2; x < 12; ++x) {
            patch += lvtest::merged_luminance(reinterpret_cast<const uint8_t*>(hdr.constData()),
                                              b.width, x, y);
            expected += b.radiance(base, x, y);
        }
    const float scale = patch > 0 ? float(expected / patch) : 1.0f;
    Edge e;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const float v = lvtest::merged_luminance(
                                reinterpret_cast<const uint8_t*>(hdr.constData()), b.width, x, y) *
                            scale;
            if (x >= b.railX0 && x < b.railX1) {
                e.railWhite += v > b.rail * 1.25f;
                continue;
            }
            auto dist = [&](size_t i) { return std::hypot(x - b.discX[i], y - b.discY); };
            bool inAny = false;
            for (size_t i = 0; i < b.discX.size(); ++i)
                inAny = inAny || dist(i) <= b.discRadius;
            const double d = dist(base);
            if (d <= b.discRadius - 1.5) {
                e.darkestInside = std::min(e.darkestInside, v);
            } else if (d <= b.discRadius + 1.5) {
                ++e.ring;
                e.speckles += v < b.background * 0.75f || v > b.disc * 1.25f;
            } else if (inAny) {
                e.copies = std::max(e.copies, v);
            }
        }
    return e;
}

class GhostRemovalJob : public lvtest::TempDirTest {
  protected:
    void SetUp() override {
        lvtest::guiApplication();
        TempDirTest::SetUp();
        bracket = lvtest::make_ghost_edge_bracket(kWidth, kHeight);
    }

    /// Next and Process with ghost removal at the merge options' stored strength; the
    /// preview's and the full size's merged images and the preview ghost mask.
    void runJob(int storedStrength) {
        platform::Defaults defaults(QString::fromStdString(
            path(("defaults" + std::to_string(storedStrength) + ".ini").c_str())));
        storeGhostRemovalWithoutAlignment(defaults, storedStrength);
        defaults.setDictionary(
            QString::fromLatin1(lv_objects::kNoiseReductionSettingsKey),
            QVariantMap{{QString::fromLatin1(lv_objects::kNeedNoiseReductionKey), 1}});
        ImageSelectionController controller(defaults, platform::Bundle::main());
        ImageSelectionController::JobCalls calls;
        calls.dumpFolder = QString::fromStdString(path("dump"));
        calls.loadPhoto = bracketLoader(controller, bracket.photos, kWidth, kHeight);
        calls.step2 = [&](ImageAdjustmentController& a) {
            a.buildInitialSettingValuesDico();
            a.setCurMethod(2);
            previewHdr = controller.document()->getMergedHdrForPreview();
            previewMask = controller.document()->getGhostMasksForPreview();
            return 1;
        };
        ASSERT_TRUE(runToStep3(controller, calls, writeBracketJpegs(path(""), kWidth, kHeight),
                               [&] { fullHdr = controller.document()->getMergedHdrFullRes(); }));
        base = size_t(controller.indexBasePhoto());
    }

    lvtest::GhostEdgeBracket bracket;
    QByteArray previewHdr, fullHdr, previewMask;
    size_t base = 0;
    platform::Alerts::ScopedHandler alerts{[](const platform::AlertRequest& r) {
        ADD_FAILURE() << qPrintable(r.title) << ": " << qPrintable(r.message);
        return 0;
    }};
};

size_t maskedPixels(const QByteArray& mask, size_t pixels) {
    size_t n = 0;
    for (size_t i = 0; i < pixels && (i >> 3) < size_t(mask.size()); ++i)
        n += (uint8_t(mask[qsizetype(i >> 3)]) >> (7 - (i & 7))) & 1;
    return n;
}

TEST_F(GhostRemovalJob, MovingHardLitEdgeShowsOnceWithoutSpecklesAtMediumAndVeryStrong) {
    size_t maskedMedium = 0;
    // The stored choices "Medium" (detection strength 70) and "Very Strong" (55).
    for (int stored : {50, 80}) {
        SCOPED_TRACE(stored);
        previewHdr = fullHdr = previewMask = QByteArray();
        ASSERT_NO_FATAL_FAILURE(runJob(stored));
        ASSERT_EQ(base, 1u);  // the EV 0 photo fills the ghosts
        for (const QByteArray* hdr : {&previewHdr, &fullHdr}) {
            SCOPED_TRACE(hdr == &previewHdr ? "preview" : "full size");
            ASSERT_EQ(hdr->size(), qsizetype(kWidth) * kHeight * 4);
            const Edge e = edgeOf(bracket, *hdr, base);
            EXPECT_GT(e.ring, 100);
            EXPECT_EQ(e.speckles, 0);
            // Inside the disc nothing falls back to the surround (the dark crescent where the
            // darker photo no longer shows the disc).
            EXPECT_GT(e.darkestInside, bracket.background * 10);
            EXPECT_LT(e.copies, bracket.background * 4);
            EXPECT_EQ(e.railWhite, 0);
        }
        const size_t masked = maskedPixels(previewMask, size_t(kWidth) * kHeight);
        if (stored == 50)
            maskedMedium = masked;
        else
            EXPECT_GT(masked, maskedMedium);
    }
}

}  // namespace
}  // namespace lvtest_app
