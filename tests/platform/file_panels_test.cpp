/*
 * Checks FilePanels without running a panel. A ScopedHandler answers requests in the user's place
 * and, when it goes, restores the handler it replaced. nameFilter builds the filter text.
 * makeDialog builds the real QFileDialog, whose mode, texts, starting folder, proposed name,
 * accessory, palette and column widths are then read back. The handler and filter tests need no
 * application object; every makeDialog test creates it first.
 */
#include "platform/file_panels.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

#include "tests/platform/gui_application.h"

namespace {

using platform::FilePanelRequest;
using platform::FilePanels;
using Kind = FilePanelRequest::Kind;

// The handler records every request, so the fields each entry point fills can be checked at the
// end. It returns whatever answer holds at the moment of the call.
TEST(FilePanels, ScriptedHandlerSeesEachRequestAndAnswersForTheUser) {
    std::vector<FilePanelRequest> seen;
    QStringList answer{"/photos/a.jpg", "/photos/b.jpg"};
    FilePanels::ScopedHandler handler([&](const FilePanelRequest& request) {
        seen.push_back(request);
        return answer;
    });

    // openFiles passes its title, prompt, types and directory straight into the request, as the
    // checks on seen[0] show.
    EXPECT_EQ(FilePanels::openFiles("Select bracketed photos", "Select", {"jpg", "JPG"},
                                    "/photos/last.jpg"),
              answer);
    // A one-file panel gives at most one path, however the handler answers.
    EXPECT_EQ(FilePanels::openFile("Add imaging application", "Add", {}, "/usr/bin"),
              QStringLiteral("/photos/a.jpg"));
    FilePanelRequest save;
    save.kind = Kind::OpenFiles;  // save() makes it a save panel whatever it says
    save.proposedName = "house";
    save.defaultSuffix = "tif";
    save.confirmOverwrite = false;
    // Given two paths, save keeps the first one.
    EXPECT_EQ(FilePanels::save(save), QStringLiteral("/photos/a.jpg"));
    answer.clear();  // the user cancels
    // An empty answer gives an empty string from save and an empty list from openFiles.
    EXPECT_EQ(FilePanels::save(save), QString());
    EXPECT_TRUE(FilePanels::openFiles("t", "p", {}, {}).isEmpty());

    // Five calls reach the handler: openFiles, openFile, two saves and openFiles again. seen[2] is
    // the first save, its kind switched from OpenFiles to Save.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].kind, Kind::OpenFiles);
    EXPECT_EQ(seen[0].title, QStringLiteral("Select bracketed photos"));
    EXPECT_EQ(seen[0].prompt, QStringLiteral("Select"));
    EXPECT_EQ(seen[0].fileTypes, (QStringList{"jpg", "JPG"}));
    EXPECT_EQ(seen[0].directory, QStringLiteral("/photos/last.jpg"));
    EXPECT_EQ(seen[1].kind, Kind::OpenFile);
    EXPECT_EQ(seen[2].kind, Kind::Save);
    EXPECT_EQ(seen[2].proposedName, QStringLiteral("house"));
    EXPECT_FALSE(seen[2].confirmOverwrite);
}

// The inner handler answers while it is in scope. Its destruction brings the outer one back, so
// handlers nest like a stack.
TEST(FilePanels, ScopedHandlerRestoresThePreviousOne) {
    FilePanels::ScopedHandler outer([](const FilePanelRequest&) { return QStringList{"outer"}; });
    {
        FilePanels::ScopedHandler inner(
            [](const FilePanelRequest&) { return QStringList{"inner"}; });
        EXPECT_EQ(FilePanels::openFile("t", "p", {}, {}), QStringLiteral("inner"));
    }
    EXPECT_EQ(FilePanels::openFile("t", "p", {}, {}), QStringLiteral("outer"));
}

// Duplicates that differ only in case are dropped, and the first spelling is kept in order: "TIF"
// falls after "tif", and "JPG" and "Jpg" after "jpg". The empty entry is skipped, and no types at
// all gives an empty filter.
TEST(FilePanels, NameFilterListsEachExtensionOnceWhateverItsCase) {
    EXPECT_EQ(FilePanels::nameFilter({"tif", "TIF", "tiff", "jpg", "JPG", "Jpg", "CR2", ""}),
              QStringLiteral("Supported files (*.tif *.tiff *.jpg *.CR2)"));
    EXPECT_EQ(FilePanels::nameFilter({}), QString());
}

// The real dialog, set up but never run: what the user would see first.
TEST(FilePanels, OpenDialogStartsInTheStoredPhotosFolderWithItsTexts) {
    lvtest::guiApplication();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // An empty file is created so that the stored path names a real photo in a real folder.
    const QString photo = folder.filePath("IMG_0001.JPG");
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    FilePanelRequest request;
    request.title = "Select bracketed photos";
    request.prompt = "Select";
    request.fileTypes = {"jpg", "JPG", "nef"};
    request.directory = photo;  // the stored path of the last batch's first photo
    const auto dialog = FilePanels::makeDialog(request);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select bracketed photos"));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Select"));
    // The panel must be Qt's own widget dialog, never the platform's native one.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    // Only jpg and nef remain, because "JPG" is dropped as a case duplicate of "jpg".
    EXPECT_EQ(dialog->nameFilters(), QStringList{"Supported files (*.jpg *.nef)"});
    // A directory that names a file starts the dialog in that file's folder.
    EXPECT_EQ(dialog->directory().absolutePath(), QDir(folder.path()).absolutePath());

    // A stored folder since removed leaves the start to the dialog.
    request.kind = Kind::OpenFile;
    request.directory = folder.filePath("gone/IMG_0001.JPG");
    const auto other = FilePanels::makeDialog(request);
    EXPECT_EQ(other->fileMode(), QFileDialog::ExistingFile);
    // Only that the dialog avoids the missing folder is checked, not where it starts instead.
    EXPECT_NE(other->directory().absolutePath(), QDir(folder.filePath("gone")).absolutePath());
}

TEST(FilePanels, SaveDialogProposesTheNameInTheFolder) {
    lvtest::guiApplication();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    FilePanelRequest request;
    request.kind = Kind::Save;
    request.title = "Save";
    request.directory = folder.path();
    request.proposedName = "IMG_1234_2000x1500";
    request.defaultSuffix = "tif";
    // confirmOverwrite maps, inverted, onto the DontConfirmOverwrite option: true leaves the
    // option off, false sets it.
    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm);
        request.confirmOverwrite = confirm;
        const auto dialog = FilePanels::makeDialog(request);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("tif"));
        EXPECT_EQ(dialog->testOption(QFileDialog::DontConfirmOverwrite), !confirm);
        // The proposed name, in the folder, with the default suffix the dialog adds.
        ASSERT_EQ(dialog->selectedFiles().size(), 1);
        // The selection is the directory joined with the proposed name, with ".tif" added from
        // defaultSuffix.
        EXPECT_EQ(dialog->selectedFiles().front().toStdString(),
                  folder.filePath("IMG_1234_2000x1500.tif").toStdString());
    }
}

TEST(FilePanels, TheAccessoryIsShownInThePanelAndHandedBackWhenItGoes) {
    lvtest::guiApplication();
    QWidget accessory;
    // The box belongs to the accessory, and it must stay the accessory's child through every
    // round.
    auto* box = new QCheckBox(QStringLiteral("Open after saving"), &accessory);
    FilePanelRequest request;
    request.kind = Kind::Save;
    request.accessory = &accessory;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto dialog = FilePanels::makeDialog(request);
        // While the dialog lives, the accessory sits inside it.
        EXPECT_EQ(accessory.parentWidget() != nullptr, true);
        EXPECT_TRUE(dialog->isAncestorOf(box));
        // Destroying the dialog must detach the accessory instead of deleting it. The second round
        // shows the same accessory can serve another panel.
        dialog.reset();
        // Still alive, and free for the next panel.
        EXPECT_EQ(accessory.parentWidget(), nullptr);
        EXPECT_EQ(box->parentWidget(), &accessory);
    }

    // A scripted panel reaches the accessory through the request, as the user would.
    FilePanels::ScopedHandler handler([](const FilePanelRequest& r) {
        // The handler gets the accessory pointer through the request, so ticking its box here
        // shows in box afterwards.
        r.accessory->findChild<QCheckBox*>()->setChecked(true);
        return QStringList{QStringLiteral("/tmp/x")};
    });
    EXPECT_EQ(FilePanels::save(request), QStringLiteral("/tmp/x"));
    EXPECT_TRUE(box->isChecked());
}

TEST(FilePanels, APanelTakesItsWindowsLookAndShowsItsColumnsWhole) {
    lvtest::guiApplication();
    QWidget window;
    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, QColor(62, 62, 62));
    dark.setColor(QPalette::Base, QColor(34, 34, 34));
    window.setPalette(dark);
    QWidget child(&window);
    FilePanelRequest request;
    request.kind = Kind::Save;
    // The dialog is built for a child widget, yet it must show the dark colours set on that
    // child's window.
    const auto dialog = FilePanels::makeDialog(request, &child);
    EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(62, 62, 62));
    EXPECT_EQ(dialog->palette().color(QPalette::Base), QColor(34, 34, 34));
    // Without a window, the application's look.
    EXPECT_EQ(FilePanels::makeDialog(request)->palette().color(QPalette::Window),
              QApplication::palette().color(QPalette::Window));

    // Each detail column is wide enough for a long type name and a whole date; the name takes
    // the rest.
    const auto* header = dialog->findChild<QTreeView*>()->header();
    const QFontMetrics metrics(dialog->font());
    // Sections 2 and 3 are the detail view's type and date columns. The long type name and a
    // late-evening, late-December date in the locale's short format serve as wide samples.
    EXPECT_GE(header->sectionSize(2), metrics.horizontalAdvance("plain text document"));
    EXPECT_GE(header->sectionSize(3),
              metrics.horizontalAdvance(QLocale().toString(
                  QDateTime(QDate(2026, 12, 30), QTime(23, 59)), QLocale::ShortFormat)));
    // The name column, section 0, stretches to take the remaining width.
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Stretch);
}

// A bracket's names differ near their end: the name column shows them whole, the panel widening
// for them (up to the screen, beyond which the column keeps their width).
TEST(FilePanels, TheNameColumnShowsTheFolderNamesWhole) {
    lvtest::guiApplication();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The three names differ only in their EV part near the end, so a clipped column would hide
    // what tells them apart.
    const QStringList names = {"desk_synthetic_bracket_exposure_ev-4_16bit_tonemapped.tif",
                               "desk_synthetic_bracket_exposure_ev+0_16bit_tonemapped.tif",
                               "desk_synthetic_bracket_exposure_ev+4_16bit_tonemapped.tif"};
    for (const QString& name : names) {
        QFile f(folder.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    FilePanelRequest request;
    request.kind = Kind::OpenFiles;
    request.directory = folder.path();
    const auto dialog = FilePanels::makeDialog(request);
    auto* tree = dialog->findChild<QTreeView*>();
    ASSERT_NE(tree, nullptr);
    // The dialog starts narrower than the names need, so it has to widen to pass.
    dialog->resize(520, 400);
    dialog->show();
    const int need = tree->fontMetrics().horizontalAdvance(names[0]);
    // Waits until the listing holds all three rows and the name column is as wide as the first
    // name. On failure, the message prints both widths.
    ASSERT_TRUE(lvtest::processEventsUntil([&] {
        return tree->model()->rowCount(tree->rootIndex()) == names.size() &&
               tree->header()->sectionSize(0) >= need;
    })) << tree->header()->sectionSize(0)
        << " < " << need;
    // The panel itself must have grown past the 520 px it started at.
    EXPECT_GT(dialog->width(), 520);
}

}  // namespace
