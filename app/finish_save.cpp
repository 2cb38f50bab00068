// FinishController: the save panel of its run of step 3. The panel's logic lives in SavePanel;
// the controller keeps one for the whole run, so that an application added in one panel is
// offered again by the next.
#include "app/finish_controller.h"
#include "app/finish_window.h"
#include "app/save_panel.h"

SavePanel& FinishController::savePanel() {
    if (!m_savePanel) m_savePanel = new SavePanel(m_defaults, this);
    // Over the window once it is built.
    m_savePanel->setParentWindow(m_window);
    return *m_savePanel;
}

QString FinishController::pathToSave(const QString& proposedPath) {
    return savePanel().pathToSave(proposedPath);
}

QString FinishController::openInAppPath() const {
    return m_savePanel ? m_savePanel->openInAppPath() : QString();
}
