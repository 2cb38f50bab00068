// ImageSelectionController: the run of step 3. The worker hands over here on the GUI thread
// once the finished image is in the document: the progress window goes, the step-3 window
// opens where the step-2 window was and runs modally. Its back button and close control return
// to step 2 with the same step-2 controller; every other way out ends the job, so that no
// document with full-size buffers outlives the run to be picked up by the next Next.
//
// The full-size work of these steps (the 8-bit step-3 image, the preview HDR image made again
// on the way back, the wait for the temporary file) runs on a thread of its own while the
// windows keep painting: it is handed copies of what it reads, touches no widget, and its
// results are taken on the GUI thread in the order the steps give. The step-3 image is made
// while the progress window still shows, so that the window opens on it at once.
#include <new>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "adjust/adjustment_window.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/window_helpers.h"
#include "app/finish_controller.h"
#include "app/finish_window.h"
#include "app/full_res_job.h"
#include "app/image_selection_controller.h"
#include "imaging/core/work_memory.h"
#include "objects/app/lv_hdr_image_document.h"
#include "platform/diagnostics.h"
#include "platform/notification_center.h"
#include "platform/paths.h"

namespace {

using adjust::key;

}  // namespace

// The stages of a run of step 3 and of the way back, in the order they run.
class Step3Run {
  public:
    explicit Step3Run(ImageSelectionController& controller) : m_controller(controller) {}

    /// The step-3 image of the document's finished image, made off the GUI thread. Not made
    /// (made false) without a document.
    finish::Step3Image makeStep3Image() {
        finish::Step3Image image;
        if (!m_controller.m_document) return image;
        const QByteArray finished = m_controller.m_document->getFinalImageFullRes();
        const QVariantMap geometry = m_controller.m_document->getLVImageInfosDico();
        const int nbProc = m_controller._nbProc;
        finish::runBusy([&] { image = finish::makeStep3Image(finished, geometry, nbProc); });
        return image;
    }

    /// The step-3 controller made for the document and its window placed at the step-2
    /// window's top-left corner, kept within the screen.
    FinishController& openStep3Window(ImageAdjustmentController* adjustment,
                                      finish::Step3Image prepared) {
        const int nbProc = m_controller._nbProc;
        m_controller.m_finish = std::make_unique<FinishController>(
            m_controller.m_defaults, platform::NotificationCenter::defaultCenter(),
            [nbProc]() -> std::optional<long long> { return nbProc; });
        FinishController& finish = *m_controller.m_finish;
        finish.setIsRealtorEdition(m_controller._isRealtorEdition);
        finish.setPointerToLVDoc(m_controller.m_document.get());
        finish.setPreparedStep3Image(std::move(prepared));

        FinishWindow* window = finish.window();
        std::optional<QPointF> step2TopLeft;
        if (adjustment && adjustment->builtWindow())
            step2TopLeft = QPointF(adjustment->builtWindow()->pos());
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QPointF topLeft =
                finish::step3TopLeft(step2TopLeft, QRectF(screen->availableGeometry()));
            window->move(topLeft.toPoint());
        }
        return finish;
    }

    /// The window runs again while the save panel is cancelled, replacing is refused or the
    /// save fails; each run ends with the window's code. Returns the last code.
    int runUntilSavedOrLeft(FinishController& finish, ImageSelectionController::Step3Save& saved) {
        int code = 0;
        saved = ImageSelectionController::Step3Save::RunAgain;
        do {
            code = m_controller.m_jobCalls.step3Modal ? m_controller.m_jobCalls.step3Modal(finish)
                                                      : finish.runModal();
            if (code != 1) break;
            saved = m_controller.saveFromStep3(finish);
        } while (saved == ImageSelectionController::Step3Save::RunAgain);
        return code;
    }

    /// The temporary file, written while the window ran, whole (or given up): its writer is
    /// waited for off the GUI thread, then the file is recorded.
    void finishTemporaryFile() {
        if (AlignedPhotosWrite* const dump = m_controller.m_dump.get())
            finish::runBusy([dump] { dump->wait(); });
        m_controller.finishSourcePhotosDump();
    }

    /// Back from step 3: the preview HDR image made once from the full-size one (off the GUI
    /// thread), and the step-2 controller pointed at the document again. Returns false when the
    /// job ended meanwhile (the application quitting), and step 2 must not run again.
    bool previewFromFullSize(ImageAdjustmentController& adjustment) {
        if (m_controller._hasPreviewInputFromFullRes || !m_controller.m_document ||
            m_controller.m_document->getMergedHdrFullRes().isEmpty())
            return true;
        LVHdrImageDocument* const document = m_controller.m_document.get();
        const QVariantMap g = document->getLVImageInfosDico();
        const char* const needed[] = {
            LVHdrImageDocument::kWidthPreview, LVHdrImageDocument::kHeightPreview,
            LVHdrImageDocument::kWidthOrigUncropped, LVHdrImageDocument::kHeightOrigUncropped,
            LVHdrImageDocument::kSamplesPerPixel};
        for (const char* k : needed)
            if (!g.contains(key(k))) return true;
        const int wp = g.value(key(LVHdrImageDocument::kWidthPreview)).toInt();
        const int hp = g.value(key(LVHdrImageDocument::kHeightPreview)).toInt();
        const int wf = g.value(key(LVHdrImageDocument::kWidthOrigUncropped)).toInt();
        const int hf = g.value(key(LVHdrImageDocument::kHeightOrigUncropped)).toInt();
        const int spp = g.value(key(LVHdrImageDocument::kSamplesPerPixel)).toInt();
        // The full-size image must hold the size it is read at.
        const QByteArray full = document->getMergedHdrFullRes();
        if (uint64_t(full.size()) < uint64_t(wf) * uint64_t(hf) * 4) return true;

        const auto downsample = m_controller.m_jobCalls.downsample;
        QByteArray preview;
        int reduced = 0;
        finish::runBusy([&] {
            try {
                preview = QByteArray(qsizetype(size_t(wp) * size_t(hp) * 4), '\0');
            } catch (const std::bad_alloc&) {
                return;
            }
            reduced =
                downsample(wf, hf, 0, wp, hp, wp * spp, spp, 32, full.constData(), preview.data());
        });
        if (m_controller.m_quitting || m_controller.m_document.get() != document) return false;
        if (reduced > 0) {
            document->setMergedHdrForPreview(preview);
            adjustment.pointToLVDocInfo(document);
            m_controller._hasPreviewInputFromFullRes = 1;
        }
        return true;
    }

    /// The job's document released off the GUI thread, first of the job's end as before: it
    /// removes the temporary file and hands its buffers back; then the file's descriptor and
    /// lock go, whose closing frees the file's blocks (gigabytes for a large set). Nothing
    /// else refers to them by then (the step-2 and step-3 controllers are gone). Last, the
    /// work memory kept for reuse and the heap's free pages go back to the system, so that the
    /// next job starts from what a new process has.
    void releaseDocument() {
        std::unique_ptr<LVHdrImageDocument> document = std::move(m_controller.m_document);
        std::unique_ptr<platform::ExclusiveFile> file = std::move(m_controller.m_dumpFile);
        if (document || file)
            finish::runBusy([&document, &file] {
                document.reset();
                file.reset();
                release_work_cache();
            });
    }

  private:
    ImageSelectionController& m_controller;
};

void ImageSelectionController::showStep3Finish() {
    joinWorker();
    // The step-3 image is made while the progress window still shows the job's last report.
    finish::Step3Image prepared;
    if (!m_jobCalls.step3) prepared = Step3Run(*this).makeStep3Image();
    closeProgressWindow();
    // The application quitting while the image was made ended the job: no step 3.
    if (m_quitting) return;
    emit fullResJobEnded(0);
    if (m_jobCalls.step3) {
        m_jobCalls.step3();
        finishSourcePhotosDump();
        return;
    }

    Step3Run run(*this);
    ImageAdjustmentController* adjustment = m_adjustment.get();
    FinishController& finish = run.openStep3Window(adjustment, std::move(prepared));
    Step3Save saved = Step3Save::RunAgain;
    const int code = run.runUntilSavedOrLeft(finish, saved);
    finish.window()->hide();
    // The temporary file is whole (or given up) before the way back reads it or the job ends.
    run.finishTemporaryFile();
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
    run.releaseDocument();
    cancelAdjustmentController();
    if (startOver) emit savedAndReset();
}

void ImageSelectionController::cancelStep3(ImageAdjustmentController& adjustment) {
    if (!Step3Run(*this).previewFromFullSize(adjustment)) return;
    showStep2AdjustFor(adjustment);
}
