// The step-3 window with its crop tool on: the crop button clicked, then a rectangle drawn on
// the picture by mouse events, held at 4:3 by the box that is on when the window opens; the
// crop tab shows its instructions, the 4:3 box, Cancel and Apply.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>

#include "adjust/custom_controls.h"
#include "adjust/lva_image_view.h"
#include "app/finish_controller.h"
#include "app/finish_window.h"
#include "objects/app/lv_hdr_image_document.h"
#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "tests/support/scene.h"
#include "tools/window_shot.h"

namespace windowshot {

namespace {

struct CropShot : Shot {
    bool afterShown() override;

    QTemporaryDir folder;
    std::unique_ptr<platform::Defaults> defaults;
    LVHdrImageDocument document;
    std::unique_ptr<FinishController> controller;
};

// The synthetic interior as a finished 16-bit picture: its radiance through a plain gamma.
void makeFinishedPicture(LVHdrImageDocument& document, int width, int height) {
    const std::vector<float> scene = lvtest::make_scene(width, height);
    QByteArray image(qsizetype(scene.size()) * 2, Qt::Uninitialized);
    auto* out = reinterpret_cast<uint16_t*>(image.data());
    for (size_t i = 0; i < scene.size(); ++i) {
        const double v = std::pow(std::clamp(double(scene[i]) * 0.9, 0.0, 1.0), 1 / 2.2);
        out[i] = uint16_t(std::lround(v * 65535));
    }
    const auto key = [](const char* k) { return QString::fromLatin1(k); };
    document.setLVImageInfosFrom({{key(LVHdrImageDocument::kWidthFullRes), width},
                                  {key(LVHdrImageDocument::kHeightFullRes), height},
                                  {key(LVHdrImageDocument::kWidthOrigUncropped), width},
                                  {key(LVHdrImageDocument::kHeightOrigUncropped), height},
                                  {key(LVHdrImageDocument::kSamplesPerPixel), 3},
                                  {key(LVHdrImageDocument::kBitsPerSampleFinal), 16},
                                  {key(LVHdrImageDocument::kRowFullRes), width * 3}});
    document.setFinalImageFullRes(image);
}

void mouse(QWidget& w, QEvent::Type type, QPointF at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, at, w.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

bool CropShot::afterShown() {
    FinishWindow* w = controller->window();
    LVAImageView* view = w->cropImageView();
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
    if (!controller->cropRectPath()) {
        std::fprintf(stderr, "window-shot crop: no rectangle was drawn\n");
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Shot> buildCropWindow(const std::vector<std::string>& options) {
    if (!options.empty()) return nullptr;
    auto shot = std::make_unique<CropShot>();
    if (!shot->folder.isValid()) return nullptr;
    shot->defaults = std::make_unique<platform::Defaults>(shot->folder.filePath("defaults.ini"));
    makeFinishedPicture(shot->document, 1500, 1000);
    shot->controller = std::make_unique<FinishController>(
        *shot->defaults, platform::NotificationCenter::defaultCenter());
    shot->controller->setPointerToLVDoc(&shot->document);
    shot->window = shot->controller->window();
    return shot;
}

}  // namespace windowshot
