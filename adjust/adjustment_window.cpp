// The step-2 window's widgets and their layout, and the controller's members that need them.
//
//   +-----------+-------------------------------------------+-----------+
//   | Presets   | refresh indicator              [-] [+]    | [x] Thumb |
//   | 8 presets |                                           |           |
//   | pop-up    |          preview area 880 x 685           | thumbnail |
//   | Settings  |                                           |  column   |
//   | methods   |                                           |           |
//   | name      |                                           |           |
//   | sliders   |                                           |           |
//   | help box  |                                           |           |
//   +-----------+-------------------------------------------+-----------+
//   |           | [x] Preview                                  [Process]|
//
// The method tabs are a tab view whose bar is a grid of six buttons: six titles do not fit one
// row of the left column. Every widget of a tab page is a direct child of the page, and those of
// the lighting-effects box of its content view, so that the styling walk reaches them.
#include "adjust/adjustment_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "adjust/custom_controls.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/setting_controls.h"
#include "adjust/string_utils.h"
#include "adjust/vexo_misc_utils.h"
#include "imaging/core/core.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/hover_help.h"

namespace {

using adjust::greyOf256;

// Width that buildLeftColumn fixes on the left column box. The margins, spacing and widgets inside
// it must fit within this width.
constexpr int kLeftColumnWidth = 228;
// Fixed width of the thumbnail scroll area. awakeFromNib gives the thumbnail box a minimum width
// 14 less than this: 136 - 14 = 122.
constexpr int kThumbColumnWidth = 136;
// The zoom buttons are square, with icons of the same size. They sit this many pixels below the
// preview area's top edge (kZoomButtonTop).
constexpr int kZoomButtonSize = 26;
constexpr int kZoomButtonTop = 8;

// The window's own palette: everything dark, text light, disabled text dimmed toward the
// background. The styling table then sets the greys of the boxes and texts it names.
QPalette darkPalette() {
    // The Active, Inactive and Disabled groups get the same colours. The only difference is the
    // Disabled group's text roles, which get dim (120) instead of text (210).
    QPalette p;
    const QColor window = greyOf256(44), panel = greyOf256(62), field = greyOf256(34);
    const QColor text = greyOf256(210), dim = greyOf256(120);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::Base, field);
        p.setColor(group, QPalette::AlternateBase, panel);
        p.setColor(group, QPalette::Button, panel);
        // The shade roles step down from 90 to 10, all darker than the text and most darker than
        // the panels.
        p.setColor(group, QPalette::Light, greyOf256(90));
        p.setColor(group, QPalette::Midlight, greyOf256(76));
        p.setColor(group, QPalette::Mid, greyOf256(40));
        p.setColor(group, QPalette::Dark, greyOf256(24));
        p.setColor(group, QPalette::Shadow, greyOf256(10));
        p.setColor(group, QPalette::WindowText, disabled ? dim : text);
        p.setColor(group, QPalette::Text, disabled ? dim : text);
        p.setColor(group, QPalette::ButtonText, disabled ? dim : text);
        p.setColor(group, QPalette::BrightText, Qt::white);
        // The only colour in the palette that is not a grey; it marks selections and is paired
        // with white text.
        p.setColor(group, QPalette::Highlight, QColor(70, 96, 130));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::ToolTipBase, panel);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::PlaceholderText, dim);
    }
    return p;
}

// Only the Active and Inactive groups change, so a disabled widget still draws with the dimmed
// Disabled text colour from darkPalette.
void setTextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Active, role, colour);
        p.setColor(QPalette::Inactive, role, colour);
    }
    w->setPalette(p);
}

// setColor without a group changes every group. The colour is painted only where
// autoFillBackground is on or the widget paints its own Base, which is why callers switch it on.
void setBackColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    p.setColor(QPalette::Base, colour);
    w->setPalette(p);
}

// Labels with no name, such as the slider captions, keep an empty object name.
QLabel* label(const QString& text, QWidget* parent, const char* name = nullptr) {
    auto* l = new QLabel(text, parent);
    if (name) l->setObjectName(QLatin1String(name));
    return l;
}

// A check box with its twin: a flat button that carries the title and toggles the box.
QPushButton* twinTitle(QCheckBox* box, const QString& title, const char* name, QWidget* parent) {
    // The twin is checkable, so its own checked state mirrors the box. It takes no focus, so
    // keyboard focus stays with the box and the fields.
    auto* twin = new QPushButton(title, parent);
    twin->setObjectName(QLatin1String(name));
    twin->setFlat(true);
    twin->setCheckable(true);
    twin->setFocusPolicy(Qt::NoFocus);
    twin->setCursor(Qt::PointingHandCursor);
    twin->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0px; text-align: left; }"));
    // A click on the twin flips its checked state first, then hands that state to the box.
    // setChecked does not emit the box's clicked signal, so callers connect the twin's clicked
    // signal to their own handler as well (see buildThumbnailColumn and buildBottomBar).
    QObject::connect(twin, &QPushButton::clicked, box, [box, twin](bool checked) {
        box->setChecked(checked);
        twin->setChecked(checked);
    });
    // Keeps the twin in step when the box is clicked or set from code. Setting an unchanged state
    // emits nothing, so the two connections do not loop.
    QObject::connect(box, &QCheckBox::toggled, twin, &QPushButton::setChecked);
    return twin;
}

// The trailing stretch keeps the box and its title together at the left of the row.
QHBoxLayout* checkRow(QCheckBox* box, QPushButton* twin) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(box);
    row->addWidget(twin);
    row->addStretch();
    return row;
}

// The method tabs, as tall as the page shown rather than the tallest page: the help box below
// takes the rest of the column, so that a long help text needs no scrolling on a short page.
class MethodTabs : public QTabWidget {
  public:
    using QTabWidget::QTabWidget;
    // Width comes from the base hint, height from the current page alone. No room is added for the
    // tab bar, which buildMethodSettings hides.
    QSize sizeHint() const override {
        QSize size = QTabWidget::sizeHint();
        // With no current page (no tabs yet), the base hint is returned unchanged.
        if (const QWidget* page = currentWidget()) size.setHeight(page->sizeHint().height());
        return size;
    }
    // The minimum follows the shown page too, so the layout can shrink the tabs to a short page
    // and hand the rest of the column to the help box.
    QSize minimumSizeHint() const override {
        QSize size = QTabWidget::minimumSizeHint();
        if (const QWidget* page = currentWidget()) size.setHeight(page->minimumSizeHint().height());
        return size;
    }
};

}  // namespace

// Only widgets and layout are made here. The controller then calls awakeFromNib (styling, preset
// titles, placement) and windowDidLoad (control tables, values, connections), in that order.
AdjustmentWindow::AdjustmentWindow(ImageAdjustmentController& controller, QWidget* parent)
    : QDialog(parent), m_controller(controller) {
    setObjectName(QStringLiteral("AdjustmentWindow"));
    // step1WindowTopLeft finds the step-1 window through this same property on other top-level
    // widgets.
    setProperty("nibName", controller.windowNibName());
    setWindowTitle(platform::Bundle::name());
    setSizeGripEnabled(false);
    buildInterface();
    // Code 0 is ignored, so only a nonzero modalEnded code ends exec. closeEvent ends it with 0 on
    // its own.
    connect(&m_controller, &ImageAdjustmentController::modalEnded, this, [this](int code) {
        if (code != 0) done(code);
    });
    connect(&m_controller, &ImageAdjustmentController::previewRendered, this,
            &AdjustmentWindow::showPreviewPicture);
    connect(&m_controller, &ImageAdjustmentController::refreshIndicatorChanged, this,
            &AdjustmentWindow::showRefreshIndicator);
}

AdjustmentWindow::~AdjustmentWindow() {
    // The template views were taken out of the window and are kept here alone.
    removeTrackingForDisplayHelp();
    // The pointer test skips a view already destroyed. The parent test leaves a view that was
    // reparented to its new parent's deletion.
    if (m_imvTmDef && !m_imvTmDef->parent()) delete m_imvTmDef.data();
    if (m_lblTmDef && !m_lblTmDef->parent()) delete m_lblTmDef.data();
}

// Grid columns: 0 is the left column, 1 the preview, 2 the thumbnails. Row 0 holds the main area
// and row 1 the bottom bar.
void AdjustmentWindow::buildInterface() {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    grid->setHorizontalSpacing(kMargin);
    grid->setVerticalSpacing(kMargin);
    buildLeftColumn(grid);
    buildPreviewArea(grid);
    buildThumbnailColumn(grid);
    buildBottomBar(grid);
    // Extra height goes to row 0, so the bottom bar keeps its natural height.
    grid->setRowStretch(0, 1);
    // Room the window gains goes to the preview.
    grid->setColumnStretch(1, 1);
}

// The left column: the presets, the method settings and the help box.
void AdjustmentWindow::buildLeftColumn(QGridLayout* grid) {
    // The column's controls live in the BoxView's content view, not in the BoxView itself.
    m_boxLeftSide = new BoxView(this);
    m_boxLeftSide->setObjectName(QStringLiteral("boxLeftSide"));
    m_boxLeftSide->setFixedWidth(kLeftColumnWidth);
    m_boxLeftSide->setContentMargin(8);
    QWidget* left = m_boxLeftSide->contentView();
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(6);
    buildPresetControls(left, leftLayout);
    buildMethodSettings(left, leftLayout);
    buildHelpBox(left, leftLayout);
    // Spans both rows, so the left column runs down beside the bottom bar as well.
    grid->addWidget(m_boxLeftSide, 0, 0, 2, 1);
}

// The heading, the matrix of the eight factory presets and the user presets' pop-up.
void AdjustmentWindow::buildPresetControls(QWidget* left, QVBoxLayout* leftLayout) {
    m_lblHeadingPresets =
        label(platform::localizedString(QStringLiteral("Presets")), left, "lblHeadingPresets");
    leftLayout->addWidget(m_lblHeadingPresets);
    // Four rows by two columns gives the eight factory preset cells. awakeFromNib fills their
    // titles column by column.
    m_mtrPreset = new ButtonMatrix(4, 2, left);
    m_mtrPreset->setObjectName(QStringLiteral("mtrPreset"));
    m_mtrPreset->setIntercellSpacing(6, 3);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c)
            m_mtrPreset->cellAt(r, c)->setFixedHeight(22);
    leftLayout->addWidget(m_mtrPreset);
    // The pop-up starts with this single entry, and buildPresetList runs later in windowDidLoad.
    m_cmbPreset = new LVAPopUpButton(left);
    m_cmbPreset->setObjectName(QStringLiteral("cmbPreset"));
    m_cmbPreset->addItem(platform::localizedString(QStringLiteral("User Presets")));
    m_cmbPreset->setFixedHeight(22);
    leftLayout->addWidget(m_cmbPreset);
    leftLayout->addSpacing(4);
}

// The heading, the bar of method buttons, the method's name and the tab of each method's
// controls.
void AdjustmentWindow::buildMethodSettings(QWidget* left, QVBoxLayout* leftLayout) {
    m_lblHeadingSettings =
        label(platform::localizedString(QStringLiteral("Settings")), left, "lblHeadingSettings");
    leftLayout->addWidget(m_lblHeadingSettings);
    m_methodBar = new QWidget(left);
    m_methodBar->setObjectName(QStringLiteral("methodBar"));
    // Two buttons per row: the button at index 5 goes to row 5 / 2 = 2, column 5 % 2 = 1.
    auto* methods = new QGridLayout(m_methodBar);
    methods->setContentsMargins(0, 0, 0, 0);
    methods->setHorizontalSpacing(6);
    methods->setVerticalSpacing(3);
    leftLayout->addWidget(m_methodBar);
    m_lblMethodName = label(QString(), left, "lblMethodName");
    m_lblMethodName->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    leftLayout->addWidget(m_lblMethodName);

    m_tabSettings = new MethodTabs(left);
    m_tabSettings->setObjectName(QStringLiteral("tabSettings"));
    // The method buttons stand in for the hidden bar. Pages change only through setCurrentIndex in
    // selectMethodTab.
    m_tabSettings->tabBar()->hide();
    m_tabSettings->setDocumentMode(true);
    int index = 0;
    // Each page and its button are made in the same pass, so button i belongs to tab i.
    // updateControls and the currentChanged handler depend on that, and updateControls also maps i
    // to kStep2Methods[i].
    for (int method : adjust::kStep2Methods) {
        QWidget* page = buildMethodPage(method);
        m_tabSettings->addTab(page, adjust::step2_method_name(method));
        auto* button = new LVAButton(adjust::step2_method_name(method), m_methodBar);
        button->setObjectName(QStringLiteral("btnMethod%1").arg(method));
        button->setFixedHeight(20);
        button->setFocusPolicy(Qt::NoFocus);
        methods->addWidget(button, index / 2, index % 2);
        m_methodButtons << button;
        // The lambda captures the method number, not the button's index.
        connect(button, &QPushButton::clicked, this, [this, method] { chooseMethod(method); });
        ++index;
    }
    // Lights the button with the same index as the new tab. updateGeometry passes MethodTabs' new
    // height hint to the layout, so the help box grows or shrinks with the page.
    connect(m_tabSettings, &QTabWidget::currentChanged, this, [this](int current) {
        for (int i = 0; i < m_methodButtons.size(); ++i)
            m_methodButtons[i]->setIsSelectedPreset(i == current);
        m_tabSettings->updateGeometry();
    });
    leftLayout->addWidget(m_tabSettings);
}

// The contextual help below the settings, in a scroll area that takes the rest of the column.
void AdjustmentWindow::buildHelpBox(QWidget* left, QVBoxLayout* leftLayout) {
    m_boxHelp = new BoxView(left);
    m_boxHelp->setObjectName(QStringLiteral("boxHelp"));
    m_boxHelp->setContentMargin(6);
    m_boxHelp->setCornerRadius(3);
    // The box never falls below 64 pixels, even when a tall page takes most of the column.
    m_boxHelp->setMinimumHeight(64);
    auto* helpLayout = new QVBoxLayout(m_boxHelp->contentView());
    helpLayout->setContentsMargins(0, 0, 0, 0);
    m_scrollHelp = new QScrollArea(m_boxHelp->contentView());
    m_scrollHelp->setObjectName(QStringLiteral("scrollHelp"));
    m_scrollHelp->setFrameShape(QFrame::NoFrame);
    // The label follows the viewport's width and wraps. With the horizontal bar off, long help
    // scrolls vertically only.
    m_scrollHelp->setWidgetResizable(true);
    m_scrollHelp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget below takes it over. The first text shown is the
    // help for the "HdrRendering" key.
    m_tvwHelp =
        label(StringUtils().contextualHelpFor(QStringLiteral("HdrRendering")), nullptr, "tvwHelp");
    m_tvwHelp->setWordWrap(true);
    m_tvwHelp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_scrollHelp->setWidget(m_tvwHelp);
    helpLayout->addWidget(m_scrollHelp);
    // Stretch factor 1: the help box takes whatever height the presets, method bar and tabs leave.
    leftLayout->addWidget(m_boxHelp, 1);
}

// The preview, with the refresh indicator and the zoom buttons over its top edge. The area
// grows with the window; the scroll area inside is placed by adjustScrollPreview.
void AdjustmentWindow::buildPreviewArea(QGridLayout* grid) {
    m_previewArea = new QWidget(this);
    m_previewArea->setObjectName(QStringLiteral("previewArea"));
    // The area never gets smaller than the fixed preview size, which awakeFromNib checks the
    // scroll area against.
    m_previewArea->setMinimumSize(kPreviewWidth, kPreviewHeight);
    m_previewArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_scrollPreview = new QScrollArea(m_previewArea);
    m_scrollPreview->setObjectName(QStringLiteral("scrollPreview"));
    // The scroll area is a plain child placed by geometry, not by a layout, so resizes move it
    // only through userResizedWindow.
    m_scrollPreview->setGeometry(0, 0, kPreviewWidth, kPreviewHeight);
    m_scrollPreview->setFrameShape(QFrame::NoFrame);
    m_scrollPreview->setAlignment(Qt::AlignCenter);
    // Has no parent until awakeFromNib passes it to the scroll area with setWidget.
    m_previewImage = label(QString(), nullptr, "previewImage");
    m_previewImage->setAlignment(Qt::AlignCenter);
    grid->addWidget(m_previewArea, 0, 1);
    // The filter reports the area's resizes to eventFilter, which calls userResizedWindow once the
    // window is loaded.
    m_previewArea->installEventFilter(this);
    m_btnZoomMinus = new QPushButton(m_previewArea);
    m_btnZoomMinus->setObjectName(QStringLiteral("btnZoomMinus"));
    m_btnZoomPlus = new QPushButton(m_previewArea);
    m_btnZoomPlus->setObjectName(QStringLiteral("btnZoomPlus"));
    for (QPushButton* b : {m_btnZoomMinus, m_btnZoomPlus}) {
        b->setFlat(true);
        b->setFixedSize(kZoomButtonSize, kZoomButtonSize);
        b->setIconSize(QSize(kZoomButtonSize, kZoomButtonSize));
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; }"));
    }
    // The plus button sits right of centre and the minus one a button and a gap before it
    // (repositionButtons keeps that gap).
    const int plusLeft = int(kPreviewWidth / 2.0f + kPreviewWidth / 6.0f);
    m_btnZoomPlus->move(plusLeft, kZoomButtonTop);
    m_btnZoomMinus->move(plusLeft - kZoomButtonSize - 6, kZoomButtonTop);
    connect(m_btnZoomMinus, &QPushButton::clicked, this, &AdjustmentWindow::clickZoomMinus);
    connect(m_btnZoomPlus, &QPushButton::clicked, this, &AdjustmentWindow::clickZoomPlus);
    m_txtRefresh = label(platform::localizedString(QStringLiteral("Refreshing preview...")),
                         m_previewArea, "txtRefresh");
    m_txtRefresh->move(10, 10);
    // adjustSize after the move sizes the label to its text. It keeps its (10, 10) corner.
    m_txtRefresh->adjustSize();
}

// The thumbnail column. Its switch sits below the preview, beside the preview's, so that it
// stays where it was when the column is hidden.
void AdjustmentWindow::buildThumbnailColumn(QGridLayout* grid) {
    // This column holds only the separator and the scroll area. The switch and its twin are made
    // here but placed in the bottom bar.
    auto* thumbColumn = new QVBoxLayout;
    thumbColumn->setSpacing(6);
    m_chkShowThumbnails = new QCheckBox(this);
    m_chkShowThumbnails->setObjectName(QStringLiteral("chkShowThumbnails"));
    // Both start on; awakeFromNib turns them off when the stored default says 0.
    m_chkShowThumbnails->setChecked(true);
    m_btxShowThumbnails =
        twinTitle(m_chkShowThumbnails, platform::localizedString(QStringLiteral("Show Thumbnails")),
                  "btxShowThumbnails", this);
    m_btxShowThumbnails->setChecked(true);
    // Each handler passes the widget that was clicked to setShowThumbnails.
    connect(m_chkShowThumbnails, &QCheckBox::clicked, this,
            [this] { setShowThumbnails(m_chkShowThumbnails); });
    connect(m_btxShowThumbnails, &QPushButton::clicked, this,
            [this] { setShowThumbnails(m_btxShowThumbnails); });
    auto* horiz = new QFrame(this);
    horiz->setObjectName(QStringLiteral("horizLineThumbs"));
    horiz->setFixedHeight(1);
    // The line has no content of its own, so its colour shows only through the filled background.
    horiz->setAutoFillBackground(true);
    setBackColour(horiz, greyOf256(70));
    thumbColumn->addWidget(horiz);
    m_scrollThumbnails = new QScrollArea(this);
    m_scrollThumbnails->setObjectName(QStringLiteral("scrollThumbnails"));
    m_scrollThumbnails->setFixedWidth(kThumbColumnWidth);
    m_scrollThumbnails->setFrameShape(QFrame::NoFrame);
    // Has no parent until awakeFromNib hands it to the scroll area. StrongFocus lets windowDidLoad
    // give it focus.
    m_boxThumbnails = new QWidget;
    m_boxThumbnails->setObjectName(QStringLiteral("boxThumbnails"));
    m_boxThumbnails->setFocusPolicy(Qt::StrongFocus);
    // Template thumbnail and caption at fixed positions. windowDidLoad detaches them, and the
    // destructor deletes them.
    m_imvTmDef = label(QString(), m_boxThumbnails, "imvTmDef");
    m_imvTmDef->setGeometry(6, 16, 120, 80);
    m_lblTmDef = label(QString(), m_boxThumbnails, "lblTmDef");
    m_lblTmDef->setGeometry(6, 98, 120, 16);
    m_lblTmDef->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    thumbColumn->addWidget(m_scrollThumbnails, 1);
    grid->addLayout(thumbColumn, 0, 2);
    for (const char* name : {"vertLineThumbs1", "vertLineThumbs2"}) {
        auto* line = new QFrame(m_boxThumbnails);
        line->setObjectName(QLatin1String(name));
        // The two vertical separators are created hidden.
        line->hide();
    }
}

// Below the preview: the preview switch, the thumbnails' switch and Process.
void AdjustmentWindow::buildBottomBar(QGridLayout* grid) {
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    m_chkPreview = new QCheckBox(this);
    m_chkPreview->setObjectName(QStringLiteral("chkPreview"));
    m_chkPreview->setChecked(true);
    m_btxPreview = twinTitle(m_chkPreview, platform::localizedString(QStringLiteral("Preview")),
                             "btxPreview", this);
    m_btxPreview->setChecked(true);
    bottom->addWidget(m_chkPreview);
    bottom->addSpacing(4);
    bottom->addWidget(m_btxPreview);
    bottom->addSpacing(24);
    // The thumbnail switch made in buildThumbnailColumn is placed here, beside the preview switch.
    bottom->addWidget(m_chkShowThumbnails);
    bottom->addSpacing(4);
    bottom->addWidget(m_btxShowThumbnails);
    connect(m_chkPreview, &QCheckBox::clicked, this, [this] { setPreviewState(m_chkPreview); });
    connect(m_btxPreview, &QPushButton::clicked, this, [this] { setPreviewState(m_btxPreview); });
    bottom->addStretch();
    m_btnProcess = new LVAButton(platform::localizedString(QStringLiteral("Process")), this);
    m_btnProcess->setObjectName(QStringLiteral("btnProcess"));
    // Type 21 is also used for the preset cells and the method buttons.
    m_btnProcess->setLVAButtonType(21);
    m_btnProcess->setFixedSize(kProcessButtonSize);
    // With neither default nor autoDefault, pressing Enter in a value field does not trigger
    // Process inside the dialog.
    m_btnProcess->setDefault(false);
    m_btnProcess->setAutoDefault(false);
    // Process goes straight to the controller; the window adds nothing on the way.
    connect(m_btnProcess, &QPushButton::clicked, &m_controller,
            &ImageAdjustmentController::clickProcess);
    bottom->addWidget(m_btnProcess);
    grid->addLayout(bottom, 1, 1, 1, 2);
}

QWidget* AdjustmentWindow::buildMethodPage(int method) {
    auto* page = new QWidget;
    // tabIndexForMethod finds pages by this string, the method number.
    page->setProperty("identifier", QString::number(method));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(1);
    for (const adjust::SettingControlRow& row : adjust::setting_control_rows(method)) {
        // Only slider rows get widgets here. The enhancer's slot 17 slider is skipped because
        // buildLightingEffects builds it inside the lighting box.
        if (row.kind != adjust::SettingControlKind::kSlider ||
            (method == kMethodDetailsEnhancer && row.slot == 17))
            continue;
        auto* caption = label(platform::localizedString(QString::fromLatin1(row.caption)), page);
        auto* field = new QLineEdit(page);
        // windowDidLoad finds the field and the slider by these names from the same table, so they
        // must match the table.
        field->setObjectName(QLatin1String(row.textField));
        field->setFixedSize(44, 18);
        field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* head = new QHBoxLayout;
        head->setContentsMargins(0, 0, 0, 0);
        head->addWidget(caption);
        head->addStretch();
        head->addWidget(field);
        layout->addLayout(head);
        auto* slider = new LVASlider(Qt::Horizontal, page);
        slider->setObjectName(QLatin1String(row.control));
        slider->setFixedHeight(19);
        layout->addWidget(slider);
        layout->addSpacing(3);
    }
    // The lighting box comes after the enhancer's sliders, and the stretch then keeps everything
    // at the top of the page.
    if (method == kMethodDetailsEnhancer) layout->addWidget(buildLightingEffects(page));
    layout->addStretch();
    return page;
}

QWidget* AdjustmentWindow::buildLightingEffects(QWidget* page) {
    // A child of the page; its own widgets are children of its content view.
    m_boxSmoothing = new BoxView(page);
    m_boxSmoothing->setObjectName(QStringLiteral("boxSmoothing"));
    m_boxSmoothing->setContentMargin(6);
    m_boxSmoothing->setCornerRadius(3);
    QWidget* content = m_boxSmoothing->contentView();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    m_chkSmoothingLightMode = new QCheckBox(content);
    m_chkSmoothingLightMode->setObjectName(QStringLiteral("chkSmoothingLightMode"));
    m_btxSmoothingLightMode = twinTitle(
        m_chkSmoothingLightMode, platform::localizedString(QStringLiteral("Lighting Effects")),
        "btxSmoothingLightMode", content);
    layout->addLayout(checkRow(m_chkSmoothingLightMode, m_btxSmoothingLightMode));

    auto* levels = new QHBoxLayout;
    levels->setContentsMargins(0, 0, 0, 0);
    levels->setSpacing(3);
    // Level 0 (very high smoothing) to 4 (very low), left to right.
    const struct {
        const char* name;
        const char* title;
        const char* tip;
    } buttons[] = {{"btnSmoothingVH", "VH", "Very High"},
                   {"btnSmoothingH", "H", "High"},
                   {"btnSmoothingM", "M", "Medium"},
                   {"btnSmoothingL", "L", "Low"},
                   {"btnSmoothingVL", "VL", "Very Low"}};
    // Named so awakeFromNib can gather them in this left-to-right order into m_objSmoothingArr,
    // where index k is level k.
    for (const auto& b : buttons) {
        auto* button =
            new LVAButton(platform::localizedString(QString::fromLatin1(b.title)), content);
        button->setObjectName(QLatin1String(b.name));
        button->setToolTip(platform::localizedString(QString::fromLatin1(b.tip)));
        button->setFixedHeight(22);
        button->setFocusPolicy(Qt::NoFocus);
        levels->addWidget(button);
    }
    layout->addLayout(levels);

    // The smoothing row, looked up by method 1 and slot 17. It gets the same caption, field and
    // slider trio as a page row, but inside the box.
    const adjust::SettingControlRow* row = adjust::find_setting_control(1, 17);
    // Kept as a member so switchLightingEffectMode can show or hide it with the slider.
    m_smoothingCaption =
        label(platform::localizedString(QString::fromLatin1(row->caption)), content);
    auto* field = new QLineEdit(content);
    field->setObjectName(QLatin1String(row->textField));
    field->setFixedSize(44, 18);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->addWidget(m_smoothingCaption);
    head->addStretch();
    head->addWidget(field);
    layout->addLayout(head);
    auto* slider = new LVASlider(Qt::Horizontal, content);
    slider->setObjectName(QLatin1String(row->control));
    slider->setFixedHeight(19);
    layout->addWidget(slider);
    return m_boxSmoothing;
}

int AdjustmentWindow::tabIndexForMethod(int method) const {
    const QString id = QString::number(method);
    // A linear search through the pages' identifiers. It returns -1 when no page carries the
    // method.
    for (int i = 0; i < m_tabSettings->count(); ++i)
        if (m_tabSettings->widget(i)->property("identifier").toString() == id) return i;
    return -1;
}

void AdjustmentWindow::selectMethodTab(int method) {
    const int index = tabIndexForMethod(method);
    // For an unknown method the current tab stays, but the button highlights are still resynced to
    // it.
    if (index >= 0) m_tabSettings->setCurrentIndex(index);
    for (int i = 0; i < m_methodButtons.size(); ++i)
        m_methodButtons[i]->setIsSelectedPreset(i == m_tabSettings->currentIndex());
}

void AdjustmentWindow::chooseMethod(int method) {
    // The flag is raised only around the tab switch, so code reached through currentChanged sees
    // true and later code sees false.
    ImageAdjustmentController::setTabViewIsBeingChanged(true);
    selectMethodTab(method);
    ImageAdjustmentController::setTabViewIsBeingChanged(false);
    // Clicking the current method's button only reshows its tab; nothing is reset or rendered.
    if (method == m_controller.curMethod()) return;
    // The photographer who picks a method wants to see it: the preview is rendered with that
    // method's settings as it had them last, and the preset, another method's, is left.
    m_controller.leavePresets();
    // Presets are left and deselected first. handleBulkSettingsUpdateForMethod then makes the
    // method current before the name label is refreshed from curMethod.
    deselectPreset();
    handleBulkSettingsUpdateForMethod(method);
    adjustMethodName();
}

void AdjustmentWindow::awakeFromNib() {
    // Geometry must be settled before the scroll area's size is checked.
    adjustSize();
    layout()->activate();
    const QSize preview = m_scrollPreview->size();
    if (preview.width() != kPreviewWidth || preview.height() != kPreviewHeight) {
        platform::logFormat("step2",
                            "Inconsistency between nib and preview dim constants - %d x %d  vs  "
                            "%d x %d",
                            preview.width(), preview.height(), kPreviewWidth, kPreviewHeight);
        // On a size mismatch the rest (titles, styling, placement) is skipped, after logging.
        return;
    }

    // Preset titles, column by column.
    const QStringList titles = m_controller.presetTitles();
    for (int c = 0; c < m_mtrPreset->columns(); ++c) {
        for (int r = 0; r < m_mtrPreset->rows(); ++r) {
            auto* cell = qobject_cast<LVAButton*>(m_mtrPreset->cellAt(r, c));
            if (!cell) continue;
            // Entry = r + c x rows. With four rows, the cell in row 1 of column 1 shows title 5. A
            // cell beyond the list keeps its text but still gets type 21.
            const int entry = r + c * m_mtrPreset->rows();
            if (entry < titles.size()) cell->setText(titles[entry]);
            cell->setLVAButtonType(21);
        }
    }
    m_mtrPreset->deselectAllCells();

    // Rebuilt by name in level order VH to VL. A name not found leaves a null entry, which every
    // user of the array skips.
    m_objSmoothingArr.clear();
    for (const char* name :
         {"btnSmoothingVH", "btnSmoothingH", "btnSmoothingM", "btnSmoothingL", "btnSmoothingVL"})
        m_objSmoothingArr << findChild<QAbstractButton*>(QLatin1String(name));

    // Styling runs before the scroll areas take over their widgets.
    applyStyling();

    m_scrollPreview->setWidget(m_previewImage);
    m_scrollThumbnails->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollThumbnails->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollThumbnails->setWidget(m_boxThumbnails);
    // With a column width of 136 this is 122 x 120.
    m_boxThumbnails->setMinimumSize(kThumbColumnWidth - 14, 120);

    // Recorded after styling and layout so place and later resizes start from the final initial
    // geometry.
    m_initWinRect = QRect(pos(), size());
    m_initWinMinSize = minimumSizeHint();
    m_initScrollPreviewRect = m_scrollPreview->geometry();

    m_controller.takeLayoutFromImageDims();

    const std::optional<qint64> show =
        m_controller.defaults().integerForKey(QStringLiteral("ShowPresetThumbnails"));
    // Only a stored 0 hides the thumbnails; a missing key or any other value keeps them shown.
    if (show && *show == 0) {
        m_chkShowThumbnails->setChecked(false);
        m_btxShowThumbnails->setChecked(false);
        showThumbnails(false);
    }
    // Placement comes last so it uses the final size and the recorded minimum.
    place();
}

void AdjustmentWindow::applyStyling() {
    // The palette comes first; the steps below then override the greys of the widgets they name.
    setPalette(darkPalette());
    setAutoFillBackground(true);
    setFont(adjust::preferredFont(12, 11));

    // One helper, set to dark back 62 and light front 210, is shared by the styling steps below.
    VexoMiscUtils utils;
    utils.setBackDarkColor(greyOf256(62));
    utils.setFrontLightColor(greyOf256(210));
    setBackColour(this, greyOf256(44));
    styleLeftColumnAndPresets(utils);
    styleMethodSettings(utils);
    styleHeadingsAndTexts(utils);
    styleCheckBoxesAndPictureGrounds();
    update();
}

// The left column's box and its help box, the preset cells and the switches' titles.
void AdjustmentWindow::styleLeftColumnAndPresets(VexoMiscUtils& utils) {
    const QFont f12 = adjust::preferredFont(12, 11);
    const QColor text = greyOf256(210);
    // The left column is filled at 62 with a 28 border, and its help box is darker at 44.
    m_boxLeftSide->setFillColor(greyOf256(62));
    m_boxLeftSide->setBorderColor(greyOf256(28));
    m_boxLeftSide->setBorderWidth(1);
    utils.setBackAndFontColorsFor(m_boxLeftSide->contentView(), false, true);
    m_boxHelp->setFillColor(greyOf256(44));

    for (int r = 0; r < m_mtrPreset->rows(); ++r) {
        for (int c = 0; c < m_mtrPreset->columns(); ++c) {
            QAbstractButton* cell = m_mtrPreset->cellAt(r, c);
            // Each of the eight cells gets the 12 font and light text.
            cell->setFont(f12);
            setTextColour(cell, text);
        }
    }
    for (QPushButton* twin : {m_btxPreview, m_btxShowThumbnails}) {
        twin->setFont(f12);
        setTextColour(twin, text);
    }
}

// The lighting-effects box, every method's page and value fields, the smoothing levels and the
// method buttons.
void AdjustmentWindow::styleMethodSettings(VexoMiscUtils& utils) {
    const QFont f12 = adjust::preferredFont(12, 11);
    const QFont f10 = adjust::preferredFont(10, 10);
    const QColor text = greyOf256(210);
    // Colours and font are applied to the box's content first; then the box fill is set to 44,
    // darker than the left column's 62.
    utils.setBackAndFontColorsFor(m_boxSmoothing->contentView(), false, true);
    utils.adjustFontWith(f12, m_boxSmoothing->contentView());
    m_boxSmoothing->setFillColor(greyOf256(44));
    // The smoothing field also gets Window and Text to match the box. If no field has that name,
    // this step is skipped.
    if (auto* smoothing = findChild<QLineEdit*>(QStringLiteral("txtEnhancerSmoothing"))) {
        QPalette p = smoothing->palette();
        p.setColor(QPalette::Base, greyOf256(44));
        p.setColor(QPalette::Window, greyOf256(44));
        p.setColor(QPalette::Text, text);
        smoothing->setPalette(p);
    }
    for (int i = 0; i < m_tabSettings->count(); ++i) {
        QWidget* page = m_tabSettings->widget(i);
        utils.setBackAndFontColorsFor(page, false, true);
        utils.adjustFontWith(f12, page);
        // The value fields lose their frame; a darker ground keeps them readable as fields.
        for (QLineEdit* field : page->findChildren<QLineEdit*>()) {
            QPalette p = field->palette();
            p.setColor(QPalette::Base, greyOf256(44));
            field->setPalette(p);
            // The 3-pixel right margin keeps the right-aligned values clear of the field's edge.
            field->setTextMargins(0, 0, 3, 0);
        }
    }
    for (QAbstractButton* b : m_objSmoothingArr) {
        // The cast skips null and non-LVAButton entries.
        if (auto* button = qobject_cast<LVAButton*>(b)) {
            // Type 25 for the smoothing levels, against type 21 for the method buttons.
            button->setLVAButtonType(25);
            button->setFont(f10);
            setTextColour(button, text);
        }
    }
    for (LVAButton* b : m_methodButtons) {
        b->setLVAButtonType(21);
        b->setFont(f10);
        setTextColour(b, text);
    }
}

// The headings, the help text, the preset labels, the refresh indicator, the pop-up and
// Process.
void AdjustmentWindow::styleHeadingsAndTexts(VexoMiscUtils& utils) {
    const QFont f12 = adjust::preferredFont(12, 11);
    // Headings are slightly dimmer (176) than body text (210) and are bold.
    const QColor text = greyOf256(210), heading = greyOf256(176);
    for (QLabel* l : {m_lblHeadingPresets, m_lblHeadingSettings, m_lblMethodName})
        setTextColour(l, heading);
    QFont headingFont = f12;
    headingFont.setBold(true);
    m_lblHeadingPresets->setFont(headingFont);
    m_lblHeadingSettings->setFont(headingFont);
    m_lblMethodName->setFont(headingFont);
    m_tvwHelp->setFont(f12);
    setTextColour(m_tvwHelp, text);
    // With both fills off, the help box's 44 fill shows through the viewport and the label.
    m_scrollHelp->viewport()->setAutoFillBackground(false);
    m_tvwHelp->setAutoFillBackground(false);
    // Tested because the pointer can be empty; at this point the template caption is still in the
    // thumbnail box.
    if (m_lblTmDef) setTextColour(m_lblTmDef, text);
    setTextColour(m_txtRefresh, utils.getColorForRefresh(QStringLiteral("ColorSchemeDark")));
    m_cmbPreset->setLVAPopupType(150);
    setTextColour(m_btnProcess, text);
    m_btnProcess->setFont(f12);
}

void AdjustmentWindow::styleCheckBoxesAndPictureGrounds() {
    // Check boxes on the dark grounds: a darker well than any ground keeps the box visible
    // when it is off.
    for (QCheckBox* box : findChildren<QCheckBox*>()) {
        QPalette p = box->palette();
        p.setColor(QPalette::Base, greyOf256(22));
        p.setColor(QPalette::Window, greyOf256(96));
        box->setPalette(p);
    }
    // The preview and thumbnail areas are darker than the window, as a picture's surround.
    m_scrollPreview->viewport()->setAutoFillBackground(true);
    setBackColour(m_scrollPreview->viewport(), greyOf256(30));
    m_previewArea->setAutoFillBackground(true);
    setBackColour(m_previewArea, greyOf256(30));
    setBackColour(m_scrollThumbnails->viewport(), greyOf256(38));
    m_scrollThumbnails->viewport()->setAutoFillBackground(true);
    setBackColour(m_boxThumbnails, greyOf256(38));
}

std::optional<QPointF> AdjustmentWindow::step1WindowTopLeft() {
    // Returns the first visible top-level window whose nibName is "ImageSelection", or nullopt
    // when none is visible.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->property("nibName").toString() == QLatin1String("ImageSelection"))
            return QPointF(w->pos());
    }
    return std::nullopt;
}

void AdjustmentWindow::place() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen the window keeps its current size and position.
    if (!screen) return;
    const QRectF frame =
        m_controller.windowPlacement(QRectF(pos(), size()), m_initWinMinSize, step1WindowTopLeft(),
                                     QRectF(screen->availableGeometry()));
    resize(frame.size().toSize());
    move(frame.topLeft().toPoint());
}

void AdjustmentWindow::windowDidLoad() {
    // Method, then slot, then controls. Every table row gets an entry, even when a widget is not
    // found; its pointer then stays null.
    m_settingControlsDico.clear();
    for (int method : adjust::kStep2Methods) {
        QMap<int, SettingControls>& slotControls = m_settingControlsDico[method];
        for (const adjust::SettingControlRow& row : adjust::setting_control_rows(method)) {
            SettingControls controls;
            const QString name = QLatin1String(row.control);
            switch (row.kind) {
                case adjust::SettingControlKind::kSlider:
                    controls.slider = findChild<LVSlider*>(name);
                    controls.textField = findChild<QLineEdit*>(QLatin1String(row.textField));
                    break;
                case adjust::SettingControlKind::kCheckBox:
                    controls.checkBox = findChild<QCheckBox*>(name);
                    break;
                case adjust::SettingControlKind::kLevelButtons:
                    controls.lightingEffectButton = findChild<QAbstractButton*>(name);
                    break;
            }
            // The setting name is copied only when the row has one.
            if (row.settingName) controls.settingName = QLatin1String(row.settingName);
            slotControls.insert(row.slot, controls);
        }
    }
    // Runs once the dictionary exists.
    m_controller.buildInitialSettingValuesDico();
    createTrackingForDisplayHelp();

    // Formatters and spans: the text fields accept what their format writes.
    for (int method : adjust::kStep2Methods) {
        for (const adjust::SettingControlRow& row : adjust::setting_control_rows(method)) {
            const SettingControls* controls = controlsFor(method, row.slot);
            if (!controls || !controls->slider) continue;
            // Slider positions are values times the scale. With a scale of 10, a span of 0 to 5
            // becomes positions 0 to 50, and one page step of 10 moves one whole unit.
            const int scale = adjust::slider_scale(row.format);
            controls->slider->setValueScale(float(scale));
            controls->slider->setRange(int(std::lround(row.sliderMin * scale)),
                                       int(std::lround(row.sliderMax * scale)));
            controls->slider->setPageStep(scale);
            if (controls->textField) controls->textField->setMaxLength(8);
        }
    }

    m_txtRefresh->hide();
    // Detached from the thumbnail box so they stay out of it while generatePresetViewsArr runs;
    // the destructor deletes them.
    if (m_imvTmDef) m_imvTmDef->setParent(nullptr);
    if (m_lblTmDef) m_lblTmDef->setParent(nullptr);
    generatePresetViewsArr();

    // The restored method's controls are filled first; the other methods' controls follow.
    const int method = m_controller.restoreLastChoice();
    updateAllControlsForMethod(method);
    // The other methods' controls show their records too, so a tab shows its settings.
    for (int other : adjust::kStep2Methods)
        if (other != method) updateAllControlsForMethod(other);

    updateControls();
    changeBasePreviewSizeTo(m_controller.previewSizeLevel());
    activationZoomButtons();
    buildPresetList(false);
    m_boxThumbnails->setFocus();

    // Defaults are set after the ranges above, so each default falls within its slider's range.
    for (int m : adjust::kStep2Methods)
        for (const adjust::SettingControlRow& row : adjust::setting_control_rows(m))
            if (const SettingControls* c = controlsFor(m, row.slot); c && c->slider)
                c->slider->setDefaultValue(adjust::setting_default_value(m, row.slot));

    // Connections come last, after all the filling and defaults above.
    connectSettingControls();
    connectPresetControls();
    m_controller.observeWindowNotifications();
    // Until now, resizeEvent and eventFilter do not call userResizedWindow.
    m_loaded = true;
}

const SettingControls* AdjustmentWindow::controlsFor(int method, int slot) const {
    const auto m = m_settingControlsDico.constFind(method);
    if (m == m_settingControlsDico.cend()) {
        platform::logFormat("step2", "nothing for key: Method%d", method);
        return nullptr;
    }
    const auto s = m->constFind(slot);
    if (s == m->cend()) {
        platform::logFormat("step2", "nothing for key: Param%d", slot);
        return nullptr;
    }
    // The pointer points into m_settingControlsDico, so it must not be kept across windowDidLoad,
    // which clears the dictionary.
    return &*s;
}

void AdjustmentWindow::updateControls() {
    for (int i = 0; i < m_methodButtons.size(); ++i) {
        // Button i, tab i and kStep2Methods[i] are the same method because buildMethodSettings
        // made them in one loop.
        const int method = adjust::kStep2Methods[i];
        const bool available = m_controller.isMethodAvailable(method);
        m_methodButtons[i]->setEnabled(available);
        m_tabSettings->setTabEnabled(i, available);
    }
    selectMethodTab(m_controller.curMethod());
    adjustMethodName();
}

void AdjustmentWindow::adjustMethodName() {
    m_lblMethodName->setText(m_controller.methodName());
}

void AdjustmentWindow::showSliderValue(const SettingControls& controls, float value, int method,
                                       int slot) {
    const adjust::SettingControlRow* row = adjust::find_setting_control(method, slot);
    // A slot with no table row shows nothing.
    if (!row) return;
    const float shown = adjust::shown_value_for(*row, value);
    if (controls.slider) {
        // Blocked so that showing a stored value does not send a slider change back through the
        // handlers.
        const QSignalBlocker quiet(controls.slider);
        controls.slider->setValue(adjust::slider_position_for(*row, value));
    }
    if (controls.textField)
        controls.textField->setText(adjust::format_setting_value(shown, row->format));
}

void AdjustmentWindow::updateAllControlsForMethod(int method) {
    const auto entry = m_settingControlsDico.constFind(method);
    const QByteArray data = m_controller.recordForMethod(method);
    // A record of any other size than MethodSettings, or a method without controls, leaves the
    // controls as they are.
    if (entry == m_settingControlsDico.cend() || data.size() != qsizetype(sizeof(MethodSettings)))
        return;
    MethodSettings record;
    std::memcpy(&record, data.constData(), sizeof record);
    for (auto it = entry->cbegin(); it != entry->cend(); ++it) {
        const int slot = it.key();
        // Slots outside the record's range are skipped.
        if (slot < 0 || slot >= kMethodSettingsSlots) continue;
        const float v = record[slot];
        const SettingControls& controls = it.value();
        showSliderValue(controls, v, method, slot);
        if (controls.checkBox) {
            const bool flag = v > 0;  // false for NaN
            // Slot 16 is inverted: v > 0 means slider mode, with the lighting-effects box off.
            // switchLightingEffectMode(flag) has already set the box to !flag.
            if (method == kMethodDetailsEnhancer && slot == 16) {
                switchLightingEffectMode(flag);
                controls.checkBox->setChecked(!flag);
            } else {
                controls.checkBox->setChecked(flag);
            }
        }
        if (method == kMethodDetailsEnhancer && slot == 5) {
            // Only a finite level near the buttons' range reaches the integer conversion.
            const int level = std::isfinite(v) && v > -1.0f && v < 5.0f ? static_cast<int>(v) : -1;
            // The cast truncates toward zero: 2.7 lights button 2, -0.5 lights 0, and 5 or NaN
            // gives -1, lighting none. A null sender means display only.
            updateLightingEffectModeButtons(level, nullptr);
        }
    }
}

void AdjustmentWindow::switchLightingEffectMode(bool sliderMode) {
    {
        // Blocked so that setting the box and its twin from code triggers neither toggled nor
        // their handlers.
        const QSignalBlocker quietBox(m_chkSmoothingLightMode);
        const QSignalBlocker quietTwin(m_btxSmoothingLightMode);
        m_chkSmoothingLightMode->setChecked(!sliderMode);
        m_btxSmoothingLightMode->setChecked(!sliderMode);
    }
    // The title reads "Lighting Effects Mode" in slider mode and "Lighting Effects" in button
    // mode.
    m_btxSmoothingLightMode->setText(platform::localizedString(
        sliderMode ? QStringLiteral("Lighting Effects Mode") : QStringLiteral("Lighting Effects")));
    // The system font's 9 pixels are too small to read on the dark box: 10 either way.
    m_btxSmoothingLightMode->setFont(adjust::preferredFont(10, 10));
    setTextColour(m_btxSmoothingLightMode, VexoMiscUtils().frontLightColor());
    auto* slider = findChild<LVSlider*>(QStringLiteral("sldEnhancerSmoothing"));
    auto* field = findChild<QLineEdit*>(QStringLiteral("txtEnhancerSmoothing"));
    // Slider mode shows the slider, its field and caption and hides the five level buttons; button
    // mode does the opposite.
    if (slider) {
        slider->setEnabled(sliderMode);
        slider->setVisible(sliderMode);
    }
    if (field) field->setVisible(sliderMode);
    m_smoothingCaption->setVisible(sliderMode);
    for (QAbstractButton* b : m_objSmoothingArr) {
        if (!b) continue;
        b->setEnabled(!sliderMode);
        b->setVisible(!sliderMode);
    }
}

void AdjustmentWindow::updateLightingEffectModeButtons(int level, QAbstractButton* sender) {
    for (int k = 0; k < m_objSmoothingArr.size(); ++k) {
        QAbstractButton* b = m_objSmoothingArr[k];
        if (!b) continue;
        b->setCheckable(true);
        // Only the button whose index equals the level is checked and highlighted; -1 clears them
        // all.
        b->setChecked(k == level);
        if (auto* button = qobject_cast<LVAButton*>(b)) button->setIsSelectedPreset(k == level);
    }
    // From here on, only a click (a non-null sender) stores the level.
    if (!sender) return;
    const QByteArray data = m_controller.recordForMethod(1);
    // A record of the wrong size is left as it is, and no refresh follows.
    if (data.size() != qsizetype(sizeof(MethodSettings))) return;
    MethodSettings record;
    std::memcpy(&record, data.constData(), sizeof record);
    // The level goes into slot 5 of method 1's record, which then goes back to the controller as
    // bytes of the same size.
    record[5] = float(level);
    m_controller.updateSettingValuesDicoMethod(
        1, QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
    m_controller.refreshFromControlChange(false);
}

void AdjustmentWindow::enableSettings(bool enabled) {
    // Every control in the dictionary, plus the level buttons, the lighting title, the presets,
    // zoom and Process. The method buttons and the two bottom switches are not touched.
    for (const QMap<int, SettingControls>& slotControls : m_settingControlsDico) {
        for (const SettingControls& c : slotControls) {
            if (c.slider) c.slider->setEnabled(enabled);
            if (c.textField) c.textField->setEnabled(enabled);
            if (c.checkBox) c.checkBox->setEnabled(enabled);
        }
    }
    for (QAbstractButton* b : m_objSmoothingArr)
        if (b) b->setEnabled(enabled);
    m_btxSmoothingLightMode->setEnabled(enabled);
    m_mtrPreset->setEnabled(enabled);
    m_cmbPreset->setEnabled(enabled);
    m_btnZoomMinus->setEnabled(enabled);
    m_btnZoomPlus->setEnabled(enabled);
    m_btnProcess->setEnabled(enabled);
}

void AdjustmentWindow::handleBulkSettingsUpdateForMethod(int method) {
    // The method becomes current before its controls are filled and the preview is rendered.
    m_controller.setCurMethod(method);
    updateAllControlsForMethod(method);
    // The indicator is shown only while the preview and the preset selections are refreshed.
    showRefreshIndicator(true);
    refreshPreview();
    refreshPresetSelections();
    showRefreshIndicator(false);
}

void AdjustmentWindow::reject() {
    // Escape is often pressed to leave a text field: step 2 ends by Process or the close
    // control only, never by a key that would throw the user back to step 1.
}

void AdjustmentWindow::closeEvent(QCloseEvent* event) {
    // The controller can veto the close with the window's current frame; the window then stays
    // open.
    if (!m_controller.windowShouldClose(QRectF(pos(), size()))) {
        event->ignore();
        return;
    }
    event->accept();
    // Ends exec with 0; modalEnded, by contrast, ends it only with a nonzero code.
    QDialog::done(0);
}

void AdjustmentWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Resizes during construction and awakeFromNib are passed to the base class only.
    if (m_loaded) userResizedWindow();
}

bool AdjustmentWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_previewArea && event->type() == QEvent::Resize && m_loaded)
        userResizedWindow();
    // The base result is returned, so the resize still reaches the preview area.
    return QDialog::eventFilter(watched, event);
}

// The controller's members that build and run the window.

AdjustmentWindow* ImageAdjustmentController::window() {
    // Made on first use only. awakeFromNib must run before windowDidLoad because windowDidLoad
    // uses what it sets up, such as m_objSmoothingArr and the scroll areas' widgets.
    if (!m_window) {
        auto window = std::make_unique<AdjustmentWindow>(*this);
        m_window = window.get();
        // m_windowObject owns the window; m_window stays a plain pointer to the same object.
        m_windowObject = std::move(window);
        m_window->awakeFromNib();
        m_window->windowDidLoad();
    }
    return m_window;
}

int ImageAdjustmentController::runModal() {
    AdjustmentWindow* w = window();
    // Reset for each run. exec blocks until done(code) comes from modalEnded or closeEvent, and
    // returns that code.
    m_needToClose = false;
    w->setWindowModality(Qt::ApplicationModal);
    return w->exec();
}
