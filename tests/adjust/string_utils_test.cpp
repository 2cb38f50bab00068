/*
 * Tests the English contextual help of StringUtils. contextualHelpEnglish looks a key up in a
 * case-sensitive table and returns the text as stored. contextualHelpFor returns the text the help
 * box shows, which can differ in the blanks after full stops, is built for some keys outside the
 * table, and is empty where no text exists. The file also tests removeLastSentenceFrom on those
 * texts and on short strings, the exact order of contextualHelpKeys, and the language
 * getPreferredLanguageSupported picks from a preference list.
 */
#include "adjust/string_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(ContextualHelp, NullAndUnknownKeys) {
    const StringUtils s;
    // A null key returns a present but empty text, while an unknown key returns no value;
    // contextualHelpFor turns both into an empty string.
    ASSERT_TRUE(s.contextualHelpEnglish(QString()).has_value());
    EXPECT_EQ(*s.contextualHelpEnglish(QString()), QString(""));
    EXPECT_EQ(s.contextualHelpFor(QString()), QString(""));
    EXPECT_FALSE(s.contextualHelpEnglish("NoSuchControl").has_value());
    EXPECT_FALSE(s.contextualHelpEnglish("strength").has_value()) << "keys are case-sensitive";
    EXPECT_EQ(s.contextualHelpFor("NoSuchControl"), QString(""));
    // The preset buttons' keys have no text, so the help box is emptied.
    EXPECT_EQ(s.contextualHelpFor("PresetButtonsBracketed"), QString(""));
}

// The next test shows Strength stored with two blanks after each inner full stop; here it is shown
// with one. DeghostingStrength2 keeps its two blanks after "is." in what contextualHelpFor
// returns, so any change to the blank-collapsing rule must keep that exception.
TEST(ContextualHelp, InnerFullStopsTakeOneBlankExceptTheDialogsStrength) {
    const StringUtils s;
    EXPECT_EQ(s.contextualHelpFor("Strength"),
              "Strength affects the amount of enhancement given to contrast and detail in the "
              "image. A value of 100 gives the greatest enhancement. Moving the slider to the "
              "left gives a more natural effect. The default value is 70.");
    EXPECT_EQ(s.contextualHelpFor("DeghostingStrength2"),
              "Deghosting sets how 'aggressive' the ghost removal is.  Strong Deghosting settings "
              "remove more ghosts but increase the chance of introducing artifacts. Use a medium "
              "or mild Deghosting setting to preserve the quality of the merged HDR image.");
}

// These are raw table texts, so double blanks and "\n\n" paragraph breaks must match character for
// character. Only eight keys are sampled here; the table test checks that every key is present.
TEST(ContextualHelp, QuotedTextsAreStoredAsWritten) {
    const StringUtils s;
    const struct {
        const char* key;
        const char* text;
    } cases[] = {
        {"Process", "Process the entire image with your settings so that you can then save it."},
        {"Strength",
         "Strength affects the amount of enhancement given to contrast and detail in the image.  "
         "A value of 100 gives the greatest enhancement.  Moving the slider to the left gives a "
         "more natural effect.  The default value is 70."},
        {"Luminosity",
         "Tone Compression adjusts the dynamic range of the tone mapped image. Moving the slider "
         "to the right decreases the dynamic range, brightening the shadows and darkening the "
         "highlights. Moving to the left has the opposite effect, giving a more 'natural' look. "
         "(This setting was named 'Luminosity' in older Lumivex versions.)"},
        {"ColorTemperature",
         "Adjusts the color temperature of the image, giving it a 'warmer', more yellow-orange "
         "colored look when moving the slider to the right, or a 'colder' more bluish look when "
         "moving the slider to the left."},
        {"AlignImages",
         "The 'Align source images' option corrects misalignment problems when the camera moves "
         "slightly between the bracketed frames.\n\nAlways check this option with bracketed "
         "photos taken hand-held, but leave it unchecked if the photos are stitched panoramas or "
         "derived from a single RAW file."},
        {"AlignCrop",
         "Checking the 'Crop aligned images' option removes the unneeded borders resulting from "
         "alignment adjustments.  Unchecking it disables this, so that the resulting image has "
         "exactly the same width and height as the source images, but may have white areas "
         "around the edges."},
        {"Deghost",
         "Check this option only if your scene includes objects that moved between the "
         "bracketed shots. Otherwise, leave it unchecked, as removing elements from the scene "
         "lowers the quality of the merged image.\n\nWhen you check this box, you will see a "
         "dialog that lets you adjust the removal options with the help of a preview."},
        {"DeghostingStrength2",
         "Deghosting sets how 'aggressive' the ghost removal is.  Strong Deghosting settings "
         "remove more ghosts but increase the chance of introducing artifacts. Use a medium or "
         "mild Deghosting setting to preserve the quality of the merged HDR image."},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE names the failing key, because one loop covers every case.
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(s.contextualHelpEnglish(c.key).has_value());
        EXPECT_EQ(*s.contextualHelpEnglish(c.key), QString::fromUtf8(c.text));
    }
}

// SelectiveTool1 and SelectiveTool2 are not table keys, yet contextualHelpFor builds their text.
// It joins a tool-specific first paragraph to a shared second one with a blank line, and the two
// differ only in "unmark" versus "remove".
TEST(ContextualHelp, SelectiveToolsComposeTwoParagraphs) {
    const StringUtils s;
    const QString common =
        "\n\nThe contextual menu is accessible by control-clicking inside the selection.";
    EXPECT_EQ(s.contextualHelpFor("SelectiveTool1"),
              "Use the contextual menu to unmark a selection or change the preferred photo taken "
              "for the selection." +
                  common);
    EXPECT_EQ(s.contextualHelpFor("SelectiveTool2"),
              "Use the contextual menu to remove a selection or change the preferred photo taken "
              "for the selection." +
                  common);
    EXPECT_FALSE(s.contextualHelpEnglish("SelectiveTool1").has_value()) << "not in the table";
}

TEST(ContextualHelp, RemoveLastSentence) {
    const StringUtils s;
    const QString luminosity = s.contextualHelpFor("Luminosity");
    // The Luminosity text ends with a bracketed sentence closing in ".)". Removing it leaves the
    // text ending at the full stop after "look", so the cut keeps the previous sentence's own full
    // stop.
    EXPECT_TRUE(s.removeLastSentenceFrom(luminosity).endsWith("giving a more 'natural' look."));
    EXPECT_FALSE(s.removeLastSentenceFrom(luminosity).contains("older"));
    const QString temperature = s.contextualHelpFor("ColorTemperature");
    // The color temperature help is one sentence with no inner full stop, so it comes back
    // unchanged.
    EXPECT_EQ(s.removeLastSentenceFrom(temperature), temperature);
    // Full stops at 9 and 14: only the second lies in the scanned range.
    const QString fifteen = "abcdefghi.klmn.";
    ASSERT_EQ(fifteen.size(), 15);
    // "abcdefghi.klmn." is 15 characters long. Its stop at index 9 lies outside the part that is
    // scanned, and the stop at 14 ends the text, so the string comes back whole rather than as
    // "abcdefghi.".
    EXPECT_EQ(s.removeLastSentenceFrom(fifteen), fifteen);
    // In "One two three. Four five. Six." the last stop is at index 29 and the one before it at
    // 24. The cut falls after index 24, which also drops the blank before "Six.".
    EXPECT_EQ(s.removeLastSentenceFrom("One two three. Four five. Six."),
              "One two three. Four five.");
    // An empty string comes back empty rather than failing.
    EXPECT_EQ(s.removeLastSentenceFrom(""), "");
}

// Pins the exact list and order of contextualHelpKeys, including "Brightness Boost" with its
// blank. Adding, renaming or reordering a table entry means updating this list.
// "PresetButtonsBracketed" is not in it, which is why the first test expects empty help for it.
TEST(ContextualHelp, TableHoldsEveryKeyInOrderWithText) {
    const QStringList expected{"Process",
                               "Strength",
                               "Luminosity",
                               "Microcontrast",
                               "LightingAdjustments",
                               "LightingSlider",
                               "LightingEffectsMode",
                               "WhitePoint",
                               "BlackPoint",
                               "SatHL",
                               "SatSH",
                               "Microsmoothing",
                               "SmoothingHL",
                               "SmoothingSH",
                               "ClippingSH",
                               "360image",
                               "Brightness2",
                               "Compression",
                               "Contrast",
                               "WhiteClip",
                               "BlackClip",
                               "Strength3",
                               "ToneCompression",
                               "LightingEffect",
                               "Luminance",
                               "Strength4",
                               "Lighting",
                               "Brightness Boost",
                               "Microcontrast4",
                               "AdjustAccentuation",
                               "ExposureBalance",
                               "AdjustShadows",
                               "FusionLocalContrast",
                               "IntensiveRadius",
                               "IntensiveStrength",
                               "RealisticHL",
                               "RealisticSH",
                               "RealisticDepth",
                               "Saturation",
                               "ColorTemperature",
                               "Brightness",
                               "IndividualColorSaturation",
                               "IndividualColorHue",
                               "IndividualColorBrightness",
                               "BlendingOpacity",
                               "BlendWith",
                               "AlignImages",
                               "AlignCrop",
                               "AlignCrop2",
                               "AlignShift",
                               "AlignMatch",
                               "AlignPerspective",
                               "AlignmentShift",
                               "AlignmentPreset",
                               "Deghost",
                               "ReduceNoise",
                               "RemoveCA",
                               "ShowHDR",
                               "PresetButtons",
                               "DeghostingMethodSelective",
                               "DeghostingMethodAutomatic",
                               "DeghostingStrength",
                               "DeghostingStrength2",
                               "SourcePhotosThumbnails",
                               "PreviewDeghosting",
                               "LoadBracketedPhotos",
                               "LoadSingleFile",
                               "HdrRendering",
                               "Finish",
                               "RedoWithOtherSettings",
                               "SaveFinalImage",
                               "SaveSettings",
                               "ViewSettings",
                               "BatchBracketed",
                               "BatchSingle"};
    EXPECT_EQ(StringUtils::contextualHelpKeys(), expected);
    const StringUtils s;
    for (const QString& key : expected) {
        SCOPED_TRACE(key.toStdString());
        const std::optional<QString> text = s.contextualHelpEnglish(key);
        ASSERT_TRUE(text.has_value());
        // trimmed() also rejects texts made only of blanks or line breaks. The next check makes
        // sure the displayed form is not emptied either.
        EXPECT_FALSE(text->trimmed().isEmpty());
        EXPECT_FALSE(s.contextualHelpFor(key).isEmpty());
    }
}

// Only the first listed language decides: de-DE ahead of en-US gives "de", but en-US ahead of
// de-DE gives none. Codes match without regard to case, with "-" or "_" after them. "pt", a
// one-letter code and an empty list give none.
TEST(ContextualHelp, PreferredLanguage) {
    const struct {
        QStringList languages;
        std::optional<QString> expected;
    } cases[] = {
        {{"de-DE", "en-US"}, "de"}, {{"fr"}, "fr"},
        {{"ja_JP"}, "ja"},          {{"FR-ca"}, "fr"},
        {{"pt"}, std::nullopt},     {{"d"}, std::nullopt},
        {{}, std::nullopt},         {{"en-US", "de-DE"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languages.join(',').toStdString());
        // The expected value is compared as an optional, so both a wrong code and a wrongly
        // present or absent result fail.
        EXPECT_EQ(StringUtils::getPreferredLanguageSupported(c.languages), c.expected);
    }
}

}  // namespace
