// The step-2 window on the synthetic job: the window as step 1 opens it after Next, with a
// user-defaults file of its own so that no stored choice of the user's shows in the picture.
//
//   --photos N            photos in the job (1 to 9, default 3)
//   --size WxH            the photos' size before reduction (default 3872x2592)
//   --method M            stores method M and its default record as the last choice
//   --profile srgb|adobe|none   the job's ICC profile (default srgb)
//   --zoom L              the zoom level step 1 hands over (brought into the allowed levels)
//   --preview on|off      the preview switch (default on)
//   --ghost               the job with the moving square, its ghost mask and ghost removal on
//   --set M:S=V           once shown, a change of slot S of method M through its control: V
//                         typed into the slot's text field (so clamped as typed values are);
//                         for the lighting-effects check box (1:16) the state that stores V
//                         (0 or 1). May be given several times; the method of the last
//                         change is then the one shown.
//   --hover KEY           then the pointer entering the first control registered with KEY
//   --preset NAME         then a click on the preset matrix's button titled NAME, or on the
//                         preset column's picture of NAME when no button carries it
//   --thumbnails wait|hide  wait: the shot is taken once the preset pictures' batch has
//                         ended; hide: the thumbnail column switched off (the window narrows)
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTemporaryDir>

#include "adjust/adjustment_window.h"
#include "adjust/custom_controls.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/preset_thumb_view.h"
#include "imaging/core/core.h"
#include "objects/app/merge_settings.h"
#include "objects/image_dims.h"
#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "tests/support/step2_job.h"
#include "tools/window_shot.h"

namespace windowshot {

namespace {

// Everything the window stands on, kept for as long as the window is shown. Members go in
// reverse order: the controller (and its window) before the job and the defaults.
struct SettingChange {
    int method = 0;
    int slot = 0;
    std::string typed;  // the value as given, typed as it stands
};

struct Step2Shot : Shot {
    bool afterShown() override;

    QTemporaryDir folder;
    std::unique_ptr<platform::Defaults> defaults;
    lvtest::Step2Job job;
    std::unique_ptr<ImageAdjustmentController> controller;
    std::vector<SettingChange> changes;
    std::string hoverKey;
    std::string preset;
};

// Clicks the matrix button titled name, else the column's picture of name.
bool choosePreset(AdjustmentWindow* w, const QString& name) {
    if (auto* matrix = w->findChild<ButtonMatrix*>(QStringLiteral("mtrPreset"))) {
        for (int r = 0; r < matrix->rows(); ++r) {
            for (int c = 0; c < matrix->columns(); ++c) {
                QAbstractButton* cell = matrix->cellAt(r, c);
                if (cell && cell->text() == name) {
                    cell->click();
                    return true;
                }
            }
        }
    }
    for (const AdjustmentWindow::FactoryViewRecord& r : w->factoryViewArr()) {
        if (!r.view || r.view->presetLabel() != name) continue;
        const QPointF inside(2, 2);
        QMouseEvent press(QEvent::MouseButtonPress, inside, r.view->mapToGlobal(inside),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(r.view, &press);
        return true;
    }
    return false;
}

bool parseChange(const char* text, SettingChange& change) {
    int method = 0, slot = 0, consumed = 0;
    if (std::sscanf(text, "%d:%d=%n", &method, &slot, &consumed) != 2 || consumed == 0 ||
        text[consumed] == '\0')
        return false;
    change = {method, slot, text + consumed};
    return true;
}

bool Step2Shot::afterShown() {
    AdjustmentWindow* w = controller->window();
    for (const SettingChange& change : changes) {
        const SettingControls* controls = w->controlsFor(change.method, change.slot);
        if (change.method == 1 && change.slot == 16 && controls && controls->checkBox) {
            // Slot 16 stores 1 minus the check box's state.
            if (change.typed != "0" && change.typed != "1") {
                std::fprintf(stderr, "window-shot step2: --set 1:16 takes 0 or 1\n");
                return false;
            }
            QCheckBox* box = controls->checkBox;
            {
                const QSignalBlocker quiet(box);
                box->setChecked(change.typed == "0");
            }
            controller->setSmoothingLightMode(box);
            continue;
        }
        if (!controls || !controls->textField) {
            std::fprintf(stderr, "window-shot step2: no text field for %d:%d\n", change.method,
                         change.slot);
            return false;
        }
        QLineEdit* field = controls->textField;
        field->setText(QString::fromStdString(change.typed));
        field->setModified(true);
        emit field->editingFinished();
    }
    if (!changes.empty()) {
        w->updateControls();
        // The changes' render comes from the render thread too.
        if (!controller->waitForPreview(300000))
            std::fprintf(stderr, "window-shot step2: no preview after 5 minutes\n");
    }
    if (!preset.empty()) {
        if (!choosePreset(w, QString::fromStdString(preset))) {
            std::fprintf(stderr, "window-shot step2: no preset named %s\n", preset.c_str());
            return false;
        }
        if (!controller->waitForPreview(300000))
            std::fprintf(stderr, "window-shot step2: no preview after 5 minutes\n");
    }
    if (!hoverKey.empty()) {
        QWidget* view = w->firstTrackedView(QString::fromStdString(hoverKey));
        if (!view) {
            std::fprintf(stderr, "window-shot step2: no control registered with %s\n",
                         hoverKey.c_str());
            return false;
        }
        const QPointF inside(2, 2);
        QEnterEvent enter(inside, inside, view->mapToGlobal(inside));
        QApplication::sendEvent(view, &enter);
    }
    return true;
}

bool parseSize(const char* text, QSize& size) {
    int w = 0, h = 0;
    if (std::sscanf(text, "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 100000 || h > 100000)
        return false;
    size = QSize(w, h);
    return true;
}

}  // namespace

std::unique_ptr<Shot> buildStep2Window(const std::vector<std::string>& options) {
    lvtest::Step2JobOptions jobOptions;
    int method = 0;
    std::optional<int> zoom;
    bool previewOn = true, ghost = false;
    std::vector<SettingChange> changes;
    std::string hoverKey;
    std::string preset;
    std::string thumbnails;
    for (size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "--ghost") {
            ghost = true;
            continue;
        }
        if (i + 1 >= options.size()) {
            std::fprintf(stderr, "window-shot step2: %s needs a value\n", options[i].c_str());
            return nullptr;
        }
        const std::string& name = options[i];
        const char* value = options[++i].c_str();
        if (name == "--photos") {
            jobOptions.photos = std::atoi(value);
        } else if (name == "--size") {
            if (!parseSize(value, jobOptions.photoSize)) return nullptr;
        } else if (name == "--method") {
            method = std::atoi(value);
        } else if (name == "--zoom") {
            zoom = std::atoi(value);
        } else if (name == "--preview") {
            if (std::strcmp(value, "on") && std::strcmp(value, "off")) return nullptr;
            previewOn = !std::strcmp(value, "on");
        } else if (name == "--profile") {
            if (!std::strcmp(value, "srgb"))
                jobOptions.profile = lvtest::Step2Profile::kSrgb;
            else if (!std::strcmp(value, "adobe"))
                jobOptions.profile = lvtest::Step2Profile::kAdobe;
            else if (!std::strcmp(value, "none"))
                jobOptions.profile = lvtest::Step2Profile::kNone;
            else
                return nullptr;
        } else if (name == "--set") {
            SettingChange change;
            if (!parseChange(value, change)) {
                std::fprintf(stderr, "window-shot step2: --set takes M:S=V, not %s\n", value);
                return nullptr;
            }
            changes.push_back(change);
        } else if (name == "--hover") {
            hoverKey = value;
        } else if (name == "--preset") {
            preset = value;
        } else if (name == "--thumbnails") {
            if (std::strcmp(value, "wait") && std::strcmp(value, "hide")) {
                std::fprintf(stderr, "window-shot step2: --thumbnails takes wait or hide\n");
                return nullptr;
            }
            thumbnails = value;
        } else {
            std::fprintf(stderr, "window-shot step2: unknown option %s\n", name.c_str());
            return nullptr;
        }
    }
    auto shot = std::make_unique<Step2Shot>();
    if (!shot->folder.isValid()) return nullptr;
    shot->defaults =
        std::make_unique<platform::Defaults>(shot->folder.filePath(QStringLiteral("defaults.ini")));
    if (method != 0) {
        MethodSettings record{};
        def_param(method, &record);
        shot->defaults->setInteger(QStringLiteral("LastSettingsMethod"), method);
        shot->defaults->setData(QStringLiteral("LastSettingsParamForMethod%1").arg(method),
                                QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
    }
    if (ghost) {
        jobOptions.movingSquare = true;
        shot->defaults->setDictionary(QString::fromLatin1(lv_objects::kGhostRemovalSettingsKey),
                                      {{QString::fromLatin1(lv_objects::kNeedGhostRemovalKey), 1}});
    }
    try {
        shot->job = lvtest::make_step2_job(jobOptions, *shot->defaults);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window-shot step2: %s\n", e.what());
        return nullptr;
    }
    shot->controller = std::make_unique<ImageAdjustmentController>(
        *shot->defaults, platform::NotificationCenter::defaultCenter(),
        ToneMap::systemProcessorCount);
    if (zoom) {
        // Step 1 hands the starting level in word 11 of the record.
        std::optional<ImageDimsRecord> dims = image_dims_from_data(shot->job.imageDims);
        dims->previewSizeLevel = *zoom;
        shot->job.imageDims = image_dims_to_data(*dims);
    }
    lvtest::setup_step2_controller(*shot->controller, shot->job);
    AdjustmentWindow* window = shot->controller->window();
    // The first picture comes from the render thread.
    if (!shot->controller->waitForPreview(300000))
        std::fprintf(stderr, "window-shot step2: no preview after 5 minutes\n");
    if (thumbnails == "wait" && !shot->controller->waitForThumbnails(300000))
        std::fprintf(stderr, "window-shot step2: preset pictures not done after 5 minutes\n");
    if (thumbnails == "hide") {
        auto* box = window->findChild<QCheckBox*>(QStringLiteral("chkShowThumbnails"));
        box->setChecked(false);
        window->setShowThumbnails(box);
    }
    if (!previewOn) {
        auto* box = window->findChild<QCheckBox*>(QStringLiteral("chkPreview"));
        box->setChecked(false);
        window->setPreviewState(box);
    }
    shot->changes = std::move(changes);
    shot->hoverKey = std::move(hoverKey);
    shot->preset = std::move(preset);
    shot->window = window;
    return shot;
}

}  // namespace windowshot
