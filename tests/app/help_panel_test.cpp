// The step-1 window's left-hand panel and its help and video panels on the offscreen platform:
// each topic's link and information button show the topic's page titled with their title, a
// missing page changes nothing, the Video Tutorials controls hand the tutorials address to the
// browser, a movie the player cannot open is logged and never shown, the Preferences button,
// and the panels closing with their window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "adjust/custom_controls.h"
#include "adjust/vexo_misc_utils.h"
#include "app/selection_window.h"
#include "platform/alerts.h"
#include "platform/diagnostics.h"
#include "platform/html_view.h"
#include "platform/movie_panel.h"
#include "platform/workspace.h"
#include "tests/app/gui_defaults_fixture.h"
#include "tests/app/source_fixtures.h"
#include "tests/platform/gui_application.h"

namespace lvtest_app {
namespace {

using Topic = SelectionWindow::HelpTopic;

// The fixture catches everything the window hands outward: log categories through its own log
// sink, workspace requests in opened (answered by browserTakes), and alerts in alerts (answered
// with 0). No test therefore reaches a real browser or dialog, and each test can check afterwards
// what was asked for.
class HelpPanel : public GuiDefaultsTest {
  protected:
    void SetUp() override {
        GuiDefaultsTest::SetUp();
        // setLogSink hands back the sink it replaces, which TearDown puts back; only the category
        // of each message is kept, and the text is dropped.
        previousSink = platform::setLogSink(
            [this](const QString& category, const QString&) { logged << category; });
    }
    void TearDown() override {
        // The window is built on the controller and the controller on the bundle, so they are
        // destroyed in that order. The log sink goes back only after the window is gone, so
        // anything logged while the window closes still lands in logged. The sink captures this,
        // so it must be restored before the fixture itself is destroyed.
        window.reset();
        controller.reset();
        bundle.reset();
        platform::setLogSink(previousSink);
        defaults.reset();
        GuiDefaultsTest::TearDown();
    }
    /// A window on bundle (the application's own when null).
    void open(const platform::Bundle* on = nullptr) {
        controller = std::make_unique<ImageSelectionController>(
            *defaults, on ? *on : platform::Bundle::main());
        window = std::make_unique<SelectionWindow>(*controller, *defaults);
        window->show();
        // Lets the show take effect before a test clicks controls or reads geometry.
        QApplication::processEvents();
    }
    /// A resources folder of the test with the given help pages (copied from the application's)
    /// and a strings table.
    const platform::Bundle& privateBundle(const QStringList& pages, const QByteArray& strings) {
        const QDir root(QString::fromStdString(path("resources")));
        root.mkpath(QStringLiteral("help_VK"));
        root.mkpath(QStringLiteral("strings"));
        // Each listed page is copied under the same name into help_VK. Any page left out is
        // missing from this bundle, and an empty list gives a help folder with no pages at all.
        for (const QString& page : pages)
            QFile::copy(platform::Bundle::main().pathForResource(page, "html", "help_VK"),
                        root.filePath("help_VK/" + page + ".html"));
        // The test's table stands in for the application's strings. For example, "{}" leaves no
        // strings, and a single entry overrides just that key.
        QFile table(root.filePath(QStringLiteral("strings/en.json")));
        EXPECT_TRUE(table.open(QIODevice::WriteOnly));
        table.write(strings);
        table.close();
        // The fixture owns the bundle, so the reference returned here outlives the controller
        // built on it until TearDown.
        bundle = std::make_unique<platform::Bundle>(root.path(), QStringLiteral("en_US"));
        return *bundle;
    }
    QString shownPage() const {
        // The base name of the file the help view shows; ".../help_VK/equipment.html" gives
        // "equipment", and an empty source gives an empty string.
        return QFileInfo(window->helpView()->source().toLocalFile()).completeBaseName();
    }

    std::unique_ptr<platform::Bundle> bundle;
    std::unique_ptr<ImageSelectionController> controller;
    std::unique_ptr<SelectionWindow> window;
    platform::LogSink previousSink;
    QStringList logged;
    std::vector<platform::WorkspaceRequest> opened;
    bool browserTakes = true;  // whether a browser takes the addresses
    // Every workspace request is recorded, whether or not the browser takes it.
    platform::Workspace::ScopedHandler browser{[this](const platform::WorkspaceRequest& r) {
        opened.push_back(r);
        return browserTakes;
    }};
    std::vector<platform::AlertRequest> alerts;
    // Answering 0 returns at once, without showing anything.
    platform::Alerts::ScopedHandler alertRecorder{[this](const platform::AlertRequest& r) {
        alerts.push_back(r);
        return 0;
    }};
};

TEST_F(HelpPanel, EachTopicShowsItsPageTitledByTheClickedControl) {
    open();
    struct Case {
        Topic topic;
        const char* page;
        const char* title;
    };
    const Case cases[] = {
        {Topic::BracketedPhotos, "bracketed-photos", "Bracketed Photos"},
        {Topic::SinglePhoto, "use-single-photo", "Using a Single Photo"},
        {Topic::RawOrJpeg, "use-raw-or-jpeg", "RAW or JPEG?"},
        {Topic::Equipment, "equipment", "Equipment"},
        {Topic::TakingExposures, "exposure-bracketing-simple-technique", "Taking Exposures"},
        {Topic::CheckList, "photo-session-checklist", "Check List"},
    };
    // Each topic is reached both by its link and by its information button, and both must give the
    // same page and title.
    for (const Case& c : cases) {
        for (QAbstractButton* control :
             {window->helpLink(c.topic), window->helpInfoButton(c.topic)}) {
            SCOPED_TRACE(std::string(c.page) + " " + control->objectName().toStdString());
            // Hiding the panel first means a visible panel afterwards can only come from this
            // click.
            window->helpPanel()->hide();
            QTest::mouseClick(control, Qt::LeftButton);
            EXPECT_TRUE(window->helpPanel()->isVisible());
            EXPECT_EQ(shownPage(), c.page);
            EXPECT_EQ(window->helpPanel()->windowTitle(), c.title);
            EXPECT_EQ(control->text(), c.title);
            EXPECT_FALSE(window->helpView()->toPlainText().isEmpty());
        }
    }
    // No help control, only the Video Tutorials ones, sends anything to the browser.
    EXPECT_TRUE(opened.empty());
}

// A link of a page opens another page of the help in the panel, which then names that page,
// or a web page in the browser, or nothing.
TEST_F(HelpPanel, APagesLinksStayInTheHelpOrGoToTheBrowser) {
    open();
    QTest::mouseClick(window->helpLink(Topic::BracketedPhotos), Qt::LeftButton);
    platform::HtmlView* view = window->helpView();
    struct Case {
        const char* link;
        const char* pageAfter;   // the page the panel shows afterwards
        const char* titleAfter;  // and the panel's title, which names it
        bool toBrowser;
    };
    // The order matters. The first case loads "equipment", and the next five rely on it staying
    // shown: web addresses go to the browser, while the script, file and up-folder links are
    // dropped. The last two load pages of the same folder.
    const Case cases[] = {
        {"equipment.html", "equipment", "Equipment", false},
        {"https://lumivex.example.notmaker.test/page", "equipment", "Equipment", true},
        {"http://lumivex.example/tips", "equipment", "Equipment", true},
        {"javascript:alert(1)", "equipment", "Equipment", false},
        {"file:///etc/passwd", "equipment", "Equipment", false},
        {"../strings/en.json", "equipment", "Equipment", false},
        {"use-raw-or-jpeg.html", "use-raw-or-jpeg", "RAW or JPEG?", false},
        {"exposure-bracketing-simple-technique.html", "exposure-bracketing-simple-technique",
         "Taking Exposures", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        opened.clear();
        // Emitting the signal acts like clicking that link, without needing the page laid out.
        emit view->anchorClicked(QUrl(QString::fromUtf8(c.link)));
        EXPECT_EQ(shownPage(), c.pageAfter);
        EXPECT_EQ(window->helpPanel()->windowTitle(), c.titleAfter);
        // An ASSERT here, so opened[0] below is read only when exactly one request was made.
        ASSERT_EQ(opened.size(), c.toBrowser ? 1u : 0u);
        if (c.toBrowser) {
            EXPECT_EQ(opened[0].url, QUrl(QString::fromUtf8(c.link)));
        }
    }
}

TEST_F(HelpPanel, TheLinksAreUnderlinedAndTakingExposuresIsBold) {
    open();
    // Topics are numbered 0 to kHelpTopicCount - 1, so the cast reaches each one.
    for (int k = 0; k < SelectionWindow::kHelpTopicCount; ++k) {
        const QFont font = window->helpLink(Topic(k))->font();
        SCOPED_TRACE(k);
        EXPECT_TRUE(font.underline());
        EXPECT_EQ(font.bold(), Topic(k) == Topic::TakingExposures);
        EXPECT_TRUE(font.pixelSize() == 14 || font.pixelSize() == 13);
    }
}

TEST_F(HelpPanel, AMissingPageChangesNothing) {
    // Only bracketed-photos exists in this bundle. Equipment, checked first, must neither show the
    // panel nor load any source.
    open(&privateBundle({"bracketed-photos"}, "{}"));
    QTest::mouseClick(window->helpLink(Topic::Equipment), Qt::LeftButton);
    EXPECT_FALSE(window->helpPanel()->isVisible());
    EXPECT_TRUE(window->helpView()->source().isEmpty());

    QTest::mouseClick(window->helpLink(Topic::BracketedPhotos), Qt::LeftButton);
    ASSERT_TRUE(window->helpPanel()->isVisible());
    const QString text = window->helpView()->toPlainText();
    for (Topic missing : {Topic::Equipment, Topic::CheckList, Topic::SinglePhoto}) {
        // With a page already shown, a topic whose page is missing must leave the page, its text,
        // the title and the visibility exactly as they were.
        QTest::mouseClick(window->helpInfoButton(missing), Qt::LeftButton);
        EXPECT_EQ(shownPage(), "bracketed-photos");
        EXPECT_EQ(window->helpView()->toPlainText(), text);
        EXPECT_EQ(window->helpPanel()->windowTitle(), "Bracketed Photos");
        EXPECT_TRUE(window->helpPanel()->isVisible());
    }
    // Not a control of the panel: nothing either.
    QPushButton stranger("Equipment");
    // A button that is not one of the panel's controls, and a null sender, are both ignored.
    window->clickHelp(&stranger);
    window->clickHelp(nullptr);
    EXPECT_EQ(shownPage(), "bracketed-photos");
}

TEST_F(HelpPanel, VideoTutorialsOpenTheTutorialsAddressInTheBrowser) {
    open();
    // The address is checked first, so that the later comparison is made against a real https
    // address.
    const QUrl expected(platform::Bundle::main().localizedString("VideoTutorialsURL"));
    ASSERT_EQ(expected.scheme(), "https");
    ASSERT_FALSE(expected.host().isEmpty());
    for (QAbstractButton* control :
         {window->helpLink(Topic::VideoTutorials), window->helpInfoButton(Topic::VideoTutorials)})
        QTest::mouseClick(control, Qt::LeftButton);
    // One request per control. No help panel, no video panel and no alert follow.
    ASSERT_EQ(opened.size(), 2u);
    for (const platform::WorkspaceRequest& r : opened) {
        EXPECT_EQ(r.kind, platform::WorkspaceRequest::Kind::WebAddress);
        EXPECT_EQ(r.url, expected);
    }
    EXPECT_FALSE(window->helpPanel()->isVisible());
    EXPECT_EQ(window->videoPanel(), nullptr);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(HelpPanel, WithoutABrowserTheTutorialsAddressIsShownInAnAlert) {
    open();
    // The request is still made and recorded, but refused. The window then shows the address in an
    // alert instead.
    browserTakes = false;
    const QString address = platform::Bundle::main().localizedString("VideoTutorialsURL");
    QTest::mouseClick(window->helpLink(Topic::VideoTutorials), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "The web page could not be opened.");
    EXPECT_TRUE(alerts[0].message.endsWith(address)) << alerts[0].message.toStdString();
}

TEST_F(HelpPanel, AnAddressThatIsNoWebPageNeverReachesTheBrowser) {
    // A strings table whose tutorials entry is not a web address: the workspace refuses it.
    open(&privateBundle({}, R"({"VideoTutorialsURL": "file:///etc/passwd"})"));
    // The request never reaches the handler, so opened stays empty. The refusal is logged under
    // "workspace" and followed by a single alert.
    QTest::mouseClick(window->helpLink(Topic::VideoTutorials), Qt::LeftButton);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(logged.contains("workspace"));
    EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(HelpPanel, AMovieThePlayerCannotOpenIsLoggedAndStaysHidden) {
    // The file is never written, so the address points to a movie the player cannot open.
    const QString missing = QString::fromStdString(path("no-tutorial.mp4"));
    open(&privateBundle({}, QStringLiteral(R"({"TutorialVideoURL": "%1"})")
                                .arg(QUrl::fromLocalFile(missing).toString())
                                .toUtf8()));
    QPushButton sender("Getting Started");
    window->clickVideo(&sender);
    // The video panel is created but stays hidden and holds no movie. Nothing goes to the browser.
    ASSERT_NE(window->videoPanel(), nullptr);
    EXPECT_TRUE(logged.contains("movie"));
    EXPECT_FALSE(window->videoPanel()->isVisible());
    EXPECT_FALSE(window->videoPanel()->hasMovie());
    EXPECT_TRUE(opened.empty());
}

TEST_F(HelpPanel, ThePanelsArePlacedAgainstTheWindowAndCloseWithIt) {
    open();
    window->move(100, 80);
    QTest::mouseClick(window->helpLink(Topic::Equipment), Qt::LeftButton);
    ASSERT_TRUE(window->helpPanel()->isVisible());
    const QRect frame = window->frameGeometry(), panel = window->helpPanel()->frameGeometry();
    // The panel's right edge lies 30 pixels right of the window frame's right edge, and its top 30
    // pixels below the frame's top.
    EXPECT_EQ(panel.x() + panel.width(), frame.x() + frame.width() + 30);
    EXPECT_EQ(panel.y(), frame.y() + 30);
    // With the attribute off, the panel does not count toward Qt's quit when the last window
    // closes.
    EXPECT_FALSE(window->helpPanel()->testAttribute(Qt::WA_QuitOnClose));

    window->closeByProgram();
    EXPECT_FALSE(window->helpPanel()->isVisible());
}

TEST_F(HelpPanel, PreferencesButtonIsOffUntilAvailableAndAsksForPreferences) {
    open();
    QPushButton* button = window->preferencesButton();
    QSignalSpy asked(window.get(), &SelectionWindow::preferencesRequested);
    // A click on the disabled button emits nothing; only after setPreferencesAvailable(true) does
    // one click give one request.
    EXPECT_FALSE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(asked.count(), 0);
    window->setPreferencesAvailable(true);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(asked.count(), 1);
    EXPECT_FALSE(button->icon().isNull());
    // The button and the internet label keep their grey levels of 62 and 176, checked while the
    // button is enabled.
    EXPECT_EQ(button->palette().color(QPalette::Button), adjust::greyOf256(62));
    EXPECT_EQ(window->internetLabel()->palette().color(QPalette::WindowText),
              adjust::greyOf256(176));
    window->setPreferencesAvailable(false);
    EXPECT_FALSE(button->isEnabled());
}

}  // namespace
}  // namespace lvtest_app
