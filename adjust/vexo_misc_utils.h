// Window styling: the dark palette every window applies over its default look, the walk that
// recolours one view's controls, and the fonts the windows ask for.
#pragma once

#include <optional>

#include <QColor>
#include <QFont>
#include <QString>
#include <QVariantMap>

class QAbstractButton;
class QWidget;

namespace adjust {

/// Bezel styles a window gives its buttons (setBezelStyle). The walk of VexoMiscUtils never
/// recolours rounded and textured-square buttons, and sets regular-square buttons without an
/// image (or with an OK image) aside when it styles a window. 0, the default, is any other
/// style: check boxes, custom-drawn buttons.
constexpr int kBezelRounded = 1;
constexpr int kBezelRegularSquare = 2;
constexpr int kBezelTexturedSquare = 8;

/// Stores the bezel style of button (a dynamic property; nothing is redrawn).
void setBezelStyle(QAbstractButton* button, int style);
/// The bezel style stored on button, 0 when none was set.
int bezelStyle(const QAbstractButton* button);
/// Stores the name of the image resource button shows; empty means it shows no image.
void setButtonImageName(QAbstractButton* button, const QString& name);
QString buttonImageName(const QAbstractButton* button);

/// The family the windows prefer for their text, "Helvetica Neue"; usually absent on Linux,
/// and then each caller's fallback applies.
QString preferredFontFamily();
/// True when the font database holds family. Tests answer it both ways through
/// adjust_test_hooks.h.
bool isFontFamilyAvailable(const QString& family);
/// The preferred family at pixelSize when available, else nothing.
std::optional<QFont> preferredFontIfAvailable(int pixelSize);
/// The preferred family at pixelSize when available, else the application's font at
/// fallbackPixelSize. Layouts are in pixels, so fonts are made with pixel sizes.
QFont preferredFont(int pixelSize, int fallbackPixelSize);

/// A grey of value/256 on each component, alpha 1: the unit the windows give their greys in.
QColor greyOf256(int value);

}  // namespace adjust

/// The styling half of the windows' utility class: seven colours and the operations that apply
/// them to a window or one view. An instance serves one styling pass; it keeps no state beyond
/// its colours (which adjustStyleForWindow changes on the instance).
///
/// What the walk sees: text fields are QLabel and QLineEdit; buttons are QAbstractButton;
/// matrices are ButtonMatrix; boxes are BoxView (custom_controls.h). It visits the direct
/// children of a view only (windows among them excluded) and goes one level into boxes.
///
/// Threads: GUI thread only.
class VexoMiscUtils {
  public:
    VexoMiscUtils();

    /// Backgrounds: dark 0.3, light window 0.957, light box 0.91, medium box 0.85 (no scheme
    /// reads the last). Texts: light 0.9, medium light 0.7, dark 0.1.
    QColor backDarkColor() const { return m_backDarkColor; }
    QColor backLightWindowColor() const { return m_backLightWindowColor; }
    QColor backLightBoxColor() const { return m_backLightBoxColor; }
    QColor backMediumBoxColor() const { return m_backMediumBoxColor; }
    QColor frontLightColor() const { return m_frontLightColor; }
    QColor frontMediumLightColor() const { return m_frontMediumLightColor; }
    QColor frontDarkColor() const { return m_frontDarkColor; }
    void setBackDarkColor(const QColor& c) { m_backDarkColor = c; }
    void setBackLightWindowColor(const QColor& c) { m_backLightWindowColor = c; }
    void setBackLightBoxColor(const QColor& c) { m_backLightBoxColor = c; }
    void setBackMediumBoxColor(const QColor& c) { m_backMediumBoxColor = c; }
    void setFrontLightColor(const QColor& c) { m_frontLightColor = c; }
    void setFrontMediumLightColor(const QColor& c) { m_frontMediumLightColor = c; }
    void setFrontDarkColor(const QColor& c) { m_frontDarkColor = c; }

    /// Recolours the direct children of view with the (background, text) pair of scheme:
    /// "LightBoxBackground", "LightWindowBackground", "DarkBoxBackgroundMediumLightFront", and
    /// for a null scheme, "DarkBackground" or any other string, back-dark on front-light.
    /// Text fields take both colours (and lose their frame when removeTextBorder); buttons take
    /// the text colour and keep their font made explicit, only when includeButtons and their
    /// bezel is neither rounded nor textured square; the buttons of a matrix always; inside a
    /// box (its children, or its single child's children) only text fields. Disabled text is
    /// the text colour dimmed halfway to the background.
    void setBackAndFontColorsFor(QWidget* view, bool includeButtons, bool removeTextBorder,
                                 const QString& scheme = QString());

    /// Styles a window from styleDico: "ColorBack" and "ColorText" (QColor values), optional
    /// "FontSize" (a number; the preferred family at that pixel size, or the application font
    /// at 11 pixels when the family is absent). Nothing happens unless both colours are there;
    /// a value of another kind counts as absent. The window's background becomes "ColorBack";
    /// the target is the content view (a QMainWindow's central widget, else the window
    /// itself), or its single child when it has exactly one. The target's regular-square
    /// buttons without image or with an OK image keep their look and end in front of their
    /// siblings; everything else is recoloured (buttons included, text frames removed) and
    /// given the font.
    void adjustStyleForWindow(QWidget* window, const QVariantMap& styleDico);

    /// Sets font on the text fields and buttons among view's direct children, and on those
    /// inside its boxes (one level, as in setBackAndFontColorsFor).
    void adjustFontWith(const QFont& font, QWidget* view);

    /// The refresh indicator's text colour: (0.8, 1.0, 0.9) for "ColorSchemeDark", else
    /// (0.2, 0.6, 0.3).
    QColor getColorForRefresh(const QString& scheme) const;

  private:
    QColor m_backDarkColor;
    QColor m_backLightWindowColor;
    QColor m_backLightBoxColor;
    QColor m_backMediumBoxColor;
    QColor m_frontLightColor;
    QColor m_frontMediumLightColor;
    QColor m_frontDarkColor;
};
