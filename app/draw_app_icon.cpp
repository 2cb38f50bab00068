// Draws the application's icon into a resources folder: "icons/lumivex-aurel-vk.svg" and the
// PNG sizes given, "icons/lumivex-aurel-vk-<n>.png", that desktops and the window icon use. The
// icon is ours: on a dark rounded tile, three photos of one view fanned out from dark to bright,
// the front one a window glowing warm, the bracketed set that becomes one picture. One list of
// shapes on a 256-unit canvas feeds both the SVG text and the painter, so the two always agree.
// Run at build time; no application object is needed to paint into a QImage.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

namespace {

constexpr double kCanvas = 256;

struct Shape {
    QRectF rect;
    double radius;
    QColor top;     // fill at the top edge
    QColor bottom;  // fill at the bottom edge (a vertical gradient when it differs)
    QColor stroke;  // invalid: no outline
    double strokeWidth;
};

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> list = {
        // the tile
        {{16, 16, 224, 224}, 46, QColor(0x44, 0x49, 0x53), QColor(0x1c, 0x1f, 0x24), {}, 0},
        // the darkest photo, behind
        {{44, 52, 124, 96},
         10,
         QColor(0x3a, 0x3e, 0x46),
         QColor(0x31, 0x34, 0x3b),
         QColor(0x6a, 0x70, 0x7b),
         4},
        // the middle exposure
        {{66, 80, 124, 96},
         10,
         QColor(0x7d, 0x83, 0x8d),
         QColor(0x62, 0x67, 0x70),
         QColor(0xa4, 0xaa, 0xb4),
         4},
        // the finished picture in front: warm light in a room
        {{88, 108, 124, 96},
         10,
         QColor(0xf2, 0xb8, 0x5a),
         QColor(0xc9, 0x6a, 0x2c),
         QColor(0xfb, 0xe3, 0xb0),
         4},
        // its window: four panes
        {{122, 126, 24, 26}, 2, QColor(0xff, 0xf8, 0xe6), QColor(0xfd, 0xec, 0xc4), {}, 0},
        {{150, 126, 24, 26}, 2, QColor(0xff, 0xf8, 0xe6), QColor(0xfd, 0xec, 0xc4), {}, 0},
        {{122, 156, 24, 26}, 2, QColor(0xfd, 0xec, 0xc4), QColor(0xf9, 0xdc, 0x9c), {}, 0},
        {{150, 156, 24, 26}, 2, QColor(0xfd, 0xec, 0xc4), QColor(0xf9, 0xdc, 0x9c), {}, 0},
    };
    return list;
}

QString svgText() {
    QString defs, body;
    int index = 0;
    for (const Shape& s : shapes()) {
        QString fill = s.top.name();
        if (s.top != s.bottom) {
            const QString id = QStringLiteral("g%1").arg(index);
            defs += QStringLiteral(
                        "    <linearGradient id=\"%1\" x1=\"0\" y1=\"0\" x2=\"0\" "
                        "y2=\"1\"><stop offset=\"0\" stop-color=\"%2\"/><stop "
                        "offset=\"1\" stop-color=\"%3\"/></linearGradient>\n")
                        .arg(id, s.top.name(), s.bottom.name());
            fill = QStringLiteral("url(#%1)").arg(id);
        }
        QString stroke;
        if (s.stroke.isValid())
            stroke = QStringLiteral(" stroke=\"%1\" stroke-width=\"%2\"")
                         .arg(s.stroke.name())
                         .arg(s.strokeWidth);
        body += QStringLiteral(
                    "  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" "
                    "fill=\"%6\"%7/>\n")
                    .arg(s.rect.x())
                    .arg(s.rect.y())
                    .arg(s.rect.width())
                    .arg(s.rect.height())
                    .arg(s.radius)
                    .arg(fill, stroke);
        ++index;
    }
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
               "viewBox=\"0 0 256 256\">\n  <defs>\n%1  </defs>\n%2</svg>\n")
        .arg(defs, body);
}

QImage paintIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / kCanvas, size / kCanvas);
    for (const Shape& s : shapes()) {
        QPainterPath path;
        path.addRoundedRect(s.rect, s.radius, s.radius);
        QLinearGradient fill(s.rect.topLeft(), s.rect.bottomLeft());
        fill.setColorAt(0, s.top);
        fill.setColorAt(1, s.bottom);
        p.fillPath(path, fill);
        if (s.stroke.isValid()) p.strokePath(path, QPen(s.stroke, s.strokeWidth));
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lv-draw-app-icon <resources folder> <png size>...\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/icons"));
    if (!QDir().mkpath(dir.path())) return 1;
    QFile svg(dir.filePath(QStringLiteral("lumivex-aurel-vk.svg")));
    if (!svg.open(QIODevice::WriteOnly | QIODevice::Truncate) || svg.write(svgText().toUtf8()) < 0)
        return 1;
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 8 || size > 1024) return 2;
        const QString name = QStringLiteral("lumivex-aurel-vk-%1.png").arg(size);
        if (!paintIcon(size).save(dir.filePath(name), "PNG")) {
            std::fprintf(stderr, "lv-draw-app-icon: cannot write %s\n", qPrintable(name));
            return 1;
        }
    }
    return 0;
}
