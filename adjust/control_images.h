// The controls' image resources ("SliderThumb", "popup_150x22", ...): PNG files of the bundle's
// resources folder, loaded once and kept for the life of the process.
#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

namespace adjust {

/// The image resource "<name>.png", loaded on first use; null when it is missing or unreadable
/// (logged once per name). GUI thread only; the image lives until the process ends.
const QImage* controlImage(const QString& name);

/// Draws the image resource name stretched over target, smoothly; nothing when it is missing.
void drawControlImage(QPainter& painter, const QString& name, const QRectF& target);

}  // namespace adjust
