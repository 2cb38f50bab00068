// SelectionWindow: the step-1 window's widgets, its dark styling, the drawn source list, drops
// and the stored position.
#include "app/selection_window.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QVBoxLayout>

#include "adjust/control_images.h"
#include "adjust/custom_controls.h"
#include "adjust/vexo_misc_utils.h"
#include "adjust/window_helpers.h"
#include "app/image_selection_controller.h"
#include "app/source_list_layout.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/html_view.h"

namespace {

using adjust::tr_;

// The window's greys, in 256ths: 1 the left-hand box, 2 the window and the list's box, 3 the
// light text on grey 1, 5 the text on grey 2, 6 the exposure-check hint.
constexpr int kGrey1 = 62, kGrey2 = 44, kGrey3 = 237, kGrey5 = 231, kGrey6 = 200;

/// A check box of the list: the project's check-box images, 30 x 20; a click goes to the
/// controller, which keeps the state.
class SourceCheckBox : public QAbstractButton {
  public:
    // The box is not checkable, so a click never flips it by itself. It only emits clicked, and
    // its look changes through setOn, which drawSourceList and updateControls call with the
    // controller's state.
    explicit SourceCheckBox(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(false);
        setCursor(Qt::PointingHandCursor);
    }
    // Stores the state and schedules a repaint. No signal is emitted, so setting the state from
    // the controller cannot loop back into another click.
    void setOn(bool on) {
        m_on = on;
        update();
    }

  protected:
    // Draws the checked or unchecked image by m_on, dimmed when disabled. Nothing is drawn when
    // the image is not found.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QPainter::RenderHints hints = painter.renderHints();
        painter.setRenderHints(hints | QPainter::SmoothPixmapTransform);
        if (!isEnabled()) painter.setOpacity(0.45);
        const QImage* image = adjust::controlImage(m_on ? QStringLiteral("CheckedBox_large")
                                                        : QStringLiteral("UncheckedBox_large"));
        // Without the image the frame stays empty rather than drawing by a name that has no image.
        if (!image) return;
        // Kept square and centred in the frame.
        const int side = std::min(width(), height());
        // For the 30 x 20 frame the side is 20, so the image fills the rectangle (5, 0, 20, 20).
        adjust::drawControlImage(
            painter,
            m_on ? QStringLiteral("CheckedBox_large") : QStringLiteral("UncheckedBox_large"),
            QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side));
    }

  private:
    bool m_on = false;
};

// Auto-default is off so that focus never makes a button the Return target. Return goes only to
// the button given setDefault in updateControls, or is handled in keyPressEvent.
QPushButton* makeButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    button->setMinimumHeight(30);
    return button;
}

}  // namespace

// The order matters. The widgets are built before the dark style and the help box's position are
// read, because both touch them. The stored place is applied next, then the controller's signals
// are connected. Last, the list and controls are drawn once from the controller's current state.
SelectionWindow::SelectionWindow(ImageSelectionController& controller, platform::Defaults& defaults,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window), m_controller(controller), m_defaults(defaults) {
    const QString name = platform::Bundle::name(), version = platform::Bundle::shortVersion();
    // Without a bundle name the translated fallback title is used. Otherwise the title is "name
    // version", trimmed so that an empty version leaves no trailing space: name "A" with version
    // "" gives "A".
    const QString product = name.isEmpty() ? tr_("Lumivex Aurel")
                                           : QStringLiteral("%1 %2").arg(name, version).trimmed();
    setWindowTitle(QStringLiteral("%1 - %2").arg(product, tr_("Step 1: Load Bracketed Photos")));
    buildWidgets();
    applyDarkStyle();
    // Read right after buildWidgets, the only point where the help box exists and before any later
    // layout changes its place.
    m_yInitBoxHelpExcludeFromMerge = m_boxHelpExcludeFromMerge->y();
    move(initialTopLeft(defaults));

    // Drops are taken by the window; the tab view's own drop code stays off.
    setAcceptDrops(true);
    m_tabRightSide->setAcceptDrops(false);

    connect(&m_controller, &ImageSelectionController::stateChanged, this,
            &SelectionWindow::updateControls);
    connect(&m_controller, &ImageSelectionController::listChanged, this,
            &SelectionWindow::drawSourceList);
    // Shows the status at once, switching the hidden tab bar's page only when the controller's tab
    // differs from the shown one.
    connect(&m_controller, &ImageSelectionController::statusShownNow, this, [this] {
        m_txtRefresh->setText(m_controller.statusText());
        m_txtRefresh->setVisible(!m_controller.statusText().isEmpty());
        if (m_controller.currentTab() != m_tabRightSide->currentIndex())
            m_tabRightSide->setCurrentIndex(m_controller.currentTab());
        // Drawn at once: the thumbnails are made before the event loop runs again.
        m_txtRefresh->repaint();
    });
    // After a save resets step 1, the controls are refreshed and the window is brought to the
    // front and made active.
    connect(&m_controller, &ImageSelectionController::savedAndReset, this, [this] {
        updateControls();
        raise();
        activateWindow();
    });
    connect(m_btnBrowse, &QPushButton::clicked, this, [this] { m_controller.clickBrowse(this); });
    connect(m_btnRestart, &QPushButton::clicked, this, [this] { m_controller.clickRestart(this); });
    // The controller is given the window's frame rectangle, title bar included, at the moment Next
    // is clicked.
    connect(m_btnNext, &QPushButton::clicked, this,
            [this] { m_controller.clickNext(frameGeometry()); });
    connect(m_btnRecommendations, &QPushButton::clicked, this,
            [this] { m_controller.clickRecommendations(); });
    // Called before the first drawSourceList and updateControls, so that they read the
    // controller's state as set for a fresh start.
    m_controller.showResultAndNext(false);
    drawSourceList();
    updateControls();
}

// Tab indexes follow the addTab order: 0 is the start tab and 1 the photos tab, the values the
// controller's currentTab() is compared with. The tab bar is hidden, so only code switches pages.
// The tab view takes all spare width through its stretch of 1.
void SelectionWindow::buildWidgets() {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(16);

    buildLeftSide();
    outer->addWidget(m_boxLeftSide);

    m_tabRightSide = new LVATabView(this);
    m_tabRightSide->setTypes4OpenPanel(m_controller.types4OpenPanel());
    m_tabRightSide->tabBar()->hide();
    m_tabRightSide->setDocumentMode(true);
    outer->addWidget(m_tabRightSide, 1);
    m_tabRightSide->addTab(buildStartTab(), tr_("Start"));
    m_tabRightSide->addTab(buildListTab(), tr_("Photos"));

    setMinimumSize(900, 560);
    resize(1000, 640);
}

// The start tab: an invitation to drop photos or to browse for them.
QWidget* SelectionWindow::buildStartTab() {
    // The stretches above and below share the spare height 2 to 3. With 100 spare pixels, 40 go
    // above and 60 below, so the invitation sits a little above the centre.
    auto* start = new QWidget;
    auto* startLayout = new QVBoxLayout(start);
    startLayout->setContentsMargins(30, 30, 30, 30);
    startLayout->addStretch(2);
    m_lblInvitation = new QLabel(
        tr_("Drop your bracketed photos on this window,\nor click Browse to choose them."), start);
    m_lblInvitation->setAlignment(Qt::AlignCenter);
    m_lblInvitation->setFont(adjust::preferredFont(18, 16));
    startLayout->addWidget(m_lblInvitation);
    startLayout->addSpacing(24);
    m_btnBrowse = makeButton(tr_("Browse..."), start);
    m_btnBrowse->setMinimumWidth(160);
    startLayout->addWidget(m_btnBrowse, 0, Qt::AlignHCenter);
    startLayout->addStretch(3);
    return start;
}

// The list tab: the list's box, the help on leaving photos out, the buttons.
QWidget* SelectionWindow::buildListTab() {
    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(12);
    auto* middle = new QHBoxLayout;
    middle->setSpacing(16);
    // The box is 100 pixels larger each way than the list layout's minimum. It fills its own
    // background so its Window colour from applyDarkStyle shows. The event filter lets each resize
    // redraw the list to fit.
    m_boxSourcePhotos = new QWidget(list);
    m_boxSourcePhotos->setMinimumSize(lv_app::kSourceListMinimumBox.width() + 100,
                                      lv_app::kSourceListMinimumBox.height() + 100);
    m_boxSourcePhotos->setAutoFillBackground(true);
    m_boxSourcePhotos->installEventFilter(this);
    middle->addWidget(m_boxSourcePhotos, 1);
    middle->addLayout(buildReportSide(list));
    listLayout->addLayout(middle, 1);

    // The status line. applyDarkStyle hides it, and updateControls shows it only while the status
    // text is not empty.
    m_txtRefresh = new QLabel(list);
    m_txtRefresh->setFont(adjust::preferredFont(14, 13));
    listLayout->addWidget(m_txtRefresh);

    auto* buttons = new QHBoxLayout;
    m_btnRestart = makeButton(tr_("Reset & Load Other Photos"), list);
    buttons->addWidget(m_btnRestart);
    buttons->addStretch();
    m_btnNext = makeButton(tr_("Next: Merge & Adjust"), list);
    m_btnNext->setMinimumWidth(200);
    buttons->addWidget(m_btnNext);
    listLayout->addLayout(buttons);
    return list;
}

// The column beside the list: the shooting report, above the help on leaving photos out while
// it is shown, then the exposure check's hint and button.
QVBoxLayout* SelectionWindow::buildReportSide(QWidget* list) {
    // The report box and m_sideStretch each have stretch 1, and updateControls shows exactly one
    // of them. Either the report fills the column's spare height, or the empty widget does and the
    // hint and button stay at the bottom.
    auto* side = new QVBoxLayout;
    side->setSpacing(10);
    m_boxRecommendations = new BoxView(list);
    m_boxRecommendations->setFixedWidth(240);
    m_boxRecommendations->setCornerRadius(6);
    m_boxRecommendations->setBorderWidth(1);
    auto* reportLayout = new QVBoxLayout(m_boxRecommendations->contentView());
    reportLayout->setContentsMargins(4, 4, 4, 4);
    m_wbvReport = new platform::HtmlView(m_boxRecommendations->contentView());
    m_wbvReport->setFrameShape(QFrame::NoFrame);
    m_wbvReport->setMinimumHeight(160);
    // The report's bullets hang a little inside the box, not at the rich text's 40 pixels.
    m_wbvReport->document()->setIndentWidth(14);
    reportLayout->addWidget(m_wbvReport);
    // Hidden until the controller reports a shown report.
    m_boxRecommendations->hide();
    side->addWidget(m_boxRecommendations, 1);
    m_boxHelpExcludeFromMerge = new BoxView(list);
    m_boxHelpExcludeFromMerge->setFixedWidth(240);
    m_boxHelpExcludeFromMerge->setCornerRadius(6);
    m_boxHelpExcludeFromMerge->setBorderWidth(1);
    auto* helpLayout = new QVBoxLayout(m_boxHelpExcludeFromMerge->contentView());
    helpLayout->setContentsMargins(12, 10, 12, 10);
    auto* helpText = new QLabel(
        tr_("Uncheck a photo to leave it out of the merge: the others are merged without it. "
            "Leave out a photo that is blurred, or one too dark or too bright to add detail."),
        m_boxHelpExcludeFromMerge->contentView());
    helpText->setWordWrap(true);
    helpLayout->addWidget(helpText);
    side->addWidget(m_boxHelpExcludeFromMerge);
    // An empty widget used only to take up the spare height while no report is shown.
    m_sideStretch = new QWidget(list);
    side->addWidget(m_sideStretch, 1);
    m_lblHelpExposureCheck = new QLabel(
        tr_("Not sure the exposures are right? Let the exposure check look at them."), list);
    m_lblHelpExposureCheck->setWordWrap(true);
    m_lblHelpExposureCheck->setFixedWidth(240);
    side->addWidget(m_lblHelpExposureCheck);
    m_btnRecommendations = makeButton(tr_("Check Exposures"), list);
    side->addWidget(m_btnRecommendations);
    return side;
}

// layout() is the outer row set in buildWidgets, so this works only after construction. The bar is
// placed above the row's contents.
void SelectionWindow::setMenuBar(QMenuBar* bar) {
    layout()->setMenuBar(bar);
}

// Runs after buildWidgets, since it colours widgets made there. The Active and Inactive groups get
// the same colours, so the window does not change look when it loses focus. The Disabled group
// keeps the window grey but dims buttons and all text to grey 120.
void SelectionWindow::applyDarkStyle() {
    using adjust::greyOf256;
    // One dark palette for the whole window, so that no control of the style draws light:
    // window and fields in grey 2, buttons a step lighter, text light.
    QPalette dark = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Window, greyOf256(kGrey2));
        dark.setColor(group, QPalette::Base, greyOf256(34));
        dark.setColor(group, QPalette::AlternateBase, greyOf256(kGrey1));
        dark.setColor(group, QPalette::Button, greyOf256(78));
        dark.setColor(group, QPalette::WindowText, greyOf256(kGrey5));
        dark.setColor(group, QPalette::Text, greyOf256(kGrey5));
        dark.setColor(group, QPalette::ButtonText, greyOf256(kGrey3));
        dark.setColor(group, QPalette::Highlight, greyOf256(110));
        dark.setColor(group, QPalette::HighlightedText, greyOf256(255));
        dark.setColor(group, QPalette::Light, greyOf256(96));
        dark.setColor(group, QPalette::Midlight, greyOf256(84));
        dark.setColor(group, QPalette::Mid, greyOf256(50));
        dark.setColor(group, QPalette::Dark, greyOf256(28));
        dark.setColor(group, QPalette::Shadow, greyOf256(16));
    }
    dark.setColor(QPalette::Disabled, QPalette::Window, greyOf256(kGrey2));
    dark.setColor(QPalette::Disabled, QPalette::Button, greyOf256(60));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, greyOf256(120));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, greyOf256(120));
    dark.setColor(QPalette::Disabled, QPalette::Text, greyOf256(120));
    setPalette(dark);
    setAutoFillBackground(true);

    styleLeftSide();
    // The list's box takes grey 2 as its Window colour; it is painted because the box fills its
    // own background.
    QPalette listPalette = m_boxSourcePhotos->palette();
    listPalette.setColor(QPalette::Window, greyOf256(kGrey2));
    m_boxSourcePhotos->setPalette(listPalette);
    m_boxHelpExcludeFromMerge->setFillColor(greyOf256(kGrey1));
    m_boxHelpExcludeFromMerge->setBorderColor(greyOf256(80));
    m_boxRecommendations->setFillColor(greyOf256(kGrey1));
    m_boxRecommendations->setBorderColor(greyOf256(80));
    QPalette report = m_wbvReport->palette();
    report.setColor(QPalette::Base, greyOf256(kGrey1));
    report.setColor(QPalette::Text, greyOf256(kGrey3));
    m_wbvReport->setPalette(report);

    // The utility is given the window's dark back and light text greys, then applied to each tab
    // page in turn.
    VexoMiscUtils utils;
    utils.setBackDarkColor(greyOf256(kGrey2));
    utils.setFrontLightColor(greyOf256(kGrey5));
    for (int i = 0; i < m_tabRightSide->count(); ++i)
        utils.setBackAndFontColorsFor(m_tabRightSide->widget(i), false, true);
    QPalette hint = m_lblHelpExposureCheck->palette();
    hint.setColor(QPalette::WindowText, greyOf256(kGrey6));
    m_lblHelpExposureCheck->setPalette(hint);
    QPalette refresh = m_txtRefresh->palette();
    refresh.setColor(QPalette::WindowText,
                     utils.getColorForRefresh(QStringLiteral("ColorSchemeDark")));
    m_txtRefresh->setPalette(refresh);
    // Hidden until a status text arrives; updateControls and the statusShownNow handler show it
    // when the text is not empty.
    m_txtRefresh->hide();
}

// The fallback is 50 pixels in from the primary screen's available top-left corner, or (50, 50)
// without a screen. A stored place needs at least two finite numbers. For example, [120.6, 80.2]
// rounds to (121, 80).
QPoint SelectionWindow::initialTopLeft(const platform::Defaults& defaults) {
    QPoint fallback(50, 50);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        fallback = screen->availableGeometry().topLeft() + QPoint(50, 50);
    const QVariantList stored =
        defaults.arrayForKey(QString::fromLatin1(kPositionKey)).value_or(QVariantList());
    if (stored.size() < 2) return fallback;
    bool okX = false, okY = false;
    const float x = stored[0].toFloat(&okX), y = stored[1].toFloat(&okY);
    if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y)) return fallback;
    const QPoint corner(qRound(x), qRound(y));
    // A monitor since removed leaves a corner on no screen: the window would open out of sight.
    if (!QGuiApplication::screenAt(corner)) return fallback;
    return corner;
}

// Only the user's close stores the frame's top-left corner as two floats, the form initialTopLeft
// reads back, and writes it out at once. Either way, the controller is told of every close.
void SelectionWindow::closeEvent(QCloseEvent* event) {
    // Only the user's close stores the place; the program closing the window does not.
    if (!m_closingByProgram) {
        const QPoint corner = frameGeometry().topLeft();
        m_defaults.setArray(QString::fromLatin1(kPositionKey),
                            {QVariant(float(corner.x())), QVariant(float(corner.y()))});
        m_defaults.synchronize();
    }
    m_controller.windowClosed();
    windowWillClose();
    QWidget::closeEvent(event);
}

// close() runs closeEvent before it returns, so the flag is set exactly during that close and
// cleared afterwards.
void SelectionWindow::closeByProgram() {
    m_closingByProgram = true;
    close();
    m_closingByProgram = false;
}

void SelectionWindow::keyPressEvent(QKeyEvent* event) {
    // Return presses the button that holds it (Browse, or Next once a photo is checked).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The target is Next once the controller shows a result, else Browse; it is pressed only
        // when visible and enabled.
        QPushButton* target = m_controller.resultShown() ? m_btnNext : m_btnBrowse;
        if (target->isVisible() && target->isEnabled()) {
            target->click();
            return;
        }
        // The start tab hides Browse once the list shows: it stays the panel's key then.
        if (!m_controller.resultShown()) {
            m_controller.clickBrowse(this);
            return;
        }
    }
    // Other keys, and Return when neither case above applies, go to the default handling.
    QWidget::keyPressEvent(event);
}

// Entering and moving over the window answer alike: the drop is offered only when the
// controller's filter keeps some of its files.
static void answerDragOver(const ImageSelectionController& controller, QDragMoveEvent* event) {
    // Without URLs the path list is empty and the drag is refused, as it is when the controller
    // offers no drop action for the source's possible actions.
    const QStringList paths = event->mimeData()->hasUrls()
                                  ? controller.acceptedDropPaths(event->mimeData()->urls())
                                  : QStringList();
    const Qt::DropAction action = ImageSelectionController::dropOperation(event->possibleActions());
    if (paths.isEmpty() || action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    // Accepted with the controller's chosen action, so the cursor shows that operation during the
    // drag.
    event->setDropAction(action);
    event->accept();
}

// Entering uses the same answer as moving, so a drag is judged alike from its first event on.
void SelectionWindow::dragEnterEvent(QDragEnterEvent* event) {
    answerDragOver(m_controller, event);
}

void SelectionWindow::dragMoveEvent(QDragMoveEvent* event) {
    answerDragOver(m_controller, event);
}

// The paths are filtered again at drop time. The drop is accepted with the controller's operation,
// and performDrop runs only when the filter kept at least one path.
void SelectionWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = event->mimeData()->hasUrls()
                                  ? m_controller.acceptedDropPaths(event->mimeData()->urls())
                                  : QStringList();
    event->setDropAction(ImageSelectionController::dropOperation(event->possibleActions()));
    event->accept();
    if (!paths.isEmpty()) m_controller.performDrop(paths);
}

// A resize of the list's box redraws the list at the new size. The event is still passed on, so
// nothing is consumed here.
bool SelectionWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_boxSourcePhotos && event->type() == QEvent::Resize) drawSourceList();
    return QWidget::eventFilter(watched, event);
}

// Deletes the thumbnails and check boxes drawSourceList made, as direct children of the box.
// Deleting them also drops their click connections.
void SelectionWindow::removeCurrentList() {
    for (QWidget* child : m_boxSourcePhotos->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
}

// The whole list is rebuilt each time: at construction, on listChanged and on each resize of the
// box. The box stays empty with no sources, an empty thumbnail size, or a sample count other than
// 1 or 3.
void SelectionWindow::drawSourceList() {
    removeCurrentList();
    const ImageSelectionController& c = m_controller;
    const QList<SourcePhoto>& sources = c.sources();
    const int n = int(sources.size());
    const QSize thumb(c.wThumbImage(), c.hThumbImage());
    const int spp = c.sppThumbImage();
    if (n == 0 || thumb.isEmpty() || (spp != 1 && spp != 3)) return;
    // There are n boxes for two or more photos and none for one, so a single photo is shown
    // without a box.
    const int checkBoxes = n >= 2 ? n : 0;
    const lv_app::SourceListLayout layout =
        lv_app::layoutSourceList(thumb, n, checkBoxes, m_boxSourcePhotos->size());
    // The bytes one thumbnail needs, rows packed. For example, 160 x 120 x 3 is 57600, and a
    // shorter thumbnail is skipped.
    const qsizetype expected = qsizetype(thumb.width()) * thumb.height() * spp;
    for (int k = 0; k < n && k < int(layout.imageFrames.size()); ++k) {
        const QByteArray& data = sources[k].thumbnail;
        if (data.size() < expected) continue;
        // QImage wraps the bytes in place with a row stride of width x spp, with no padding. The
        // copy gives the pixmap its own pixels, independent of the thumbnail's QByteArray.
        const QImage image(reinterpret_cast<const uchar*>(data.constData()), thumb.width(),
                           thumb.height(), thumb.width() * spp,
                           spp == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        auto* view = new QLabel(m_boxSourcePhotos);
        view->setScaledContents(true);
        view->setPixmap(QPixmap::fromImage(image.copy()));
        view->setGeometry(layout.imageFrames[size_t(k)]);
        view->show();
        // A box is made only where the layout gave a frame for it. Its object name carries k,
        // which updateControls reads back.
        if (k < int(layout.checkBoxFrames.size())) {
            auto* box = new SourceCheckBox(m_boxSourcePhotos);
            box->setObjectName(QStringLiteral("sourceCheckBox%1").arg(k));
            box->setGeometry(layout.checkBoxFrames[size_t(k)]);
            // A source's checkbox value of 1 means on; any other value draws it off.
            box->setOn(sources[k].checkbox == 1);
            box->setEnabled(!c.isDuringProcessAndSave());
            // The click only tells the controller; the box's look changes when the controller's
            // state comes back through updateControls or a redraw.
            connect(box, &QAbstractButton::clicked, this,
                    [this, k] { m_controller.clickCheckBox(k); });
            box->show();
        }
    }
}

// Brings every control in line with the controller: the tab, the status, the button titles, the
// report column, the Return target, the enabled states and the check boxes.
void SelectionWindow::updateControls() {
    const ImageSelectionController& c = m_controller;
    if (m_tabRightSide->currentIndex() != c.currentTab())
        m_tabRightSide->setCurrentIndex(c.currentTab());
    m_txtRefresh->setText(c.statusText());
    m_txtRefresh->setVisible(!c.statusText().isEmpty());

    // A button takes "&" as its mnemonic mark: the titles' ampersands are shown as written.
    auto shown_as_written = [](QString title) {
        return title.replace(QLatin1Char('&'), QStringLiteral("&&"));
    };
    // For example, a title of "Reset & Load" becomes "Reset && Load", which the button shows with
    // a single ampersand.
    m_btnRestart->setText(shown_as_written(c.restartTitle()));
    m_btnNext->setText(shown_as_written(c.nextTitle()));
    // The report is shown only where the exposure check is offered. The hint shows while it is
    // offered and the report is not shown.
    const bool offers = c.offersExposureCheck();
    const bool report = offers && c.reportShown();
    m_lblHelpExposureCheck->setVisible(offers && !report);
    m_boxHelpExcludeFromMerge->setVisible(offers);
    m_boxRecommendations->setVisible(report);
    m_sideStretch->setVisible(!report);
    // The last HTML is kept as a property of the view, so the view is reloaded only when the
    // report text changes.
    if (m_wbvReport->property("lvReportHtml").toString() != c.reportHtml()) {
        m_wbvReport->setProperty("lvReportHtml", c.reportHtml());
        m_wbvReport->setHtml(c.reportHtml());
    }

    // Return presses Browse until a photo is checked, then Next.
    const bool resultShown = c.resultShown();
    m_btnBrowse->setDefault(!resultShown);
    m_btnNext->setDefault(resultShown);
    // Next stays hidden until the controller shows a result.
    m_btnNext->setVisible(resultShown);
    m_btnRecommendations->setVisible(resultShown && offers);
    // The exposure check's button is disabled during processing and saving, like the check boxes.
    m_btnRecommendations->setEnabled(resultShown && offers && !c.isDuringProcessAndSave());
    // One controller state enables or disables Browse, Reset and Next together.
    const bool step1 = c.step1ButtonsEnabled();
    m_btnBrowse->setEnabled(step1);
    m_btnRestart->setEnabled(step1);
    m_btnNext->setEnabled(step1);

    // The index comes from the object name: "sourceCheckBox3".mid(14) is "3". It is bounds-checked
    // against the current sources, which may have changed since the boxes were drawn.
    for (auto* box : m_boxSourcePhotos->findChildren<SourceCheckBox*>()) {
        const int k = box->objectName().mid(14).toInt();
        box->setOn(k >= 0 && k < c.sources().size() && c.sources()[k].checkbox == 1);
        box->setEnabled(!c.isDuringProcessAndSave());
    }
}
