// The step-2 job fixture: what Next hands the step-2 window for the synthetic interior, made in
// code (the bracket at preview size, its merge, the job document, the step-2 dimensions record)
// and the set-up step 1 sends to the step-2 controller. For the tests, window-shot and the
// benchmarks.
#pragma once

#include <memory>

#include <QByteArray>
#include <QSize>

#include "objects/app/lv_hdr_image_document.h"

class ImageAdjustmentController;

namespace platform {
class Defaults;
}

namespace lvtest {

enum class Step2Profile { kSrgb, kAdobe, kNone };

struct Step2JobOptions {
    int photos = 3;               // 1 to 9; three are EV -2, 0 and +2
    QSize photoSize{3872, 2592};  // the photos before any reduction
    Step2Profile profile = Step2Profile::kSrgb;
    bool movingSquare = false;  // a moving square and its ghost mask (strength 70)
    // In place of the interior, fine detail under a smooth tone: a grid of one-pixel dark
    // lines every five pixels (of the preview buffers) over a ramp of 8 EV from left to right.
    bool fineGrid = false;
    int resolution = 300;  // word 5 of the dimensions record
};

/// One job as step 2 receives it.
struct Step2Job {
    int imageCount = 0;
    QSize origSize;     // the photos' size
    QSize previewSize;  // the preview buffers' size: the largest level's
    int minLevel = 0, maxLevel = 0, defaultLevel = 0;
    QByteArray imageDims;  // the 52-byte step-2 record, word 11 the starting level
    QByteArray profile;    // the ICC profile in the document, or null
    std::unique_ptr<LVHdrImageDocument> document;
};

/// Builds the job: the bracket rendered at the preview size of the largest level the photo size
/// allows (getBasePreviewSizes with defaults, the two size functions), merged with MergeToHDR,
/// the document with the aligned photos, the HDR image, the geometry keys and the profile (read
/// from the resources: callers link them), the moving square's ghost mask when asked.
/// Throws std::invalid_argument for a photo count outside 1 to 9, a size below 16 pixels or a
/// profile that the resources lack; std::runtime_error when the merge fails.
Step2Job make_step2_job(const Step2JobOptions& options, const platform::Defaults& defaults);
/// The same with nothing stored in the user defaults (the starting zoom level is 0).
Step2Job make_step2_job(const Step2JobOptions& options = {});

/// Sends step 1's set-up to controller, in step 1's order, then pointToLVDocInfo.
void setup_step2_controller(ImageAdjustmentController& controller, const Step2Job& job);

/// Mean blue minus red over the 5 x 5 pixels around (fx, fy) (fractions of the sides) of a
/// picture of size with 3 bytes a pixel, rows packed: the moving square is dark blue, the
/// scene behind it is not. The square stands at (0.25, 0.65) in the even photos and at
/// (0.5, 0.65) in the odd ones.
double blueness(const QByteArray& rgb, const QSize& size, double fx, double fy);

}  // namespace lvtest
