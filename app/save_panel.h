// The save panel of step 3: the file panel with an accessory view below it (the format, whether
// to open the saved file and in which application), the path it yields with the format's
// extension, and the questions and refusals before a file is replaced.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "platform/file_panels.h"

class QCheckBox;
class QComboBox;

namespace platform {
class Defaults;
}

/// The accessory view of the save panel: the format menu, the box that opens the saved file in
/// an application, and the application menu (enabled while the box is on).
class SaveAccessoryView : public QWidget {
    Q_OBJECT

  public:
    explicit SaveAccessoryView(QWidget* parent = nullptr);

    QComboBox* cmbFormat() const { return m_cmbFormat; }
    QCheckBox* chkOpenSaved() const { return m_chkOpenSaved; }
    QComboBox* cmbApp() const { return m_cmbApp; }

  private:
    QComboBox* m_cmbFormat;
    QCheckBox* m_chkOpenSaved;
    QComboBox* m_cmbApp;
};

/// The save panel's logic for one run of step 3: the application list (the desktop's image
/// applications, then those added in this step 3), the chosen application and the panel's
/// answer turned into the path to write.
///
/// Threads: GUI thread only.
class SavePanel : public QObject {
    Q_OBJECT

  public:
    /// defaults must outlive the panel ("LastSaveFormat", "LastSaveDirectory",
    /// "appForOpeningSavedImage" and "checkOpenSavedImage" are read).
    explicit SavePanel(platform::Defaults& defaults, QObject* parent = nullptr);
    ~SavePanel() override;

    /// The photos of the job: a chosen path naming one of them (as a file, through links) is
    /// refused.
    void setJobSourcePaths(const QStringList& paths) { m_jobSourcePaths = paths; }
    /// The window the panels and alerts belong to (may be null).
    void setParentWindow(QWidget* window) { m_parentWindow = window; }

    /// The path to write for proposedPath (the panel proposes its name without extension),
    /// with the chosen format's extension; empty when the panel is cancelled, when the user
    /// does not replace an existing file, or when the path is refused with a message (a
    /// folder there, or a photo of the job).
    QString pathToSave(const QString& proposedPath);

    /// Fills the accessory (formats with defaultFormat selected, the application list with
    /// the stored application selected, the open box from "checkOpenSavedImage") and shows the
    /// panel in "LastSaveDirectory" (else the user's Documents folder) with proposedPath's name
    /// without extension. Returns the chosen path as typed, empty when cancelled;
    /// selectedFormat gets the chosen format's index; openInAppPath() the chosen application
    /// (empty unless the open box is on). selectedApp is left unwritten.
    QString showSavePanelForPath(const QString& proposedPath, const QStringList& formats,
                                 int defaultFormat, int* selectedFormat, int* selectedApp);

    /// The panel showSavePanelForPath shows, ready to run: the accessory filled as described
    /// there, the folder and the proposed name set.
    platform::FilePanelRequest preparePanel(const QString& proposedPath, const QStringList& formats,
                                            int defaultFormat);

    /// The open box's action: the application menu is enabled exactly while the box is on.
    void setOpenSaved();
    /// The application menu's action: "Add application..." asks for a desktop entry or a
    /// program (the one-file panel "Add imaging application", button "Add"), appends it to the
    /// menu and the list and selects it; cancelled or unusable, the previous entry comes back.
    void setApp();

    /// The full paths of the listed applications (desktop entries or programs), in menu order.
    const QStringList& appPaths() const { return _appPaths; }
    void setAppPaths(const QStringList& paths) { _appPaths = paths; }
    /// The application chosen in the last panel, or empty.
    const QString& openInAppPath() const { return _openInAppPath; }
    void setOpenInAppPath(const QString& path) { _openInAppPath = path; }

    /// The accessory view, made on first use; the panel owns it.
    SaveAccessoryView* accessorySaveView();
    /// The menu title of "Add application...".
    static QString addApplicationTitle();

  private:
    void fillApplications();
    bool refuses(const QString& path);

    platform::Defaults& m_defaults;
    QPointer<QWidget> m_parentWindow;
    QStringList m_jobSourcePaths;
    SaveAccessoryView* m_accessory = nullptr;  // owned; no parent while no panel shows it
    QStringList _appPaths;
    QStringList m_appNames;
    // The desktop's applications lead the list; those added in this step 3 follow it, after
    // "Add application..." in the menu.
    int m_desktopCount = 0;
    QStringList m_addedPaths, m_addedNames;
    int m_lastMenuIndex = 0;
    QString _openInAppPath;
};
