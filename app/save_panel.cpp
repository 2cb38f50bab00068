// The save panel of step 3. The file panel asks no overwrite question of its own: the Replace
// question below is the one the user answers, after the format's extension has been added (the
// name the panel saw had none). A folder at the chosen path, or one of the job's own photos,
// is refused with a message: replacing a photo of the job would lose it, and the metadata copy
// would then read its tags from the new file.
//
// On Linux the imaging applications are the desktop entries that open TIFF or JPEG files; an
// application added with "Add application..." (a desktop entry or a program) stays in the menu
// for this run of step 3.
#include "app/save_panel.h"

#include <optional>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardPaths>

#include "adjust/window_helpers.h"
#include "app/saving.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/file_panels.h"
#include "platform/workspace.h"

namespace {

using adjust::tr_;

}  // namespace

// Builds the accessory shown under the file panel: a format menu, then a check box and a menu of
// applications; SavePanel fills both menus and reads them back.
SaveAccessoryView::SaveAccessoryView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("accessorySaveView"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    m_cmbFormat = new QComboBox(this);
    m_cmbFormat->setObjectName(QStringLiteral("cmbFormat"));
    // Alt+F reaches the format from the name field, as the panel's own labels reach theirs.
    auto* formatLabel = new QLabel(QStringLiteral("&") + tr_("Format:"), this);
    formatLabel->setBuddy(m_cmbFormat);
    layout->addWidget(formatLabel);
    layout->addWidget(m_cmbFormat);
    layout->addSpacing(24);
    m_chkOpenSaved = new QCheckBox(tr_("Open saved image in:"), this);
    m_chkOpenSaved->setObjectName(QStringLiteral("chkOpenSaved"));
    layout->addWidget(m_chkOpenSaved);
    m_cmbApp = new QComboBox(this);
    m_cmbApp->setObjectName(QStringLiteral("cmbApp"));
    // The menu's width is set by this minimum length rather than by its longest entry, so a long
    // application name does not widen the accessory.
    m_cmbApp->setMinimumContentsLength(28);
    m_cmbApp->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Disabled until the check box is ticked; preparePanel and setOpenSaved keep the two in step.
    m_cmbApp->setEnabled(false);
    layout->addWidget(m_cmbApp);
    layout->addStretch(1);
}

SavePanel::SavePanel(platform::Defaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults) {}

// accessorySaveView creates the view without a parent, so the panel deletes it here.
SavePanel::~SavePanel() {
    delete m_accessory;
}

QString SavePanel::addApplicationTitle() {
    return tr_("Add application...");
}

// Created on first use only, so the two connections below are made once however many times the
// panel is shown.
SaveAccessoryView* SavePanel::accessorySaveView() {
    if (!m_accessory) {
        m_accessory = new SaveAccessoryView();
        connect(m_accessory->chkOpenSaved(), &QCheckBox::toggled, this, [this] { setOpenSaved(); });
        connect(m_accessory->cmbApp(), &QComboBox::activated, this, [this] { setApp(); });
    }
    return m_accessory;
}

// The menu holds the desktop entries, then the "Add application..." item, then the added
// applications, while _appPaths and m_appNames skip that item: menu index i is path index i below
// m_desktopCount and i - 1 from there on.
void SavePanel::fillApplications() {
    QStringList paths, names;
    for (const platform::DesktopEntry& entry : platform::Workspace::applicationsForMimeTypes(
             {QStringLiteral("image/tiff"), QStringLiteral("image/jpeg")})) {
        paths << entry.path;
        names << entry.name;
    }
    m_desktopCount = int(paths.size());
    _appPaths = paths + m_addedPaths;
    m_appNames = names + m_addedNames;

    QComboBox* menu = accessorySaveView()->cmbApp();
    menu->clear();
    menu->addItems(names);
    menu->addItem(addApplicationTitle());
    menu->addItems(m_addedNames);
    // The stored application by its file name; else the first entry.
    int selected = 0;
    // Only file names are compared, so a stored "viewer.desktop" matches that entry in any folder;
    // with no match and no desktop entries, index 0 is the "Add application..." item.
    if (const std::optional<QString> stored = m_defaults.stringForKey("appForOpeningSavedImage")) {
        for (int i = 0; i < _appPaths.size(); ++i) {
            if (QFileInfo(_appPaths[i]).fileName() == *stored) {
                // Path index to menu index: with 3 desktop entries, the first added application
                // (path index 3) sits at menu index 4, after the add item.
                selected = i < m_desktopCount ? i : i + 1;
                break;
            }
        }
    }
    menu->setCurrentIndex(selected);
    // Kept so that setApp can go back to this entry when adding an application is abandoned.
    m_lastMenuIndex = selected;
}

platform::FilePanelRequest SavePanel::preparePanel(const QString& proposedPath,
                                                   const QStringList& formats, int defaultFormat) {
    SaveAccessoryView* view = accessorySaveView();
    view->cmbFormat()->clear();
    view->cmbFormat()->addItems(formats);
    view->cmbFormat()->setCurrentIndex(defaultFormat);
    fillApplications();
    // Only the exact string "YES" ticks the box; a missing or other value leaves it unticked and
    // the menu disabled.
    const bool open = m_defaults.stringForKey("checkOpenSavedImage") == QStringLiteral("YES");
    view->chkOpenSaved()->setChecked(open);
    view->cmbApp()->setEnabled(open);

    platform::FilePanelRequest request;
    request.kind = platform::FilePanelRequest::Kind::Save;
    request.title = tr_("Save");
    // pathToSave asks the Replace question itself, once the format's extension has been added to
    // the chosen name.
    request.confirmOverwrite = false;
    request.accessory = view;
    const std::optional<QString> last = m_defaults.stringForKey("LastSaveDirectory");
    // The last folder is used only while it still exists as a folder; otherwise the user's
    // Documents location.
    request.directory = last && QFileInfo(*last).isDir()
                            ? *last
                            : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // completeBaseName drops only the last suffix: "sunset.v2.tif" is proposed as "sunset.v2".
    request.proposedName = QFileInfo(proposedPath).completeBaseName();
    return request;
}

QString SavePanel::showSavePanelForPath(const QString& proposedPath, const QStringList& formats,
                                        int defaultFormat, int* selectedFormat, int* selectedApp) {
    // selectedFormat is written only when a path is chosen; selectedApp is never written.
    Q_UNUSED(selectedApp);
    const platform::FilePanelRequest request = preparePanel(proposedPath, formats, defaultFormat);
    SaveAccessoryView* view = accessorySaveView();
    // value(0) gives an empty string when the panel returns no path, which is read as a cancel.
    const QString chosen = platform::FilePanels::run(request, m_parentWindow).value(0);
    if (chosen.isEmpty()) return {};

    if (selectedFormat) *selectedFormat = view->cmbFormat()->currentIndex();
    // Cleared on every accepted save, so an earlier choice does not outlast an unticked box.
    _openInAppPath.clear();
    if (view->chkOpenSaved()->isChecked()) {
        const QString title = view->cmbApp()->currentText();
        // The title is looked up among the names, so of two applications with the same name the
        // first one's path is used.
        const qsizetype i = m_appNames.indexOf(title);
        if (i >= 0) _openInAppPath = _appPaths[i];
    }
    return chosen;
}

// True after an alert has been shown for a folder or for an existing file that saving::sameFile
// matches with one of the job's photos; false otherwise, without an alert.
bool SavePanel::refuses(const QString& path) {
    const QFileInfo info(path);
    QString title, message;
    if (info.isDir()) {
        title = tr_("\"%@\" is a folder.");
        message = tr_("Choose another name for the picture.");
    } else if (info.exists()) {
        for (const QString& photo : m_jobSourcePaths) {
            if (saving::sameFile(photo, path)) {
                title = tr_("\"%@\" is one of the photos of this job.");
                message =
                    tr_("Saving over it would lose the photo. Choose another name or "
                        "another folder for the picture.");
                break;
            }
        }
    }
    if (title.isEmpty()) return false;
    // "%@" in the title becomes the file name; the alert has a single OK button, so its result is
    // not read.
    platform::Alerts::run(title.replace(QStringLiteral("%@"), info.fileName()), message,
                          {tr_("OK")});
    return true;
}

QString SavePanel::pathToSave(const QString& proposedPath) {
    const QStringList formats = saving::formatTitles();
    const std::optional<qint64> stored = m_defaults.integerForKey("LastSaveFormat");
    // A stored format outside the list of titles, or none stored, falls back to index 1.
    const int defaultFormat = stored && *stored >= 0 && *stored < formats.size() ? int(*stored) : 1;
    int chosenFormat = defaultFormat;
    const QString chosen =
        showSavePanelForPath(proposedPath, formats, defaultFormat, &chosenFormat, nullptr);
    if (chosen.isEmpty()) return {};
    // The extension is added before the refusal and Replace checks, so they test the name that
    // will really be written.
    const QString path = saving::withFormatExtension(
        chosen, saving::extensionForFormat(formats.value(chosenFormat)));
    if (refuses(path)) return {};
    const QFileInfo info(path);
    if (info.exists()) {
        const QString title = tr_("%@ already exists. Do you want to replace it?")
                                  .replace(QStringLiteral("%@"), info.fileName());
        const QString message = tr_("A file or folder with the same name already exists in %@. "
                                    "Replacing it will overwrite its current contents.")
                                    .replace(QStringLiteral("%@"), info.dir().dirName());
        // Any answer other than the first button, Replace, cancels the save with an empty path.
        if (platform::Alerts::run(title, message, {tr_("Replace"), tr_("Cancel")}) != 0) return {};
    }
    return path;
}

// Connected to the check box's toggled signal: the application menu is usable only while the box
// is ticked.
void SavePanel::setOpenSaved() {
    SaveAccessoryView* view = accessorySaveView();
    view->cmbApp()->setEnabled(view->chkOpenSaved()->isChecked());
}

void SavePanel::setApp() {
    QComboBox* menu = accessorySaveView()->cmbApp();
    const int index = menu->currentIndex();
    // A real entry is remembered as the selection to fall back on; only the "Add application..."
    // item opens the chooser below.
    if (menu->itemText(index) != addApplicationTitle()) {
        m_lastMenuIndex = index;
        return;
    }
    const QStringList folders = platform::Workspace::applicationFolders();
    const QString chosen = platform::FilePanels::openFile(
        tr_("Add imaging application"), tr_("Add"), {},
        folders.isEmpty() ? QString() : folders.last(), m_parentWindow);
    QString name;
    if (!chosen.isEmpty()) {
        // A desktop entry is named by its own Name field, any other file only if it is an
        // executable regular file, by its file name; when neither holds, the attempt is logged.
        if (chosen.endsWith(QStringLiteral(".desktop"))) {
            if (const auto entry = platform::Workspace::readDesktopEntry(chosen))
                name = entry->name;
        } else if (QFileInfo(chosen).isFile() && QFileInfo(chosen).isExecutable()) {
            name = QFileInfo(chosen).fileName();
        }
        if (name.isEmpty())
            platform::logMessage(QStringLiteral("save"),
                                 QStringLiteral("%1 is neither a usable desktop entry nor a "
                                                "program: not added")
                                     .arg(chosen));
    }
    if (name.isEmpty()) {
        // Nothing added: the menu goes back to the entry selected before "Add application...".
        menu->setCurrentIndex(m_lastMenuIndex);
        return;
    }
    // Kept in the added lists as well, so that fillApplications puts the application back when the
    // panel is prepared again; appended last in both menu and lists, keeping menu index equal to
    // path index plus one.
    m_addedPaths << QFileInfo(chosen).absoluteFilePath();
    m_addedNames << name;
    _appPaths << m_addedPaths.back();
    m_appNames << name;
    menu->addItem(name);
    menu->setCurrentIndex(menu->count() - 1);
    m_lastMenuIndex = menu->count() - 1;
}
