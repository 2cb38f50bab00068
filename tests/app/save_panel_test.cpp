// The save panel of step 3 driven by a scripted panel: the names it proposes and returns, the
// Replace question and the refusals, and the application list of the accessory view.
#include "app/save_panel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QStandardPaths>

#include "platform/alerts.h"
#include "platform/file_panels.h"
#include "platform/workspace.h"
#include "tests/app/gui_defaults_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::FilePanelRequest;

// Each test gets empty out and apps folders in its temporary folder, an application search list
// that holds only apps, a new SavePanel over the fixture's defaults, and an alert handler that
// records every alert and answers with alertAnswer.
class SavePanelTest : public lvtest_app::GuiDefaultsTest {
  protected:
    // The application folders are switched to apps before the panel is built. The list they
    // replace is kept, so that TearDown can put it back.
    void SetUp() override {
        GuiDefaultsTest::SetUp();
        fs::create_directories(dir_ / "out");
        fs::create_directories(dir_ / "apps");
        previousFolders = platform::Workspace::setApplicationFolders({q("apps")});
        panel = std::make_unique<SavePanel>(*defaults);
    }
    // The panel was built over *defaults, so it is destroyed before the folders are restored and
    // before the base class tears down.
    void TearDown() override {
        panel.reset();
        platform::Workspace::setApplicationFolders(previousFolders);
        GuiDefaultsTest::TearDown();
    }
    // The absolute path of name inside the test's temporary folder, as a QString; for example,
    // q("out") is the folder that SetUp created.
    QString q(const char* name) const { return QString::fromStdString(path(name)); }
    // Writes a minimal desktop entry into apps. Its Name is what the accessory's application menu
    // shows, such as "Editor" or "Viewer", and it declares JPEG and TIFF types.
    void app(const char* file, const char* name) {
        std::ofstream(dir_ / "apps" / file)
            << "[Desktop Entry]\nType=Application\nName=" << name
            << "\nExec=/bin/sh -c true %f\nMimeType=image/jpeg;image/tiff;\n";
    }
    // Answers the save panel: picks format (-1: as it stands) and types typed (empty: cancel).
    void answer(const QString& typed, int format = -1,
                std::function<void(SaveAccessoryView&)> more = {}) {
        panels.reset();  // the old handler goes first, or it would restore none over the new
        panels = std::make_unique<platform::FilePanels::ScopedHandler>(
            [this, typed, format, more](const FilePanelRequest& r) {
                // Each request is kept for the test to inspect, even when the test cancels.
                requests.push_back(r);
                auto* view = qobject_cast<SaveAccessoryView*>(r.accessory);
                // The format is chosen while the scripted panel is up, as a user would do, so
                // pathToSave reads the accessory's choice only after the panel returns.
                if (view && format >= 0) view->cmbFormat()->setCurrentIndex(format);
                // The extra check runs here because it needs to see the accessory as it is while
                // the panel is open.
                if (view && more) more(*view);
                // One typed path is returned as the single choice; an empty list is how the panel
                // reports Cancel.
                return typed.isEmpty() ? QStringList() : QStringList{typed};
            });
    }

    // Built anew in each SetUp over the fixture's defaults.
    std::unique_ptr<SavePanel> panel;
    // The application folders in force before SetUp, restored in TearDown.
    QStringList previousFolders;
    // Every request that the scripted save panel received, in order.
    std::vector<FilePanelRequest> requests;
    // Replaced by each call to answer; reset explicitly in answer before the new handler is made.
    std::unique_ptr<platform::FilePanels::ScopedHandler> panels;
    std::vector<platform::AlertRequest> alerts;
    // The index of the button that each alert answers with; in the Replace question, 0 is Replace
    // and 1 is Cancel.
    int alertAnswer = 0;
    // As a member, this handler stays installed for the whole test, so no real alert can open.
    platform::Alerts::ScopedHandler alertHandler{[this](const platform::AlertRequest& r) {
        alerts.push_back(r);
        return alertAnswer;
    }};
};

TEST_F(SavePanelTest, ThePanelProposesTheNameInTheLastFolderWithTheAccessory) {
    answer(q("out/house"));
    // Set after answer, which only installs the handler; pathToSave reads the folder when it runs.
    defaults->setString("LastSaveDirectory", q("out"));
    EXPECT_EQ(panel->pathToSave("/photos/IMG_1234_2000x1500.CR2"), q("out/house.jpg"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, FilePanelRequest::Kind::Save);
    // The proposal is the base name without its extension; the returned path gets the extension of
    // the chosen format.
    EXPECT_EQ(requests[0].proposedName, "IMG_1234_2000x1500");
    EXPECT_EQ(requests[0].directory, q("out"));
    // The panel itself is not asked to confirm overwriting, because SavePanel asks its own Replace
    // question (see the test of an existing file).
    EXPECT_FALSE(requests[0].confirmOverwrite);
    EXPECT_EQ(requests[0].accessory, panel->accessorySaveView());
    EXPECT_EQ(panel->accessorySaveView()->cmbFormat()->count(), 2);
    EXPECT_EQ(panel->accessorySaveView()->cmbFormat()->currentIndex(), 1);  // JPEG when absent

    // A folder that has gone, then the Documents folder.
    defaults->setString("LastSaveDirectory", q("gone"));
    // Format 0 is TIFF, so the same typed name now comes back as house.tif; the missing folder
    // sends the panel to Documents.
    defaults->setInteger("LastSaveFormat", 0);
    requests.clear();
    EXPECT_EQ(panel->pathToSave("/photos/a.jpg"), q("out/house.tif"));
    EXPECT_EQ(requests[0].directory,
              QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    // Neither house.jpg nor house.tif exists in out, so there was nothing to replace.
    EXPECT_TRUE(alerts.empty());
}

TEST_F(SavePanelTest, TypedNamesKeepOneExtensionOfTheChosenFormat) {
    struct Case {
        const char* typed;
        int format;
        const char* path;
    } const cases[] = {
        {"out/house", 1, "out/house.jpg"},
        {"out/house.jpg", 1, "out/house.jpg"},
        {"out/house.JPEG", 1, "out/house.jpg"},
        {"out/house.tiff", 0, "out/house.tif"},
    };
    // answer installs a fresh handler on each pass, so each case types its own name with its own
    // format.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Format 1 is JPEG and 0 is TIFF. A typed extension of the same format, in any case or
        // spelling, becomes the canonical one.
        answer(q(c.typed), c.format);
        EXPECT_EQ(panel->pathToSave("/photos/a.jpg"), q(c.path));
    }
    EXPECT_TRUE(alerts.empty());
}

TEST_F(SavePanelTest, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
    // Creates the file that the typed name out/house with JPEG will collide with.
    std::ofstream(dir_ / "out" / "house.jpg") << "older";
    answer(q("out/house"), 1);
    // Index 1 of the buttons {"Replace", "Cancel"}.
    alertAnswer = 1;  // Cancel
    EXPECT_EQ(panel->pathToSave("/photos/a.jpg"), QString());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "house.jpg already exists. Do you want to replace it?");
    // The folder is named only by its last component, "out", not by its full path.
    EXPECT_EQ(alerts[0].message,
              "A file or folder with the same name already exists in out. "
              "Replacing it will overwrite its current contents.");
    EXPECT_EQ(alerts[0].buttons, (QStringList{"Replace", "Cancel"}));
    alertAnswer = 0;  // Replace
    // The second call asks again, so there are two alerts in all.
    EXPECT_EQ(panel->pathToSave("/photos/a.jpg"), q("out/house.jpg"));
    EXPECT_EQ(alerts.size(), 2u);

    // A cancelled panel returns before any existence check, so no third alert is raised.
    answer({});  // the panel cancelled
    EXPECT_EQ(panel->pathToSave("/photos/a.jpg"), QString());
    EXPECT_EQ(alerts.size(), 2u);
}

// Refusals come as alerts with an "OK" button only, and pathToSave returns an empty string.
TEST_F(SavePanelTest, AFolderOrAPhotoOfTheJobIsRefused) {
    // A directory whose name ends in .tif, so that the typed "out/album" with TIFF lands on a
    // folder.
    fs::create_directories(dir_ / "out" / "album.tif");
    std::ofstream(dir_ / "IMG_1.jpg") << "photo";
    // A link to the job's photo. Typed as link.JPG, the name becomes link.jpg and is refused
    // because it reaches IMG_1.jpg.
    fs::create_symlink(dir_ / "IMG_1.jpg", dir_ / "out" / "link.jpg");
    panel->setJobSourcePaths({q("IMG_1.jpg")});
    struct Case {
        const char* typed;
        int format;
        const char* title;
    } const cases[] = {
        {"out/album", 0, "\"album.tif\" is a folder."},
        {"IMG_1", 1, "\"IMG_1.jpg\" is one of the photos of this job."},
        {"out/link.JPG", 1, "\"link.jpg\" is one of the photos of this job."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Cleared on each pass, so that the case's alert is always at index 0.
        alerts.clear();
        answer(q(c.typed), c.format);
        EXPECT_EQ(panel->pathToSave("/photos/a.jpg"), QString());
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, c.title);
        EXPECT_EQ(alerts[0].buttons, QStringList{"OK"});
    }
    // Five bytes is "photo", which shows the job's photo was never written over.
    EXPECT_EQ(fs::file_size(dir_ / "IMG_1.jpg"), 5u);
}

TEST_F(SavePanelTest, ApplicationsListedWithTheStoredOneSelectedAndOneAddedForThisStep) {
    // Written in reverse order of file name; the menu below still lists Editor before Viewer.
    app("b-viewer.desktop", "Viewer");
    app("a-editor.desktop", "Editor");
    // An executable outside apps, to be added later through "Add application...".
    std::ofstream(dir_ / "tool") << "#!/bin/sh\n";
    fs::permissions(dir_ / "tool", fs::perms::owner_all);
    // The stored entry selects Viewer, and the YES box enables the menu.
    defaults->setString("appForOpeningSavedImage", "b-viewer.desktop");
    defaults->setString("checkOpenSavedImage", "YES");

    QStringList menu;
    bool enabled = false;
    // The menu is read from inside the handler, while the panel is up, because that is when the
    // accessory holds this save's list.
    answer(q("out/a"), 0, [&](SaveAccessoryView& view) {
        for (int i = 0; i < view.cmbApp()->count(); ++i)
            menu << view.cmbApp()->itemText(i);
        menu << "selected: " + view.cmbApp()->currentText();
        enabled = view.cmbApp()->isEnabled();
    });
    EXPECT_EQ(panel->pathToSave("/p/a.jpg"), q("out/a.tif"));
    EXPECT_EQ(menu, (QStringList{"Editor", "Viewer", "Add application...", "selected: Viewer"}));
    EXPECT_TRUE(enabled);
    // With the box on, the chosen entry gives its desktop file's full path.
    EXPECT_EQ(panel->openInAppPath(), q("apps/b-viewer.desktop"));
    EXPECT_EQ(panel->appPaths(),
              (QStringList{q("apps/a-editor.desktop"), q("apps/b-viewer.desktop")}));

    // "Add application...": a program, asked for with the one-file panel.
    SaveAccessoryView* view = panel->accessorySaveView();
    // Collects the requests of the one-file panel that "Add application..." opens.
    std::vector<FilePanelRequest> adds;
    {
        // Scoped to this block, so the handler is gone before the next choice.
        platform::FilePanels::ScopedHandler add([&](const FilePanelRequest& r) {
            adds.push_back(r);
            return QStringList{q("tool")};
        });
        // Index 2 is the "Add application..." entry, after the two listed applications.
        view->cmbApp()->setCurrentIndex(2);
        panel->setApp();
    }
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].kind, FilePanelRequest::Kind::OpenFile);
    EXPECT_EQ(adds[0].title, "Add imaging application");
    EXPECT_EQ(adds[0].prompt, "Add");
    // The added program appears by its file name, and its path is appended to appPaths.
    EXPECT_EQ(view->cmbApp()->currentText(), "tool");
    EXPECT_EQ(panel->appPaths().back(), q("tool"));

    // An unusable choice brings the previous entry back.
    {
        platform::FilePanels::ScopedHandler add(
            [&](const FilePanelRequest&) { return QStringList{q("out")}; });
        view->cmbApp()->setCurrentIndex(2);
        panel->setApp();
    }
    EXPECT_EQ(view->cmbApp()->currentText(), "tool");

    // The next panel of this step 3 keeps the added program; an unknown stored application and
    // the open box off select the first entry and choose none.
    defaults->setString("appForOpeningSavedImage", "gone.desktop");
    defaults->setString("checkOpenSavedImage", "NO");
    menu.clear();
    answer(q("out/b"), 0, [&](SaveAccessoryView& v) {
        for (int i = 0; i < v.cmbApp()->count(); ++i)
            menu << v.cmbApp()->itemText(i);
        menu << "selected: " + v.cmbApp()->currentText();
        enabled = v.cmbApp()->isEnabled();
    });
    EXPECT_EQ(panel->pathToSave("/p/a.jpg"), q("out/b.tif"));
    EXPECT_EQ(menu,
              (QStringList{"Editor", "Viewer", "Add application...", "tool", "selected: Editor"}));
    EXPECT_FALSE(enabled);
    // With the box off, no application is chosen, whichever entry is shown.
    EXPECT_EQ(panel->openInAppPath(), QString());

    // The open box enables the menu.
    view->chkOpenSaved()->setChecked(true);
    EXPECT_TRUE(view->cmbApp()->isEnabled());
    view->chkOpenSaved()->setChecked(false);
    EXPECT_FALSE(view->cmbApp()->isEnabled());
}

}  // namespace
