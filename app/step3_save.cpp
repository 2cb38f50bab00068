// ImageSelectionController: Save in step 3. The current image becomes the full-size picture at
// 16 bits; the save panel proposes the first checked photo's name with the output size; the
// step-3 adjustments reach the full-size picture; a smaller output size reduces it; then a
// fresh VexoMiscUtils writes it with the job's metadata and copies the base photo's tags.
//
// Only a written file ends the job. A failure (the saver refusing, a writer's error, the
// full-size refresh failing) puts the document's finished image back as Save found it and lets
// the window run again, so a full disk or a folder without permission never costs the user the
// full-resolution render.
#include <QFileInfo>

#include "adjust/vexo_misc_utils.h"
#include "adjust/window_helpers.h"
#include "app/finish_controller.h"
#include "app/image_selection_controller.h"
#include "app/save_panel.h"
#include "app/saving.h"
#include "objects/app/lv_hdr_image_document.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/diagnostics.h"

namespace {

using adjust::key;

}  // namespace

ImageSelectionController::Step3Save ImageSelectionController::saveFromStep3(
    FinishController& finish) {
    if (!m_document) return Step3Save::NoImage;
    LVHdrImageDocument& doc = *m_document;

    // The current image is the full-size picture at 16 bits (the crop of Save included).
    const QVariantMap geometry = doc.getLVImageInfosDico();
    int width = _wCurImage, height = _hCurImage;
    if (geometry.contains(key(LVHdrImageDocument::kWidthFullRes)))
        width = geometry.value(key(LVHdrImageDocument::kWidthFullRes)).toInt();
    if (geometry.contains(key(LVHdrImageDocument::kHeightFullRes)))
        height = geometry.value(key(LVHdrImageDocument::kHeightFullRes)).toInt();
    const int spp = _sppCurImage;
    setCurImage(width, height, spp, 16);
    QByteArray record = getImageDimsData();

    int wS = 0, hS = 0;
    const QVariantMap size = finish.sizeForSaving();
    if (!size.isEmpty()) {
        wS = size.value(QStringLiteral("WidthForSaving")).toInt();
        hS = size.value(QStringLiteral("HeightForSaving")).toInt();
    }

    const QString proposed =
        saving::proposedSavePath(m_jobFirstCheckedPath, wS, hS, _wCurImage, _hCurImage);
    QStringList jobSources = _sourcePath;
    for (const JobPhoto& photo : m_jobPhotos)
        if (!jobSources.contains(photo.path)) jobSources << photo.path;
    finish.savePanel().setJobSourcePaths(jobSources);
    const QString path = finish.pathToSave(proposed);
    if (path.isEmpty()) return Step3Save::RunAgain;

    m_openInAppPath = finish.openInAppPath();
    // What Save found, to put back if the save fails.
    const QByteArray found = doc.getFinalImageFullRes();
    auto failed = [&] {
        doc.setFinalImageFullRes(found);
        setCurImage(width, height, spp, 16);
        return Step3Save::RunAgain;
    };
    if (!finish.refreshImage(true)) {
        platform::Alerts::run(m_bundle.localizedString(QStringLiteral("Error")),
                              m_bundle.localizedString(QStringLiteral(
                                  "The adjustments could not be applied to the full-size "
                                  "picture, so it was not saved. Please try again.")),
                              {m_bundle.localizedString(QStringLiteral("OK"))});
        return failed();
    }
    QByteArray image = doc.getFinalImageFullRes();
    if (image.isEmpty()) return Step3Save::NoImage;

    // A smaller output size: the reduced copy becomes the finished image. Without memory for it
    // the picture is saved at full size, under the name that carries the chosen size.
    if (wS >= 1 && hS >= 1 && wS < _wCurImage && hS < _hCurImage) {
        const QByteArray profile = doc.getMetadataDico()
                                       .value(key(LVHdrImageDocument::kColorSyncProfileData))
                                       .toByteArray();
        const QByteArray reduced = saving::reduceForSaving(image, _wCurImage, _hCurImage, spp, wS,
                                                           hS, profile, m_jobCalls.reductionHooks);
        if (!reduced.isNull()) {
            setCurImage(wS, hS, spp, 16);
            record = getImageDimsData();
            image = reduced;
            doc.setFinalImageFullRes(reduced);
        } else {
            platform::logMessage(QStringLiteral("save"),
                                 QStringLiteral("the picture could not be reduced to %1 x %2: "
                                                "saved at %3 x %4")
                                     .arg(wS)
                                     .arg(hS)
                                     .arg(_wCurImage)
                                     .arg(_hCurImage));
        }
    }

    VexoMiscUtils saver;
    saver.setSavingDefaults(&m_defaults);
    saver.setSavingBundle(&m_bundle);
    saver.setImageDimsFrom(record);
    saver.setProfileData(_profileData);
    saver.setExifData(_exifData);
    saver.setGpsData(_gpsData);
    saver.setIptcData(_iptcData);
    const int base = saving::basePhotoPosition(_indexBasePhoto, int(m_jobPhotos.size()));
    const QVariantMap settings{{QStringLiteral("settingsMethod"), _curMethod},
                               {QStringLiteral("settingsData"), _curParam},
                               {QStringLiteral("SourcePhotoPath"),
                                m_jobPhotos.isEmpty() ? QString() : m_jobPhotos[base].path}};
    const int result = saver.saveProcessedImage(image, path, m_openInAppPath, settings);
    if (result < 0) {
        platform::Alerts::run(m_bundle.localizedString(QStringLiteral("Error")),
                              m_bundle
                                  .localizedString(QStringLiteral(
                                      "Could not save image file: %@\r\nError code is: %d"))
                                  .replace(QStringLiteral("%d"), QString::number(result))
                                  .replace(QStringLiteral("%@"), path),
                              {m_bundle.localizedString(QStringLiteral("OK"))});
        return failed();
    }
    m_lastSavedPath = path;
    return Step3Save::Saved;
}
