// The styling walk. A view's direct children are visited in their order (creation order, as
// raise() moves a widget to the end) and treated by the first kind they are: text field,
// button, matrix, box. Colours go into the widgets' palettes for the roles their style reads
// (Window/Base behind text, WindowText/Text/ButtonText for text), so that a child without a
// palette of its own keeps following its parent. The window itself only gets its Window role:
// a button the walk leaves alone keeps every colour it had.
#include "adjust/vexo_misc_utils.h"

#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSet>
#include <QWidget>

#include "adjust/adjust_test_hooks.h"
#include "adjust/custom_controls.h"
#include "adjust/window_helpers.h"

namespace adjust {

namespace {

const char kBezelStyleProperty[] = "lvBezelStyle";
const char kImageNameProperty[] = "lvImageName";

std::optional<bool>& fontFamilyAnswer() {
    static std::optional<bool> answer;
    return answer;
}

}  // namespace

void setBezelStyle(QAbstractButton* button, int style) {
    if (button) button->setProperty(kBezelStyleProperty, style);
}

int bezelStyle(const QAbstractButton* button) {
    return button ? button->property(kBezelStyleProperty).toInt() : 0;
}

void setButtonImageName(QAbstractButton* button, const QString& name) {
    if (button) button->setProperty(kImageNameProperty, name);
}

QString buttonImageName(const QAbstractButton* button) {
    return button ? button->property(kImageNameProperty).toString() : QString();
}

QString preferredFontFamily() {
    return QStringLiteral("Helvetica Neue");
}

bool isFontFamilyAvailable(const QString& family) {
    if (fontFamilyAnswer()) return *fontFamilyAnswer();
    return QFontDatabase::hasFamily(family);
}

std::optional<QFont> preferredFontIfAvailable(int pixelSize) {
    if (!isFontFamilyAvailable(preferredFontFamily())) return std::nullopt;
    QFont font(preferredFontFamily());
    font.setPixelSize(pixelSize);
    return font;
}

QFont preferredFont(int pixelSize, int fallbackPixelSize) {
    if (auto font = preferredFontIfAvailable(pixelSize)) return *font;
    QFont font = QApplication::font();
    font.setPixelSize(fallbackPixelSize);
    return font;
}

QColor greyOf256(int value) {
    const double v = value / 256.0;
    return QColor::fromRgbF(v, v, v, 1.0);
}

namespace test_hooks {

void setFontFamilyAvailable(std::optional<bool> available) {
    fontFamilyAnswer() = available;
}

}  // namespace test_hooks

}  // namespace adjust

namespace {

using adjust::bezelStyle;
using adjust::buttonImageName;

QColor calibratedGrey(double v) {
    return QColor::fromRgbF(v, v, v, 1.0);
}

// Halfway from text to back: what a disabled control's text looks like on that background.
QColor dimmed(const QColor& text, const QColor& back) {
    return QColor::fromRgbF((text.redF() + back.redF()) / 2, (text.greenF() + back.greenF()) / 2,
                            (text.blueF() + back.blueF()) / 2, text.alphaF());
}

void setTextRoles(QPalette& palette, std::initializer_list<QPalette::ColorRole> roles,
                  const QColor& text, const QColor& back) {
    for (QPalette::ColorRole role : roles) {
        palette.setColor(QPalette::Active, role, text);
        palette.setColor(QPalette::Inactive, role, text);
        palette.setColor(QPalette::Disabled, role, dimmed(text, back));
    }
}

bool isTextField(const QWidget* w) {
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QLineEdit*>(w);
}

// The direct child widgets of view in their order, windows of their own left out.
QList<QWidget*> childViews(const QWidget* view) {
    QList<QWidget*> views;
    for (QObject* o : view->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isWindow()) views << w;
    }
    return views;
}

// The views a box holds: its children, or the children of its single child (the content view).
QList<QWidget*> boxViews(const QWidget* box) {
    const QList<QWidget*> views = childViews(box);
    return views.size() == 1 ? childViews(views.front()) : views;
}

void styleTextField(QWidget* field, const QColor& back, const QColor& text, bool removeBorder) {
    QPalette palette = field->palette();
    palette.setColor(QPalette::Window, back);
    palette.setColor(QPalette::Base, back);
    setTextRoles(palette, {QPalette::WindowText, QPalette::Text}, text, back);
    field->setPalette(palette);
    if (!removeBorder) return;
    if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->setFrame(false);
    if (auto* label = qobject_cast<QLabel*>(field)) label->setFrameShape(QFrame::NoFrame);
}

// An attributed title: the button's own font at its size, and the text colour. Push buttons
// draw their title in ButtonText, check boxes and radio buttons in WindowText.
void styleButtonTitle(QAbstractButton* button, const QColor& text, const QColor& back) {
    button->setFont(button->font());
    QPalette palette = button->palette();
    setTextRoles(palette, {QPalette::ButtonText, QPalette::WindowText}, text, back);
    button->setPalette(palette);
}

struct Scheme {
    QColor back, text;
};

void recolour(const VexoMiscUtils& utils, QWidget* view, bool includeButtons, bool removeTextBorder,
              const QString& scheme, const QSet<QWidget*>& setAside) {
    Scheme colours{utils.backDarkColor(), utils.frontLightColor()};
    if (scheme == QLatin1String("LightBoxBackground"))
        colours = {utils.backLightBoxColor(), utils.frontDarkColor()};
    else if (scheme == QLatin1String("LightWindowBackground"))
        colours = {utils.backLightWindowColor(), utils.frontDarkColor()};
    else if (scheme == QLatin1String("DarkBoxBackgroundMediumLightFront"))
        colours = {utils.backDarkColor(), utils.frontMediumLightColor()};

    for (QWidget* w : childViews(view)) {
        if (setAside.contains(w)) continue;
        if (isTextField(w)) {
            styleTextField(w, colours.back, colours.text, removeTextBorder);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            const int bezel = bezelStyle(button);
            if (includeButtons && bezel != adjust::kBezelRounded &&
                bezel != adjust::kBezelTexturedSquare)
                styleButtonTitle(button, colours.text, colours.back);
        } else if (auto* matrix = qobject_cast<ButtonMatrix*>(w)) {
            // Cells take the colour whatever includeButtons says.
            for (int r = 0; r < matrix->rows(); ++r)
                for (int c = 0; c < matrix->columns(); ++c)
                    if (QAbstractButton* cell = matrix->cellAt(r, c))
                        styleButtonTitle(cell, colours.text, colours.back);
        } else if (qobject_cast<BoxView*>(w)) {
            for (QWidget* inner : boxViews(w))
                if (isTextField(inner))
                    styleTextField(inner, colours.back, colours.text, removeTextBorder);
        }
    }
}

void applyFont(const QFont& font, QWidget* view, const QSet<QWidget*>& setAside) {
    for (QWidget* w : childViews(view)) {
        if (setAside.contains(w)) continue;
        if (isTextField(w) || qobject_cast<QAbstractButton*>(w)) {
            w->setFont(font);
        } else if (qobject_cast<BoxView*>(w)) {
            for (QWidget* inner : boxViews(w))
                if (isTextField(inner) || qobject_cast<QAbstractButton*>(inner))
                    inner->setFont(font);
        }
    }
}

std::optional<QColor> colourEntry(const QVariantMap& dico, const char* key) {
    const QVariant v = dico.value(QLatin1String(key));
    if (v.typeId() != QMetaType::QColor) return std::nullopt;
    return v.value<QColor>();
}

std::optional<double> numberEntry(const QVariantMap& dico, const char* key) {
    const QVariant v = dico.value(QLatin1String(key));
    if (!adjust::isNumber(v)) return std::nullopt;
    return v.toDouble();
}

}  // namespace

VexoMiscUtils::VexoMiscUtils()
    : m_backDarkColor(calibratedGrey(0.3)),
      m_backLightWindowColor(calibratedGrey(0.957)),
      m_backLightBoxColor(calibratedGrey(0.91)),
      m_backMediumBoxColor(calibratedGrey(0.85)),
      m_frontLightColor(calibratedGrey(0.9)),
      m_frontMediumLightColor(calibratedGrey(0.7)),
      m_frontDarkColor(calibratedGrey(0.1)) {}

void VexoMiscUtils::setBackAndFontColorsFor(QWidget* view, bool includeButtons,
                                            bool removeTextBorder, const QString& scheme) {
    if (view) recolour(*this, view, includeButtons, removeTextBorder, scheme, {});
}

void VexoMiscUtils::adjustStyleForWindow(QWidget* window, const QVariantMap& styleDico) {
    if (!window) return;
    const std::optional<QColor> back = colourEntry(styleDico, "ColorBack");
    const std::optional<QColor> text = colourEntry(styleDico, "ColorText");
    if (!back || !text) return;

    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, *back);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    m_backDarkColor = *back;
    m_frontLightColor = *text;

    QWidget* target = window;
    if (auto* main = qobject_cast<QMainWindow*>(window); main && main->centralWidget())
        target = main->centralWidget();
    if (const QList<QWidget*> views = childViews(target); views.size() == 1) target = views.front();

    // Regular-square buttons without image, or with the OK images, keep the look they have.
    QList<QWidget*> setAside;
    for (QWidget* w : childViews(target)) {
        auto* button = qobject_cast<QAbstractButton*>(w);
        if (!button || bezelStyle(button) != adjust::kBezelRegularSquare) continue;
        const QString image = buttonImageName(button);
        if (image.isEmpty() || image == QLatin1String("ButtonOK_217") ||
            image == QLatin1String("ButtonOK_122"))
            setAside << w;
    }
    const QSet<QWidget*> skipped(setAside.begin(), setAside.end());

    recolour(*this, target, true, true, QStringLiteral("DarkBackground"), skipped);
    if (const std::optional<double> size = numberEntry(styleDico, "FontSize")) {
        // Without the preferred family the system font at 11, whatever size was asked.
        const QFont font = adjust::preferredFont(static_cast<int>(std::lround(*size)), 11);
        applyFont(font, target, skipped);
    }
    for (QWidget* w : setAside)
        w->raise();
}

void VexoMiscUtils::adjustFontWith(const QFont& font, QWidget* view) {
    if (view) applyFont(font, view, {});
}

QColor VexoMiscUtils::getColorForRefresh(const QString& scheme) const {
    if (scheme == QLatin1String("ColorSchemeDark")) return QColor::fromRgbF(0.8, 1.0, 0.9, 1.0);
    return QColor::fromRgbF(0.2, 0.6, 0.3, 1.0);
}
