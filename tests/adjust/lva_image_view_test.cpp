// The step-3 picture view's crop rectangle, driven by mouse events on the offscreen platform.
// Points and rectangles are written in the view's y-up coordinates, as the view keeps them.
#include <optional>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "adjust/lva_image_view.h"
#include "tests/adjust/notifications.h"
#include "tests/platform/gui_application.h"

namespace {

constexpr float k43 = 4.0f / 3.0f;  // 1.3333334, the 4:3 box's ratio

// Flips y between the view's upward axis and Qt's downward one; in a 400-high view the point (x,
// 100) is Qt's (x, 300).
QPointF widgetPoint(const LVAImageView& view, QPointF viewPoint) {
    return QPointF(viewPoint.x(), view.height() - viewPoint.y());
}

void send(LVAImageView& view, QEvent::Type type, QPointF viewPoint, Qt::MouseButtons buttons) {
    const QPointF local = widgetPoint(view, viewPoint);
    // Moves carry no triggering button, while presses and releases name the left one; buttons
    // gives what is held.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, view.mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&view, &event);
}

// A press, one drag event per point of moves, and the release at release.
void drag(LVAImageView& view, QPointF press, const std::vector<QPointF>& moves, QPointF release) {
    send(view, QEvent::MouseButtonPress, press, Qt::LeftButton);
    for (QPointF p : moves)
        send(view, QEvent::MouseMove, p, Qt::LeftButton);
    send(view, QEvent::MouseButtonRelease, release, Qt::NoButton);
}

// A new rectangle from a to b: the first drag event at a, then five at b, the fifth of which
// redraws it.
void drawRectangle(LVAImageView& view, QPointF a, QPointF b) {
    // Area code 0 makes the drag start a new rectangle instead of acting on the current one.
    view.setAreaType(0);
    drag(view, a, {a, b, b, b, b, b}, b);
}

// Compares within 1e-3 to absorb float rounding from the 4:3 ratio.
void expectRect(const std::optional<QRectF>& got, const QRectF& want) {
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->x(), want.x(), 1e-3);
    EXPECT_NEAR(got->y(), want.y(), 1e-3);
    EXPECT_NEAR(got->width(), want.width(), 1e-3);
    EXPECT_NEAR(got->height(), want.height(), 1e-3);
}

class CropView : public ::testing::Test {
  protected:
    void SetUp() override { lvtest::guiApplication(); }

    // A view of size with the crop tool on and, when given, a rectangle drawn freely and then
    // held at ratio (a 4:3 start keeps its shape).
    static std::unique_ptr<LVAImageView> makeView(QSize size, float ratio,
                                                  std::optional<QRectF> start) {
        auto view = std::make_unique<LVAImageView>();
        view->resize(size);
        // Tool type 1 turns the crop tool on; with 0, drags are ignored (see ToolOffIgnoresDrags).
        view->setToolType(1);
        if (start) {
            drawRectangle(*view, start->topLeft(), start->bottomRight());
            expectRect(view->cropRectangle(), *start);
        }
        // The ratio is set after the free drawing, so a free rectangle can be refit here (see
        // RatioRefit).
        view->setCropRatio(ratio);
        return view;
    }
};

TEST_F(CropView, Drags) {
    const QRectF start(100, 100, 200, 100);
    const QRectF start43(100, 100, 200, 150);
    // Area codes as these cases use them: 0 draws a new rectangle, 20 moves it, 16 and 18 drag the
    // right and left edges, 15 the upper edge, and 11 and 13 corners. 19 and unknown codes do
    // nothing. A drag can change the code, so the code after the drag is checked too.
    struct Case {
        const char* name;
        float ratio;
        std::optional<QRectF> start;
        int area;
        std::vector<QPointF> moves;
        QPointF release;
        std::optional<QRectF> expected;
        int expectedArea;
    };
    // Traces. Moving start (area 20) through 150..200 redraws at 200, shifting x by 50 to 150; the
    // release at (240, 180) adds the 40 and 30 moved since, giving (190, 130). At 4:3, a 300 × 100
    // drag keeps the width and takes height 300 ÷ 4/3 = 225. A 100 × 300 drag keeps the height and
    // takes width 400. Raising start43's upper edge from 250 to 280 gives height 180 and width 240
    // against the fixed right edge at 300, so x becomes 60.
    const std::vector<Case> cases = {
        {"a click without a drag", 0, start, 20, {}, {150, 150}, start, 20},
        {"four drag events after the first draw nothing; the release moves by the whole drag",
         0,
         start,
         20,
         {{150, 150}, {160, 150}, {170, 150}, {180, 150}, {190, 150}},
         {190, 150},
         QRectF(140, 100, 200, 100),
         20},
        {"the fifth redraws, and the release applies the movement since then",
         0,
         start,
         20,
         {{150, 150},
          {160, 150},
          {170, 150},
          {180, 150},
          {190, 150},
          {200, 150},
          {210, 160},
          {220, 170}},
         {240, 180},
         QRectF(190, 130, 200, 100),
         20},
        {"at 4:3 a new rectangle 300 across and 100 up grows in height",
         k43,
         std::nullopt,
         0,
         {{50, 50}, {350, 150}, {350, 150}, {350, 150}, {350, 150}, {350, 150}},
         {350, 150},
         QRectF(50, 50, 300, 225),
         0},
        {"at 4:3 a new rectangle 100 across and 300 up grows in width",
         k43,
         std::nullopt,
         0,
         {{50, 50}, {150, 350}, {150, 350}, {150, 350}, {150, 350}, {150, 350}},
         {150, 350},
         QRectF(50, 50, 400, 300),
         0},
        {"a new rectangle past the right edge with none before collapses to zero width",
         0,
         std::nullopt,
         0,
         {{300, 100}, {600, 200}, {600, 200}, {600, 200}, {600, 200}, {600, 200}},
         {600, 200},
         QRectF(0, 100, 0, 100),
         0},
        {"the right edge dragged past the view's right side stops at the last drawn rectangle",
         0,
         start,
         16,
         {{300, 150},
          {400, 150},
          {400, 150},
          {400, 150},
          {400, 150},
          {400, 150},
          {600, 150},
          {600, 150},
          {600, 150},
          {600, 150},
          {600, 150}},
         {600, 150},
         QRectF(100, 100, 300, 100),
         16},
        {"the left edge dragged past the view's left side: X 0, the dragged width kept",
         0,
         start,
         18,
         {{100, 150}, {-50, 150}, {-50, 150}, {-50, 150}, {-50, 150}, {-50, 150}},
         {-50, 150},
         QRectF(0, 100, 350, 100),
         18},
        {"area 19 changes nothing",
         0,
         start,
         19,
         {{150, 150}, {180, 180}, {180, 180}, {180, 180}, {180, 180}, {180, 180}},
         {180, 180},
         start,
         19},
        {"an unknown area code changes nothing",
         0,
         start,
         42,
         {{150, 150}, {180, 180}, {180, 180}, {180, 180}, {180, 180}, {180, 180}},
         {180, 180},
         start,
         42},
        {"a new rectangle's drag too short to redraw it runs from the press to the release",
         0,
         start,
         0,
         {{10, 10}, {30, 30}, {40, 40}},
         {40, 40},
         QRectF(10, 10, 30, 30),
         0},
        {"at 4:3 the upper edge drags as the upper-left corner and the right edge stays",
         k43,
         start43,
         15,
         {{200, 250}, {200, 280}, {200, 280}, {200, 280}, {200, 280}, {200, 280}},
         {200, 280},
         QRectF(60, 100, 240, 180),
         11},
        {"at 4:3 the lower-right corner keeps the upper edge",
         k43,
         start43,
         13,
         {{300, 100}, {340, 100}, {340, 100}, {340, 100}, {340, 100}, {340, 100}},
         {340, 100},
         QRectF(100, 70, 240, 180),
         13},
        {"a side dragged across the opposite one turns the rectangle over",
         0,
         start,
         18,
         {{100, 150}, {350, 150}, {350, 150}, {350, 150}, {350, 150}, {350, 150}},
         {350, 150},
         QRectF(300, 100, 50, 100),
         18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = makeView(QSize(500, 400), c.ratio, c.start);
        view->setAreaType(c.area);
        lvtest::RecordedNotifications drawn(QStringLiteral("CropRectangleDrawn"));
        // With no moves the press lands on the release point, giving a bare click.
        drag(*view, c.moves.empty() ? c.release : c.moves.front(), c.moves, c.release);

        EXPECT_EQ(view->areaType(), c.expectedArea);
        // By the end of the release no redraw is left pending.
        EXPECT_FALSE(view->needRedrawCropRectangle());
        if (c.expected)
            expectRect(view->cropRectangle(), *c.expected);
        else
            EXPECT_FALSE(view->cropRectangle().has_value());
        if (c.moves.empty()) {
            EXPECT_TRUE(drawn.seen().empty()) << "a click posts nothing";
            continue;
        }
        // A drag posts exactly one CropRectangleDrawn, carrying the final rectangle under
        // cropRectPath.
        ASSERT_EQ(drawn.seen().size(), 1u);
        EXPECT_EQ(drawn.seen()[0].object, view.get());
        expectRect(drawn.seen()[0].userInfo.value(QStringLiteral("cropRectPath")).toRectF(),
                   *c.expected);
        const QRectF r = *view->cropRectangle();
        // A finished rectangle must have a non-negative origin and size, with its far edges
        // strictly below the view's width and height.
        EXPECT_TRUE(r.x() >= 0 && r.y() >= 0 && r.width() >= 0 && r.height() >= 0 &&
                    r.x() + r.width() < view->width() && r.y() + r.height() < view->height())
            << "the rectangle stays inside the view";
    }
}

TEST_F(CropView, RatioRefit) {
    struct Case {
        const char* name;
        QSize view;
        std::optional<QRectF> start;
        float from, to;
        std::optional<QRectF> expected;
        bool posts;
    };
    // Worked numbers. Refitting a 400-wide rectangle to 4:3 needs 300 in height; from y 300 it
    // would end at 600 in a 500-high view, so y drops to 199 and the top sits at 499. A 250-high
    // view cannot hold 300, so the height becomes 249, the width 249 × 4/3 = 332, and the
    // rectangle sits at the origin. Only going from free to a ratio with a rectangle present
    // refits and posts.
    const Case cases[] = {
        {"free to 4:3 moves the rectangle down to end below the top",
         {500, 500},
         QRectF(0, 300, 400, 100),
         0,
         k43,
         QRectF(0, 199, 400, 300),
         true},
        {"free to 4:3 in a short view takes its height less one point",
         {500, 250},
         QRectF(0, 100, 400, 100),
         0,
         k43,
         QRectF(0, 0, 332, 249),
         true},
        {"free to 4:3 without a rectangle stores the ratio only",
         {500, 500},
         {},
         0,
         k43,
         {},
         false},
        {"4:3 to free stores the ratio only",
         {500, 500},
         QRectF(0, 100, 400, 300),
         k43,
         0,
         QRectF(0, 100, 400, 300),
         false},
        {"one ratio to another stores the ratio only",
         {500, 500},
         QRectF(0, 100, 400, 300),
         k43,
         1.5f,
         QRectF(0, 100, 400, 300),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = makeView(c.view, c.from, c.start);
        lvtest::RecordedNotifications drawn(QStringLiteral("CropRectangleDrawn"));
        view->setCropRatio(c.to);
        // Whatever the refit does, the area code ends at 0 and no redraw is pending.
        EXPECT_EQ(view->cropRatio(), c.to);
        EXPECT_EQ(view->areaType(), 0);
        EXPECT_FALSE(view->needRedrawCropRectangle());
        if (c.expected)
            expectRect(view->cropRectangle(), *c.expected);
        else
            EXPECT_FALSE(view->cropRectangle().has_value());
        ASSERT_EQ(drawn.seen().size(), c.posts ? 1u : 0u);
        if (c.posts)
            expectRect(drawn.seen()[0].userInfo.value(QStringLiteral("cropRectPath")).toRectF(),
                       *c.expected);
    }
}

// With the tool off, a full drawing drag leaves the old rectangle in place and posts nothing.
TEST_F(CropView, ToolOffIgnoresDrags) {
    auto view = makeView(QSize(300, 200), 0, QRectF(10, 10, 100, 50));
    view->setToolType(0);
    lvtest::RecordedNotifications drawn(QStringLiteral("CropRectangleDrawn"));
    drawRectangle(*view, QPointF(150, 20), QPointF(250, 120));
    expectRect(view->cropRectangle(), QRectF(10, 10, 100, 50));
    EXPECT_TRUE(drawn.seen().empty());
}

TEST_F(CropView, RepaintDoesNotMoveTheRectangle) {
    auto view = makeView(QSize(500, 400), 0, QRectF(100, 100, 200, 100));
    view->setAreaType(20);
    send(*view, QEvent::MouseButtonPress, {150, 150}, Qt::LeftButton);
    // The drag events after the press run 150 to 200, then 230. The event at 200 redraws, moving
    // the rectangle by 50 to x 150, and the step to 230 waits for the release.
    for (QPointF p : {QPointF(150, 150), QPointF(160, 150), QPointF(170, 150), QPointF(180, 150),
                      QPointF(190, 150), QPointF(200, 150), QPointF(230, 150)})
        send(*view, QEvent::MouseMove, p, Qt::LeftButton);
    expectRect(view->cropRectangle(), QRectF(150, 100, 200, 100));
    // Exposures and grabs between drag events paint; they must not apply the pointer's
    // movement again.
    view->grab();
    view->repaint();
    view->grab();
    expectRect(view->cropRectangle(), QRectF(150, 100, 200, 100));
    // The release applies the 30 moved since the redraw, giving x 180.
    send(*view, QEvent::MouseButtonRelease, {230, 150}, Qt::NoButton);
    view->grab();
    expectRect(view->cropRectangle(), QRectF(180, 100, 200, 100));
}

// A quick drag: the first move event comes well after the press and the pointer moves on after
// the last redraw; the rectangle still runs from the press point to the release point.
TEST_F(CropView, AQuickDragRunsFromThePressToTheRelease) {
    struct Case {
        const char* name;
        float ratio;
        QPointF release;    // Qt's coordinates, as the pointer went
        QRectF widgetRect;  // the rectangle in Qt's coordinates
    } const cases[] = {
        {"free", 0, {800, 500}, QRectF(400, 200, 400, 300)},
        {"free, up and to the left", 0, {150, 60}, QRectF(150, 60, 250, 140)},
        {"4:3, heightened", k43, {800, 400}, QRectF(400, 200, 400, 300)},
        {"4:3, widened", k43, {600, 500}, QRectF(400, 200, 400, 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = makeView(QSize(1000, 700), c.ratio, std::nullopt);
        view->setAreaType(0);
        lvtest::RecordedNotifications drawn(QStringLiteral("CropRectangleDrawn"));
        // The same flip as widgetPoint, the other way round: Qt's y of 200 in a 700-high view is
        // 500 on the upward axis.
        auto at = [&](QPointF widget) { return QPointF(widget.x(), view->height() - widget.y()); };
        const QPointF press(400, 200);
        send(*view, QEvent::MouseButtonPress, at(press), Qt::LeftButton);
        // Seven drag events from a fifth of the way on: the fifth redraws at 80 %.
        for (int k = 1; k <= 7; ++k) {
            // The fractions run 0.15, 0.25, 0.35, 0.45, then 0.8 on the fifth, then 0.65 and 0.75.
            // The pointer falls back after the redraw, and only the release reaches the end point.
            const double f = k == 5 ? 0.8 : 0.05 + 0.1 * k;
            send(*view, QEvent::MouseMove, at(press + (c.release - press) * f), Qt::LeftButton);
        }
        send(*view, QEvent::MouseButtonRelease, at(c.release), Qt::NoButton);
        ASSERT_TRUE(view->cropRectangle().has_value());
        // From the press at Qt's (400, 200), going free to (800, 500) gives 400 × 300. At 4:3, a
        // 400 × 200 drag is heightened to 300 and a 200 × 300 drag widened to 400, so both give
        // 400 × 300. Going up and left to (150, 60) gives 250 × 140 with its corner at the
        // release.
        expectRect(view->toWidgetRect(*view->cropRectangle()), c.widgetRect);
        ASSERT_EQ(drawn.seen().size(), 1u);
        expectRect(drawn.seen()[0].userInfo.value(QStringLiteral("cropRectPath")).toRectF(),
                   *view->cropRectangle());
    }
}

TEST_F(CropView, DrawsOutlineAndWash) {
    auto view = makeView(QSize(200, 100), 0, QRectF(50, 20, 100, 50));
    // On a black picture the outline shows as white (255) and the wash as gray.
    QImage black(40, 20, QImage::Format_RGB32);
    black.fill(Qt::black);
    view->setImage(black);

    // y-up (50, 20, 100, 50) in a view 100 high is Qt's (50, 30, 100, 50).
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(qGray(shot.pixel(100, 55)), 0) << "inside: the picture";
    // The outline covers the pixels on both sides of each edge: columns 49, 50, 149 and 150, and
    // rows 29, 30, 79 and 80.
    for (QPoint p : {QPoint(49, 55), QPoint(50, 55), QPoint(149, 55), QPoint(150, 55),
                     QPoint(100, 29), QPoint(100, 30), QPoint(100, 79), QPoint(100, 80)})
        EXPECT_EQ(qGray(shot.pixel(p)), 255) << "outline at " << p.x() << "," << p.y();
    // Outside the rectangle, a 30 % white wash over black gives 0.3 × 255 ≈ 77, allowed within 2.
    for (QPoint p : {QPoint(10, 10), QPoint(10, 55), QPoint(190, 55), QPoint(100, 95)})
        EXPECT_NEAR(qGray(shot.pixel(p)), 77, 2) << "30 % wash at " << p.x() << "," << p.y();

    // With the tool off, both the outline and the wash go, leaving black even on the former
    // outline.
    view->setToolType(0);
    const QImage plain = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(qGray(plain.pixel(10, 10)), 0) << "without the tool, the plain picture";
    EXPECT_EQ(qGray(plain.pixel(50, 55)), 0);

    view->setToolType(1);
    // With the tool on but no rectangle, nothing extra is drawn, so the grab matches the plain
    // picture.
    view->clearCropRectangle();
    EXPECT_EQ(view->grab().toImage().convertToFormat(QImage::Format_RGB32), plain);
}

TEST_F(CropView, CursorFollowsAreaCode) {
    const struct {
        int area;
        Qt::CursorShape cursor;
    } cases[] = {{0, Qt::ArrowCursor},    {10, Qt::SizeHorCursor}, {11, Qt::CrossCursor},
                 {12, Qt::CrossCursor},   {13, Qt::CrossCursor},   {14, Qt::CrossCursor},
                 {15, Qt::SizeVerCursor}, {16, Qt::SizeHorCursor}, {17, Qt::SizeVerCursor},
                 {18, Qt::SizeHorCursor}, {19, Qt::ArrowCursor},   {20, Qt::OpenHandCursor},
                 {100, Qt::ArrowCursor},  {-3, Qt::ArrowCursor}};
    QWidget window;  // a child's unset cursor is its parent's
    // The window owns the view and deletes it, and the view starts with the parent's arrow. That
    // shows when resetCursorRects actually sets a cursor.
    LVAImageView& view = *new LVAImageView(&window);
    view.setToolType(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area);
        view.setAreaType(c.area);
        EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor) << "setAreaType stores only";
        view.resetCursorRects();
        EXPECT_EQ(view.cursor().shape(), c.cursor);
        // Resetting to area 0 between cases makes the next case's "stores only" check start from
        // the arrow again.
        view.setAreaType(0);
        view.resetCursorRects();
    }
    view.setAreaType(20);
    view.resetCursorRects();
    view.setToolType(0);
    view.resetCursorRects();
    // Turning the tool off unsets the view's own cursor instead of setting an arrow.
    EXPECT_FALSE(view.testAttribute(Qt::WA_SetCursor)) << "no cursor of its own without the tool";
}

TEST_F(CropView, PointerMovesWithoutButtonReportViewPoints) {
    LVAImageView view;
    view.resize(300, 200);
    // Without mouse tracking, moves with no button held would not reach the view at all.
    view.setMouseTracking(true);
    view.setToolType(1);
    QSignalSpy moved(&view, &LVAImageView::pointerMoved);
    send(view, QEvent::MouseMove, {40, 150}, Qt::NoButton);
    ASSERT_EQ(moved.count(), 1);
    // The point is reported on the view's upward axis, exactly as sent, not in Qt's coordinates.
    EXPECT_EQ(moved[0][0].toPointF(), QPointF(40, 150));

    // During a drag the moves belong to the drag.
    drawRectangle(view, QPointF(10, 10), QPointF(60, 60));
    EXPECT_EQ(moved.count(), 1);
}

}  // namespace
