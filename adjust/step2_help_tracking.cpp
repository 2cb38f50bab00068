// The step-2 window's contextual help: each setting control, and the preset buttons, are
// registered with a help key on a HoverHelp; the pointer entering one shows the key's text in
// the help box and leaving it empties the box. The registrations end with the window, before
// its controls go, so that no hover call reaches a window being destroyed.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "adjust/adjustment_window.h"
#include "adjust/custom_controls.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/string_utils.h"
#include "platform/hover_help.h"

void AdjustmentWindow::createTrackingForDisplayHelp() {
    m_hoverHelp = std::make_unique<platform::HoverHelp>([this](const QString& key) {
        if (key.isEmpty())
            mouseExited();
        else
            mouseEntered(key);
    });
    m_arrTrackingAreas.emplace();
    for (const QMap<int, SettingControls>& rows : m_settingControlsDico) {
        for (const SettingControls& c : rows) {
            if (c.settingName.isEmpty()) continue;
            setTrackingAreaForView(c.slider, c.settingName);
            setTrackingAreaForView(c.textField, c.settingName);
            setTrackingAreaForView(c.checkBox, c.settingName);
        }
    }
    setTrackingAreaForView(m_mtrPreset, m_controller.imageCount() <= 1
                                            ? QStringLiteral("PresetButtonsSinglePhoto")
                                            : QStringLiteral("PresetButtonsBracketed"));
}

void AdjustmentWindow::setTrackingAreaForView(QWidget* view, const QString& key) {
    if (!view || !m_hoverHelp || !m_arrTrackingAreas) return;
    m_hoverHelp->registerWidget(view, key);
    m_arrTrackingAreas->push_back({view, key});
}

bool AdjustmentWindow::disableTrackingAreaForView(QWidget* view, int index) {
    if (!view || !m_hoverHelp || !m_arrTrackingAreas || index < 0 ||
        index >= int(m_arrTrackingAreas->size()))
        return false;
    if ((*m_arrTrackingAreas)[index].view != view) return false;
    m_hoverHelp->unregisterWidget(view);
    return true;
}

void AdjustmentWindow::removeTrackingForDisplayHelp() {
    if (!m_arrTrackingAreas) return;
    // The walk of createTrackingForDisplayHelp: the index moves on only past a removed area.
    int index = 0;
    for (const QMap<int, SettingControls>& rows : m_settingControlsDico) {
        for (const SettingControls& c : rows) {
            if (c.settingName.isEmpty()) continue;
            for (QWidget* view :
                 {static_cast<QWidget*>(c.slider.data()), static_cast<QWidget*>(c.textField.data()),
                  static_cast<QWidget*>(c.checkBox.data())})
                if (disableTrackingAreaForView(view, index)) ++index;
        }
    }
    disableTrackingAreaForView(m_mtrPreset, index);
    // Whatever a control destroyed meanwhile left registered ends with the watcher itself.
    m_hoverHelp.reset();
    m_arrTrackingAreas.reset();
}

void AdjustmentWindow::mouseEntered(const QString& controlName) {
    const StringUtils strings;
    QString text = strings.contextualHelpFor(controlName);
    // Their last sentence is an aside (the setting's former name) that the box leaves out; a
    // text of one sentence stays whole.
    if (controlName == QLatin1String("Luminosity") ||
        controlName == QLatin1String("ColorTemperature"))
        text = strings.removeLastSentenceFrom(text);
    m_tvwHelp->setText(text);
}

void AdjustmentWindow::mouseExited() {
    m_tvwHelp->clear();
}

QWidget* AdjustmentWindow::firstTrackedView(const QString& key) const {
    if (!m_arrTrackingAreas) return nullptr;
    for (const TrackingArea& area : *m_arrTrackingAreas)
        if (area.view && area.controlName == key) return area.view;
    return nullptr;
}
