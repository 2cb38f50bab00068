// The picture of one factory preset in the step-2 window's preset column: an image view that
// knows its preset's name, method and record, and announces a click on it.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QRectF>
#include <QString>

namespace platform {
class NotificationCenter;
}

/// One preset's picture. A press posts "PresetThumbSelected" on the centre given, with the
/// view as object and {"presetLabel", "presetParam" (a copy of the record), "presetMethod"};
/// the press goes no further. The picture stays empty until one is set.
///
/// Threads: GUI thread only.
class LVPresetThumbView : public QLabel {
    Q_OBJECT
  public:
    /// centre must outlive the view.
    explicit LVPresetThumbView(platform::NotificationCenter& centre, QWidget* parent = nullptr);

    int presetMethod() const { return m_presetMethod; }
    const QByteArray& presetParam() const { return m_presetParam; }
    const QString& presetLabel() const { return m_presetLabel; }
    void setPresetMethod(int method) { m_presetMethod = method; }
    /// Keeps its own copy of record.
    void setPresetParam(const QByteArray& record);
    void setPresetLabel(const QString& label) { m_presetLabel = label; }

    /// Shows picture, scaled to the view. Refused (logged, false) off the GUI thread: widgets
    /// belong to it.
    bool setPicture(const QImage& picture);
    /// The picture set, null until one is.
    const QImage& picture() const { return m_picture; }

    /// The groove frame that marks the chosen preset, or none.
    void setMarked(bool marked);
    bool isMarked() const { return m_marked; }

    /// The frame as laid out, in the box's coordinates before rounding to pixels.
    QRectF layoutFrame() const { return m_layoutFrame; }
    void setLayoutFrame(const QRectF& frame);

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    platform::NotificationCenter& m_centre;
    int m_presetMethod = 0;
    QByteArray m_presetParam;
    QString m_presetLabel;
    bool m_marked = false;
    QRectF m_layoutFrame;
    QImage m_picture;
};
