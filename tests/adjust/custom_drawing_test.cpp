// The custom controls' drawing, checked by probing pixels of grabbed widgets.
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

#include "adjust/adjust_test_hooks.h"
#include "adjust/control_images.h"
#include "adjust/custom_controls.h"
#include "platform/diagnostics.h"
#include "tests/platform/gui_application.h"

namespace {

// The grab is converted to RGB32 so that two grabs compare equal only on their pixels. Every pixel
// then has an opaque alpha byte, which is why the slider test ORs 0xff000000 into the thumb
// image's pixels before comparing.
QImage shot(QWidget* w) {
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// qGray gives a weighted luminance from 0 to 255, so a level quoted in /256 lands about one below:
// 15/256 reads as about 14.9.
int greyAt(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y));
}

// The brightest grey in a rectangle, and the rows that reach it within `margin`.
struct Bright {
    // level is the maximum over the whole rectangle, whatever the threshold. top and bottom stay
    // -1 when no pixel reaches the threshold, which callers check before using them.
    int level = 0;
    int top = -1, bottom = -1;
};

// Scans row by row, so top is the first row holding any pixel at or above threshold and bottom the
// last, giving the vertical extent of bright content in the area.
Bright brightest(const QImage& image, const QRect& area, int threshold) {
    Bright b;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const int g = qGray(image.pixel(x, y));
            b.level = std::max(b.level, g);
            if (g >= threshold) {
                if (b.top < 0) b.top = y;
                b.bottom = y;
            }
        }
    }
    return b;
}

class CustomControlsDrawing : public ::testing::Test {
  protected:
    // Widgets can only be built once a GUI application object exists, so each test makes sure of
    // one first.
    void SetUp() override { lvtest::guiApplication(); }
};

TEST_F(CustomControlsDrawing, ButtonTypesZeroAndTwentyNine) {
    LVAButton standard("");
    QPushButton plain("");
    for (QPushButton* b : {static_cast<QPushButton*>(&standard), &plain})
        b->setFixedSize(90, 26);
    // Both buttons have an empty title and the same fixed size, so the images can only match if
    // type 0 adds nothing to the style's own painting.
    EXPECT_EQ(shot(&standard), shot(&plain)) << "type 0 is the style's own button";

    LVAButton none("");
    none.setLVAButtonType(29);
    none.setFixedSize(90, 26);
    const QImage image = shot(&none);
    // The centre pixel serves as the reference background; the four edge midpoints and a
    // near-corner pixel must all equal it, which fails if any bezel outline or fill is drawn.
    const QRgb background = image.pixel(45, 13);
    for (QPoint p : {QPoint(0, 13), QPoint(45, 0), QPoint(89, 13), QPoint(45, 25), QPoint(3, 3)})
        EXPECT_EQ(image.pixel(p), background) << p.x() << "," << p.y();

    none.setText("Title");
    const QImage titled = shot(&none);
    EXPECT_NE(titled, image) << "the title is drawn without a bezel";
    // With a title set, the left edge still shows plain background, so only the title changed the
    // image.
    EXPECT_EQ(titled.pixel(0, 13), background);
}

TEST_F(CustomControlsDrawing, CustomBezels) {
    // A fresh button per call keeps one type's selected state from carrying into the next draw.
    auto draw = [](int type, bool selected) {
        LVAButton b("");
        b.setLVAButtonType(type);
        b.setIsSelectedPreset(selected);
        b.setFixedSize(90, 26);
        return shot(&b);
    };
    const QImage normal21 = draw(21, false), selected21 = draw(21, true);
    const QImage normal25 = draw(25, false);
    // The fill just above the middle: the selected look is darker.
    EXPECT_LT(greyAt(selected21, 45, 8), greyAt(normal21, 45, 8));
    // Left edge: L4 (15/256) over the outline for 21, the outline alone (30/256) for 25.
    EXPECT_NEAR(greyAt(normal21, 0, 13), 15, 1);
    EXPECT_NEAR(greyAt(normal25, 0, 13), 30, 1);
    // L6 lies one pixel inside the left edge; its twin L7 one pixel outside the right edge,
    // clipped, so the last column shows L5.
    EXPECT_NEAR(greyAt(normal21, 1, 13), 70, 1);
    EXPECT_NEAR(greyAt(normal21, 89, 13), 15, 1);
    // L1 (2/256) is the top row.
    EXPECT_NEAR(greyAt(normal21, 45, 0), 2, 1);
    // Each type must render pixel-identical to type 23 at the same size and unselected state.
    for (int type : {22, 24, 26, 28})
        EXPECT_EQ(draw(type, false), draw(23, false)) << type << " shares 23's radius and greys";
}

TEST_F(CustomControlsDrawing, PopUpBezelsByType) {
    const QStringList bezels{"popup_132x22", "popup_150x22", "popup_195x26", "popup_240x26",
                             "popup_150x17"};
    const struct {
        int type;
        const char* bezel;
    } cases[] = {{132, "popup_132x22"}, {150, "popup_150x22"}, {195, "popup_195x26"},
                 {240, "popup_240x26"}, {100, "popup_150x17"}, {241, "popup_150x17"}};
    const QSize size(160, 24);
    // The arrow section on the right, where no title is drawn.
    const QRect arrows(size.width() - 20, 3, 17, size.height() - 6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        LVAPopUpButton popup;
        popup.setLVAPopupType(c.type);
        popup.setFixedSize(size);
        // Only the arrow section is compared, so the title text cannot spoil a match.
        const QImage drawn = shot(&popup).copy(arrows);
        QString best;
        for (const QString& name : bezels) {
            QImage expected(size, QImage::Format_RGB32);
            expected.fill(Qt::black);
            QPainter painter(&expected);
            adjust::drawControlImage(painter, name, QRectF(QPointF(0, 0), QSizeF(size)));
            painter.end();
            // The last matching bezel wins; if none matches, best stays empty and the expectation
            // below fails. Cases 100 and 241 show that these types get the 17-pixel bezel.
            if (expected.copy(arrows) == drawn) best = name;
        }
        EXPECT_EQ(best, c.bezel);
    }
}

TEST_F(CustomControlsDrawing, PopUpTitleGreyAndSize) {
    auto draw = [](int type, bool enabled) {
        LVAPopUpButton popup;
        popup.setLVAPopupType(type);
        popup.addItem("HHHH");
        popup.setEnabled(enabled);
        popup.setFixedSize(200, 26);
        return shot(&popup);
    };
    // Covers columns 4 to 123 and rows 2 to 23, left of the arrow section of a 200-pixel popup.
    const QRect title(4, 2, 120, 22);
    // Full-coverage pixels of the glyphs show the title grey itself: 210/256 and 150/256.
    EXPECT_NEAR(brightest(draw(150, true), title, 255).level, 209, 2);
    EXPECT_NEAR(brightest(draw(150, false), title, 255).level, 149, 2);

    // The hook stays in force until the end of the test, so both the type 100 and the type 241
    // draws run with it.
    adjust::test_hooks::ScopedFontFamilyAvailable present(true);
    // Threshold 180 marks the bright glyph rows, so bottom minus top measures the rendered text
    // height for each type.
    const Bright small = brightest(draw(100, true), title, 180);
    const Bright large = brightest(draw(241, true), title, 180);
    ASSERT_GE(small.top, 0);
    ASSERT_GE(large.top, 0);
    EXPECT_GT(large.bottom - large.top, small.bottom - small.top) << "14 against 12 pixels";
}

TEST_F(CustomControlsDrawing, SliderBarsAndKnobs) {
    // The option copies the slider's range and value, so the style reports the handle rectangle
    // the slider itself paints into.
    auto draw = [](int type, bool enabled, QRect* handle) {
        LVASlider slider;
        slider.setLVASliderCellType(type);
        slider.setRange(0, 100);
        slider.setValue(50);
        slider.setEnabled(enabled);
        slider.resize(200, 21);
        QStyleOptionSlider option;
        option.initFrom(&slider);
        option.orientation = Qt::Horizontal;
        option.minimum = 0;
        option.maximum = 100;
        option.sliderPosition = option.sliderValue = 50;
        *handle = slider.style()->subControlRect(QStyle::CC_Slider, &option,
                                                 QStyle::SC_SliderHandle, &slider);
        return shot(&slider);
    };
    const QImage* thumb = adjust::controlImage("SliderThumb");
    const QImage* thumbOff = adjust::controlImage("SliderThumbDisabled");
    ASSERT_TRUE(thumb && thumbOff);
    const QPoint centre(thumb->width() / 2, thumb->height() / 2);
    ASSERT_NE(thumb->pixel(centre), thumbOff->pixel(centre));

    QRect handle;
    const QImage on = draw(0, true, &handle);
    const QImage off = draw(0, false, &handle);
    // The thumb is centred in the handle; for example, a 20-pixel-wide handle and a 16-pixel thumb
    // give an x offset of 2 plus 8 from handle.x().
    const QPoint knob(handle.x() + (handle.width() - thumb->width()) / 2 + centre.x(),
                      handle.y() + (handle.height() - thumb->height()) / 2 + centre.y());
    EXPECT_EQ(on.pixel(knob), thumb->pixel(centre) | 0xff000000);
    EXPECT_EQ(off.pixel(knob), thumbOff->pixel(centre) | 0xff000000);
    // The bar near its left end, away from the knob: type 3 is darker.
    const QImage zoom = draw(3, true, &handle);
    // Column 12, row 10 lies on the bar's left end, away from the knob at the value 50.
    EXPECT_LT(greyAt(zoom, 12, 10), greyAt(on, 12, 10));
    EXPECT_LE(greyAt(on, 12, 10), 50);
}

// A plain test, not the fixture, so it creates the application itself.
TEST(CustomControlsImages, LoadedOnceAndMissingOnesDrawNothing) {
    lvtest::guiApplication();
    const QImage* thumb = adjust::controlImage("SliderThumb");
    ASSERT_NE(thumb, nullptr);
    // The second lookup returns the same pointer, so the image is loaded once and then cached.
    EXPECT_EQ(adjust::controlImage("SliderThumb"), thumb);

    QStringList lines;
    // The sink collects every log message until the previous sink is restored; lines is captured
    // by reference.
    const platform::LogSink previous =
        platform::setLogSink([&](const QString&, const QString& m) { lines << m; });
    EXPECT_EQ(adjust::controlImage("NoSuchControlImage"), nullptr);
    EXPECT_EQ(adjust::controlImage("NoSuchControlImage"), nullptr);
    QImage canvas(10, 10, QImage::Format_RGB32);
    canvas.fill(Qt::red);
    QPainter painter(&canvas);
    adjust::drawControlImage(painter, "NoSuchControlImage", QRectF(0, 0, 10, 10));
    painter.end();
    platform::setLogSink(previous);
    // Two failed lookups and one draw of the missing name produce a single log line.
    EXPECT_EQ(lines.size(), 1) << "logged once";
    // The red fill survives, so drawing a missing image paints nothing.
    EXPECT_EQ(canvas.pixel(5, 5), QColor(Qt::red).rgb());
}

}  // namespace
