// Ghost removal with the fusion methods through the application's path: a warm white sill in
// full sun, near white in all three photos (one EV apart), under a saturated sunlit orange wall,
// with a head moving in front of both; listed as three JPEGs whose loader gives the bracket's
// pixels, Next with ghost removal on at each strength of the merge options, the step-2 preview
// of the method rendered, step 2 accepted and the worker's full-size fusion. Where the ghost
// mask covers the sill, both pictures keep the sill's white: no channel pulled apart from the
// others and no darkening, "Fusion/Interior" as "Fusion/Natural".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "adjust/image_adjustment_controller.h"
#include "app/image_selection_controller.h"
#include "imaging/core/core.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/app/merge_settings.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "tests/app/bracket_job.h"
#include "tests/app/source_fixtures.h"
#include "tests/platform/gui_application.h"

namespace lvtest_app {
namespace {

constexpr int kWidth = 160, kHeight = 120;

/// The bracket: EV -1, 0 and +1 (8 bits, a plain 2.2 power), a sky, a dark wall with a plant,
/// a saturated orange wall in full sun (its red clips in the brighter photos, its green is well
/// exposed only in the brightest), below it the sill at (249, 249, 244) in every photo, and a
/// head moving right by a tenth of the width per photo across the wall and the sill.
struct SillBracket {
    std::vector<uint8_t> photos;  // three photos, RGB, one after another
    int sillX0 = 0, sillX1 = 0, sillY0 = 0, sillY1 = 0;
    double headX[3] = {}, headY = 0, headRadius = 0;
    static constexpr int kSill[3] = {249, 249, 244};

    /// Whether (x, y) is on the sill at least two pixels inside it and two pixels clear of
    /// every place of the head.
    bool clearSill(int x, int y) const {
        if (x < sillX0 + 2 || x >= sillX1 - 2 || y < sillY0 + 2 || y >= sillY1 - 2) return false;
        for (double hx : headX)
            if (std::hypot(x - hx, y - headY) < headRadius + 2) return false;
        return true;
    }
};

SillBracket makeSillBracket(int w, int h) {
    SillBracket b;
    b.sillX0 = int(w * 0.38), b.sillX1 = int(w * 0.62);
    b.sillY0 = int(h * 0.55), b.sillY1 = int(h * 0.8);
    b.headY = h * 0.5, b.headRadius = h * 0.22;
    const double evs[3] = {-1, 0, 1};
    auto encode = [](double e) {
        return uint8_t(std::lround(255.0 * std::pow(std::clamp(e, 0.0, 1.0), 1 / 2.2)));
    };
    b.photos.reserve(size_t(w) * size_t(h) * 9);
    for (int i = 0; i < 3; ++i) {
        b.headX[i] = w * (0.4 + 0.1 * i);
        const double k = std::exp2(evs[i]) * 0.5;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double t = double(x) / w;
                double rgb[3] = {0.1 + 0.2 * t, 0.12 + 0.15 * t, 0.18};  // the dark wall
                if (y < h * 0.2) {                                       // the sky
                    rgb[0] = 0.4 + 0.3 * t, rgb[1] = 0.7 + 0.5 * t, rgb[2] = 1.2 + 1.2 * t;
                } else if (x < w * 0.15) {  // the plant
                    rgb[0] = 0.04, rgb[1] = 0.12, rgb[2] = 0.03;
                } else if (y < b.sillY0) {  // the orange wall
                    rgb[0] = 1.2 + t, rgb[1] = 0.2 + 0.25 * t, rgb[2] = 0.05 + 0.1 * t;
                } else if (y >= b.sillY1 && x > w * 0.3) {  // a blue floor
                    rgb[0] = 0.3 + 0.3 * t, rgb[1] = 0.6 + 0.5 * t, rgb[2] = 1.0 + t;
                }
                uint8_t v[3];
                for (int c = 0; c < 3; ++c)
                    v[c] = encode(rgb[c] * k);
                if (x >= b.sillX0 && x < b.sillX1 && y >= b.sillY0 && y < b.sillY1)
                    for (int c = 0; c < 3; ++c)
                        v[c] = uint8_t(SillBracket::kSill[c]);
                if (std::hypot(x - b.headX[i], y - b.headY) < b.headRadius) {
                    const double skin[3] = {0.3, 0.16, 0.1};
                    for (int c = 0; c < 3; ++c)
                        v[c] = encode(skin[c] * k);
                }
                b.photos.insert(b.photos.end(), v, v + 3);
            }
    }
    return b;
}

/// What a picture shows on the clear sill.
struct SillLook {
    int pixels = 0;
    int masked = 0;     // of them where the ghost mask is set
    int cyan = 0;       // pixels whose red falls more than 3 levels below green or blue
    int maxSpread = 0;  // largest max - min of a pixel's channels
    int darkest = 255;  // lowest channel
    double mean[3] = {};
};

SillLook sillLook(const SillBracket& b, const QByteArray& mask, const uint8_t* rgb8,
                  const uint16_t* rgb16) {
    SillLook s;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const size_t k = size_t(y) * kWidth + size_t(x);
            if (!b.clearSill(x, y)) continue;
            s.masked += (uint8_t(mask[qsizetype(k >> 3)]) >> (7 - (k & 7))) & 1;
            int v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = rgb8 ? rgb8[k * 3 + size_t(c)] : rgb16[k * 3 + size_t(c)] >> 8;
            const int spread = std::max({v[0], v[1], v[2]}) - std::min({v[0], v[1], v[2]});
            ++s.pixels;
            s.cyan += std::max(v[1], v[2]) - v[0] > 3;
            s.maxSpread = std::max(s.maxSpread, spread);
            s.darkest = std::min({s.darkest, v[0], v[1], v[2]});
            for (int c = 0; c < 3; ++c)
                s.mean[c] += v[c];
        }
    for (double& m : s.mean)
        m /= std::max(s.pixels, 1);
    return s;
}

class GhostRemovalFusion : public lvtest::TempDirTest {
  protected:
    void SetUp() override {
        lvtest::guiApplication();
        TempDirTest::SetUp();
        bracket = makeSillBracket(kWidth, kHeight);
    }

    /// Next with ghost removal at the merge options' stored strength, the step-2 preview of
    /// method, and Process: the preview's picture and ghost mask, the finished image.
    void runJob(int storedStrength, int method) {
        // Built by appending: a literal plus a temporary string sets off GCC 12's -Wrestrict.
        std::string name = "d";
        name.append(std::to_string(storedStrength)).append("_").append(std::to_string(method));
        platform::Defaults defaults(QString::fromStdString(path((name + ".ini").c_str())));
        storeGhostRemovalWithoutAlignment(defaults, storedStrength);
        ImageSelectionController controller(defaults, platform::Bundle::main());
        ImageSelectionController::JobCalls calls;
        calls.dumpFolder = QString::fromStdString(path(""));
        calls.loadPhoto = bracketLoader(controller, bracket.photos, kWidth, kHeight);
        calls.step2 = [&](ImageAdjustmentController& a) {
            a.buildInitialSettingValuesDico();
            a.setCurMethod(method);
            a.setRenderOnThread(false);
            a.changeBasePreviewSizeTo(0);
            a.refreshPreview();
            preview = a.tonemappedImageData();
            previewMask = controller.document()->getGhostMasksForPreview();
            return 1;
        };
        ASSERT_TRUE(runToStep3(controller, calls, writeBracketJpegs(path(""), kWidth, kHeight),
                               [&] { finished = controller.document()->getFinalImageFullRes(); }));
    }

    SillBracket bracket;
    QByteArray preview, previewMask, finished;
    platform::Alerts::ScopedHandler alerts{[](const platform::AlertRequest& r) {
        ADD_FAILURE() << qPrintable(r.title) << ": " << qPrintable(r.message);
        return 0;
    }};
};

TEST_F(GhostRemovalFusion, AWhiteSillWhereTheHeadMovedKeepsItsColourAtEveryStrength) {
    // "Very Mild" to "Very Strong"; the mask of the full size is the preview's (one size).
    for (int stored : {20, 35, 50, 65, 80})
        for (int method : {kMethodFusionNatural, kMethodFusionInterior}) {
            SCOPED_TRACE(testing::Message() << "strength " << stored << ", method " << method);
            preview = previewMask = finished = QByteArray();
            ASSERT_NO_FATAL_FAILURE(runJob(stored, method));
            ASSERT_EQ(preview.size(), qsizetype(kWidth) * kHeight * 3);
            ASSERT_EQ(finished.size(), qsizetype(kWidth) * kHeight * 3 * 2);
            const SillLook looks[2] = {
                sillLook(bracket, previewMask, reinterpret_cast<const uint8_t*>(preview.data()),
                         nullptr),
                sillLook(bracket, previewMask, nullptr,
                         reinterpret_cast<const uint16_t*>(finished.data()))};
            for (const SillLook& s : looks) {
                SCOPED_TRACE(&s == &looks[0] ? "preview" : "full size");
                EXPECT_GT(s.masked, 150);  // the mask covers the sill beside the head
                EXPECT_EQ(s.cyan, 0)
                    << s.pixels << " pixels, largest spread " << s.maxSpread << ", mean ("
                    << s.mean[0] << ", " << s.mean[1] << ", " << s.mean[2] << ")";
                // The sill's spread of 5 levels, and the little the blend's coarse levels bring
                // of the orange wall and the head beside it ("Fusion/Natural" as well).
                EXPECT_LE(s.maxSpread, 5 + 12);
                EXPECT_GE(s.darkest, 225);
                EXPECT_NEAR(s.mean[0], s.mean[1], 4.0);
            }
        }
}

TEST_F(GhostRemovalFusion, ThePreviewShowsTheHeadWhereTheSavedPictureDoes) {
    // The photos' exposure times (1/120, 1/60, 1/30 s) make the middle photo the reference
    // whose head fills the moving areas at full size. The preview, at the same size here, must
    // show that pose too, not the first photo's (a see-through head).
    for (int method : {kMethodFusionNatural, kMethodFusionInterior}) {
        SCOPED_TRACE(method);
        preview = previewMask = finished = QByteArray();
        ASSERT_NO_FATAL_FAILURE(runJob(50, method));
        ASSERT_EQ(preview.size(), qsizetype(kWidth) * kHeight * 3);
        ASSERT_EQ(finished.size(), qsizetype(kWidth) * kHeight * 3 * 2);
        const auto* p8 = reinterpret_cast<const uint8_t*>(preview.constData());
        const auto* f16 = reinterpret_cast<const uint16_t*>(finished.constData());
        double sum = 0;
        int n = 0, far = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool onAHead =
                    std::any_of(std::begin(bracket.headX), std::end(bracket.headX), [&](double hx) {
                        return std::hypot(x - hx, y - bracket.headY) < bracket.headRadius;
                    });
                if (!onAHead) continue;
                const size_t k = (size_t(y) * kWidth + size_t(x)) * 3;
                for (int c = 0; c < 3; ++c) {
                    const int d = std::abs(int(p8[k + size_t(c)]) - (f16[k + size_t(c)] >> 8));
                    sum += d;
                    far += d > 12;
                    ++n;
                }
            }
        ASSERT_GT(n, 0);
        EXPECT_LT(sum / n, 2.0);
        EXPECT_LT(far, n / 100) << "of " << n;
    }
}

}  // namespace
}  // namespace lvtest_app
