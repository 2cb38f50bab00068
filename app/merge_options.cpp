// MergeOptions: the layout built in code, the set-up when the window loads, the enabling rules,
// OK and Cancel, and the hover help of its four controls.
//
// The stored alignment dictionary may come from a hand-edited file: an entry that is not a
// number reads as absent and leaves the box as the layout has it. The stored ghost settings
// are deliberately not read back: every showing starts at "Medium" with the ghost box off, so
// that ghost removal is a choice made for the set at hand.
#include "app/merge_options.h"

#include <algorithm>

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "adjust/custom_controls.h"
#include "adjust/string_utils.h"
#include "adjust/vexo_misc_utils.h"
#include "adjust/window_helpers.h"
#include "app/dialog_palette.h"
#include "objects/app/dictionary_numbers.h"
#include "objects/app/merge_settings.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/hover_help.h"

namespace {

using adjust::tr_;

// The strength titles, weakest first; the stored value is index x 15 + 20.
constexpr const char* kStrengthTitles[] = {"Very Mild", "Mild", "Medium", "Strong", "Very Strong"};
constexpr int kMediumIndex = 2;

// The help box holds the longest text shown (the strength's, whole) without scrolling.
constexpr int kHelpLines = 6;
constexpr int kDialogWidth = 440;

QCheckBox* makeCheckBox(const char* name, const QString& title, QWidget* parent) {
    auto* box = new QCheckBox(title, parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

QPushButton* makeButton(const char* name, const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QLatin1String(name));
    button->setMinimumSize(96, 30);
    return button;
}

}  // namespace

MergeOptions::MergeOptions(platform::Defaults& defaults, QWidget* parent)
    : QDialog(parent), m_defaults(defaults) {
    // The layout "MergeOptions": every control a direct child of the window, where the styling
    // walk finds it; the help text inside its box.
    setObjectName(QStringLiteral("MergeOptions"));
    setWindowTitle(tr_("Merge Options"));
    chkAlign = makeCheckBox("chkAlign", tr_("Align source images"), this);
    chkCrop = makeCheckBox("chkCrop", tr_("Crop aligned images"), this);
    chkGhost = makeCheckBox("chkGhost", tr_("Remove ghosts"), this);
    chkAlign->setChecked(true);
    chkCrop->setChecked(true);
    chkGhost->setChecked(false);
    lblDeghostingLabel = new QLabel(tr_("Ghost removal strength:"), this);
    lblDeghostingLabel->setObjectName(QStringLiteral("lblDeghostingLabel"));
    cmbDeghosting = new LVAPopUpButton(this);
    cmbDeghosting->setObjectName(QStringLiteral("cmbDeghosting"));
    cmbDeghosting->setFixedSize(132, 22);
    boxHelp = new BoxView(this);
    boxHelp->setObjectName(QStringLiteral("boxHelp"));
    boxHelp->setCornerRadius(5);
    boxHelp->setBorderWidth(1);
    boxHelp->setContentMargin(10);
    txtHelp = new QLabel(boxHelp->contentView());
    txtHelp->setObjectName(QStringLiteral("txtHelp"));
    txtHelp->setWordWrap(true);
    txtHelp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* helpLayout = new QVBoxLayout(boxHelp->contentView());
    helpLayout->setContentsMargins(0, 0, 0, 0);
    helpLayout->addWidget(txtHelp);
    btnCancel = makeButton("btnCancel", tr_("Cancel"), this);
    btnOK = makeButton("btnOK", tr_("OK"), this);
    btnOK->setDefault(true);
    btnCancel->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 18, 22, 18);
    layout->setSpacing(8);
    layout->addWidget(chkAlign);
    auto* cropRow = new QHBoxLayout;
    cropRow->addSpacing(22);
    cropRow->addWidget(chkCrop);
    layout->addLayout(cropRow);
    layout->addSpacing(6);
    layout->addWidget(chkGhost);
    auto* strengthRow = new QHBoxLayout;
    strengthRow->addSpacing(22);
    strengthRow->addWidget(lblDeghostingLabel);
    strengthRow->addSpacing(8);
    strengthRow->addWidget(cmbDeghosting);
    strengthRow->addStretch();
    layout->addLayout(strengthRow);
    layout->addSpacing(8);
    layout->addWidget(boxHelp);
    layout->addSpacing(4);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnCancel);
    buttons->addSpacing(8);
    buttons->addWidget(btnOK);
    layout->addLayout(buttons);

    connect(chkAlign, &QCheckBox::clicked, this, &MergeOptions::checkAlign);
    connect(chkCrop, &QCheckBox::clicked, this, &MergeOptions::checkCrop);
    connect(chkGhost, &QCheckBox::clicked, this, &MergeOptions::checkGhostRemoval);
    connect(btnOK, &QPushButton::clicked, this, &MergeOptions::clickOK);
    connect(btnCancel, &QPushButton::clicked, this, &MergeOptions::clickCancel);
}

MergeOptions::~MergeOptions() {
    removeTrackingForDisplayHelp();
}

void MergeOptions::loadWindow() {
    if (m_loaded) return;
    m_loaded = true;
    awakeFromNib();
    windowDidLoad();
}

int MergeOptions::exec() {
    loadWindow();
    return QDialog::exec();
}

void MergeOptions::setVisible(bool visible) {
    if (visible) loadWindow();
    QDialog::setVisible(visible);
}

void MergeOptions::awakeFromNib() {
    using adjust::greyOf256;
    // 1. The dark styling; the help text in its own font and colour; the strength pop-up's
    // small bezel.
    app_style::applyDarkControlPalette(this);
    VexoMiscUtils utils;
    utils.adjustStyleForWindow(this, {{QStringLiteral("ColorBack"), greyOf256(62)},
                                      {QStringLiteral("ColorText"), greyOf256(210)}});
    boxHelp->setFillColor(greyOf256(52));
    boxHelp->setBorderColor(greyOf256(90));
    txtHelp->setFont(adjust::preferredFont(12, 11));
    QPalette help = txtHelp->palette();
    help.setColor(QPalette::WindowText, greyOf256(210));
    help.setColor(QPalette::Window, greyOf256(52));
    txtHelp->setPalette(help);
    txtHelp->setFixedHeight(txtHelp->fontMetrics().lineSpacing() * kHelpLines);
    cmbDeghosting->setLVAPopupType(132);

    // 2. The strength controls follow the ghost box as the layout leaves it.
    changeDeghost();

    // 3. Beside the step-1 window, when there is one.
    setFixedWidth(kDialogWidth);
    adjustSize();
    setFixedSize(size());
    if (m_step1WindowFrame.width() > 0 && m_step1WindowFrame.height() > 0) {
        const QScreen* screen = QGuiApplication::screenAt(m_step1WindowFrame.center().toPoint());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QPointF at = placementFor(m_step1WindowFrame, QSizeF(frameGeometry().size()),
                                            QRectF(screen->availableGeometry()));
            move(int(at.x()), int(at.y()));
        }
    }

    // 4. Align and crop as stored, each entry only when it holds a number.
    if (const std::optional<QVariantMap> stored =
            m_defaults.dictionaryForKey(QString::fromLatin1(lv_objects::kAlignmentSettingsKey))) {
        if (const auto align = lv_objects::int32_for_key(*stored, lv_objects::kNeedAlignmentKey))
            chkAlign->setChecked(*align != 0);
        if (const auto crop = lv_objects::int32_for_key(*stored, lv_objects::kCropKey))
            chkCrop->setChecked(*crop != 0);
    }

    // 5.
    changeAlign();

    // 6. The strengths, at "Medium" on every showing.
    cmbDeghosting->clear();
    for (const char* title : kStrengthTitles)
        cmbDeghosting->addItem(tr_(title));
    cmbDeghosting->setCurrentIndex(kMediumIndex);

    // 7. The help of the four controls (the strength label shares the pop-up's).
    m_arrControls = {QVariant::fromValue<QWidget*>(chkAlign),
                     QStringLiteral("AlignImages"),
                     QVariant::fromValue<QWidget*>(chkCrop),
                     QStringLiteral("AlignCrop"),
                     QVariant::fromValue<QWidget*>(chkGhost),
                     QStringLiteral("Deghost"),
                     QVariant::fromValue<QWidget*>(cmbDeghosting),
                     QStringLiteral("DeghostingStrength2"),
                     QVariant::fromValue<QWidget*>(lblDeghostingLabel),
                     QStringLiteral("DeghostingStrength2")};
    createTrackingForDisplayHelp();
}

QPointF MergeOptions::placementFor(const QRectF& step1Frame, const QSizeF& size,
                                   const QRectF& screen) {
    const float width = float(size.width());
    const float screenRight = float(screen.x() + screen.width());
    const float step1Right = float(step1Frame.x() + step1Frame.width());
    const float x = std::min(screenRight - width - kScreenMargin, step1Right - 0.8f * width);
    const float y =
        std::max(float(screen.y()) + kScreenMargin, float(step1Frame.y()) - kRiseAboveStep1);
    return {x, y};
}

void MergeOptions::checkAlign() {
    changeAlign();
}

void MergeOptions::checkGhostRemoval() {
    changeDeghost();
}

void MergeOptions::changeAlign() {
    const bool align = chkAlign->isChecked();
    chkCrop->setEnabled(align);
    // Without alignment there is no border to crop: the box shows the crop as done.
    if (!align) chkCrop->setChecked(true);
}

void MergeOptions::changeDeghost() {
    const bool ghost = chkGhost->isChecked();
    cmbDeghosting->setEnabled(ghost);
    adjustTextColorForState(lblDeghostingLabel, ghost);
}

void MergeOptions::adjustTextColorForState(QLabel* field, bool state) {
    if (!field) return;
    const QColor colour = adjust::greyOf256(state ? 210 : 150);
    QPalette palette = field->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, colour);
    field->setPalette(palette);
}

int MergeOptions::getDeghostingValue() const {
    return cmbDeghosting->currentIndex() * kStrengthStep + kStrengthBase;
}

void MergeOptions::clickOK() {
    btnOK->setEnabled(false);
    btnCancel->setEnabled(false);
    m_defaults.setDictionary(
        QString::fromLatin1(lv_objects::kAlignmentSettingsKey),
        {{QString::fromLatin1(lv_objects::kNeedAlignmentKey), int(chkAlign->isChecked())},
         {QString::fromLatin1(lv_objects::kCropKey), int(chkCrop->isChecked())}});
    m_defaults.setDictionary(
        QString::fromLatin1(lv_objects::kGhostRemovalSettingsKey),
        {{QString::fromLatin1(lv_objects::kNeedGhostRemovalKey), int(chkGhost->isChecked())},
         {QString::fromLatin1(lv_objects::kDeghostingStrengthKey), getDeghostingValue()}});
    m_defaults.synchronize();
    done(1);
}

void MergeOptions::clickCancel() {
    done(0);
}

void MergeOptions::reject() {
    // Without this the close control and Escape would end the loop with no stated outcome:
    // they are Cancel.
    clickCancel();
}

void MergeOptions::createTrackingForDisplayHelp() {
    removeTrackingForDisplayHelp();
    m_arrTrackingAreas = std::make_unique<platform::HoverHelp>([this](const QString& key) {
        if (key.isEmpty())
            mouseExited();
        else
            mouseEntered(key);
    });
    for (qsizetype i = 0; i + 1 < m_arrControls.size(); i += 2)
        m_arrTrackingAreas->registerWidget(m_arrControls[i].value<QWidget*>(),
                                           m_arrControls[i + 1].toString());
}

void MergeOptions::removeTrackingForDisplayHelp() {
    m_arrTrackingAreas.reset();
}

void MergeOptions::mouseEntered(const QString& controlName) {
    if (controlName.isEmpty()) return;
    QString text = StringUtils().contextualHelpFor(controlName);
    if (text.isEmpty()) return;
    if (controlName == QLatin1String("Deghost") ||
        controlName == QLatin1String("DeghostingStrength")) {
        // The dialog's box holds the first paragraph only.
        const qsizetype paragraphEnd = text.indexOf(QLatin1String("\n\n"));
        if (paragraphEnd >= 0) text.truncate(paragraphEnd);
        if (text.isEmpty()) text = QStringLiteral(" ");
    }
    txtHelp->setText(text);
}

void MergeOptions::mouseExited() {
    txtHelp->setText(QString());
}

int runMergeOptionsDialog(const QRect& step1Frame, platform::Defaults& defaults) {
    MergeOptions dialog(defaults);
    dialog.setStep1WindowFrame(step1Frame.isValid() ? QRectF(step1Frame) : QRectF());
    dialog.setWindowModality(Qt::ApplicationModal);
    const int code = dialog.exec();
    dialog.close();
    return code == 1 ? 1 : 0;
}
