/*
 * Checks the step-2 setting-control table against the slot table's accepted ranges and the factory
 * defaults, then tests the helpers that turn a setting value into field text, a slider position
 * and a shown value. Each test reads the table only through setting_control_rows,
 * find_setting_control and find_method_slot, and each stands alone.
 */
#include "adjust/setting_controls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/core/core.h"

namespace {

using adjust::SettingControlKind;
using adjust::SettingTextFormat;

// Every slider spans a range in which its operator's formulas hold: inside the slot table's
// accepted range, and starting at its default.
TEST(SettingControls, SliderSpansLieInsideTheSlotRangesAndHoldTheDefaults) {
    // Only slider rows are counted. The total of 31 over every method in kStep2Methods changes if
    // a row changes kind or a slider row goes missing.
    int sliders = 0;
    for (int method : adjust::kStep2Methods) {
        for (const adjust::SettingControlRow& row : adjust::setting_control_rows(method)) {
            SCOPED_TRACE(testing::Message() << "method " << method << " slot " << row.slot);
            EXPECT_EQ(row.method, method);
            // Other kinds carry no slider span, so only sliders get the range checks below.
            if (row.kind != SettingControlKind::kSlider) continue;
            ++sliders;
            const MethodSlot* accepted = find_method_slot(method, row.slot);
            // A slider whose slot has no entry in the slot table has no accepted range. The ASSERT
            // ends the test before that null pointer is read.
            ASSERT_NE(accepted, nullptr);
            EXPECT_LT(row.sliderMin, row.sliderMax);
            EXPECT_GE(row.sliderMin, accepted->min);
            EXPECT_LE(row.sliderMax, accepted->max);
            // The default lying inside the span lets the slider show it without clamping.
            const float def = adjust::setting_default_value(method, row.slot);
            EXPECT_GE(def, row.sliderMin);
            EXPECT_LE(def, row.sliderMax);
            EXPECT_NE(row.textField, nullptr);
            EXPECT_NE(row.settingName, nullptr);
        }
    }
    EXPECT_EQ(sliders, 31);
}

TEST(SettingControls, DefaultsComeFromTheFactoryRecords) {
    EXPECT_EQ(adjust::setting_default_value(1, 1), 70.0f);
    EXPECT_EQ(adjust::setting_default_value(3, 0), 50.0f);
    EXPECT_EQ(adjust::setting_default_value(3, 2), 20.0f);
    EXPECT_EQ(adjust::setting_default_value(4, 0), 50.0f);
    EXPECT_EQ(adjust::setting_default_value(10, 8), 2.0f);
    EXPECT_EQ(adjust::setting_default_value(15, 8), 2.0f);
    EXPECT_EQ(adjust::setting_default_value(2, 0), 0.0f);
    // Slot 60 lies beyond method 1's record, and the lookup gives 0 for it.
    EXPECT_EQ(adjust::setting_default_value(1, 60), 0.0f);  // outside the record
}

TEST(SettingControls, TextFormatsWriteOneDecimalOrIntegers) {
    // With kOneDecimal, values that round to zero (0, -0.0, 0.04) are written as "0", while other
    // whole numbers keep their ".0", as in -1.0 and 2.0.
    const struct {
        float value;
        SettingTextFormat format;
        const char* text;
    } cases[] = {
        {0.0f, SettingTextFormat::kOneDecimal, "0"},
        {2.5f, SettingTextFormat::kOneDecimal, "2.5"},
        {-1.0f, SettingTextFormat::kOneDecimal, "-1.0"},
        {70.0f, SettingTextFormat::kInteger, "70"},
        {-0.0f, SettingTextFormat::kOneDecimal, "0"},
        {0.04f, SettingTextFormat::kOneDecimal, "0"},
        {-3.0f, SettingTextFormat::kInteger, "-3"},
        {2.0f, SettingTextFormat::kOneDecimal, "2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(adjust::format_setting_value(c.value, c.format).toStdString(), c.text);
    }
}

// No float outside the int range reaches the conversion: UBSan would stop the run.
TEST(SettingControls, SliderPositionsOfHostileValues) {
    const adjust::SettingControlRow& strength = *adjust::find_setting_control(1, 1);
    const adjust::SettingControlRow& tone = *adjust::find_setting_control(1, 0);
    const float inf = std::numeric_limits<float>::infinity();
    // A value with no number gives the default position (70 for strength), and finite extremes
    // clamp to the ends of the span, 0 and 100.
    EXPECT_EQ(adjust::slider_position_for(strength, std::nanf("")), 70);
    EXPECT_EQ(adjust::slider_position_for(strength, inf), 70);
    EXPECT_EQ(adjust::slider_position_for(strength, 1e30f), 100);
    EXPECT_EQ(adjust::slider_position_for(strength, -1e30f), 0);
    // On the tone row, 2.54 lands on position 25.
    EXPECT_EQ(adjust::slider_position_for(tone, 2.54f), 25);
    EXPECT_EQ(adjust::slider_position_for(tone, -inf), 0);
    // The field shows what renders, beyond the span too; the default only for no number.
    EXPECT_EQ(adjust::shown_value_for(tone, 1e30f), 1e30f);
    EXPECT_EQ(adjust::shown_value_for(tone, -12.5f), -12.5f);
    EXPECT_EQ(adjust::shown_value_for(strength, std::nanf("")), 70.0f);
}

TEST(SettingControls, MethodNames) {
    EXPECT_EQ(adjust::step2_method_name(1), "Details Enhancer");
    EXPECT_EQ(adjust::step2_method_name(2), "Tone Compressor");
    EXPECT_EQ(adjust::step2_method_name(3), "Contrast Optimizer");
    EXPECT_EQ(adjust::step2_method_name(4), "Tone Balancer");
    EXPECT_EQ(adjust::step2_method_name(10), "Fusion/Natural");
    EXPECT_EQ(adjust::step2_method_name(15), "Fusion/Interior");
    // Methods 1 and 12 give the same name.
    EXPECT_EQ(adjust::step2_method_name(12), "Details Enhancer");
}

}  // namespace
