// The controls gallery: a window styled as the dialogs style themselves (grey 62/256 behind,
// grey 210/256 text), holding every custom control in each of its types and states, with the
// containers the styling walk knows and a help box, laid out in captioned rows. Every control
// is a direct child of the window (layouts own no widgets), so the walk reaches it as it
// reaches a dialog's controls.
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "adjust/adjust.h"
#include "tools/window_shot.h"

namespace windowshot {

namespace {

using adjust::greyOf256;

// Each custom button and the OK button take this fixed size so the rows line up; the preset matrix
// cells keep the height but are 104 wide for their longer titles.
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 26;

// Creates a button titled "Type N" with that button type and selected flag, parented straight to
// the window so the styling walk reaches it; the row layout only places it.
LVAButton* customButton(QWidget* parent, int type, bool selected) {
    auto* button = new LVAButton(QStringLiteral("Type %1").arg(type), parent);
    button->setLVAButtonType(type);
    button->setIsSelectedPreset(selected);
    button->setFixedSize(kButtonWidth, kButtonHeight);
    return button;
}

// Creates a pop-up holding a single item, the title, at a fixed size; the type and size for each
// pop-up come from the popups table in buildControlsGallery.
LVAPopUpButton* popUp(QWidget* parent, int type, const QSize& size, const QString& title,
                      bool enabled) {
    auto* popup = new LVAPopUpButton(parent);
    popup->setLVAPopupType(type);
    popup->addItem(title);
    popup->setFixedSize(size);
    popup->setEnabled(enabled);
    return popup;
}

// Gives a slider of any kind the same 0 to 100 range and a 180 width, so the enabled handle at 70
// and the disabled one at 30 sit at clearly different places. It returns its argument so the call
// can go straight into addWidget.
LVSlider* slider(LVSlider* s, int value, bool enabled) {
    s->setRange(0, 100);
    s->setValue(value);
    s->setEnabled(enabled);
    s->setFixedWidth(180);
    return s;
}

// Right alignment makes captions of differing lengths all end against column 1.
QLabel* caption(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Appends a row at the grid's current row count, so each call lands below the previous one. The
// caption goes in column 0 and a spaced horizontal layout in column 1; the grid owns that layout,
// and the caller adds widgets parented to parent.
QHBoxLayout* row(QGridLayout* grid, QWidget* parent, const QString& captionText) {
    const int r = grid->rowCount();
    grid->addWidget(caption(parent, captionText), r, 0);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    grid->addLayout(line, r, 1);
    return line;
}

}  // namespace

std::unique_ptr<QWidget> buildControlsGallery() {
    auto window = std::make_unique<QWidget>();
    QWidget* w = window.get();
    w->setWindowTitle(QStringLiteral("Lumivex Aurel VK - Controls"));

    // Column 0 holds the captions, and column 1 stretches to take the window's extra width; each
    // row's trailing addStretch then keeps its controls packed to the left.
    auto* grid = new QGridLayout(w);
    grid->setContentsMargins(20, 20, 24, 20);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    grid->setColumnStretch(1, 1);

    // Types 21 to 28 appear twice, first unselected and then with the selected-preset flag, so
    // each type's two looks stand one above the other.
    QHBoxLayout* line = row(grid, w, QStringLiteral("Buttons 21 to 28"));
    for (int type = 21; type <= 28; ++type)
        line->addWidget(customButton(w, type, false));
    line->addStretch();
    line = row(grid, w, QStringLiteral("Selected"));
    for (int type = 21; type <= 28; ++type)
        line->addWidget(customButton(w, type, true));
    line->addStretch();

    line = row(grid, w, QStringLiteral("Types 0 and 29, OK"));
    LVAButton* standard = customButton(w, 0, false);
    adjust::setBezelStyle(standard, adjust::kBezelRounded);  // a standard push button
    line->addWidget(standard);
    line->addWidget(customButton(w, 29, false));
    auto* ok = new QPushButton(QStringLiteral("OK"), w);
    adjust::setBezelStyle(ok, adjust::kBezelRegularSquare);  // set aside: keeps its own look
    ok->setFixedSize(kButtonWidth, kButtonHeight);
    line->addWidget(ok);
    line->addStretch();

    line = row(grid, w, QStringLiteral("Preset matrix"));
    // The cells are filled row by row from presets: cell (r, c) takes presets[r * 4 + c], so (1,
    // 2) gets index 6, "Balanced". Every cell is handled as an LVAButton of type 21.
    auto* matrix = new ButtonMatrix(2, 4, w);
    matrix->setIntercellSpacing(8, 8);
    const QStringList presets{"Interior",   "Realistic",    "Natural",  "Detailed",
                              "Interior 2", "Architecture", "Balanced", "Vibrant"};
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 4; ++c) {
            auto* cell = static_cast<LVAButton*>(matrix->cellAt(r, c));
            cell->setText(presets[r * 4 + c]);
            cell->setLVAButtonType(21);
            cell->setFixedSize(104, kButtonHeight);
        }
    }
    // Cell (0, 1), "Realistic", is both flagged on its button and selected in the matrix, so both
    // kinds of selection show on the same cell.
    static_cast<LVAButton*>(matrix->cellAt(0, 1))->setIsSelectedPreset(true);
    matrix->selectCell(0, 1);
    line->addWidget(matrix);
    line->addStretch();

    // Each pop-up type is shown at its own size and height; type 100 is drawn at 150 x 17.
    const struct {
        int type;
        QSize size;
        const char* title;
    } popups[] = {{132, {132, 22}, "Medium"},
                  {150, {150, 22}, "User presets"},
                  {195, {195, 26}, "Sharpening: Medium"},
                  {240, {240, 26}, "Align and crop"},
                  {100, {150, 17}, "Type 100"}};
    // The same five pop-ups are built twice, first in an enabled "Pop-ups" row and then in a
    // "Disabled" row.
    for (bool enabled : {true, false}) {
        line = row(grid, w, enabled ? QStringLiteral("Pop-ups") : QStringLiteral("Disabled"));
        for (const auto& p : popups)
            line->addWidget(popUp(w, p.type, p.size, QString::fromLatin1(p.title), enabled), 0,
                            Qt::AlignVCenter);
        line->addStretch();
    }

    // Each slider type gets a row of its own with an enabled slider at 70 and a disabled one at
    // 30, each followed by a label naming its state.
    for (int type : {0, 3}) {
        line = row(grid, w, QStringLiteral("Slider type %1").arg(type));
        for (bool enabled : {true, false}) {
            auto* s = new LVASlider(w);
            s->setLVASliderCellType(type);
            line->addWidget(slider(s, enabled ? 70 : 30, enabled));
            line->addWidget(
                new QLabel(enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"), w));
            line->addSpacing(16);
        }
        line->addStretch();
    }

    line = row(grid, w, QStringLiteral("Plain slider"));
    auto* plain = new LVSlider(w);
    // The default value matches the shown value of 70, and the 48-wide field beside the slider
    // repeats it as text.
    plain->setDefaultValue(70);
    line->addWidget(slider(plain, 70, true));
    auto* value = new QLineEdit(QStringLiteral("70"), w);
    value->setFixedWidth(48);
    value->setAlignment(Qt::AlignRight);
    line->addWidget(value);
    line->addStretch();

    line = row(grid, w, QStringLiteral("Check boxes, text"));
    auto* check = new QCheckBox(QStringLiteral("Show preset thumbnails"), w);
    check->setChecked(true);
    line->addWidget(check);
    auto* thumb = new LVAThumbnailCheckbox(w);
    thumb->setText(QStringLiteral("Photo 2"));
    thumb->setThumbIndex(1);
    thumb->setChecked(true);
    line->addWidget(thumb);
    auto* disabledCheck = new QCheckBox(QStringLiteral("Disabled"), w);
    disabledCheck->setEnabled(false);
    line->addWidget(disabledCheck);
    line->addSpacing(16);
    auto* field = new QLineEdit(QStringLiteral("Borderless field"), w);
    field->setFixedWidth(140);
    line->addWidget(field);
    line->addWidget(new QLabel(QStringLiteral("Borderless label"), w));
    line->addSpacing(16);
    auto* refresh = new QLabel(QStringLiteral("Refreshing preview..."), w);
    line->addWidget(refresh);
    line->addStretch();

    line = row(grid, w, QStringLiteral("Boxes, tabs"));
    // The box's labels are parented to its content view and laid out there with no margins; the
    // box's content margin of 10 supplies the inset.
    auto* box = new BoxView(w);
    box->setFillColor(greyOf256(50));
    box->setBorderColor(greyOf256(30));
    box->setBorderWidth(1);
    box->setContentMargin(10);
    box->setFixedSize(220, 120);
    auto* boxLayout = new QVBoxLayout(box->contentView());
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(new QLabel(QStringLiteral("A box's content view"), box->contentView()));
    boxLayout->addWidget(new QLabel(QStringLiteral("holds labels styled too"), box->contentView()));
    boxLayout->addStretch();
    line->addWidget(box, 0, Qt::AlignTop);

    auto* help = new BoxView(w);
    help->setFillColor(greyOf256(44));
    help->setContentMargin(10);
    help->setFixedSize(360, 120);
    auto* helpLayout = new QVBoxLayout(help->contentView());
    helpLayout->setContentsMargins(0, 0, 0, 0);
    // The text is the contextual help for "Strength", word-wrapped inside the fixed 360 x 120 box.
    auto* helpText = new QLabel(StringUtils().contextualHelpFor(QStringLiteral("Strength")),
                                help->contentView());
    helpText->setWordWrap(true);
    helpText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    helpLayout->addWidget(helpText);
    line->addWidget(help, 0, Qt::AlignTop);

    auto* tabs = new LVATabView(w);
    tabs->setFixedSize(260, 120);
    // The two pages differ only by their tab titles; each holds the same placeholder label.
    for (const char* name : {"Photos", "Report"}) {
        auto* page = new QWidget;
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->addWidget(new QLabel(QStringLiteral("Drop photos here"), page));
        pageLayout->addStretch();
        tabs->addTab(page, QString::fromLatin1(name));
    }
    line->addWidget(tabs, 0, Qt::AlignTop);
    line->addStretch();
    // An empty row after the last one takes all the spare height, so the captioned rows stay
    // together at the top.
    grid->setRowStretch(grid->rowCount(), 1);

    // The window's own styling pass, as a dialog does it.
    VexoMiscUtils utils;
    // The pass runs only after every control exists, so it meets all of them. The per-widget
    // palette and font settings below come after it, so they are applied last.
    utils.adjustStyleForWindow(w, {{"ColorBack", greyOf256(62)}, {"ColorText", greyOf256(210)}});
    // What the windows then do by hand: the help text in the preferred font (or the system
    // font at 11) and light grey, the refresh indicator's colour, the tabs' pages styled each.
    helpText->setFont(adjust::preferredFont(12, 11));
    QPalette helpPalette = helpText->palette();
    helpPalette.setColor(QPalette::WindowText, greyOf256(210));
    helpText->setPalette(helpPalette);
    QPalette refreshPalette = refresh->palette();
    // The refresh label takes the colour given for the dark scheme, matching the dark window.
    refreshPalette.setColor(QPalette::WindowText,
                            utils.getColorForRefresh(QStringLiteral("ColorSchemeDark")));
    refresh->setPalette(refreshPalette);
    for (int i = 0; i < tabs->count(); ++i)
        utils.setBackAndFontColorsFor(tabs->widget(i), false, true);
    // The style draws a tab view's pane and tabs from its Button role and their titles in
    // WindowText: a darker grey and the light text keep it with the rest of the window.
    QPalette tabPalette = tabs->palette();
    tabPalette.setColor(QPalette::Button, greyOf256(72));
    tabPalette.setColor(QPalette::WindowText, greyOf256(210));
    tabs->setPalette(tabPalette);
    // Hands the window to the caller; every widget and layout built here descends from it, so
    // destroying the window frees them all.
    return window;
}

}  // namespace windowshot
