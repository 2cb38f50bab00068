// ImageSelectionController: the run of step 3. The worker hands over here on the GUI thread
// once the finished image is in the document: the progress window goes, the step-3 window
// opens where the step-2 window was and runs modally. Its back button and close control return
// to step 2 with the same step-2 controller; every other way out ends the job, so that no
// document with full-size buffers outlives the run to be picked up by the next Next.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "adjust/adjustment_window.h"
#include "adjust/image_adjustment_controller.h"
#include "app/finish_controller.h"
#include "app/finish_window.h"
#include "app/image_selection_controller.h"
#include "objects/app/lv_hdr_image_document.h"
#include "platform/diagnostics.h"
#include "platform/notification_center.h"

void ImageSelectionController::showStep3Finish() {
    joinWorker();
    closeProgressWindow();
    emit fullResJobEnded(0);
    if (m_jobCalls.step3) {
        m_jobCalls.step3();
        finishSourcePhotosDump();
        return;
    }

    ImageAdjustmentController* adjustment = m_adjustment.get();
    const int nbProc = _nbProc;
    m_finish = std::make_unique<FinishController>(
        m_defaults, platform::NotificationCenter::defaultCenter(),
        [nbProc]() -> std::optional<long long> { return nbProc; });
    FinishController& finish = *m_finish;
    finish.setIsRealtorEdition(_isRealtorEdition);
    finish.setPointerToLVDoc(m_document.get());

    FinishWindow* window = finish.window();
    std::optional<QPointF> step2TopLeft;
    if (adjustment && adjustment->builtWindow())
        step2TopLeft = QPointF(adjustment->builtWindow()->pos());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QPointF topLeft =
            finish::step3TopLeft(step2TopLeft, QRectF(screen->availableGeometry()));
        window->move(topLeft.toPoint());
    }

    // The window runs again while the save panel is cancelled, replacing is refused or the
    // save fails; each run ends with the window's code.
    int code = 0;
    Step3Save saved = Step3Save::RunAgain;
    do {
        code = m_jobCalls.step3Modal ? m_jobCalls.step3Modal(finish) : finish.runModal();
        if (code != 1) break;
        saved = saveFromStep3(finish);
    } while (saved == Step3Save::RunAgain);
    window->hide();
    // The temporary file, written while the window ran, is whole (or given up) before the way
    // back reads it or the job ends.
    finishSourcePhotosDump();
    if (code == 0 && adjustment && m_document) {
        m_finish.reset();
        cancelStep3(*adjustment);
        return;
    }
    // Whatever else ended the run, the job ends with it: the step-3 controller goes first, as
    // it refers to the document. After a save the list starts over first, so that photos added
    // while the job ran (they wait for its end) land in the new list.
    const bool startOver = code == 1 && saved == Step3Save::Saved;
    m_finish.reset();
    m_adjustment.reset();
    if (startOver) resetImageSelection();
    cancelAdjustmentController();
    if (startOver) emit savedAndReset();
}
