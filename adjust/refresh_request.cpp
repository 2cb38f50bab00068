// The request for a new preview after a stored control change. Observers of the signal (a
// test counting renders among them) see every request, continuous or not; the window then
// renders and, for a change that is not a slider still moving, marks the presets again.
#include "adjust/adjustment_window.h"
#include "adjust/image_adjustment_controller.h"

void ImageAdjustmentController::refreshFromControlChange(bool continuous) {
    emit previewRefreshRequested(continuous);
    if (m_window) m_window->refreshFromControlChange(continuous);
}
