// One change of a step-2 setting control, as the controller's handler receives it, and the
// action table that binds each slider and text field to its method and slot.
#pragma once

#include <optional>
#include <span>

#include <QObject>
#include <QPointer>
#include <QString>

class QLocale;

namespace platform {
class Defaults;
}

namespace adjust {

/// The kind of a change.
enum class ControlType {
    kSliderMoving,         // a slider moved (dragged, clicked, wheeled, keyed)
    kDisplayedText,        // a value was typed in the text field beside a slider
    kCheckBox,             // the lighting-effects mode check box changed
    kSliderStopped,        // a slider stopped moving: the one store of a drag
    kSliderDoubleClicked,  // a slider was reset to its default
};

/// "SliderMoving", "DisplayedText", "CheckBox", "SliderStopped" or "SliderDoubleClicked".
QString controlTypeName(ControlType type);

/// One change, made for one call and handed on; only a pending slider stop keeps one.
struct ControlChangeDico {
    int tmMethod = 0;    // 1 to 19 are accepted
    int paramIndex = 0;  // slot of the method's record, 0 to 59
    ControlType controlType = ControlType::kSliderMoving;
    QPointer<QObject> sender;  // the control that sent it; null when the value came directly
    float senderValue = 0.0f;  // the sender's value: what is stored (through the slot-16 inverse)
};

/// One action pair: the slider's action and the text field's action of a method's slot. The
/// names are those the connections carry (each control's "action" property).
struct ControlAction {
    int method;
    int slot;
    const char* sliderAction;
    const char* textFieldAction;
};

/// The 31 pairs, method by method in tab order.
std::span<const ControlAction> control_actions();

/// The pair of method and slot, or nullptr.
const ControlAction* find_control_action(int method, int slot);

/// The actions of the five lighting-effect level buttons; the position is the level stored.
inline constexpr const char* kSmoothingLevelActions[] = {
    "setSmoothingVH", "setSmoothingH", "setSmoothingM", "setSmoothingL", "setSmoothingVL"};

/// The value typed in a field, read in locale: nothing unless it is a finite number. A finite
/// number beyond the float range becomes the largest float of its sign, so that the clamp to
/// the slider sees it as out of range rather than as infinity.
std::optional<float> parse_typed_value(const QString& text, const QLocale& locale);

/// A slider value brought into [minimum, maximum]: outside it, the maximum when s is at least
/// the minimum, else the minimum.
float clamp_to_slider_range(float s, float minimum, float maximum);

/// "RefreshContinuously" as the handler reads it on every change: continuous when the key
/// reads as an integer other than 0 (a fraction is cut toward zero; another kind is absent).
bool refresh_continuously(const platform::Defaults& defaults);

}  // namespace adjust
