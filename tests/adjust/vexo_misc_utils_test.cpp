/*
 * Tests VexoMiscUtils on Qt widgets. adjustStyleForWindow takes a map holding "ColorBack",
 * "ColorText" and an optional "FontSize" and styles a window's children. setBackAndFontColorsFor
 * recolours a view's children by a named colour scheme, and whether a button changes depends on
 * its bezel, its image name and the includeButtons flag. Each test builds a fresh widget tree
 * owned by a stack widget, records palettes and fonts beforehand, runs the utility and compares. A
 * scoped test hook decides whether the preferred font family counts as installed.
 */
#include "adjust/vexo_misc_utils.h"

#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "adjust/adjust_test_hooks.h"
#include "adjust/custom_controls.h"
#include "tests/platform/gui_application.h"

namespace {

using adjust::greyOf256;

// The back and text colours carried by the style maps below; the assertions compare against
// exactly these values.
const QColor kBack = greyOf256(62);
const QColor kText = greyOf256(210);

// Active WindowText is the role that labels and check boxes paint their text with, so one helper
// serves both.
QColor textOf(const QWidget* w) {
    return w->palette().color(QPalette::Active, QPalette::WindowText);
}

// Buttons paint their titles with ButtonText, a different role from the WindowText that textOf
// reads.
QColor titleOf(const QAbstractButton* b) {
    return b->palette().color(QPalette::Active, QPalette::ButtonText);
}

// Both keys hold QColor values, which is the only shape the first test shows being accepted.
QVariantMap darkStyle() {
    return {{"ColorBack", kBack}, {"ColorText", kText}};
}

class Styling : public ::testing::Test {
  protected:
    // Widgets cannot be built without an application object, so one is made sure of before every
    // test.
    void SetUp() override { lvtest::guiApplication(); }
};

// Each case lacks a key or gives one as the wrong type. The call must then leave every palette as
// it was and keep the utility's own default backDarkColor.
TEST_F(Styling, WindowNeedsBothColoursOfTheRightKind) {
    const struct {
        const char* name;
        QVariantMap dico;
    } cases[] = {
        {"nothing", {}},
        {"back only", {{"ColorBack", kBack}}},
        {"text only", {{"ColorText", kText}}},
        {"text as a string", {{"ColorBack", kBack}, {"ColorText", QString("#d2d2d2")}}},
        {"back as a number", {{"ColorBack", 62}, {"ColorText", kText}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* label = new QLabel("Label", &window);
        // A second child keeps the window from having a single child, which the next test shows
        // would send the styling into that child instead.
        new QLabel("Second", &window);
        const QPalette windowBefore = window.palette();
        const QPalette labelBefore = label->palette();
        VexoMiscUtils utils;
        utils.adjustStyleForWindow(&window, c.dico);
        EXPECT_EQ(window.palette(), windowBefore);
        EXPECT_EQ(label->palette(), labelBefore);
        EXPECT_EQ(utils.backDarkColor(), VexoMiscUtils().backDarkColor());
    }
}

// In the first block the window's only child is a container, so the styling goes one level into it
// and the utility adopts the pair as its backDark and frontLight colours. The second block adds a
// direct sibling, so only the direct children are styled.
TEST_F(Styling, ContentViewWithOneChildIsStyledInsideIt) {
    {
        QWidget window;
        auto* container = new QWidget(&window);
        auto* inner = new QLabel("Inside", container);
        VexoMiscUtils utils;
        utils.adjustStyleForWindow(&window, darkStyle());
        EXPECT_EQ(window.palette().color(QPalette::Window), kBack);
        EXPECT_EQ(textOf(inner), kText);
        EXPECT_EQ(utils.backDarkColor(), kBack);
        EXPECT_EQ(utils.frontLightColor(), kText);
    }
    {
        QWidget window;
        auto* container = new QWidget(&window);
        auto* inner = new QLabel("Inside", container);
        auto* direct = new QLineEdit("Direct", &window);
        const QColor innerBefore = textOf(inner);
        VexoMiscUtils().adjustStyleForWindow(&window, darkStyle());
        EXPECT_EQ(direct->palette().color(QPalette::Text), kText);
        EXPECT_EQ(direct->palette().color(QPalette::Base), kBack);
        // A styled line edit gets Text and Base from the pair and also loses its frame.
        EXPECT_FALSE(direct->hasFrame());
        EXPECT_EQ(textOf(inner), innerBefore) << "two levels down";
    }
}

// Rounded and textured-square push buttons never change. A check box or a regular-square button
// changes only when includeButtons is true, and then takes frontLightColor for both its title and
// its WindowText.
TEST_F(Styling, ButtonsFollowTheirBezelAndIncludeButtons) {
    const struct {
        const char* name;
        int bezel;
        bool checkBox;
        bool includeButtons;
        bool recoloured;
    } cases[] = {
        {"rounded", adjust::kBezelRounded, false, true, false},
        {"textured square", adjust::kBezelTexturedSquare, false, true, false},
        {"check box with buttons", 0, true, true, true},
        {"check box without buttons", 0, true, false, false},
        {"regular square with buttons", adjust::kBezelRegularSquare, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget view;
        QAbstractButton* button = c.checkBox
                                      ? static_cast<QAbstractButton*>(new QCheckBox("B", &view))
                                      : new QPushButton("B", &view);
        adjust::setBezelStyle(button, c.bezel);
        const QColor before = titleOf(button);
        VexoMiscUtils utils;
        utils.setBackAndFontColorsFor(&view, c.includeButtons, true);
        EXPECT_EQ(titleOf(button), c.recoloured ? utils.frontLightColor() : before);
        if (c.recoloured) {
            EXPECT_EQ(button->palette().color(QPalette::Active, QPalette::WindowText),
                      utils.frontLightColor());
        }
    }
}

// Matrix cells are recoloured even though includeButtons is false and one cell is rounded. Under
// "LightBoxBackground" they take frontDarkColor.
TEST_F(Styling, MatrixCellsAreRecolouredWithoutIncludeButtons) {
    QWidget view;
    auto* matrix = new ButtonMatrix(2, 2, &view);
    adjust::setBezelStyle(matrix->cellAt(1, 1), adjust::kBezelRounded);
    VexoMiscUtils utils;
    utils.setBackAndFontColorsFor(&view, false, true, "LightBoxBackground");
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(titleOf(matrix->cellAt(r, c)), utils.frontDarkColor()) << r << c;
}

// A null scheme and an unknown name both fall back to the dark pair, and only the listed names
// choose another pair. With the third argument false, a label's frame is left alone.
TEST_F(Styling, SchemesPickTheirPair) {
    const VexoMiscUtils u;
    const struct {
        QString scheme;
        QColor back, text;
    } cases[] = {
        {QString(), u.backDarkColor(), u.frontLightColor()},
        {"DarkBackground", u.backDarkColor(), u.frontLightColor()},
        {"Anything", u.backDarkColor(), u.frontLightColor()},
        {"LightBoxBackground", u.backLightBoxColor(), u.frontDarkColor()},
        {"LightWindowBackground", u.backLightWindowColor(), u.frontDarkColor()},
        {"DarkBoxBackgroundMediumLightFront", u.backDarkColor(), u.frontMediumLightColor()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme.toStdString());
        QWidget view;
        auto* label = new QLabel("L", &view);
        label->setFrameShape(QFrame::Box);
        VexoMiscUtils().setBackAndFontColorsFor(&view, false, false, c.scheme);
        EXPECT_EQ(label->palette().color(QPalette::Window), c.back);
        EXPECT_EQ(textOf(label), c.text);
        EXPECT_EQ(label->frameShape(), QFrame::Box) << "the border stays without removeTextBorder";
    }
    // These pin the actual component values of two colours, with all channels in the 0 to 1 range.
    EXPECT_EQ(u.backDarkColor(), QColor::fromRgbF(0.3, 0.3, 0.3, 1.0));
    EXPECT_EQ(u.backMediumBoxColor(), QColor::fromRgbF(0.85, 0.85, 0.85, 1.0));
}

// A regular-square push button with no image, or with the "ButtonOK_217" image, is set aside: its
// title colour and font stay as they were. A regular-square button with the "ZoomPlus" image is
// styled like a label, including the 14-pixel font.
TEST_F(Styling, SetAsideButtonsKeepTheirLookAndEndInFront) {
    QWidget window;
    auto* plainSquare = new QPushButton("OK", &window);
    adjust::setBezelStyle(plainSquare, adjust::kBezelRegularSquare);
    auto* okImage = new QPushButton("OK", &window);
    adjust::setBezelStyle(okImage, adjust::kBezelRegularSquare);
    adjust::setButtonImageName(okImage, "ButtonOK_217");
    auto* zoom = new QPushButton("Zoom", &window);
    adjust::setBezelStyle(zoom, adjust::kBezelRegularSquare);
    adjust::setButtonImageName(zoom, "ZoomPlus");
    auto* label = new QLabel("Label", &window);
    const QColor titleBefore = titleOf(plainSquare);
    const QFont fontBefore = plainSquare->font();

    // With the family reported as present, "FontSize" is honoured. The next test shows that
    // without it the size falls back to 11.
    adjust::test_hooks::ScopedFontFamilyAvailable present(true);
    VexoMiscUtils().adjustStyleForWindow(
        &window, {{"ColorBack", kBack}, {"ColorText", kText}, {"FontSize", 14}});
    for (QPushButton* kept : {plainSquare, okImage}) {
        EXPECT_EQ(titleOf(kept), titleBefore);
        EXPECT_EQ(kept->font(), fontBefore);
    }
    EXPECT_EQ(titleOf(zoom), kText);
    EXPECT_EQ(zoom->font().pixelSize(), 14);
    EXPECT_EQ(textOf(label), kText);
    // Both set-aside buttons were raised in the order found: they are last, in that order.
    const QObjectList order = window.children();
    ASSERT_EQ(order.size(), 4);
    EXPECT_EQ(order[2], plainSquare);
    EXPECT_EQ(order[3], okImage);
}

// The box's content view is entered one level and only its labels are recoloured. Its button keeps
// its title even with includeButtons true, and a label nested a further level down is untouched.
// adjustFontWith does reach the box's button, but not the deeper label.
TEST_F(Styling, BoxesAreEnteredOneLevelForTextFieldsOnly) {
    QWidget view;
    auto* box = new BoxView(&view);
    auto* inBox = new QLabel("In box", box->contentView());
    auto* buttonInBox = new QPushButton("Button", box->contentView());
    auto* nested = new QWidget(box->contentView());
    auto* deep = new QLabel("Deep", nested);
    const QColor deepBefore = textOf(deep);
    const QColor buttonBefore = titleOf(buttonInBox);
    VexoMiscUtils utils;
    utils.setBackAndFontColorsFor(&view, true, true);
    EXPECT_EQ(textOf(inBox), utils.frontLightColor());
    EXPECT_EQ(titleOf(buttonInBox), buttonBefore);
    EXPECT_EQ(textOf(deep), deepBefore);

    QFont font("Serif");
    font.setPixelSize(17);
    utils.adjustFontWith(font, &view);
    EXPECT_EQ(inBox->font().pixelSize(), 17);
    EXPECT_EQ(buttonInBox->font().pixelSize(), 17) << "fonts reach a box's buttons";
    EXPECT_NE(deep->font().pixelSize(), 17);
}

// A double "FontSize" is accepted: 14.0 becomes a pixel size of 14 when the family is present.
// When it is absent, widgets keep the application font's family at pixel size 11, whatever size
// was asked for.
TEST_F(Styling, FontSizeFollowsThePreferredFamily) {
    for (bool available : {false, true}) {
        SCOPED_TRACE(available ? "family present" : "family absent");
        adjust::test_hooks::ScopedFontFamilyAvailable answer(available);
        QWidget window;
        auto* label = new QLabel("Label", &window);
        auto* check = new QCheckBox("Check", &window);
        VexoMiscUtils().adjustStyleForWindow(
            &window, {{"ColorBack", kBack}, {"ColorText", kText}, {"FontSize", 14.0}});
        for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(check)}) {
            if (available) {
                EXPECT_EQ(w->font().family(), "Helvetica Neue");
                EXPECT_EQ(w->font().pixelSize(), 14);
            } else {
                EXPECT_EQ(w->font().family(), QApplication::font().family());
                EXPECT_EQ(w->font().pixelSize(), 11);
            }
        }
    }
    // "FontSize" of another kind counts as absent: fonts stay.
    QWidget window;
    auto* label = new QLabel("Label", &window);
    new QLabel("Second", &window);
    const QFont before = label->font();
    // The string "14" leaves fonts unchanged, while the colours in the same map are still applied.
    VexoMiscUtils().adjustStyleForWindow(
        &window, {{"ColorBack", kBack}, {"ColorText", kText}, {"FontSize", QString("14")}});
    EXPECT_EQ(label->font(), before);
    EXPECT_EQ(textOf(label), kText);
}

// Only the exact name "ColorSchemeDark" picks the light refresh colour. A null string and a
// differently-cased name both get the dark one, so the match is case-sensitive.
TEST_F(Styling, RefreshColour) {
    const VexoMiscUtils u;
    const QColor light = QColor::fromRgbF(0.8, 1.0, 0.9, 1.0);
    const QColor dark = QColor::fromRgbF(0.2, 0.6, 0.3, 1.0);
    EXPECT_EQ(u.getColorForRefresh("ColorSchemeDark"), light);
    EXPECT_EQ(u.getColorForRefresh(QString()), dark);
    EXPECT_EQ(u.getColorForRefresh("colorschemedark"), dark);
}

}  // namespace
