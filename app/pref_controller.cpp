// PrefController: the layout built in code, the set-up from the stored keys, the enabling
// rules and the saves.
//
// Every key may come from a hand-edited file: a value of another kind reads as absent, an
// index outside a pop-up's items (negative, too large, beyond 64 bits) selects nothing and
// leaves the default shown. Each save writes all five keys from the controls, so ghost
// removal is turned off at strength 50 by any change here, and alignment is stored with
// cropping while the dialog is shown (the dialog stores its own choices over these).
#include "app/pref_controller.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "adjust/custom_controls.h"
#include "adjust/vexo_misc_utils.h"
#include "adjust/window_helpers.h"
#include "app/dialog_palette.h"
#include "objects/app/dictionary_numbers.h"
#include "objects/app/merge_settings.h"
#include "platform/bundle.h"
#include "platform/defaults.h"

namespace {

using adjust::tr_;

const QString kSkipMergeOptionsKey = QStringLiteral("SkipMergeOptions");
const QString kRefreshContinuouslyKey = QStringLiteral("RefreshContinuously");

using adjust::key;

constexpr int kBehaviourAlignAndCrop = 0, kBehaviourAlignOnly = 1, kBehaviourNoAlignment = 2;
constexpr int kNeedNRNever = 1, kNeedNRAsk = 2;
constexpr int kWhereDarkerHalf = 0;

LVAPopUpButton* makePopUp(const char* name, std::initializer_list<const char*> titles,
                          QWidget* parent) {
    auto* popUp = new LVAPopUpButton(parent);
    popUp->setObjectName(QLatin1String(name));
    for (const char* title : titles)
        popUp->addItem(tr_(title));
    popUp->setFixedSize(240, 26);
    return popUp;
}

QLabel* makeLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// index selected in popUp when it is one of its items; anything else selects nothing.
void selectIfItem(LVAPopUpButton* popUp, std::optional<int32_t> index) {
    if (index && *index >= 0 && *index < popUp->count()) popUp->setCurrentIndex(*index);
}

}  // namespace

PrefController::PrefController(platform::Defaults& defaults, QWidget* parent)
    : QWidget(parent, Qt::Window), m_defaults(defaults) {
    // The layout "Preferences": the controls are direct children of the window, where the
    // styling walk finds them.
    setObjectName(QStringLiteral("Preferences"));
    setWindowTitle(tr_("Preferences"));
    buildLayout();
    connectActions();
    awakeFromNib();
}

PrefController::~PrefController() = default;

// The headings, the controls and the OK and Restore Defaults buttons, in one grid.
void PrefController::buildLayout() {
    auto* headingMerge = new QLabel(tr_("Merge Options"), this);
    headingMerge->setObjectName(QStringLiteral("heading"));
    chkSkipMergeOptionsDialog = new QCheckBox(tr_("Skip the Merge Options dialog"), this);
    chkSkipMergeOptionsDialog->setObjectName(QStringLiteral("chkSkipMergeOptionsDialog"));
    lblBehaviour = makeLabel(tr_("When skipped:"), this);
    lblBehaviour->setObjectName(QStringLiteral("lblBehaviour"));
    cmbBehaviourMergeOptions = makePopUp(
        "cmbBehaviourMergeOptions", {"Align and crop", "Align, do not crop", "Do not align"}, this);
    auto* headingNR = new QLabel(tr_("Noise Reduction"), this);
    headingNR->setObjectName(QStringLiteral("heading"));
    auto* lblNeedNR = makeLabel(tr_("Reduce noise:"), this);
    cmbPrefNeedNR = makePopUp("cmbPrefNeedNR", {"Always", "Never", "Ask before full size"}, this);
    auto* lblWhereNR = makeLabel(tr_("Photos reduced:"), this);
    cmbPrefWhereNR = makePopUp("cmbPrefWhereNR",
                               {"The darker half", "Darker half and middle", "All photos"}, this);
    auto* headingPreview = new QLabel(tr_("Adjustments"), this);
    headingPreview->setObjectName(QStringLiteral("heading"));
    chkRefreshContinuously = new QCheckBox(tr_("Refresh the preview while a slider moves"), this);
    chkRefreshContinuously->setObjectName(QStringLiteral("chkRefreshContinuously"));
    btnCancel = new QPushButton(tr_("Restore Defaults"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnOK = new QPushButton(tr_("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    for (QPushButton* b : {btnCancel, btnOK}) {
        b->setMinimumSize(110, 30);
        b->setAutoDefault(false);
    }

    // One grid, so that the three pop-ups line up: an indent column, the labels, the pop-ups.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(26, 20, 26, 20);
    layout->setSpacing(0);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    grid->setColumnMinimumWidth(0, 16);
    grid->setColumnStretch(3, 1);
    int row = 0;
    auto section = [&](QWidget* heading, int spaceBefore) {
        if (spaceBefore) grid->setRowMinimumHeight(row++, spaceBefore);
        grid->addWidget(heading, row++, 0, 1, 4);
    };
    auto popUpRow = [&](QLabel* label, LVAPopUpButton* popUp) {
        grid->addWidget(label, row, 1);
        grid->addWidget(popUp, row++, 2);
    };
    section(headingMerge, 0);
    grid->addWidget(chkSkipMergeOptionsDialog, row++, 0, 1, 4);
    popUpRow(lblBehaviour, cmbBehaviourMergeOptions);
    section(headingNR, 6);
    popUpRow(lblNeedNR, cmbPrefNeedNR);
    popUpRow(lblWhereNR, cmbPrefWhereNR);
    section(headingPreview, 6);
    grid->addWidget(chkRefreshContinuously, row++, 0, 1, 4);
    layout->addLayout(grid);
    layout->addSpacing(20);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    layout->addLayout(buttons);
}

void PrefController::connectActions() {
    // User actions only: what the set-up selects is not a change to store.
    connect(chkSkipMergeOptionsDialog, &QCheckBox::clicked, this,
            &PrefController::setPrefSkipMergeOptionsDialog);
    connect(cmbBehaviourMergeOptions, &QComboBox::activated, this,
            &PrefController::setPrefMergeOptions);
    connect(cmbPrefNeedNR, &QComboBox::activated, this, &PrefController::setPrefNeedNR);
    connect(cmbPrefWhereNR, &QComboBox::activated, this, &PrefController::setPrefWhereNR);
    connect(chkRefreshContinuously, &QCheckBox::clicked, this,
            &PrefController::setRefreshWhenSliderStopped);
    connect(btnCancel, &QPushButton::clicked, this, &PrefController::setPrefDefaults);
    connect(btnOK, &QPushButton::clicked, this, &PrefController::closePrefs);
}

void PrefController::awakeFromNib() {
    using adjust::greyOf256;
    // 1. The dark styling at 14 points and the pop-ups' large bezels.
    app_style::applyDarkControlPalette(this);
    VexoMiscUtils utils;
    utils.adjustStyleForWindow(this, {{QStringLiteral("ColorBack"), greyOf256(62)},
                                      {QStringLiteral("ColorText"), greyOf256(210)},
                                      {QStringLiteral("FontSize"), 14}});
    for (QLabel* heading : findChildren<QLabel*>(QStringLiteral("heading"))) {
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
    }
    for (LVAPopUpButton* popUp : {cmbBehaviourMergeOptions, cmbPrefNeedNR, cmbPrefWhereNR})
        popUp->setLVAPopupType(240);

    // 2.
    resetPrefsToDefaults();

    // 3. The skip box: on when stored as 1 or absent (a value of another kind counts as
    // absent), off for any other number.
    if (const std::optional<qint64> skip = m_defaults.integerForKey(kSkipMergeOptionsKey))
        chkSkipMergeOptionsDialog->setChecked(*skip == 1);
    changeSkipMergeOptionsDialog();

    // 4. The behaviour the stored alignment stands for.
    if (const std::optional<QVariantMap> align =
            m_defaults.dictionaryForKey(key(lv_objects::kAlignmentSettingsKey))) {
        int index = kBehaviourAlignAndCrop;
        if (lv_objects::int32_for_key(*align, lv_objects::kNeedAlignmentKey) == 0)
            index = kBehaviourNoAlignment;
        else if (lv_objects::int32_for_key(*align, lv_objects::kCropKey) == 0)
            index = kBehaviourAlignOnly;
        selectIfItem(cmbBehaviourMergeOptions, index);
    }

    // 5. Noise reduction, each value only when it is one of the pop-up's items.
    if (const std::optional<QVariantMap> nr =
            m_defaults.dictionaryForKey(key(lv_objects::kNoiseReductionSettingsKey))) {
        selectIfItem(cmbPrefNeedNR,
                     lv_objects::int32_for_key(*nr, lv_objects::kNeedNoiseReductionKey));
        selectIfItem(cmbPrefWhereNR,
                     lv_objects::int32_for_key(*nr, lv_objects::kNoiseReductionWhereKey));
    }
    changeNR();

    // 6. Any non-zero number follows the slider.
    if (const std::optional<double> refresh = m_defaults.doubleForKey(kRefreshContinuouslyKey))
        chkRefreshContinuously->setChecked(*refresh != 0);

    adjustSize();
}

void PrefController::changeSkipMergeOptionsDialog() {
    const bool skip = chkSkipMergeOptionsDialog->isChecked();
    cmbBehaviourMergeOptions->setEnabled(skip);
    const QColor colour = adjust::greyOf256(skip ? 210 : 150);
    QPalette palette = lblBehaviour->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, colour);
    lblBehaviour->setPalette(palette);
}

void PrefController::changeNR() {
    cmbPrefWhereNR->setEnabled(cmbPrefNeedNR->currentIndex() != kNeedNRNever);
}

void PrefController::setPrefSkipMergeOptionsDialog() {
    changeSkipMergeOptionsDialog();
    savePreferences();
}

void PrefController::setPrefMergeOptions() {
    savePreferences();
}

void PrefController::setPrefNeedNR() {
    savePreferences();
    changeNR();
}

void PrefController::setPrefWhereNR() {
    savePreferences();
}

void PrefController::setRefreshWhenSliderStopped() {
    savePreferences();
}

void PrefController::setPrefDefaults() {
    resetPrefsToDefaults();
    changeSkipMergeOptionsDialog();
    changeNR();
    savePreferences();
}

void PrefController::closePrefs() {
    close();
}

void PrefController::savePreferences() {
    const bool skip = chkSkipMergeOptionsDialog->isChecked();
    m_defaults.setInteger(kSkipMergeOptionsKey, skip ? 1 : 0);

    int needAlignment = 1, crop = 1;
    if (skip) {
        switch (cmbBehaviourMergeOptions->currentIndex()) {
            case kBehaviourAlignOnly:
                crop = 0;
                break;
            case kBehaviourNoAlignment:
                needAlignment = 0;
                break;
            default:
                break;
        }
    }
    m_defaults.setDictionary(
        key(lv_objects::kAlignmentSettingsKey),
        {{key(lv_objects::kNeedAlignmentKey), needAlignment}, {key(lv_objects::kCropKey), crop}});
    m_defaults.setDictionary(key(lv_objects::kGhostRemovalSettingsKey),
                             {{key(lv_objects::kNeedGhostRemovalKey), 0},
                              {key(lv_objects::kDeghostingStrengthKey), 50}});
    m_defaults.setDictionary(
        key(lv_objects::kNoiseReductionSettingsKey),
        {{key(lv_objects::kNeedNoiseReductionKey), cmbPrefNeedNR->currentIndex()},
         {key(lv_objects::kNoiseReductionWhereKey), cmbPrefWhereNR->currentIndex()}});
    m_defaults.setInteger(kRefreshContinuouslyKey, chkRefreshContinuously->isChecked() ? 1 : 0);
    m_defaults.synchronize();
}

void PrefController::resetPrefsToDefaults() {
    chkSkipMergeOptionsDialog->setChecked(m_isRealtorEdition != 0);
    cmbBehaviourMergeOptions->setCurrentIndex(kBehaviourAlignAndCrop);
    cmbPrefNeedNR->setCurrentIndex(kNeedNRAsk);
    cmbPrefWhereNR->setCurrentIndex(kWhereDarkerHalf);
    chkRefreshContinuously->setChecked(false);
}
