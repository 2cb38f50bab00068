// Draws the images of the custom controls into a resources folder, as PNG files named after the
// image names the controls ask for: the slider knob ("SliderThumb", "SliderThumbDisabled"), the
// pop-up bezels ("popup_<w>x<h>"), the step-1 list's check box ("UncheckedBox_large",
// "CheckedBox_large", and the smaller "UncheckedBox_small" and "CheckedBox_small" of step 3's
// crop options), the step-3 crop tool ("CropTool_lva", "CropToolSelected_lva": two interlocking
// corners, on a lit plate when selected) and the step-1 help panel's information button
// ("InfoIcon") and preferences button ("PreferencesButton"). They are ours, drawn here with
// plain shapes and greys so that they sit on the dark windows: a pop-up is a dark rounded body
// with a lighter top edge and an arrow section on the right; the knob is a light disc, flat and
// darker when disabled; the check box is a dark rounded square with a light rim, and a light
// tick when checked; the information icon a light disc with a dark "i"; the preferences image a
// light gear; the preview's zoom buttons ("ZoomMinusOn", "ZoomMinusOff", "ZoomPlusOn",
// "ZoomPlusOff") dark translucent discs with a light rim and sign, dimmed when off, so that they
// read over any picture.
// Run at build time; no application object is needed to paint into a QImage.
#include <algorithm>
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

QImage checkBox(bool checked, int size) {
    // Drawn for 18 pixels and scaled: the large box keeps its pixels, the small one its shape.
    const qreal s = size / 18.0;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, size);
    fill.setColorAt(0, grey(58));
    fill.setColorAt(1, grey(40));
    p.setBrush(fill);
    // The rim is what shows the box on the list's dark grey, so it is the lightest part.
    p.setPen(QPen(grey(190), 1.5 * std::max(s, 2.0 / 3.0)));
    p.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), 3 * s, 3 * s);
    if (checked) {
        QPen tick(grey(240), 2.4 * s);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        p.setPen(tick);
        p.setBrush(Qt::NoBrush);
        const QPointF mark[] = {{4.5 * s, 9.5 * s}, {7.5 * s, 12.5 * s}, {13.5 * s, 5.5 * s}};
        p.drawPolyline(mark, 3);
    }
    return image;
}

QImage cropTool(bool selected) {
    constexpr int kSize = 28;
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected) {
        // On: a lit rounded plate behind the glyph, as a pressed toggle reads.
        QLinearGradient plate(0, 0, 0, kSize);
        plate.setColorAt(0, grey(120));
        plate.setColorAt(1, grey(88));
        p.setBrush(plate);
        p.setPen(QPen(grey(200), 1));
        p.drawRoundedRect(QRectF(0.5, 0.5, kSize - 1, kSize - 1), 4, 4);
    }
    // Two interlocking corners, the sign of a crop: one opens up and left, one down and right.
    QPen glyph(selected ? grey(250) : grey(200), 2.2);
    glyph.setCapStyle(Qt::SquareCap);
    glyph.setJoinStyle(Qt::MiterJoin);
    p.setPen(glyph);
    p.setBrush(Qt::NoBrush);
    const QPointF first[] = {{9, 4}, {9, 19}, {24, 19}};
    const QPointF second[] = {{4, 9}, {19, 9}, {19, 24}};
    p.drawPolyline(first, 3);
    p.drawPolyline(second, 3);
    return image;
}

QImage infoIcon() {
    constexpr int kSize = 16;
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, kSize);
    fill.setColorAt(0, grey(222));
    fill.setColorAt(1, grey(176));
    p.setBrush(fill);
    p.setPen(QPen(grey(30), 1));
    p.drawEllipse(QRectF(0.5, 0.5, kSize - 1, kSize - 1));
    // The "i": a dot over a stem, in the dark grey of the panel behind it.
    p.setPen(Qt::NoPen);
    p.setBrush(grey(52));
    p.drawEllipse(QRectF(6.6, 3.0, 2.8, 2.8));
    p.drawRoundedRect(QRectF(6.8, 6.8, 2.4, 6.4), 0.8, 0.8);
    return image;
}

QImage preferencesGear() {
    constexpr int kSize = 20;
    constexpr int kTeeth = 8;
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(kSize / 2.0, kSize / 2.0);
    const qreal outer = 9.3, inner = 7.0;  // tips and roots of the teeth
    QPainterPath gear;
    for (int k = 0; k < kTeeth * 4; ++k) {
        // Each tooth: two points on the tip circle, then two on the root circle.
        const qreal angle = (k - 0.5) * M_PI / (2 * kTeeth);
        const qreal r = (k % 4 == 0 || k % 4 == 1) ? outer : inner;
        const QPointF point = centre + QPointF(r * std::cos(angle), r * std::sin(angle));
        if (k == 0)
            gear.moveTo(point);
        else
            gear.lineTo(point);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(centre, 3.0, 3.0);
    QLinearGradient fill(0, 0, 0, kSize);
    fill.setColorAt(0, grey(226));
    fill.setColorAt(1, grey(178));
    p.fillPath(gear.subtracted(hole), fill);
    p.setPen(QPen(grey(40), 0.8));
    p.drawPath(gear.subtracted(hole));
    return image;
}

QImage zoomButton(bool plus, bool on) {
    constexpr int kSize = 26;
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Translucent, so that the picture under the button still shows; dark enough that the
    // sign reads over a white window in the picture.
    p.setBrush(QColor(24, 24, 24, on ? 200 : 140));
    p.setPen(QPen(on ? grey(200) : grey(96), 1.2));
    p.drawEllipse(QRectF(1, 1, kSize - 2, kSize - 2));
    QPen sign(on ? grey(236) : grey(104), 2.4);
    sign.setCapStyle(Qt::RoundCap);
    p.setPen(sign);
    const qreal c = kSize / 2.0, arm = 6.0;
    p.drawLine(QPointF(c - arm, c), QPointF(c + arm, c));
    if (plus) p.drawLine(QPointF(c, c - arm), QPointF(c, c + arm));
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
    ok = save(checkBox(false, 18), dir, QStringLiteral("UncheckedBox_large")) && ok;
    ok = save(checkBox(true, 18), dir, QStringLiteral("CheckedBox_large")) && ok;
    ok = save(checkBox(false, 14), dir, QStringLiteral("UncheckedBox_small")) && ok;
    ok = save(checkBox(true, 14), dir, QStringLiteral("CheckedBox_small")) && ok;
    ok = save(cropTool(false), dir, QStringLiteral("CropTool_lva")) && ok;
    ok = save(cropTool(true), dir, QStringLiteral("CropToolSelected_lva")) && ok;
    ok = save(zoomButton(false, true), dir, QStringLiteral("ZoomMinusOn")) && ok;
    ok = save(zoomButton(false, false), dir, QStringLiteral("ZoomMinusOff")) && ok;
    ok = save(zoomButton(true, true), dir, QStringLiteral("ZoomPlusOn")) && ok;
    ok = save(zoomButton(true, false), dir, QStringLiteral("ZoomPlusOff")) && ok;
    ok = save(infoIcon(), dir, QStringLiteral("InfoIcon")) && ok;
    ok = save(preferencesGear(), dir, QStringLiteral("PreferencesButton")) && ok;
    const struct {
        int width, height;
    } bezels[] = {{132, 22}, {150, 22}, {195, 26}, {240, 26}, {150, 17}};
    for (const auto& b : bezels)
        ok = save(popupBezel(b.width, b.height), dir,
                  QStringLiteral("popup_%1x%2").arg(b.width).arg(b.height)) &&
             ok;
    return ok ? 0 : 1;
}
