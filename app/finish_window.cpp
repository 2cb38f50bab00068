// The step-3 window's widgets, laid out in code, and the controller's members that build and
// run it.
//
//   +--------------------+------------------------------------------------+
//   | Zoom [-----o] 42%  |                                                |
//   | Contrast  [None v] |                                                |
//   | Sharpening[None v] |           the picture, fitted and centred      |
//   | [x] Contrast sliders                                                |
//   | +- Shadows ------+ |                                                |
//   | |  Darks, Lights | |                                                |
//   | |  Highlights    | |                                                |
//   | +----------------+ |                                                |
//   | +- Crop | Size --+ |                                                |
//   | +----------------+ |                                                |
//   | [Back]      [Save] |                                                |
//   +--------------------+------------------------------------------------+
//
// The panel's controls sit at fixed places, as in a laid-out interface, because the tools box
// moves when the contrast sliders are hidden; the scroll view is placed by the controller,
// which centres it in the room right of the panel.
#include "app/finish_window.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabWidget>

#include "adjust/custom_controls.h"
#include "adjust/vexo_misc_utils.h"
#include "adjust/window_helpers.h"
#include "app/dialog_palette.h"
#include "app/finish_controller.h"
#include "platform/bundle.h"

namespace {

using adjust::greyOf256;

// The panel's places (y down, in the panel's content view).
constexpr int kRowZoom = 6;
constexpr int kRowContrast = 58;
constexpr int kRowSharpen = 110;
constexpr int kRowOptions = 164;
constexpr int kContrastBoxTop = 190;
constexpr int kContrastRow = 44;
constexpr int kContrastBoxHeight = 4 * kContrastRow + 12;
constexpr int kToolsBoxTop = kContrastBoxTop + kContrastBoxHeight + 12;
constexpr int kToolsBoxHeight = 168;
constexpr int kButtonHeight = 30;

using adjust::tr_;

// The picture of step 3: the controller's picture drawn at the view's size.
class PicturePane : public QWidget {
  public:
    explicit PicturePane(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("imvFinalImage"));
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const QImage picture = property("picture").value<QImage>();
        if (picture.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), picture);
    }
};

void setTextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::WindowText, colour);
        p.setColor(g, QPalette::Text, colour);
        p.setColor(g, QPalette::ButtonText, colour);
    }
    w->setPalette(p);
}

void setBackColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    p.setColor(QPalette::Base, colour);
    w->setPalette(p);
}

QLabel* label(const QString& text, QWidget* parent, const char* name) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

QLineEdit* field(QWidget* parent, const char* name) {
    auto* f = new QLineEdit(parent);
    f->setObjectName(QLatin1String(name));
    f->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return f;
}

// Fills a pop-up with entries (separators included) when they changed, and selects one.
void showMenu(LVAPopUpButton* menu, const std::vector<finish::MenuEntry>& entries, int selected) {
    bool same = menu->count() == int(entries.size());
    for (int i = 0; same && i < menu->count(); ++i) {
        const bool separator = entries[size_t(i)].isSeparator();
        same = separator ? menu->itemData(i, Qt::AccessibleDescriptionRole).toString() ==
                               QLatin1String("separator")
                         : menu->itemText(i) == entries[size_t(i)].title;
    }
    if (!same) {
        menu->clear();
        for (const finish::MenuEntry& e : entries) {
            if (e.isSeparator()) {
                menu->insertSeparator(menu->count());
            } else {
                menu->addItem(e.title);
            }
        }
    }
    if (auto* model = qobject_cast<QStandardItemModel*>(menu->model())) {
        for (int i = 0; i < int(entries.size()); ++i) {
            if (entries[size_t(i)].isSeparator()) continue;
            if (QStandardItem* item = model->item(i)) item->setEnabled(entries[size_t(i)].enabled);
        }
    }
    menu->setCurrentIndex(selected);
}

}  // namespace

FinishWindow::FinishWindow(FinishController& controller, QWidget* parent)
    : QDialog(parent), m_controller(controller) {
    setObjectName(QStringLiteral("FinishWindow"));
    setProperty("nibName", QString::fromLatin1(FinishController::kNibName));
    setWindowTitle(platform::Bundle::name());
    setSizeGripEnabled(false);
    resize(kWidth, kHeight);
    setMinimumSize(kMinWidth, kMinHeight);
    buildInterface();
    styleDark();
    connectActions();
    buildCropTools();
    connect(&m_controller, &FinishController::modalEnded, this, [this](int code) {
        // A run of runModal ends without hiding the window: the save panel belongs over it.
        if (m_runLoop) {
            m_runCode = code;
            m_runLoop->exit();
            return;
        }
        m_closingFromController = true;
        done(code);
        m_closingFromController = false;
    });
    connect(&m_controller, &FinishController::controlsChanged, this, &FinishWindow::updateControls);

    FinishController::Layout layout;
    layout.content = QSizeF(size());
    const int scrollLeft = kMargin + kPanelWidth + kMargin;
    layout.scrollFrame =
        QRectF(scrollLeft, kMargin, width() - scrollLeft - kMargin, height() - 2 * kMargin);
    layout.imageView = layout.scrollFrame.size();
    layout.boxToolsTop = kToolsBoxTop;
    layout.boxToolsHeight = kToolsBoxHeight;
    layout.contrastBoxBottom = kContrastBoxTop + kContrastBoxHeight;
    layout.zoomSliderMaximum = 100;
    m_controller.setOutlets({m_sliders[0], m_sliders[1], m_sliders[2], m_sliders[3]},
                            {m_fields[0], m_fields[1], m_fields[2], m_fields[3]}, m_sldZoom);
    m_controller.awakeFromNib(layout);
    m_loaded = true;
    updateControls();
}

FinishWindow::~FinishWindow() {
    // The children outlive this part of the window: a field that loses the focus as they go
    // would otherwise finish its editing into a half-destroyed window.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

void FinishWindow::buildInterface() {
    m_boxLeftSide = new BoxView(this);
    m_boxLeftSide->setObjectName(QStringLiteral("boxLeftSide"));
    m_boxLeftSide->setContentMargin(8);
    QWidget* left = m_boxLeftSide->contentView();
    buildZoomAndPresets(left);
    buildContrastSliders(left);
    buildToolsAndButtons(left);
    buildImagePane();
    placePanel();
}

// The zoom, the contrast and sharpening presets and the switch that shows the contrast sliders.
void FinishWindow::buildZoomAndPresets(QWidget* left) {
    const int innerWidth = kPanelWidth - 16;
    m_lblZoom = label(tr_("Zoom"), left, "lblZoom");
    m_lblZoom->setGeometry(0, kRowZoom, 60, 22);
    m_sldZoom = new LVASlider(Qt::Horizontal, left);
    m_sldZoom->setObjectName(QStringLiteral("sldZoom"));
    m_sldZoom->setGeometry(60, kRowZoom, innerWidth - 60 - 62, 22);
    m_txtZoom = field(left, "txtZoom");
    m_txtZoom->setGeometry(innerWidth - 56, kRowZoom, 56, 22);

    m_lblContrast = label(tr_("Contrast"), left, "lblContrastPreset");
    m_lblContrast->setGeometry(0, kRowContrast, innerWidth, 18);
    m_cmbContrastPreset = new LVAPopUpButton(left);
    m_cmbContrastPreset->setObjectName(QStringLiteral("cmbContrastPreset"));
    m_cmbContrastPreset->setGeometry(0, kRowContrast + 20, 195, 26);

    m_lblSharpen = label(tr_("Sharpening"), left, "lblSharpenPreset");
    m_lblSharpen->setGeometry(0, kRowSharpen, innerWidth, 18);
    m_cmbSharpenPreset = new LVAPopUpButton(left);
    m_cmbSharpenPreset->setObjectName(QStringLiteral("cmbSharpenPreset"));
    m_cmbSharpenPreset->setGeometry(0, kRowSharpen + 20, 195, 26);

    m_btnContrastOptions = new QCheckBox(left);
    m_btnContrastOptions->setObjectName(QStringLiteral("btnContrastOptions"));
    m_btnContrastOptions->setGeometry(0, kRowOptions, 20, 20);
    m_lblContrastOptions = label(tr_("Show contrast sliders"), left, "lblContrastOptions");
    m_lblContrastOptions->setGeometry(24, kRowOptions, innerWidth - 24, 20);
}

// The box of the four contrast sliders, each with its caption and field.
void FinishWindow::buildContrastSliders(QWidget* left) {
    const int innerWidth = kPanelWidth - 16;
    m_boxContrastSettings = new BoxView(left);
    m_boxContrastSettings->setObjectName(QStringLiteral("boxContrastSettings"));
    m_boxContrastSettings->setContentMargin(6);
    m_boxContrastSettings->setGeometry(0, kContrastBoxTop, innerWidth, kContrastBoxHeight);
    QWidget* box = m_boxContrastSettings->contentView();
    const char* const captions[] = {"Shadows", "Darks", "Lights", "Highlights"};
    const char* const names[] = {"Shadows", "Darks", "Lights", "Highlights"};
    const int boxInner = innerWidth - 12;
    for (int i = 0; i < 4; ++i) {
        const int y = i * kContrastRow;
        const QByteArray base(names[i]);
        m_sliderLabels[size_t(i)] =
            label(tr_(captions[i]), box, QByteArray("lblContrast" + base).constData());
        m_sliderLabels[size_t(i)]->setGeometry(0, y, boxInner, 18);
        auto* slider = new LVSlider(Qt::Horizontal, box);
        slider->setObjectName(QString::fromLatin1("sldContrast" + base));
        slider->setRange(int(finish::kContrastMin), int(finish::kContrastMax));
        slider->setGeometry(0, y + 18, boxInner - 56, 22);
        m_sliders[size_t(i)] = slider;
        m_fields[size_t(i)] = field(box, QByteArray("txtContrast" + base).constData());
        m_fields[size_t(i)]->setGeometry(boxInner - 48, y + 18, 48, 22);
    }
}

// The tools box, whose pages the crop and output-size tools fill, and the Back and Save
// buttons.
void FinishWindow::buildToolsAndButtons(QWidget* left) {
    const int innerWidth = kPanelWidth - 16;
    m_boxTools = new BoxView(left);
    m_boxTools->setObjectName(QStringLiteral("boxTools"));
    m_boxTools->setGeometry(0, kToolsBoxTop, innerWidth, kToolsBoxHeight);
    m_tabTools = new QTabWidget(m_boxTools->contentView());
    m_tabTools->setObjectName(QStringLiteral("tabTools"));
    m_tabTools->setGeometry(0, 0, innerWidth, kToolsBoxHeight);
    m_cropPage = new QWidget;
    m_cropPage->setObjectName(QStringLiteral("cropPage"));
    m_sizePage = new QWidget;
    m_sizePage->setObjectName(QStringLiteral("sizePage"));
    m_tabTools->addTab(m_cropPage, tr_("Crop"));
    m_tabTools->addTab(m_sizePage, tr_("Size"));

    m_btnBack = new QPushButton(tr_("Back"), left);
    m_btnBack->setObjectName(QStringLiteral("btnBackToStep2"));
    m_btnSave = new QPushButton(tr_("Save"), left);
    m_btnSave->setObjectName(QStringLiteral("btnSave"));
    m_btnSave->setDefault(true);
}

// The finished picture, in a scroll area beside the panel.
void FinishWindow::buildImagePane() {
    m_scrollFinalImage = new QScrollArea(this);
    m_scrollFinalImage->setObjectName(QStringLiteral("scrollFinalImage"));
    m_scrollFinalImage->setFrameShape(QFrame::NoFrame);
    m_scrollFinalImage->setWidgetResizable(false);
    m_scrollFinalImage->setAlignment(Qt::AlignCenter);
    m_imvFinalImage = new PicturePane(nullptr);
    m_scrollFinalImage->setWidget(m_imvFinalImage);
}

void FinishWindow::placePanel() {
    m_boxLeftSide->setGeometry(kMargin, kMargin, kPanelWidth, height() - 2 * kMargin);
    const int innerWidth = kPanelWidth - 16;
    const int bottom = m_boxLeftSide->height() - 16;
    const int buttonWidth = (innerWidth - 10) / 2;
    m_btnBack->setGeometry(0, bottom - kButtonHeight, buttonWidth, kButtonHeight);
    m_btnSave->setGeometry(innerWidth - buttonWidth, bottom - kButtonHeight, buttonWidth,
                           kButtonHeight);
}

void FinishWindow::styleDark() {
    app_style::applyDarkControlPalette(this);
    setAutoFillBackground(true);
    const QColor panel = greyOf256(62), windowGrey = greyOf256(44);
    const QColor text = greyOf256(176), panelText = greyOf256(210);
    setFont(adjust::preferredFont(12, 11));
    setBackColour(this, windowGrey);

    VexoMiscUtils utils;
    utils.setBackDarkColor(windowGrey);
    utils.setFrontLightColor(text);
    utils.setBackAndFontColorsFor(this, false, true);
    m_sldZoom->setLVASliderCellType(3);

    m_boxLeftSide->setFillColor(panel);
    m_boxLeftSide->setBorderColor(greyOf256(28));
    m_boxLeftSide->setBorderWidth(1);
    utils.setBackDarkColor(panel);
    utils.setFrontLightColor(panelText);
    utils.setBackAndFontColorsFor(m_boxLeftSide->contentView(), false, true);
    m_boxContrastSettings->setFillColor(windowGrey);
    utils.setBackAndFontColorsFor(m_boxContrastSettings->contentView(), false, true);
    utils.adjustFontWith(adjust::preferredFont(12, 11), m_boxContrastSettings->contentView());
    for (LVAPopUpButton* menu : {m_cmbContrastPreset, m_cmbSharpenPreset})
        menu->setLVAPopupType(195);
    setTextColour(m_lblContrastOptions, text);

    // Fields keep a darker ground than the panel so that they read as fields.
    for (QLineEdit* f : findChildren<QLineEdit*>()) {
        QPalette p = f->palette();
        p.setColor(QPalette::Base, greyOf256(34));
        p.setColor(QPalette::Text, panelText);
        f->setPalette(p);
        f->setFrame(false);
        f->setTextMargins(0, 0, 3, 0);
    }
    for (QCheckBox* b : findChildren<QCheckBox*>()) {
        QPalette p = b->palette();
        p.setColor(QPalette::Base, greyOf256(22));
        p.setColor(QPalette::Window, greyOf256(96));
        b->setPalette(p);
    }
    for (QPushButton* b : {m_btnBack, m_btnSave})
        setTextColour(b, panelText);
    m_boxTools->setFillColor(QColor());
    // The tools' pages sit on a well darker than the panel, under light tab titles.
    m_tabTools->setStyleSheet(QStringLiteral(
        "QTabWidget::pane { border: 1px solid rgb(28, 28, 28); background: rgb(48, 48, 48); "
        "top: -1px; }"
        "QTabBar::tab { background: rgb(74, 74, 74); color: rgb(210, 210, 210); "
        "border: 1px solid rgb(28, 28, 28); padding: 3px 12px; margin-right: 2px; }"
        "QTabBar::tab:selected { background: rgb(48, 48, 48); border-bottom-color: "
        "rgb(48, 48, 48); }"));
    for (QWidget* page : {m_cropPage, m_sizePage}) {
        page->setAutoFillBackground(true);
        setBackColour(page, greyOf256(48));
        setTextColour(page, panelText);
    }
    // The picture's surround is darker than the window.
    m_scrollFinalImage->viewport()->setAutoFillBackground(true);
    setBackColour(m_scrollFinalImage->viewport(), greyOf256(30));
}

void FinishWindow::connectActions() {
    connect(m_sldZoom, &QSlider::valueChanged, this, [this](int v) {
        if (!m_updating) m_controller.setZoom(v);
    });
    connect(m_txtZoom, &QLineEdit::editingFinished, this, [this] {
        if (m_updating || !m_txtZoom->isModified()) return;
        m_txtZoom->setModified(false);
        m_controller.typeZoom(m_txtZoom->text());
    });
    for (int i = 0; i < 4; ++i) {
        LVSlider* slider = m_sliders[size_t(i)];
        QLineEdit* f = m_fields[size_t(i)];
        connect(slider, &QSlider::valueChanged, this, [this, i, slider](int v) {
            if (m_updating) return;
            m_controller.sliderAction(i, float(v));
            // A move without a drag (keys, wheel, a click on the groove) ends at once.
            if (!slider->isSliderDown()) m_controller.sliderReleasedFor(i);
        });
        connect(slider, &QSlider::sliderReleased, this,
                [this, i] { m_controller.sliderReleasedFor(i); });
        connect(f, &QLineEdit::editingFinished, this, [this, i, f] {
            if (m_updating || !f->isModified()) return;
            f->setModified(false);
            m_controller.fieldAction(i, f->text());
        });
    }
    connect(m_cmbContrastPreset, &QComboBox::activated, this,
            [this](int index) { m_controller.chooseContrastPreset(index); });
    connect(m_cmbSharpenPreset, &QComboBox::activated, this,
            [this](int index) { m_controller.chooseSharpenPreset(index); });
    connect(m_btnContrastOptions, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_updating) m_controller.clickContrastOptions(on);
    });
    connect(m_btnSave, &QPushButton::clicked, &m_controller, &FinishController::clickSave);
    connect(m_btnBack, &QPushButton::clicked, &m_controller,
            &FinishController::clickCancelAndBackToStep2);
}

void FinishWindow::updateControls() {
    if (!m_loaded) return;
    m_updating = true;
    const FinishController& c = m_controller;
    for (int i = 0; i < 4; ++i) {
        m_sliders[size_t(i)]->setDefaultValue(0.0f);
        m_sliders[size_t(i)]->setValue(int(std::lround(c.contrastSliderValue(i))));
        if (!m_fields[size_t(i)]->hasFocus() || !m_fields[size_t(i)]->isModified())
            m_fields[size_t(i)]->setText(c.contrastFieldText(i));
    }
    m_sldZoom->setRange(int(std::floor(c.zoomSliderMinimum())),
                        int(std::ceil(c.zoomSliderMaximum())));
    m_sldZoom->setDefaultValue(c.zoomSliderDefault());
    m_sldZoom->setValue(c.zoomSliderValue());
    m_txtZoom->setText(c.zoomText());
    showMenu(m_cmbContrastPreset, c.contrastMenu(), c.contrastMenuSelected());
    showMenu(m_cmbSharpenPreset, c.sharpenMenu(), c.sharpenMenuSelected());
    m_btnContrastOptions->setChecked(c.contrastOptionsShown());
    m_boxContrastSettings->setVisible(c.contrastOptionsShown());
    m_boxTools->move(m_boxTools->x(), int(std::lround(c.boxToolsTop())));
    const QRectF f = c.scrollFrame();
    m_scrollFinalImage->setGeometry(f.toRect());
    if (m_imvFinalImage) m_imvFinalImage->resize(c.imageViewSize().expandedTo(QSize(1, 1)));
    showPicture();
    updateCropControls();
    m_updating = false;
}

void FinishWindow::showPicture() {
    if (!m_imvFinalImage) return;
    m_imvFinalImage->setProperty("picture", m_controller.shownPicture());
    m_imvFinalImage->update();
}

void FinishWindow::replacePictureView(QWidget* view) {
    if (!view) return;
    QWidget* old = m_scrollFinalImage->takeWidget();
    m_scrollFinalImage->setWidget(view);
    m_imvFinalImage = view;
    delete old;
    updateControls();
}

void FinishWindow::closeEvent(QCloseEvent* event) {
    if (m_closingFromController) {
        QDialog::closeEvent(event);
        return;
    }
    // The close control goes back to step 2, as the back button does.
    if (m_controller.windowShouldClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void FinishWindow::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // Hidden by the program (not minimised) during a run: the run ends, as exec's would.
    if (m_runLoop && !event->spontaneous()) m_runLoop->exit();
}

void FinishWindow::reject() {
    // Escape: with the crop tool on it leaves the tool and drops a rectangle not yet applied,
    // as Cancel does; otherwise it does nothing. Step 3 ends by Save, Back or the close control.
    if (m_controller.cropToolOn()) m_controller.clickCropCancel();
}

void FinishWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placePanel();
    if (m_loaded && m_controller.observesWindowResize())
        m_controller.userResizedWindow(QSizeF(size()));
}

// The controller's members that build and run the window.

FinishWindow* FinishController::window() {
    if (!m_window) {
        auto window = std::make_unique<FinishWindow>(*this);
        m_window = window.get();
        m_windowObject = std::move(window);
    }
    return m_window;
}

int FinishWindow::runModal() {
    // Not QDialog::exec: its loop ends by hiding the dialog, so that the save panel would open
    // over a window gone from the screen (centred on where it was) and the step-3 window would
    // disappear and come back whenever the panel is cancelled.
    setWindowModality(Qt::ApplicationModal);
    m_runCode = 0;
    QEventLoop loop;
    m_runLoop = &loop;
    show();
    raise();
    activateWindow();
    loop.exec(QEventLoop::DialogExec);
    m_runLoop = nullptr;
    return m_runCode;
}

int FinishController::runModal() {
    return window()->runModal();
}
