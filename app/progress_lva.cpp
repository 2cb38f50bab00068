// The progress window. Each report is shown whole and at once (the status line, the
// description and the bar repaint immediately), since the worker's stages can follow each
// other faster than the event loop would otherwise repaint. The bar keeps its own percentage
// so that a determinate bar after an indeterminate one comes back at its last value, as the
// reports expect. The icon band is painted over the image the reports share, grey then white,
// which covers the whole band each time.
#include "app/progress_lva.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include "adjust/vexo_misc_utils.h"
#include "imaging/merge/progress_report.h"
#include "platform/app_icon.h"
#include "platform/bundle.h"

namespace {

using platform::localizedString;

// The bar counts in tenths of a percent, so that fractional reports move it.
constexpr int kBarSteps = 1000;

// The report's status as a finite number, or nothing.
std::optional<double> finiteStatus(const QVariant& value) {
    if (!value.isValid()) return std::nullopt;
    bool ok = false;
    const double p = value.toDouble(&ok);
    if (!ok || !std::isfinite(p)) return std::nullopt;
    return p;
}

QString yesNo(const QVariantMap& dico, const char* key) {
    return dico.value(QLatin1String(key)).toInt() != 0 ? localizedString(QStringLiteral("Yes"))
                                                       : localizedString(QStringLiteral("No"));
}

}  // namespace

ProgressLVA::ProgressLVA(QImage* iconImage, QWidget* parent)
    : QWidget(parent, Qt::Window), m_icon(iconImage) {
    if (!m_icon) {
        m_ownIcon = platform::AppIcon::defaultImage();
        m_icon = &m_ownIcon;
    }
    // The controls are direct children of the window, where the styling walk finds them.
    txtDescr1 = new QLabel(this);
    txtProgress = new QLabel(this);
    progressBar = new QProgressBar(this);
    txtDescr2 = new QLabel(this);
    txtDescr1->setWordWrap(true);
    txtDescr2->setWordWrap(true);
    txtDescr2->setMinimumHeight(txtDescr2->fontMetrics().lineSpacing() * 3);
    txtDescr2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont status = txtProgress->font();
    status.setBold(true);
    txtProgress->setFont(status);
    progressBar->setTextVisible(false);
    progressBar->setFixedHeight(12);
    // The platform's bar is a white trough that glares on the dark window: a dark trough and
    // a light grey fill read the same and sit with the window's text.
    progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar { background-color: #262626; border: 1px solid #1a1a1a; border-radius: 3px; }"
        "QProgressBar::chunk { background-color: #b4b4b4; border-radius: 2px; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(txtDescr1);
    layout->addSpacing(6);
    layout->addWidget(txtProgress);
    layout->addWidget(progressBar);
    layout->addWidget(txtDescr2);
    setFixedWidth(500);

    VexoMiscUtils utils;
    utils.adjustStyleForWindow(this, {{QStringLiteral("ColorBack"), adjust::greyOf256(62)},
                                      {QStringLiteral("ColorText"), adjust::greyOf256(210)}});
    setWindowTitle(localizedString(QStringLiteral("Proceeding to Step 3")));
    const QString first =
        localizedString(QStringLiteral("%1 %2"))
            .arg(localizedString(QStringLiteral("Lumivex Aurel VK")),
                 localizedString(QStringLiteral("is now making the full-size image so that you "
                                                "can add a finishing touch and save it.")));
    txtDescr1->setText(localizedString(QStringLiteral("%1 %2"))
                           .arg(first, localizedString(QStringLiteral(
                                           "This may take a while as the tasks are performed at "
                                           "full resolution."))));
    txtDescr2->setText(QString());
    progressBar->setRange(0, kBarSteps);
    progressBar->setValue(static_cast<int>(std::lround(m_barValue * kBarSteps / 100.0)));
    adjustSize();
}

ProgressLVA::~ProgressLVA() {
    stopObserving();
    platform::AppIcon::reset();
}

void ProgressLVA::startObserving() {
    if (m_token != 0) return;
    m_token = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kProgressReportUpdated), nullptr, platform::Delivery::GuiThread,
        [this](const platform::Notification& n) { receiveProgressUpdateNotif(n.userInfo); });
}

void ProgressLVA::stopObserving() {
    if (m_token == 0) return;
    platform::NotificationCenter::defaultCenter().removeObserver(m_token);
    m_token = 0;
}

void ProgressLVA::receiveProgressUpdateNotif(const QVariantMap& userInfo) {
    const auto text = userInfo.constFind(QLatin1String(kProgressTextKey));
    if (text != userInfo.constEnd()) txtProgress->setText(text->toString());
    const QString description = userInfo.value(QLatin1String(kProgressDescriptionKey)).toString();
    if (description != QLatin1String(kProgressKeepDescription)) txtDescr2->setText(description);
    if (const std::optional<double> p = finiteStatus(userInfo.value(kProgressStatusKey))) {
        showStatus(*p);
        drawIconBand(*p);
    }
    progressBar->repaint();
    txtProgress->repaint();
    txtDescr2->repaint();
    emit reportShown(userInfo);
}

void ProgressLVA::setProgress(const QString& text, const QVariant& status) {
    txtProgress->setText(text);
    if (const std::optional<double> p = finiteStatus(status)) {
        showStatus(*p);
        drawIconBand(*p);
    }
}

void ProgressLVA::setDescription(const QVariantMap& dico) {
    txtDescr1->setText(QStringLiteral("%1: %2, %3: %4")
                           .arg(localizedString(QStringLiteral("Method")),
                                dico.value(QStringLiteral("ProcessingMethod")).toString(),
                                localizedString(QStringLiteral("Photos")),
                                dico.value(QStringLiteral("ImageCount")).toString()));
    txtDescr2->setText(
        QStringLiteral("%1: %2, %3: %4, %5: %6, %7: %8, %9: %10")
            .arg(localizedString(QStringLiteral("Full-size load")), yesNo(dico, "NeedLoadFullRes"),
                 localizedString(QStringLiteral("Raw")), yesNo(dico, "InputIsRAW"),
                 localizedString(QStringLiteral("Noise reduction")), yesNo(dico, "NeedNR"),
                 localizedString(QStringLiteral("Alignment")), yesNo(dico, "NeedAlign"),
                 localizedString(QStringLiteral("Ghost removal")))
            .arg(yesNo(dico, "NeedDeghost")));
}

QString ProgressLVA::statusLine() const {
    return txtProgress->text();
}
QString ProgressLVA::explanation() const {
    return txtDescr1->text();
}
QString ProgressLVA::description() const {
    return txtDescr2->text();
}
bool ProgressLVA::barIsIndeterminate() const {
    return progressBar->maximum() == 0;
}

void ProgressLVA::showStatus(double percent) {
    if (percent > 0) {
        if (percent < 100) m_barValue = percent;
        progressBar->setRange(0, kBarSteps);
        progressBar->setValue(static_cast<int>(std::lround(m_barValue * kBarSteps / 100.0)));
    } else {
        // An empty range is Qt's indeterminate, animated bar.
        progressBar->setRange(0, 0);
    }
}

void ProgressLVA::drawIconBand(double percent) {
    constexpr int size = platform::AppIcon::kSize;
    if (m_icon->size() != QSize(size, size))
        *m_icon = m_icon->isNull()
                      ? platform::AppIcon::defaultImage()
                      : m_icon->scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double done = percent > 0 ? std::min(size * percent * 0.01, double(size)) : 0.0;
    const int white = static_cast<int>(std::lround(done));
    {
        QPainter painter(m_icon);
        const int top = size - kIconBandHeight;
        painter.fillRect(QRect(white, top, size - white, kIconBandHeight), QColor(128, 128, 128));
        painter.fillRect(QRect(0, top, white, kIconBandHeight), Qt::white);
    }
    platform::AppIcon::setImage(*m_icon);
}
