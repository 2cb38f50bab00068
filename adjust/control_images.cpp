// Each image is read from the bundle the first time a control paints with it and kept in a
// node-based map, so that the pointers handed out stay valid and painting never reads a file or
// allocates an image again. A missing image is remembered as such, logged once and drawn as
// nothing: a paint must never fail over a resource.
#include "adjust/control_images.h"

#include <map>
#include <optional>

#include <QPainter>

#include "platform/bundle.h"
#include "platform/diagnostics.h"

namespace adjust {

const QImage* controlImage(const QString& name) {
    static std::map<QString, std::optional<QImage>> images;
    auto it = images.find(name);
    if (it == images.end()) {
        std::optional<QImage> loaded;
        const QString path = platform::Bundle::main().pathForResource(name, QStringLiteral("png"));
        QImage image;
        if (!path.isEmpty() && image.load(path, "PNG")) {
            loaded = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        } else {
            platform::logMessage(QStringLiteral("controls"),
                                 path.isEmpty()
                                     ? QStringLiteral("image resource %1.png is missing").arg(name)
                                     : QStringLiteral("cannot read image %1").arg(path));
        }
        it = images.emplace(name, std::move(loaded)).first;
    }
    return it->second ? &*it->second : nullptr;
}

void drawControlImage(QPainter& painter, const QString& name, const QRectF& target) {
    const QImage* image = controlImage(name);
    if (!image) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, *image);
    painter.restore();
}

}  // namespace adjust
