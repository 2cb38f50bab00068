// The step-2 window's presets: the column of factory presets beside the preview, the preset
// matrix, the user presets' pop-up with saving and loading, and the arrow keys that step
// through the column.
//
// Layout of the column, in the box's coordinates (Qt's, y down), with d the column's picture
// size, R = Ht + 16 a row and s the spacing between rows:
//
//   y0            +---------+   picture k: top y0 + k (s + R), Wt x Ht, centred in d
//                 | picture |
//                 +---------+
//                   name        its label ends R below the picture's top
//   y0 + s + R    +---------+
//
// A column taller than the scroll area grows the box and shows the scroller; a shorter one is
// centred in the box. The pictures stay empty until they are computed.
//
// Applying a preset stores its record, shows it in its method's controls and renders once.
// User presets keep the path they were listed or loaded from, and the pop-up's three commands
// are known by their place, so a file named like a command is still a file.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include "adjust/adjustment_window.h"
#include "adjust/custom_controls.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/preset_thumb_view.h"
#include "adjust/window_helpers.h"
#include "imaging/core/core.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/diagnostics.h"
#include "platform/file_panels.h"

namespace {

// The pop-up's commands, by place.
constexpr int kMenuNone = 0;
constexpr int kMenuSave = 1;
constexpr int kMenuLoad = 2;
// Item data of a user preset's item: its file.
constexpr int kPathRole = Qt::UserRole + 1;

// The label's height below a picture, and the gap it leaves.
constexpr float kLabelRoom = 16.0f;
// A narrow dark scroller leaves the column its pictures' width and their margin.
const char* const kScrollerStyle =
    "QScrollBar:vertical { width: 10px; margin: 0px; background: rgb(38, 38, 38); }"
    "QScrollBar::handle:vertical { background: rgb(92, 92, 92); min-height: 24px;"
    " border-radius: 4px; margin: 1px; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }";

using adjust::tr_;

bool isPresetMethod(int method) {
    switch (method) {
        case kMethodDetailsEnhancer:
        case kMethodToneCompressor:
        case kMethodContrastOptimizer:
        case kMethodToneBalancer:
        case kMethodFusionNatural:
        case kMethodFusionInterior:
            return true;
        default:
            return false;
    }
}

// Up and down on the column's box go to the window; every other key goes on.
class PresetKeys : public QObject {
  public:
    explicit PresetKeys(AdjustmentWindow& window) : m_window(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && m_window.keyDown(static_cast<QKeyEvent*>(event)))
            return true;
        return QObject::eventFilter(watched, event);
    }

  private:
    AdjustmentWindow& m_window;
};

}  // namespace

void AdjustmentWindow::connectPresetControls() {
    // Return in a text field must not choose a preset: no cell is the dialog's default button.
    for (int row = 0; row < m_mtrPreset->rows(); ++row)
        for (int column = 0; column < m_mtrPreset->columns(); ++column)
            if (auto* cell = qobject_cast<QPushButton*>(m_mtrPreset->cellAt(row, column)))
                cell->setAutoDefault(false);
    connect(m_mtrPreset, &ButtonMatrix::cellClicked, this, [this] { clickPreset(); });
    connect(m_cmbPreset, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index == m_presetMenuIndex) return;
        m_previousPresetMenuIndex = m_presetMenuIndex;
        m_presetMenuIndex = index;
    });
    connect(m_cmbPreset, &QComboBox::activated, this,
            [this](int index) { setPresetFromMenu(index); });
    m_presetKeys = std::make_unique<PresetKeys>(*this);
    m_boxThumbnails->installEventFilter(m_presetKeys.get());
}

// The column.

void AdjustmentWindow::generatePresetViewsArr() {
    if (m_controller.isThumbRefreshingInProgress() == 10) return;
    for (const FactoryViewRecord& r : m_factoryViewArr) {
        delete r.view.data();
        delete r.label.data();
    }
    m_factoryViewArr.clear();
    const QString fusion = tr_("Fusion");
    const QList<QVariantMap> list = ImageAdjustmentController::windowPresetList();
    for (int i = 0; i < list.size(); ++i) {
        const QVariantMap& entry = list[i];
        if (entry.isEmpty()) {
            platform::logFormat("step2", "generatePresetViewsArr: %d - dictionary doesn't exist",
                                i);
            continue;
        }
        if (!entry.contains(QStringLiteral("PresetName"))) {
            platform::logFormat(
                "step2", "generatePresetViewsArr: %d - presetName not found in dictionary", i);
            continue;
        }
        if (!entry.contains(QStringLiteral("PresetCategory"))) {
            platform::logFormat(
                "step2", "generatePresetViewsArr: %d - PresetCategory not found for preset named",
                i);
            continue;
        }
        const QString name = entry.value(QStringLiteral("PresetName")).toString();
        const QStringList categories = entry.value(QStringLiteral("PresetCategory")).toStringList();
        if (m_controller.imageCount() == 1 && categories.contains(fusion)) continue;
        if (!entry.contains(QStringLiteral("PresetMethod"))) continue;
        const int method = entry.value(QStringLiteral("PresetMethod")).toInt();
        if (method > kMethodFusionNatural && method != kMethodFusionInterior) continue;
        const std::optional<QByteArray> record =
            ImageAdjustmentController::factoryPresetRecord(entry);
        if (!record) continue;
        FactoryViewRecord r;
        r.view = addPresetThumb(m_boxThumbnails, name, *record, method);
        r.label = addPresetLabel(name, m_boxThumbnails);
        r.box = m_boxThumbnails;
        r.categories = categories;
        m_factoryViewArr.push_back(r);
    }
    // The pictures are computed in the background, from copies of the presets' records.
    std::vector<adjust::PresetThumbJob::Preset> presets;
    for (const FactoryViewRecord& r : m_factoryViewArr)
        presets.push_back({r.view->presetLabel(), r.view->presetMethod(), r.view->presetParam()});
    m_controller.startThumbnailBatch(std::move(presets));
    // The column is laid out at once so that the presets
    // can be chosen meanwhile, and again, with the current preset marked, once the window has
    // restored the last choice, as at the end of a batch of pictures.
    showPresetList();
    QMetaObject::invokeMethod(
        this,
        [this] {
            showPresetList();
            if (!m_controller.curPresetName().isEmpty())
                highlightPresetMatrixAndThumbFor(m_controller.curPresetName());
        },
        Qt::QueuedConnection);
}

LVPresetThumbView* AdjustmentWindow::addPresetThumb(QWidget* box, const QString& name,
                                                    const QByteArray& record, int method) {
    auto* view = new LVPresetThumbView(m_controller.notificationCenter(), box);
    view->setObjectName(QStringLiteral("presetThumb"));
    view->setGeometry(0, 0, 0, 0);
    view->setPresetLabel(name);
    view->setPresetParam(record);
    view->setPresetMethod(method);
    view->show();
    return view;
}

QLabel* AdjustmentWindow::addPresetLabel(const QString& name, QWidget* box) {
    auto* label = new QLabel(name, box);
    label->setObjectName(QStringLiteral("presetLabel"));
    if (m_lblTmDef) {
        label->setFont(m_lblTmDef->font());
        label->setPalette(m_lblTmDef->palette());
        label->setAlignment(m_lblTmDef->alignment());
    }
    label->setFrameStyle(QFrame::NoFrame);
    label->setAutoFillBackground(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->show();
    return label;
}

void AdjustmentWindow::showPresetList() {
    repositionThumbnails();
}

void AdjustmentWindow::repositionThumbnails() {
    m_scrollThumbnails->verticalScrollBar()->setStyleSheet(QLatin1String(kScrollerStyle));
    // The scroll area's room inside its frame, scroller included: the viewport has its size
    // only once shown, and without the scroller only while none is shown.
    QSize shown = m_scrollThumbnails->contentsRect().size();
    const QByteArray dimsData = m_controller.imageDimsData();
    if (dimsData.size() < 8) return;
    int32_t dims[2];
    std::memcpy(dims, dimsData.constData(), sizeof dims);
    const float w = float(dims[0]), h = float(dims[1]), d = m_controller.dimThumb();
    if (w <= 0 || h <= 0) return;
    float wt, ht;
    if (w > h) {
        wt = d;
        ht = h * d / w;
    } else {
        wt = w * d / h * 1.2f;
        ht = d;
    }
    const float rowHeight = ht + kLabelRoom;
    const float labelHeight = m_lblTmDef ? float(m_lblTmDef->height()) : kLabelRoom;
    const float spacing = m_controller.spacingThumb();

    // The pairs in the box's order: a picture and then its label.
    std::vector<std::pair<LVPresetThumbView*, QLabel*>> pairs;
    const QObjectList children = m_boxThumbnails->children();
    for (int i = 0; i + 1 < children.size();) {
        auto* view = qobject_cast<LVPresetThumbView*>(children[i]);
        auto* label = qobject_cast<QLabel*>(children[i + 1]);
        if (view && label && !qobject_cast<LVPresetThumbView*>(label)) {
            pairs.emplace_back(view, label);
            i += 2;
        } else {
            ++i;
        }
    }
    const float needed = (spacing + rowHeight) * float(pairs.size());

    // The box starts as the scroll area's visible size and grows to a taller column.
    m_boxThumbnails->setMinimumSize(0, 0);
    m_boxThumbnails->resize(shown);
    const float boxHeight = float(shown.height());
    float yFirst;
    if (needed > boxHeight) {
        m_boxThumbnails->resize(shown.width(), int(std::ceil(needed)));
        yFirst = spacing;
    } else {
        const float gap = boxHeight - needed;
        yFirst = gap > spacing ? gap / 2 : spacing - gap;
    }
    m_controller.setYFirstThumb(yFirst);
    const bool scroller = needed > boxHeight;
    m_scrollThumbnails->setVerticalScrollBarPolicy(scroller ? Qt::ScrollBarAlwaysOn
                                                            : Qt::ScrollBarAlwaysOff);
    if (scroller) {
        // The scroller takes its width from the visible area.
        shown.rwidth() -= m_scrollThumbnails->verticalScrollBar()->sizeHint().width();
        m_boxThumbnails->resize(shown.width(), int(std::ceil(needed)));
    }

    const float xFirst = m_controller.xFirstThumb();
    for (size_t k = 0; k < pairs.size(); ++k) {
        const float top = yFirst + float(k) * (spacing + rowHeight);
        pairs[k].first->setLayoutFrame(QRectF(xFirst + (d - wt) / 2, top, wt, ht));
        // The name spans the column under its picture, so a long name is not cut.
        const float labelTop = top + rowHeight - labelHeight;
        pairs[k].second->setGeometry(int(std::lround(xFirst)), int(std::lround(labelTop)),
                                     int(std::lround(d)), int(std::lround(labelHeight)));
    }
    if (scroller) m_scrollThumbnails->verticalScrollBar()->setValue(0);
}

// Choosing a factory preset.

void AdjustmentWindow::clickPreset() {
    QAbstractButton* cell =
        m_mtrPreset->cellAt(m_mtrPreset->selectedRow(), m_mtrPreset->selectedColumn());
    if (!cell) return;
    m_controller.setCurPresetName(cell->text());
    refreshFromPresetChange();
}

void ImageAdjustmentController::thumbSelected(const platform::Notification& note) {
    if (note.userInfo.isEmpty() || !m_window) return;
    if (!isPresetMethod(note.userInfo.value(QStringLiteral("presetMethod")).toInt())) return;
    m_window->thumbSelected(note.userInfo.value(QStringLiteral("presetLabel")).toString());
}

void AdjustmentWindow::thumbSelected(const QString& label) {
    if (!m_chkPreview->isChecked()) return;
    if (!label.isEmpty()) m_controller.setCurPresetName(label);
    refreshFromPresetChange();
    highlightPresetMatrixAndThumbFor(label);
}

void AdjustmentWindow::refreshFromPresetChange() {
    if (!m_controller.curPresetName().isEmpty()) updatePresetNamed(m_controller.curPresetName());
    if (m_controller.curPresetName().isEmpty()) {
        m_controller.setCurMethod(1);
        m_controller.setCurPresetName(tr_("Detailed"));
        updatePresetNamed(m_controller.curPresetName());
    }
    highlightPresetMatrixAndThumbFor(m_controller.curPresetName());
    ImageAdjustmentController::setTabViewIsBeingChanged(true);
    selectMethodTab(m_controller.curMethod());
    ImageAdjustmentController::setTabViewIsBeingChanged(false);
    adjustMethodName();
}

void AdjustmentWindow::updatePresetNamed(const QString& name) {
    const FactoryViewRecord* match = nullptr;
    for (const FactoryViewRecord& r : m_factoryViewArr) {
        if (!r.view) continue;
        const bool same = r.view->presetLabel() == name;
        r.view->setMarked(same);
        if (same) match = &r;
    }
    m_controller.setPresetType(1);
    m_controller.setPresetsDeselected(false);
    if (!match || match->view->presetMethod() == 0) {
        m_controller.setCurPresetName(QString());
        return;
    }
    const int method = match->view->presetMethod();
    m_controller.setCurMethod(method);
    m_controller.updateSettingValuesDicoMethod(method, match->view->presetParam());
    handleBulkSettingsUpdateForMethod(method);
}

void AdjustmentWindow::highlightPresetMatrixAndThumbFor(const QString& name) {
    for (const FactoryViewRecord& r : m_factoryViewArr) {
        if (!r.view) continue;
        const bool same = r.view->presetLabel() == name;
        r.view->setMarked(same);
        // The marked preset is brought into the column's view, with its name.
        if (same && r.label) {
            m_scrollThumbnails->ensureWidgetVisible(r.label, 0, 0);
            m_scrollThumbnails->ensureWidgetVisible(r.view, 0, 0);
        }
    }
    for (int row = 0; row < m_mtrPreset->rows(); ++row) {
        for (int column = 0; column < m_mtrPreset->columns(); ++column) {
            QAbstractButton* cell = m_mtrPreset->cellAt(row, column);
            if (!cell) continue;
            const bool same = cell->text() == name;
            if (auto* button = qobject_cast<LVAButton*>(cell)) button->setIsSelectedPreset(same);
            cell->setChecked(same);
        }
    }
    m_mtrPreset->update();
}

void AdjustmentWindow::deselectPreset() {
    showPresetMenuItem(kMenuNone);
    for (const FactoryViewRecord& r : m_factoryViewArr)
        if (r.view) r.view->setMarked(false);
    for (int row = 0; row < m_mtrPreset->rows(); ++row)
        for (int column = 0; column < m_mtrPreset->columns(); ++column)
            if (auto* button = qobject_cast<LVAButton*>(m_mtrPreset->cellAt(row, column)))
                button->setIsSelectedPreset(false);
    m_mtrPreset->update();
    m_controller.setPresetsDeselected(true);
}

bool AdjustmentWindow::keyDown(QKeyEvent* event) {
    if (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down) return false;
    std::vector<const FactoryViewRecord*> records;
    for (const FactoryViewRecord& r : m_factoryViewArr)
        if (r.view) records.push_back(&r);
    if (records.empty()) return false;
    const int n = int(records.size());
    int current = 0;
    for (int i = 0; i < n; ++i) {
        if (records[i]->view->isMarked()) {
            current = i;
            break;
        }
    }
    const int next = event->key() == Qt::Key_Down ? (current + 1) % n : (current + n - 1) % n;
    const LVPresetThumbView* view = records[next]->view;
    QVariantMap info;
    info.insert(QStringLiteral("presetLabel"), view->presetLabel());
    info.insert(QStringLiteral("presetParam"), view->presetParam());
    info.insert(QStringLiteral("presetMethod"), view->presetMethod());
    m_controller.notificationCenter().post(QStringLiteral("PresetThumbSelected"), &m_controller,
                                           info);
    return true;
}

// The user presets' pop-up.

void AdjustmentWindow::showPresetMenuItem(int index) {
    if (index < 0 || index >= m_cmbPreset->count()) return;
    m_cmbPreset->setCurrentIndex(index);
}

void AdjustmentWindow::buildPresetList(bool) {
    {
        const QSignalBlocker quiet(m_cmbPreset);
        m_cmbPreset->clear();
        m_cmbPreset->addItem(tr_("none"));
        m_cmbPreset->addItem(tr_("Save Preset..."));
        m_cmbPreset->addItem(tr_("Load Preset..."));
        const std::vector<ImageAdjustmentController::UserPreset> presets =
            m_controller.listUserPresets();
        if (!presets.empty()) m_cmbPreset->insertSeparator(m_cmbPreset->count());
        for (const ImageAdjustmentController::UserPreset& p : presets) {
            m_cmbPreset->addItem(p.name);
            m_cmbPreset->setItemData(m_cmbPreset->count() - 1, p.path, kPathRole);
        }
        m_cmbPreset->setCurrentIndex(kMenuNone);
    }
    m_presetMenuIndex = m_previousPresetMenuIndex = kMenuNone;
}

void AdjustmentWindow::applyPresetRecord(int method, const QByteArray& record) {
    m_controller.updateSettingValuesDicoMethod(method, record);
    handleBulkSettingsUpdateForMethod(method);
    ImageAdjustmentController::setTabViewIsBeingChanged(true);
    selectMethodTab(method);
    ImageAdjustmentController::setTabViewIsBeingChanged(false);
    adjustMethodName();
    deselectPreset();
}

void AdjustmentWindow::setPresetFromMenu(int index) {
    const int before = m_previousPresetMenuIndex;
    if (index == kMenuNone) return;
    if (index == kMenuLoad) {
        setLoadSettings();
        return;
    }
    if (index == kMenuSave) {
        setSaveSettings();
        return;
    }
    const QString path = m_cmbPreset->itemData(index, kPathRole).toString();
    const auto read = path.isEmpty() ? std::nullopt : m_controller.readPresetFile(path);
    if (!read) {
        // A listed file that has gone or changed: say so, and show what was shown before.
        platform::Alerts::run(tr_("Error"), tr_("Error found when reading XMP file.\r\n\r\n"),
                              {tr_("OK")});
        showPresetMenuItem(before);
        return;
    }
    m_controller.setPresetType(2);
    m_controller.setPresetsDeselected(false);
    applyPresetRecord(read->first, read->second);
    showPresetMenuItem(index);
}

void AdjustmentWindow::setSaveSettings() {
    const int before = m_previousPresetMenuIndex;
    const QString folder = m_controller.presetFolder();
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        // A folder that cannot be made leaves the panel usable elsewhere.
        QDir().mkpath(m_controller.appFolder());
        QDir().mkpath(folder);
    }
    platform::FilePanelRequest request;
    request.title = tr_("Save Preset");
    request.directory = folder;
    request.proposedName = tr_("MyPreset.xmp");
    // The panel adds the suffix to a typed name and asks before choosing an existing file.
    request.defaultSuffix = QStringLiteral("xmp");
    request.confirmOverwrite = true;
    const QString chosen = platform::FilePanels::save(request, this);
    if (chosen.isEmpty()) {
        showPresetMenuItem(before);
        return;
    }
    const QFileInfo chosenInfo(chosen);
    const QString path =
        chosenInfo.dir().filePath(chosenInfo.completeBaseName() + QStringLiteral(".xmp"));
    const QFileInfo target(path);
    const bool inPresetFolder =
        !folder.isEmpty() && QFileInfo(target.absolutePath()).canonicalFilePath() ==
                                 QFileInfo(folder).canonicalFilePath();
    if (inPresetFolder && target.completeBaseName() == tr_("none")) {
        platform::Alerts::run(tr_("Error"),
                              tr_("File name %@ is reserved. Please choose another one.\r\n\r\n")
                                  .replace(QStringLiteral("%@"), target.completeBaseName()),
                              {tr_("OK")});
        showPresetMenuItem(before);
        return;
    }
    // The panel confirmed the name chosen; a file at the name made from it is asked about here.
    if (path != chosenInfo.absoluteFilePath() && target.exists()) {
        const int answer = platform::Alerts::run(
            tr_("\"%@\" already exists. Do you want to replace it?")
                .replace(QStringLiteral("%@"), target.fileName()),
            tr_("A preset with the same name already exists in that folder. Replacing it will "
                "overwrite its settings."),
            {tr_("Replace"), tr_("Cancel")});
        if (answer != 0) {
            showPresetMenuItem(before);
            return;
        }
    }
    const int written = m_controller.writeCurrentSettings(path);
    if (written <= 0) {
        platform::Alerts::run(tr_("Error"),
                              tr_("Could not save file %@ \r\nError code: %d")
                                  .replace(QStringLiteral("%@"), path)
                                  .replace(QStringLiteral("%d"), QString::number(written)),
                              {tr_("OK")});
        showPresetMenuItem(before);
        return;
    }
    if (inPresetFolder)
        buildPresetList(false);
    else
        showPresetMenuItem(before);
}

void AdjustmentWindow::setLoadSettings() {
    const int before = m_previousPresetMenuIndex;
    const QString path = platform::FilePanels::openFile(
        tr_("Load Tone Mapping Settings from XMP file"), tr_("Load"),
        {QStringLiteral("xmp"), QStringLiteral("XMP")}, QString(), this);
    if (path.isEmpty()) {
        showPresetMenuItem(before);
        return;
    }
    MethodSettings scratch{};
    const int method = m_controller.readXmp(path, -1, &scratch);
    if (!m_controller.isMethodAvailable(method)) {
        platform::Alerts::run(tr_("Error"), tr_("Error found when reading XMP file.\r\n\r\n"),
                              {tr_("OK")});
        showPresetMenuItem(before);
        return;
    }
    // The method becomes current only with its record: a record that does not read changes
    // nothing.
    MethodSettings record{};
    if (m_controller.readXmp(path, method, &record) <= 0) {
        showPresetMenuItem(before);
        return;
    }
    applyPresetRecord(method, QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
    const QSignalBlocker quiet(m_cmbPreset);
    m_cmbPreset->addItem(QFileInfo(path).completeBaseName());
    m_cmbPreset->setItemData(m_cmbPreset->count() - 1, QFileInfo(path).absoluteFilePath(),
                             kPathRole);
    m_previousPresetMenuIndex = m_presetMenuIndex;
    m_presetMenuIndex = m_cmbPreset->count() - 1;
    m_cmbPreset->setCurrentIndex(m_presetMenuIndex);
}
