// Open and save panels: the user chooses photos to add, a file to load or a place to save.
#pragma once

#include <functional>
#include <memory>
#include "platform/scoped_handler.h"

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace platform {

/// What one panel asks for.
struct FilePanelRequest {
    enum class Kind {
        OpenFiles,  // one or more existing files
        OpenFile,   // exactly one existing file
        Save,       // a file name to write, existing or not
    };
    Kind kind = Kind::OpenFiles;
    QString title;          // the panel's title
    QString prompt;         // the accept button's text; empty: the dialog's own
    QString directory;      // where the panel starts: a folder, or a file whose folder is meant;
                            // empty or gone: the dialog's own choice
    QStringList fileTypes;  // extensions without the dot ("jpg", "CR2"), matched without regard
                            // to case; empty: every file
    QString proposedName;   // Save: the name the panel proposes
    QString defaultSuffix;  // Save: added to a typed name without an extension
    bool confirmOverwrite = true;  // Save: the panel asks before choosing an existing file
    QWidget* accessory = nullptr;  // shown below the panel's own controls; the caller keeps it:
                                   // the panel hands it back (without a parent) when it goes
};

/// Open and save panels: a QFileDialog of Qt's own (never the desktop's native dialog, so that
/// every desktop shows the same panel and tests can drive it).
class FilePanels {
  public:
    /// Answers a panel with the chosen paths, empty when cancelled. Called on the GUI thread.
    using Handler = std::function<QStringList(const FilePanelRequest&)>;

    /// Shows the panel modally and returns the absolute paths chosen, in the panel's order:
    /// several for OpenFiles, at most one otherwise; empty when the user cancels. The texts are
    /// shown as given: callers localise them. Without a widget application the request goes to
    /// the log and nothing is chosen. Threads: the GUI thread only.
    static QStringList run(const FilePanelRequest& request, QWidget* parent = nullptr);

    /// run() for an OpenFiles panel.
    static QStringList openFiles(const QString& title, const QString& prompt,
                                 const QStringList& fileTypes, const QString& directory,
                                 QWidget* parent = nullptr);
    /// run() for an OpenFile panel; the path chosen, or an empty string.
    static QString openFile(const QString& title, const QString& prompt,
                            const QStringList& fileTypes, const QString& directory,
                            QWidget* parent = nullptr);
    /// run() for a Save panel (kind is set here); the path chosen, or an empty string.
    static QString save(FilePanelRequest request, QWidget* parent = nullptr);

    /// The dialog run() shows for request, set up and not yet shown; the caller owns it. For
    /// callers that add to the panel and for pictures of it. The request's accessory is placed
    /// in the dialog and taken out again, without a parent, when the dialog is destroyed.
    static std::unique_ptr<QFileDialog> makeDialog(const FilePanelRequest& request,
                                                   QWidget* parent = nullptr);

    /// The dialog's name filter for fileTypes: "Files (*.jpg *.CR2)", each extension once
    /// whatever its case; empty for no types.
    static QString nameFilter(const QStringList& fileTypes);

    /// Installs handler in place of the dialog (tests script the user's choice this way); an
    /// empty handler restores the dialog. Returns the previous handler.
    static Handler setHandler(Handler handler);

    /// Installs a handler for its lifetime and restores the previous one afterwards.
    using ScopedHandler = platform::ScopedHandler<FilePanels>;
};

}  // namespace platform
