// The step-3 window's crop and output-size controls: the crop view in place of the plain
// picture, the crop button (a toggle with its two images), Undo and the size menu on the
// tools tab, and the crop's instructions, 4:3 box, Cancel and Apply on the crop tab. The tabs
// switch without a tab bar, as the controller selects them.
//
//   tools tab                         crop tab
//   +----------------------------+    +----------------------------+
//   | [crop]  [Undo Crop]        |    | Click and drag on the      |
//   | Save with size:            |    | picture ...                |
//   | [Full Size (W x H)     v]  |    | Then click Apply ...       |
//   |                            |    | [x] 4:3 ratio              |
//   +----------------------------+    | [Cancel]          [Apply]  |
//                                     +----------------------------+
#include <algorithm>

#include <QCheckBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include "adjust/control_images.h"
#include "adjust/custom_controls.h"
#include "adjust/lva_image_view.h"
#include "adjust/vexo_misc_utils.h"
#include "adjust/window_helpers.h"
#include "app/finish_controller.h"
#include "app/finish_window.h"
#include "platform/bundle.h"

namespace {

using adjust::greyOf256;

using adjust::tr_;

// The greys of the text on the window's panel and of its labels.
constexpr int kPanelTextGrey = 210, kTextGrey = 176;

constexpr int kToolButtonSize = 34;
constexpr int kRowHeight = 28;

/// The controller's crop requests carried to the picture view.
class ImageViewCrop final : public finish::CropView {
  public:
    ImageViewCrop(LVAImageView* view, FinishController& controller)
        : m_view(view), m_controller(controller) {}
    ~ImageViewCrop() override { m_controller.setCropView(nullptr); }

    void setToolType(int type) override {
        if (!m_view) return;
        m_view->setToolType(type);
        m_view->update();
    }
    void setAreaType(int type) override {
        if (m_view) m_view->setAreaType(type);
    }
    void setCropRatio(float ratio) override {
        if (m_view) m_view->setCropRatio(ratio);
    }
    void dropCropRectangle() override {
        if (!m_view) return;
        m_view->setAreaType(0);
        m_view->setNeedRedrawCropRectangle(false);
        m_view->clearCropRectangle();
    }
    void resetCursorRects() override {
        if (m_view) m_view->resetCursorRects();
    }
    void setPointerTracking(bool on) override {
        if (m_view) m_view->setMouseTracking(on);
    }
    const void* notificationSender() const override { return m_view.data(); }

  private:
    QPointer<LVAImageView> m_view;
    FinishController& m_controller;
};

void setTextGrey(QWidget* w, int grey) {
    QPalette p = w->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::WindowText, greyOf256(grey));
        p.setColor(g, QPalette::ButtonText, greyOf256(grey));
        p.setColor(g, QPalette::Text, greyOf256(grey));
    }
    w->setPalette(p);
}

QLabel* cropLabel(const QString& text, QWidget* parent, const char* name) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(true);
    setTextGrey(l, kTextGrey);
    return l;
}

// A button on the tools' well: the project's dark bezel, which the tab view's style sheet
// leaves alone, with the panel's light title.
QPushButton* cropButton(const QString& title, QWidget* parent, const char* name) {
    auto* b = new LVAButton(title, parent);
    b->setLVAButtonType(22);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    setTextGrey(b, kPanelTextGrey);
    return b;
}

// The 4:3 box draws the project's small check-box images as its indicator.
QString checkBoxStyle() {
    const platform::Bundle& bundle = platform::Bundle::main();
    const QString off =
        bundle.pathForResource(QStringLiteral("UncheckedBox_small"), QStringLiteral("png"));
    const QString on =
        bundle.pathForResource(QStringLiteral("CheckedBox_small"), QStringLiteral("png"));
    QString style =
        QStringLiteral("QCheckBox { color: %1; spacing: 6px; }").arg(greyOf256(kTextGrey).name());
    if (!off.isEmpty() && !on.isEmpty())
        style += QStringLiteral(
                     "QCheckBox::indicator { width: 14px; height: 14px; }"
                     "QCheckBox::indicator:unchecked { image: url(%1); }"
                     "QCheckBox::indicator:checked { image: url(%2); }")
                     .arg(off, on);
    return style;
}

// image at a third of its opacity: the style's own disabled look brightens a light glyph on a
// dark ground rather than dimming it.
QPixmap dimmed(const QImage& image) {
    QImage faded(image.size(), QImage::Format_ARGB32_Premultiplied);
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(0.35);
    painter.drawImage(0, 0, image);
    painter.end();
    return QPixmap::fromImage(faded);
}

QIcon cropToolIcon() {
    QIcon icon;
    if (const QImage* off = adjust::controlImage(QStringLiteral("CropTool_lva"))) {
        icon.addPixmap(QPixmap::fromImage(*off), QIcon::Normal, QIcon::Off);
        icon.addPixmap(dimmed(*off), QIcon::Disabled, QIcon::Off);
    }
    if (const QImage* on = adjust::controlImage(QStringLiteral("CropToolSelected_lva"))) {
        icon.addPixmap(QPixmap::fromImage(*on), QIcon::Normal, QIcon::On);
        icon.addPixmap(dimmed(*on), QIcon::Disabled, QIcon::On);
    }
    return icon;
}

}  // namespace

LVAImageView* FinishWindow::cropImageView() const {
    return qobject_cast<LVAImageView*>(m_imvFinalImage.data());
}

void FinishWindow::buildCropTools() {
    auto* view = new LVAImageView;
    view->setObjectName(QStringLiteral("imvFinalImage"));
    replacePictureView(view);
    m_cropView = std::make_unique<ImageViewCrop>(view, m_controller);
    m_controller.setCropView(m_cropView.get());
    connect(view, &LVAImageView::pointerMoved, this,
            [this](QPointF point) { m_controller.mouseMoved(point); });

    // The tabs are switched by the controller; the tab bar would offer what it decides.
    m_tabTools->clear();
    m_tabTools->addTab(m_sizePage, tr_("Tools"));
    m_tabTools->addTab(m_cropPage, tr_("Crop"));
    m_tabTools->tabBar()->hide();
    const int width = m_tabTools->width() - 16;

    // Tab 0: the crop button, Undo, the output size.
    QWidget* tools = m_sizePage;
    m_btnToolCrop = new LVAButton(tools);
    m_btnToolCrop->setObjectName(QStringLiteral("btnToolCrop"));
    m_btnToolCrop->setLVAButtonType(29);  // the images are the button: no bezel
    m_btnToolCrop->setCheckable(true);
    m_btnToolCrop->setAutoDefault(false);
    m_btnToolCrop->setIcon(cropToolIcon());
    m_btnToolCrop->setIconSize(QSize(28, 28));
    // The crop tool's key in most photo editors.
    m_btnToolCrop->setShortcut(QKeySequence(Qt::Key_C));
    m_btnToolCrop->setToolTip(tr_("Crop the picture") + QStringLiteral(" (C)"));
    m_btnToolCrop->setGeometry(8, 10, kToolButtonSize, kToolButtonSize);
    m_btnCropUndo = cropButton(tr_("Undo Crop"), tools, "btnCropUndo");
    m_btnCropUndo->setGeometry(8 + kToolButtonSize + 12, 13, 110, kRowHeight);
    // Alt+S reaches the size menu from the keyboard, as Alt+F reaches the save panel's format.
    m_lblSaveWithSize =
        cropLabel(QStringLiteral("&") + tr_("Save with size:"), tools, "lblSaveWithSize");
    m_lblSaveWithSize->setGeometry(8, 58, width, 18);
    m_cmbSaveSize = new LVAPopUpButton(tools);
    m_cmbSaveSize->setObjectName(QStringLiteral("cmbSaveSize"));
    m_lblSaveWithSize->setBuddy(m_cmbSaveSize);
    m_cmbSaveSize->setLVAPopupType(240);
    m_cmbSaveSize->setGeometry(8, 80, std::min(240, width), 26);
    m_lblNoteRatio = cropLabel(QString(), tools, "lblNoteRatio");
    m_lblNoteRatio->setGeometry(8, 112, width, 18);
    m_lblNoteRatio->hide();

    // Tab 1: the crop's own controls.
    QWidget* crop = m_cropPage;
    m_lblCropClickNdrag = cropLabel(tr_("Click and drag on the picture to draw the crop area."),
                                    crop, "lblCropClickNdrag");
    m_lblCropClickNdrag->setGeometry(8, 6, width, 34);
    m_lblCropClickApply = cropLabel(tr_("Then click Apply to crop."), crop, "lblCropClickApply");
    m_lblCropClickApply->setGeometry(8, 42, width, 18);
    m_chkCropFixedRatio = new QCheckBox(tr_("Keep a 4:3 ratio"), crop);
    m_chkCropFixedRatio->setObjectName(QStringLiteral("chkCropFixedRatio"));
    m_chkCropFixedRatio->setStyleSheet(checkBoxStyle());
    m_chkCropFixedRatio->setToolTip(
        tr_("Many MLS (US Multiple Listing Service) systems require a 4x3 aspect ratio. If your "
            "MLS system does, check this option before cropping, so that the image isn't "
            "distorted once it's uploaded."));
    m_chkCropFixedRatio->setGeometry(8, 68, width, 22);
    const int buttonWidth = (width - 10) / 2;
    m_btnCropCancel = cropButton(tr_("Cancel"), crop, "btnCropCancel");
    m_btnCropCancel->setGeometry(8, 104, buttonWidth, kRowHeight);
    m_btnCropApply = cropButton(tr_("Apply"), crop, "btnCropApply");
    m_btnCropApply->setGeometry(8 + width - buttonWidth, 104, buttonWidth, kRowHeight);

    connect(m_btnToolCrop, &QPushButton::clicked, this, [this] {
        if (!m_updating) m_controller.clickToolCrop();
        updateCropControls();  // the toggle shows the controller's state, not the click's
    });
    connect(m_btnCropUndo, &QPushButton::clicked, &m_controller, &FinishController::clickCropUndo);
    connect(m_btnCropCancel, &QPushButton::clicked, &m_controller,
            &FinishController::clickCropCancel);
    connect(m_btnCropApply, &QPushButton::clicked, &m_controller,
            &FinishController::clickCropApply);
    connect(m_chkCropFixedRatio, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_updating) m_controller.setCropFixedRatio(on);
    });
    connect(m_cmbSaveSize, &QComboBox::activated, this,
            [this](int index) { m_controller.setSaveRatio(index); });
}

void FinishWindow::updateCropControls() {
    if (!m_btnToolCrop) return;
    const bool wasUpdating = m_updating;
    m_updating = true;
    const FinishController& c = m_controller;
    m_btnToolCrop->setChecked(c.cropToolOn());
    m_btnToolCrop->setEnabled(c.cropToolEnabled());
    // While the tool is on the picture stays at the fit zoom and its adjustments wait: a zoom
    // change would move the picture under the rectangle.
    const bool adjust = c.adjustmentControlsEnabled();
    for (QWidget* w :
         {static_cast<QWidget*>(m_cmbContrastPreset), static_cast<QWidget*>(m_cmbSharpenPreset),
          static_cast<QWidget*>(m_btnContrastOptions), static_cast<QWidget*>(m_sldZoom),
          static_cast<QWidget*>(m_txtZoom)})
        w->setEnabled(adjust);
    for (int i = 0; i < 4; ++i) {
        m_sliders[size_t(i)]->setEnabled(adjust);
        m_fields[size_t(i)]->setEnabled(adjust);
    }
    m_tabTools->setCurrentIndex(c.toolsTab());
    m_btnCropApply->setEnabled(c.cropApplyEnabled());
    // Return applies the drawn crop while the crop tab shows (and does nothing before a
    // rectangle is drawn), rather than saving with the tool still on.
    const bool cropping = c.toolsTab() == 1;
    m_btnCropApply->setDefault(cropping);
    m_btnSave->setDefault(!cropping);
    m_btnCropUndo->setVisible(c.cropUndoShown());
    m_btnCropUndo->setEnabled(c.cropUndoShown());
    m_chkCropFixedRatio->setChecked(c.cropFixedRatio());
    m_lblNoteRatio->setVisible(!c.noteRatioHidden());

    const QStringList& sizes = c.saveSizeMenu();
    bool same = m_cmbSaveSize->count() == int(sizes.size());
    for (int i = 0; same && i < m_cmbSaveSize->count(); ++i)
        same = m_cmbSaveSize->itemText(i) == sizes.at(i);
    if (!same) {
        m_cmbSaveSize->clear();
        m_cmbSaveSize->addItems(sizes);
    }
    m_cmbSaveSize->setCurrentIndex(sizes.isEmpty() ? -1 : c.saveSizeSelected());
    m_updating = wasUpdating;
}
