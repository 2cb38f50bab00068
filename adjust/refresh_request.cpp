// The request for a new preview after a stored control change. Observers of the signal (a
// test counting renders among them) see every request, continuous or not.
#include "adjust/image_adjustment_controller.h"

void ImageAdjustmentController::refreshFromControlChange(bool continuous) {
    emit previewRefreshRequested(continuous);
}
