// The step-2 setting controls, one table per method: which slot of the method's settings record
// each control edits, its help key, its default, how its text field writes the value and the
// span of its slider. The window builds its controls from these rows; nothing else holds a
// slider range or a text format.
#pragma once

#include <span>

#include <QString>

namespace adjust {

/// What edits the slot.
enum class SettingControlKind {
    kSlider,        // a slider with a text field beside it
    kCheckBox,      // a check box (with its twin title button)
    kLevelButtons,  // the five lighting-effect level buttons
};

/// How a text field writes a value: "0.0;0;-0.0" (one decimal) or "0;0;-0" (integer),
/// localised; zero is written "0" either way.
enum class SettingTextFormat { kNone, kOneDecimal, kInteger };

/// One control row of a method.
struct SettingControlRow {
    int method;
    int slot;
    SettingControlKind kind;
    const char* control;      // object name of the slider, check box or representative button
    const char* textField;    // object name of the text field, or nullptr
    const char* caption;      // the label shown above the slider, or nullptr
    const char* settingName;  // the contextual-help key, or nullptr
    SettingTextFormat format;
    float sliderMin, sliderMax;  // in setting units; 0, 0 without a slider
};

/// The methods the step-2 window offers, in tab order.
inline constexpr int kStep2Methods[] = {1, 2, 3, 4, 10, 15};

/// The rows of method (1, 2, 3, 4, 10 or 15) in their order on the tab; empty for any other id.
std::span<const SettingControlRow> setting_control_rows(int method);

/// The row of method and slot, or nullptr.
const SettingControlRow* find_setting_control(int method, int slot);

/// The slot's value in the method's factory record (def_param): what a double click restores.
float setting_default_value(int method, int slot);

/// Integer steps of a slider per setting unit: 10 for one decimal, else 1.
int slider_scale(SettingTextFormat format);

/// The slider position (scaled integer) that shows value: a non-finite value shows the
/// default, a finite one is clamped to the slider's span first (a value beyond it puts the
/// slider at that end), so no float outside the int range reaches a conversion.
int slider_position_for(const SettingControlRow& row, float value);

/// The value a text field shows for the stored value: the value itself when finite, the value
/// that renders even beyond the slider's span; else the default (rows without a slider: 0).
float shown_value_for(const SettingControlRow& row, float value);

/// The text of value in format, localised ("0", "2.5", "-1.0", "70").
QString format_setting_value(float value, SettingTextFormat format);

/// The name of a method as the window shows it: 2 "Tone Compressor", 3 "Contrast Optimizer",
/// 4 "Tone Balancer", 10 "Fusion/Natural", 15 "Fusion/Interior", any other "Details Enhancer".
QString step2_method_name(int method);

}  // namespace adjust
