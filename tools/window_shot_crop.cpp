// window-shot crop: the step-3 window of window-shot step3 with its crop tool on: the crop button
// clicked, then a rectangle drawn on the picture by mouse events, held at 4:3 by the box that is
// on when the window opens; the crop tab shows its instructions, the 4:3 box, Cancel and Apply.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QMouseEvent>

#include "adjust/custom_controls.h"
#include "adjust/lva_image_view.h"
#include "app/finish_window.h"
#include "tools/window_shot.h"

namespace windowshot {

namespace {

struct CropShot : Shot {
    bool afterShown() override;

    std::unique_ptr<Shot> step3;
};

void mouse(QWidget& w, QEvent::Type type, QPointF at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, at, w.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

bool CropShot::afterShown() {
    if (!step3->afterShown()) return false;
    auto* w = qobject_cast<FinishWindow*>(window);
    LVAImageView* view = w ? w->cropImageView() : nullptr;
    if (!view || !w->btnToolCrop()->isEnabled()) {
        std::fprintf(stderr, "window-shot crop: the crop tool is not available\n");
        return false;
    }
    w->btnToolCrop()->click();
    QApplication::processEvents();
    // A drag from the lower left to the upper right across half the picture; the 4:3 box
    // widens or heightens it. Five drag events after the first draw it.
    const QPointF from(view->width() * 0.22, view->height() * 0.8);
    const QPointF to(view->width() * 0.7, view->height() * 0.35);
    mouse(*view, QEvent::MouseButtonPress, from);
    mouse(*view, QEvent::MouseMove, from);
    for (int i = 0; i < 5; ++i)
        mouse(*view, QEvent::MouseMove, to);
    mouse(*view, QEvent::MouseButtonRelease, to);
    if (!view->cropRectangle() || !w->btnCropApply()->isEnabled()) {
        std::fprintf(stderr, "window-shot crop: no rectangle was drawn\n");
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Shot> buildCropWindow(const std::vector<std::string>& options) {
    if (!options.empty()) return nullptr;
    auto shot = std::make_unique<CropShot>();
    shot->step3 = buildStep3Window({});
    if (!shot->step3) return nullptr;
    shot->window = shot->step3->window;
    return shot;
}

}  // namespace windowshot
