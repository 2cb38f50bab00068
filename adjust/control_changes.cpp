// The step-2 control handling: every slider, text field, check box and level button of the
// settings reports its change through ImageAdjustmentController::handleSettingControlChangeFor,
// which stores the value in a new copy of the method's record and asks for a render.
//
// A slider's stop. A drag stores and renders once, after the release: while the slider is down
// a move only updates the text field, and the slider's release sends the one "SliderStopped".
// A move while the slider is not down (a click in the groove, the wheel, the keyboard) sends
// its "SliderStopped" from a zero-delay call after the event, one pending call per slider, a
// newer move replacing it. (Qt runs its event loop during a drag, so a zero-delay call alone
// would store and render at every move.) When the user asked for a continuous refresh, each
// move of a slider held down is stored and rendered as well, as a draft that keeps up with the
// hand; its release still sends the stop, which renders the picture at rest.
#include "adjust/control_changes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <QCheckBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include "adjust/adjustment_window.h"
#include "adjust/custom_controls.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/setting_controls.h"
#include "imaging/core/core.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"

namespace adjust {

namespace {

// Each entry gives a method, a settings slot, and the action names for that slot's slider and text
// field. connectSettingControls wires the controls of only the pairs listed here.
constexpr ControlAction kActions[] = {
    {1, 0, "setEnhancerLuminosity", "typeEnhancerLuminosity"},
    {1, 1, "setEnhancerStrength", "typeEnhancerStrength"},
    {1, 2, "setEnhancerSaturation", "typeEnhancerSaturation"},
    {1, 6, "setEnhancerMC", "typeEnhancerMC"},
    {1, 8, "setEnhancerBrightness", "typeEnhancerBrightness"},
    {1, 17, "setEnhancerSmoothing", "typeEnhancerSmoothing"},
    {2, 0, "setBrightness", "typeBrightness"},
    {2, 1, "setCompression", "typeCompression"},
    {2, 2, "setContrast", "typeContrast"},
    {2, 12, "setCompressorTemperature", "typeCompressorTemperature"},
    {2, 13, "setCompressorSaturation", "typeCompressorSaturation"},
    {3, 0, "setTM3Param0", "typeTM3Param0"},
    {3, 1, "setTM3Param1", "typeTM3Param1"},
    {3, 2, "setTM3Param2", "typeTM3Param2"},
    {3, 8, "setTM3Gamma", "typeTM3Gamma"},
    {3, 13, "setTM3Saturation", "typeTM3Saturation"},
    {4, 0, "setTM4Param0", "typeTM4Param0"},
    {4, 1, "setTM4Param1", "typeTM4Param1"},
    {4, 2, "setTM4Param2", "typeTM4Param2"},
    {4, 8, "setTM4Brightness", "typeTM4Brightness"},
    {4, 13, "setTM4Saturation", "typeTM4Saturation"},
    {10, 0, "setAdjustAccentuation", "typeAdjustAccentuation"},
    {10, 1, "setAdjustBlending", "typeAdjustBlending"},
    {10, 3, "setAdjustSaturation", "typeAdjustSaturation"},
    {10, 6, "setAdjustMidtone", "typeAdjustMidtone"},
    {10, 8, "setAdjustSharpness", "typeAdjustSharpness"},
    {15, 1, "setRealisticHL", "typeRealisticHL"},
    {15, 2, "setRealisticSH", "typeRealisticSH"},
    {15, 3, "setRealisticSaturation", "typeRealisticSaturation"},
    {15, 6, "setRealisticMidtones", "typeRealisticMidtones"},
    {15, 8, "setRealisticSharpness", "typeRealisticSharpness"},
};

}  // namespace

QString controlTypeName(ControlType type) {
    switch (type) {
        case ControlType::kSliderMoving:
            return QStringLiteral("SliderMoving");
        case ControlType::kDisplayedText:
            return QStringLiteral("DisplayedText");
        case ControlType::kCheckBox:
            return QStringLiteral("CheckBox");
        case ControlType::kSliderStopped:
            return QStringLiteral("SliderStopped");
        case ControlType::kSliderDoubleClicked:
            return QStringLiteral("SliderDoubleClicked");
    }
    // A value outside the enumerators gives an empty name.
    return {};
}

std::span<const ControlAction> control_actions() {
    return kActions;
}

// Linear search, first match wins. A pair that is not listed gives nullptr.
const ControlAction* find_control_action(int method, int slot) {
    for (const ControlAction& a : kActions)
        if (a.method == method && a.slot == slot) return &a;
    return nullptr;
}

std::optional<float> parse_typed_value(const QString& text, const QLocale& locale) {
    // The text is trimmed and read with the given locale's decimal separator. Non-numbers, NaN and
    // infinities give nullopt, while a finite value beyond the float range is clamped, so "1e40"
    // becomes FLT_MAX.
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    // In double first: a double beyond the float range has no float to convert to.
    return static_cast<float>(std::clamp(value, double(-FLT_MAX), double(FLT_MAX)));
}

float clamp_to_slider_range(float s, float minimum, float maximum) {
    // An out-of-range value goes to the bound it passed: 12 in 0..10 gives 10, and -3 gives 0.
    if (s < minimum || s > maximum) return s >= minimum ? maximum : minimum;
    return s;
}

bool refresh_continuously(const platform::Defaults& defaults) {
    const std::optional<qint64> value =
        defaults.integerForKey(QStringLiteral("RefreshContinuously"));
    // A missing key and a stored 0 both mean no continuous refresh.
    return value && *value != 0;
}

}  // namespace adjust

namespace {

using adjust::ControlChangeDico;
using adjust::ControlType;

// Set while a preset switches the method tab; shared by every step-2 controller.
bool s_tabViewIsBeingChanged = false;

bool isValidMethodAndSlot(int method, int slot) {
    return method >= 1 && method <= 19 && slot >= 0 && slot < kMethodSettingsSlots;
}

// Distinct for each pair while slots stay below 64. For example, method 2, slot 12 gives 140.
int pendingKey(int method, int slot) {
    return method * 64 + slot;
}

// The level of a stored slot-5 value; -1 (no button) for one that is not a level.
int levelOf(float v) {
    // Values in (-1, 5) truncate toward zero, so 3.7 gives level 3 and -0.5 gives level 0. Values
    // of 5 or more, -1 or less, and NaN give -1.
    return std::isfinite(v) && v > -1.0f && v < 5.0f ? static_cast<int>(v) : -1;
}

void showInSlider(LVSlider* slider, const adjust::SettingControlRow& row, float value) {
    // Blocked so that moving the slider here does not come back through valueChanged as a new
    // sliderAction.
    const QSignalBlocker quiet(slider);
    slider->setValue(adjust::slider_position_for(row, value));
}

void showInField(QLineEdit* field, const adjust::SettingControlRow& row, float value) {
    // QLineEdit::setText clears the field's modified flag, so the editingFinished handler ignores
    // text set from here.
    field->setText(adjust::format_setting_value(adjust::shown_value_for(row, value), row.format));
}

}  // namespace

void ImageAdjustmentController::setTabViewIsBeingChanged(bool changing) {
    s_tabViewIsBeingChanged = changing;
}

bool ImageAdjustmentController::tabViewIsBeingChanged() {
    return s_tabViewIsBeingChanged;
}

// Each value change of a connected slider comes here as a SliderMoving change carrying the
// slider's float value.
void ImageAdjustmentController::sliderAction(const adjust::ControlAction& action,
                                             LVSlider* slider) {
    if (!slider) return;
    handleSettingControlChangeFor(
        {action.method, action.slot, ControlType::kSliderMoving, slider, slider->floatValue()});
}

void ImageAdjustmentController::textFieldAction(const adjust::ControlAction& action,
                                                QLineEdit* field) {
    if (!field) return;
    const std::optional<float> typed = adjust::parse_typed_value(field->text(), field->locale());
    // When the text is not a number, the stored float at the slot's offset is shown again. This
    // happens only when a row is known and the record has the full MethodSettings size; otherwise
    // the field keeps the typed text.
    if (!typed) {
        // Not a number: the field shows what is stored again.
        const QByteArray data = recordForMethod(action.method);
        const adjust::SettingControlRow* row =
            adjust::find_setting_control(action.method, action.slot);
        if (row && data.size() == qsizetype(sizeof(MethodSettings))) {
            float stored = 0.0f;
            std::memcpy(&stored, data.constData() + action.slot * sizeof(float), sizeof stored);
            showInField(field, *row, stored);
        }
        return;
    }
    handleSettingControlChangeFor(
        {action.method, action.slot, ControlType::kDisplayedText, field, *typed});
}

void ImageAdjustmentController::sliderTrackingEnded(const adjust::ControlAction& action) {
    sendPendingSliderStop(pendingKey(action.method, action.slot));
}

void ImageAdjustmentController::setSmoothingLightMode(QAbstractButton* sender) {
    if (!sender || !m_window) return;
    auto* box = m_window->findChild<QCheckBox*>(QStringLiteral("chkSmoothingLightMode"));
    auto* twin = m_window->findChild<QPushButton*>(QStringLiteral("btxSmoothingLightMode"));
    // The check box and its button twin mirror each other. The twin is set with its signals
    // blocked, and the change goes to method 1, slot 16 as 1 or 0, which settingValueFromControl
    // then inverts.
    const bool on = sender->isChecked();
    // A sender that is not the box counts as the twin, so the box is the one updated.
    QAbstractButton* other = sender == box ? static_cast<QAbstractButton*>(twin) : box;
    if (other) {
        const QSignalBlocker quiet(other);
        other->setChecked(on);
    }
    handleSettingControlChangeFor({1, 16, ControlType::kCheckBox, sender, on ? 1.0f : 0.0f});
}

std::optional<float> ImageAdjustmentController::settingValueFromControl(
    const ControlChangeDico& d) const {
    // An invalid method or slot gives nullopt, which ends handleSettingControlChangeFor with
    // nothing stored.
    if (!isValidMethodAndSlot(d.tmMethod, d.paramIndex)) return std::nullopt;
    // The lighting-effects check box shows the inverse of what slot 16 holds.
    if (d.tmMethod == kMethodDetailsEnhancer && d.paramIndex == 16) return 1.0f - d.senderValue;
    return d.senderValue;
}

// Identity: the slider and the field both show the stored value, and the method and slot are not
// used.
std::array<float, 2> ImageAdjustmentController::controlValuesFromInternalSettingValue(float value,
                                                                                      int, int) {
    return {value, value};
}

void ImageAdjustmentController::handleSettingControlChangeFor(const ControlChangeDico& d) {
    const int m = d.tmMethod, i = d.paramIndex;
    const ControlType t = d.controlType;
    // A slot outside the record is dropped before any lookup or write.
    if (i < 0 || i >= kMethodSettingsSlots) return;
    std::optional<float> v = settingValueFromControl(d);
    if (!v) return;

    if (t == ControlType::kDisplayedText) {
        // A field that ends its editing while a preset switches the tab is not the user's.
        if (s_tabViewIsBeingChanged) return;
        if (!m_window) {
            platform::logFormat("step2", "nothing for key: Method%d", m);
            return;
        }
        const SettingControls* controls = m_window->controlsFor(m, i);
        if (!controls) return;
        // For example, a slider from -1000 to 1000 with scale 100 accepts -10 to 10, so a typed 25
        // becomes 10. The clamped value goes through settingValueFromControl again to get its
        // stored form.
        if (LVSlider* slider = controls->slider) {
            // A typed value is clamped to the slider's range.
            const float s = controlValuesFromInternalSettingValue(*v, m, i)[0];
            const float scale = slider->valueScale();
            const float low = float(slider->minimum()) / scale;
            const float high = float(slider->maximum()) / scale;
            if (s < low || s > high) {
                v = settingValueFromControl({m, i, ControlType::kSliderMoving, nullptr,
                                             adjust::clamp_to_slider_range(s, low, high)});
                if (!v) return;
            }
        }
    }

    // Every move keeps a stop pending for its slot. Unless the continuous refresh is on and the
    // slider is held down, the move only updates the text field and the stored record stays as it
    // was.
    if (t == ControlType::kSliderMoving) {
        scheduleSliderStop(d);
        const auto* slider = qobject_cast<const QAbstractSlider*>(d.sender.data());
        const bool followed =
            adjust::refresh_continuously(m_defaults) && slider && slider->isSliderDown();
        if (!followed) {
            // The text field follows; the record waits for the slider to stop.
            updateControlFromSettingValue(*v, d);
            return;
        }
    }

    // A stop does not touch the controls, because its moves already showed the value there.
    if (t != ControlType::kSliderStopped) updateControlFromSettingValue(*v, d);
    // The record starts from zeros. If the stored record is missing or the wrong size, every other
    // slot of the new copy is 0.
    MethodSettings record{};
    const QByteArray stored = recordForMethod(m);
    if (stored.size() == qsizetype(sizeof record))
        std::memcpy(&record, stored.constData(), sizeof record);
    record[i] = *v;
    updateSettingValuesDicoMethod(
        m, QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
    m_curMethod = m;
    // True only for a move that is followed while held down, the draft render. Text, check boxes,
    // double-clicks and stops pass false.
    refreshFromControlChange(t == ControlType::kSliderMoving);
}

void ImageAdjustmentController::updateControlFromSettingValue(float value,
                                                              const ControlChangeDico& d) {
    const int m = d.tmMethod, i = d.paramIndex;
    if (!isValidMethodAndSlot(m, i)) return;
    // Slot 5 of method 1 updates the lighting-effect level buttons before the controls lookup,
    // even when that slot has no controls. A value that is not a level selects no button.
    if (m == 1 && i == 5 && m_window)
        m_window->updateLightingEffectModeButtons(levelOf(value), nullptr);
    if (!m_window) {
        platform::logFormat("step2", "nothing for key: Method%d", m);
        return;
    }
    const SettingControls* controls = m_window->controlsFor(m, i);
    if (!controls) return;
    const std::array<float, 2> shown = controlValuesFromInternalSettingValue(value, m, i);
    const adjust::SettingControlRow* row = adjust::find_setting_control(m, i);
    // Also false for 0 and below.
    const bool flag = value > 0;  // false for NaN
    switch (d.controlType) {
        // A typed value may have been clamped, and a double-click sets the default, so both the
        // slider and the field are updated. A move updates only the field, because the slider is
        // already at the value.
        case ControlType::kDisplayedText:
        case ControlType::kSliderDoubleClicked:
            if (row && controls->slider && controls->textField) {
                showInSlider(controls->slider, *row, shown[0]);
                showInField(controls->textField, *row, shown[1]);
            }
            break;
        case ControlType::kSliderMoving:
            if (row && controls->textField) showInField(controls->textField, *row, shown[1]);
            break;
        case ControlType::kCheckBox:
            if (QCheckBox* box = controls->checkBox) {
                // The lighting-effect mode switches with the stored flag, while the box shows its
                // inverse, the same inversion settingValueFromControl applies.
                const bool lightingMode = m == 1 && i == 16;
                if (lightingMode) m_window->switchLightingEffectMode(flag);
                const QSignalBlocker quiet(box);
                box->setChecked(lightingMode ? !flag : flag);
            }
            break;
        case ControlType::kSliderStopped:
            break;
    }
}

// A stop stores the value and asks for a render through the normal path, and it skips the control
// update.
void ImageAdjustmentController::sliderReleased(const ControlChangeDico& d) {
    ControlChangeDico stopped = d;
    stopped.controlType = ControlType::kSliderStopped;
    handleSettingControlChangeFor(stopped);
}

void ImageAdjustmentController::scheduleSliderStop(const ControlChangeDico& d) {
    const int key = pendingKey(d.tmMethod, d.paramIndex);
    // One entry per slot keeps the newest change. Its single-shot zero-delay timer is created
    // once, owned by the controller, and reused.
    PendingSliderStop& pending = m_pendingSliderStops[key];
    pending.change = d;
    if (!pending.timer) {
        pending.timer = new QTimer(this);
        pending.timer->setSingleShot(true);
        pending.timer->setInterval(0);
        connect(pending.timer, &QTimer::timeout, this, [this, key] { sendPendingSliderStop(key); });
    }
    const auto* slider = qobject_cast<const QAbstractSlider*>(d.sender.data());
    // While the slider is held down the timer is stopped, so nothing stores mid-drag. Otherwise
    // several moves handled before the event loop runs again give one stop.
    if (slider && slider->isSliderDown()) {
        // The release sends it.
        pending.timer->stop();
        return;
    }
    pending.timer->start();  // a newer move restarts the one pending call
}

void ImageAdjustmentController::sendPendingSliderStop(int key) {
    const auto it = m_pendingSliderStops.find(key);
    // Nothing is sent when no change is pending, for example a release after the timer already
    // sent the stop, or after a double-click cleared it.
    if (it == m_pendingSliderStops.end() || !it->second.change) return;
    const ControlChangeDico change = *it->second.change;
    // Cleared before sending, so a second trigger for the same stop, from the timer or the
    // release, finds nothing to send.
    it->second.change.reset();
    if (it->second.timer) it->second.timer->stop();
    sliderReleased(change);
}

void ImageAdjustmentController::sliderDoubleClicked(const platform::Notification& note) {
    // The default value arrives in the notification's user info. A missing, non-numeric or
    // non-finite value is ignored.
    const QVariant defaultValue = note.userInfo.value(QStringLiteral("sliderDefaultValue"));
    if (!defaultValue.isValid()) return;
    bool ok = false;
    const float value = defaultValue.toFloat(&ok);
    if (!ok || !std::isfinite(value)) return;
    std::optional<ControlChangeDico> id =
        getIDforControl(note.userInfo.value(QStringLiteral("LVSliderID")).value<QObject*>());
    if (!id) return;  // a slider of another window
    // A stop still pending from the clicks before would store the old position after it.
    if (auto it = m_pendingSliderStops.find(pendingKey(id->tmMethod, id->paramIndex));
        it != m_pendingSliderStops.end()) {
        it->second.change.reset();
        if (it->second.timer) it->second.timer->stop();
    }
    // The change keeps its SliderDoubleClicked type, so it updates both slider and field, then
    // stores the default and renders without scheduling a stop.
    id->sender = nullptr;
    id->senderValue = value;
    handleSettingControlChangeFor(*id);
}

std::optional<ControlChangeDico> ImageAdjustmentController::getIDforControl(
    const QObject* slider) const {
    // The window's controls are searched for this slider, skipping keys outside the valid methods
    // and slots. The result carries the slider's current position as its value.
    if (!slider || !m_window) return std::nullopt;
    const auto& dico = m_window->settingControlsDico();
    for (auto method = dico.cbegin(); method != dico.cend(); ++method) {
        if (method.key() < 1 || method.key() > 19) continue;
        for (auto slot = method->cbegin(); slot != method->cend(); ++slot) {
            if (slot.key() < 0 || slot.key() >= kMethodSettingsSlots) continue;
            if (slot->slider && slot->slider.data() == slider) {
                ControlChangeDico id;
                id.tmMethod = method.key();
                id.paramIndex = slot.key();
                id.controlType = ControlType::kSliderDoubleClicked;
                id.sender = slot->slider.data();
                id.senderValue = slot->slider->floatValue();
                return id;
            }
        }
    }
    return std::nullopt;
}

void AdjustmentWindow::connectSettingControls() {
    // Only pairs in the action table that also have controls in the window get connected. The
    // connections use m_controlActions as context, so they end when that object is destroyed.
    for (const adjust::ControlAction& action : adjust::control_actions()) {
        const auto method = m_settingControlsDico.constFind(action.method);
        if (method == m_settingControlsDico.cend()) continue;
        const auto slot = method->constFind(action.slot);
        if (slot == method->cend()) continue;
        if (LVSlider* slider = slot->slider) {
            slider->setProperty("action", QString::fromLatin1(action.sliderAction));
            // Each value change, by drag, click, wheel or keyboard, goes to sliderAction. The
            // release then sends any stop still pending.
            connect(slider, &QAbstractSlider::valueChanged, &m_controlActions,
                    [this, action, slider] { m_controller.sliderAction(action, slider); });
            connect(slider, &QAbstractSlider::sliderReleased, &m_controlActions,
                    [this, action] { m_controller.sliderTrackingEnded(action); });
        }
        if (QLineEdit* field = slot->textField) {
            field->setProperty("action", QString::fromLatin1(action.textFieldAction));
            // Leaving a field that was not edited is no change.
            connect(field, &QLineEdit::editingFinished, &m_controlActions, [this, action, field] {
                // The modified flag is cleared when showInField sets the text, so only user edits
                // are reported.
                if (field->isModified()) m_controller.textFieldAction(action, field);
            });
        }
    }
    // Both twins report clicks to setSmoothingLightMode, which syncs the other one.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(m_chkSmoothingLightMode),
                               static_cast<QAbstractButton*>(m_btxSmoothingLightMode)}) {
        b->setProperty("action", QStringLiteral("setSmoothingLightMode"));
        connect(b, &QAbstractButton::clicked, &m_controlActions,
                [this, b] { m_controller.setSmoothingLightMode(b); });
    }
    // Each level button sends its index as the level. Buttons that are null or beyond the named
    // level actions stay unconnected.
    for (int level = 0; level < m_objSmoothingArr.size(); ++level) {
        QAbstractButton* b = m_objSmoothingArr[level];
        if (!b || level >= int(std::size(adjust::kSmoothingLevelActions))) continue;
        b->setProperty("action", QString::fromLatin1(adjust::kSmoothingLevelActions[level]));
        connect(b, &QAbstractButton::clicked, &m_controlActions,
                [this, level, b] { updateLightingEffectModeButtons(level, b); });
    }
}
