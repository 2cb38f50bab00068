// Linux desktops have no dock tile to draw into; the window icon (which the task bar and the
// window switcher show) is the nearest place, and QGuiApplication::setWindowIcon reaches every
// window that has no icon of its own.
#include "platform/app_icon.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>

#include "platform/bundle.h"

namespace platform {

namespace {

QImage& lastImage() {
    static QImage image;
    return image;
}

}  // namespace

QIcon AppIcon::defaultIcon() {
    static const QIcon icon = [] {
        QIcon made;
        const QString folder = Bundle::main().pathForResource(QStringLiteral("icons"), {});
        if (folder.isEmpty()) return made;
        const QDir dir(folder);
        const QStringList files = dir.entryList(
            {QStringLiteral("lumivex-aurel-vk*.png"), QStringLiteral("lumivex-aurel-vk.svg")},
            QDir::Files, QDir::Name);
        for (const QString& file : files)
            made.addFile(dir.filePath(file));
        return made;
    }();
    return icon;
}

QImage AppIcon::defaultImage() {
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QIcon icon = defaultIcon();
    if (!icon.isNull()) {
        QPainter painter(&image);
        icon.paint(&painter, image.rect());
    }
    return image;
}

void AppIcon::setImage(const QImage& image) {
    lastImage() = image;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
        QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

QImage AppIcon::currentImage() {
    return lastImage();
}

void AppIcon::reset() {
    lastImage() = QImage();
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
        QGuiApplication::setWindowIcon(defaultIcon());
}

}  // namespace platform
