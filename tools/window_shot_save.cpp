// window-shot save: the save panel of step 3 over the step-3 window of window-shot step3, as Save
// opens it: the proposed name, the format menu at TIFF, the open-after-save box on and the
// application menu with the desktop's image applications and "Add application...". The panel
// is drawn where a window manager would centre it over the window.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>

#include "app/save_panel.h"
#include "app/saving.h"
#include "platform/defaults.h"
#include "tools/window_shot.h"

namespace windowshot {

namespace {

struct SaveShot : Shot {
    bool afterShown() override;

    std::unique_ptr<Shot> step3;
    std::unique_ptr<QLabel> picture;  // the composed picture: this shot's window
    QTemporaryDir folder;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<SavePanel> panel;
};

bool SaveShot::afterShown() {
    if (!step3->afterShown()) return false;
    step3->window->show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QPixmap under = step3->window->grab();

    defaults->setString("checkOpenSavedImage", "YES");
    defaults->setString("LastSaveDirectory", folder.path());
    panel = std::make_unique<SavePanel>(*defaults);
    const platform::FilePanelRequest request =
        panel->preparePanel(saving::proposedSavePath("/photos/IMG_1234.jpg", 750, 500, 1500, 1000),
                            saving::formatTitles(), 0);
    const std::unique_ptr<QFileDialog> dialog =
        platform::FilePanels::makeDialog(request, step3->window);
    dialog->resize(std::min(under.width() - 40, 860), 520);
    dialog->show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QPixmap over = dialog->grab();
    if (over.isNull() || under.isNull()) {
        std::fprintf(stderr, "window-shot save: nothing to draw\n");
        return false;
    }
    QPixmap composed(under.size());
    QPainter painter(&composed);
    painter.drawPixmap(0, 0, under);
    painter.fillRect(composed.rect(), QColor(0, 0, 0, 70));
    painter.drawPixmap((under.width() - over.width()) / 2, 40, over);
    painter.end();
    picture->setPixmap(composed);
    picture->resize(composed.size());
    step3->window->hide();
    return true;
}

}  // namespace

std::unique_ptr<Shot> buildSavePanel(const std::vector<std::string>& options) {
    if (!options.empty()) return nullptr;
    auto shot = std::make_unique<SaveShot>();
    if (!shot->folder.isValid()) return nullptr;
    shot->defaults = std::make_unique<platform::Defaults>(shot->folder.filePath("defaults.ini"));
    shot->step3 = buildStep3Window({});
    if (!shot->step3) return nullptr;
    shot->picture = std::make_unique<QLabel>();
    shot->picture->resize(shot->step3->window->size());
    shot->window = shot->picture.get();
    return shot;
}

}  // namespace windowshot
