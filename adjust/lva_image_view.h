// The step-3 picture view: shows the finished picture and, with the crop tool on, lets the user
// draw, resize and move a crop rectangle over it, free or held at a width-to-height ratio.
//
// Coordinates: the rectangle and the points are kept y-up, with the origin at the view's lower
// left, because the crop's arithmetic (the area codes' resizing, the ratio refit, the step-3
// controller's mapping to pixels) is written in those terms. Pointer positions are converted
// on the way in and the rectangle on the way to the painter; nothing else sees Qt's y-down
// coordinates.
//
// Notification, posted on platform::NotificationCenter::defaultCenter() on the GUI thread:
//   "CropRectangleDrawn"  object: the view; "cropRectPath": the rectangle (a QRectF, y-up view
//                         coordinates) when the view has one. Posted when a drag ends and when
//                         setCropRatio has refitted the rectangle.
//
// Threads: GUI thread only.
#pragma once

#include <optional>

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

/// The picture view of step 3 with its crop rectangle.
///
/// Area codes (what a drag does; set by the step-3 window from the pointer's position):
///   0 outside: a new rectangle; 10 band cut at the view's edge: nothing; 11 to 14 the upper
///   left, upper right, lower right and lower left corners; 15 to 18 the upper, right, lower
///   and left edges; 19 nothing; 20 inside: the rectangle moves; 100 a ratio refit: the stored
///   rectangle is kept. Any other code changes nothing.
class LVAImageView : public QWidget {
    Q_OBJECT
    /// The picture, as the step-3 window hands it to its picture view.
    Q_PROPERTY(QImage picture READ image WRITE setImage)
  public:
    /// Tool 0, no rectangle, free ratio, every point at the origin.
    explicit LVAImageView(QWidget* parent = nullptr);

    /// The picture, drawn stretched over the view's bounds (the step-3 window sizes the view
    /// to the zoomed picture). A null image draws nothing.
    const QImage& image() const { return m_image; }
    void setImage(const QImage& image);

    /// 1: the crop tool is on; any other value: a plain picture view. Stores only.
    int toolType() const { return m_toolType; }
    void setToolType(int type) { m_toolType = type; }
    /// The area code of the next drag. Stores only; resetCursorRects() shows its cursor.
    int areaType() const { return m_areaType; }
    void setAreaType(int type) { m_areaType = type; }
    /// YES while a drag (or a ratio refit) is under way. Stores only.
    bool needRedrawCropRectangle() const { return m_needRedrawCropRectangle; }
    void setNeedRedrawCropRectangle(bool need) { m_needRedrawCropRectangle = need; }

    /// Width / height to hold; 0 or less: free.
    float cropRatio() const { return m_cropRatio; }
    /// Stores the ratio. Going from exactly 0 to a ratio above 0 with a rectangle present
    /// refits the rectangle to it (height from the width, moved down or shrunk to stay below
    /// the top), repaints and posts "CropRectangleDrawn". Other changes store only.
    void setCropRatio(float ratio);

    /// The crop rectangle in y-up view coordinates, when there is one.
    const std::optional<QRectF>& cropRectangle() const { return m_cropRect; }
    /// Drops the rectangle (the step-3 window's reset) and repaints.
    void clearCropRectangle();

    QPointF origPt() const { return m_origPt; }
    QPointF currentPt() const { return m_currentPt; }
    QPointF previousPt() const { return m_previousPt; }
    unsigned cntMouseDown() const { return m_cntMouseDown; }

    /// Sets the view's cursor from the area code while the tool is on (arrow for 0, 19, 100
    /// and unknown codes; left-right resize for 10, 16 and 18; crosshair for the corners;
    /// up-down resize for 15 and 17; open hand for 20); without the tool, the view's own
    /// cursor is unset.
    void resetCursorRects();
    /// The cursor of an area code, as resetCursorRects() sets it.
    static Qt::CursorShape cursorForArea(int areaType);

    /// A point of the widget (y down) in view coordinates (y up), and back.
    QPointF toViewPoint(const QPointF& widgetPoint) const;
    QRectF toWidgetRect(const QRectF& viewRect) const;

  signals:
    /// The pointer moved over the view with no button held (needs mouse tracking on); the
    /// point in view coordinates. The step-3 window finds the area code from it.
    void pointerMoved(QPointF viewPoint);

  protected:
    void paintEvent(QPaintEvent* event) override;
    /// A left press with the tool on starts the drag; the drag's events come to the move and
    /// release handlers.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void dragEvent();
    void endDrag();
    /// Computes the rectangle from the area code and the pointer's movement, into m_cropRect.
    void computeCropRectangle();
    void postCropRectangleDrawn();

    QImage m_image;
    int m_toolType = 0;
    QPointF m_origPt;
    QPointF m_pressPt;  // where the button went down: the drag's start
    QPointF m_currentPt;
    QPointF m_previousPt;
    bool m_needRedrawCropRectangle = false;
    int m_areaType = 0;
    float m_cropRatio = 0.0f;
    std::optional<QRectF> m_cropRect;
    unsigned m_cntMouseDown = 0;
    bool m_dragging = false;
    // The rectangle a new drag dropped, shown again when the drag ends before it drew one.
    std::optional<QRectF> m_rectBeforeDrag;
};
