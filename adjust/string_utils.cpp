// The help table is searched in order and the first equal key answers. Some stored texts keep
// two blanks after inner full stops; they are shown with one, except the ghost-removal strength
// of the merge-options dialog, whose text is shown as written. A text is localised with its
// English form (after that rule) as the key, so an untranslated text shows in English.
#include "adjust/string_utils.h"

#include <QLocale>

#include "platform/bundle.h"

namespace {

// One row of the help table. Both members point at string literals in static storage, so an entry
// owns nothing and the table needs no cleanup.
struct HelpEntry {
    // Compared whole and case-sensitively with the requested key. The table is searched in order,
    // so if a key appeared twice only its first entry would ever answer.
    const char* key;
    // English text as stored. It may hold "\n\n" paragraph breaks and two blanks after inner full
    // stops; contextualHelpFor collapses those blanks for every key but one before localising.
    const char* text;
};

// clang-format off
const HelpEntry kHelpTable[] = {
    {"Process",
     "Process the entire image with your settings so that you can then save it."},
    {"Strength",
     "Strength affects the amount of enhancement given to contrast and detail in the image.  A "
     "value of 100 gives the greatest enhancement.  Moving the slider to the left gives a more "
     "natural effect.  The default value is 70."},
    {"Luminosity",
     "Tone Compression adjusts the dynamic range of the tone mapped image. Moving the slider to "
     "the right decreases the dynamic range, brightening the shadows and darkening the "
     "highlights. Moving to the left has the opposite effect, giving a more 'natural' look. "
     "(This setting was named 'Luminosity' in older Lumivex versions.)"},
    {"Microcontrast",
     "Microcontrast brings out the smallest details of the image. Moving the slider to the right "
     "makes fine texture crisper; moving it to the left softens it. The default value is 0."},
    {"LightingAdjustments",
     "Lighting Adjustments set how natural or how dramatic the lighting of the image looks. The "
     "milder settings give a natural look, the stronger ones a more painterly, surreal look."},
    {"LightingSlider",
     "Lighting Adjustments set how natural the lighting of the image looks. Moving the slider to "
     "the right gives a more natural look with softer transitions; moving it to the left gives a "
     "more dramatic, painterly look. The default value is 0."},
    {"LightingEffectsMode",
     "Check this option to choose the lighting among the five level buttons above. Uncheck it to "
     "set the lighting precisely with the slider."},
    {"WhitePoint",
     "White Point sets the brightest tone of the image. Moving the slider to the right turns more "
     "of the brightest highlights to pure white, raising contrast; moving it to the left keeps "
     "more detail in the highlights."},
    {"BlackPoint",
     "Black Point sets the darkest tone of the image. Moving the slider to the right turns more "
     "of the darkest shadows to pure black, raising contrast; moving it to the left keeps more "
     "detail in the shadows."},
    {"SatHL",
     "Highlights Saturation adjusts the color intensity of the bright areas only. Moving the "
     "slider to the right makes their colors more vivid; moving it to the left makes them more "
     "muted."},
    {"SatSH",
     "Shadows Saturation adjusts the color intensity of the dark areas only. Moving the slider "
     "to the right makes their colors more vivid; moving it to the left makes them more muted."},
    {"Microsmoothing",
     "Micro-smoothing smooths fine detail and reduces visible noise. Moving the slider to the "
     "right gives a cleaner, smoother look; moving it to the left keeps more fine texture."},
    {"SmoothingHL",
     "Highlights Smoothing softens the enhancement in the bright areas, which helps avoid halos "
     "around windows and bright skies. Moving the slider to the right gives smoother, more "
     "natural highlights."},
    {"SmoothingSH",
     "Shadows Smoothing softens the enhancement in the dark areas, which keeps shadows calm and "
     "noise-free. Moving the slider to the right gives smoother, more natural shadows."},
    {"ClippingSH",
     "Shadows Clipping sets how many of the darkest tones become pure black. Moving the slider "
     "to the right deepens the shadows and hides the noise in them; moving it to the left keeps "
     "more shadow detail."},
    {"360image",
     "Check this option when the image is a 360-degree panorama whose left and right edges meet. "
     "The two edges are then processed as neighbors, so that no seam appears where they join."},
    {"Brightness2",
     "Brightness adjusts the overall brightness of the tone mapped image. Moving the slider to "
     "the right brightens the image; moving it to the left darkens it. The default value is 0."},
    {"Compression",
     "Tone Compression adjusts the dynamic range of the image. Moving the slider to the right "
     "compresses the tones more, brightening the shadows and darkening the highlights; moving it "
     "to the left keeps more of the original contrast. The default value is 0."},
    {"Contrast",
     "Contrast Adaptation adjusts the contrast between the light and dark areas and the "
     "intensity of the colors. Moving the slider to the right gives more contrast; moving it to "
     "the left gives a flatter image. The default value is 0."},
    {"WhiteClip",
     "White Clip sets the share of the brightest pixels that become pure white. Raise it to "
     "brighten the image and add contrast; lower it to keep more detail in the brightest areas."},
    {"BlackClip",
     "Black Clip sets the share of the darkest pixels that become pure black. Raise it to deepen "
     "the shadows and add contrast; lower it to keep more detail in the darkest areas."},
    {"Strength3",
     "Strength sets how much local contrast is brought out. Moving the slider to the right gives "
     "a more pronounced effect; moving it to the left gives a flatter, more natural look. The "
     "default value is 50."},
    {"ToneCompression",
     "Tone Compression adjusts the dynamic range of the image. Moving the slider to the right "
     "brightens the shadows and darkens the highlights; moving it to the left keeps more of the "
     "original contrast. The default value is 0."},
    {"LightingEffect",
     "Lighting Effect sets how strongly the lighting is evened out across the image. Moving the "
     "slider to the right gives a stronger, more dramatic effect; moving it to the left gives a "
     "more natural look. The default value is 20."},
    {"Luminance",
     "Luminance sets the overall brightness of the tone mapped image. Moving the slider to the "
     "right brightens the image; moving it to the left darkens it."},
    {"Strength4",
     "Strength sets how strongly light and dark areas are balanced. Moving the slider to the "
     "right reveals more detail in the shadows and highlights; moving it to the left keeps a more "
     "natural contrast. The default value is 50."},
    {"Lighting",
     "Lighting adjusts the balance between the lighting of the shadows and that of the "
     "highlights. Moving the slider to the right lights the dark areas more; moving it to the "
     "left keeps them deeper. The default value is 0."},
    {"Brightness Boost",
     "Brightness Boost brightens the midtones and shadows while sparing the highlights. Moving "
     "the slider to the right brightens more. The default value is 0."},
    {"Microcontrast4",
     "Microcontrast brings out fine texture such as wood grain, fabric or brickwork. Moving the "
     "slider to the right makes small details crisper; moving it to the left softens them."},
    {"AdjustAccentuation",
     "Accentuation sets how strongly the local contrast of the fused image is enhanced. Moving "
     "the slider to the right gives a crisper, more pronounced look; moving it to the left a "
     "softer one. The default value is 0."},
    {"ExposureBalance",
     "Exposure Balance shifts the blend toward the darker or the brighter photos of the set. "
     "Moving the slider to the right brightens the result; moving it to the left darkens it. The "
     "default value is 0."},
    {"AdjustShadows",
     "Shadows adjusts the contrast of the dark areas. Moving the slider to the right deepens the "
     "shadows; moving it to the left opens them up."},
    {"FusionLocalContrast",
     "Local Contrast sharpens the edges and fine details of the fused image. Moving the slider to "
     "the right adds local contrast; moving it to the left gives a softer image. The default "
     "value is 2."},
    {"IntensiveRadius",
     "Radius sets the size of the areas that are evened out. A small radius acts on fine detail; "
     "a large radius acts on broad areas of light and shade."},
    {"IntensiveStrength",
     "Strength sets how strongly light and shade are evened out. Moving the slider to the right "
     "gives a stronger effect; moving it to the left a more natural one."},
    {"RealisticHL",
     "Highlights adjusts the bright areas of the image, such as windows and lamps. Moving the "
     "slider to the right brightens them; moving it to the left darkens them and recovers more of "
     "their detail. The default value is 0."},
    {"RealisticSH",
     "Shadows adjusts the dark areas of the image. Moving the slider to the right brightens the "
     "shadows; moving it to the left keeps them deeper. The default value is 0."},
    {"RealisticDepth",
     "Depth deepens the highlights to give the scene more relief. Moving the slider to the right "
     "gives a stronger effect; at 0 the highlights are left as they are."},
    {"Saturation",
     "Saturation adjusts the intensity of the colors. Moving the slider to the right makes the "
     "colors more vivid; moving it to the left makes them more muted. The default value is 0."},
    {"ColorTemperature",
     "Adjusts the color temperature of the image, giving it a 'warmer', more yellow-orange "
     "colored look when moving the slider to the right, or a 'colder' more bluish look when "
     "moving the slider to the left."},
    {"Brightness",
     "Brightness adjusts the overall brightness of the image, mostly in the midtones. Moving the "
     "slider to the right brightens the image; moving it to the left darkens it. The default "
     "value is 0."},
    {"IndividualColorSaturation",
     "Adjusts the intensity of the selected range of colors only. Moving the slider to the right "
     "makes those colors more vivid; moving it to the left mutes them."},
    {"IndividualColorHue",
     "Shifts the hue of the selected range of colors only, for example to make greens more "
     "yellow or more blue, leaving the other colors unchanged."},
    {"IndividualColorBrightness",
     "Adjusts the brightness of the selected range of colors only. Moving the slider to the "
     "right lightens those colors; moving it to the left darkens them."},
    {"BlendingOpacity",
     "Sets how much of the chosen source photo is blended into the result. At 0 the result is "
     "unchanged; higher values mix in more of the photo for a more natural look."},
    {"BlendWith",
     "Chooses the source photo that is blended into the result, for example the normally "
     "exposed photo."},
    {"AlignImages",
     "The 'Align source images' option corrects misalignment problems when the camera moves "
     "slightly between the bracketed frames.\n\nAlways check this option with bracketed photos "
     "taken hand-held, but leave it unchecked if the photos are stitched panoramas or derived "
     "from a single RAW file."},
    {"AlignCrop",
     "Checking the 'Crop aligned images' option removes the unneeded borders resulting from "
     "alignment adjustments.  Unchecking it disables this, so that the resulting image has "
     "exactly the same width and height as the source images, but may have white areas around "
     "the edges."},
    {"AlignCrop2",
     "Removes the unneeded borders resulting from alignment, so that the merged image has no "
     "empty areas along its edges."},
    {"AlignShift",
     "Aligns the photos by horizontal and vertical shifts only. Use it for photos taken on a "
     "tripod that moved slightly between the shots."},
    {"AlignMatch",
     "Aligns the photos by matching features between them, which also corrects rotation and "
     "perspective. Use it for photos taken hand-held."},
    {"AlignPerspective",
     "Also corrects the perspective differences between the photos, as when the camera tilted "
     "between the shots. Leave it unchecked for photos taken on a tripod."},
    {"AlignmentShift",
     "Sets how far the photos may be shifted to align them. Use a larger value when the camera "
     "moved more between the shots."},
    {"AlignmentPreset",
     "Chooses how the photos are aligned: by shifts only, by matching features, or not at all."},
    {"Deghost",
     "Check this option only if your scene includes objects that moved between the bracketed "
     "shots. Otherwise, leave it unchecked, as removing elements from the scene lowers the "
     "quality of the merged image.\n\nWhen you check this box, you will see a dialog that lets "
     "you adjust the removal options with the help of a preview."},
    {"ReduceNoise",
     "Reduces the noise of the source photos before they are merged. Noise shows most in the "
     "darker photos and in the shadows of the merged image."},
    {"RemoveCA",
     "Removes the colored fringes (chromatic aberrations) that lenses leave along high-contrast "
     "edges, such as window frames against a bright sky."},
    {"ShowHDR",
     "Shows the merged HDR image before tone mapping, so that you can check the merge and the "
     "ghost removal."},
    {"PresetButtons",
     "Click a preset to apply its settings to the image. You can then fine-tune the settings "
     "with the controls below."},
    {"DeghostingMethodSelective",
     "Selective deghosting lets you mark the areas with moving objects yourself and choose, for "
     "each area, the photo whose content is kept."},
    {"DeghostingMethodAutomatic",
     "Automatic deghosting finds the moving objects by itself and keeps, where they moved, the "
     "content of the base photo."},
    {"DeghostingStrength",
     "Deghosting sets how 'aggressive' the ghost removal is. Strong settings remove more ghosts "
     "but may introduce artifacts; milder settings preserve the quality of the merged image."
     "\n\nWatch the preview to choose the mildest strength that removes the ghosts."},
    {"DeghostingStrength2",
     "Deghosting sets how 'aggressive' the ghost removal is.  Strong Deghosting settings remove "
     "more ghosts but increase the chance of introducing artifacts. Use a medium or mild "
     "Deghosting setting to preserve the quality of the merged HDR image."},
    {"SourcePhotosThumbnails",
     "These are the source photos of the bracketed set. Choose the photo whose content is kept "
     "in the selected area."},
    {"PreviewDeghosting",
     "Shows the merged image with the ghost removal applied, so that you can check the result "
     "before going on."},
    {"LoadBracketedPhotos",
     "Load the bracketed photos of one scene, taken at different exposures, to merge them into "
     "one image."},
    {"LoadSingleFile",
     "Load a single photo to give it the look of an HDR image through tone mapping."},
    {"HdrRendering",
     "Choose a rendering method and its settings while watching the preview, then process the "
     "image at full size."},
    {"Finish",
     "Add the finishing touches to the image (contrast, sharpening, cropping and output size), "
     "then save it."},
    {"RedoWithOtherSettings",
     "Go back to the rendering settings to render the image again with other settings."},
    {"SaveFinalImage",
     "Save the finished image as a 16-bit TIFF or a JPEG file, with the metadata of the source "
     "photos."},
    {"SaveSettings",
     "Save the current settings as a preset, so that you can apply them to other images."},
    {"ViewSettings",
     "Shows the settings with which the image was rendered."},
    {"BatchBracketed",
     "Process several bracketed sets at once with the same settings."},
    {"BatchSingle",
     "Process several single photos at once with the same settings."},
};
// clang-format on

const char kSelectiveTool1[] =
    "Use the contextual menu to unmark a selection or change the preferred photo taken for the "
    "selection.";
// First paragraph for the "SelectiveTool2" key; it differs from the SelectiveTool1 text only in
// its verb. Neither text is in kHelpTable, so contextualHelpKeys does not list them and
// contextualHelpEnglish gives nothing for them.
const char kSelectiveTool2[] =
    "Use the contextual menu to remove a selection or change the preferred photo taken for the "
    "selection.";
// Paragraph shared by both selective-tool keys. It is appended after a blank line and localised on
// its own, separately from the first paragraph.
const char kSelectiveToolCommon[] =
    "The contextual menu is accessible by control-clicking inside the selection.";

}  // namespace

// Gives the table keys, decoded from UTF-8, in the same order as the linear search in
// contextualHelpEnglish, so index i names kHelpTable[i].
const QStringList& StringUtils::contextualHelpKeys() {
    // A function-local static built by an immediately invoked lambda. C++ runs the initialiser
    // once, even under concurrent first calls, and every later call returns a reference to the
    // same list.
    static const QStringList keys = [] {
        QStringList list;
        // One key per table row, appended in row order.
        for (const HelpEntry& e : kHelpTable)
            list << QString::fromUtf8(e.key);
        // The lambda's result initialises the static list.
        return list;
    }();
    // The reference stays valid for the whole program, since it refers to a static.
    return keys;
}

// Linear search over the table: the first row whose key equals key gives its text, decoded from
// UTF-8 and unchanged.
std::optional<QString> StringUtils::contextualHelpEnglish(const QString& key) const {
    // A null key gives an empty string, not nothing, so callers can tell "no key" from "unknown
    // key". An empty but non-null key goes on to the search; no row has an empty key, so it gives
    // nothing.
    if (key.isNull()) return QString(QLatin1String(""));
    // The row's key is read as Latin-1 for the comparison, and the comparison is exact, including
    // case and the blank in "Brightness Boost".
    for (const HelpEntry& e : kHelpTable)
        if (key == QLatin1String(e.key)) return QString::fromUtf8(e.text);
    // Reached for any key not in the table, "SelectiveTool1" and "SelectiveTool2" included.
    return std::nullopt;
}

// Always gives a QString, never nothing. Every failure case becomes "", so a help box simply shows
// no text.
QString StringUtils::contextualHelpFor(const QString& key) const {
    // Handled before any lookup, matching contextualHelpEnglish, which also gives "" for a null
    // key.
    if (key.isNull()) return QLatin1String("");
    // The two selective-tool keys are not table rows, so they must be caught before the table
    // lookup, which would give nothing for them.
    const bool tool1 = key == QLatin1String("SelectiveTool1");
    if (tool1 || key == QLatin1String("SelectiveTool2")) {
        // Picks the first paragraph by key. Both branches then share the same common paragraph.
        const QString first = QString::fromUtf8(tool1 ? kSelectiveTool1 : kSelectiveTool2);
        // Each paragraph is localised separately, with its English text as the bundle key. If only
        // one paragraph has a translation, the result mixes languages; the "\n\n" between them is
        // never translated.
        return platform::localizedString(first) + QStringLiteral("\n\n") +
               platform::localizedString(QString::fromUtf8(kSelectiveToolCommon));
    }
    // Gives nothing for an unknown key. A null key cannot reach this point.
    std::optional<QString> text = contextualHelpEnglish(key);
    // An unknown key, or a row with empty text, gives "" rather than asking the bundle to localise
    // an empty key.
    if (!text || text->isEmpty()) return QLatin1String("");
    // Every ".  " becomes ". ", for example "in the image.  A value" becomes "in the image. A
    // value". The collapsed text is also the localisation key, so bundle entries must be written
    // with single blanks. "DeghostingStrength2" alone keeps its text, and its key, as stored.
    if (key != QLatin1String("DeghostingStrength2"))
        text->replace(QStringLiteral(".  "), QStringLiteral(". "));
    // The bundle is looked up with the English text itself as the key, so a text without a
    // translation shows in English.
    return platform::localizedString(*text);
}

// Scans from the end toward the start for full stops and cuts just after the second one, on the
// view that the last one ends the final sentence.
QString StringUtils::removeLastSentenceFrom(const QString& s) const {
    // Number of full stops met so far in the backward scan.
    int stops = 0;
    // The scan stops at index 11, so a stop in the first eleven characters is never counted. For a
    // string of eleven characters or fewer, or an empty one, the loop never runs and s comes back
    // unchanged.
    for (qsizetype i = s.size() - 1; i >= 11; --i) {
        // Only '.' counts as a sentence end; '!' and '?' are passed over.
        if (s[i] != u'.') continue;
        // Keeps everything up to and including the second stop. For "The first part. The end." (24
        // characters) the stops at 23 and 14 are found, giving left(15), "The first part.". If s
        // does not end in a stop, the last stop found counts as the first one, so the trailing
        // fragment and the full sentence before it are both dropped.
        if (++stops == 2) return s.left(i + 1);
    }
    // Fewer than two stops at index 11 or later. For "First one. Second one." the second stop is
    // at index 9, outside the scanned range, so the string is returned whole.
    return s;
}

// Reads the system's preferred UI languages, most preferred first, and applies the rule of the
// static overload.
std::optional<QString> StringUtils::getPreferredLanguageSupported() const {
    // Delegates, so the rule itself can be tried with any given list.
    return getPreferredLanguageSupported(QLocale::system().uiLanguages());
}

// Static, needing no instance, so a caller can pass its own language list.
std::optional<QString> StringUtils::getPreferredLanguageSupported(const QStringList& languages) {
    // Only the first preference is considered: a supported language further down the list is
    // ignored. An empty list, or a first entry shorter than two characters, gives nothing.
    if (languages.isEmpty() || languages.front().size() < 2) return std::nullopt;
    // The first two characters, lower-cased, so "FR-ca", "fr_CA" and "fr" all give "fr". Any tag
    // that merely starts with those letters matches too.
    const QString code = languages.front().left(2).toLower();
    // Exactly three codes are supported; the returned value is the lower-case two-letter code
    // itself.
    if (code == QLatin1String("de") || code == QLatin1String("fr") || code == QLatin1String("ja"))
        return code;
    // Any other first language, for example "en-US", gives nothing, and callers then keep the
    // English default.
    return std::nullopt;
}
