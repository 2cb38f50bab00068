// ImageSelectionController: Save in step 3. The current image becomes the full-size picture at
// 16 bits; the save panel proposes the first checked photo's name with the output size; the
// step-3 adjustments reach the full-size picture; a smaller output size reduces it; then a
// fresh VexoMiscUtils writes it with the job's metadata and copies the base photo's tags.
//
// Only a written file ends the job. A failure (the saver refusing, a writer's error, the
// full-size refresh failing) puts the document's finished image back as Save found it and lets
// the window run again, so a full disk or a folder without permission never costs the user the
// full-resolution render.
//
// The full-size work (the refresh, the reduction, the writer and the metadata copy) runs on a
// thread of its own while the windows keep painting, with the busy cursor shown; the alerts,
// the document and the defaults are dealt with on the GUI thread, in the same order as before.
// When the job ends meanwhile (the application quitting), Save stops without touching it.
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
using Step3Save = ImageSelectionController::Step3Save;

}  // namespace

// One Save, stage by stage in the order they run.
class Step3SaveRun {
  public:
    Step3SaveRun(ImageSelectionController& controller, FinishController& finish,
                 LVHdrImageDocument& document)
        : m_controller(controller), m_finish(finish), m_doc(document) {}

    Step3Save run() {
        takeFullSizeAt16Bits();
        const QString path = choosePath();
        if (path.isEmpty()) return Step3Save::RunAgain;
        m_controller.m_openInAppPath = m_finish.openInAppPath();
        // What Save found, to put back if the save fails.
        m_found = m_doc.getFinalImageFullRes();
        if (!applyAdjustments()) return jobEnded() ? Step3Save::NoImage : failed();
        QByteArray image = m_doc.getFinalImageFullRes();
        if (image.isEmpty()) return Step3Save::NoImage;
        reduceToOutputSize(image);
        if (jobEnded()) return Step3Save::NoImage;
        if (writeFile(image, path) < 0) return failed();
        m_controller.m_lastSavedPath = path;
        return Step3Save::Saved;
    }

  private:
    // The current image is the full-size picture at 16 bits (the crop of Save included).
    void takeFullSizeAt16Bits() {
        const QVariantMap geometry = m_doc.getLVImageInfosDico();
        m_width = m_controller._wCurImage;
        m_height = m_controller._hCurImage;
        if (geometry.contains(key(LVHdrImageDocument::kWidthFullRes)))
            m_width = geometry.value(key(LVHdrImageDocument::kWidthFullRes)).toInt();
        if (geometry.contains(key(LVHdrImageDocument::kHeightFullRes)))
            m_height = geometry.value(key(LVHdrImageDocument::kHeightFullRes)).toInt();
        m_spp = m_controller._sppCurImage;
        m_controller.setCurImage(m_width, m_height, m_spp, 16);
        m_record = m_controller.getImageDimsData();
    }

    // The output size, the proposed name and the save panel; empty when no path was chosen.
    QString choosePath() {
        const QVariantMap size = m_finish.sizeForSaving();
        if (!size.isEmpty()) {
            m_wS = size.value(QStringLiteral("WidthForSaving")).toInt();
            m_hS = size.value(QStringLiteral("HeightForSaving")).toInt();
        }
        const QString proposed =
            saving::proposedSavePath(m_controller.m_job.firstCheckedPath, m_wS, m_hS,
                                     m_controller._wCurImage, m_controller._hCurImage);
        QStringList jobSources = m_controller.sourcePath();
        for (const auto& photo : m_controller.m_job.photos)
            if (!jobSources.contains(photo.path)) jobSources << photo.path;
        m_finish.savePanel().setJobSourcePaths(jobSources);
        return m_finish.pathToSave(proposed);
    }

    // The step-3 adjustments on the full-size picture; false (after the alert, unless the job
    // ended meanwhile) when they could not be applied.
    bool applyAdjustments() {
        if (m_finish.refreshImage(true)) return true;
        if (jobEnded()) return false;
        platform::Alerts::run(m_controller.m_bundle.localizedString(QStringLiteral("Error")),
                              m_controller.m_bundle.localizedString(QStringLiteral(
                                  "The adjustments could not be applied to the full-size "
                                  "picture, so it was not saved. Please try again.")),
                              {m_controller.m_bundle.localizedString(QStringLiteral("OK"))});
        return false;
    }

    // A smaller output size: the reduced copy becomes the finished image. Without memory for
    // it the picture is saved at full size, under the name that carries the chosen size.
    void reduceToOutputSize(QByteArray& image) {
        const int w = m_controller._wCurImage, h = m_controller._hCurImage;
        if (!(m_wS >= 1 && m_hS >= 1 && m_wS < w && m_hS < h)) return;
        const QByteArray profile = m_doc.getMetadataDico()
                                       .value(key(LVHdrImageDocument::kColorSyncProfileData))
                                       .toByteArray();
        const int spp = m_spp, wS = m_wS, hS = m_hS;
        const saving::ReductionHooks hooks = m_controller.m_jobCalls.reductionHooks;
        QByteArray reduced;
        finish::runBusy(
            [&] { reduced = saving::reduceForSaving(image, w, h, spp, wS, hS, profile, hooks); });
        if (jobEnded()) return;
        if (!reduced.isNull()) {
            m_controller.setCurImage(wS, hS, spp, 16);
            m_record = m_controller.getImageDimsData();
            image = reduced;
            m_doc.setFinalImageFullRes(reduced);
        } else {
            platform::logMessage(QStringLiteral("save"),
                                 QStringLiteral("the picture could not be reduced to %1 x %2: "
                                                "saved at %3 x %4")
                                     .arg(wS)
                                     .arg(hS)
                                     .arg(w)
                                     .arg(h));
        }
    }

    // The saver with the job's metadata; the writer and the metadata copy run off the GUI
    // thread inside it. A negative result shows the caller's alert.
    int writeFile(const QByteArray& image, const QString& path) {
        VexoMiscUtils saver;
        saver.setSavingDefaults(&m_controller.m_defaults);
        saver.setSavingBundle(&m_controller.m_bundle);
        saver.setImageDimsFrom(m_record);
        saver.setProfileData(m_controller._reference.profile);
        saver.setExifData(m_controller._reference.exifData);
        saver.setGpsData(m_controller._reference.gpsData);
        saver.setIptcData(m_controller._reference.iptcData);
        const int count = int(m_controller.m_job.photos.size());
        const int base = saving::basePhotoPosition(m_controller._indexBasePhoto, count);
        const QVariantMap settings{{QStringLiteral("settingsMethod"), m_controller._curMethod},
                                   {QStringLiteral("settingsData"), m_controller._curParam},
                                   {QStringLiteral("SourcePhotoPath"),
                                    count == 0 ? QString() : m_controller.m_job.photos[base].path}};
        const int result =
            saver.saveProcessedImage(image, path, m_controller.m_openInAppPath, settings);
        if (result < 0) {
            const platform::Bundle& bundle = m_controller.m_bundle;
            platform::Alerts::run(bundle.localizedString(QStringLiteral("Error")),
                                  bundle
                                      .localizedString(QStringLiteral(
                                          "Could not save image file: %@\r\nError code is: %d"))
                                      .replace(QStringLiteral("%d"), QString::number(result))
                                      .replace(QStringLiteral("%@"), path),
                                  {bundle.localizedString(QStringLiteral("OK"))});
        }
        return result;
    }

    // The document's finished image and the current image as Save found them; the window
    // runs again. After the job ended there is nothing to put back.
    Step3Save failed() {
        if (jobEnded()) return Step3Save::NoImage;
        m_doc.setFinalImageFullRes(m_found);
        m_controller.setCurImage(m_width, m_height, m_spp, 16);
        return Step3Save::RunAgain;
    }

    // The job ended while work ran off the GUI thread (the application quitting let go of the
    // document): what Save holds of it must not be touched.
    bool jobEnded() const {
        return m_controller.m_quitting || m_controller.m_document.get() != &m_doc;
    }

    ImageSelectionController& m_controller;
    FinishController& m_finish;
    LVHdrImageDocument& m_doc;
    int m_width = 0, m_height = 0, m_spp = 0;
    int m_wS = 0, m_hS = 0;
    QByteArray m_record;
    QByteArray m_found;
};

ImageSelectionController::Step3Save ImageSelectionController::saveFromStep3(
    FinishController& finish) {
    if (!m_document) return Step3Save::NoImage;
    return Step3SaveRun(*this, finish, *m_document).run();
}
