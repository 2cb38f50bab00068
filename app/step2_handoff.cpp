// ImageSelectionController: step 2 and the end of a job. Step 2 runs modally; whatever the user
// answers, the method, its settings record and the preset chosen are stored, so that the next
// job opens where this one left off. A cancel releases the step-2 controller and resets the job.
#include "adjust/image_adjustment_controller.h"
#include "app/image_selection_controller.h"
#include "objects/app/lv_hdr_image_document.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"

void ImageSelectionController::showStep2AdjustFor(ImageAdjustmentController& adjustment) {
    const int code = m_jobCalls.step2 ? m_jobCalls.step2(adjustment) : adjustment.runModal();
    _curMethod = adjustment.curMethod();
    setCurParam(adjustment.getParamData());
    if (!_curParam.isNull()) {
        m_defaults.setInteger(QStringLiteral("LastSettingsMethod"), _curMethod);
        m_defaults.setData(QStringLiteral("LastSettingsParamForMethod%1").arg(_curMethod),
                           _curParam);
        const QString preset = adjustment.curPresetName();
        m_defaults.setString(QStringLiteral("LastSettingsPresetName"),
                             preset.isEmpty() ? QStringLiteral("NoPreset") : preset);
        m_defaults.synchronize();
    }
    if (code == 1) {
        startFullRes(adjustment);
        return;
    }
    if (code != 0) return;
    if (m_adjustment.get() == &adjustment) m_adjustment.reset();
    cancelAdjustmentController();
}

void ImageSelectionController::cancelAdjustmentController() {
    finishSourcePhotosDump();
    m_document.reset();
    // The document has removed the temporary file: its descriptor and lock go too.
    m_dumpFile.reset();
    _wCurImage = _wThumbImage;
    _hCurImage = _hThumbImage;
    _sppCurImage = _sppThumbImage;
    _bpsOut = 8;
    _hasPreviewInputFromFullRes = 0;
    if (m_jobRunning) {
        // A job may have stopped trusting the photos' exposures for itself; the list's own
        // verdict holds for the next job.
        _exifFound = m_listExifFound;
        m_jobRunning = false;
    }
    handleStateStep1Buttons(true);
    if (_duringProcessAndSave) setDuringProcessAndSave(0);
}
