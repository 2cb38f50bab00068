// The step-1 window's left-hand panel and its two panels: the topic links with their information
// buttons, the Preferences button, the help panel that shows a topic's page from the resources
// and the video panel that plays the tutorial movie. Both panels are windows of their own that
// belong to the step-1 window: they are placed against it, close when it closes and never keep
// the application running. Web addresses come from the strings table, so that they can be
// changed without touching the code, and reach the browser only through platform::Workspace.
#include <QAbstractButton>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "adjust/control_images.h"
#include "adjust/custom_controls.h"
#include "adjust/vexo_misc_utils.h"
#include "adjust/window_helpers.h"
#include "app/image_selection_controller.h"
#include "app/selection_window.h"
#include "platform/bundle.h"
#include "platform/html_view.h"
#include "platform/movie_panel.h"
#include "platform/workspace.h"

namespace {

using adjust::tr_;

// The panel's greys, in 256ths: 1 its background, 3 the links, 4 the section label.
constexpr int kGrey1 = 62, kGrey3 = 237, kGrey4 = 176;

/// A button of the panel that marks its focus only when the keyboard brought it there: the
/// window hands focus to the panel's first button whenever Browse hides, and a mark the user
/// did not ask for would read as a selected topic.
class PanelButton : public QAbstractButton {
  public:
    using QAbstractButton::QAbstractButton;

  protected:
    void focusInEvent(QFocusEvent* event) override {
        m_keyboardFocus =
            event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        m_keyboardFocus = false;
        QAbstractButton::focusOutEvent(event);
    }
    void drawFocusMark(QPainter& painter) const {
        if (!hasFocus() || !m_keyboardFocus) return;
        painter.setOpacity(1);
        painter.setPen(QPen(adjust::greyOf256(140), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

  private:
    bool m_keyboardFocus = false;
};

/// A topic link: its title underlined in grey 3 on grey 1, drawn pushed in (shifted, on a
/// darker ground) while pressed.
class HelpLinkButton : public PanelButton {
  public:
    HelpLinkButton(const QString& title, const QFont& font, QWidget* parent) : PanelButton(parent) {
        setText(title);
        QFont underlined = font;
        underlined.setUnderline(true);
        setFont(underlined);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 6, metrics.height() + 4};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const bool pushed = isDown();
        painter.fillRect(rect(), adjust::greyOf256(pushed ? kGrey1 - 18 : kGrey1));
        const QColor ink = adjust::greyOf256(kGrey3);
        painter.setPen(isEnabled() ? ink : ink.darker(180));
        painter.setFont(font());
        painter.drawText(rect().adjusted(3, 2, -3, -2).translated(pushed ? 1 : 0, pushed ? 1 : 0),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
        drawFocusMark(painter);
    }
};

/// An information button: the "InfoIcon" image, centred; its title (the topic's) is not
/// drawn but titles the help panel.
class InfoButton : public PanelButton {
  public:
    InfoButton(const QString& title, QWidget* parent) : PanelButton(parent) {
        setText(title);
        setToolTip(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(18, 18);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (isDown()) painter.setOpacity(0.7);
        const QString name = QStringLiteral("InfoIcon");
        const QImage* image = adjust::controlImage(name);
        const QSizeF size = image ? QSizeF(image->size()) : QSizeF(16, 16);
        adjust::drawControlImage(
            painter, name,
            QRectF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0, size.width(),
                   size.height()));
        drawFocusMark(painter);
    }
};

struct TopicEntry {
    SelectionWindow::HelpTopic topic;
    const char* title;
    const char* page;
};

// In the panel's order; the titles name the panels too.
constexpr TopicEntry kTopics[SelectionWindow::kHelpTopicCount] = {
    {SelectionWindow::HelpTopic::BracketedPhotos, "Bracketed Photos", "bracketed-photos"},
    {SelectionWindow::HelpTopic::SinglePhoto, "Using a Single Photo", "use-single-photo"},
    {SelectionWindow::HelpTopic::Equipment, "Equipment", "equipment"},
    {SelectionWindow::HelpTopic::TakingExposures, "Taking Exposures",
     "exposure-bracketing-simple-technique"},
    {SelectionWindow::HelpTopic::RawOrJpeg, "RAW or JPEG?", "use-raw-or-jpeg"},
    {SelectionWindow::HelpTopic::CheckList, "Check List", "photo-session-checklist"},
    {SelectionWindow::HelpTopic::VideoTutorials, "Video Tutorials", nullptr},
};

// The title of the help page at source: its topic's, else the page's own.
QString helpPageTitle(const QUrl& source, const QString& documentTitle) {
    const QString page = QFileInfo(source.toLocalFile()).completeBaseName();
    for (const TopicEntry& entry : kTopics)
        if (entry.page && page == QLatin1String(entry.page)) return tr_(entry.title);
    return documentTitle;
}

}  // namespace

QString SelectionWindow::helpPageName(HelpTopic topic) {
    const char* page = kTopics[size_t(topic)].page;
    return page ? QString::fromLatin1(page) : QString();
}

void SelectionWindow::buildLeftSide() {
    m_boxLeftSide = new BoxView(this);
    m_boxLeftSide->setFixedWidth(230);
    m_boxLeftSide->setCornerRadius(6);
    m_boxLeftSide->setBorderWidth(1);
    QWidget* content = m_boxLeftSide->contentView();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 18, 12, 16);
    layout->setSpacing(6);

    auto* heading = new QLabel(tr_("Help & Tips"), content);
    QFont headingFont = adjust::preferredFont(16, 15);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    layout->addSpacing(6);

    const QFont linkFont = adjust::preferredFont(14, 13);
    auto addTopic = [&](const TopicEntry& entry) {
        const QString title = tr_(entry.title);
        QFont font = linkFont;
        font.setBold(entry.topic == HelpTopic::TakingExposures);
        auto* info = new InfoButton(title, content);
        auto* link = new HelpLinkButton(title, font, content);
        const size_t k = size_t(entry.topic);
        info->setObjectName(QStringLiteral("btnHelp%1").arg(k));
        link->setObjectName(QStringLiteral("btnLink%1").arg(k));
        m_btnHelp[k] = info;
        m_btnLink[k] = link;
        for (QAbstractButton* b :
             {static_cast<QAbstractButton*>(info), static_cast<QAbstractButton*>(link)})
            connect(b, &QAbstractButton::clicked, this, [this, b] { clickHelp(b); });
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(info);
        row->addWidget(link);
        row->addStretch();
        layout->addLayout(row);
    };
    for (const TopicEntry& entry : kTopics)
        if (entry.topic != HelpTopic::VideoTutorials) addTopic(entry);

    layout->addSpacing(18);
    m_lblInternet = new QLabel(tr_("On the Internet"), content);
    m_lblInternet->setFont(adjust::preferredFont(13, 12));
    layout->addWidget(m_lblInternet);
    addTopic(kTopics[size_t(HelpTopic::VideoTutorials)]);
    layout->addStretch();

    m_btnPreferences = new QPushButton(tr_("Preferences..."), content);
    m_btnPreferences->setObjectName(QStringLiteral("btnPreferences"));
    m_btnPreferences->setAutoDefault(false);
    m_btnPreferences->setFlat(true);
    m_btnPreferences->setFocusPolicy(Qt::TabFocus);
    if (const QImage* gear = adjust::controlImage(QStringLiteral("PreferencesButton"))) {
        m_btnPreferences->setIcon(QIcon(QPixmap::fromImage(*gear)));
        m_btnPreferences->setIconSize(gear->size());
    }
    adjust::setButtonImageName(m_btnPreferences, QStringLiteral("PreferencesButton"));
    m_btnPreferences->setMinimumHeight(30);
    // Off until the application can show preferences (setPreferencesAvailable).
    m_btnPreferences->setEnabled(false);
    connect(m_btnPreferences, &QPushButton::clicked, this, &SelectionWindow::setPreferences);
    layout->addWidget(m_btnPreferences, 0, Qt::AlignLeft);

    // The help panel: a window of its own that never keeps the application running.
    m_panelHelp = new QWidget(this, Qt::Window);
    m_panelHelp->setObjectName(QStringLiteral("panelHelp"));
    m_panelHelp->setAttribute(Qt::WA_QuitOnClose, false);
    auto* panelLayout = new QVBoxLayout(m_panelHelp);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    m_htmlView = new platform::HtmlView(m_panelHelp);
    m_htmlView->setFrameShape(QFrame::NoFrame);
    // The pages carry no margin of their own; the text should not touch the panel's edges.
    m_htmlView->document()->setDocumentMargin(18);
    panelLayout->addWidget(m_htmlView);
    // The panel names the page it shows, also one that a link of another page opened.
    connect(m_htmlView, &QTextBrowser::sourceChanged, m_panelHelp, [this](const QUrl& source) {
        const QString title = helpPageTitle(source, m_htmlView->documentTitle());
        if (!title.isEmpty()) m_panelHelp->setWindowTitle(title);
    });
    m_panelHelp->resize(520, 600);
}

void SelectionWindow::styleLeftSide() {
    using adjust::greyOf256;
    m_boxLeftSide->setFillColor(greyOf256(kGrey1));
    m_boxLeftSide->setBorderColor(palette().color(QPalette::Shadow));

    // The panel's texts light on grey 1; the section label dimmer, in grey 4.
    VexoMiscUtils utils;
    utils.setBackDarkColor(greyOf256(kGrey1));
    utils.setFrontLightColor(greyOf256(kGrey3));
    utils.setBackAndFontColorsFor(this, true, true);
    QPalette internet = m_lblInternet->palette();
    internet.setColor(QPalette::WindowText, greyOf256(kGrey4));
    m_lblInternet->setPalette(internet);

    QPalette preferences = m_btnPreferences->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        preferences.setColor(group, QPalette::Button, greyOf256(kGrey1));
        preferences.setColor(group, QPalette::ButtonText, greyOf256(kGrey3));
    }
    preferences.setColor(QPalette::Disabled, QPalette::Button, greyOf256(kGrey1));
    preferences.setColor(QPalette::Disabled, QPalette::ButtonText, greyOf256(110));
    m_btnPreferences->setPalette(preferences);
    m_btnPreferences->setAutoFillBackground(true);

    // The pages are written dark on white; the view keeps that look in the dark window.
    QPalette page = m_htmlView->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        page.setColor(group, QPalette::Base, Qt::white);
        page.setColor(group, QPalette::Text, QColor(30, 30, 30));
    }
    m_htmlView->setPalette(page);
}

void SelectionWindow::clickHelp(QAbstractButton* sender) {
    int topic = -1;
    for (int k = 0; k < kHelpTopicCount; ++k)
        if (sender && (sender == m_btnLink[size_t(k)] || sender == m_btnHelp[size_t(k)])) topic = k;
    if (topic < 0) return;
    const platform::Bundle& bundle = m_controller.bundle();
    if (HelpTopic(topic) == HelpTopic::VideoTutorials) {
        platform::Workspace::openUrlOrShowAddress(
            QUrl(bundle.localizedString(QString::fromLatin1(kVideoTutorialsKey))));
        return;
    }
    const QString path = bundle.pathForResource(
        helpPageName(HelpTopic(topic)), QStringLiteral("html"), QString::fromLatin1(kHelpFolder));
    // A missing page shows nothing and leaves the panel as it was.
    if (path.isEmpty() || !m_htmlView->loadPage(path)) return;
    m_panelHelp->setWindowTitle(sender->text());
    if (!m_helpPanelPlaced) {
        placePanel(m_panelHelp);
        m_helpPanelPlaced = true;
    }
    m_panelHelp->show();
    m_panelHelp->raise();
    m_panelHelp->activateWindow();
}

void SelectionWindow::clickVideo(QAbstractButton* sender) {
    if (!m_panelVideo) {
        m_panelVideo = new platform::MoviePanel(this);
        m_panelVideo->setObjectName(QStringLiteral("panelVideo"));
        m_panelVideo->setAttribute(Qt::WA_QuitOnClose, false);
        placePanel(m_panelVideo);
    }
    const QString address =
        m_controller.bundle().localizedString(QString::fromLatin1(kTutorialVideoKey));
    // The panel shows itself, titled, once the player has the movie; it logs what it cannot
    // play and stays hidden.
    m_panelVideo->play(QUrl(address), sender ? sender->text() : QString());
}

void SelectionWindow::setPreferences() {
    emit preferencesRequested();
}

void SelectionWindow::setPreferencesAvailable(bool available) {
    m_btnPreferences->setEnabled(available);
}

void SelectionWindow::placePanel(QWidget* panel) const {
    const QRect window = frameGeometry();
    // A panel not shown yet has no frame: the window manager will give it the window's.
    const int frameWidth = panel->isVisible() ? panel->frameGeometry().width()
                                              : panel->width() + window.width() - width();
    panel->move(window.x() + kPanelOffset + window.width() - frameWidth, window.y() + kPanelOffset);
}

void SelectionWindow::windowWillClose() {
    if (m_panelVideo) {
        m_panelVideo->stop();
        m_panelVideo->close();
    }
    m_panelHelp->close();
}
