// Draws the images of the custom controls into a resources folder, as PNG files named after the
// image names the controls ask for: the slider knob ("SliderThumb", "SliderThumbDisabled") and
// the pop-up bezels ("popup_<w>x<h>"). They are ours, drawn here with plain shapes and greys so
// that they sit on the dark windows: a pop-up is a dark rounded body with a lighter top edge and
// an arrow section on the right; the knob is a light disc, flat and darker when disabled.
// Run at build time; no application object is needed to paint into a QImage.
#include <cmath>
#include <cstdio>

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

namespace {

QColor grey(int v) {
    return QColor(v, v, v);
}

QImage knob(bool enabled) {
    constexpr int kSize = 15;
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(0.5, 0.5, kSize - 1, kSize - 1);
    QLinearGradient fill(0, 0, 0, kSize);
    fill.setColorAt(0, grey(enabled ? 226 : 112));
    fill.setColorAt(1, grey(enabled ? 168 : 92));
    p.setBrush(fill);
    p.setPen(QPen(grey(enabled ? 26 : 48), 1));
    p.drawEllipse(disc);
    // A small dimple in the middle, where the eye expects the grip.
    p.setPen(Qt::NoPen);
    p.setBrush(grey(enabled ? 150 : 84));
    p.drawEllipse(QRectF(5.5, 5.5, 4, 4));
    return image;
}

QImage popupBezel(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal radius = height >= 22 ? 4 : 3;
    const QRectF body(0.5, 0.5, width - 1, height - 1);

    QLinearGradient fill(0, 0, 0, height);
    fill.setColorAt(0, grey(80));
    fill.setColorAt(1, grey(54));
    QPainterPath outline;
    outline.addRoundedRect(body, radius, radius);
    p.fillPath(outline, fill);
    p.setPen(QPen(grey(22), 1));
    p.drawPath(outline);
    // Light catches the top edge.
    p.setPen(QPen(grey(98), 1));
    p.drawLine(QPointF(radius + 1, 1.5), QPointF(width - radius - 1, 1.5));

    // The arrow section: a groove, then an up and a down chevron centred in it.
    const int arrowWidth = static_cast<int>(std::lround(height * 0.9));
    const qreal separator = width - arrowWidth + 0.5;
    p.setPen(QPen(grey(30), 1));
    p.drawLine(QPointF(separator, 3), QPointF(separator, height - 3));
    p.setPen(QPen(grey(86), 1));
    p.drawLine(QPointF(separator + 1, 3), QPointF(separator + 1, height - 3));

    const qreal cx = width - arrowWidth / 2.0 + 0.5;
    const qreal cy = height / 2.0;
    const qreal s = height / 22.0;  // the chevrons scale with the bezel's height
    p.setPen(Qt::NoPen);
    p.setBrush(grey(200));
    const QPointF up[] = {
        {cx - 3.5 * s, cy - 1.5 * s}, {cx + 3.5 * s, cy - 1.5 * s}, {cx, cy - 5.5 * s}};
    const QPointF down[] = {
        {cx - 3.5 * s, cy + 1.5 * s}, {cx + 3.5 * s, cy + 1.5 * s}, {cx, cy + 5.5 * s}};
    p.drawPolygon(up, 3);
    p.drawPolygon(down, 3);
    return image;
}

bool save(const QImage& image, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    if (image.save(path, "PNG")) return true;
    std::fprintf(stderr, "lv-draw-control-images: cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lv-draw-control-images <resources folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "lv-draw-control-images: cannot make %s\n", argv[1]);
        return 1;
    }
    bool ok = save(knob(true), dir, QStringLiteral("SliderThumb"));
    ok = save(knob(false), dir, QStringLiteral("SliderThumbDisabled")) && ok;
    const struct {
        int width, height;
    } bezels[] = {{132, 22}, {150, 22}, {195, 26}, {240, 26}, {150, 17}};
    for (const auto& b : bezels)
        ok = save(popupBezel(b.width, b.height), dir,
                  QStringLiteral("popup_%1x%2").arg(b.width).arg(b.height)) &&
             ok;
    return ok ? 0 : 1;
}
