// The step-2 job fixture. The photos are rendered directly at the preview size, which is what
// Next leaves in the document after it reduces them; the exposures are known, so the merge
// takes them as EXIF exposures. Several photos are spread evenly: three at EV -2, 0, +2, more in
// steps of one EV around 0.
#include "tests/support/step2_job.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include "adjust/image_adjustment_controller.h"
#include "adjust/vexo_misc_utils.h"
#include "imaging/merge/merge.h"
#include "objects/app/preview_levels.h"
#include "objects/image_dims.h"
#include "objects/merge/merge_to_hdr.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "tests/support/bracket.h"
#include "tests/support/exif_jpegs.h"

namespace lvtest {

namespace {

// 1 photo: {0}. 2 or 3 photos span 4 EV: 2 gives {-2, +2}, 3 gives {-2, 0, +2}. From 4 photos on,
// steps are one EV centred on 0: 4 gives {-1.5, -0.5, 0.5, 1.5}, 5 gives {-2, -1, 0, 1, 2}.
std::vector<double> evsFor(int photos) {
    if (photos == 1) return {0.0};
    const double step = photos <= 3 ? 4.0 / (photos - 1) : 1.0;
    std::vector<double> evs;
    for (int i = 0; i < photos; ++i)
        evs.push_back((i - (photos - 1) / 2.0) * step);
    return evs;
}

// A ramp from radiance 1/16 to 16 (the EV -2 photo's clipping point is 4) under dark lines.
std::vector<float> fine_grid_scene(int w, int h) {
    std::vector<float> scene(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // One-pixel dark lines on every fifth column and row, at offset 2, at 0.3 of the
            // ramp's level.
            const bool line = x % 5 == 2 || y % 5 == 2;
            // The exponent runs from just above -4 at x = 0 to just below +4 at x = w - 1, so tone
            // covers about 1/16 to 16 from left to right.
            const float tone = float(std::exp2(8.0 * (x + 0.5) / w - 4.0)) * (line ? 0.3f : 1.0f);
            float* px = &scene[3 * (size_t(y) * size_t(w) + size_t(x))];
            px[0] = px[1] = px[2] = tone;
        }
    return scene;
}

// kNone gives a null QByteArray, which later skips the profile metadata and sets iccLength to 0.
// Otherwise the named .icc resource is read, and a missing path or a failed open throws.
QByteArray profileBytes(Step2Profile profile) {
    if (profile == Step2Profile::kNone) return {};
    const QString name = profile == Step2Profile::kSrgb ? QStringLiteral("sRGB Profile")
                                                        : QStringLiteral("AdobeRGB1998");
    QFile file(platform::Bundle::main().pathForResource(name, QStringLiteral("icc")));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        throw std::invalid_argument("the resources hold no profile " + name.toStdString());
    return file.readAll();
}

}  // namespace

// The steps run in order: preview levels from defaults, the preview size at the largest level,
// photos rendered at that size, an HDR merge with the known exposures, then the document, an
// optional ghost mask and the dims record.
Step2Job make_step2_job(const Step2JobOptions& options, const platform::Defaults& defaults) {
    if (options.photos < 1 || options.photos > 9)
        throw std::invalid_argument("make_step2_job: 1 to 9 photos");
    const int w = options.photoSize.width(), h = options.photoSize.height();
    if (w < 16 || h < 16) throw std::invalid_argument("make_step2_job: photos below 16 pixels");

    Step2Job job;
    job.imageCount = options.photos;
    job.origSize = options.photoSize;
    const QVariantMap levels = lv_objects::getBasePreviewSizes(w, h, defaults);
    job.minLevel = levels.value(lv_objects::kPreviewMinSizeKey).toInt();
    job.maxLevel = levels.value(lv_objects::kPreviewMaxSizeKey).toInt();
    job.defaultLevel = levels.value(lv_objects::kPreviewDefaultSizeKey).toInt();
    const QSizeF preview = VexoMiscUtils::tm3BasePreviewSize(
        VexoMiscUtils::previewDimForSizeLevel(job.maxLevel, w, h), QSizeF(w, h));
    // The preview size is truncated to whole pixels; the photos, the merge and the document all
    // use pw x ph.
    const int pw = int(preview.width()), ph = int(preview.height());
    job.previewSize = QSize(pw, ph);

    BracketOptions bracketOptions;
    // The demo options replace the whole struct, so the EVs are set after them.
    if (options.movingSquare) bracketOptions = moving_square_demo_options(pw, ph);
    bracketOptions.evs = evsFor(options.photos);
    if (bracketOptions.object) {
        bracketOptions.object->centres.clear();
        // One centre a photo, alternating u = 0.25 and 0.5 at v = 0.65. With 3 photos that gives
        // 0.25, 0.5, 0.25, so the object moves between neighbouring photos.
        for (int i = 0; i < options.photos; ++i)
            bracketOptions.object->centres.push_back({i % 2 ? 0.5 : 0.25, 0.65});
    }
    std::vector<uint8_t> stack;
    if (options.fineGrid) {
        // Photos are appended one after another in EV order into one contiguous 8-bit stack, the
        // same layout stacked_photos8 gives.
        for (const std::vector<uint8_t>& photo :
             photos_of_scene(fine_grid_scene(pw, ph), pw, ph, bracketOptions.evs))
            stack.insert(stack.end(), photo.begin(), photo.end());
    } else {
        stack = stacked_photos8(make_bracket(pw, ph, bracketOptions));
    }
    const QByteArray photos(reinterpret_cast<const char*>(stack.data()), qsizetype(stack.size()));

    ImageDimsRecord mergeDims;
    mergeDims.width = pw;
    mergeDims.height = ph;
    mergeDims.samplesPerPixel = 3;
    mergeDims.bitsPerSample = 8;
    // Exposure times are 2^EV relative to EV 0: EV -2 gives 0.25 and +2 gives 4.
    std::vector<float> exposures;
    for (double ev : bracketOptions.evs)
        exposures.push_back(float(std::exp2(ev)));
    MergeToHDR merge;
    merge.setImageDims(image_dims_to_data(mergeDims));
    merge.setImageCount(options.photos);
    merge.setDeltaT(QByteArray(reinterpret_cast<const char*>(exposures.data()),
                               qsizetype(exposures.size() * sizeof(float))));
    merge.setCamCurve(merge.makeCurve(2.2f, 1));
    const QByteArray hdr = merge.mergeImagesToHDR(1, photos, 1, 0.0f, nullptr);
    // A null result is the merge's failure; lastResult is added to the message.
    if (hdr.isNull())
        throw std::runtime_error("make_step2_job: merge failed with " +
                                 std::to_string(merge.lastResult()));

    job.document = std::make_unique<LVHdrImageDocument>();
    LVHdrImageDocument& doc = *job.document;
    // Both the original photo size and the preview size are recorded, because the photos stand for
    // larger originals reduced to the preview.
    doc.setLVImageInfosFrom({{LVHdrImageDocument::kWidthOrigUncropped, w},
                             {LVHdrImageDocument::kHeightOrigUncropped, h},
                             {LVHdrImageDocument::kSamplesPerPixel, 3},
                             {LVHdrImageDocument::kBitsPerSampleOrig, 8},
                             {LVHdrImageDocument::kCountSourcePhotos, options.photos},
                             {LVHdrImageDocument::kWidthPreview, pw},
                             {LVHdrImageDocument::kHeightPreview, ph}});
    doc.setAlignedPhotosForPreview(photos);
    doc.setMergedHdrForPreview(hdr);
    job.profile = profileBytes(options.profile);
    if (!job.profile.isNull())
        doc.setMetadataDico({{LVHdrImageDocument::kColorSyncProfileData, job.profile}});

    if (options.movingSquare) {
        std::vector<float> params(kDeghostParamCount, 0.0f);
        params[kDeghostStrength] = 70;
        std::vector<float> evs(size_t(options.photos), 0.0f);
        // One bit a pixel, rounded up: 100 x 75 = 7500 pixels gives 937 + 1 = 938 bytes.
        QByteArray mask(qsizetype((int64_t(pw) * ph >> 3) + 1), '\0');
        lv_ghost_detect(params.data(), options.photos, pw, ph, 3, 8, 2.0f, 0, evs.data(),
                        reinterpret_cast<const uint8_t*>(photos.constData()),
                        reinterpret_cast<uint8_t*>(mask.data()));
        doc.setGhostMasksForPreview(mask);
    }

    ImageDimsRecord dims;
    dims.width = pw;
    dims.height = ph;
    dims.samplesPerPixel = 3;
    dims.bitsPerSample = 8;
    dims.bitsPerSampleOut = 8;
    dims.resolutionOrRowLength = options.resolution;
    // The profile is read above so that its length can go here; 0 when no profile was asked for.
    dims.iccLength = int32_t(job.profile.size());
    dims.orientation = 1;
    dims.previewSizeLevel = job.defaultLevel;
    job.imageDims = image_dims_to_data(dims);
    return job;
}

void setup_step2_controller(ImageAdjustmentController& controller, const Step2Job& job) {
    controller.setIsRealtorEdition(1);
    controller.setImageCount(job.imageCount);
    controller.setOrigImageDim(QSizeF(job.origSize));
    // The middle photo is the base: index 1 (EV 0) of 3, index 2 (EV +0.5) of 4.
    controller.setIndexBasePhoto(job.imageCount / 2);
    controller.setBiggestPreviewDim(QSizeF(job.previewSize));
    controller.setImageDimsData(job.imageDims);
    controller.setMinMaxPreviewSize(QPointF(job.minLevel, job.maxLevel));
    // The controller gets a raw pointer; the Step2Job keeps ownership, so the job must outlive the
    // controller's use of the document.
    controller.pointToLVDocInfo(job.document.get());
}

// Mean of blue minus red over a 5 x 5 block centred at the fractional position (fx, fy). For
// example, fx = 0.5 on width 100 gives columns 48 to 52. The result is positive for bluish pixels,
// and 0 when the block would leave the image or the buffer is shorter than width x height x 3
// bytes.
double blueness(const QByteArray& rgb, const QSize& size, double fx, double fy) {
    const int cx = int(fx * size.width()), cy = int(fy * size.height());
    if (cx < 2 || cy < 2 || cx + 2 >= size.width() || cy + 2 >= size.height() ||
        rgb.size() < qsizetype(3) * size.width() * size.height())
        return 0;
    const auto* px = reinterpret_cast<const uint8_t*>(rgb.constData());
    double sum = 0;
    for (int y = cy - 2; y <= cy + 2; ++y)
        for (int x = cx - 2; x <= cx + 2; ++x) {
            const uint8_t* p = px + 3 * (size_t(y) * size_t(size.width()) + size_t(x));
            sum += double(p[2]) - double(p[0]);
        }
    return sum / 25.0;
}

Step2Job make_step2_job(const Step2JobOptions& options) {
    // Defaults backed by a file path in a fresh temporary directory, so no earlier settings file
    // exists there. QTemporaryDir removes the directory when this returns.
    QTemporaryDir folder;
    const platform::Defaults none(folder.filePath("d.ini"));
    return make_step2_job(options, none);
}

}  // namespace lvtest
