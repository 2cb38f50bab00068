// The windows' utility class: the dark palette every window applies over its default look, the
// walk that recolours one view's controls and the fonts the windows ask for; the preview sizes;
// the ghost-removal setting; saving a finished picture with its metadata.
#pragma once

#include <array>
#include <optional>

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class QAbstractButton;
class QWidget;

namespace platform {
class Bundle;
class Defaults;
}  // namespace platform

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

/// The windows' utility class. Its styling half: seven colours and the operations that apply
/// them to a window or one view. An instance serves one styling pass; it keeps no state beyond
/// its colours (which adjustStyleForWindow changes on the instance). The preview sizes and the
/// ghost-removal setting depend on nothing of the instance.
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

    /// The preview size at zoom level for photos of origW x origH pixels, not rounded (callers
    /// cut it to integers). Level 0 scales landscape photos to 880 pixels wide and portrait
    /// and square ones to 685 high, never enlarging; each level up multiplies the scale by 1.2,
    /// each level down by 0.8333333333333334 (each product in double precision, kept in
    /// single); a landscape preview stays at least 545 pixels wide and the scale at most 1.
    /// Photos of 3872 x 2592 give 880 x 589.09 at level 0, 1056 x 706.91 at 1 and 545 x 364.83
    /// at -3. A side below 1 pixel gives 0 x 0.
    static QSizeF previewDimForSizeLevel(int level, double origW, double origH);

    /// The size at which "Contrast Optimizer" and the fusion methods render a preview of
    /// previewSize at rest, for photos of origDim (all four sides first cut to integers): the
    /// photos' sides halved (rounding up) as often as both stay at least the preview's, so
    /// that the preview's pyramid samples the scene where the full-size one does and the
    /// rendering is only ever reduced to the preview; previewSize itself when that is the
    /// size. Photos of 3872 x 2592 give 1936 x 1296 for the preview 1056 x 706.91 and 968 x
    /// 648 for 880 x 589.09. When a side of the photos or the preview is below 2 pixels there
    /// are no two levels to compare, and previewSize is the result.
    static QSizeF tm3BasePreviewSize(const QSizeF& previewSize, const QSizeF& origDim);

    /// The size at which "Contrast Optimizer" and the fusion methods render the step-2 preview
    /// of previewSize while a slider is followed (a draft, cheaper than the rendering at rest,
    /// that may be shown enlarged): of the photos' two halvings around it, tm3BasePreviewSize above
    /// and the next one below (sides rounded up, both at least 2 pixels), the nearer in scale (the
    /// one below when preview^2 < above x below along the longer side; the one above on a tie);
    /// previewSize itself when it is a halving. Photos of 3872 x 2592 give 968 x 648 for the
    /// preview 1056 x 706.91 and for 880 x 589.09; 6000 x 4000 give 750 x 500 for 880 x 586.67.
    static QSizeF renderedHalvingSize(const QSizeF& previewSize, const QSizeF& origDim);

    /// True only when the user default "GhostRemovalSettings" holds "NeedGhostRemoval" with the
    /// value 1; read from defaults, or from platform::Defaults::standard() when null.
    static bool needDeghosting(const platform::Defaults* defaults = nullptr);

    /// The factory preset catalogue: 41 FactoryPresetEntry dictionaries in the window's
    /// catalogue order, each with "PresetName" (localised), "PresetMethod" (int),
    /// "PresetCategory" (a QStringList, each localised) and, for the presets whose settings
    /// are a resource, "PresetFileName" (not localised, without ".xmp"). A fresh list on
    /// every call.
    QList<QVariantMap> factoryPresetsListArr() const;

    // ----- Saving (vexo_misc_utils_saving.cpp). Filled before each save, in a fresh instance.

    /// Takes the image's description from a 52-byte ImageDimsRecord: words 0 to 3 width,
    /// height, samples per pixel and bits per sample, 5 resolution in dpi, 6 ICC length, 7 the
    /// 16-to-8 flag, 8 IPTC length, 10 orientation. A shorter record reads as zero-filled.
    void setImageDimsFrom(const QByteArray& record);
    /// The job's metadata blocks the writers embed: the ICC profile, the ExifBuf (240 bytes),
    /// the GpsBuf (96 bytes) and the IPTC block. Kept (shared) until the next set.
    void setProfileData(const QByteArray& data) { m_profileData = data; }
    void setExifData(const QByteArray& data) { m_exifData = data; }
    void setGpsData(const QByteArray& data) { m_gpsData = data; }
    void setIptcData(const QByteArray& data) { m_iptcData = data; }
    const QByteArray& profileData() const { return m_profileData; }
    const QByteArray& exifData() const { return m_exifData; }
    const QByteArray& gpsData() const { return m_gpsData; }
    const QByteArray& iptcData() const { return m_iptcData; }
    /// The resolution the next save writes (300 once a save found 71 dpi or less).
    int dpi() const { return m_dpi; }

    /// The user defaults saving reads and writes, and the bundle that names the application
    /// and may carry the metadata program; null (the default) means the application's own.
    void setSavingDefaults(platform::Defaults* defaults) { m_savingDefaults = defaults; }
    void setSavingBundle(const platform::Bundle* bundle) { m_savingBundle = bundle; }
    /// Where "exiftool" is looked for when the bundle has none: these folders, or PATH when
    /// the list is empty (the default).
    void setExifToolSearchPaths(const QStringList& folders) { m_exifToolSearchPaths = folders; }
    /// How long the metadata copy may run before it is killed: two minutes by default.
    void setExifToolTimeoutMs(int ms) { m_exifToolTimeoutMs = ms; }

    /// Saves pixels (16-bit interleaved samples of the image set above) at savePath: a JPEG for
    /// the extension "jpg" (8-bit, the high bytes; quality "GeneralQuality" when within 20 to
    /// 100, else 100), a 16-bit TIFF for "tif", with the EXIF, GPS, IPTC, settings XMP and ICC
    /// blocks (the profile at the smaller of its stated and its real length); a resolution of
    /// 71 dpi or less is written as 300. After a written file, copyMetadataFrom copies the
    /// tags of settingsDico's "SourcePhotoPath" into it and the file is opened with openIn
    /// (a desktop entry or a program; empty: none). Every write attempt stores
    /// "LastSaveDirectory" and "LastSaveFormat"; a written file also "checkOpenSavedImage"
    /// ("YES" when an application was given) and, when it opened the file,
    /// "appForOpeningSavedImage" (the application's file name).
    /// @param settingsDico  "SourcePhotoPath" (string), "settingsMethod" (number, 0 when
    ///                      absent), "settingsData" (the 240-byte MethodSettings).
    /// Returns: 1 written; -1 missing pixels or path, an extension other than "tif" and "jpg"
    ///          (nothing written, no default stored), or a writer failure (after the alert
    ///          "Could not save file ..." with the writer's code and reason); -2 pixels of
    ///          the wrong length; -4 no memory. Threads: GUI thread (alerts); the writer and
    ///          the copy run on a thread of their own meanwhile, the GUI thread handling its
    ///          events but not the user's input (platform::runKeepingWindowsAlive).
    int saveProcessedImage(const QByteArray& pixels, const QString& savePath, const QString& openIn,
                           const QVariantMap& settingsDico);

    /// Copies the EXIF tags (orientation, resolution and its unit, the photo's own size,
    /// thumbnail and compression description left out) and the GPS tags of the photo at
    /// source into the saved file at dest with ExifTool, and sets its Software tag to
    /// the application's name and version. Absolute paths only; dest names the file a link
    /// leads to; a source whose path holds '%' is handed over through a link of a plain name in
    /// the private temporary folder. Waits for the program (within the time limit, then kills
    /// it and removes the "_exiftool_tmp" file it may leave) and logs its error output.
    /// Returns: the program's exit status; -1 an argument or file missing, the program could
    ///          not start or was killed; -5 no ExifTool (neither in the bundle's "metadata"
    ///          folder nor on the search path).
    int copyMetadataFrom(const QString& source, const QString& dest);

    /// The ExifTool program copyMetadataFrom runs: "exiftool" in the bundle's "metadata"
    /// folder, else on the search path; empty when neither has it.
    QString exifToolProgram() const;
    /// The Software text: the application's name and short version, "Lumivex Aurel 4" when
    /// both are empty.
    static QString softwareText(const QString& name, const QString& shortVersion);
    // ----- The step-3 contrast curve (contrast_curve.cpp)

    /// The five control points and tangents of the contrast curve, in single precision.
    struct ContrastCurve {
        std::array<float, 10> points;  ///< x0, y0, ..., x4, y4
        std::array<float, 5> tangents;
    };
    /// The curve of [shadows, darks, lights, highlights] (each read as a float, a missing or
    /// non-numeric entry as 0): black, a shadow point, a mid point, a highlight point and
    /// white, joined by a monotone cubic Hermite spline whose tangents are limited so that no
    /// segment overshoots. A y outside 0..1 stays a point of the curve.
    static ContrastCurve contrastCurveFor(const QVariantList& values);
    /// The contrast table of values (as contrastCurveFor): 65536 entries of 16 bits in the
    /// machine's byte order (131072 bytes), entry j the curve at j / 65535 clamped to 0..1
    /// (not a number: 0) times 65535, truncated. Null when the memory cannot be had.
    static QByteArray getContrastCurveLUT(const QVariantList& values);
    /// The cubic Hermite spline through points (x0, y0, x1, y1, ...; x increasing) with
    /// tangents (one a point) at x: the segment is the last one starting at or before x
    /// (the first below x1, the last beyond the last point, both extrapolated). Returns 0,
    /// logging "inconsistent input in hermiteInterpolate", when the counts differ or there are
    /// fewer than two points.
    static float hermiteInterpolate(float x, const QVariantList& points,
                                    const QVariantList& tangents);

  private:
    platform::Defaults& savingDefaults() const;
    const platform::Bundle& savingBundle() const;
    /// The picture written by the TIFF or JPEG writer (JPEG at jpegQuality, 20 to 100) with the
    /// job's blocks and the settings; the writer's result, its reason (when it gives one) in
    /// reason, nothing without memory. Reads no defaults: it may run off the GUI thread.
    std::optional<int> writeImageFile(const QByteArray& pixels, const QString& savePath,
                                      bool isJpeg, int jpegQuality, const QVariantMap& settingsDico,
                                      QString& reason);

    QColor m_backDarkColor;
    QColor m_backLightWindowColor;
    QColor m_backLightBoxColor;
    QColor m_backMediumBoxColor;
    QColor m_frontLightColor;
    QColor m_frontMediumLightColor;
    QColor m_frontDarkColor;

    int m_wImage = 0, m_hImage = 0, m_spp = 0, m_bps = 0, m_dpi = 0;
    int m_iccLength = 0, m_is16to8 = 0, m_iptcLen = 0, m_orientation = 0;
    QByteArray m_profileData, m_exifData, m_gpsData, m_iptcData;
    platform::Defaults* m_savingDefaults = nullptr;
    const platform::Bundle* m_savingBundle = nullptr;
    QStringList m_exifToolSearchPaths;
    int m_exifToolTimeoutMs = 120'000;
};
